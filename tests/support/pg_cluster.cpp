#include "tests/support/pg_cluster.h"

#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <system_error>

#include "tests/support/free_port.h"

namespace brd_test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kOwnerAccount = "postgres";

bool Exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

}  // namespace

fs::path PgCluster::BinDir() {
  // Debian installs one folder per major version; the newest one wins.
  for (const char* version : {"17", "16", "15", "14", "13"}) {
    const fs::path dir = fs::path("/usr/lib/postgresql") / version / "bin";
    if (Exists(dir / "initdb") && Exists(dir / "pg_ctl") && Exists(dir / "psql")) return dir;
  }
  return {};
}

fs::path PgCluster::DriverPath() {
  for (const char* candidate : {"/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so",
                                "/usr/lib/aarch64-linux-gnu/odbc/psqlodbcw.so",
                                "/usr/lib/odbc/psqlodbcw.so", "/usr/local/lib/psqlodbcw.so"}) {
    if (Exists(candidate)) return candidate;
  }
  return {};
}

std::string PgCluster::Unavailable() {
  std::string missing;
  if (BinDir().empty()) missing = "the PostgreSQL server (package postgresql)";
  if (DriverPath().empty()) {
    if (!missing.empty()) missing += " and ";
    missing += "the PostgreSQL ODBC driver (package odbc-postgresql)";
  }
  return missing.empty() ? std::string() : missing + " not installed";
}

PgCluster::~PgCluster() { Stop(); }

ToolResult PgCluster::RunAsOwner(std::vector<std::string> argv,
                                 std::chrono::milliseconds limit) const {
  if (as_postgres_) argv.insert(argv.begin(), {"runuser", "-u", kOwnerAccount, "--"});
  return RunTool(argv, limit, std::nullopt, true);
}

std::string PgCluster::LogTail() const {
  std::ifstream in(folder_ / "server.log");
  std::stringstream all;
  all << in.rdbuf();
  const std::string text = all.str();
  return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
}

std::string PgCluster::Start(const std::string& password, bool durable) {
  Stop();
  durable_ = durable;
  const fs::path bin = BinDir();
  if (bin.empty() || DriverPath().empty()) return Unavailable();
  as_postgres_ = ::geteuid() == 0;
  uid_t owner_uid = ::geteuid();
  gid_t owner_gid = ::getegid();
  if (as_postgres_) {
    const passwd* account = ::getpwnam(kOwnerAccount);
    if (account == nullptr)
      return "running as root, and there is no \"postgres\" account to run the server as";
    owner_uid = account->pw_uid;
    owner_gid = account->pw_gid;
  }
  std::string dir = (fs::temp_directory_path() / "brd-pg-XXXXXX").string();
  if (::mkdtemp(dir.data()) == nullptr) return "cannot make a folder for the cluster";
  folder_ = dir;
  // The socket and the server's log are written by the owner; a Unix socket path is at most
  // 107 bytes, which a folder under /tmp keeps well below.
  if (::chown(dir.c_str(), owner_uid, owner_gid) != 0) return "cannot hand the folder over";
  const fs::path pw_file = folder_ / "pw";
  {
    std::ofstream pw(pw_file);
    pw << password << "\n";
    if (!pw) return "cannot write the password file";
  }
  ::chmod(pw_file.c_str(), 0600);
  if (::chown(pw_file.c_str(), owner_uid, owner_gid) != 0) return "cannot hand the password over";
  const ToolResult init = RunAsOwner(
      {(bin / "initdb").string(), "-D", (folder_ / "data").string(), "-U", kUser,
       "--pwfile=" + pw_file.string(), "--auth-local=trust", "--auth-host=scram-sha-256",
       "-E", "UTF8", "--locale=C.UTF-8", "--no-sync"},
      std::chrono::seconds(120));
  std::error_code ec;
  fs::remove(pw_file, ec);
  if (init.exit_code != 0) return "initdb failed: " + init.out;
  // A port taken between asking and binding fails the start: try another one.
  std::string why;
  for (int attempt = 0; attempt < 4; ++attempt) {
    port_ = FreeTcpPort();
    why = StartServer();
    if (why.empty()) return {};
  }
  return why;
}

std::string PgCluster::StartServer() {
  std::string options = "-p " + std::to_string(port_) + " -k " + folder_.string() +
                        " -c listen_addresses=127.0.0.1 -c max_connections=20";
  if (!durable_) options += " -c fsync=off -c synchronous_commit=off -c full_page_writes=off";
  const ToolResult started = RunAsOwner(
      {(BinDir() / "pg_ctl").string(), "-D", (folder_ / "data").string(), "-l",
       (folder_ / "server.log").string(), "-w", "-t", "60", "-o", options, "start"},
      std::chrono::seconds(90));
  if (started.exit_code == 0) {
    running_ = true;
    return {};
  }
  return "pg_ctl start failed: " + started.out + "\n" + LogTail();
}

void PgCluster::Stop() {
  if (folder_.empty()) return;
  if (running_) {
    RunAsOwner({(BinDir() / "pg_ctl").string(), "-D", (folder_ / "data").string(), "-m", "fast",
                "-w", "-t", "60", "stop"},
               std::chrono::seconds(90));
    running_ = false;
  }
  std::error_code ec;
  fs::remove_all(folder_, ec);
  folder_.clear();
}

std::string PgCluster::ConnectionString() const {
  return "DRIVER=" + DriverPath().string() + ";Server=127.0.0.1;Port=" + std::to_string(port_) +
         ";Database=" + kDatabase + ";UID=" + kUser + ";";
}

ToolResult PgCluster::Psql(std::string_view sql, std::chrono::milliseconds limit) const {
  return RunTool({(BinDir() / "psql").string(), "-X", "-q", "-A", "-t", "-F", "|", "-v",
                  "ON_ERROR_STOP=1", "-h", folder_.string(), "-p", std::to_string(port_), "-U",
                  kUser, "-d", kDatabase},
                 limit, sql, true);
}

}  // namespace brd_test
