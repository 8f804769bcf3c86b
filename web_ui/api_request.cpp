// The road from one parsed request to its reply: target check, login and logout, the session
// cookie, the idle purge, the rights check and the dispatch to the registered handlers.
// Rules: (1) sessions_mutex_ is never held while a handler runs or a password is checked;
// (2) no log line carries a session id, only its SessionTag; (3) bare replies carry an explicit
// empty length so that a persistent connection knows where they end, and never a cookie.

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/json.hpp>
#include <boost/system/system_error.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/core_common.h"
#include "core/log_limiter.h"
#include "core/text.h"
#include "users_db/users_database.h"
#include "web_ui/server.h"
#include "web_ui/session_id.h"

namespace ui {

namespace asio = boost::asio;
namespace http = boost::beast::http;
namespace json = boost::json;
namespace urls = boost::urls;
using http::message_generator;

namespace {

constexpr std::string_view kCookieTail = "; Path=/api/; Max-Age=600; HttpOnly; SameSite=Lax";

// The value of "sid=" at the start of the header value or right after a space or ";", up to the
// next ";" (untrimmed); empty when there is none. A cookie named like "xsid" does not match.
std::string FindSid(std::string_view value) {
  for (std::size_t at = value.find("sid="); at != std::string_view::npos;
       at = value.find("sid=", at + 1)) {
    if (at != 0 && value[at - 1] != ' ' && value[at - 1] != ';') continue;
    const std::size_t begin = at + 4;
    const std::size_t end = value.find(';', begin);
    return std::string(value.substr(begin, end == std::string_view::npos ? end : end - begin));
  }
  return {};
}

bool Allows(std::uint64_t mask, http::verb method) {
  if (method == http::verb::options) return true;
  const auto n = static_cast<unsigned>(method);
  return n < 64 && (mask & (std::uint64_t{1} << n)) != 0;
}

// The body is the JSON literal null, with nothing but JSON white space around it.
bool IsNullLiteral(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n";
  const std::size_t begin = text.find_first_not_of(kSpace);
  if (begin == std::string_view::npos) return false;
  const std::size_t end = text.find_last_not_of(kSpace);
  return text.substr(begin, end - begin + 1) == "null";
}

bool InCategory(const boost::system::error_code& ec, std::string_view name) {
  return std::string_view(ec.category().name()) == name;
}

// What a handler's error says about the request, when the handler gave no reason of its own.
// Every handler's refusals are told apart here, by the error alone, so that a client gets the
// same status for the same fault whichever resource it asked.
struct Classified {
  http::status status = http::status::internal_server_error;
  std::string message;  // empty for a fault of the server
};

Classified Classify(const boost::system::error_code& ec, std::string_view target) {
  namespace errc = boost::system::errc;
  const int v = ec.value();
  const bool sqlite = InCategory(ec, "SQLite Error");
  const bool win32 = InCategory(ec, "win32");
  // A missing file (ENOENT in either category, or the Windows codes of a missing file or
  // folder) or a missing storage index record (the SQLite code 12 the index gives for a name or
  // id it does not hold): the client asked for something that is not there.
  if (ec == errc::no_such_file_or_directory || (win32 && (v == 2 || v == 3)) ||
      (sqlite && v == 12))
    return {http::status::not_found,
            "Not found: " + std::string(target) + " names nothing that exists on the server."};
  // A name that is taken: a file created new over an existing one, the Windows "file exists"
  // and "already exists", a unique key of the storage index or the users database.
  if (ec == errc::file_exists || (win32 && (v == 80 || v == 183)) ||
      (sqlite && (v & 0xFF) == 19))
    return {http::status::conflict,
            "Already exists: " + std::string(target) +
                " names something that exists on the server already; choose another name, or "
                "change or delete the existing one."};
  // A file the request names lies behind a link that another account may have put there.
  if (InCategory(ec, "file") && v == 2)
    return {http::status::forbidden,
            "Refused: what " + std::string(target) +
                " names is a symbolic link in a folder other accounts may write; the server "
                "does not read or write through it."};
  // Handlers answer 22 for a parameter or field that is missing or unusable.
  if (ec == errc::invalid_argument)
    return {http::status::bad_request,
            "Bad request: " + std::string(target) +
                " lacks a parameter or body field it needs, or one of them is unusable."};
  if (ec == errc::file_too_large)
    return {http::status::payload_too_large,
            "Too large: what " + std::string(target) + " sends is over the size the server keeps."};
  return {};
}

// Why a request body that is not empty does not parse as JSON, with the byte where reading
// stopped; empty when it parses. A backslash that starts no JSON escape, as a regular
// expression's "\w" written as it is, gets a hint.
std::string JsonBodyProblem(std::string_view text) {
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return {};
  json::stream_parser parser;
  boost::system::error_code ec;
  std::size_t at = parser.write(text.data(), text.size(), ec);
  if (!ec) {
    at = text.size();
    parser.finish(ec);
  }
  if (!ec) return {};
  std::string problem = fmt::format("The body is not valid JSON: {} (at byte {}).",
                                    ec.message(), at);
  const bool after_backslash = at > 0 && at <= text.size() && text[at - 1] == '\\';
  if (after_backslash || ec == json::error::expected_hex_digit)
    problem += " Inside a JSON string a backslash starts an escape: write a backslash as \\\\ "
               "(a regular expression's \\w as \\\\w) and a quote as \\\".";
  return problem;
}

// Scheme, host (lower case) and port of a web origin, as a browser names the page a request
// comes from.
struct WebOrigin {
  std::string scheme;
  std::string host;
  std::uint16_t port = 0;
  bool operator==(const WebOrigin&) const = default;
};

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::uint16_t DefaultPort(std::string_view scheme) { return scheme == "https" ? 443 : 80; }

// `origin` with the port `named` gives (a URL or an authority), or its scheme's default when
// it gives none; nullopt for port 0.
template <class Named>
std::optional<WebOrigin> WithPort(WebOrigin origin, const Named& named) {
  if (!named.has_port() || named.port().empty()) {
    origin.port = DefaultPort(origin.scheme);
  } else if (named.port_number() != 0) {
    origin.port = named.port_number();
  } else {
    return std::nullopt;
  }
  return origin;
}

// The origin of an absolute http or https URL (an Origin header or a Referer); nullopt for
// anything else, "null" included.
std::optional<WebOrigin> OriginOfUrl(std::string_view text) {
  auto url = urls::parse_absolute_uri(text);
  if (!url || !url->has_authority()) return std::nullopt;
  WebOrigin origin{Lower(url->scheme()), Lower(url->encoded_host()), 0};
  if (origin.scheme != "http" && origin.scheme != "https") return std::nullopt;
  if (origin.host.empty()) return std::nullopt;
  return WithPort(std::move(origin), *url);
}

// The origin the client addressed: its Host header under this server's scheme; nullopt when
// the request names no usable host.
std::optional<WebOrigin> OwnOrigin(std::string_view host, bool https) {
  auto authority = urls::parse_authority(host);
  if (!authority || authority->has_userinfo()) return std::nullopt;
  WebOrigin origin{https ? "https" : "http", Lower(authority->encoded_host()), 0};
  if (origin.host.empty()) return std::nullopt;
  return WithPort(std::move(origin), *authority);
}

// True when a Host header value names this machine only: "localhost" or a loopback address
// (127.0.0.0/8, [::1]), with or without a port.
bool IsLoopbackHost(std::string_view host) {
  auto authority = urls::parse_authority(host);
  if (!authority || authority->has_userinfo()) return false;
  switch (authority->host_type()) {
    case urls::host_type::ipv4: return authority->host_ipv4_address().is_loopback();
    case urls::host_type::ipv6: return authority->host_ipv6_address().is_loopback();
    case urls::host_type::name: {
      const std::string name = Lower(authority->encoded_host());
      return name == "localhost" || name == "localhost.";
    }
    default: return false;
  }
}

// The media type of a Content-Type value, without its parameters and surrounding space.
std::string_view MediaType(std::string_view value) {
  value = value.substr(0, value.find(';'));
  constexpr std::string_view kSpace = " \t";
  const std::size_t begin = value.find_first_not_of(kSpace);
  if (begin == std::string_view::npos) return {};
  return value.substr(begin, value.find_last_not_of(kSpace) - begin + 1);
}

// A header value a client sent, quoted in a message: short, printable ASCII only.
std::string Quoted(std::string_view text) {
  std::string out = core::CutForLog(text, 100);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) c = '?';
  return out;
}

// " (N similar lines were left out.)" after lines a flood causes; nothing when none were.
std::string LeftOut(std::size_t n) {
  return n == 0 ? std::string() : " (" + std::to_string(n) + " similar lines were left out.)";
}

}  // namespace

