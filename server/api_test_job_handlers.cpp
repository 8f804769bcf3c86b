// The test job handlers of the management API: a test e-mail through an account and a test
// request to an HTTP endpoint, each started as a job of core::TestJobs (the jobs and their
// secret rule are server/test_job_functions.h's) and polled by id.

#include <optional>
#include <string>
#include <string_view>

#include <boost/json.hpp>

#include "email/smtp_profile_json.h"
#include "features/http_endpoint_json.h"
#include "core/core_common.h"
#include "core/files.h"
#include "core/log_limiter.h"
#include "features/exprt_http.h"
#include "server/api_query.h"
#include "server/body_shape.h"
#include "server/detail_admin_fields.h"
#include "server/server.h"
#include "server/test_job_functions.h"

namespace core {

namespace json = boost::json;
namespace errc = boost::system::errc;
using boost::system::result;
using Context = ui::Server::Context;

namespace {

boost::system::error_code InvalidArgument() {
  return errc::make_error_code(errc::invalid_argument);
}

// The record of a test with its masked credentials restored from the stored record of its
// name; refused when the session's role may not send what it carries where it points.
std::optional<boost::system::error_code> PrepareRecord(const Context& context,
                                                       json::value& record, TestRecord kind,
                                                       std::string_view field) {
  const json::value config =
      ParseStoredDocument(ReadFileData(GetServerConfigDir(false) / "server.config.json"));
  if (auto refused = PrepareTestRecord(record, config, kind, context.IsAdmin(), field))
    return RefusalError(context, *refused);
  return std::nullopt;
}

}  // namespace

result<std::string> Server::APISendTestEmail(const Context& context,
                                             const json::value& body) {
  static constexpr FieldRule kFields[] = {{"to", FieldKind::kName, true},
                                          {"account", FieldKind::kObject, true}};
  if (auto refused = CheckBodyShape(context, body, kFields)) return *refused;
  std::string to;
  const json::object* request = body.if_object();
  if (request)
    if (const json::value* v = request->if_contains("to"); v && v->is_string())
      to = std::string(v->get_string());
  const json::value* account_json = request ? request->if_contains("account") : nullptr;
  if (to.empty() || account_json == nullptr || !account_json->is_object())
    return InvalidArgument();
  json::value record = *account_json;
  if (auto refused = PrepareRecord(context, record, TestRecord::kEmailAccount, "account"))
    return *refused;
  SmtpProfile account = json::value_to<SmtpProfile>(record);
  auto id = test_jobs_.Start(MakeTestEmailJob(std::move(account), std::move(to)));
  if (!id) return id.error();
  return json::serialize(json::object{{"id", *id}});
}

result<std::string> Server::APISendTestHttpRequest(const Context& context,
                                                   const json::value& body) {
  static constexpr FieldRule kFields[] = {{"endpoint", FieldKind::kObject, true},
                                          {"resource", FieldKind::kText},
                                          {"body", FieldKind::kText}};
  if (auto refused = CheckBodyShape(context, body, kFields)) return *refused;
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
  json::value record = *endpoint_json;
  if (auto refused = PrepareRecord(context, record, TestRecord::kHttpEndpoint, "endpoint"))
    return *refused;
  HttpEndpoint endpoint = json::value_to<HttpEndpoint>(record);
  // Refused now, as a feature with this endpoint would be at its start, rather than by a
  // job result that comes later.
  if (const boost::system::error_code ec = feature::ExprtHttp::CheckServerUrl(endpoint.server))
    return ui::Server::Refuse(context, ec,
                              "endpoint.server \"" + CutForLog(endpoint.server, 200) +
                                  "\" cannot be used: " + ec.message());
  auto id = test_jobs_.Start(
      MakeTestHttpJob(std::move(endpoint), std::move(resource), std::move(payload)));
  if (!id) return id.error();
  return json::serialize(json::object{{"id", *id}});
}

result<std::string> Server::APIGetTestResult(const Context& context) {
  auto id = RequireQueryText(context, "id");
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
