#pragma once
// RemoteConnection: the console's client of a remote server's management API over HTTP or
// HTTPS. It keeps the session cookie ("sid") itself, sends it with every request and renews it
// from every 200 and 204 reply; a request recovers on its own from one lost connection (one
// reconnect) and from one expired session (one login again). Errors are values:
//   "connection" (ConnCategory): transport failures (resolution, connect, TLS, time-out, reset);
//   "http" (HttpCategory): an unexpected HTTP status, its value the status;
//   the generic category's 27 (EFBIG): a reply body over 64 MiB;
//   the server's own error ({"code","category"} of a 4xx/5xx reply), as a code in a category
//   of the same name (see ServerErrorCategory).
// Each phase (resolution, connect, TLS handshake, send, the reply's header) has 5 seconds; the
// reply's body is read for as long as data keeps coming and fails after 5 seconds without any
// (PhaseTimeLimit: the named wait "remote_phase" of core/waits.h, which only a test changes).
// The object holds no lock: one thread at a time.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <boost/system/error_code.hpp>
#include <boost/system/result.hpp>

#include "Manager/RemoteConnection/conn_props.h"

namespace core {
struct HttpExchangeReply;
}  // namespace core

// Values of the "connection" category: the transport failure, numbered as the console has
// always numbered them.
enum class ConnErr {
  Timeout = 12002,             // a phase took longer than its time limit
  NameNotResolved = 12007,     // the host name could not be resolved
  NotOpen = 12019,             // the connection is closed (Connect first)
  CannotConnect = 12029,       // no TCP connection could be made
  ConnectionError = 12030,     // the connection was reset or closed during the exchange
  InvalidServerResponse = 12152,  // the reply is not valid HTTP
  SecureFailure = 12175,       // the TLS handshake failed or the certificate was refused
};

// Category "connection"; the message of a value is "(" value ") " and its text; 0 gives "",
// an unknown value "Unknown error".
const boost::system::error_category& ConnCategory() noexcept;
// Category "http"; the value is the HTTP status. Messages: 401 "Authentication failed.
// Username or password is incorrect.", 403 "Access denied. This account is not allowed to
// perform this operation.", every other status "".
const boost::system::error_category& HttpCategory() noexcept;

inline boost::system::error_code make_error_code(ConnErr e) noexcept {
  return {static_cast<int>(e), ConnCategory()};
}
template <>
struct boost::system::is_error_code_enum<ConnErr> : std::true_type {};

// An "http" error of `status`.
inline boost::system::error_code MakeHttpError(int status) noexcept {
  return {status, HttpCategory()};
}
// True for a "connection" error: the session with the server is lost.
inline bool IsConnectionError(const boost::system::error_code& ec) noexcept {
  return ec.category() == ConnCategory();
}

// The category that stands for the server's category named `name` in an error the server
// returned: the generic and system categories for "generic" and "system", else one category
// per name (at most 64 names are kept; later ones share "server"), whose message is
// "Error <code> (<name>) on the server.".
const boost::system::error_category& ServerErrorCategory(std::string_view name);

// Bits of GetAllowedMethods.
inline constexpr std::uint8_t kAllowDelete = 0x02;
inline constexpr std::uint8_t kAllowGet = 0x04;
inline constexpr std::uint8_t kAllowPost = 0x10;
inline constexpr std::uint8_t kAllowPut = 0x20;

class RemoteConnection {
 public:
  // Limits of a reply body: a 200 reply over kMaxBody is refused with the generic error 27; the
  // body of an error reply is read up to kMaxErrorBody (a longer one is not read).
  static constexpr std::size_t kMaxBody = 67108864;
  static constexpr std::size_t kMaxErrorBody = 65536;
  // The time limit of each phase in force, read at each exchange: 5 s unless a test set another.
  static std::chrono::milliseconds PhaseTimeLimit();
  static constexpr const char* kUserAgent = "Brindle/7.0 (Linux)";

  RemoteConnection();
  ~RemoteConnection();
  RemoteConnection(const RemoteConnection&) = delete;
  RemoteConnection& operator=(const RemoteConnection&) = delete;

