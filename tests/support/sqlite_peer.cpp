/*
 * Drives a sqlite3 shell in a second process and probes database files for locks. The constructor
 * spawns the shell with a pipe as its standard input and Send writes into that pipe. HoldExclusive
 * builds on Send and learns of success through a marker file, because the shell's own output goes
 * to /dev/null. Finish closes the pipe and reaps the child. The wait functions share no state with
 * the peer: they open a fresh connection per try and judge the lock by SQLite's result code until
 * a deadline.
 */
#include "tests/support/sqlite_peer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace brd_test {

SqlitePeer::SqlitePeer(const std::filesystem::path& db) {
  int fds[2];
  // Close-on-exec keeps the original pipe ends out of the child. If it inherited the write end,
  // closing ours would not give it end of input. The dup2 copy on standard input stays open across
  // the exec.
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
  ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::string path = db.string();
  // The peer waits for locks like our own code does: without a busy time-out its BEGIN
  // EXCLUSIVE fails at once when it meets a reader that is probing for the lock.
  std::vector<char*> args = {const_cast<char*>("sqlite3"), const_cast<char*>("-batch"),
                             const_cast<char*>("-cmd"), const_cast<char*>(".timeout 5000"),
                             path.data(), nullptr};
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, "sqlite3", &actions, nullptr, args.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(fds[0]);
  // posix_spawnp returns the error itself. On failure both members keep -1, so Running() is false
  // and the destructor has nothing to reap.
  if (rc != 0) {
    ::close(fds[1]);
    return;
  }
  pid_ = pid;
  stdin_fd_ = fds[1];
}

SqlitePeer::~SqlitePeer() {
  if (pid_ > 0) Finish(std::chrono::seconds(5));
}

bool SqlitePeer::Send(std::string_view commands) {
  // A pipe may take only part of the data, so the rest is written in further rounds. False can
  // therefore come after some commands have already reached the shell.
  while (!commands.empty()) {
    const ssize_t n = ::write(stdin_fd_, commands.data(), commands.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    commands.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool SqlitePeer::HoldExclusive(std::chrono::milliseconds limit) {
  // The shell writes the marker only once BEGIN EXCLUSIVE has succeeded: with .bail on, a
  // failed BEGIN ends it before the marker. A lock held by the program under test at the time
  // would otherwise look the same from outside as ours.
  const std::filesystem::path marker = std::filesystem::temp_directory_path() /
                                       ("sqlite-peer-" + std::to_string(pid_) + ".held");
  std::error_code ec;
  // A marker left by an earlier call or an earlier process with the same pid would pass for
  // success.
  std::filesystem::remove(marker, ec);
  if (!Send(".bail on\nBEGIN EXCLUSIVE;\n.output " + marker.string() +
            "\nSELECT 'held';\n.output stdout\n"))
    return false;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(marker);
    std::string line;
    // The file can exist before its row is written; an empty file fails getline and is polled
    // again.
    if (std::getline(in, line) && line == "held") {
      std::filesystem::remove(marker, ec);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::filesystem::remove(marker, ec);
  return false;
}

bool SqlitePeer::Finish(std::chrono::milliseconds limit) {
  // Makes a second call, or the destructor after an explicit Finish, harmless.
  if (pid_ <= 0) return true;
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
  stdin_fd_ = -1;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool exited = false;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    // An error other than EINTR, such as ECHILD, means there is nothing left to wait for, so it
    // counts as exited.
    if (r == pid_ || (r < 0 && errno != EINTR)) {
      exited = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (!exited) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    // The blocking wait after SIGKILL leaves no zombie behind.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  pid_ = -1;
  return exited;
}

bool WaitForReadLock(const std::filesystem::path& db, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    sqlite3* conn = nullptr;
    sqlite3_open_v2(db.c_str(), &conn, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* stmt = nullptr;
    // Preparing already needs the schema, so a lock can show up here or in the step; rc carries
    // whichever failed.
    int rc = sqlite3_prepare_v2(conn, "SELECT COUNT(*) FROM sqlite_master;", -1, &stmt, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_step(stmt);
    sqlite3_finalize(stmt);
    sqlite3_close_v2(conn);
    // The low byte is the primary code: SQLITE_BUSY_RECOVERY, 261, masks to 5, which is
    // SQLITE_BUSY.
    if ((rc & 0xFF) == SQLITE_BUSY) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

namespace {

// A fresh connection's try for an exclusive lock on `db`, given back at once: SQLite's answer.
int TryExclusive(const std::filesystem::path& db) {
  sqlite3* conn = nullptr;
  sqlite3_open_v2(db.c_str(), &conn, SQLITE_OPEN_READWRITE, nullptr);
  const int rc = sqlite3_exec(conn, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) sqlite3_exec(conn, "ROLLBACK;", nullptr, nullptr, nullptr);
  sqlite3_close_v2(conn);
  return rc;
}

}  // namespace

bool WaitForCommitLock(const std::filesystem::path& db, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if ((TryExclusive(db) & 0xFF) == SQLITE_BUSY) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

bool WaitForNoLock(const std::filesystem::path& db, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    // Only a lock really obtained counts. Busy and other errors, such as a file that cannot be
    // opened, are polled again.
    if (TryExclusive(db) == SQLITE_OK) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace brd_test
