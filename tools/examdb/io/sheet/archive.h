#pragma once
// A workbook's zip archive read with libzip: its parts unpacked as they are read, with a
// budget of bytes that stops an archive unpacking to far more than its own size.

#include <zip.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "mdb/words.h"
#include "tools/examdb/io/sheet/cells.h"
#include "tools/examdb/io/sheet/workbook.h"

namespace examdb::sheet {

inline constexpr std::size_t kChunk = 64 * 1024;      // XML handed to the parser at a time
inline constexpr std::uint64_t kMinBudget = 1 << 20;  // what any archive may unpack to

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

class Archive;

// One part of the archive, unpacked as it is read.
class Part {
 public:
  Part(Archive& archive, std::string name, zip_file_t* file, std::uint64_t size)
      : archive_(archive), name_(std::move(name)), file_(file), size_(size) {}
  // Up to `n` bytes into `buffer`; 0 at the end.
  std::size_t read(char* buffer, std::size_t n);
  const std::string& name() const { return name_; }
  std::uint64_t size() const { return size_; }
  std::uint64_t done() const { return done_; }

 private:
  Archive& archive_;
  std::string name_;
  std::unique_ptr<zip_file_t, ZipFileCloser> file_;
  std::uint64_t size_;
  std::uint64_t done_ = 0;
};

class Archive {
 public:
  Archive(zip_t* zip, std::uint64_t fileSize, std::string name)
      : zip_(zip),
        budget_(std::max(fileSize * kMaxUnpackRatio, kMinBudget)),
        name_(std::move(name)) {}

  const std::string& name() const { return name_; }
  bool has(const std::string& part) const {
    return zip_name_locate(zip_.get(), part.c_str(), 0) >= 0;
  }

  std::unique_ptr<Part> open(const std::string& part) {
    const zip_int64_t index = zip_name_locate(zip_.get(), part.c_str(), 0);
    if (index < 0)
      throw SheetError(mdb::words(tr_("'%s' is not a whole workbook: it has no %s."), name_.c_str(),
                                  part.c_str()));
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip_.get(), static_cast<zip_uint64_t>(index), 0, &st) != 0) damaged(part);
    if ((st.valid & ZIP_STAT_SIZE) && st.size > budget_ - std::min(used_, budget_)) tooLarge();
    zip_file_t* f = zip_fopen_index(zip_.get(), static_cast<zip_uint64_t>(index), 0);
    if (!f) damaged(part);
    return std::make_unique<Part>(*this, part, f, (st.valid & ZIP_STAT_SIZE) ? st.size : 0);
  }

  // A small part read whole.
  std::string readAll(const std::string& part) {
    const auto p = open(part);
    std::string text;
    char buffer[kChunk];
    for (std::size_t n; (n = p->read(buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    return text;
  }

  void count(std::size_t n) {
    used_ += n;
    if (used_ > budget_) tooLarge();
  }
  [[noreturn]] void damaged(const std::string& part) const {
    throw SheetError(mdb::words(tr_("'%s' is damaged: its part %s cannot be unpacked (%s)."),
                                name_.c_str(), part.c_str(), zip_strerror(zip_.get())));
  }
  [[noreturn]] void damaged(const std::string& part, zip_file_t* f) const {
    throw SheetError(mdb::words(tr_("'%s' is damaged: its part %s cannot be unpacked (%s)."),
                                name_.c_str(), part.c_str(), zip_file_strerror(f)));
  }
  [[noreturn]] void tooLarge() const {
    throw SheetError(mdb::words(tr_("'%s' unpacks to more than %s times its own size, which no "
                                    "workbook does (it may be a zip bomb); examdb reads no "
                                    "further."),
                                name_.c_str(), std::to_string(kMaxUnpackRatio).c_str()));
  }

 private:
  std::unique_ptr<zip_t, ZipCloser> zip_;
  std::uint64_t budget_;
  std::uint64_t used_ = 0;
  std::string name_;
};

}  // namespace examdb::sheet
