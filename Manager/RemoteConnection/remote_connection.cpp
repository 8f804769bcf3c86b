// The management API client: one connection per exchange through the shared HTTP client, the
// session cookie kept here, one reconnect and one login again per request.

#include "Manager/RemoteConnection/remote_connection.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <map>
#include <optional>
#include <mutex>
#include <utility>

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>
#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <spdlog/spdlog.h>

#include "Manager/RemoteConnection/detail_client.h"
#include "Manager/common/res_strings.h"
#include "core/http_exchange.h"
#include "core/tls_context.h"
#include "core/waits.h"

namespace asio = boost::asio;
namespace http = boost::beast::http;
namespace json = boost::json;
namespace ssl = boost::asio::ssl;
using boost::system::error_code;
using boost::system::result;

namespace {

// Texts for the ConnErr values, each with its number in brackets in front. 0 gives an empty text,
// and a value outside the enumeration gives "Unknown error" instead of failing.
class ConnCategoryImpl final : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "connection"; }
  std::string message(int ev) const override {
    if (ev == 0) return {};
    const char* text = nullptr;
    switch (static_cast<ConnErr>(ev)) {
      case ConnErr::Timeout: text = "The operation timed out"; break;
      case ConnErr::NameNotResolved:
        text = "The server name or address could not be resolved";
        break;
      case ConnErr::NotOpen: text = "The connection to the server is not open"; break;
      case ConnErr::CannotConnect:
        text = "A connection with the server could not be established";
        break;
      case ConnErr::ConnectionError:
        text = "The connection with the server was terminated abnormally";
        break;
      case ConnErr::InvalidServerResponse:
        text = "The server returned an invalid or unrecognized response";
        break;
      case ConnErr::SecureFailure:
        text = "A security error occurred: the secure connection or the server's certificate "
               "was refused";
        break;
    }
    if (!text) return "Unknown error";
    return "(" + std::to_string(ev) + ") " + text;
  }
};

// Here the error value is the HTTP status itself. Only 401 and 403 have a text, so a caller
// showing another status has to print the number, because message() is empty.
class HttpCategoryImpl final : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "http"; }
  std::string message(int ev) const override {
    if (ev == 401) return LoadResString(29401);
    if (ev == 403) return LoadResString(29402);
    return {};
  }
};

// A category of the server named like the server's own; the server sends only name and value.
class ServerCategoryImpl final : public boost::system::error_category {
 public:
  explicit ServerCategoryImpl(std::string name) : name_(std::move(name)) {}
  const char* name() const noexcept override { return name_.c_str(); }
  std::string message(int ev) const override {
    return "Error " + std::to_string(ev) + " (" + name_ + ") on the server.";
  }

 private:
  std::string name_;
};

// The path may hold a query but nothing that would end the request line or header.
bool IsSafeTarget(std::string_view path) {
  return std::none_of(path.begin(), path.end(), [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\0';
  });
}

// Builds the Host header, always with the port. A bare IPv6 address gets brackets, since its own
// colons would run into the port's: "::1" with 8005 becomes "[::1]:8005", while a host name stays
// as it is.
std::string HostHeader(const std::string& server, std::uint16_t port) {
  const bool ipv6 = server.find(':') != std::string::npos && !server.starts_with('[');
  return (ipv6 ? "[" + server + "]" : server) + ":" + std::to_string(port);
}

// The server's {"code","category"} of an error reply as an error code; none when the body is
// not such an object or the code is 0.
std::optional<error_code> ServerError(const std::string& body) {
  if (body.empty()) return std::nullopt;
  error_code ec;
  const json::value value = json::parse(body, ec);
  if (ec || !value.is_object()) return std::nullopt;
  const json::object& o = value.get_object();
  const json::value* code = o.if_contains("code");
  const json::value* category = o.if_contains("category");
  if (!code || !category || !category->is_string()) return std::nullopt;
  std::int64_t number = 0;
  // Boost.JSON keeps integers as signed or unsigned, so both kinds are accepted. The unsigned one
  // is compared with INT32_MAX before the cast, so that a huge value cannot turn negative.
  if (code->is_int64()) {
    number = code->get_int64();
  } else if (code->is_uint64() && code->get_uint64() <= INT32_MAX) {
    number = static_cast<std::int64_t>(code->get_uint64());
  } else {
    return std::nullopt;
  }
  // An error_code with value 0 means success, so a reply with code 0 must not become one. The
  // range test keeps the cast to int below from changing the number.
  if (number == 0 || number < INT32_MIN || number > INT32_MAX) return std::nullopt;
  return error_code(static_cast<int>(number), ServerErrorCategory(category->get_string()));
}

}  // namespace

