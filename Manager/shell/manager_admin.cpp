// The interfaces over the server's files and services: the collector, the server's own
// administration, viewer tabs and reports. Remote: the API resources; local: the server's data
// folder, its reports.db and the service manager.

#include <unistd.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value_from.hpp>
#include <boost/json/value_to.hpp>

#include "Manager/shell/manager_impl.h"
#include "Manager/shell/shell_detail.h"
#include "core/config_file.h"
#include "core/core_common.h"
#include "core/files.h"
#include "core/service_control.h"
#include "features/feature_cfg_json.h"
#include "options/tab_json.h"
#include "platform/service_manager.h"
#include "report/report_request_json.h"
#include "server/feature_files.h"
#include "server/object_ids.h"
#include "users_db/user_json.h"

namespace json = boost::json;
namespace fs = std::filesystem;
using boost::system::error_code;
using console::detail::NotAvailable;
using console::detail::ParseReply;

namespace {

constexpr std::uint8_t kEditBits = kAllowPost | kAllowPut | kAllowDelete;

// A file the console may replace: it exists and is writable, or it is missing and its folder
// is writable.
bool FileWritable(const fs::path& file) {
  std::error_code ec;
  if (fs::exists(file, ec)) return ::access(file.c_str(), W_OK) == 0;
  return ::access(file.parent_path().c_str(), W_OK) == 0;
}

}  // namespace

// IServer.

bool ManagerImpl::CanSendTestEmail() {
  if (IsRemote()) return ApiAllows("send-test-email", kAllowPost);
  return false;
}
bool ManagerImpl::CanSendTestHttpRequest() {
  if (IsRemote()) return ApiAllows("send-test-http-request", kAllowPost);
  return false;
}

ManagerImpl::Result<std::string> ManagerImpl::StartTestEmail(const SmtpProfile&,
                                                             const std::string&) {
  return NotAvailable();
}
ManagerImpl::Result<std::string> ManagerImpl::StartTestHttpRequest(const HttpEndpoint&,
                                                                   const std::string&,
                                                                   const std::string&) {
  return NotAvailable();
}
ManagerImpl::Result<json::value> ManagerImpl::GetTestResult(const std::string&) {
  return NotAvailable();
}
ManagerImpl::Result<ManagerImpl::Counter> ManagerImpl::EnumServerLogs(Counter,
                                                                      std::vector<std::int64_t>&) {
  return NotAvailable();
}
ManagerImpl::Result<std::int64_t> ManagerImpl::LoadServerLog(std::vector<logs::Record>&,
                                                             std::int64_t, std::int64_t) {
  return NotAvailable();
}
// Secrets and certificates: through the API only (the server's stores are its own).
ManagerImpl::Result<void> ManagerImpl::AddSecret(const std::string& name,
                                                 const std::string& description,
                                                 const std::string& value) {
  if (!IsRemote()) return NotAvailable();
  json::object body{{"name", name}, {"description", description}, {"value", value}};
  auto reply = ApiSend("POST", "secret", json::serialize(body));
  if (!reply) return reply.error();
  return {};
}
ManagerImpl::Result<void> ManagerImpl::DeleteSecret(const std::string& name) {
  if (!IsRemote()) return NotAvailable();
  auto reply = ApiDelete("secret?name=" + UrlEscape(name));
  if (!reply) return reply.error();
  return {};
}
ManagerImpl::Result<std::vector<std::pair<std::string, std::string>>> ManagerImpl::EnumSecrets(
    bool with_descriptions) {
  if (!IsRemote()) return NotAvailable();
  auto reply = ApiGetJson(with_descriptions ? "secrets?description=" : "secrets");
  if (!reply) return reply.error();
  const json::array* a = reply->if_array();
  if (a == nullptr) return NotAvailable();
  std::vector<std::pair<std::string, std::string>> secrets;
  for (const json::value& e : *a) {
    const json::array* pair = e.if_array();
    if (pair && pair->size() == 2 && (*pair)[0].is_string() && (*pair)[1].is_string())
      secrets.emplace_back(std::string((*pair)[0].get_string()),
                           std::string((*pair)[1].get_string()));
  }
  return secrets;
}
bool ManagerImpl::CanEditSecrets() {
  if (IsRemote()) return ApiAllows("secret", kAllowPost | kAllowDelete);
  return false;
}
ManagerImpl::Result<void> ManagerImpl::AddCertificateWithKey(const std::string& certificate,
                                                             const std::string& key,
                                                             const std::string& name) {
  if (!IsRemote()) return NotAvailable();
  json::object body{{"name", name}, {"cert", certificate}, {"key", key}};
  auto reply = ApiSend("POST", "certificate", json::serialize(body));
  if (!reply) return reply.error();
  return {};
}
ManagerImpl::Result<void> ManagerImpl::AddCertificate(const std::string& certificate,
                                                      const std::string& name) {
  if (!IsRemote()) return NotAvailable();
  json::object body{{"name", name}, {"cert", certificate}};
  auto reply = ApiSend("POST", "certificate", json::serialize(body));
  if (!reply) return reply.error();
  return {};
}
ManagerImpl::Result<void> ManagerImpl::DeleteCertificate(const std::string& name) {
  if (!IsRemote()) return NotAvailable();
  auto reply = ApiDelete("certificate?name=" + UrlEscape(name));
  if (!reply) return reply.error();
  return {};
}
ManagerImpl::Result<std::vector<core::CertificateInfo>> ManagerImpl::EnumCertificates() {
  return NotAvailable();
}
ManagerImpl::Result<std::string> ManagerImpl::GetPublicCertificatePem(const std::string& name) {
  if (!IsRemote()) return NotAvailable();
  auto reply = ApiGetJson("certificate?name=" + UrlEscape(name));
  if (!reply) return reply.error();
  if (!reply->is_string()) return NotAvailable();
  return std::string(reply->get_string());
}
bool ManagerImpl::CanEditCertificates() {
  if (IsRemote()) return ApiAllows("certificate", kAllowPost | kAllowDelete);
  return false;
}

