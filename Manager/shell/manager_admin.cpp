// The server log of IServer and the reports interface. Remote: the API resources; local: the
// server's log files, reports.db and report output files.

#include <unistd.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value_from.hpp>
#include <boost/json/value_to.hpp>
#include <cctype>
#include <chrono>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

#include "Manager/common/console_text.h"
#include "Manager/common/res_strings.h"
#include "Manager/shell/item_access.h"
#include "Manager/shell/log_backend.h"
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
#include "server/report_files.h"
#include "server/report_schedule.h"
#include "users_db/user_json.h"

namespace json = boost::json;
namespace fs = std::filesystem;
using boost::system::error_code;
using console::detail::NotAvailable;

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

// IReports. Remote: the "reports", "report" and "report-file" resources; local: reports.db,
// which the server's report engine works on at the same time (SQLite arbitrates), and the
// engine's output files.

namespace {

using console::detail::Int64Member;
using console::detail::ParseListBody;
using console::detail::WaitCursor;

std::int64_t Ms(const report::Record::TimePoint& tm) { return tm.time_since_epoch().count(); }

std::string TmQuery(const char* resource, std::int64_t tm) {
  return std::string(resource) + "?tm=" + std::to_string(tm);
}

// "tm" of the {"tm": n} reply to a schedule or a change.
boost::system::result<std::int64_t> TmOfReply(const std::string& text) {
  auto v = ParseListBody(text, false);
  if (!v) return v.error();
  return Int64Member(*v, "tm");
}

// The kinds of report file the console hands to the desktop's opener. The name comes from the
// server or a template, and the desktop runs what it opens: a ".desktop" entry or a script
// would start a program.
bool SafeToOpen(const fs::path& file) {
  std::string ext = file.extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* safe : {".html", ".htm", ".txt", ".csv", ".json", ".xml"})
    if (ext == safe) return true;
  return false;
}

// The name a Save-as proposes for a report file: only the last component of the path the
// server gave, so the server cannot steer where the file goes ("a/b/" proposes "b").
std::string ProposedName(const fs::path& path) {
  std::string_view text = path.native();
  while (!text.empty() && (text.back() == '/' || text.back() == '\\')) text.remove_suffix(1);
  if (const auto cut = text.find_last_of("/\\"); cut != std::string_view::npos)
    text.remove_prefix(cut + 1);
  if (text == "." || text == "..") return {};
  return std::string(text);
}

}  // namespace

console::Result<fs::path> ReportFilePath(const std::string& info) {
  if (info.find('\0') != std::string::npos || core::ToValidUtf8(info) != info)
    return NotAvailable();
  return fs::path(info);
}

// Opens a report file with the desktop, or, for a kind the desktop might run, says where it is.
void ManagerImpl::OpenReportFile(const fs::path& file) {
  if (!SafeToOpen(file)) {
    if (desktop_hooks_.error_box)
      desktop_hooks_.error_box(
          LoadResString(22084),
          "The report file is not opened, since a file of this kind may start a program:\r\n\r\n" +
              file.string() + "\r\n\r\nOpen it yourself if you trust it.",
          "BRD_ERR_OPEN_REPORT");
    return;
  }
  // What the opener then does is the desktop's; a failed start shows as no window.
  if (desktop_hooks_.open_document) (void)desktop_hooks_.open_document(file);
}

namespace {

std::string ReportRecordsPath(console::Counter known, std::int32_t days) {
  return "reports?ch=" + std::to_string(known) + "&days=" + std::to_string(days);
}

// The reply of GET "reports": its counter, and the rows into `out` when it has them.
console::Result<console::Counter> ReadReportRecordsReply(const std::string& text,
                                                         std::vector<report::Record>& out) {
  auto reply = ParseListBody(text, false);
  if (!reply) return reply.error();
  auto counter = Int64Member(*reply, "ch");
  if (!counter) return counter.error();
  // The server sends the rows only when the counter moved; without them the caller's stay.
  if (const json::value* rows = reply->as_object().if_contains("records");
      rows != nullptr && rows->is_array())
    out = json::value_to<std::vector<report::Record>>(*rows);
  return counter;
}

}  // namespace

ManagerImpl::Result<ManagerImpl::Counter> ManagerImpl::LoadReportRecords(
    Counter known, std::int32_t days, std::vector<report::Record>& out) {
  if (IsRemote()) {
    auto text = ApiGet(ReportRecordsPath(known, days));
    if (!text) return text.error();
    return ReadReportRecordsReply(*text, out);
  }
  if (!IsLocal()) return NotAvailable();
  WaitCursor wait(hooks_.wait_cursor);
  return records_.LoadIfChanged(known, days, out);
}