LoginThrottle::Clock::time_point Server::ThrottleNow() const {
  return throttle_now_ ? throttle_now_() : LoginThrottle::Clock::now();
}

std::int64_t Server::NowTicks() const {
  if (now_ticks_) return now_ticks_();
  using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
  return std::chrono::duration_cast<Ticks>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string Server::SessionCookie(const std::string& sid) const {
  std::string cookie = "sid=" + sid;
  cookie += kCookieTail;
  if (https_) cookie += "; Secure";
  return cookie;
}

void Server::HandleRequest(std::uint64_t connection, const asio::ip::address& peer,
                           const Request& request, Reply reply) {
  spdlog::trace("[Main] ({}) Request {}: {}", connection, std::string_view(request.method_string()),
                std::string_view(request.target()));
  const std::string_view target = request.target();
  if (target.size() < 5 || !target.starts_with("/api/")) {
    reply(BareReply(connection, http::status::not_found, request.version(), request.keep_alive()));
    return;
  }
  auto ref = urls::parse_relative_ref(target.substr(5));
  if (!ref) {
    reply(BareReply(connection, http::status::bad_request, request.version(),
                    request.keep_alive()));
    return;
  }
  if (auto refusal = GateRefusal(request)) {
    reply(std::move(*refusal));
    return;
  }
  boost::system::error_code ec;
  json::value body = json::parse(request.body(), ec);
  if (ec) body = nullptr;
  urls::encoding_opts plus_as_space;
  plus_as_space.space_as_plus = true;
  std::optional<message_generator> out;
  try {
    out = HandleApiRequest(connection, peer, ref->path(), request.method(), body,
                           ref->params(plus_as_space), request, reply);
  } catch (const boost::system::system_error&) {
    out = BareReply(connection, http::status::bad_request, request.version(),
                    request.keep_alive());
  } catch (const std::exception& e) {
    spdlog::error("[Main] ({}) Server error: {}: {}", connection, 0, core::ExceptionMessage(e));
    out = BareReply(connection, http::status::internal_server_error, request.version(),
                    request.keep_alive());
  }
  if (out) reply(std::move(*out));
}

std::optional<message_generator> Server::GateRefusal(const Request& request) const {
  // A page of another site can make a browser send a request with this server's cookie, but
  // the browser names that page in Origin (or, from older browsers, in Referer), and an HTML
  // form can only send a body as text/plain, form-encoded or multipart: so a request that names
  // another origin, or whose body is not JSON by its type, is refused before anything else.
  auto gate_reply = [&](http::status status, std::string message) -> message_generator {
    return JsonErrorReply(status, json::object{{"message", std::move(message)}}, request);
  };
  // A page of another site can also have its own name point at this machine (DNS rebinding):
  // the browser then sends that name in Host and Origin alike, so the check below passes. On a
  // loopback address only this machine's own names can be meant.
  if (loopback_only_.load()) {
    const auto hosts = request.equal_range(http::field::host);
    for (auto host = hosts.first; host != hosts.second; ++host) {
      if (IsLoopbackHost(host->value())) continue;
      spdlog::trace("[Main] Request refused: the Host header names another host.");
      return gate_reply(
          http::status::forbidden,
          fmt::format("Request refused: the Host header \"{}\" names no loopback address. The "
                      "management API listens on a loopback address and answers requests for "
                      "\"localhost\" or a loopback address only.",
                      Quoted(host->value())));
    }
  }
  // Every Origin header, or without one every Referer, must name this server's own origin.
  const bool has_origin = request.find(http::field::origin) != request.end();
  const std::string_view header = has_origin ? "Origin" : "Referer";
  const auto named = request.equal_range(has_origin ? http::field::origin : http::field::referer);
  if (named.first != named.second) {
    const auto host = request.find(http::field::host);
    const std::optional<WebOrigin> own =
        host == request.end() ? std::nullopt : OwnOrigin(host->value(), https_.load());
    for (auto sent = named.first; sent != named.second; ++sent) {
      const std::optional<WebOrigin> from = OriginOfUrl(sent->value());
      if (own && from && *own == *from) continue;
      spdlog::trace("[Main] Request refused: {} {} names another origin.",
                    std::string_view(request.method_string()), header);
      return gate_reply(
          http::status::forbidden,
          fmt::format("Cross-origin request refused: the {} header \"{}\" names another origin "
                      "than this server's own{}.",
                      header, Quoted(sent->value()),
                      own ? fmt::format(" ({}://{}:{})", own->scheme, own->host, own->port)
                          : std::string(" (the request's Host header names none)")));
    }
  }
  if (!request.body().empty()) {
    // Every Content-Type header must say JSON: of two, a reader could take either.
    const auto types = request.equal_range(http::field::content_type);
    if (types.first == types.second) {
      spdlog::trace("[Main] Request refused: a body without a type.");
      return gate_reply(http::status::unsupported_media_type,
                        "Unsupported content type: a request body must be JSON, sent with "
                        "\"Content-Type: application/json\"; this request has no "
                        "Content-Type.");
    }
    for (auto type = types.first; type != types.second; ++type) {
      if (Lower(MediaType(type->value())) == "application/json") continue;
      spdlog::trace("[Main] Request refused: a body of the type \"{}\".",
                    Quoted(type->value()));
      return gate_reply(http::status::unsupported_media_type,
                        fmt::format("Unsupported content type \"{}\": a request body must be "
                                    "JSON, sent with \"Content-Type: application/json\".",
                                    Quoted(type->value())));
    }
  }
  return std::nullopt;
}

std::optional<message_generator> Server::HandleApiRequest(
    std::uint64_t connection, const asio::ip::address& peer, const std::string& resource,
    http::verb method, const json::value& body, const urls::params_view& query,
    const Request& request, Reply& reply) {
  const unsigned version = request.version();
  const bool keep_alive = request.keep_alive();
  Context context{connection, query, {}, {}, {}, {}, {}};
  context.peer = peer;
  if (method == http::verb::post && resource == "login")
    return Login(connection, peer, body, request, reply);

  if (auto cookie = request.find(http::field::cookie); cookie != request.end())
    context.sid = FindSid(cookie->value());
  spdlog::trace("[Main] ({}) SID: {}", connection, SessionTag(context.sid));
  if (context.sid.empty()) return BareReply(connection, http::status::unauthorized, version, keep_alive);
  if (method == http::verb::post && resource == "logout")
    return Logout(connection, context.sid, request);

  {
    std::lock_guard lock(sessions_mutex_);
    const std::int64_t now = NowTicks();
    std::erase_if(sessions_, [now](const auto& item) {
      return now - item.second.last_access > kSessionIdleTicks;
    });
    auto session = sessions_.find(context.sid);
    if (session == sessions_.end())
      return BareReply(connection, http::status::unauthorized, version, keep_alive);
    auto right = session->second.rights.find(resource);
    if (right == session->second.rights.end() || !Allows(right->second, method))
      return BareReply(connection, http::status::forbidden, version, keep_alive);
    context.user = session->second.user;
    context.role = session->second.role;
    session->second.last_access = now;
  }
  if (method == http::verb::options) return AllowList(context, resource, request);
  if (method == http::verb::put || method == http::verb::post) {
    const std::string key = std::string(http::to_string(method)) + " " + resource;
    if (login_pool_handlers_.count(key)) {
      DispatchOnLoginPool(context, resource, method, body, request, reply);
      return std::nullopt;
    }
    if (storage_pool_handlers_.count(key)) {
      DispatchOnStoragePool(context, resource, method, body, request, reply);
      return std::nullopt;
    }
  }
  return Dispatch(context, resource, method, body, request);
}

std::function<void()> Server::PoolTask(const Context& context, const std::string& resource,
                                      http::verb method, const json::value& body,
                                      const Request& request, std::shared_ptr<Reply> reply) {
  // The query view points into the caller's parsed target, which ends with this call; the
  // request itself stays valid until the reply is given, so the task parses its target again.
  return [this, connection = context.connection, user = context.user, sid = context.sid,
          role = context.role, peer = context.peer, resource, method,
          body = json::value(body), request = &request, reply] {
    message_generator out = [&]() -> message_generator {
      try {
        auto ref = urls::parse_relative_ref(request->target().substr(5));
        if (!ref)
          return BareReply(connection, http::status::bad_request, request->version(),
                           request->keep_alive());
        urls::encoding_opts plus_as_space;
        plus_as_space.space_as_plus = true;
        Context task_context{connection, ref->params(plus_as_space), user, sid, role, {}, {}};
        task_context.peer = peer;
        return Dispatch(task_context, resource, method, body, *request);
      } catch (const boost::system::system_error&) {
        // As on the I/O threads: a handler that throws a system error refuses the request.
        return BareReply(connection, http::status::bad_request, request->version(),
                         request->keep_alive());
      } catch (const std::exception& e) {
        spdlog::error("[Main] ({}) Server error: {}: {}", connection, 0,
                      core::ExceptionMessage(e));
        return BareReply(connection, http::status::internal_server_error, request->version(),
                         request->keep_alive());
      }
    }();
    (*reply)(std::move(out));
  };
}

void Server::DispatchOnLoginPool(const Context& context, const std::string& resource,
                                 http::verb method, const json::value& body,
                                 const Request& request, Reply& reply) {
  auto shared_reply = std::make_shared<Reply>(std::move(reply));
  // An open session's request: the reserved share, so a login flood cannot refuse it.
  if (!login_pool_.Post(PoolTask(context, resource, method, body, request, shared_reply),
                        LoginPool::Lane::kReserved)) {
    if (std::size_t left_out = 0; refusal_log_.Allow(left_out))
      spdlog::warn("[Main] ({}) Request refused: too many requests wait for the login threads.{}",
                   context.connection, LeftOut(left_out));
    (*shared_reply)(BareReply(context.connection, http::status::service_unavailable,
                              request.version(), request.keep_alive()));
  }
}

void Server::DispatchOnStoragePool(const Context& context, const std::string& resource,
                                   http::verb method, const json::value& body,
                                   const Request& request, Reply& reply) {
  auto shared_reply = std::make_shared<Reply>(std::move(reply));
  if (!StartStorageTask(context.sid,
                        PoolTask(context, resource, method, body, request, shared_reply))) {
    spdlog::warn("[Main] ({}) Request refused: too many storage reads wait.", context.connection);
    (*shared_reply)(BareReply(context.connection, http::status::service_unavailable,
                              request.version(), request.keep_alive()));
  }
}

bool Server::StartStorageTask(const std::string& sid, std::function<void()> task) {
  auto wrapped = [this, sid, task = std::move(task)] {
    // The session's count goes down whatever the task does; Dispatch catches what it throws.
    struct Done {
      Server* server;
      const std::string& sid;
      ~Done() { server->StorageTaskDone(sid); }
    } done{this, sid};
    task();
  };
  std::lock_guard lock(storage_mutex_);
  SessionReads& reads = storage_reads_[sid];
  if (reads.running < std::max(storage_limits_.per_session, 1u)) {
    if (!storage_pool_.Post(std::move(wrapped))) {
      if (reads.running == 0 && reads.waiting.empty()) storage_reads_.erase(sid);
      return false;
    }
    ++reads.running;
    return true;
  }
  if (reads.waiting.size() >= storage_limits_.per_session_waiting) return false;
  reads.waiting.push_back(std::move(wrapped));
  return true;
}

void Server::StorageTaskDone(const std::string& sid) {
  std::deque<std::function<void()>> dropped;  // destroyed outside the lock
  {
    std::lock_guard lock(storage_mutex_);
    auto it = storage_reads_.find(sid);
    if (it == storage_reads_.end()) return;
    SessionReads& reads = it->second;
    if (reads.running > 0) --reads.running;
    if (!reads.waiting.empty()) {
      std::function<void()> next = std::move(reads.waiting.front());
      reads.waiting.pop_front();
      if (storage_pool_.Post(std::move(next))) {
        ++reads.running;
      } else {
        // The pool is stopping or full: the session's waiting reads go unanswered and their
        // connections close, rather than waiting for a turn that never comes.
        dropped.swap(reads.waiting);
      }
    }
    if (reads.running == 0 && reads.waiting.empty()) storage_reads_.erase(it);
  }
}

void Server::DropUserSessions(std::string_view user, std::string_view keep_sid) {
  std::lock_guard lock(sessions_mutex_);
  std::erase_if(sessions_, [user, keep_sid](const auto& item) {
    return item.second.user == user && (keep_sid.empty() || item.first != keep_sid);
  });
}

namespace {

class ForbiddenErrCatImpl final : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "Forbidden"; }
  std::string message(int) const override {
    return "The account's role may not set this field.";
  }
};

}  // namespace