  // Copies the properties, opens the connection and logs in (POST "login"). On failure the
  // object is closed again (it keeps the properties) and the error is returned: a wrong
  // password is "http" 401, without retries.
  boost::system::result<void> Connect(const ConnProps& props);
  // Forgets the session cookie and closes the connection. Safe to call at any time.
  void Close();
  // True between a successful Connect and Close (a failed reconnect keeps it true: the next
  // request tries to reconnect again).
  bool IsOpen() const;

  // The reply body of GET / DELETE of "/api/" + path (the path may carry an escaped query).
  boost::system::result<std::string> Get(std::string_view path);
  boost::system::result<std::string> Delete(std::string_view path);
  // `verb` ("GET", "POST", "PUT", "DELETE") on "/api/" + path with `body` (JSON text or empty;
  // a body goes with "Content-Type: application/json", the only type the server takes). The
  // result is the body of a 200 reply, empty for 204.
  boost::system::result<std::string> Request(std::string_view verb, std::string_view path,
                                             std::string_view body);
  // OPTIONS on "/api/" + path: the kAllow* bits of the methods the reply's Allow header lists.
  boost::system::result<std::uint8_t> GetAllowedMethods(std::string_view path);

  // A connection to the same server in the same session (properties, resolved addresses,
  // cookie), for another thread: this object and the fork are each used by one thread at a
  // time. A fork of a closed connection is closed.
  std::unique_ptr<RemoteConnection> Fork() const;
  // Whether the server still answers: GET of "/api/" + path with the session cookie, once more
  // after a new resolution when the first attempt fails on the transport. Any HTTP reply
  // counts, an expired session's too (the next request logs in again; this one never does);
  // only a "connection" error is returned.
  boost::system::result<void> Reach(std::string_view path);
  // Changes with every Connect and Close: a fork's outcome concerns this connection only while
  // the number is the one the fork was made at.
  std::uint64_t Generation() const { return generation_; }

  // The status and body of the error reply the last Request or GetAllowedMethods ended with
  // (the last attempt's, after retries); 0 and empty when it ended with no error reply.
  int LastErrorStatus() const { return last_error_status_; }
  const std::string& LastErrorBody() const { return last_error_body_; }
  // The system's or the TLS library's reason for the last transport failure ("Connection
  // refused", a certificate check's text); empty after an exchange that reached the server.
  const std::string& LastCause() const { return last_cause_; }

  const std::string& Server() const { return props_.server; }
  std::uint16_t Port() const { return props_.port; }
  bool Secure() const { return props_.secure; }
  const std::string& Username() const { return props_.username; }

 private:
  struct Session;  // resolved addresses and the TLS context; null while closed
  struct Reply;

  boost::system::result<void> Reconnect();
  boost::system::result<void> Login(const std::string& username, const std::string& password);
  // One exchange: sends verb, "/api/" + path and body (with the cookie unless `login`) and
  // reads the reply; a "connection" error when no reply came.
  boost::system::result<Reply> Exchange(std::string_view verb, std::string_view path,
                                        std::string_view body, bool login);
  boost::system::result<std::string> Receive(Reply& reply);
  boost::system::result<std::string> ReceiveAllow(Reply& reply);
  boost::system::result<std::string> RequestAllow(std::string_view path);
  template <class Attempt>
  boost::system::result<std::string> WithRetries(Attempt&& attempt);
  void RefreshCookie(const Reply& reply);
  void KeepErrorReply(int status, const core::HttpExchangeReply& reply);

  ConnProps props_;
  std::unique_ptr<Session> session_;
  std::string cookie_;  // "sid=..." of the current session; empty while closed
  std::uint64_t generation_ = 0;
  int last_error_status_ = 0;
  std::string last_error_body_;
  std::string last_cause_;
};

// The "sid=" cookie of a Set-Cookie value: "sid=" at the start or after a space or ";" (a
// longer cookie name ending in "sid" does not count), up to the next ";" or the end. Empty when
// there is none.
std::string ParseSidCookie(std::string_view set_cookie);

// `text` (UTF-8) percent-encoded for a query value: every byte outside the unreserved set of
// RFC 3986 (letters, digits, "-", ".", "_", "~") becomes "%XX" (upper-case hex).
std::string UrlEscape(std::string_view text);
