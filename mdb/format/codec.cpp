/*
 * Converts text between the engine's UTF-8 and the bytes in the file. encodeText, appendText and
 * decodeText choose by format: Jet 4 goes through the UCS-2 and compressed routines, Jet 3 through
 * a Codepage, which wraps a pair of iconv handles. On the Jet 4 side, forEachUtf16 splits UTF-8
 * into 16-bit units for writing, and Utf16Sink joins units back into characters when compressed
 * text is read. Plain UCS-2 takes a separate bulk converter, chosen at start-up. Output is
 * appended, so what the caller's string already holds is kept.
 */
#include "mdb/format/codec.h"
#include "mdb/format/ucs2_converters.h"
#include "mdb/utf8.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "mdb/error.h"
#include "mdb/words.h"

namespace mdb {

namespace {

// Feeds UTF-16 code units one at a time, joining surrogate pairs.
struct Utf16Sink {
  std::string& out;
  // A high surrogate waiting for its partner; 0 when none is.
  std::uint32_t high = 0;
  void unit(std::uint16_t u) {
    if (high != 0) {
      if (u >= 0xDC00 && u <= 0xDFFF) {
        // D83D then DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
        putUtf8(0x10000 + ((high - 0xD800) << 10) + (u - 0xDC00), out);
        high = 0;
        return;
      }
      // The waiting surrogate had no partner. The unit in hand is still handled below, and may
      // itself start a new pair.
      putUtf8(0xFFFD, out);
      high = 0;
    }
    if (u >= 0xD800 && u <= 0xDBFF) {
      high = u;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      putUtf8(0xFFFD, out);
    } else {
      putUtf8(u, out);
    }
  }
  // Must follow the last unit, or a high surrogate at the very end would vanish without a U+FFFD.
  void finish() {
    if (high != 0) putUtf8(0xFFFD, out);
    high = 0;
  }
};

}  // namespace

namespace {

// As readCodePoint, with U+FFFD for what is malformed.
std::uint32_t nextCodePoint(std::string_view s, std::size_t& i) {
  std::uint32_t cp = readCodePoint(s, i);
  return cp == kMalformed ? 0xFFFD : cp;
}

template <class F>
void forEachUtf16(std::string_view text, F&& f) {
  for (std::size_t i = 0; i < text.size();) {
    std::uint32_t cp = nextCodePoint(text, i);
    if (cp >= 0x10000) {
      // The reverse of Utf16Sink: U+1F600 leaves 0xF600, whose top bits give D83D and low ten bits
      // DE00.
      cp -= 0x10000;
      f(static_cast<std::uint16_t>(0xD800 + (cp >> 10)));
      f(static_cast<std::uint16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      f(static_cast<std::uint16_t>(cp));
    }
  }
}

}  // namespace

namespace {

// Chosen once, during static initialisation.
const auto kUcs2Converter = ucs2Converters().front().convert;

}  // namespace

char* writeUcs2Utf8(std::span<const std::uint8_t> bytes, char* p, bool* ascii) {
  bool low = false;
  p = kUcs2Converter(bytes.data(), bytes.size() / 2, p, low);
  if (ascii) *ascii = low;
  return p;
}

void appendUcs2(std::span<const std::uint8_t> bytes, std::string& out) {
  const std::size_t old = out.size();
  // Grows to the worst case, lets the converter write in place, then cuts back to the true end.
  // The pointer is taken after growing because resize can move the buffer.
  out.resize(old + ucs2Utf8Capacity(bytes.size()));
  char* const start = out.data() + old;
  out.resize(old + static_cast<std::size_t>(writeUcs2Utf8(bytes, start) - start));
}

void appendJet4Text(std::span<const std::uint8_t> bytes, std::string& out) {
  if (bytes.size() < 2 || bytes[0] != 0xFF || bytes[1] != 0xFE) {
    appendUcs2(bytes, out);
    return;
  }
  Utf16Sink sink{out};
  bool compressed = true;
  std::size_t i = 2;
  while (i < bytes.size()) {
    // Tested only where a character starts, so the zero high byte of a 2-byte character is not
    // taken for a toggle. FF FE 41 00 AC 20 00 42 reads as 'A', toggle, U+20AC, toggle, 'B'.
    if (bytes[i] == 0) {
      compressed = !compressed;
      ++i;
    } else if (compressed) {
      // The run bypasses the sink, so it must wait until no surrogate is pending; otherwise that
      // surrogate's U+FFFD would come out after the run.
      if (bytes[i] < 0x80 && sink.high == 0) {
        // A run of ASCII: copy it whole.
        std::size_t j = i;
        while (j < bytes.size() && bytes[j] != 0 && bytes[j] < 0x80) ++j;
        out.append(reinterpret_cast<const char*>(bytes.data() + i), j - i);
        i = j;
      } else {
        sink.unit(bytes[i]);
        ++i;
      }
    } else {
      // Half a character at the end is dropped.
      if (i + 1 >= bytes.size()) break;
      sink.unit(static_cast<std::uint16_t>(bytes[i] | (bytes[i + 1] << 8)));
      i += 2;
    }
  }
  sink.finish();
}

void encodeUcs2(std::string_view text, std::string& out) {
  forEachUtf16(text, [&](std::uint16_t u) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  });
}

void encodeJet4Text(std::string_view text, bool allowCompressed, std::string& out) {
  if (allowCompressed) {
    // Compressed only when every unit fits in one byte and none is zero, which keeps the
    // form simple; with its 2-byte mark it is shorter than UCS-2 from 3 units on.
    bool fits = true;
    std::size_t units = 0;
    forEachUtf16(text, [&](std::uint16_t u) {
      // A zero unit would be read back as the toggle, so it rules out compression.
      fits = fits && u != 0 && u < 0x100;
      ++units;
    });
    if (fits && units > 2) {
      out.push_back(static_cast<char>(0xFF));
      out.push_back(static_cast<char>(0xFE));
      forEachUtf16(text, [&](std::uint16_t u) { out.push_back(static_cast<char>(u)); });
      return;
    }
  }
  encodeUcs2(text, out);
}

std::size_t utf16Length(std::string_view text) {
  std::size_t n = 0;
  forEachUtf16(text, [&](std::uint16_t) { ++n; });
  return n;
}

std::vector<std::uint8_t> encodeText(std::string_view text, Format format, bool compress,
                                     const Codepage* cp) {
  std::string out;
  if (format == Format::Jet3) {
    // Without `cp`, a converter pair is opened and closed for this one value, which is slow over
    // many values.
    if (cp)
      cp->encode(text, out);
    else
      Codepage(1252).encode(text, out);
  } else {
    // Checked here because encodeJet4Text would quietly store U+FFFD for malformed input.
    if (!validUtf8(text)) throw Error(tr_("The text is not valid UTF-8."));
    encodeJet4Text(text, compress, out);
  }
  return std::vector<std::uint8_t>(out.begin(), out.end());
}

void appendText(std::span<const std::uint8_t> bytes, Format format, const Codepage* cp,
                std::string& out) {
  if (format == Format::Jet4)    // by the FF FE mark: text without the compression flag can be
    appendJet4Text(bytes, out);  // compressed too
  else if (cp)
    cp->decode(bytes, out);
  else
    Codepage(1252).decode(bytes, out);
}

std::string decodeText(std::span<const std::uint8_t> bytes, Format format, const Codepage* cp) {
  std::string out;
  appendText(bytes, format, cp, out);
  return out;
}

Codepage::Codepage(unsigned number) : number_(number) {
  // Double-byte code pages of East Asia; everything else here is one byte per character.
  singleByte_ = number != 932 && number != 936 && number != 949 && number != 950;
  std::string name = "CP" + std::to_string(number);
  toUtf8_ = iconv_open("UTF-8", name.c_str());
  fromUtf8_ = iconv_open(name.c_str(), "UTF-8");
  // Both directions must open, or both are replaced; number() then reports 1252 and not the number
  // asked for.
  if (toUtf8_ == reinterpret_cast<iconv_t>(-1) || fromUtf8_ == reinterpret_cast<iconv_t>(-1)) {
    if (toUtf8_ != reinterpret_cast<iconv_t>(-1)) iconv_close(toUtf8_);
    if (fromUtf8_ != reinterpret_cast<iconv_t>(-1)) iconv_close(fromUtf8_);
    number_ = 1252;
    singleByte_ = true;
    toUtf8_ = iconv_open("UTF-8", "CP1252");
    fromUtf8_ = iconv_open("CP1252", "UTF-8");
  }
  if (toUtf8_ == reinterpret_cast<iconv_t>(-1) || fromUtf8_ == reinterpret_cast<iconv_t>(-1))
    throw Error(tr_("Could not convert text: the system has no converter for code page 1252."));
}

Codepage::~Codepage() {
  if (toUtf8_ != reinterpret_cast<iconv_t>(-1)) iconv_close(toUtf8_);
  if (fromUtf8_ != reinterpret_cast<iconv_t>(-1)) iconv_close(fromUtf8_);
}

void Codepage::decode(std::span<const std::uint8_t> bytes, std::string& out) const {
  // Bytes below 0x80 are copied as they are, so pure ASCII never reaches iconv.
  std::size_t i = 0;
  while (i < bytes.size() && bytes[i] < 0x80) out.push_back(static_cast<char>(bytes[i++]));
  if (i == bytes.size()) return;
  // Clears what an earlier call may have left in the handle. The handle changes even though the
  // method is const, so two threads must not use one Codepage at the same time.
  iconv(toUtf8_, nullptr, nullptr, nullptr, nullptr);
  char* in = const_cast<char*>(reinterpret_cast<const char*>(bytes.data() + i));
  std::size_t inLeft = bytes.size() - i;
  char buf[1024];
  while (inLeft > 0) {
    char* o = buf;
    std::size_t oLeft = sizeof buf;
    std::size_t r = iconv(toUtf8_, &in, &inLeft, &o, &oLeft);
    // Appended before the result is looked at, since iconv may have converted a good part before
    // it stopped. E2BIG only means that `buf` is full, and the loop goes on with the rest.
    out.append(buf, static_cast<std::size_t>(o - buf));
    if (r == static_cast<std::size_t>(-1) && errno != E2BIG) {
      // Undecodable or cut-off byte. Windows maps the five unassigned bytes of an 8-bit
      // code page to the C1 controls of the same value; keep that, so the text round-trips.
      auto b = static_cast<unsigned char>(*in);
      putUtf8(singleByte_ && b >= 0x80 && b <= 0x9F ? b : 0xFFFD, out);
      // Stepping over one byte guarantees progress, and decoding starts afresh at the next.
      ++in;
      --inLeft;
      iconv(toUtf8_, nullptr, nullptr, nullptr, nullptr);
    }
  }
}

void Codepage::encode(std::string_view text, std::string& out) const {
  iconv(fromUtf8_, nullptr, nullptr, nullptr, nullptr);
  char* in = const_cast<char*>(text.data());
  std::size_t inLeft = text.size();
  char buf[1024];
  while (inLeft > 0) {
    char* o = buf;
    std::size_t oLeft = sizeof buf;
    std::size_t r = iconv(fromUtf8_, &in, &inLeft, &o, &oLeft);
    out.append(buf, static_cast<std::size_t>(o - buf));
    if (r == static_cast<std::size_t>(-1) && errno != E2BIG) {
      // The C1 controls stand for the code page's unassigned bytes (see decode).
      auto c0 = static_cast<unsigned char>(in[0]);
      // U+0081 is C2 81 in UTF-8, and its second byte is the very byte to store. Double-byte code
      // pages are excluded, as decode never makes C1 controls for them this way.
      if (singleByte_ && inLeft >= 2 && c0 == 0xC2 && static_cast<unsigned char>(in[1]) <= 0x9F) {
        out.push_back(in[1]);
        in += 2;
        inLeft -= 2;
        iconv(fromUtf8_, nullptr, nullptr, nullptr, nullptr);
        continue;
      }
      // Takes in the continuation bytes, so the message shows the whole character.
      std::size_t len = 1;
      while (len < inLeft && (static_cast<unsigned char>(in[len]) & 0xC0) == 0x80) ++len;
      // `out` keeps what was converted before the failure.
      throw Error(words(tr_("The character '%s' cannot be stored: the database's code page (%d) "
                            "has no such character."),
                        std::string(in, len).c_str(), int(number_)));
    }
  }
}

}  // namespace mdb