boost::system::error_code Server::ApiForbidden() {
  static const ForbiddenErrCatImpl category;
  return {403, category};
}

boost::system::error_code Server::Refuse(const Context& context, boost::system::error_code ec,
                                         std::string message, http::status status) {
  context.refusal = std::move(message);
  context.refusal_status = status;
  return ec;
}

boost::system::error_code Server::Forbid(const Context& context, std::string field,
                                         std::string message) {
  context.refused_field = std::move(field);
  context.refusal = std::move(message);
  return ApiForbidden();
}

message_generator Server::Dispatch(const Context& context, const std::string& resource,
                                   http::verb method, const json::value& body,
                                   const Request& request) {
  const std::uint64_t connection = context.connection;
  const unsigned version = request.version();
  const bool keep_alive = request.keep_alive();
  auto bare = [&](http::status status) {
    return BareReply(connection, status, version, keep_alive);
  };
  auto text_result = [&](boost::system::result<std::string>&& r) -> message_generator {
    if (!r) return ErrorReply(context, r.error(), request);
    if (context.json_file) return FileReply(context, std::move(*context.json_file), request);
    return TextReply(context, std::move(*r), request);
  };
  auto void_result = [&](boost::system::result<void>&& r) -> message_generator {
    if (!r) return ErrorReply(context, r.error(), request);
    return TextReply(context, {}, request);
  };
  // A body the handler cannot take: 400, saying why when it is not JSON at all.
  auto unreadable = [&]() -> message_generator {
    if (body.is_null()) {
      if (std::string problem = JsonBodyProblem(request.body()); !problem.empty()) {
        context.refusal = std::move(problem);
        context.refusal_status = http::status::bad_request;
        return ErrorReply(context, make_error_code(boost::system::errc::invalid_argument),
                          request);
      }
    }
    return bare(http::status::bad_request);
  };
  switch (method) {
    case http::verb::get: {
      auto h = get_handlers_.find(resource);
      if (h == get_handlers_.end()) return bare(http::status::not_found);
      return text_result(h->second(context));
    }
    case http::verb::post: {
      if (!body.is_object() && !body.is_array()) return unreadable();
      auto h = post_handlers_.find(resource);
      if (h == post_handlers_.end()) return bare(http::status::not_found);
      if (body_check_)
        if (auto refused = body_check_(context, resource, true, body))
          return ErrorReply(context, *refused, request);
      return text_result(h->second(context, body));
    }
    case http::verb::put: {
      // A body that does not parse is null too: only the literal null is taken as one.
      const bool null_taken = body.is_null() && put_null_resources_.count(resource) != 0 &&
                              IsNullLiteral(request.body());
      if (!body.is_object() && !body.is_array() && !body.is_string() && !null_taken)
        return unreadable();
      if (body_check_ && (put_handlers_.count(resource) != 0 ||
                          put_reply_handlers_.count(resource) != 0))
        if (auto refused = body_check_(context, resource, false, body))
          return ErrorReply(context, *refused, request);
      if (auto h = put_handlers_.find(resource); h != put_handlers_.end())
        return void_result(h->second(context, body));
      if (auto h = put_reply_handlers_.find(resource); h != put_reply_handlers_.end())
        return text_result(h->second(context, body));
      return bare(http::status::not_found);
    }
    case http::verb::delete_: {
      auto h = delete_handlers_.find(resource);
      if (h == delete_handlers_.end()) return bare(http::status::not_found);
      return void_result(h->second(context));
    }
    default:
      return bare(http::status::method_not_allowed);
  }
}

