#pragma once
// Requests to the management API through real clients: curl for ordinary calls (headers and
// body captured), nc for requests written byte by byte. 127.0.0.1 only.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brd_test {

struct HttpResult {
  int status = 0;       // 0 when no status line came back
  std::string headers;  // the header block of the last reply, CR LF lines
  std::string body;
  // The first header of that name (case-insensitive), without the name; nullopt when absent.
  std::optional<std::string> Header(std::string_view name) const;
};

struct HttpCall {
  std::string method = "GET";
  std::string target = "/api/";  // sent as written (curl --path-as-is)
  std::string cookie;            // the whole Cookie header value; none when empty
  std::optional<std::string> body;
  std::vector<std::string> extra;  // further curl arguments
  bool https = false;              // https, with the server's certificate not checked
};

HttpResult Curl(std::uint16_t port, const HttpCall& call);

// POST /api/login; the session id from Set-Cookie, empty when the login failed.
std::string LoginSid(std::uint16_t port, std::string_view user, std::string_view password,
                     HttpResult* result = nullptr);

// POST /api/login from the source address `source` (any 127.0.0.0/8 address reaches a
// loopback listener); the reply's status.
int LoginFrom(std::uint16_t port, const std::string& source, std::string_view user,
              std::string_view password);

// A session kept by curl itself in a cookie jar file, as a command-line client keeps one: the
// login writes the jar, every call sends its cookie and stores the one the reply carries.
class CookieJar {
 public:
  CookieJar(std::uint16_t port, std::string file) : port_(port), file_(std::move(file)) {}
  // POST /api/login; the login reply's status.
  int Login(std::string_view user, std::string_view password);
  HttpResult Call(const std::string& method, const std::string& target,
                  std::optional<std::string> body = std::nullopt) const;

 private:
  std::uint16_t port_;
  std::string file_;
};

// Writes `request` as it is with nc and returns everything the server sent until it closed.
std::string RawHttp(std::uint16_t port, std::string_view request);
// What a client written by hand gets back: everything the server sent, and whether the server
// closed the connection (end of stream or reset) within the time limit.
struct RawExchange {
  std::string reply;
  bool closed = false;
};
// Writes `request` on a socket of its own to 127.0.0.1:`port` while reading what comes back;
// with `half_close` it then shuts its sending side, as a client with nothing more to send does.
// Reads until the server closes or `limit` passes. A server that stops reading (or resets)
// ends the sending without failing the exchange.
RawExchange RawSocketHttp(std::uint16_t port, std::string_view request, bool half_close,
                          std::chrono::milliseconds limit = std::chrono::seconds(15));
// The status number of the first status line of a raw reply; 0 when there is none.
int RawStatus(std::string_view reply);

}  // namespace brd_test
