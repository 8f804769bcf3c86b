// The web-service calls: one verified TLS connection per call through the shared HTTP client.

#include "Manager/RemoteConnection/web_service.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/http.hpp>
#include <boost/json/object.hpp>

#include "Manager/RemoteConnection/detail_client.h"
#include "Manager/RemoteConnection/remote_connection.h"
#include "core/http_exchange.h"

namespace http = boost::beast::http;
using boost::system::error_code;
using boost::system::result;

namespace {

class WebServiceErrCatImpl final : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "web service"; }
  std::string message(int ev) const override {
    // Any other value, 0 included, gives "Unknown".
    if (ev == static_cast<int>(WebServiceErr::NotConfigured))
      return "The web service is not configured: \"web_service_host\" and "
             "\"web_service_api_key\" of manager.json are needed.";
    return "Unknown";
  }
};

// The port stays text because both the resolver call and the Host header take it in that form.
struct HostPort {
  std::string host;  // bare, without brackets
  std::string port = "443";
};

// "name", "name:port", "[v6]" or "[v6]:port"; none for an empty name or a bad port.
std::optional<HostPort> SplitHost(std::string_view text) {
  HostPort out;
  std::string_view port;
  // Brackets are tested first because an IPv6 address is itself full of colons: "[::1]:8443" gives
  // host "::1" and port "8443". After "]" only nothing or ":" may follow.
  if (text.starts_with('[')) {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    out.host = std::string(text.substr(1, close - 1));
    const std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      port = rest.substr(1);
    }
  } else if (const std::size_t colon = text.find(':');
             colon != std::string_view::npos && text.find(':', colon + 1) == std::string_view::npos) {
    // Exactly one colon means "name:port". Two or more without brackets, as in "2001:db8::1", fall
    // to the last branch, which takes the whole text as the host.
    out.host = std::string(text.substr(0, colon));
    port = text.substr(colon + 1);
  } else {
    out.host = std::string(text);
  }
  if (out.host.empty()) return std::nullopt;
  // A trailing colon enters the check with an empty port, which from_chars refuses, so "name:"
  // fails instead of falling back to 443.
  if (!port.empty() || text.ends_with(':')) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // from_chars stops at the first non-digit without an error, so the end pointer is compared
    // too: "80x" parses as 80 and is still refused.
    if (ec != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535)
      return std::nullopt;
    // Rewriting the port from its number drops leading zeros: "0443" becomes "443" and equals the
    // default when the Host header is built.
    out.port = std::to_string(value);
  }
  return out;
}

