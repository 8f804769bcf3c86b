#pragma once
// A python3 http.server peer on 127.0.0.1 that records every request (method, target, headers
// in the order sent, body, the status answered) and answers with the reply the test sets, plain or over TLS. Its
// files live in a temporary folder of its own, removed with it.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/console_run.h"

namespace brd_test {

struct RecordedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // bytes as latin-1 code points, so byte for byte for ASCII
  int status = 0;    // the status it was answered with

  // The value of the first header of that name (case-insensitive); nullopt when absent.
  std::optional<std::string> Header(std::string_view name) const;
  std::vector<std::string> HeaderNames() const;
};

// A reply of a script (SetReplyScript).
struct RecorderReply {
  int status = 200;
  std::string body{};
  std::vector<std::pair<std::string, std::string>> headers{};  // sent after the status line
  std::uint64_t fill = 0;  // when not 0: the body is this many "x" bytes
  bool chunked = false;    // the body goes in chunks, without Content-Length
  std::optional<std::uint64_t> content_length{};  // announced in place of the body's length
  // The body goes in this many parts (chunks, when chunked), with `pause_ms` before each part
  // after the first: a peer that sends slowly, or stops for a while.
  int pieces = 1;
  int pause_ms = 0;
};

class HttpRecorder {
 public:
  // Plain HTTP without `cert`; TLS with that certificate chain and key.
  explicit HttpRecorder(const std::filesystem::path& cert = {},
                        const std::filesystem::path& key = {});
  ~HttpRecorder();
  HttpRecorder(const HttpRecorder&) = delete;
  HttpRecorder& operator=(const HttpRecorder&) = delete;

  // 0 when the server did not start listening within 20 s.
  std::uint16_t Port() const { return port_; }
  // "http://127.0.0.1:<port>" or "https://…"
  std::string Url(std::string_view host = "127.0.0.1") const;

  // The reply to every request from now on.
  void SetReply(int status, const std::string& body = "");
  // The same with a body of exactly these bytes, any bytes (the peer sends each character of
  // a reply body as one byte, so each byte goes to it as the character of that number).
  void SetReplyBytes(int status, std::string_view bytes);
  // The next requests take these replies in order (replacing an earlier script); after them
  // the SetReply reply applies again.
  void SetReplyScript(const std::vector<RecorderReply>& replies);
  std::vector<RecordedRequest> Requests() const;
  // What the server printed (for failure messages).
  std::string Output() const;

 private:
  std::filesystem::path dir_;
  std::unique_ptr<ConsoleRun> run_;
  std::uint16_t port_ = 0;
  bool tls_ = false;
  int generation_ = 0;
};

// A tap in front of a real HTTP server on 127.0.0.1 (http_tap.py): clients connect to Port() and
// reach the server unchanged; the request line of each connection's first request is recorded
// before the request goes on. The console's API client opens one connection per request, so
// every request it sends is there once its call has returned.
class HttpTap {
 public:
  explicit HttpTap(std::uint16_t upstream_port);
  ~HttpTap();
  HttpTap(const HttpTap&) = delete;
  HttpTap& operator=(const HttpTap&) = delete;

  // 0 when the tap did not start listening within 20 s.
  std::uint16_t Port() const { return port_; }
  // The request lines so far, oldest first, e.g. "GET /api/storage-files HTTP/1.1".
  std::vector<std::string> RequestLines() const;
  std::string Output() const;

 private:
  std::filesystem::path dir_;
  std::unique_ptr<ConsoleRun> run_;
  std::uint16_t port_ = 0;
};

// The replies a console's remote connect reads, in its order: the login (with a session
// cookie), "general" (the server's zone and version), then "self" (the account and its role).
std::vector<RecorderReply> AttachReplies(std::string_view role = "Admin",
                                         std::string_view zone = "UTC");

}  // namespace brd_test
