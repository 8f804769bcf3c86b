/*
 * Runs a throw-away PostgreSQL server for the lifetime of a PgCluster. Start() makes a temporary
 * folder, fills it with initdb and hands over to StartServer(), which forks the server and polls
 * until it answers. The folder, port and child pid are kept in members that Psql(),
 * ConnectionString() and the stopping methods read, so those queries need a successful Start()
 * first. Failures come back as text, and an empty string means success.
 */
#include "tests/support/pg_cluster.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <system_error>

#include "tests/support/free_port.h"

namespace brd_test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kOwnerAccount = "postgres";

// The error_code overload makes a path that cannot be examined count as missing instead of
// throwing.
bool Exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

}  // namespace

fs::path PgCluster::BinDir() {
  // Debian installs one folder per major version; the newest one wins.
  for (const char* version : {"17", "16", "15", "14", "13"}) {
    const fs::path dir = fs::path("/usr/lib/postgresql") / version / "bin";
    // All four programs must be in the same folder, so a version with only the client tools does
    // not hide an older complete one.
    if (Exists(dir / "initdb") && Exists(dir / "postgres") && Exists(dir / "pg_isready") &&
        Exists(dir / "psql"))
      return dir;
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
  // The "--" ends runuser's own options, so that flags such as -D reach the program. Start() must
  // have set as_postgres_ by now.
  if (as_postgres_) argv.insert(argv.begin(), {"runuser", "-u", kOwnerAccount, "--"});
  return RunTool(argv, limit, std::nullopt, true);
}

std::string PgCluster::LogTail() const {
  std::ifstream in(folder_ / "server.log");
  std::stringstream all;
  all << in.rdbuf();
  const std::string text = all.str();
  // A log of 5,000 bytes is cut to start at offset 3,000; a log that cannot be read gives an empty
  // text.
  return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
}

std::string PgCluster::Start(const std::string& password, bool durable) {
  // A second Start() would otherwise overwrite folder_ and server_pid_ and lose track of the first
  // cluster.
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
  // Recorded as soon as the folder exists, so Stop() can remove it after any of the failures
  // below. mkdtemp has already put the real name into dir.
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
  // With mode 0600 only the file's owner may read it, and initdb runs as that account.
  if (::chown(pw_file.c_str(), owner_uid, owner_gid) != 0) return "cannot hand the password over";
  // The data goes into a subfolder because initdb refuses a directory with files in it, and
  // folder_ already holds the password file.
  const ToolResult init = RunAsOwner(
      {(bin / "initdb").string(), "-D", (folder_ / "data").string(), "-U", user_,
       "--pwfile=" + pw_file.string(), "--auth-local=trust", "--auth-host=scram-sha-256",
       "-E", "UTF8", "--locale=C.UTF-8", "--no-sync"},
      std::chrono::seconds(120));
  std::error_code ec;
  // Removed before the result is looked at, so a failed initdb does not leave the password behind.
  fs::remove(pw_file, ec);
  if (init.exit_code != 0) return "initdb failed: " + init.out;
  // A port taken between asking and binding fails the start: try another one.
  std::string why;
  // Every failure is retried on the same data folder, not just a taken port; the caller gets the
  // last attempt's reason.
  for (int attempt = 0; attempt < 4; ++attempt) {
    port_ = FreeTcpPort();
    why = StartServer();
    if (why.empty()) return {};
  }
  return why;
}

std::string PgCluster::StartServer() {
  std::vector<std::string> args = {(BinDir() / "postgres").string(),
                                   "-D",
                                   (folder_ / "data").string(),
                                   "-p",
                                   std::to_string(port_),
                                   "-k",
                                   folder_.string(),
                                   "-c",
                                   "listen_addresses=127.0.0.1",
                                   "-c",
                                   "max_connections=20"};
  if (!durable_) {
    for (const char* setting : {"fsync=off", "synchronous_commit=off", "full_page_writes=off"}) {
      args.push_back("-c");
      args.push_back(setting);
    }
  }
  // These pointers refer to the strings in args, which must not change from here on. The array,
  // the log path and the account ids are all prepared before the fork, since allocating or looking
  // up accounts is not async-signal-safe.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string log = (folder_ / "server.log").string();
  uid_t uid = ::geteuid();
  gid_t gid = ::getegid();
  if (as_postgres_) {
    const passwd* account = ::getpwnam(kOwnerAccount);
    if (account == nullptr) return "no \"postgres\" account";
    uid = account->pw_uid;
    gid = account->pw_gid;
  }
  const pid_t parent = ::getpid();
  // The server is this process's own child, not a daemon: it gets SIGINT (a fast shutdown)
  // when the thread that started it ends, so a test that crashes or is killed at its time
  // limit leaves no server behind. Between fork and exec only async-signal-safe calls.
  const pid_t pid = ::fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    // Opened before the change of identity and inherited by the server. O_APPEND keeps the output
    // of earlier attempts.
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd < 0) ::_exit(126);
    ::dup2(fd, STDOUT_FILENO);
    ::dup2(fd, STDERR_FILENO);
    const int null_fd = ::open("/dev/null", O_RDONLY);
    if (null_fd >= 0) ::dup2(null_fd, STDIN_FILENO);
    ::close_range(3, ~0U, 0);
    // The user id goes last: once root is given up, the groups can no longer be changed.
    if (as_postgres_ && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0))
      ::_exit(126);
    // Set after the change of identity, which clears it.
    ::prctl(PR_SET_PDEATHSIG, SIGINT);
    // If the parent died before prctl took effect, no signal would ever come; a changed parent pid
    // reveals that.
    if (::getppid() != parent) ::_exit(0);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  server_pid_ = pid;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // Catches an early exit at once instead of polling for 60 s. The child is reaped here, so its
    // pid is cleared lest StopServer() signal an unrelated process.
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      server_pid_ = 0;
      return "the server ended at its start:\n" + LogTail();
    }
    // Asks over the socket in this cluster's own folder, so another server on the same port number
    // cannot answer for it.
    const ToolResult ready =
        RunTool({(BinDir() / "pg_isready").string(), "-q", "-h", folder_.string(), "-p",
                 std::to_string(port_)},
                std::chrono::seconds(10));
    if (ready.exit_code == 0) return {};
    ::usleep(100 * 1000);
  }
  // Stopped before the log is read, so the tail includes the shutdown messages.
  StopServer();
  return "the server did not get ready in 60 s:\n" + LogTail();
}

