#pragma once
// One running instance of a program per data folder: an exclusive advisory lock (flock) on a
// lock file, held from Acquire until the object is destroyed or the process ends. The holder
// writes its pid into the file so that a refused second instance can say who holds it. The
// descriptor is close-on-exec: programs that the holder starts do not keep the lock alive.

#include <filesystem>
#include <string>

#include <boost/system/result.hpp>

#include "platform/file.h"

namespace platform {

class InstanceLock {
 public:
  // What a refused Acquire found.
  struct Held {
    int pid = 0;  // the holder's pid as written in the file; 0 when not (yet) readable
  };

  InstanceLock() = default;
  InstanceLock(InstanceLock&&) noexcept = default;
  InstanceLock& operator=(InstanceLock&&) noexcept = default;

  // Creates the file's folder and the file when missing and takes the lock without waiting.
  // Errors: the system error of the folder or file (EACCES, EROFS, ENOTDIR, ...);
  // EWOULDBLOCK when another process holds the lock, with `held` filled in.
  static boost::system::result<InstanceLock> Acquire(const std::filesystem::path& file,
                                                     Held* held = nullptr);

  bool Locked() const noexcept { return static_cast<bool>(fd_); }

  // The pid of the process that holds the lock on `file`, read from the kernel's lock table
  // (/proc/locks) without touching the lock: a probe that took the lock, even shared and for a
  // moment, could make the real instance's start fail. 0 when nobody holds it or the file is
  // missing.
  static int Holder(const std::filesystem::path& file);

 private:
  explicit InstanceLock(UniqueFd fd) noexcept : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

// The name of the account the process runs as (effective uid), or "uid N" when the account
// database has no name for it.
std::string CurrentAccountName();

}  // namespace platform
