#pragma once
// One HTTP/1.1 exchange over a new connection, plain or TLS: the client code that every HTTP(S)
// caller of the programs shares (the HTTP exporter, the console's management API client and its
// calls to the web service). Every step runs on the caller's I/O context with its own deadline;
// nothing outlives the call. Callers choose the TLS context (protocol versions, trust store)
// and may let named certificate errors pass.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/result.hpp>

namespace boost::asio {
class io_context;
namespace ssl {
class context;
}  // namespace ssl
}  // namespace boost::asio

struct ssl_st;

namespace core {

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;
using HttpResponse = boost::beast::http::response<boost::beast::http::string_body>;

// Where an exchange goes.
struct HttpPeer {
  std::vector<boost::asio::ip::tcp::endpoint> addresses;  // tried in order
  std::string host;  // name or bare IP literal: server name indication and certificate check
  bool tls = false;
};

struct HttpExchangeOptions {
  // Each of connect, handshake, write and read (header and body separately when a body limit
  // is chosen) gets this long.
  std::chrono::steady_clock::duration step_limit = std::chrono::seconds(15);
  // When not zero, and a body limit is chosen: the body is read for as long as bytes keep
  // arriving, and the read fails only when none arrives for this long (each read starts the
  // wait again). A large body on a slow link or a busy machine then comes in whole, where one
  // step_limit for the whole body would cut it off part-way. Zero: the body is one step.
  std::chrono::steady_clock::duration body_idle_limit{};
  // The context of a TLS peer (required then). Its verify mode decides whether the server's
  // certificate is checked; the host check is set here.
  boost::asio::ssl::context* tls = nullptr;
  // A failed certificate check (an X509_V_ERR_ value) that passes all the same; null: none.
  std::function<bool(int x509_error)> accept_cert_error;
  // Called once connected (and after the handshake), right before the request is written; it
  // may fill in the request. Exceptions it throws leave HttpExchange unchanged.
  std::function<void(HttpRequest&)> before_write;
  // Progress notes: "Connected", "TLS handshake OK".
  std::function<void(std::string_view)> note;
  // Chooses the body limit once the reply's header is in; a body over it is not kept and the
  // reply comes back with body_too_large. Null: header and body are read in one step with the
  // HTTP library's limits (8 KiB header, 8 MiB body), a body over them being an error.
  std::function<std::uint64_t(const boost::beast::http::response_header<>&)> body_limit;
  // Receives the TLS library's text of the last failed certificate check, when not null.
  std::string* verify_error = nullptr;
};

struct HttpExchangeReply {
  HttpResponse message;
  bool body_too_large = false;  // the body passed the chosen limit; message.body() is empty
};

// Connects to `peer`, does the TLS handshake for a TLS peer, writes `request` and reads the
// reply. Errors: the socket's, the TLS library's, the HTTP library's (beast::error::timeout for
// a step past its limit).
boost::system::result<HttpExchangeReply> HttpExchange(boost::asio::io_context& ioc,
                                                      const HttpPeer& peer, HttpRequest& request,
                                                      const HttpExchangeOptions& options);

// The system's name lookup of `host` for `service`: blocks for as long as the DNS servers take.
using ResolveFn = std::function<boost::system::result<std::vector<boost::asio::ip::tcp::endpoint>>(
    const std::string& host, const std::string& service)>;
boost::system::result<std::vector<boost::asio::ip::tcp::endpoint>> SystemResolve(
    const std::string& host, const std::string& service);

// Resolves `host` ("[::1]" allowed) for `service` with `resolve` (the system's lookup unless a
// test gives its own), returning after `limit` at the latest with asio::error::timed_out. The
// lookup runs on a thread of its own that nobody waits for: a DNS server that does not answer
// holds neither the caller nor the destruction of an io_context (Asio's own resolver joins its
// lookup thread there).
boost::system::result<std::vector<boost::asio::ip::tcp::endpoint>> ResolveWithin(
    std::string_view host, const std::string& service, std::chrono::steady_clock::duration limit,
    const ResolveFn& resolve = SystemResolve);

// ResolveWithin for the HTTP client; `ioc` is not used.
boost::system::result<std::vector<boost::asio::ip::tcp::endpoint>> ResolveHttpHost(
    boost::asio::io_context& ioc, std::string_view host, const std::string& service,
    std::chrono::steady_clock::duration limit);

// Prepares a TLS connection to `host` (a bare IP literal or a name): the server name indication
// for a name, never for a literal; with `check_name` also the TLS library's check of the
// server's own certificate against the literal's address or the name. The TLS library's error
// when it refuses the name.
boost::system::error_code PrepareTlsServerName(ssl_st* ssl, std::string_view host,
                                               bool check_name);

// "[::1]" -> "::1": the server name and the certificate check take the bare literal.
std::string_view WithoutBrackets(std::string_view host);

// Makes `context` trust the system's certificates (the default paths of the TLS library, so
// SSL_CERT_FILE and SSL_CERT_DIR apply), where a trusted intermediate also ends a chain. Paths
// that cannot be read are skipped.
void LoadSystemCertificates(boost::asio::ssl::context& context);

}  // namespace core
