#pragma once
// feature::ExprtHttp: the exporter of HTTP features ("SH"), which sends one request per message
// to a configured endpoint, and the HTTP(S) request sender it shares with the management API's
// endpoint test and the console's remote client, with its helpers: the request target, the
// request, the exchange log and the trust store.
//
// Rules of the sender: (1) SendRequest keeps no state between calls; each call owns its I/O
// context, resolver, TLS context and connection, so any thread may call it at any time, and
// no connection outlives the call; (2) resolution, connect, handshake, write and read each get
// the step limit, the named wait WaitId::HttpExportStep; (3) a request target holding a space,
// tab, CR, LF or NUL is refused before any connection is made; (4) the password is expanded for
// each request and reaches no log: in the logged request and reply every credential header
// (core::IsCredentialHeader: Authorization, Cookie, Set-Cookie, X-Api-Key, ...) is redacted;
// (5) nothing is thrown out of SendRequest, an oversized header included.

#include <optional>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/json/fwd.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/result.hpp>

#include "features/start_refusal.h"
#include "features/feature_http_cfg.h"
#include "features/http_endpoint.h"

namespace boost::asio {
class io_context;
namespace ssl {
class context;
}  // namespace ssl
}  // namespace boost::asio

namespace syslog {
class Enclosure;
class Printer;
}  // namespace syslog

namespace feature {

struct Profiles;

enum class ExprtHttpErr {
  BlankEndpoint = 2,        // "Endpoint name is blank."
  EndpointNotFound = 3,     // "Endpoint is not found."
  BlankResource = 4,        // "Resource path is not set."
  BadStatus = 5,            // "HTTP response status is not successful."
  NoFormatters = 6,         // "No message formatters."
  InvalidFilter = 7,        // "Invalid filter."
  ForbiddenTargetChar = 8,  // "Resource path contains characters that are not allowed ..."
  NoHost = 9,               // "Endpoint URL names no host: it must start with "http://" ..."
};

// Category "Send HTTP Requests".
const boost::system::error_category& ExprtHttpErrCat() noexcept;

inline boost::system::error_code make_error_code(ExprtHttpErr e) noexcept {
  return {static_cast<int>(e), ExprtHttpErrCat()};
}

// The logged form of an "Authorization" value: the scheme word followed by " <redacted>" when
// the value holds a space after its first character ("Basic <redacted>"), else "<redacted>".
std::string RedactAuthorization(std::string_view value);

// Exchange logs: entries separated by one line feed, each a prefix ("* " progress, "C: " sent,
// "S: " received, "! " failure) and a text.
void AppendLogLine(std::string& log, std::string_view prefix, std::string_view text);
// One entry per line of `text`: cut at every line feed, a carriage return ending a line
// dropped, no entry after a final line feed (an empty line inside gives the prefix alone).
void AppendLogLines(std::string& log, std::string_view prefix, std::string_view text);

// Makes `context` trust the system's certificates (the default paths of the TLS library, so
// SSL_CERT_FILE and SSL_CERT_DIR apply), where a trusted intermediate also ends a chain. Paths
// that cannot be read are skipped. Called for each connection, so a changed store counts at
// the next one.
void LoadSystemCertificates(boost::asio::ssl::context& context);

// A reply as received: its status code and its whole body.
struct HttpReply {
  std::int32_t status = 0;
  std::string body;
};

class ExprtHttp {
 public:
  using Request = boost::beast::http::request<boost::beast::http::string_body>;
  using Reply = HttpReply;

  struct SendRequestResult {
    // The reply, whatever its status, or why there is none.
    boost::system::result<Reply> outcome;
    // The exchange log; empty unless asked for.
    std::string log;
  };
  // Where a request goes, from an endpoint's server URL.
  struct Target {
    std::vector<boost::asio::ip::tcp::endpoint> addresses;  // resolved, with the port
    std::string host;           // percent-decoded; for the server name and the certificate check
    std::string host_and_port;  // as written in the URL, no user information: the "Host" header
    bool tls = false;           // scheme "https" in any case
  };