namespace remote_detail {

result<std::unique_ptr<ssl::context>> MakeVerifyingClientContext() {
  auto context = std::make_unique<ssl::context>(ssl::context::tls_client);
  SSL_CTX* handle = context->native_handle();
  if (SSL_CTX_set_min_proto_version(handle, TLS1_2_VERSION) != 1) return core::TakeTlsError();
  SSL_CTX_set_options(handle, SSL_OP_NO_COMPRESSION);
  core::LoadSystemCertificates(*context);
  // An OpenSSL client does not check the peer unless told to. Without this line a certificate that
  // fails the check would not stop the handshake.
  context->set_verify_mode(ssl::verify_peer);
  return context;
}

// Joins both texts when there are two: "handshake failed" and "certificate has expired" become
// "handshake failed: certificate has expired".
std::string TransportCause(const error_code& transport, const std::string& verify_error) {
  std::string cause = transport.message();
  if (!verify_error.empty()) cause += ": " + verify_error;
  return cause;
}

// Sorts the many transport errors into the few ConnErr values. The tests run from the specific to
// the general, and whatever none of them matches ends as ConnectionError, so a failure always
// yields an error.
error_code ToConnError(const error_code& transport, const std::string& verify_error) {
  spdlog::debug("[Remote] Transport failure: {} ({}){}", transport.message(),
                transport.category().name(),
                verify_error.empty() ? std::string() : ": " + verify_error);
  if (transport == boost::beast::error::timeout || transport == asio::error::timed_out)
    return ConnErr::Timeout;
  if (transport.category() == asio::error::get_netdb_category() ||
      transport.category() == asio::error::get_addrinfo_category())
    return ConnErr::NameNotResolved;
  if (transport.category() == asio::error::get_ssl_category() ||
      transport.category() == ssl::error::get_stream_category())
    return ConnErr::SecureFailure;
  // These two belong to the same Beast category as the parse errors tested next, so they have to
  // come first. Otherwise a connection cut in mid-reply would be reported as an invalid response.
  if (transport == http::error::end_of_stream || transport == http::error::partial_message)
    return ConnErr::ConnectionError;
  // bad_version serves only to get at Beast's HTTP category; any other error of that category
  // lands here too.
  if (transport.category() == http::make_error_code(http::error::bad_version).category())
    return ConnErr::InvalidServerResponse;
  if (transport == asio::error::connection_refused ||
      transport == asio::error::network_unreachable ||
      transport == asio::error::host_unreachable || transport == asio::error::address_in_use ||
      transport == make_error_code(boost::system::errc::address_not_available))
    return ConnErr::CannotConnect;
  return ConnErr::ConnectionError;
}

}  // namespace remote_detail

// Error categories are compared by address, so there has to be exactly one object for the whole
// program. The function-local static gives that, and its first use is thread-safe.
const boost::system::error_category& ConnCategory() noexcept {
  static const ConnCategoryImpl category;
  return category;
}

const boost::system::error_category& HttpCategory() noexcept {
  static const HttpCategoryImpl category;
  return category;
}

