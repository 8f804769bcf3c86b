// The HTTP(S) request sender: one connection per exchange, every step on the call's own I/O
// context with its own deadline. See the rules in exprt_http.h.

#include <memory>
#include <new>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <utility>

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/url/parse.hpp>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "core/base64.h"
#include "core/credential_headers.h"
#include "core/http_exchange.h"
#include "core/secret_refs.h"
#include "core/tls_context.h"
#include "core/waits.h"
#include "features/exprt_http.h"

namespace feature {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace ssl = boost::asio::ssl;
using boost::system::error_code;
using tcp = boost::asio::ip::tcp;

namespace {

// The case numbers are the values of ExprtHttpErr. An enumerator added there needs its own case
// here, or its text is "Unknown", the answer for values such as 1 that have no case.
class ExprtHttpErrCatImpl final : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "Send HTTP Requests"; }
  std::string message(int ev) const override {
    switch (ev) {
      case 2: return "Endpoint name is blank.";
      case 3: return "Endpoint is not found.";
      case 4: return "Resource path is not set.";
      case 5: return "HTTP response status is not successful.";
      case 6: return "No message formatters.";
      case 7: return "Invalid filter.";
      case 8:
        return "Resource path contains characters that are not allowed in an HTTP request "
               "target.";
      case 9:
        return "Endpoint URL names no host: it must start with \"http://\" or \"https://\" "
               "(for example http://localhost:8080).";
      default: return "Unknown";
    }
  }
};

// Keeps a configured value on one header line: "a\r\nB: c" comes out as "aB: c", so the text after
// the break cannot become a header of its own.
std::string WithoutCrLf(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != '\r' && c != '\n') out += c;
  return out;
}

// `text`, a message serialised as HTTP/1.1, with the value of every credential header of its
// header block redacted: "Authorization" and "Proxy-Authorization" as RedactAuthorization
// gives them, any other (Cookie, Set-Cookie, X-Api-Key, ...) as "<redacted>". The start line
// and the body stay as they are.
std::string RedactCredentialHeaders(std::string text) {
  // The first line break ends the start line, so the scan begins with the first header. A text
  // without any "\r\n" comes back unchanged.
  std::size_t line = text.find("\r\n");
  while (line != std::string::npos) {
    const std::size_t start = line + 2;
    const std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos || end == start) break;  // the end of the header block
    const std::size_t colon = text.find(':', start);
    // The search for the colon does not stop at the line's end, so a hit past `end` belongs to a
    // later line and this one is skipped.
    if (colon != std::string::npos && colon < end) {
      const std::string_view name(text.data() + start, colon - start);
      if (core::IsCredentialHeader(name)) {
        std::size_t value_start = colon + 1;
        while (value_start < end && (text[value_start] == ' ' || text[value_start] == '\t'))
          ++value_start;
        const std::string_view value(text.data() + value_start, end - value_start);
        const std::string shown = boost::algorithm::iends_with(name, "authorization")
                                      ? RedactAuthorization(value)
                                      : std::string("<redacted>");
        text.replace(value_start, end - value_start, shown);
      }
    }
    // Searched again from `start`, because the replacement may have changed the line's length and
    // `end` no longer marks its break. `start` lies before the changed part and stays valid.
    line = text.find("\r\n", start);
  }
  return text;
}

// The state of one SendRequest call. It holds references and views of the caller's arguments and
// of the result's log, so it must not outlive that call. Entries written before a failure are
// already in the result.
struct Exchange {
  const HttpEndpoint& endpoint;
  std::string_view target;
  std::string_view body;
  bool with_log;
  std::string& log;
  std::string verify_error;  // the TLS library's text of the last failed certificate check

  void Note(std::string_view text) {
    if (with_log) AppendLogLine(log, "* ", text);
  }

  // The request is built once connected, so that its log follows the connection's.
  void FillRequest(ExprtHttp::Request& request, const ExprtHttp::Target& where) {
    // The assignment replaces the whole request, so the body can only go in after it, and
    // prepare_payload comes last because it takes the length from the body. A "Content-Length"
    // among the configured headers is overwritten there with the real size.
    request = ExprtHttp::BuildRequest(endpoint, where.host_and_port, target);
    request.body().assign(body.data(), body.size());
    request.prepare_payload();  // POST and PUT always get "Content-Length", "0" included
    if (with_log) {
      std::ostringstream text;
      text << request;
      AppendLogLines(log, "C: ", RedactCredentialHeaders(text.str()));
    }
  }