message_generator Server::AllowList(const Context& context, const std::string& resource,
                                    const Request& request) {
  std::string allow = "OPTIONS";
  {
    std::lock_guard lock(sessions_mutex_);
    auto session = sessions_.find(context.sid);
    // Possible only when the session ended since the rights check.
    if (session == sessions_.end())
      return BareReply(context.connection, http::status::unauthorized, request.version(),
                       request.keep_alive());
    auto right = session->second.rights.find(resource);
    const std::uint64_t mask = right == session->second.rights.end() ? 0 : right->second;
    static constexpr std::pair<unsigned, const char*> kNames[] = {
        {2, ", DELETE"}, {4, ", GET"}, {16, ", POST"}, {32, ", PUT"}};
    for (const auto& [bit, name] : kNames)
      if (mask & bit) allow += name;
  }
  http::response<http::empty_body> r{http::status::no_content, request.version()};
  r.set(http::field::server, agent_);
  r.set(kNoSniff.first, kNoSniff.second);
  r.keep_alive(request.keep_alive());
  r.set(http::field::allow, allow);
  r.set(http::field::set_cookie, SessionCookie(context.sid));
  return r;
}

message_generator Server::FileReply(const Context& context, JsonFileBody::value_type&& file,
                                    const Request& request) const {
  http::response<JsonFileBody> r{http::status::ok, request.version()};
  r.set(http::field::server, agent_);
  r.set(kNoSniff.first, kNoSniff.second);
  r.keep_alive(request.keep_alive());
  r.set(http::field::set_cookie, SessionCookie(context.sid));
  r.set(http::field::content_type, "application/json");
  r.body() = std::move(file);
  r.prepare_payload();
  return r;
}