  ExprtHttp();
  ~ExprtHttp();
  ExprtHttp(const ExprtHttp&) = delete;
  ExprtHttp& operator=(const ExprtHttp&) = delete;

  // Reads the settings, copies the endpoint they name from `profiles` and compiles the
  // templates against `enclosure`. Errors: ExprtHttpErr 2, 3, 4, 6, 7, or the URL parser's
  // for an endpoint server that is not a URI with a scheme. A resource template that cannot be
  // compiled may throw (the feature fails its start then).
  boost::system::error_code Init(const boost::json::value& exp, syslog::Enclosure& enclosure,
                                 const Profiles& profiles);
  // What the start refuses of `cfg` before compiling anything; Init fails with it first.
  static std::optional<StartRefusal> StartRefusalOf(const HttpExporterCfg& cfg, const Profiles& profiles);
  // Sends the request of the enclosure's message; true when the reply's status is 2xx. A
  // failed exchange is its error; another status is ExprtHttpErr::BadStatus with error_text
  // "HTTP <status>", followed by ": " and at most 256 bytes of a non-empty reply body. Worker
  // thread only; there is no flush step.
  boost::system::result<bool> Process();

  const HttpExporterCfg& Config() const { return cfg_; }
  const HttpEndpoint& EndpointCopy() const { return endpoint_; }

  // Why the last reply failed; emptied by every Process. Recorded by the feature in place of
  // the error's message when not empty.
  std::string error_text;

  // One exchange with `endpoint`: a new connection (TLS 1.2 only, server certificate checked
  // against the system trust store, for "https"), a POST or PUT of `body` to `target`, the
  // reply read whole (header up to 8 KiB, body up to 8 MiB). Errors: ExprtHttpErr 8, the URL
  // parser's, the resolver's (asio::error::timed_out past the limit), the socket's, the TLS
  // library's, the HTTP library's (beast::error::timeout for a step past its limit,
  // http::error::header_limit for a header too large to send). With `with_log`, the exchange
  // log comes back too. Any thread; blocks for at most the step limit per step (15 s in
  // production).
  static SendRequestResult SendRequest(const HttpEndpoint& endpoint, std::string_view target,
                                       std::string_view body, bool with_log);

  // Checks an endpoint's server URL without resolving it: the URL parser's error for text
  // that is not a URI with a scheme, ExprtHttpErr::NoHost for one without a host
  // ("localhost:8080" parses as the scheme "localhost" with the path "8080").
  static boost::system::error_code CheckServerUrl(std::string_view server);

  // Parses `server` (a URI with a scheme) and resolves its host on `ioc`, which must not be
  // running; the port is the URL's, else 80 for "http", 443 for "https", else the service of
  // the scheme's name. User information, path, query and fragment are not used.
  static boost::system::result<Target> MakeTarget(std::string_view server,
                                                  boost::asio::io_context& ioc);

  // The request without a body: PUT when request_type is "PUT" in any case, else POST; then
  // "Host", "User-Agent" and "Content-Type" (CR and LF removed, sent even when empty), the
  // lines of `headers` ("Name: value"; lines without ":" or without a name skipped) and, for
  // authentication 1, "Authorization: Basic" with the secret references of the password
  // expanded now. Each header replaces any earlier one of its name and takes the later place.
  // Throws std::length_error for a header name or value of 65534 bytes or more.
  static Request BuildRequest(const HttpEndpoint& endpoint, std::string_view host_and_port,
                              std::string_view target);

 private:
  HttpExporterCfg cfg_;
  HttpEndpoint endpoint_;
  std::unique_ptr<syslog::Printer> resource_printer_;
  std::vector<Formatter> body_formatters_;
};

}  // namespace feature

template <>
struct boost::system::is_error_code_enum<feature::ExprtHttpErr> : std::true_type {};
