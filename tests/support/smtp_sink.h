#pragma once
// A real SMTP server for e-mail tests: tests/support/smtp_sink.py (aiosmtpd under Debian's
// python3) on 127.0.0.1, plain, STARTTLS or implicit TLS, with AUTH when a login is given. Every
// accepted message is kept as a file with its envelope; ParseMail reads one back through
// Python's e-mail parser. Stop and Start again keep the port, for tests of a server that
// goes away and returns.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace brd_test {

struct SmtpSinkOptions {
  enum class Tls { kNone, kStartTls, kImplicit };
  Tls tls = Tls::kNone;
  std::filesystem::path cert, key;  // for TLS
  std::string login;                // non-empty: AUTH is offered and required for this login
  std::string password;
};

struct ReceivedMail {
  std::string mail_from;
  std::vector<std::string> rcpt_to;
  std::string login;  // the login the client authenticated with, empty without AUTH
  std::filesystem::path file;  // the message as received
};

// What Python's e-mail parser reads of a message (texts decoded).
struct ParsedMail {
  std::string from, to, subject, body;
  std::string content_type, charset, transfer_encoding;
  std::size_t max_line = 0;  // longest raw line in bytes
  bool ok = false;           // false when the parser failed
};
ParsedMail ParseMail(const std::filesystem::path& file);

// True when Debian's python3 with aiosmtpd is there (else tests skip with this reason).
std::string SmtpSinkMissingReason();

class SmtpSink {
 public:
  explicit SmtpSink(SmtpSinkOptions options);  // starts on a free port
  ~SmtpSink();
  SmtpSink(const SmtpSink&) = delete;
  SmtpSink& operator=(const SmtpSink&) = delete;

  bool Running() const { return pid_ > 0 && port_ != 0; }
  std::uint16_t Port() const { return port_; }
  void Stop();    // ends the server and waits for it; kept mails stay
  // Holds the server still (SIGSTOP): clients still connect through the kernel's backlog but
  // get no greeting until Resume, so a test can see a job that is under way.
  void Pause();
  void Resume();
  bool Start();   // starts again on the same port; false when it did not come up

  // The mails received so far, in order of arrival.
  std::vector<ReceivedMail> Mails() const;
  // Waits until at least `count` mails arrived; false at the time limit.
  bool WaitForMails(std::size_t count,
                    std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

 private:
  bool Launch();

  SmtpSinkOptions options_;
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
  int runs_ = 0;
};

}  // namespace brd_test