message_generator Server::TextReply(const Context& context, std::string text,
                                    const Request& request) const {
  if (text.empty()) {
    http::response<http::empty_body> r{http::status::no_content, request.version()};
    r.set(http::field::server, agent_);
    r.set(kNoSniff.first, kNoSniff.second);
    r.keep_alive(request.keep_alive());
    r.set(http::field::set_cookie, SessionCookie(context.sid));
    return r;
  }
  http::response<http::string_body> r{http::status::ok, request.version()};
  r.set(http::field::server, agent_);
  r.set(kNoSniff.first, kNoSniff.second);
  r.keep_alive(request.keep_alive());
  r.set(http::field::set_cookie, SessionCookie(context.sid));
  r.set(http::field::content_type, "application/json");
  r.body() = std::move(text);
  r.prepare_payload();
  return r;
}

message_generator Server::BareReply(std::uint64_t connection, http::status status,
                                    unsigned version, bool keep_alive) const {
  spdlog::trace("[Main] ({}) Error returned: {}", connection, static_cast<unsigned>(status));
  http::response<http::empty_body> r{status, version};
  r.set(http::field::server, agent_);
  r.set(kNoSniff.first, kNoSniff.second);
  r.keep_alive(keep_alive);
  r.content_length(0);
  return r;
}

