#include "platform/instance_lock.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace platform {
namespace {

namespace fs = std::filesystem;
using boost::system::error_code;
using boost::system::system_category;

error_code LastError() { return {errno, system_category()}; }

int ReadPid(int fd) {
  char text[32] = {};
  const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  if (n <= 0) return 0;
  int pid = 0;
  std::from_chars(text, text + n, pid);
  return pid > 0 ? pid : 0;
}

}  // namespace

boost::system::result<InstanceLock> InstanceLock::Acquire(const fs::path& file, Held* held) {
  std::error_code dir_ec;
  fs::create_directories(file.parent_path(), dir_ec);
  if (dir_ec) return error_code(dir_ec.value(), system_category());
  // Never truncated on open: the holder's pid must stay readable for the one that is refused.
  UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!fd) return LastError();
  while (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const error_code ec = LastError();
    if (ec.value() == EWOULDBLOCK && held != nullptr) {
      // The holder writes its pid right after it takes the lock; give it a moment.
      for (int attempt = 0; attempt < 20 && (held->pid = ReadPid(fd.Get())) == 0; ++attempt)
        ::usleep(10000);
    }
    return ec;
  }
  const std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd.Get(), 0) != 0) return LastError();
  if (::pwrite(fd.Get(), pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size()))
    return LastError();
  return InstanceLock(std::move(fd));
}

int InstanceLock::Holder(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return 0;
  std::ifstream locks("/proc/locks");
  // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF" (a "->" after the number marks a waiter).
  for (std::string line; std::getline(locks, line);) {
    std::istringstream in(line);
    std::string number, kind, mode, access, pid_text, where;
    in >> number >> kind;
    if (kind == "->") in >> kind;
    in >> mode >> access >> pid_text >> where;
    if (kind != "FLOCK" || line.find("->") != std::string::npos) continue;
    unsigned major = 0, minor = 0;
    unsigned long long inode = 0;
    if (std::sscanf(where.c_str(), "%x:%x:%llu", &major, &minor, &inode) != 3) continue;
    if (inode != st.st_ino) continue;
    int pid = 0;
    std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid);
    if (pid <= 0) continue;
    // Layered file systems may show another device number than stat(); the pid the holder
    // wrote into the file confirms the match then.
    if (major == ::major(st.st_dev) && minor == ::minor(st.st_dev)) return pid;
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd && ReadPid(fd.Get()) == pid) return pid;
  }
  return 0;
}

std::string CurrentAccountName() {
  const uid_t uid = ::geteuid();
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_name != nullptr)
    return found->pw_name;
  return "uid " + std::to_string(uid);
}

}  // namespace platform