// The cast to unsigned char keeps UTF-8 bytes from 0x80 up out of the test; where char is signed
// they would compare as negative and count as control characters.
bool HasControl(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// One exchange. `read_body` says which statuses succeed and have their body read (up to
// `cap`); every other status is an "http" error and its body is not kept.
result<std::string> SendHttps(http::verb verb, std::string_view host_text, std::string_view path,
                              std::string_view api_key, std::string_view body, std::size_t cap,
                              bool post) {
  const std::optional<HostPort> where = SplitHost(host_text);
  // A host that is set but malformed is reported the same way as one that is not set.
  if (!where) return WebServiceErr::NotConfigured;
  // The path goes into the request line as it stands, where a space would end the target and a
  // line break the line. An escaped query must therefore arrive already escaped.
  if (path.empty() || HasControl(path) || path.find(' ') != std::string_view::npos)
    return make_error_code(boost::system::errc::invalid_argument);
  auto context = remote_detail::MakeVerifyingClientContext();
  if (!context) return remote_detail::ToConnError(context.error(), {});

  boost::asio::io_context ioc;
  auto addresses = core::ResolveHttpHost(ioc, where->host, where->port,
                                         RemoteConnection::PhaseTimeLimit());
  if (!addresses) return remote_detail::ToConnError(addresses.error(), {});

  core::HttpRequest request{verb, std::string(path), 11};
  // SplitHost removed the brackets, so a colon left in the host can only mean IPv6. The Host
  // header needs the brackets back and leaves out port 443: "[::1]:8443" is sent whole, "name:443"
  // as "name".
  const bool v6 = where->host.find(':') != std::string::npos;
  request.set(http::field::host, (v6 ? "[" + where->host + "]" : where->host) +
                                     (where->port == "443" ? "" : ":" + where->port));
  request.set(http::field::user_agent, RemoteConnection::kUserAgent);
  // A GET carries neither the key nor a content type.
  if (post) {
    request.set("x-api-key", api_key);
    request.set(http::field::content_type, "application/json");
  }
  // The connection serves one exchange, so the server is asked to close it after the reply.
  request.keep_alive(false);
  request.body().assign(body.data(), body.size());
  // Must follow the body assignment: it derives Content-Length from the body as it is now.
  request.prepare_payload();

  std::string verify_error;
  core::HttpExchangeOptions options;
  options.step_limit = RemoteConnection::PhaseTimeLimit();
  options.body_idle_limit = options.step_limit;
  // The options hold plain pointers to the context and to verify_error, so both locals must live
  // until HttpExchange returns.
  options.tls = context->get();
  options.verify_error = &verify_error;
  // Runs on the reply's header, before the body limit is known: 200 gets the cap, 204 gets it for
  // a POST, and the rest get 0.
  options.body_limit = [cap, post](const http::response_header<>& header) -> std::uint64_t {
    const int status = header.result_int();
    return status == 200 || (post && status == 204) ? cap : 0;
  };
  const core::HttpPeer peer{std::move(*addresses), where->host, true};
  auto exchanged = core::HttpExchange(ioc, peer, request, options);
  if (!exchanged) return remote_detail::ToConnError(exchanged.error(), verify_error);
  const int status = exchanged->message.result_int();
  // The status is judged before the size, so a 404 whose body exceeds its limit of 0 is still
  // reported as "http" 404, not as too large.
  if (status != 200 && status != 204) return MakeHttpError(status);
  if (exchanged->body_too_large) return make_error_code(boost::system::errc::file_too_large);
  if (status == 204) return std::string();
  return std::move(exchanged->message.body());
}

// Maps a character to its 6-bit value: "A" is 0, "a" 26, "0" 52. The -1 for anything else, "="
// included, is what ends the loop in DecodeBase64.
int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

const boost::system::error_category& WebServiceErrCat() noexcept {
  // An error code keeps a pointer to its category, and categories are compared by address, so
  // there must be one instance that outlives the codes using it.
  static const WebServiceErrCatImpl category;
  return category;
}

WebServiceCfg ReadWebServiceCfg(const boost::json::object& settings) {
  WebServiceCfg cfg;
  // get_string() does not check the type itself, so is_string() has to come before it.
  if (const auto* host = settings.if_contains("web_service_host"); host && host->is_string())
    cfg.host = std::string(host->get_string());
  if (const auto* key = settings.if_contains("web_service_api_key"); key && key->is_string())
    cfg.api_key = std::string(key->get_string());
  return cfg;
}

result<std::string> SendHttpsPOST(const WebServiceCfg& cfg, std::string_view path,
                                  std::string_view body) {
  // The key becomes a header value, where a line break would start another header; a key with
  // control characters counts as not configured.
  if (cfg.host.empty() || cfg.api_key.empty() || HasControl(cfg.api_key))
    return WebServiceErr::NotConfigured;
  // Exceptions from the libraries are turned into error values here, so callers have one way to
  // handle failure. bad_alloc derives from std::exception and must be caught first.
  try {
    return SendHttps(http::verb::post, cfg.host, path, cfg.api_key, body, kWebPostCap, true);
  } catch (const std::bad_alloc&) {
    return make_error_code(boost::system::errc::not_enough_memory);
  } catch (const std::exception&) {
    return make_error_code(boost::system::errc::io_error);
  }
}

result<std::string> SendHttpsGET(std::string_view host, std::string_view path) {
  if (host.empty()) return WebServiceErr::NotConfigured;
  try {
    return SendHttps(http::verb::get, host, path, {}, {}, kWebGetCap, false);
  } catch (const std::bad_alloc&) {
    return make_error_code(boost::system::errc::not_enough_memory);
  } catch (const std::exception&) {
    return make_error_code(boost::system::errc::io_error);
  }
}

std::vector<std::uint8_t> DecodeBase64(std::string_view text) {
  std::vector<std::uint8_t> out;
  // Four characters make three bytes. Unpadded text can need up to two bytes more than this, and
  // the vector then grows by itself.
  out.reserve(text.size() / 4 * 3);
  std::uint32_t group = 0;
  int count = 0;
  for (const char c : text) {
    const int value = Base64Value(c);
    if (value < 0) break;  // "=", a line break or any other character ends the data
    group = (group << 6) | static_cast<std::uint32_t>(value);
    // Four values fill 24 bits, and the casts cut out one byte each: "TWFu" gives 77, 97, 110. The
    // reset keeps count at the number of characters not yet written out.
    if (++count == 4) {
      out.push_back(static_cast<std::uint8_t>(group >> 16));
      out.push_back(static_cast<std::uint8_t>(group >> 8));
      out.push_back(static_cast<std::uint8_t>(group));
      group = 0;
      count = 0;
    }
  }
  // The leftover bits that do not fill a byte are shifted away. "TQ" holds 12 bits, 1232, and 1232
  // >> 4 is 77; "TWE" holds 18 bits and gives 77 and 97.
  if (count == 2) {
    out.push_back(static_cast<std::uint8_t>(group >> 4));
  } else if (count == 3) {
    out.push_back(static_cast<std::uint8_t>(group >> 10));
    out.push_back(static_cast<std::uint8_t>(group >> 2));
  }
  return out;
}
