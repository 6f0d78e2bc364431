#pragma once
// The Vfs the engine calls while one of these lives; the one before is put back after.

#include "mdb/file/vfs.h"

namespace writer_test {

class InstalledVfs {
 public:
  explicit InstalledVfs(mdb::Vfs& v) : before_(mdb::installVfs(&v)) {}
  ~InstalledVfs() { mdb::installVfs(before_); }
  InstalledVfs(const InstalledVfs&) = delete;
  InstalledVfs& operator=(const InstalledVfs&) = delete;

 private:
  mdb::Vfs* before_;
};

}  // namespace writer_test
