// The server log of IServer and the reports interface. Remote: the API resources; local: the
// server's reports.db.

#include <unistd.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value_from.hpp>
#include <boost/json/value_to.hpp>

#include "Manager/shell/manager_impl.h"
#include "Manager/shell/log_backend.h"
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

// IServer: the server log (the status tabs' part).

ManagerImpl::Result<ManagerImpl::Counter> ManagerImpl::EnumServerLogs(
    Counter known, std::vector<std::int64_t>& days) {
  return console::detail::EnumLogs(*this, console::detail::LogService::kServer, known, days);
}
ManagerImpl::Result<std::int64_t> ManagerImpl::LoadServerLog(std::vector<logs::Record>& out,
                                                             std::int64_t day,
                                                             std::int64_t offset) {
  return console::detail::LoadLog(*this, console::detail::LogService::kServer, out, day, offset);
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
