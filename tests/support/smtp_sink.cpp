/*
 * Runs a Python script as a child process that plays the SMTP server of a test, and reads back the
 * mails it leaves. The constructor makes a temporary folder and launches the script, which reports
 * readiness by writing a port file. Mails() then collects the numbered files of the mail folder,
 * and ParseMail() uses another mode of the same script to take a message apart. A pid_ above zero
 * stands for a child not yet reaped, and both launching and stopping depend on it.
 */
#include "tests/support/smtp_sink.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include <boost/json.hpp>

#include "tests/support/processes.h"
#include "tests/support/run_tool.h"

extern char** environ;

namespace brd_test {

namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

// Debian's interpreter, not whichever python3 comes first on the PATH: aiosmtpd is a Debian
// package.
constexpr const char* kPython = "/usr/bin/python3";

std::string Script() { return std::string(BRD_TEST_SUPPORT_DIR) + "/smtp_sink.py"; }

// A file that cannot be opened reads as an empty string.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A missing key and a value of another type both give an empty string, so callers cannot tell them
// apart.
std::string StringOf(const json::object& o, const char* key) {
  const json::value* v = o.if_contains(key);
  return v != nullptr && v->is_string() ? std::string(v->get_string()) : std::string();
}

}  // namespace

std::string SmtpSinkMissingReason() {
  // Uses the same interpreter that will run the server, so the answer holds for it whatever
  // python3 the PATH offers.
  const ToolResult r = RunTool({kPython, "-c", "import aiosmtpd"}, std::chrono::seconds(30));
  return r.exit_code == 0 ? std::string() : "python3-aiosmtpd is not installed";
}

ParsedMail ParseMail(const fs::path& file) {
  ParsedMail m;
  const ToolResult r =
      RunTool({kPython, Script(), "parse", file.string()}, std::chrono::seconds(30));
  if (r.exit_code != 0) return m;
  boost::system::error_code ec;
  const json::value v = json::parse(r.out, ec);
  if (ec || !v.is_object()) return m;
  const json::object& o = v.get_object();
  m.from = StringOf(o, "from");
  m.to = StringOf(o, "to");
  m.subject = StringOf(o, "subject");
  m.body = StringOf(o, "body");
  m.content_type = StringOf(o, "content_type");
  m.charset = StringOf(o, "charset");
  m.transfer_encoding = StringOf(o, "cte");
  if (const json::value* n = o.if_contains("max_line"); n != nullptr && n->is_int64())
    m.max_line = static_cast<std::size_t>(n->get_int64());
  // Set last: a failed run or output that is not a JSON object returns earlier, without reaching
  // this.
  m.ok = true;
  return m;
}

SmtpSink::SmtpSink(SmtpSinkOptions options) : options_(std::move(options)) {
  std::string d = (fs::temp_directory_path() / "brd-smtp-XXXXXX").string();
  // mkdtemp writes the final name over the X characters in place. On failure dir_ stays empty,
  // which Launch() and the destructor check.
  if (::mkdtemp(d.data()) == nullptr) return;
  dir_ = d;
  fs::create_directories(dir_ / "mail");
  Launch();
}

SmtpSink::~SmtpSink() {
  // The child goes first, since it uses the folder removed below.
  Stop();
  std::error_code ignored;
  if (!dir_.empty()) fs::remove_all(dir_, ignored);
}

