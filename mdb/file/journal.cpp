#include "mdb/file/journal.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <span>
#include <thread>

#include "mdb/error.h"
#include "mdb/file/owners.h"
#include "mdb/file/vfs.h"
#include "mdb/words.h"

namespace mdb {
namespace {

constexpr char kMagic[8] = {'M', 'D', 'B', 'J', 'R', 'N', 'L', '1'};
constexpr std::size_t kHeaderBytes = 24;
// The fewest pages a bank has: its header, its map of pages, its catalog.
constexpr std::uint64_t kLeastBankPages = 3;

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
  return e == ENOSPC || e == EDQUOT;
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
        words(tr_("Not enough space on the disk to save the changes beside the database ('%s')."),
              jp.c_str()));
  return Error(ErrorKind::Io,
               words(tr_("Could not write beside the database ('%s')"), jp.c_str()) + becauseOf(e));
}

void writeAll(int fd, const Bytes& b, std::uint64_t at, const std::string& jp) {
  if (const int e = pwriteAll(fd, b.data(), b.size(), static_cast<off_t>(at)))
    throw cannotWriteBeside(e, jp);
}

// Blanks the header of the journal open as `fd` and flushes it, so that nothing takes it for
// whole again. Through the descriptor, never by name: the name may lead elsewhere by now.
bool blank(int fd, const std::string& jp) {
  const Bytes zeros(kHeaderBytes, 0);
  try {
    writeAll(fd, zeros, 0, jp);
  } catch (const Error&) {
    return false;
  }
  return retried([&] { return vfs().fsync(fd); }) == 0;
}

// Whether the name `jp` still names the file of status `st` (a lookup: under the write lock
// no other writer makes a journal there meanwhile).
bool stillNames(const std::string& jp, const struct stat& st) {
  struct stat byName {};
  return retried([&] { return vfs().stat(jp.c_str(), &byName); }) == 0 &&
         byName.st_dev == st.st_dev && byName.st_ino == st.st_ino;
}

// How a journal found was done away with.
enum class Gone { Removed, Blanked, Stays };

