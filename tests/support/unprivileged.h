#pragma once
// File checks as an unprivileged account while the tests run as root, whose permission bypass
// would hide what a read-only file or folder means to the programs.

#include <sys/fsuid.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/data_root.h"

namespace brd_test {

// The numeric ids of "nobody".
inline constexpr uid_t kNobodyId = 65534;

// Lets every account search and read the folders from `path`'s folder up to the test root (not
// above it), so that an unprivileged identity reaches `path`.
inline void OpenFoldersToOthers(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  const fs::perms search = fs::perms::others_read | fs::perms::others_exec |
                           fs::perms::group_read | fs::perms::group_exec;
  const fs::path stop = TestRoot().parent_path();
  for (fs::path p = path.parent_path(); !p.empty() && p != stop && p != p.root_path();
       p = p.parent_path())
    fs::permissions(p, search, fs::perm_options::add);
}

// For its lifetime the calling thread's file-system identity is "nobody" when the process runs
// as root (other threads keep theirs); otherwise it changes nothing. `group` makes it a member
// of that group as well (a console user of the data folder's group).
class AsNobody {
 public:
  explicit AsNobody(gid_t group = kNobodyId) : root_(::geteuid() == 0) {
    if (root_) {
      ::setfsgid(group);
      ::setfsuid(kNobodyId);
    }
  }
  ~AsNobody() {
    if (root_) {
      ::setfsuid(0);
      ::setfsgid(0);
    }
  }
  AsNobody(const AsNobody&) = delete;
  AsNobody& operator=(const AsNobody&) = delete;

 private:
  bool root_;
};

}  // namespace brd_test
