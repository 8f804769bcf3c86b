#include "platform/disk_space.h"

#include <sys/statvfs.h>

#include <cerrno>

namespace platform {

boost::system::result<std::uint64_t> GetDiskFreeBytes(const std::filesystem::path& path) {
  struct statvfs info {};
  if (::statvfs(path.c_str(), &info) != 0) {
    return boost::system::error_code(errno, boost::system::system_category());
  }
  // f_bavail counts the blocks an unprivileged caller may use, in units of f_frsize.
  return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
}

}  // namespace platform