message_generator Server::ErrorReply(const Context& context, const boost::system::error_code& ec,
                                     const Request& request) const {
  const std::uint64_t connection = context.connection;
  json::object o;
  http::status status = http::status::internal_server_error;
  if (ec == ApiForbidden()) {
    // Logged, unlike other handler errors: a refused field may be a probe worth reading later.
    spdlog::info("[Main] ({}) Refused for user \"{}\" (role \"{}\"): {}", connection,
                 context.user, context.role, context.refused_field);
    status = http::status::forbidden;
    o["error"] = "forbidden";
    o["field"] = context.refused_field;
    o["message"] = context.refusal;
  } else {
    spdlog::trace("[Main] ({}) Server error: {}: {}", connection, ec.value(),
                  core::ErrorMessage(ec));
    o["code"] = ec.value();
    o["category"] = ec.category().name();
    if (!context.refusal.empty()) {
      status = context.refusal_status;
      o["message"] = context.refusal;
    } else if (Classified c = Classify(ec, request.target().substr(5)); !c.message.empty()) {
      status = c.status;
      o["message"] = std::move(c.message);
    }
  }
  return JsonErrorReply(status, o, request);
}

message_generator Server::JsonErrorReply(http::status status, const json::object& body,
                                         const Request& request) const {
  http::response<http::string_body> r{status, request.version()};
  r.set(http::field::server, agent_);
  r.set(kNoSniff.first, kNoSniff.second);
  r.keep_alive(request.keep_alive());
  r.set(http::field::content_type, "application/json");
  r.body() = json::serialize(body);
  r.prepare_payload();
  return r;
}