// Maps a category name sent by the server to one lasting category object, so that two errors with
// the same name and value compare equal. "generic" and "system" give Boost's own categories, which
// lets such codes be compared with errc values as if they had arisen locally.
const boost::system::error_category& ServerErrorCategory(std::string_view name) {
  if (name == "generic") return boost::system::generic_category();
  if (name == "system") return boost::system::system_category();
  static std::mutex mutex;
  // Never freed: error codes refer to their category for as long as they live.
  static auto* categories = new std::map<std::string, ServerCategoryImpl*, std::less<>>();
  static const ServerCategoryImpl* const fallback = new ServerCategoryImpl("server");
  // Held over both the search and the insertion: two threads meeting a new name together would
  // otherwise make two categories for it, whose codes would not compare equal.
  std::lock_guard lock(mutex);
  if (auto found = categories->find(name); found != categories->end()) return *found->second;
  // The names come from the server and their categories are never freed, so the table stops at 64
  // entries. Later new names share the category "server": the value survives, the name is lost.
  if (categories->size() >= 64) return *fallback;
  auto* category = new ServerCategoryImpl(std::string(name));
  categories->emplace(std::string(name), category);
  return *category;
}

// Returns the cookie as "sid=value" without its attributes, ready to be sent back as a Cookie
// header: "sid=ab12; Path=/" gives "sid=ab12". Empty when there is no such cookie.
std::string ParseSidCookie(std::string_view set_cookie) {
  for (std::size_t at = set_cookie.find("sid="); at != std::string_view::npos;
       at = set_cookie.find("sid=", at + 1)) {
    // A match counts only at the start of a name. In "xsid=1; sid=2" the first match, at 1,
    // follows an "x" and is skipped; the one at 8 follows a space and gives "sid=2".
    if (at != 0 && set_cookie[at - 1] != ' ' && set_cookie[at - 1] != ';') continue;
    const std::size_t end = set_cookie.find(';', at);
    return std::string(set_cookie.substr(at, end == std::string_view::npos ? end : end - at));
  }
  return {};
}