bool SmtpSink::Launch() {
  if (dir_.empty()) return false;
  std::error_code ignored;
  // A port file left from an earlier run would end the wait below before the new child is ready.
  fs::remove(dir_ / "mail" / "port", ignored);
  std::vector<std::string> args = {kPython, Script(), "serve", (dir_ / "mail").string(),
                                   "--port", std::to_string(port_)};
  switch (options_.tls) {
    case SmtpSinkOptions::Tls::kNone: args.insert(args.end(), {"--tls", "none"}); break;
    case SmtpSinkOptions::Tls::kStartTls: args.insert(args.end(), {"--tls", "starttls"}); break;
    case SmtpSinkOptions::Tls::kImplicit: args.insert(args.end(), {"--tls", "implicit"}); break;
  }
  if (options_.tls != SmtpSinkOptions::Tls::kNone)
    args.insert(args.end(), {"--cert", options_.cert.string(), "--key", options_.key.string()});
  if (!options_.login.empty())
    args.insert(args.end(), {"--login", options_.login, "--password", options_.password});
  // These pointers refer into the strings of args, which must stay unchanged until the spawn.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Each launch gets its own log, sink-1.log then sink-2.log, so a restart keeps the earlier
  // output.
  const std::string log = (dir_ / ("sink-" + std::to_string(++runs_) + ".log")).string();
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ::posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, kPython, &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  pid_ = pid;
  const fs::path port_file = dir_ / "mail" / "port";
  const bool up = WaitUntil(
      [&] {
        int status = 0;
        // With WNOHANG this gives 0 while the child runs. Once it returns the pid the child is
        // reaped, so pid_ is cleared to keep later signals from reaching a reused number.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
          pid_ = -1;
          return true;  // it ended: give up
        }
        return fs::exists(port_file);
      },
      std::chrono::seconds(30));
  // Covers both a timeout, where Stop() ends the child, and an early exit, where pid_ is already
  // -1 and Stop() does nothing.
  if (!up || pid_ <= 0) {
    Stop();
    return false;
  }
  // Kept after Stop(), so the next Launch() asks for the same port and clients need no new
  // address.
  port_ = static_cast<std::uint16_t>(std::stoi(ReadText(port_file)));
  return true;
}

void SmtpSink::Stop() {
  // A child halted by Pause() would not act on SIGTERM until continued, hence SIGCONT first. After
  // ten seconds SIGKILL follows, with a blocking wait to reap it.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGCONT);
  ::kill(pid_, SIGTERM);
  int status = 0;
  const bool ended = WaitUntil([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; },
                               std::chrono::seconds(10));
  if (!ended) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
  }
  pid_ = -1;
}

void SmtpSink::Pause() {
  // A stopped process keeps its sockets open, so clients meet a silent server rather than a
  // refused connection.
  if (pid_ > 0) ::kill(pid_, SIGSTOP);
}

void SmtpSink::Resume() {
  if (pid_ > 0) ::kill(pid_, SIGCONT);
}

bool SmtpSink::Start() {
  if (pid_ > 0) return true;
  return Launch();
}

std::vector<ReceivedMail> SmtpSink::Mails() const {
  std::vector<ReceivedMail> mails;
  // Numbering starts at 1 and the first gap ends the list: with mail-1, mail-2 and mail-4 present,
  // two are returned.
  for (int n = 1;; ++n) {
    const fs::path meta = dir_ / "mail" / ("mail-" + std::to_string(n) + ".json");
    if (!fs::exists(meta)) break;
    boost::system::error_code ec;
    const json::value v = json::parse(ReadText(meta), ec);
    // A file that does not parse yet also ends the list; a later call reads it again.
    if (ec || !v.is_object()) break;
    const json::object& o = v.get_object();
    ReceivedMail m;
    m.mail_from = StringOf(o, "mail_from");
    m.login = StringOf(o, "login");
    if (const json::value* r = o.if_contains("rcpt_tos"); r != nullptr && r->is_array())
      for (const json::value& e : r->get_array())
        if (e.is_string()) m.rcpt_to.emplace_back(e.get_string());
    m.file = dir_ / "mail" / ("mail-" + std::to_string(n) + ".eml");
    mails.push_back(std::move(m));
  }
  return mails;
}

bool SmtpSink::WaitForMails(std::size_t count, std::chrono::milliseconds limit) const {
  // Counts all mails in the folder, including those there before the call, and rereads them at
  // each check.
  return WaitUntil([&] { return Mails().size() >= count; }, limit);
}

}  // namespace brd_test
