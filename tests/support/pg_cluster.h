#pragma once
// A private PostgreSQL server for database tests and the exporter bench: a new cluster in a
// temporary folder, listening on 127.0.0.1 at a free port and on a Unix socket in that folder,
// stopped and removed with the object. The server is a child of the calling process and gets a
// fast shutdown when the thread that started it ends, also when the process is killed. The
// superuser ("brindle" unless named otherwise) logs in with a password over TCP (what the
// exporter does through the ODBC driver) and without one over the socket (what Psql() does to
// set up and check tables).
// The server refuses to run as root: a root test process runs the server programs as the
// "postgres" account the Debian package creates. Needs no Google Test: the bench builds it in.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/run_tool.h"

namespace brd_test {

class PgCluster {
 public:
  static constexpr const char* kUser = "brindle";
  static constexpr const char* kDatabase = "postgres";

  // Empty when the server programs and the ODBC driver are installed, else what is missing
  // (the reason of a skipped test).
  static std::string Unavailable();
  // The Unicode ODBC driver library (empty when missing).
  static std::filesystem::path DriverPath();
  // The folder of initdb, postgres, pg_isready and psql (empty when missing).
  static std::filesystem::path BinDir();

  PgCluster() = default;
  // With a superuser of another name, e.g. "postgres" as a packaged server has it, where the
  // test itself makes a role "brindle".
  explicit PgCluster(std::string superuser) : user_(std::move(superuser)) {}
  ~PgCluster();
  PgCluster(const PgCluster&) = delete;
  PgCluster& operator=(const PgCluster&) = delete;

  // Makes and starts the cluster with `password` for the superuser. `durable`: the server's own
  // defaults (every commit flushed to disk), as a real installation runs; otherwise the writes
  // are not flushed, which only a crash of the machine would notice. Empty on success, else
  // why it failed (with the end of the server's log).
  std::string Start(const std::string& password, bool durable = false);
  // Stops the server (fast shutdown: sessions are ended) and removes the folder; harmless
  // when not started. From the thread that called Start().
  void Stop();
  std::uint16_t Port() const { return port_; }
  // The folder of the server's Unix socket (a psql -h value).
  const std::filesystem::path& SocketDir() const { return folder_; }
  const std::string& Superuser() const { return user_; }
  // A DSN-less ODBC connection string for the superuser on kDatabase, without the password: the
  // caller adds "PWD=...;" (or a secret reference).
  std::string ConnectionString() const;
  // psql as the superuser over the socket: `sql` runs as one script that stops at the first error;
  // unaligned, tuples only, "|" between columns.
  ToolResult Psql(std::string_view sql,
                  std::chrono::milliseconds limit = std::chrono::seconds(60)) const;

 private:
  // Runs a server program as the cluster's owner.
  ToolResult RunAsOwner(std::vector<std::string> argv, std::chrono::milliseconds limit) const;
  std::string LogTail() const;
  std::string StartServer();
  void StopServer();

  std::string user_ = kUser;
  std::filesystem::path folder_;
  std::uint16_t port_ = 0;
  bool durable_ = false;
  pid_t server_pid_ = 0;  // the postmaster, a child of this process
  bool as_postgres_ = false;  // the server programs run as "postgres" (the test runs as root)
};

}  // namespace brd_test