ManagerImpl::Result<fs::path> ManagerImpl::GetStorageDir() {
  if (IsRemote()) {
    auto reply = ApiGetJson("storage-dir");
    if (!reply) return reply.error();
    if (!reply->is_string()) return NotAvailable();
    return fs::path(std::string(reply->get_string()));
  }
  if (IsLocal()) return core::LoadStorageConfig(false);
  return NotAvailable();
}

ManagerImpl::Result<void> ManagerImpl::SetStorageDir(const fs::path& folder) {
  // Only on this machine: moving the storage of a remote server is not offered.
  if (!IsLocal()) return NotAvailable();
  if (folder.empty() || !folder.is_absolute()) return NotAvailable();
  return core::SaveStorageConfig(folder);
}

bool ManagerImpl::CanSetStorageDir() {
  return IsLocal() && FileWritable(core::GetStorageConfigFile(false));
}

ManagerImpl::Result<IServer::StorageLimits> ManagerImpl::GetStorageLimits() {
  if (IsRemote()) {
    auto reply = ApiGetJson("storage-limits");
    if (!reply) return reply.error();
    const json::object* o = reply->if_object();
    if (o == nullptr) return NotAvailable();
    StorageLimits limits;
    if (const json::value* h = o->if_contains("keep_hours"); h && h->is_number())
      limits.keep_hours = h->to_number<std::int64_t>();
    if (const json::value* g = o->if_contains("keep_gb"); g && g->is_number())
      limits.keep_gb = g->to_number<std::int64_t>();
    return limits;
  }
  if (IsLocal() && IsStorageOpen()) {
    auto hours = index_.GetSettingInt("KeepHours");
    if (!hours) return hours.error();
    auto gb = index_.GetSettingInt("KeepGB");
    if (!gb) return gb.error();
    return StorageLimits{*hours, *gb};
  }
  return NotAvailable();
}

ManagerImpl::Result<void> ManagerImpl::SetStorageLimits(const StorageLimits& limits) {
  if (IsRemote()) {
    json::object body{{"keep_hours", limits.keep_hours}, {"keep_gb", limits.keep_gb}};
    auto reply = ApiSend("PUT", "storage-limits", json::serialize(body));
    if (!reply) return reply.error();
    return {};
  }
  // Locally the running server must take the new limits over; that needs its own request.
  return NotAvailable();
}

bool ManagerImpl::CanEditStorageLimits() {
  if (IsRemote()) return ApiAllows("storage-limits", kAllowPut);
  return false;
}

// IReports.

ManagerImpl::Result<ManagerImpl::Counter> ManagerImpl::LoadReportRecords(
    Counter known, std::int32_t days, std::vector<report::Record>& out) {
  if (IsRemote()) return NotAvailable();
  if (!IsLocal()) return NotAvailable();
  return records_.LoadIfChanged(known, days, out);
}
namespace {
// "tm" of a {"tm": n} reply.
boost::system::result<std::int64_t> TmOfReply(const std::string& text) {
  auto v = ParseReply(text);
  if (!v) return v.error();
  const json::object* o = v->if_object();
  const json::value* tm = o ? o->if_contains("tm") : nullptr;
  if (tm == nullptr || !tm->is_int64()) return NotAvailable();
  return tm->get_int64();
}
}  // namespace

// Scheduling needs the server's zone to compute a report's range: through the API only.
ManagerImpl::Result<std::int64_t> ManagerImpl::ScheduleReport(const report::Request& request) {
  if (!IsRemote()) return NotAvailable();
  auto reply = ApiSend("POST", "report", json::serialize(json::value_from(request)));
  if (!reply) return reply.error();
  return TmOfReply(*reply);
}
ManagerImpl::Result<std::int64_t> ManagerImpl::ModifyReport(std::int64_t tm,
                                                            const report::Request& request) {
  if (!IsRemote()) return NotAvailable();
  auto reply =
      ApiSend("PUT", "report?tm=" + std::to_string(tm), json::serialize(json::value_from(request)));
  if (!reply) return reply.error();
  return TmOfReply(*reply);
}
ManagerImpl::Result<void> ManagerImpl::CancelReport(std::int64_t tm) {
  if (IsRemote()) {
    auto reply = ApiSend("PUT", "report?tm=" + std::to_string(tm),
                         json::serialize(json::object{{"cancel", true}}));
    if (!reply) return reply.error();
    return {};
  }
  if (IsLocal()) return records_.ChangeStatus(tm);
  return NotAvailable();
}
// The server deletes a report's output file together with its row.
ManagerImpl::Result<void> ManagerImpl::DeleteReport(std::int64_t tm, bool /*delete_file*/) {
  if (!IsRemote()) return NotAvailable();
  auto reply = ApiDelete("report?tm=" + std::to_string(tm));
  if (!reply) return reply.error();
  return {};
}
ManagerImpl::Result<void> ManagerImpl::OpenReport(std::int64_t, const fs::path&) {
  return NotAvailable();
}
ManagerImpl::Result<fs::path> ManagerImpl::GenerateReport(const report::Request&) {
  return NotAvailable();
}
IReports::Access ManagerImpl::GetReportAccess() {
  if (IsRemote()) {
    const std::uint8_t bits = ApiAllowed("report");
    return {(bits & kAllowDelete) != 0, (bits & kAllowPut) != 0, (bits & kAllowPost) != 0};
  }
  if (IsLocal()) return {true, true, true};
  return {};
}
