#pragma once
// The sqlite3 command-line shell as a second process on a database file: commands go to its
// standard input through a pipe we hold, so its lifetime is bounded by ours (end of input ends
// it, and the destructor kills it if it has not exited by then).

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace brd_test {

class SqlitePeer {
 public:
  explicit SqlitePeer(const std::filesystem::path& db);
  ~SqlitePeer();
  SqlitePeer(const SqlitePeer&) = delete;
  SqlitePeer& operator=(const SqlitePeer&) = delete;

  bool Running() const { return pid_ > 0; }
  // Writes one or more commands, each ending in ";\n".
  bool Send(std::string_view commands);
  // Begins an exclusive transaction and waits until it holds the lock (for a WAL database,
  // where readers get in whatever a writer holds). False when it could not within `limit`.
  bool HoldExclusive(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Closes its input and waits for it to exit; false when it had to be killed.
  bool Finish(std::chrono::milliseconds limit = std::chrono::seconds(5));

 private:
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
};

// Waits until another process holds a lock on `db` that keeps readers out: polls a reading
// statement of a fresh connection until it reports busy. False at the deadline.
bool WaitForReadLock(const std::filesystem::path& db,
                     std::chrono::milliseconds limit = std::chrono::seconds(5));

// Waits until another process holds a lock on `db` that keeps a writer from committing (a
// read transaction will do): polls BEGIN EXCLUSIVE of a fresh connection until it reports
// busy. Meaningful only while no writer of `db` holds its own lock. False at the deadline.
bool WaitForCommitLock(const std::filesystem::path& db,
                       std::chrono::milliseconds limit = std::chrono::seconds(5));

// Waits until no other connection holds a lock on `db`: polls BEGIN EXCLUSIVE of a fresh
// connection until it gets the lock (and gives it back at once). A connection an exporter let
// go ends when its driver returns; a test that sets up a lock of its own waits for that first.
// False at the deadline.
bool WaitForNoLock(const std::filesystem::path& db,
                   std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace brd_test