  // Returns an empty code once a reply has been read, leaving it in `reply_`, and otherwise the
  // error of the first step that failed. Exceptions pass through to SendRequest, which turns them
  // into codes.
  error_code Run() {
    Note("Connecting to " + endpoint.server);
    asio::io_context ioc;
    auto where = ExprtHttp::MakeTarget(endpoint.server, ioc);
    if (!where) return where.error();
    // The length 5 is given because the list ends in a NUL: without it the view would stop after
    // four characters and a NUL in the target would pass. An empty target is let through, since
    // BuildRequest makes it "/".
    if (!target.empty() && target.find_first_of(std::string_view(" \t\n\r\0", 5)) !=
                               std::string_view::npos)
      return ExprtHttpErr::ForbiddenTargetChar;

    auto context = core::MakeSingleVersionTlsContext(core::TlsSide::kClient, 12);
    if (!context) return context.error();
    // The trust store is read only for "https". With verify_peer the handshake fails when the
    // server's chain does not end in one of the loaded certificates.
    if (where->tls) {
      LoadSystemCertificates(**context);
      (*context)->set_verify_mode(ssl::verify_peer);
    }

    core::HttpExchangeOptions options;
    options.step_limit = core::Wait(core::WaitId::HttpExportStep);
    options.tls = context->get();
    // The hooks refer to `where` and to this object, which both live until HttpExchange has
    // returned.
    options.before_write = [&](ExprtHttp::Request& request) { FillRequest(request, *where); };
    options.note = [this](std::string_view text) { Note(text); };
    options.verify_error = &verify_error;
    const core::HttpPeer peer{where->addresses, where->host, where->tls};
    // Handed over empty and filled by the before_write hook, so the password is not expanded for a
    // connection that never came up.
    ExprtHttp::Request request;
    auto exchanged = core::HttpExchange(ioc, peer, request, options);
    if (!exchanged) return exchanged.error();
    core::HttpResponse& reply = exchanged->message;
    // Logged before the body is moved out below; afterwards the log would show a reply without its
    // body.
    if (with_log) {
      std::ostringstream text;
      text << reply;
      AppendLogLines(log, "S: ", RedactCredentialHeaders(text.str()));
    }
    // Any status counts as success here, a 404 too. Process is what turns a status outside 200 to
    // 299 into an error.
    reply_ = ExprtHttp::Reply{static_cast<std::int32_t>(reply.result_int()),
                              std::move(reply.body())};
    return {};
  }

  ExprtHttp::Reply reply_;
};

}  // namespace

// One instance serves the whole process, because Boost.System compares categories without an id by
// address: codes from two instances would not be equal.
const boost::system::error_category& ExprtHttpErrCat() noexcept {
  static const ExprtHttpErrCatImpl category;
  return category;
}

// A value of one word may be the secret itself, so it is hidden whole: "abc123" gives
// "<redacted>", while "Basic abc123" keeps its scheme and gives "Basic <redacted>". The search
// starts at 1, so a space in first place does not count as the end of a scheme.
std::string RedactAuthorization(std::string_view value) {
  if (value.find(' ', 1) == std::string_view::npos) return "<redacted>";
  return std::string(value.substr(0, value.find(' '))) + " <redacted>";
}

void AppendLogLine(std::string& log, std::string_view prefix, std::string_view text) {
  if (!log.empty()) log += '\n';
  log += prefix;
  log += text;
}

// With the prefix "C: ", the text "a\r\n\r\nb\n" gives the entries "C: a", "C: " and "C: b".
void AppendLogLines(std::string& log, std::string_view prefix, std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // Worked out before `end` is clamped: a last line without a line feed puts `next` at the
    // text's size, which ends the loop.
    const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    AppendLogLine(log, prefix, line);
    start = next;
  }
}

void LoadSystemCertificates(asio::ssl::context& context) {
  core::LoadSystemCertificates(context);
}

