#pragma once
// A part's XML parsed with expat a chunk at a time into a handler, names split into their
// namespace and local name: a sheet is never held whole.

#include <expat.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "mdb/words.h"
#include "tools/examdb/io/sheet/archive.h"

namespace examdb::sheet {

// Element and attribute names as expat gives them with namespaces: "uri|local".
inline constexpr char kNsSep = '|';
inline std::string_view localName(const char* name) {
  std::string_view n(name);
  const std::size_t bar = n.rfind(kNsSep);
  return bar == std::string_view::npos ? n : n.substr(bar + 1);
}
inline std::string_view nsOf(const char* name) {
  std::string_view n(name);
  const std::size_t bar = n.rfind(kNsSep);
  return bar == std::string_view::npos ? std::string_view() : n.substr(0, bar);
}
// The value of the attribute whose local name is `local`, in namespace `ns` unless it is
// null (then in any); null when missing.
inline const char* attr(const char** attrs, std::string_view local, const char* ns = nullptr) {
  for (; *attrs; attrs += 2)
    if (localName(attrs[0]) == local && (!ns || nsOf(attrs[0]) == ns)) return attrs[1];
  return nullptr;
}

class XmlHandler {
 public:
  virtual ~XmlHandler() = default;
  virtual void open(std::string_view ns, std::string_view name, const char** attrs) = 0;
  virtual void close(std::string_view ns, std::string_view name) = 0;
  virtual void text(std::string_view) {}
  bool finished = false;  // set by a handler that needs no more of the document
};

struct ParserFree {
  void operator()(XML_Parser p) const { XML_ParserFree(p); }
};

// Parses one part of the archive a chunk at a time into a handler.
class XmlReader {
 public:
  XmlReader(Archive& archive, const std::string& part, XmlHandler& handler)
      : archive_(archive),
        part_(archive.open(part)),
        handler_(handler),
        parser_(XML_ParserCreateNS("UTF-8", kNsSep)) {
    if (!parser_) throw std::bad_alloc();
    XML_SetUserData(parser_.get(), this);
    XML_SetElementHandler(parser_.get(), &XmlReader::onOpen, &XmlReader::onClose);
    XML_SetCharacterDataHandler(parser_.get(), &XmlReader::onText);
  }

  // Parses the next chunk; false once the document (or what the handler wants of it) is done.
  bool step() {
    if (finished_) return false;
    const std::size_t n = part_->read(buffer_, sizeof buffer_);
    const bool last = n == 0;
    const XML_Status status = XML_Parse(parser_.get(), buffer_, static_cast<int>(n), last);
    if (error_) std::rethrow_exception(error_);
    if (handler_.finished) return !(finished_ = true);
    if (status != XML_STATUS_OK)
      throw SheetError(
          mdb::words(tr_("'%s' is damaged: its part %s is not well-formed XML (line %s: %s)."),
                     archive_.name().c_str(), part_->name().c_str(),
                     std::to_string(XML_GetCurrentLineNumber(parser_.get())).c_str(),
                     XML_ErrorString(XML_GetErrorCode(parser_.get()))));
    if (last) finished_ = true;
    return !finished_;
  }
  void parseAll() {
    while (step()) {
    }
  }
  std::uint64_t done() const { return part_->done(); }
  std::uint64_t size() const { return part_->size(); }

 private:
  // No exception may pass through expat's C frames: it is kept and thrown from step().
  template <class F>
  static void guarded(void* self, F f) {
    auto* r = static_cast<XmlReader*>(self);
    if (r->error_ || r->handler_.finished) return;
    try {
      f(r->handler_);
    } catch (...) {
      r->error_ = std::current_exception();
    }
    if (r->error_ || r->handler_.finished) XML_StopParser(r->parser_.get(), XML_FALSE);
  }
  static void onOpen(void* self, const XML_Char* name, const XML_Char** attrs) {
    guarded(self, [&](XmlHandler& h) { h.open(nsOf(name), localName(name), attrs); });
  }
  static void onClose(void* self, const XML_Char* name) {
    guarded(self, [&](XmlHandler& h) { h.close(nsOf(name), localName(name)); });
  }
  static void onText(void* self, const XML_Char* s, int len) {
    guarded(self,
            [&](XmlHandler& h) { h.text(std::string_view(s, static_cast<std::size_t>(len))); });
  }

  Archive& archive_;
  std::unique_ptr<Part> part_;
  XmlHandler& handler_;
  std::unique_ptr<XML_ParserStruct, ParserFree> parser_;
  std::exception_ptr error_;
  bool finished_ = false;
  char buffer_[kChunk];
};

}  // namespace examdb::sheet