message_generator Server::Logout(std::uint64_t connection, const std::string& sid,
                                 const Request& request) {
  {
    std::lock_guard lock(sessions_mutex_);
    sessions_.erase(sid);
  }
  // No Server header and no mirrored persistence: the version's default applies.
  http::response<http::string_body> r{http::status::ok, request.version()};
  r.set(kNoSniff.first, kNoSniff.second);
  r.set(http::field::set_cookie,
        std::string("sid=; Path=/api/; Max-Age=0; HttpOnly; SameSite=Lax") +
            (https_ ? "; Secure" : ""));
  r.set(http::field::content_type, "application/json");
  r.body() = "{}";
  r.prepare_payload();
  spdlog::trace("[Main] ({}) Logged out: {}", connection, SessionTag(sid));
  return r;
}

namespace {

// A name a client sent, for a log line: short, and without control characters that could
// forge lines of their own.
std::string LoggableName(std::string_view name) {
  std::string out = core::CutForLog(name, 64);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return out;
}

}  // namespace

std::optional<message_generator> Server::Login(std::uint64_t connection,
                                               const asio::ip::address& peer,
                                               const json::value& body, const Request& request,
                                               Reply& reply) {
  const unsigned version = request.version();
  const bool keep_alive = request.keep_alive();
  const json::object* o = body.if_object();
  if (o == nullptr) return BareReply(connection, http::status::bad_request, version, keep_alive);
  auto text = [o](std::string_view key) -> std::string {
    const json::value* v = o->if_contains(key);
    const json::string* s = v ? v->if_string() : nullptr;
    return s ? std::string(*s) : std::string();
  };
  std::string user = text("username");
  std::string password = text("password");
  if (user.empty() || password.empty())
    return BareReply(connection, http::status::bad_request, version, keep_alive);
  // A locked-out address, and a locked-out account from an address that never logged in, are
  // refused before any key derivation: a guessing flood costs a table look-up per attempt. An
  // admitted check counts as a failure while it waits and runs, so a burst of concurrent
  // guesses is admitted no faster than guesses one after another.
  const LoginThrottle::Check check = throttle_.Begin(peer, user, ThrottleNow());
  if (!check.admitted)
    return BareReply(connection, http::status::unauthorized, version, keep_alive);

  // Shared, so that the reply stays here when the pool refuses the task.
  auto shared_reply = std::make_shared<Reply>(std::move(reply));
  const bool queued = login_pool_.Post(
      [this, connection, peer, user, password = std::move(password), check, version, keep_alive,
       shared_reply]() mutable {
        message_generator out =
            CheckLogin(connection, peer, user, password, check, version, keep_alive);
        (*shared_reply)(std::move(out));
      },
      check.known ? LoginPool::Lane::kReserved : LoginPool::Lane::kOrdinary);
  if (!queued) {
    throttle_.Finish(peer, user, check, LoginThrottle::Outcome::kNotRun, ThrottleNow());
    if (std::size_t left_out = 0; refusal_log_.Allow(left_out))
      spdlog::warn("[Main] ({}) Login refused: too many logins are waiting.{}", connection,
                   LeftOut(left_out));
    (*shared_reply)(BareReply(connection, http::status::service_unavailable, version, keep_alive));
  }
  return std::nullopt;
}