boost::system::result<ExprtHttp::Target> ExprtHttp::MakeTarget(std::string_view server,
                                                              asio::io_context& ioc) {
  // Comes first so that a URL without a host is refused before anything is resolved. The check
  // returns only a code, hence the second parse below.
  if (const boost::system::error_code ec = CheckServerUrl(server)) return ec;
  auto url = boost::urls::parse_uri(server);
  if (!url) return url.error();
  Target where;
  const std::string_view scheme = url->scheme();
  where.tls = boost::algorithm::iequals(scheme, "https");
  where.host = url->host();
  where.host_and_port = std::string(url->encoded_host_and_port());
  std::string service;
  if (url->has_port()) {
    service = url->port();
  } else if (where.tls) {
    service = "443";
  } else if (boost::algorithm::iequals(scheme, "http")) {
    service = "80";
  } else {
    service = boost::algorithm::to_lower_copy(std::string(scheme));
  }

  auto addresses = core::ResolveHttpHost(ioc, where.host, service,
                                           core::Wait(core::WaitId::HttpExportStep));
  if (!addresses) return addresses.error();
  where.addresses = std::move(*addresses);
  return where;
}

ExprtHttp::Request ExprtHttp::BuildRequest(const HttpEndpoint& endpoint,
                                           std::string_view host_and_port,
                                           std::string_view target) {
  Request request;
  request.method(boost::algorithm::iequals(endpoint.request_type, "PUT") ? http::verb::put
                                                                          : http::verb::post);
  request.version(11);
  // An empty resource asks for the root: a request line needs a target.
  request.target(target.empty() ? std::string_view("/") : std::string_view(target));
  // The order decides who wins, as `set` replaces a header of the same name: a configured "Host"
  // or "Content-Type" overrides the ones set here, and the "Authorization" built from the user
  // name and password overrides a configured one.
  request.set(http::field::host, host_and_port);
  request.set(http::field::user_agent, WithoutCrLf(endpoint.user_agent));
  request.set(http::field::content_type, WithoutCrLf(endpoint.content_type));
  const std::string_view headers = endpoint.headers;
  std::size_t start = 0;
  // Cutting at either character makes an empty line between the CR and the LF of a pair, which is
  // skipped for want of a colon. For "A: 1\r\nB: 2" the starts are 0, 5 and 6, and the next one,
  // 11, is past the size of 10 and ends the loop.
  while (start <= headers.size()) {
    std::size_t end = headers.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = headers.size();
    const std::string_view line = headers.substr(start, end - start);
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && colon != 0)
      request.set(line.substr(0, colon), line.substr(colon + 1));
    start = end + 1;
  }
  if (endpoint.authentication == 1) {
    std::string credentials = endpoint.username + ":" + core::ReadSecret(endpoint.password);
    std::string value = "Basic " + core::EncodeBase64(credentials);
    // Wiped as soon as the encoded form exists. OPENSSL_cleanse is used because a plain memset on
    // a string about to die may be optimised away.
    OPENSSL_cleanse(credentials.data(), credentials.size());
    // `set` throws std::length_error for a value that is too long, so the encoded credentials are
    // wiped on this path as well. The request keeps its own copy, which the wipe leaves intact.
    try {
      request.set(http::field::authorization, value);
    } catch (...) {
      OPENSSL_cleanse(value.data(), value.size());
      throw;
    }
    OPENSSL_cleanse(value.data(), value.size());
  }
  return request;
}

ExprtHttp::SendRequestResult ExprtHttp::SendRequest(const HttpEndpoint& endpoint,
                                                    std::string_view target,
                                                    std::string_view body, bool with_log) {
  SendRequestResult result;
  Exchange exchange{endpoint, target, body, with_log, result.log, {}, {}};
  error_code ec;
  // The specific handlers must stand before std::exception, their common base, which would
  // otherwise take them all and report every failure as an I/O error.
  try {
    ec = exchange.Run();
  } catch (const std::length_error&) {
    ec = http::error::header_limit;  // a header name or value the HTTP library cannot hold
  } catch (const boost::system::system_error& e) {
    ec = e.code();
  } catch (const std::bad_alloc&) {
    ec = make_error_code(boost::system::errc::not_enough_memory);
  } catch (const std::exception&) {
    ec = make_error_code(boost::system::errc::io_error);
  }
  if (!ec) {
    result.outcome = std::move(exchange.reply_);
    return result;
  }
  if (with_log) {
    std::string line = ec.message();
    // The code's message alone does not say what was wrong with the certificate, so the text of
    // the failed check follows in brackets.
    if (!exchange.verify_error.empty()) line += " (" + exchange.verify_error + ")";
    AppendLogLine(result.log, "! ", line);
  }
  // A default-made outcome holds a value, not an error: without this assignment a failed exchange
  // would look like a reply with status 0.
  result.outcome = ec;
  return result;
}

}  // namespace feature
