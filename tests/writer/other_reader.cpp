/*
 * Decodes index pages from an in-memory copy of the file and offers two independent views of a
 * tree. The constructor loads the bytes and picks the page layout, which page() then uses to
 * rebuild whole entries. leafEntries() walks the leaf chain, while finds() descends by key
 * comparison, so an entry can appear in the first and still be unreachable by the second.
 */
#include "tests/writer/other_reader.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

// Index page, Jet 3 / Jet 4 offsets: 0 type (3 node, 4 leaf); next page 12/16; tail page
// 16/20; shared prefix length 20 (1 byte) / 24 (2 bytes); entry-start bitmap from
// 0x16/0x1B, bit i marking an entry starting i bytes after the first entry at 0xF8/0x1E0.
// Node entries end with the child's page, 4 bytes big-endian.

namespace writer_test {

OtherReader::OtherReader(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  file_.assign(std::istreambuf_iterator<char>(in), {});
  // Byte 0x14 is read next, so at least 0x15 bytes are needed; a file that can't be opened reads
  // as empty and throws here too.
  if (file_.size() < 0x15) throw std::runtime_error("not an Access file: " + path);
  jet4_ = file_[0x14] != 0;
  pageSize_ = jet4_ ? 4096 : 2048;
}

OtherReader::Page OtherReader::page(std::uint32_t n) const {
  Page out;
  // A page past the end of the file keeps type 0, which stops both walks.
  if ((n + std::size_t{1}) * pageSize_ > file_.size()) return out;
  const std::uint8_t* p = file_.data() + std::size_t{n} * pageSize_;
  auto u32 = [&](std::size_t at) {
    return std::uint32_t{p[at]} | std::uint32_t{p[at + 1]} << 8 | std::uint32_t{p[at + 2]} << 16 |
           std::uint32_t{p[at + 3]} << 24;
  };
  out.type = p[0];
  if (out.type != 3 && out.type != 4) return out;
  out.next = u32(jet4_ ? 16 : 12);
  out.tail = u32(jet4_ ? 20 : 16);
  const std::size_t prefix = jet4_ ? (p[24] | p[25] << 8) : p[20];
  const std::size_t mask = jet4_ ? 0x1B : 0x16, first = jet4_ ? 0x1E0 : 0xF8;
  std::size_t start = first;
  // A set bit closes the current entry and opens the next: in Jet 4, bits 9 and 18 give entries at
  // 0x1E0-0x1E8 and 0x1E9-0x1F1.
  for (std::size_t bit = 0; mask + bit / 8 < first; ++bit) {
    if (!(p[mask + bit / 8] >> (bit % 8) & 1)) continue;
    const std::size_t end = first + bit;
    Entry e;
    // The first entry is stored whole and supplies the prefix that later ones omit.
    if (!out.entries.empty())
      e.assign(out.entries.front().begin(),
               out.entries.front().begin() +
                   static_cast<std::ptrdiff_t>(std::min(prefix, out.entries.front().size())));
    // The bitmap's last bits reach past the page end, hence the clamp.
    e.insert(e.end(), p + start, p + std::min(end, pageSize_));
    out.entries.push_back(std::move(e));
    start = end;
  }
  return out;
}

std::vector<Entry> OtherReader::leafEntries(std::uint32_t root) const {
  std::uint32_t n = root;
  for (int depth = 0; depth < 32; ++depth) {
    Page p = page(n);
    if (p.type != 3) break;
    n = p.entries.empty() ? p.tail
                          : (std::uint32_t{p.entries[0].end()[-4]} << 24 |
                             std::uint32_t{p.entries[0].end()[-3]} << 16 |
                             std::uint32_t{p.entries[0].end()[-2]} << 8 | p.entries[0].end()[-1]);
  }
  std::vector<Entry> out;
  // The guard ends a next chain that loops.
  for (int guard = 0; n != 0 && guard < 1 << 20; ++guard) {
    Page p = page(n);
    if (p.type != 4) break;
    out.insert(out.end(), p.entries.begin(), p.entries.end());
    n = p.next;
  }
  return out;
}

bool OtherReader::finds(std::uint32_t root, const Entry& entry) const {
  std::uint32_t n = root;
  for (int depth = 0; depth < 32 && n != 0; ++depth) {
    Page p = page(n);
    // Neighbouring leaves are not tried, so an entry on the wrong leaf counts as missing.
    if (p.type == 4) return std::find(p.entries.begin(), p.entries.end(), entry) != p.entries.end();
    if (p.type != 3) return false;
    std::uint32_t child = p.tail;
    for (const Entry& e : p.entries) {
      // Stops at the first key not below the entry: with keys 10 and 20, 15 takes the second
      // child.
      if (e.size() < 4 ||
          !std::lexicographical_compare(e.begin(), e.end() - 4, entry.begin(), entry.end())) {
        child = e.size() < 4 ? 0
                             : std::uint32_t{e.end()[-4]} << 24 | std::uint32_t{e.end()[-3]} << 16 |
                                   std::uint32_t{e.end()[-2]} << 8 | e.end()[-1];
        break;
      }
    }
    n = child;
  }
  return false;
}

}  // namespace writer_test