void Server::NoteWrongPassword(std::uint64_t connection, const asio::ip::address& peer,
                               const std::string& user, const LoginThrottle::Check& check) {
  spdlog::debug("[Main] ({}) Wrong password for the account {} from {}.", connection,
                LoggableName(user), peer.to_string());
  throttle_.Finish(peer, user, check, LoginThrottle::Outcome::kWrong, ThrottleNow());
  const auto seconds = [](LoginThrottle::Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::seconds>(d).count();
  };
  constexpr auto kNone = LoginThrottle::Clock::duration::zero();
  std::size_t left_out = 0;
  if (check.address_lockout > kNone && lockout_log_.Allow(left_out))
    spdlog::warn("[Main] ({}) Failed logins from {}: further logins refused for {} s.{}",
                 connection, peer.to_string(), seconds(check.address_lockout),
                 LeftOut(left_out));
  if (check.known && check.pair_lockout > kNone && lockout_log_.Allow(left_out))
    spdlog::warn(
        "[Main] ({}) Failed logins from {} for the account {}: further logins from it to that "
        "account refused for {} s.{}",
        connection, peer.to_string(), LoggableName(user), seconds(check.pair_lockout),
        LeftOut(left_out));
  if (check.account_lockout > kNone)
    spdlog::warn(
        "[Main] ({}) Failed logins for the account {}: further logins from addresses that "
        "never logged in to it refused for {} s.",
        connection, LoggableName(user), seconds(check.account_lockout));
}

Server::PasswordCheck Server::CheckPasswordThrottled(const Context& context,
                                                     std::string_view account,
                                                     const std::function<bool()>& check) {
  const std::string name(account);
  const LoginThrottle::Check counted =
      throttle_.Begin(context.peer, name, ThrottleNow());
  if (!counted.admitted) return PasswordCheck::kLockedOut;
  if (!check()) {
    NoteWrongPassword(context.connection, context.peer, name, counted);
    return PasswordCheck::kWrong;
  }
  throttle_.Finish(context.peer, name, counted, LoginThrottle::Outcome::kRight, ThrottleNow());
  SaveKnownAddresses();
  return PasswordCheck::kRight;
}

message_generator Server::CheckLogin(std::uint64_t connection, const asio::ip::address& peer,
                                     const std::string& user, const std::string& password,
                                     const LoginThrottle::Check& check, unsigned version,
                                     bool keep_alive) {
  users::Database db;
  if (auto opened = db.Open(core::GetUsersDbFile(false), false); !opened) {
    throttle_.Finish(peer, user, check, LoginThrottle::Outcome::kNotRun, ThrottleNow());
    return BareReply(connection, http::status::service_unavailable, version, keep_alive);
  }
  std::string role;
  std::optional<users::Rights> rights = db.CheckLogin(user, password, &role);
  if (!rights) {
    NoteWrongPassword(connection, peer, user, check);
    return BareReply(connection, http::status::unauthorized, version, keep_alive);
  }
  throttle_.Finish(peer, user, check, LoginThrottle::Outcome::kRight, ThrottleNow());
  // Kept at once: a restart during a guessing flood must still let this address in.
  SaveKnownAddresses();
  std::string sid = NewSessionId();
  if (sid.empty()) {
    spdlog::error("[Main] ({}) Login failed: the random source gave no session id.", connection);
    return BareReply(connection, http::status::service_unavailable, version, keep_alive);
  }
  spdlog::trace("[Main] ({}) SID: {}", connection, SessionTag(sid));
  http::response<http::string_body> r{http::status::ok, version};
  r.set(http::field::server, agent_);
  r.set(kNoSniff.first, kNoSniff.second);
  r.keep_alive(keep_alive);
  r.set(http::field::content_type, "application/json");
  r.set(http::field::set_cookie, SessionCookie(sid));
  json::object o;
  o["user"] = user;
  r.body() = json::serialize(o);
  r.prepare_payload();
  {
    std::lock_guard lock(sessions_mutex_);
    sessions_[std::move(sid)] = Session{user, NowTicks(), std::move(*rights), std::move(role)};
  }
  return r;
}

}  // namespace ui
