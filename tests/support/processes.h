#pragma once
// Peers for tests of started programs: the live members of a process group as `ps` sees them,
// waiting for a condition with a deadline, and a throw-away local account (root only).

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/run_tool.h"

namespace brd_test {

// Processes of group `pgid` that have not ended. Zombies do not count: an orphan killed with
// its group stays one until the machine's init reaps it, which some containers never do.
inline std::vector<pid_t> LiveProcessesInGroup(pid_t pgid) {
  const ToolResult ps = RunTool({"ps", "-e", "-o", "pid=,pgid=,stat="});
  std::vector<pid_t> live;
  std::istringstream lines(ps.out);
  long pid = 0;
  long group = 0;
  std::string stat;
  while (lines >> pid >> group >> stat) {
    if (group == pgid && stat.front() != 'Z') live.push_back(static_cast<pid_t>(pid));
  }
  return live;
}

// What the descriptor link `target` of process `pid` ("socket:[INODE]") is, as the process's
// network tables show it: "tcp 127.0.0.1:8080 -> 127.0.0.1:41000 (state 01)" (states as in
// /proc/net/tcp: 01 connected, 0A listening), "udp ...", "unix ..."; `target` itself for
// anything else or a socket not found.
inline std::string SocketText(pid_t pid, const std::string& target) {
  if (!target.starts_with("socket:[")) return target;
  const std::string inode = target.substr(8, target.size() - 9);
  // An address of the tables: hex bytes in the kernel's order, then ":" and the hex port.
  const auto address = [](const std::string& hex) {
    const std::size_t colon = hex.find(':');
    if (colon != 8) return hex;  // IPv6 left as it is
    const unsigned long ip = std::stoul(hex.substr(0, 8), nullptr, 16);
    return std::to_string(ip & 0xFF) + "." + std::to_string((ip >> 8) & 0xFF) + "." +
           std::to_string((ip >> 16) & 0xFF) + "." + std::to_string(ip >> 24) + ":" +
           std::to_string(std::stoul(hex.substr(9), nullptr, 16));
  };
  for (const char* table : {"tcp", "tcp6", "udp", "udp6", "unix"}) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/net/" + table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::vector<std::string> f;
      for (std::string field; fields >> field;) f.push_back(field);
      if (std::string(table) == "unix") {
        if (f.size() >= 7 && f[6] == inode)
          return std::string("unix ") + (f.size() > 7 ? f[7] : "(no name)");
      } else if (f.size() >= 10 && f[9] == inode) {
        return std::string(table) + " " + address(f[1]) + " -> " + address(f[2]) + " (state " +
               f[3] + ")";
      }
    }
  }
  return target;
}

// Calls `done` every 20 ms until it is true or `limit` has passed; returns its last answer.
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// A local account "brdtest_XXXXXXXX" with a home folder and the given password, removed
// (with its home) by the destructor. Create() needs root and the shadow tools.
class TestAccount {
 public:
  // Empty when this machine can make accounts, else why not (for GTEST_SKIP).
  static std::string CannotCreateReason() {
    if (::geteuid() != 0) return "making accounts needs root";
    for (const char* tool : {kUserAdd, kUserDel, kChPasswd})
      if (!std::filesystem::exists(tool)) return std::string(tool) + " is missing";
    return {};
  }

  // The account, or an empty name when a tool failed.
  static TestAccount Create(const std::string& password) {
    std::random_device random;
    std::ostringstream name;
    name << "brdtest_" << std::hex << (random() & 0xFFFFFFFFu);
    TestAccount account;
    const std::string home = "/home/" + name.str();
    if (RunTool({kUserAdd, "-m", "-d", home, "-s", "/bin/sh", name.str()}).exit_code != 0)
      return account;
    account.name_ = name.str();
    const std::string line = account.name_ + ":" + password + "\n";
    if (RunTool({kChPasswd}, std::chrono::seconds(30), line).exit_code != 0) account.Remove();
    return account;
  }

  TestAccount() = default;
  TestAccount(TestAccount&& other) noexcept : name_(std::exchange(other.name_, {})) {}
  TestAccount& operator=(TestAccount&& other) noexcept {
    if (this != &other) {
      Remove();
      name_ = std::exchange(other.name_, {});
    }
    return *this;
  }
  ~TestAccount() { Remove(); }

  const std::string& Name() const { return name_; }
  std::filesystem::path Home() const { return std::filesystem::path("/home") / name_; }

 private:
  static constexpr const char* kUserAdd = "/usr/sbin/useradd";
  static constexpr const char* kUserDel = "/usr/sbin/userdel";
  static constexpr const char* kChPasswd = "/usr/sbin/chpasswd";

  void Remove() {
    if (name_.empty()) return;
    // The home by hand: "userdel -r" also wants a mail spool, which useradd never made.
    RunTool({kUserDel, name_});
    std::error_code ignored;
    std::filesystem::remove_all(Home(), ignored);
    name_.clear();
  }

  std::string name_;
};

}  // namespace brd_test
