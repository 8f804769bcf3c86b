// The test e-mail and the test HTTP request as jobs of core::TestJobs: see
// test_job_functions.h for their documents and rules.

#include "server/test_job_functions.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/json.hpp>
#include <boost/url/parse.hpp>
#include <fmt/chrono.h>
#include <fmt/format.h>

#include "core/core_common.h"
#include "core/files.h"
#include "email/send_email.h"
#include "features/exprt_http.h"
#include "features/profiles.h"
#include "server/send_test_email.h"

namespace core {

namespace json = boost::json;
using boost::system::result;

namespace {

// The message both jobs return when SmtpAllowed or HttpAllowed refuses the account.
constexpr char kSecretMismatch[] =
    "The account refers to a stored secret but does not match the configured account of its "
    "name (host and port); save the account first";

// True when `text` holds a "%name%" reference (a non-empty name between two "%").
bool HasSecretReference(std::string_view text) {
  // In "a%key%b" the signs are at 1 and 5, so there is a name between them; "100%" has no second
  // sign, and "%%" has them at 0 and 1 with nothing between.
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
  // Read at each check, so the comparison uses the accounts as they are stored when the job runs.
  // Without a readable file no account is found, and one that refers to a secret is refused.
  auto config = ReadJsonFile(GetServerConfigDir(false) / "server.config.json");
  if (!config) return {};
  return feature::LoadProfiles(*config);
}

// The name is not examined: it only serves to look up the configured account.
bool SmtpUsesSecret(const SmtpProfile& a) {
  return HasSecretReference(a.server) || HasSecretReference(a.login) ||
         HasSecretReference(a.password) || HasSecretReference(a.from);
}

// Host (lower case) and port of an endpoint's server URL; nullopt when it is no URL.
std::optional<std::pair<std::string, std::uint16_t>> UrlHostPort(std::string_view server) {
  auto url = boost::urls::parse_uri(server);
  if (!url) return std::nullopt;
  std::uint16_t port = url->port_number();
  // An absent port has to be filled in from the scheme, or a URL that spells out the default port
  // would not match one that omits it. Other schemes get 0.
  if (!url->has_port()) {
    const std::string scheme = Lower(url->scheme());
    port = scheme == "https" ? 443 : scheme == "http" ? 80 : 0;
  }
  // Escapes are decoded before lowering, so "ex%61mple.org" matches "example.org".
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
  // An account with only literal values needs no configured counterpart, so a new one can be
  // tested before it is saved.
  if (!SmtpUsesSecret(account)) return true;
  const auto configured = ConfiguredProfiles().FindSmtpProfile(account.name);
  // A reference in the server field is refused even when the configured text is identical, because
  // the comparison sees the unexpanded text and not the host it stands for.
  return configured && Lower(configured->server) == Lower(account.server) &&
         configured->port == account.port && !HasSecretReference(account.server);
}

bool HttpAllowed(const HttpEndpoint& endpoint) {
  if (!HttpUsesSecret(endpoint)) return true;
  // Tested before the configuration is read, since a host containing a reference cannot be
  // compared.
  if (HasSecretReference(endpoint.server)) return false;
  const auto profiles = ConfiguredProfiles();
  const auto it = profiles.http_endpoints.find(endpoint.name);
  if (it == profiles.http_endpoints.end()) return false;
  const auto mine = UrlHostPort(endpoint.server);
  const auto theirs = UrlHostPort(it->second.server);
  // Both URLs must parse: two that fail do not count as a match. The path is not compared, so an
  // endpoint may be tried with another one on the same host and port.
  return mine && theirs && *mine == *theirs;
}

}  // namespace

result<feature::SendEmailResult> SendTestEmail(const SmtpProfile& account,
                                               const std::string& recipients) {
  // Cut to whole seconds because %S would otherwise print the clock's fraction as well.
  const auto now = std::chrono::time_point_cast<std::chrono::seconds>(
      std::chrono::system_clock::now());
  const std::string body = fmt::format("UTC: {:%Y-%m-%d %H:%M:%S}\n", now);
  return feature::SendEmail(account, recipients, "Brindle Test", body, true);
}

TestJobs::JobFn MakeTestEmailJob(SmtpProfile account, std::string recipients) {
  // The closure owns its account and recipients, so it can run after the caller's objects are
  // gone. The secret check is inside it and precedes any sending.
  return [account = std::move(account), to = std::move(recipients)]() -> json::value {
    if (!SmtpAllowed(account)) return TestJobs::ErrorResult(kSecretMismatch);
    auto sent = SendTestEmail(account, to);
    // Only a failed call becomes an error document; otherwise error_text is passed on as the
    // result, next to the transcript.
    if (!sent) return TestJobs::ErrorResult(sent.error().message());
    return json::object{{"status", "done"},
                        {"kind", "email"},
                        {"result", sent->error_text},
                        {"transcript", sent->transcript}};
  };
}

TestJobs::JobFn MakeTestHttpJob(HttpEndpoint endpoint, std::string resource, std::string body) {
  return [endpoint = std::move(endpoint), resource = std::move(resource),
          payload = std::move(body)]() -> json::value {
    // As with e-mail, the check comes first, so a refused endpoint is never contacted.
    if (!HttpAllowed(endpoint)) return TestJobs::ErrorResult(kSecretMismatch);
    auto sent = feature::ExprtHttp::SendRequest(endpoint, resource, payload, true);
    if (sent.outcome)
      return json::object{
          {"status", "done"},
          {"kind", "http"},
          {"result", json::object{{"code", sent.outcome->status}, {"body", sent.outcome->body}}},
          {"transcript", sent.log}};
    // A failed request still ends as "done", with kind "error", rather than through ErrorResult:
    // this way the transcript collected up to the failure reaches the reader together with the
    // message.
    return json::object{{"status", "done"},
                        {"kind", "error"},
                        {"message", sent.outcome.error().message()},
                        {"transcript", sent.log}};
  };
}

}  // namespace core
