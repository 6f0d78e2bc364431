// lock_holder FILE posix|ofd START LENGTH: holds a write lock over that range of FILE, as a
// program sharing a bank through Jet holds its place in the lock file, until it is ended.
// Prints "locked" once the lock is held. A classic POSIX lock (posix) belongs to the
// process, an open file description lock (ofd) to the open file; both go when the process
// ends. It ends by itself after five minutes, should the test that started it not end it.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc != 5 || (std::strcmp(argv[2], "posix") != 0 && std::strcmp(argv[2], "ofd") != 0)) {
    std::fprintf(stderr, "usage: lock_holder FILE posix|ofd START LENGTH\n");
    return 2;
  }
  const int fd = ::open(argv[1], O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    std::perror(argv[1]);
    return 1;
  }
  struct flock range {};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  range.l_start = static_cast<off_t>(std::stoll(argv[3], nullptr, 0));
  range.l_len = static_cast<off_t>(std::stoll(argv[4], nullptr, 0));
  const bool ofd = std::strcmp(argv[2], "ofd") == 0;
  if (::fcntl(fd, ofd ? F_OFD_SETLK : F_SETLK, &range) != 0) {
    std::perror("lock");
    return 1;
  }
  std::printf("locked\n");
  std::fflush(stdout);
  ::alarm(300);
  for (;;) ::pause();
}
