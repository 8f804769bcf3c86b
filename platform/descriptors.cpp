/*
 * Marks descriptors close-on-exec and lifts the soft limit on open files. The range version tries
 * one close_range call and, if that fails for whatever reason, walks the /proc listing instead.
 * Neither route allocates, and neither reports failure to the caller.
 */
#include "platform/descriptors.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>

namespace platform {
namespace {

// The descriptors a process holds, read from /proc/self/fd with the raw system call, because
// opendir allocates and the child of a threaded parent must not.
void MarkListedDescriptors(int lowest) noexcept {
  const int dir = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  alignas(8) char buffer[4096];
  for (;;) {
    const long got = ::syscall(SYS_getdents64, dir, buffer, sizeof buffer);
    if (got <= 0) break;
    for (long offset = 0; offset < got;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + offset);
      // Records vary in length, so d_reclen leads to the next one.
      offset += entry->d_reclen;
      int fd = 0;
      bool number = entry->d_name[0] != '\0';
      for (const char* c = entry->d_name; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') {
          number = false;
          break;
        }
        fd = fd * 10 + (*c - '0');
      }
      // The digit test has dropped "." and ".."; `dir` is skipped because it is already
      // close-on-exec and is closed below.
      if (number && fd >= lowest && fd != dir) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
  }
  ::close(dir);
}

}  // namespace

void CloseOnExecFrom(int lowest) noexcept {
  if (::close_range(static_cast<unsigned>(lowest), ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  // Kernels before 5.11 know no CLOSE_RANGE_CLOEXEC.
  MarkListedDescriptors(lowest);
}

bool SetCloseOnExec(int fd) noexcept {
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags < 0) return false;
  return (flags & FD_CLOEXEC) != 0 || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0;
}

}  // namespace platform

namespace platform {

OpenFileLimit RaiseOpenFileLimit() noexcept {
  OpenFileLimit out;
  rlimit r{};
  if (::getrlimit(RLIMIT_NOFILE, &r) != 0) {
    out.error = errno;
    return out;
  }
  // Both are set before the raise, so a failed setrlimit reports the limit still in force. With
  // soft 1024 and hard 4096, success gives before 1024, after 4096.
  out.before = out.after = r.rlim_cur;
  if (r.rlim_cur == r.rlim_max) return out;
  rlimit raised = r;
  raised.rlim_cur = r.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &raised) != 0) {
    out.error = errno;
    return out;
  }
  out.after = raised.rlim_cur;
  return out;
}

}  // namespace platform