IReports::RecordsLoader ManagerImpl::MakeReportRecordsLoader() {
  if (IsRemote()) {
    std::shared_ptr<RemoteConnection> fork = remote_.Fork();
    return [fork](Counter known, std::int32_t days,
                  std::vector<report::Record>& out) -> Result<Counter> {
      auto text = fork->Get(ReportRecordsPath(known, days));
      if (!text) return text.error();
      return ReadReportRecordsReply(*text, out);
    };
  }
  if (!IsLocal()) return {};
  // A connection of its own: the session's closes with the session.
  auto records = std::make_shared<report::Records>();
  return [records, file = core::GetReportsDbFile()](Counter known, std::int32_t days,
                                                    std::vector<report::Record>& out)
             -> Result<Counter> {
    if (!records->IsOpen()) {
      if (auto opened = records->CreateSchema(file); !opened) return opened.error();
    }
    return records->LoadIfChanged(known, days, out);
  };
}

ManagerImpl::Result<std::int64_t> ManagerImpl::ScheduleReport(const report::Request& request) {
  if (IsRemote()) {
    auto reply = ApiSend("POST", "report", json::serialize(json::value_from(request)));
    if (!reply) return reply.error();
    return TmOfReply(*reply);
  }
  if (!IsLocal() || zone_ == nullptr) return NotAvailable();
  WaitCursor wait(hooks_.wait_cursor);
  const report::Record row =
      core::MakeReportRecord(request, zone_, std::chrono::system_clock::now());
  auto tm = records_.ScheduleReport(row);
  if (!tm) return tm.error();
  return Ms(*tm);
}

ManagerImpl::Result<std::int64_t> ManagerImpl::ModifyReport(std::int64_t tm,
                                                            const report::Request& request) {
  if (IsRemote()) {
    auto reply =
        ApiSend("PUT", TmQuery("report", tm), json::serialize(json::value_from(request)));
    if (!reply) return reply.error();
    return TmOfReply(*reply);
  }
  if (!IsLocal() || zone_ == nullptr) return NotAvailable();
  WaitCursor wait(hooks_.wait_cursor);
  const report::Record row =
      core::MakeReportRecord(request, zone_, std::chrono::system_clock::now());
  if (Ms(row.Tm) == tm) {
    if (auto modified = records_.ModifyReport(row); !modified) return modified.error();
    return tm;
  }
  // The new row and the old row's removal are one transaction, as on the server: a failed
  // insert keeps the report the user had.
  auto moved = records_.RescheduleReport(tm, row);
  if (!moved) return moved.error();
  return Ms(*moved);
}

ManagerImpl::Result<void> ManagerImpl::CancelReport(std::int64_t tm) {
  if (IsRemote()) {
    auto reply = ApiSend("PUT", TmQuery("report", tm),
                         json::serialize(json::object{{"cancel", true}}));
    if (!reply) return reply.error();
    return {};
  }
  if (!IsLocal()) return NotAvailable();
  WaitCursor wait(hooks_.wait_cursor);
  return records_.ChangeStatus(tm);
}

ManagerImpl::Result<void> ManagerImpl::DeleteReport(std::int64_t tm, bool delete_file) {
  if (IsRemote()) {
    // The server deletes a report's output file together with its row.
    auto reply = ApiDelete(TmQuery("report", tm));
    if (!reply) return reply.error();
    return {};
  }
  if (!IsLocal()) return NotAvailable();
  WaitCursor wait(hooks_.wait_cursor);
  // The file by the row's own record, as the server's handler finds it; a file that cannot be
  // deleted keeps the row, so the report can still be found and deleted later.
  if (delete_file) {
    if (auto removed = core::DeleteReportOutput(tm, records_.LoadInfo(tm)); !removed)
      return removed.error();
  }
  return records_.DeleteReport(tm);
}

ManagerImpl::Result<void> ManagerImpl::OpenReport(std::int64_t tm, const fs::path& path) {
  if (IsRemote()) {
    std::string contents;
    {
      auto text = ApiGet(TmQuery("report-file", tm));
      if (!text) return text.error();
      auto reply = console::detail::ParseBody(*text);
      if (!reply) return reply.error();
      if (!reply->is_string()) return NotAvailable();
      contents.assign(reply->get_string().data(), reply->get_string().size());
    }
    if (!desktop_hooks_.save_as) return {};
    const std::optional<fs::path> target = desktop_hooks_.save_as(ProposedName(path));
    if (!target || target->empty()) return {};
    {
      WaitCursor wait(hooks_.wait_cursor);
      if (auto written = core::WriteFileData(*target, contents, core::WriteMode::Overwrite);
          !written)
        return written.error();
    }
    OpenReportFile(*target);
    return {};
  }
  if (!IsLocal()) return NotAvailable();
  WaitCursor wait(hooks_.wait_cursor);
  auto file = core::GetReportFolder(path);
  if (!file) return file.error();
  // The folder check accepts a name not written yet; only an existing file is opened.
  std::error_code ec;
  if (!fs::is_regular_file(*file, ec)) return NotAvailable();
  OpenReportFile(*file);
  return {};
}

IReports::Access ManagerImpl::GetReportAccess() {
  if (IsRemote()) {
    // A question, not an operation: a failed OPTIONS answers no and ends no session.
    auto bits = Remote().GetAllowedMethods("report");
    if (!bits) return {};
    return {(*bits & kAllowDelete) != 0, (*bits & kAllowPut) != 0, (*bits & kAllowPost) != 0};
  }
  if (IsLocal() && records_.IsOpen()) return {true, true, true};
  return {};
}