void PgCluster::StopServer() {
  // Besides skipping a server that is not running, this keeps kill() from getting 0, which would
  // signal the caller's whole process group.
  if (server_pid_ <= 0) return;
  ::kill(server_pid_, SIGINT);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int status = 0;
  // waitpid gives 0 only while the child still runs; its pid or an error ends the loop.
  while (::waitpid(server_pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(server_pid_, SIGKILL);
      ::waitpid(server_pid_, &status, 0);
      break;
    }
    ::usleep(20 * 1000);
  }
  server_pid_ = 0;
}

void PgCluster::Stop() {
  // The server must be gone before its files are removed.
  StopServer();
  if (folder_.empty()) return;
  std::error_code ec;
  fs::remove_all(folder_, ec);
  folder_.clear();
}

std::string PgCluster::ConnectionString() const {
  return "DRIVER=" + DriverPath().string() + ";Server=127.0.0.1;Port=" + std::to_string(port_) +
         ";Database=" + kDatabase + ";UID=" + user_ + ";";
}

ToolResult PgCluster::Psql(std::string_view sql, std::chrono::milliseconds limit) const {
  // Without -c or -f psql reads the script from its standard input; -X ignores the user's psqlrc,
  // which could change the output format.
  return RunTool({(BinDir() / "psql").string(), "-X", "-q", "-A", "-t", "-F", "|", "-v",
                  "ON_ERROR_STOP=1", "-h", folder_.string(), "-p", std::to_string(port_), "-U",
                  user_, "-d", kDatabase},
                 limit, sql, true);
}

}  // namespace brd_test
