// The test job handlers of the management API: a test e-mail through an account and a test
// request to an HTTP endpoint, each started as a job of core::TestJobs and polled by id.
// Invariants: (1) a job's closure owns copies of everything it uses, never the server; (2) an
// account or endpoint holding a "%name%" secret reference is used only when it goes to the host
// and port of the configured account or endpoint of that name, so a test cannot send a stored
// secret elsewhere; otherwise the job ends with an error result and nothing is expanded;
// (3) transcripts come from the senders, which redact every credential.

#include <algorithm>
#include <cctype>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json.hpp>
#include <boost/url/parse.hpp>
#include <fmt/chrono.h>
#include <fmt/format.h>

#include "core/files.h"
#include "core/core_common.h"
#include "email/send_email.h"
#include "email/smtp_profile_json.h"
#include "features/exprt_http.h"
#include "features/http_endpoint_json.h"
#include "features/profiles.h"
#include "server/api_query.h"
#include "server/send_test_email.h"
#include "server/server.h"

namespace core {

namespace json = boost::json;
namespace errc = boost::system::errc;
using boost::system::result;
using Context = ui::Server::Context;

namespace {

constexpr char kSecretMismatch[] =
    "The account refers to a stored secret but does not match the configured account of its "
    "name (host and port); save the account first";

boost::system::error_code InvalidArgument() {
  return errc::make_error_code(errc::invalid_argument);
}

// True when `text` holds a "%name%" reference (a non-empty name between two "%").
bool HasSecretReference(std::string_view text) {
  const auto first = text.find('%');
  if (first == std::string_view::npos) return false;
  const auto second = text.find('%', first + 1);
  return second != std::string_view::npos && second > first + 1;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The accounts of server.config.json as stored (empty when it cannot be read).
feature::Profiles ConfiguredProfiles() {
  auto config = ReadJsonFile(GetServerConfigDir(false) / "server.config.json");
  if (!config) return {};
  return feature::LoadProfiles(*config);
}

bool SmtpUsesSecret(const SmtpProfile& a) {
  return HasSecretReference(a.server) || HasSecretReference(a.login) ||
         HasSecretReference(a.password) || HasSecretReference(a.from);
}

// Host (lower case) and port of an endpoint's server URL; nullopt when it is no URL.
std::optional<std::pair<std::string, std::uint16_t>> UrlHostPort(std::string_view server) {
  auto url = boost::urls::parse_uri(server);
  if (!url) return std::nullopt;
  std::uint16_t port = url->port_number();
  if (!url->has_port()) {
    const std::string scheme = Lower(url->scheme());
    port = scheme == "https" ? 443 : scheme == "http" ? 80 : 0;
  }
  return std::make_pair(Lower(url->encoded_host().decode()), port);
}

bool HttpUsesSecret(const HttpEndpoint& e) {
  return HasSecretReference(e.server) || HasSecretReference(e.headers) ||
         HasSecretReference(e.username) || HasSecretReference(e.password) ||
         HasSecretReference(e.user_agent) || HasSecretReference(e.content_type);
}

// Whether the account may be used: no secret reference, or the host and port of the
// configured account of its name.
bool SmtpAllowed(const SmtpProfile& account) {
  if (!SmtpUsesSecret(account)) return true;
  const auto configured = ConfiguredProfiles().FindSmtpProfile(account.name);
  return configured && Lower(configured->server) == Lower(account.server) &&
         configured->port == account.port && !HasSecretReference(account.server);
}

bool HttpAllowed(const HttpEndpoint& endpoint) {
  if (!HttpUsesSecret(endpoint)) return true;
  if (HasSecretReference(endpoint.server)) return false;
  const auto profiles = ConfiguredProfiles();
  const auto it = profiles.http_endpoints.find(endpoint.name);
  if (it == profiles.http_endpoints.end()) return false;
  const auto mine = UrlHostPort(endpoint.server);
  const auto theirs = UrlHostPort(it->second.server);
  return mine && theirs && *mine == *theirs;
}

}  // namespace

result<feature::SendEmailResult> SendTestEmail(const SmtpProfile& account,
                                               const std::string& recipients) {
  const auto now = std::chrono::time_point_cast<std::chrono::seconds>(
      std::chrono::system_clock::now());
  const std::string body = fmt::format("UTC: {:%Y-%m-%d %H:%M:%S}\n", now);
  return feature::SendEmail(account, recipients, "Brindle Test", body, true);
}

result<std::string> Server::APISendTestEmail(const Context& /*context*/,
                                             const json::value& body) {
  std::string to;
  const json::object* request = body.if_object();
  if (request)
    if (const json::value* v = request->if_contains("to"); v && v->is_string())
      to = std::string(v->get_string());
  const json::value* account_json = request ? request->if_contains("account") : nullptr;
  if (to.empty() || account_json == nullptr || !account_json->is_object())
    return InvalidArgument();
  SmtpProfile account = json::value_to<SmtpProfile>(*account_json);
  auto id = test_jobs_.Start([account = std::move(account), to = std::move(to)]() -> json::value {
    if (!SmtpAllowed(account)) return TestJobs::ErrorResult(kSecretMismatch);
    auto sent = SendTestEmail(account, to);
    const feature::SendEmailResult& r = sent.value();
    return json::object{{"status", "done"},
                        {"kind", "email"},
                        {"result", r.error_text},
                        {"transcript", r.transcript}};
  });
  if (!id) return id.error();
  return json::serialize(json::object{{"id", *id}});
}

result<std::string> Server::APISendTestHttpRequest(const Context& /*context*/,
                                                   const json::value& body) {
  const json::object* request = body.if_object();
  if (request == nullptr) return InvalidArgument();
  auto text = [request](std::string_view key) {
    const json::value* v = request->if_contains(key);
    return v && v->is_string() ? std::string(v->get_string()) : std::string();
  };
  std::string resource = text("resource");
  std::string payload = text("body");
  const json::value* endpoint_json = request->if_contains("endpoint");
  if (endpoint_json == nullptr || !endpoint_json->is_object()) return InvalidArgument();
  HttpEndpoint endpoint = json::value_to<HttpEndpoint>(*endpoint_json);
  auto id = test_jobs_.Start([endpoint = std::move(endpoint), resource = std::move(resource),
                              payload = std::move(payload)]() -> json::value {
    if (!HttpAllowed(endpoint)) return TestJobs::ErrorResult(kSecretMismatch);
    auto sent = feature::ExprtHttp::SendRequest(endpoint, resource, payload, true);
    if (sent.outcome)
      return json::object{
          {"status", "done"},
          {"kind", "http"},
          {"result", json::object{{"code", sent.outcome->status}, {"body", sent.outcome->body}}},
          {"transcript", sent.log}};
    return json::object{{"status", "done"},
                        {"kind", "error"},
                        {"message", sent.outcome.error().message()},
                        {"transcript", sent.log}};
  });
  if (!id) return id.error();
  return json::serialize(json::object{{"id", *id}});
}

result<std::string> Server::APIGetTestResult(const Context& context) {
  auto id = RequireQueryText(context.query, "id");
  if (!id) return id.error();
  if (id->empty()) return InvalidArgument();
  return json::serialize(test_jobs_.GetResult(*id));
}

void Server::AddTestJobAPIHandlers(ui::Server& web) {
  web.AddPostHandler("send-test-email", [this](const Context& c, const json::value& body) {
    return APISendTestEmail(c, body);
  });
  web.AddPostHandler("send-test-http-request", [this](const Context& c, const json::value& body) {
    return APISendTestHttpRequest(c, body);
  });
  web.AddGetHandler("test-result", [this](const Context& c) { return APIGetTestResult(c); });
}

}  // namespace core