// Blanks the journal open as `f` (of status `st`) through that descriptor where it may be
// written, closes it, then removes it by name where the name still names it: the file is
// never written through its name, which may lead elsewhere by now, and the name is removed
// only once closed, as removals are made everywhere (an NFS client would rename a file still
// open instead). Blanked: the folder refused the removal (a sticky folder and another user's
// journal). Stays: neither could be done, and whatever it holds stands.
Gone discard(FileHandle& f, bool writable, const struct stat& st, const std::string& jp,
             FileSystem fs) {
  const bool blanked = writable && blank(f.get(), jp);
  f.reset();
  if (stillNames(jp, st) && retried([&] { return vfs().unlink(jp.c_str()); }) == 0) {
    syncFolderOf(jp, fs);
    return Gone::Removed;
  }
  return blanked ? Gone::Blanked : Gone::Stays;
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

// Whether the whole journal `j` was written for the bank `file`: no write changes page 0, so
// every record of it must hold the bank's page 0 as it is now. A journal whose first record
// is page 0 names its bank so; a journal of an older version names none.
bool namesThisBank(const PageFile& file, const Bytes& j) {
  const Saved saved = savedIn(j);
  Bytes page0;
  std::size_t at = kHeaderBytes;
  for (std::uint32_t i = 0; i < saved.pages; ++i, at += 4 + saved.pageSize) {
    if (get32(j, at) != 0) continue;
    if (page0.empty()) {
      page0.resize(saved.pageSize);
      file.readAt(0, page0);
    }
    if (!std::equal(page0.begin(), page0.end(), j.begin() + static_cast<std::ptrdiff_t>(at + 4)))
      return false;
  }
  return true;
}

// A journal as found beside the bank: open, and what it is.
struct Found {
  FileHandle fd;
  bool writable = false;
  struct stat st {};
};

// Why the journal at `jp` cannot be used at all, whatever it holds: a link, a pipe, a
// device or a folder stands there, or a file of a user who could not have changed the bank.
// Left as it is.
std::string leftAsItIs(const std::string& jp, const std::string& what) {
  // TRANSLATORS: the second %s is one of "is a link made by %s, not a file this program
  // made", "is not a file but a pipe, ..." or "belongs to %s, who may not change the database".
  return words(tr_("'%s' beside the database %s, so it was not used and was left as it is; a "
                   "teacher checks the database (examdb check) and removes that file."),
               jp.c_str(), what.c_str());
}

// Opens the journal beside `file` without following a link or waiting: for writing where
// this user may, so that it can be blanked through its descriptor. `refused` says why what
// stands there is not used.
std::optional<Found> openFound(const PageFile& file, std::string& refused) {
  const std::string jp = Journal::pathOf(file);
  const int flags = O_CLOEXEC | O_NOFOLLOW | file.openFlags();
  Found found;
  found.fd = FileHandle(openFile(jp.c_str(), O_RDWR | flags, 0, &found.st));
  found.writable = bool(found.fd);
  if (!found.fd && (errno == EACCES || errno == EPERM || errno == EROFS))
    found.fd = FileHandle(openFile(jp.c_str(), O_RDONLY | flags, 0, &found.st));
  if (found.fd) return found;
  const int e = errno;
  if (e == ENOENT || e == ENOTDIR) return std::nullopt;
  // Who made it, from the name itself (not followed): for the teacher, who removes it.
  auto maker = [&] {
    struct stat st {};
    return ::lstat(jp.c_str(), &st) == 0 ? userName(st.st_uid) : std::string(tr_("another user"));
  };
  if (e == ELOOP) {
    refused = leftAsItIs(
        jp, words(tr_("is a link made by %s, not a file this program made"), maker().c_str()));
  } else if (notAFile(e)) {
    refused = leftAsItIs(
        jp,
        words(tr_("is not a file but a pipe, a device or a folder, made by %s"), maker().c_str()));
  } else {
    throw Error(serverWentAway(e) ? ErrorKind::ConnectionLost : ErrorKind::Io,
                words(tr_("Could not read beside the database ('%s')"), jp.c_str()) + becauseOf(e));
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::uint64_t> journalLength(std::span<const std::uint8_t> header,
                                           std::size_t pageSize, std::uint64_t bankSize) {
  if (header.size() < kHeaderBytes || std::memcmp(header.data(), kMagic, 8) != 0)
    return std::nullopt;
  const Bytes h(header.begin(), header.begin() + kHeaderBytes);
  const Saved saved = savedIn(h);
  // The file was that long before the write and has only grown since (a put-back cut off
  // after its cut leaves it at that length): whole pages, at least a bank's least, and a
  // journal saves no more pages than it held.
  const std::uint64_t ps = saved.pageSize;
  if (ps != pageSize || ps == 0 || saved.sizeBefore % ps != 0 ||
      saved.sizeBefore < kLeastBankPages * ps || saved.sizeBefore > bankSize ||
      std::uint64_t{saved.pages} * ps > bankSize)
    return std::nullopt;
  return kHeaderBytes + std::uint64_t{saved.pages} * (4 + ps) + 4;
}

bool wholeJournal(std::span<const std::uint8_t> bytes, std::size_t pageSize,
                  std::uint64_t bankSize) {
  const auto length = journalLength(bytes, pageSize, bankSize);
  if (!length || bytes.size() != *length) return false;
  const Bytes j(bytes.begin(), bytes.end());
  if (get32(j, j.size() - 4) != fnv(j, j.size() - 4)) return false;
  const Saved saved = savedIn(j);
  const std::uint64_t pages = saved.sizeBefore / saved.pageSize;
  std::size_t at = kHeaderBytes;
  for (std::uint32_t i = 0; i < saved.pages; ++i, at += 4 + saved.pageSize)
    if (get32(j, at) >= pages) return false;
  return true;
}

Journal::Journal(PageFile& file, RecoveryChecks checks)
    : file_(file), path_(pathOf(file)), checks_(std::move(checks)) {
  claim();
}

Journal::~Journal() {
  if (fd_ && !saved_) {
    fd_.reset();
    if (lockHeld() && !reused_) retried([&] { return vfs().unlink(path_.c_str()); });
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
  // The journal is made with the bank's rights to write, so that where the folder keeps
  // another user's file from being removed (sticky), whoever may write the bank may blank
  // and use it (the folder's default ACL or the users' umask decides whether it keeps them).
  const mode_t mode = (file_.modeAtOpen() & 0666) | 0600;
  int waits = 0;
  reused_ = false;
  for (int round = 0; round < 3; ++round) {
    fd_ = FileHandle(retried([&] {
      return vfs().open(path_.c_str(),
                        O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | file_.openFlags(),
                        mode);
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
    const Recovery r = recoverJournal(file_, checks_);
    if (!r.refused.empty())
      throw Error(ErrorKind::Refused,
                  words(tr_("The changes cannot be saved: %s"), r.refused.c_str()));
    if (r.blankStays) {
      // A blank journal the folder keeps (another user's, in a sticky folder), trusted as one
      // whose owner could write the bank: written over in place.
      struct stat st {};
      fd_ = FileHandle(
          openFile(path_.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | file_.openFlags(), 0, &st));
      if (fd_ && st.st_nlink == 1 && couldWrite(st.st_uid, file_.status()) &&
          retried([&] { return vfs().ftruncate(fd_.get(), 0); }) == 0) {
        reused_ = true;
        return;
      }
      const int e = fd_ ? EMLINK : errno;
      fd_.reset();
      if (e == EACCES || e == EPERM) {
        struct stat owner {};
        const bool known = retried([&] { return vfs().stat(path_.c_str(), &owner); }) == 0;
        throw Error(
            ErrorKind::Refused,
            words(tr_("The changes cannot be saved: '%s' beside the database belongs to "
                      "%s, and this user may neither remove it nor write it. A teacher "
                      "removes it, and lets the class write each other's files in the "
                      "folder (see the guide)."),
                  path_.c_str(),
                  (known ? userName(owner.st_uid) : std::string(tr_("another user"))).c_str()));
      }
    }
  }
  throw Error(ErrorKind::Io, words(tr_("Could not write beside the database ('%s'); a file of "
                                       "that name is in the way and cannot be removed."),
                                   path_.c_str()));
}

void Journal::save(std::uint64_t sizeBefore, const Pages& originals,
                   std::span<const std::uint8_t> page0) {
  if (!fd_) claim();
  file_.watchLock();
  Bytes& j = bytes_;
  j.assign(kMagic, kMagic + 8);
  j.resize(kHeaderBytes);
  set32(j, 8, static_cast<std::uint32_t>(file_.pageSize()));
  set32(j, 12, static_cast<std::uint32_t>(sizeBefore));
  set32(j, 16, static_cast<std::uint32_t>(sizeBefore >> 32));
  // Two records older readers put back as any other, where they still take the journal for
  // whole (their check asks that the file holds at least as many pages as the records): first
  // the bank's page 0 as it is, which names the bank the journal was written for (no write
  // changes it), and, over a share, the first record again as the last, the share mark.
  const std::size_t ps = file_.pageSize();
  const std::uint64_t held = ps > 0 ? sizeBefore / ps : 0;
  const bool mark = knownShare(file_.fileSystem()) && !originals.empty() && originals.size() < held;
  const bool named = ps > 0 && page0.size() == ps && !originals.count(0) &&
                     originals.size() + (mark ? 2 : 1) <= held;
  set32(j, 20, static_cast<std::uint32_t>(originals.size() + (mark ? 1 : 0) + (named ? 1 : 0)));
  if (named) {
    j.resize(j.size() + 4 + ps);
    set32(j, kHeaderBytes, 0);
    std::copy(page0.begin(), page0.end(), j.begin() + kHeaderBytes + 4);
  }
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
  if (!reused_ && (retried([&] { return vfs().unlink(path_.c_str()); }) == 0 || errno == ENOENT)) {
    syncFolderOf(path_, file_.fileSystem());
    saved_ = false;
    return;
  }
  // The folder refuses the removal: the journal is blanked, opened again (its descriptor was
  // given up, as the removal wants) without following a link or waiting, and only where the
  // name still holds a file of one name alone.
  const int e = errno;
  struct stat st {};
  FileHandle f(
      openFile(path_.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | file_.openFlags(), 0, &st));
  if (f && st.st_nlink == 1 && blank(f.get(), path_)) {
    saved_ = false;
    return;
  }
  throw Error(ErrorKind::Io, words(tr_("The changes were not saved: '%s' beside the database "
                                       "could not be removed (%s). They will be undone when the "
                                       "database is next opened."),
                                   path_.c_str(), plainWords(f ? errno : e).c_str()));
}

bool journalMayBeThere(const PageFile& file) {
  // An open, not a lookup by stat: on a share an open asks the server, where a lookup may
  // answer from a cache that has not seen another PC's journal.
  const std::string jp = Journal::pathOf(file);
  FileHandle f(retried([&] {
    return vfs().open(jp.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | file.openFlags(),
                      0);
  }));
  return f || (errno != ENOENT && errno != ENOTDIR);
}

Recovery recoverJournal(PageFile& file, const RecoveryChecks& checks) {
  const std::string jp = Journal::pathOf(file);
  Recovery out;
  std::optional<Found> found = openFound(file, out.refused);
  if (!found || file.readOnly()) return out;
  // Trusted only where whoever left it could have changed the bank itself: anything else may
  // have been put there by a student who can only write the folder.
  if (!couldWrite(found->st.st_uid, file.status())) {
    out.refused = leftAsItIs(jp, words(tr_("belongs to %s, who may not change the database"),
                                       userName(found->st.st_uid).c_str()));
    return out;
  }
  // The bank's own header is checked first (the caller's: the layers above know the
  // format): a file that is no Access database keeps the journal, and refuses.
  const std::size_t ps = checks.bankPageSize ? checks.bankPageSize() : file.pageSize();
  if (ps == 0) throw Error(ErrorKind::Refused, tr_("The file is not an Access database."));
  FileHandle& f = found->fd;
  auto readAll = [&](Bytes& out, std::size_t from) {
    std::size_t done = from;
    while (done < out.size()) {
      ssize_t n =
          vfs().pread(f.get(), out.data() + done, out.size() - done, static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0)
        throw Error(
            ErrorKind::Io,
            words(tr_("Could not read beside the database ('%s')"), jp.c_str()) + becauseOf(errno));
      if (n == 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  };
  // The header says how long a whole journal is, checked against the bank before anything is
  // read past it: its page size, the size the file had, a record count the bank can hold.
  Bytes j(kHeaderBytes);
  bool whole = readAll(j, 0) && std::memcmp(j.data(), kMagic, 8) == 0;
  if (whole) {
    const auto length = journalLength(j, ps, file.sizeBytes());
    whole = length && static_cast<std::uint64_t>(found->st.st_size) == *length;
    if (whole) {
      j.resize(*length);
      whole = readAll(j, kHeaderBytes) && wholeJournal(j, ps, file.sizeBytes()) &&
              namesThisBank(file, j);
    }
  }
  if (whole && checks.beforePuttingBack) checks.beforePuttingBack();
  file.watchLock();
  if (whole) {
    try {
      putBackAndWatch(file, j);
    } catch (const Error& e) {
      // One sentence: the cause goes on in lower case ("…; the connection to …").
      std::string why = e.what();
      if (why.size() > 1 && why[0] >= 'A' && why[0] <= 'Z' && why[1] >= 'a' && why[1] <= 'z')
        why[0] = static_cast<char>(why[0] - 'A' + 'a');
      throw Error(e.kind(), words(tr_("Could not undo an interrupted write; %s"), why.c_str()));
    }
  }
  // A whole journal that stays would be put back again after later writes: the file must
  // not be written until it is gone. A broken one is harmless, and the next write's
  // journal replaces it.
  switch (discard(f, found->writable, found->st, jp, file.fileSystem())) {
    case Gone::Removed:
      break;
    case Gone::Blanked:
      out.blankStays = true;
      break;
    case Gone::Stays:
      if (!whole) {
        out.blankStays = true;
        break;
      }
      throw Error(ErrorKind::Io,
                  words(tr_("Could not finish undoing an interrupted write: '%s' beside the "
                            "database, left by %s, can be neither removed nor blanked by this "
                            "user (%s). A teacher opens the database once, or removes that file "
                            "after running examdb check."),
                        jp.c_str(), userName(found->st.st_uid).c_str(), plainWords(errno).c_str()));
  }
  return out;
}

}  // namespace mdb