// Percent-encodes every byte outside the unreserved set, so "a b/c" becomes "a%20b%2Fc". As "/",
// "?" and "=" are encoded too, pass it a single name or value, not a whole path. UTF-8 text is
// encoded byte by byte.
std::string UrlEscape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
        (byte >= '0' && byte <= '9') || c == '-' || c == '.' || c == '_' || c == '~') {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

// What an open connection consists of; no socket is kept here, as each exchange makes its own
// connection. A fork gets its own io_context and a copy of the peer, so its exchanges do not run
// on this object's context.
struct RemoteConnection::Session {
  asio::io_context ioc;
  core::HttpPeer peer;  // no addresses while not connected (after a failed reconnect)
  // Shared with the forks: OpenSSL lets several threads make connections from one context.
  std::shared_ptr<ssl::context> tls;
  bool allow_self_signed = false;
};

struct RemoteConnection::Reply {
  core::HttpExchangeReply exchange;
  int Status() const { return exchange.message.result_int(); }
};

RemoteConnection::RemoteConnection() = default;
RemoteConnection::~RemoteConnection() {
  if (!cookie_.empty()) OPENSSL_cleanse(cookie_.data(), cookie_.size());
}

// Opens the connection in a fixed order: drop the old session, set up TLS when asked for, resolve
// the name, log in. The password stays in props_ because WithRetries may have to log in again
// later.
result<void> RemoteConnection::Connect(const ConnProps& props) {
  Close();
  ++generation_;
  props_ = props;
  auto session = std::make_unique<Session>();
  // The resolver needs an IPv6 address without brackets; HostHeader adds them again for the
  // request.
  session->peer.host = std::string(core::WithoutBrackets(props_.server));
  session->peer.tls = props_.secure;
  session->allow_self_signed = props_.allow_self_signed;
  if (props_.secure) {
    auto context = remote_detail::MakeVerifyingClientContext();
    if (!context) {
      last_cause_ = remote_detail::TransportCause(context.error(), {});
      return remote_detail::ToConnError(context.error(), {});
    }
    session->tls = std::move(*context);
  }
  // The session has to be in place before the next two calls: both Reconnect and Exchange answer
  // NotOpen without one.
  session_ = std::move(session);
  result<void> done = Reconnect();
  if (done) done = Login(props_.username, props_.password);
  // A failed login leaves no half-open object behind. Close does not touch last_cause_ or the kept
  // error reply, so the caller can still ask why it failed.
  if (!done) Close();
  return done;
}

// Purely local: nothing is sent to the server. The generation moves on only if a session was open,
// so closing twice counts once.
void RemoteConnection::Close() {
  if (!cookie_.empty()) OPENSSL_cleanse(cookie_.data(), cookie_.size());
  cookie_.clear();
  if (session_) ++generation_;
  session_.reset();
}

// Makes a second client that shares this one's login through a copy of the cookie. The resolved
// addresses are copied as well, so the fork can start without a lookup. From then on the two
// cookies are separate: one refreshed here does not reach the fork. Forking a closed connection
// gives a closed one.
std::unique_ptr<RemoteConnection> RemoteConnection::Fork() const {
  auto fork = std::make_unique<RemoteConnection>();
  fork->props_ = props_;
  // A fork never logs in.
  OPENSSL_cleanse(fork->props_.password.data(), fork->props_.password.size());
  fork->props_.password.clear();
  fork->generation_ = generation_;
  if (!session_) return fork;
  auto session = std::make_unique<Session>();
  session->peer = session_->peer;
  session->tls = session_->tls;
  session->allow_self_signed = session_->allow_self_signed;
  fork->session_ = std::move(session);
  fork->cookie_ = cookie_;
  return fork;
}

// Asks only whether the server answers: any HTTP status counts as success, even 401, and the reply
// is dropped without refreshing the cookie. A connection error gets one new lookup and one more
// attempt, but there is no login.
result<void> RemoteConnection::Reach(std::string_view path) {
  auto attempt = [&]() -> result<void> {
    result<Reply> reply = Exchange("GET", path, {}, false);
    if (!reply) return reply.error();
    return {};
  };
  result<void> outcome = attempt();
  if (!outcome && IsConnectionError(outcome.error())) {
    if (result<void> again = Reconnect(); !again) return again.error();
    outcome = attempt();
  }
  return outcome;
}

bool RemoteConnection::IsOpen() const { return session_ != nullptr; }

std::chrono::milliseconds RemoteConnection::PhaseTimeLimit() {
  return core::Wait(core::WaitId::RemotePhase);
}

// Resolves the host name again and opens no socket; the next Exchange does that. The old addresses
// go first, so after a failed lookup Exchange answers NotOpen instead of using outdated ones.
result<void> RemoteConnection::Reconnect() {
  if (!session_) return ConnErr::NotOpen;
  session_->peer.addresses.clear();
  auto addresses = core::ResolveHttpHost(session_->ioc, session_->peer.host,
                                         std::to_string(props_.port), PhaseTimeLimit());
  if (!addresses) {
    last_cause_ = remote_detail::TransportCause(addresses.error(), {});
    return remote_detail::ToConnError(addresses.error(), {});
  }
  if (addresses->empty()) {
    last_cause_ = "the name has no address";
    return ConnErr::NameNotResolved;
  }
  session_->peer.addresses = std::move(*addresses);
  return {};
}

// Sends one request on a connection of its own and returns the reply whatever its status; judging
// the status and keeping the cookie are left to the callers. An error means that no complete
// exchange took place. With login set, the cookie is left out and the body, which holds the
// password, is wiped afterwards.
result<RemoteConnection::Reply> RemoteConnection::Exchange(std::string_view verb,
                                                           std::string_view path,
                                                           std::string_view body, bool login) {
  if (!session_ || session_->peer.addresses.empty()) return ConnErr::NotOpen;
  if (!IsSafeTarget(path)) return make_error_code(boost::system::errc::invalid_argument);
  core::HttpRequest request;
  const http::verb method = http::string_to_verb(verb);
  if (method == http::verb::unknown)
    request.method_string(verb);
  else
    request.method(method);
  request.version(11);
  request.target("/api/" + std::string(path));
  request.set(http::field::host, HostHeader(session_->peer.host, props_.port));
  request.set(http::field::user_agent, kUserAgent);
  if (!login && !cookie_.empty()) request.set(http::field::cookie, cookie_);
  // Asks the server to close after the reply, in line with one connection per exchange.
  request.keep_alive(false);
  // The server takes a body only as JSON by its type: a browser's form cannot send that type.
  if (!body.empty()) request.set(http::field::content_type, "application/json");
  request.body().assign(body.data(), body.size());
  // Derives the Content-Length header from the body, so it has to follow the assignment of the
  // body.
  request.prepare_payload();

  std::string verify_error;
  core::HttpExchangeOptions options;
  options.step_limit = PhaseTimeLimit();
  // A reply body may be up to 64 MiB: its time limit is for a wait without data, not for the
  // whole body.
  options.body_idle_limit = options.step_limit;
  // Null for plain HTTP, where the session has no TLS context.
  options.tls = session_->tls.get();
  options.verify_error = &verify_error;
  if (session_->allow_self_signed) {
    // An unknown authority and another host name pass; an expired, not yet valid, revoked,
    // badly signed or misused certificate does not.
    options.accept_cert_error = [](int error) {
      switch (error) {
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH: return true;
        default: return false;
      }
    };
  }
  // The limit is chosen once the status is known: a full-size body is allowed only for 200, none
  // for 204, and a smaller limit holds for error replies.
  options.body_limit = [](const http::response_header<>& header) -> std::uint64_t {
    switch (header.result_int()) {
      case 200: return kMaxBody;
      case 204: return 0;
      default: return kMaxErrorBody;
    }
  };
  result<core::HttpExchangeReply> exchanged = core::HttpExchange(session_->ioc, session_->peer,
                                                                 request, options);
  // Only now, as the exchange needs the body until it returns. It is done before the error check,
  // so that a failed login wipes its copy too.
  if (login) OPENSSL_cleanse(request.body().data(), request.body().size());
  if (!exchanged) {
    last_cause_ = remote_detail::TransportCause(exchanged.error(), verify_error);
    return remote_detail::ToConnError(exchanged.error(), verify_error);
  }
  last_cause_.clear();
  return Reply{std::move(*exchanged)};
}

// Takes over a new session cookie if the reply carries one. A reply without Set-Cookie, or with
// one that holds no sid, keeps the current cookie. The old value is wiped before it is replaced.
void RemoteConnection::RefreshCookie(const Reply& reply) {
  const auto& header = reply.exchange.message;
  const auto found = header.find(http::field::set_cookie);
  if (found == header.end()) return;
  std::string cookie = ParseSidCookie(found->value());
  if (cookie.empty()) return;
  if (!cookie_.empty()) OPENSSL_cleanse(cookie_.data(), cookie_.size());
  cookie_ = std::move(cookie);
}

namespace {

// The error of a reply with an unexpected status: the server's own error when its body says
// one (never for 401, which asks for a login again), else the "http" error of the status.
error_code StatusError(int status, const core::HttpExchangeReply& reply) {
  // WithRetries recognises an expired login by comparing with the "http" error 401, so the
  // server's own code must not take its place. A body over the limit is not parsed.
  if (status != 401 && !reply.body_too_large)
    if (auto server = ServerError(reply.message.body())) return *server;
  return MakeHttpError(status);
}

}  // namespace

// Posts the credentials as JSON and keeps the session cookie of the reply. The password then
// exists in the JSON object and in the serialized text, and each copy is wiped as soon as it has
// been used.
result<void> RemoteConnection::Login(const std::string& username, const std::string& password) {
  json::object credentials;
  credentials["username"] = username;
  credentials["password"] = password;
  std::string body = json::serialize(credentials);
  if (auto* text = credentials["password"].if_string())
    OPENSSL_cleanse(text->data(), text->size());
  result<Reply> reply = Exchange("POST", "login", body, true);
  OPENSSL_cleanse(body.data(), body.size());
  if (!reply) return reply.error();
  const int status = reply->Status();
  if (status != 200) return StatusError(status, reply->exchange);
  const auto& header = reply->exchange.message;
  const auto found = header.find(http::field::set_cookie);
  std::string cookie = found == header.end() ? std::string() : ParseSidCookie(found->value());
  // A 200 without a sid cookie gives no session to work with, so it counts as a refused login.
  if (cookie.empty()) return MakeHttpError(401);
  if (!cookie_.empty()) OPENSSL_cleanse(cookie_.data(), cookie_.size());
  cookie_ = std::move(cookie);
  return {};
}

// Keeps the server's answer for callers that want to show it. A body over the limit is kept as
// empty, not as a fragment.
void RemoteConnection::KeepErrorReply(int status, const core::HttpExchangeReply& reply) {
  last_error_status_ = status;
  last_error_body_ = reply.body_too_large ? std::string() : reply.message.body();
}

// Turns a reply into the result of a request: the body for 200, an empty text for 204, an error
// for any other status, other 2xx ones included. The body is moved out, so the reply must not be
// read afterwards.
result<std::string> RemoteConnection::Receive(Reply& reply) {
  const int status = reply.Status();
  if (status != 200 && status != 204) KeepErrorReply(status, reply.exchange);
  if (status == 204) {
    RefreshCookie(reply);
    return std::string();
  }
  if (status == 200) {
    RefreshCookie(reply);
    if (reply.exchange.body_too_large)
      return make_error_code(boost::system::errc::file_too_large);
    return std::move(reply.exchange.message.body());
  }
  return StatusError(status, reply.exchange);
}

// The counterpart of Receive for OPTIONS, where only 204 is a success. A missing Allow header
// gives an empty text, which GetAllowedMethods turns into no methods at all.
result<std::string> RemoteConnection::ReceiveAllow(Reply& reply) {
  const int status = reply.Status();
  if (status != 204) KeepErrorReply(status, reply.exchange);
  if (status != 204) return StatusError(status, reply.exchange);
  RefreshCookie(reply);
  const auto& header = reply.exchange.message;
  const auto found = header.find(http::field::allow);
  if (found == header.end()) return std::string();
  const std::string_view value = found->value();
  return std::string(value.substr(0, value.find('\0')));
}

// Runs an attempt and repairs two kinds of failure, each at most once and in this order: a
// connection error leads to a new lookup, a 401 to a new login. A request can thus be sent up to
// three times, say connection lost, then 401, then 200. A connection error after the new login is
// returned as it is. If a repair itself fails, its error is returned in place of the request's.
template <class Attempt>
result<std::string> RemoteConnection::WithRetries(Attempt&& attempt) {
  result<std::string> outcome = attempt();
  if (!outcome && IsConnectionError(outcome.error())) {
    if (result<void> again = Reconnect(); !again) return again.error();
    outcome = attempt();
  }
  if (!outcome && outcome.error() == MakeHttpError(401)) {
    if (result<void> again = Login(props_.username, props_.password); !again)
      return again.error();
    outcome = attempt();
  }
  return outcome;
}

result<std::string> RemoteConnection::Request(std::string_view verb, std::string_view path,
                                              std::string_view body) {
  // Cleared once, before the first attempt, so that an error reply of an earlier request is not
  // taken for this one's.
  last_error_status_ = 0;
  last_error_body_.clear();
  return WithRetries([&]() -> result<std::string> {
    result<Reply> reply = Exchange(verb, path, body, false);
    if (!reply) return reply.error();
    return Receive(*reply);
  });
}

result<std::string> RemoteConnection::Get(std::string_view path) {
  return Request("GET", path, {});
}

result<std::string> RemoteConnection::Delete(std::string_view path) {
  return Request("DELETE", path, {});
}

result<std::string> RemoteConnection::RequestAllow(std::string_view path) {
  last_error_status_ = 0;
  last_error_body_.clear();
  return WithRetries([&]() -> result<std::string> {
    result<Reply> reply = Exchange("OPTIONS", path, {}, false);
    if (!reply) return reply.error();
    return ReceiveAllow(*reply);
  });
}

// Looks for the method names in the Allow text: "GET, PUT" gives kAllowGet | kAllowPut. The search
// is case-sensitive, and names without a bit, such as OPTIONS, are ignored.
result<std::uint8_t> RemoteConnection::GetAllowedMethods(std::string_view path) {
  result<std::string> allow = RequestAllow(path);
  if (!allow) return allow.error();
  std::uint8_t bits = 0;
  if (allow->find("GET") != std::string::npos) bits |= kAllowGet;
  if (allow->find("PUT") != std::string::npos) bits |= kAllowPut;
  if (allow->find("POST") != std::string::npos) bits |= kAllowPost;
  if (allow->find("DELETE") != std::string::npos) bits |= kAllowDelete;
  return bits;
}
