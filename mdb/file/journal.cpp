#include "mdb/file/journal.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <span>
#include <thread>

#include "mdb/error.h"
#include "mdb/file/vfs.h"

namespace mdb {
namespace {

constexpr char kMagic[8] = {'M', 'D', 'B', 'J', 'R', 'N', 'L', '1'};
constexpr std::size_t kHeaderBytes = 24;

using Bytes = std::vector<std::uint8_t>;

// REQUIRES: at + 4 <= b.size().
std::uint32_t get32(const Bytes& b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}
void set32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t fnv(const Bytes& b, std::size_t n) {
  std::uint32_t h = 2166136261u;
  for (std::size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 16777619u;
  return h;
}

bool diskFull(int e) {
  return e == ENOSPC || e == EDQUOT || e == EFBIG;
}

// Flushes the folder's list of names, so a journal created or removed stays so after a
// power cut. File systems that cannot flush a folder (some network ones) say so with
// EINVAL; their server keeps names itself. Linux's SMB and NFS clients take a folder's
// flush as a no-op (their servers make a name lasting before they answer), so there the
// folder is not even opened: on a share that open is two requests while the lock is held.
bool syncFolderOf(const std::string& path, FileSystem fs) {
  if (knownShare(fs)) return true;
  std::string dir = path.substr(0, path.find_last_of('/') + 1);
  FileHandle d(retried([&] {
    return vfs().open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  }));
  if (!d) return false;
  const int rc = retried([&] { return vfs().fsync(d.get()); });
  return rc == 0 || errno == EINVAL || errno == EROFS || errno == ENOTSUP;
}

// The failure `e` of a write beside the database at `jp`, in plain words.
Error cannotWriteBeside(int e, const std::string& jp) {
  if (diskFull(e))
    return Error(
        ErrorKind::DiskFull,
        "Not enough space on the disk to save the changes beside the database ('" + jp + "').");
  return Error(ErrorKind::Io, "Could not write beside the database ('" + jp + "')" + becauseOf(e));
}

void writeAll(int fd, const Bytes& b, std::uint64_t at, const std::string& jp) {
  if (const int e = pwriteAll(fd, b.data(), b.size(), static_cast<off_t>(at)))
    throw cannotWriteBeside(e, jp);
}

// Blanks a journal's header and flushes it, so that nothing takes it for whole again.
bool blank(const std::string& jp) {
  FileHandle f(retried([&] { return vfs().open(jp.c_str(), O_WRONLY | O_CLOEXEC, 0); }));
  if (!f) return errno == ENOENT;
  const Bytes zeros(kHeaderBytes, 0);
  try {
    writeAll(f.get(), zeros, 0, jp);
  } catch (const Error&) {
    return false;
  }
  if (retried([&] { return vfs().fsync(f.get()); }) != 0) return false;
  return f.reset() == 0 || errno == EINTR;
}

// Removes the journal, or else blanks it. True when no whole journal remains.
bool discard(const std::string& jp, FileSystem fs) {
  if (retried([&] { return vfs().unlink(jp.c_str()); }) == 0 || errno == ENOENT) {
    syncFolderOf(jp, fs);
    return true;
  }
  return blank(jp);
}

// What a whole journal's header says.
struct Saved {
  std::uint32_t pageSize;
  std::uint64_t sizeBefore;
  std::uint32_t pages;
};
Saved savedIn(const Bytes& j) {
  return {get32(j, 8), std::uint64_t{get32(j, 12)} | (std::uint64_t{get32(j, 16)} << 32),
          get32(j, 20)};
}

// Whether the whole journal `j` ends with its first record again: written over a share.
bool writtenOverAShare(const Bytes& j) {
  const Saved saved = savedIn(j);
  if (saved.pages < 2) return false;
  const std::size_t record = 4 + std::size_t{saved.pageSize};
  const auto first = j.begin() + kHeaderBytes;
  const auto last = first + static_cast<std::ptrdiff_t>((saved.pages - 1) * record);
  return std::equal(first, first + static_cast<std::ptrdiff_t>(record), last);
}

// The records to put back: the repeat that marks a journal written over a share is not one.
std::uint32_t pagesSavedIn(const Bytes& j) {
  return savedIn(j).pages - (writtenOverAShare(j) ? 1 : 0);
}

void putBack(PageFile& file, const Bytes& j) {
  const Saved saved = savedIn(j);
  const std::uint32_t ps = saved.pageSize;
  if (file.pageSize() == 0) file.setPageSize(ps);
  const std::uint32_t pages = pagesSavedIn(j);
  std::size_t at = kHeaderBytes;
  for (std::uint32_t i = 0; i < pages; ++i, at += 4 + ps)
    file.writePage(get32(j, at), std::span(j.data() + at + 4, ps));
  file.truncate(saved.sizeBefore);
  file.sync();
}

// Whether the file holds every page `j` saved as `j` saved it, and no more than its old size.
bool holdsJournal(PageFile& file, const Bytes& j) {
  const Saved saved = savedIn(j);
  const std::uint32_t ps = saved.pageSize;
  file.watchLock();
  const off_t end = file.endNow();
  if (end < 0) file.readFailed(errno);
  if (static_cast<std::uint64_t>(end) > saved.sizeBefore) return false;
  Bytes page(ps);
  const std::uint32_t pages = pagesSavedIn(j);
  std::size_t at = kHeaderBytes;
  for (std::uint32_t i = 0; i < pages; ++i, at += 4 + ps) {
    file.readAt(std::uint64_t{get32(j, at)} * ps, page);
    if (!std::equal(page.begin(), page.end(), j.begin() + static_cast<std::ptrdiff_t>(at + 4)))
      return false;
  }
  return true;
}

// A writer on a share that left its journal may still be alive: its lock went with its
// session or its lease, but a page write its client had sent may be sent again once the
// client has made its session anew, landing after the file was put back and undoing part of
// it (in the classroom rig, a save that another PC made over the same page was lost so, and
// a row put back by a program on the server's own disk came back as a stray). The file is
// watched for a while after it is put back, and put back again whenever such a write
// lands, until it has stayed as the journal left it for kQuietChecks looks in a row. A
// journal written on a local disk needs no watch: its writer's lock went only with it.
void putBackAndWatch(PageFile& file, const Bytes& j) {
  putBack(file, j);
  if (!knownShare(file.fileSystem()) && !writtenOverAShare(j)) return;
  constexpr auto kLookEvery = std::chrono::seconds(2);  // well inside LockWatch::kAwayLimit
  constexpr int kQuietChecks = 4, kMostChecks = 12;
  for (int quiet = 0, looks = 0; quiet < kQuietChecks && looks < kMostChecks; ++looks) {
    std::this_thread::sleep_for(kLookEvery);
    if (holdsJournal(file, j)) {
      ++quiet;
    } else {
      quiet = 0;
      putBack(file, j);
    }
  }
}

}  // namespace

Journal::Journal(PageFile& file) : file_(file), path_(pathOf(file)) {
  claim();
}

Journal::~Journal() {
  if (fd_ && !saved_) {
    fd_.reset();
    if (lockHeld()) retried([&] { return vfs().unlink(path_.c_str()); });
  }
}

bool Journal::lockHeld() const {
  // Once the lock may have gone, the name may be another writer's journal by now.
  try {
    file_.watchLock();
    return true;
  } catch (const Error&) {
    return false;
  }
}

void Journal::claim() {
  file_.watchLock();
  // Three rounds: a journal found is dealt with and the name tried again; one that cannot
  // be removed, or keeps coming back, stops the write.
  // An SMB server may for a moment refuse the name (EINVAL, EBUSY) while it still holds
  // an older file of that name for a client that is gone or reconnecting, and the SMB client
  // answers EAGAIN while it makes its session anew: wait, bounded, asking the lock watch
  // each time whether the lock went with the session (a server restarted has none).
  int waits = 0;
  for (int round = 0; round < 3; ++round) {
    fd_ = FileHandle(retried([&] {
      return vfs().open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | file_.openFlags(),
                        0644);
    }));
    if (fd_) return;
    const int e = errno;
    if ((e == EINVAL || e == EBUSY || e == EAGAIN) && waits < 12) {
      ++waits;
      --round;
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      file_.watchLock();
      continue;
    }
    if (e != EEXIST) throw cannotWriteBeside(e, path_);
    recoverJournal(file_);
  }
  throw Error(ErrorKind::Io, "Could not write beside the database ('" + path_ +
                                 "'); a file of that name is in the way and cannot be removed.");
}

void Journal::save(std::uint64_t sizeBefore, const Pages& originals) {
  if (!fd_) claim();
  file_.watchLock();
  Bytes& j = bytes_;
  j.assign(kMagic, kMagic + 8);
  j.resize(kHeaderBytes);
  set32(j, 8, static_cast<std::uint32_t>(file_.pageSize()));
  set32(j, 12, static_cast<std::uint32_t>(sizeBefore));
  set32(j, 16, static_cast<std::uint32_t>(sizeBefore >> 32));
  // Marked as written over a share where older readers still take it for whole: their
  // check asks that the file holds at least as many pages as the journal's records.
  const std::size_t ps = file_.pageSize();
  const bool mark = ps > 0 && knownShare(file_.fileSystem()) && !originals.empty() &&
                    originals.size() < sizeBefore / ps;
  set32(j, 20, static_cast<std::uint32_t>(originals.size() + (mark ? 1 : 0)));
  for (const auto& [n, page] : originals) {
    j.resize(j.size() + 4);
    set32(j, j.size() - 4, n);
    j.insert(j.end(), page.begin(), page.end());
  }
  if (mark) {
    const Bytes first(j.begin() + kHeaderBytes,
                      j.begin() + static_cast<std::ptrdiff_t>(kHeaderBytes + 4 + ps));
    j.insert(j.end(), first.begin(), first.end());
  }
  j.resize(j.size() + 4);
  set32(j, j.size() - 4, fnv(j, j.size() - 4));
  try {
    writeAll(fd_.get(), j, 0, path_);
    if (retried([&] { return vfs().fsync(fd_.get()); }) != 0) throw cannotWriteBeside(errno, path_);
    if (!syncFolderOf(path_, file_.fileSystem())) throw cannotWriteBeside(errno, path_);
  } catch (...) {
    // The database is untouched, so even a journal left whole would put back the very
    // bytes the file holds.
    fd_.reset();
    if (lockHeld()) retried([&] { return vfs().unlink(path_.c_str()); });
    throw;
  }
  saved_ = true;
}

void Journal::rollBack() {
  putBack(file_, bytes_);
}

void Journal::retire() {
  file_.watchLock();  // a writer that lost its lock must leave the journal to the next one
  fd_.reset();
  if (discard(path_, file_.fileSystem())) {
    saved_ = false;
    return;
  }
  throw Error(ErrorKind::Io, "The changes were not saved: '" + path_ +
                                 "' beside the database could not be removed (" +
                                 plainWords(errno) +
                                 "). They will be undone when the database is next opened.");
}

namespace {

// The journal beside `file` opened for reading; not valid, errno set, when it cannot be. An
// open, not a lookup by stat: on a share an open asks the server, where a lookup may answer
// from a cache that has not seen another PC's journal.
FileHandle openToRead(const PageFile& file) {
  const std::string jp = Journal::pathOf(file);
  return FileHandle(
      retried([&] { return vfs().open(jp.c_str(), O_RDONLY | O_CLOEXEC | file.openFlags(), 0); }));
}

}  // namespace

bool journalMayBeThere(const PageFile& file) {
  return openToRead(file) || (errno != ENOENT && errno != ENOTDIR);
}

void recoverJournal(PageFile& file, const std::function<void()>& beforePuttingBack) {
  const std::string jp = Journal::pathOf(file);
  FileHandle f = openToRead(file);
  if (!f) {
    if (errno == ENOENT || errno == ENOTDIR) return;
    throw Error(ErrorKind::Io,
                "Could not read beside the database ('" + jp + "')" + becauseOf(errno));
  }
  if (file.readOnly()) return;
  auto readAll = [&](Bytes& out) {
    std::size_t done = 0;
    while (done < out.size()) {
      ssize_t n =
          vfs().pread(f.get(), out.data() + done, out.size() - done, static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0)
        throw Error(ErrorKind::Io,
                    "Could not read beside the database ('" + jp + "')" + becauseOf(errno));
      if (n == 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  };
  // The header says how long a whole journal is; a journal saves only pages the file held,
  // so a longer claim is no journal of this file and nothing is read past its header.
  Bytes j(kHeaderBytes);
  bool whole = readAll(j) && std::memcmp(j.data(), kMagic, 8) == 0;
  if (whole) {
    const std::uint32_t ps = get32(j, 8);
    const std::uint64_t n = get32(j, 20);
    const std::uint64_t expected = kHeaderBytes + n * (4 + std::uint64_t{ps}) + 4;
    struct stat st {};
    if (retried([&] { return vfs().fstat(f.get(), &st); }) != 0)
      throw Error(ErrorKind::Io,
                  "Could not read beside the database ('" + jp + "')" + becauseOf(errno));
    whole = (ps == 2048 || ps == 4096) && n * ps <= file.sizeBytes() &&
            static_cast<std::uint64_t>(st.st_size) == expected;
    if (whole) {
      j.resize(expected);
      whole = readAll(j) && get32(j, j.size() - 4) == fnv(j, j.size() - 4);
    }
  }
  f.reset();
  if (whole && beforePuttingBack) beforePuttingBack();
  file.watchLock();
  if (whole) {
    try {
      putBackAndWatch(file, j);
    } catch (const Error& e) {
      // One sentence: the cause goes on in lower case ("…; the connection to …").
      std::string why = e.what();
      if (why.size() > 1 && why[0] >= 'A' && why[0] <= 'Z' && why[1] >= 'a' && why[1] <= 'z')
        why[0] = static_cast<char>(why[0] - 'A' + 'a');
      throw Error(e.kind(), "Could not undo an interrupted write; " + why);
    }
  }
  // A whole journal that stays would be put back again after later writes: the file must
  // not be written until it is gone. A broken one is harmless, and the next write's
  // journal replaces it.
  if (!discard(jp, file.fileSystem()) && whole)
    throw Error(ErrorKind::Io, "Could not finish undoing an interrupted write: '" + jp +
                                   "' beside the database could not be removed (" +
                                   plainWords(errno) + ").");
}

}  // namespace mdb
