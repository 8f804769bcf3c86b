// The report history handlers: list the rows, schedule a report, change or cancel a scheduled
// one, delete a row with its output, fetch the output of a done report. The history is the
// report engine's report::Records, which serialises its own statements; the engine thread works
// on the same rows meanwhile, so no handler assumes a row stays as it read it.

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <boost/json.hpp>
#include <fmt/format.h>

#include "core/files.h"
#include "core/text.h"
#include "report/generator.h"
#include "report/records.h"
#include "report/template_json.h"
#include "report/report_request.h"
#include "report/report_request_json.h"
#include "server/api_query.h"
#include "server/body_shape.h"
#include "server/api_table.h"
#include "server/report_files.h"
#include "server/report_schedule.h"
#include "server/server.h"
#include "storage/index.h"
#include "storage/request_range_json.h"
#include "storage/sqlite_stmt.h"
#include "syslog/enclosure.h"
#include "syslog/filter_expr.h"
#include "syslog/printer.h"

namespace core {

namespace fs = std::filesystem;
namespace json = boost::json;
namespace errc = boost::system::errc;
using boost::system::result;
using Context = ui::Server::Context;

namespace {

// Why a request body cannot run as its sender meant, or nothing. The reader keeps a default for
// every key it cannot read; for "type" and "at" a default is a different report: an unknown
// type would be stored and never run as asked, and an "at" that does not parse reads as
// 1970-01-01 and reports over every stored message.
std::optional<std::string> RequestProblem(const json::value& body) {
  const json::object* o = body.if_object();
  if (o == nullptr) return "The report request is not a JSON object.";
  std::int64_t type = 0;
  if (const json::value* t = o->if_contains("type")) {
    if (!t->is_int64() || t->get_int64() < 0 || t->get_int64() > 4)
      return "Unknown report type " + json::serialize(*t) + ": 0 to 4 are known.";
    type = t->get_int64();
  }
  const json::value* at = o->if_contains("at");
  if (at != nullptr) {
    const json::string* text = at->if_string();
    if (text == nullptr || !strg::ParseLocalTime(*text))
      return "The report time \"at\" " + json::serialize(*at) +
             " is not a date and time of the form 2024-05-01T08:30:00.";
  } else if (type == 1 || type == 2) {
    return "A report of type " + std::to_string(type) + " needs its time \"at\".";
  }
  return std::nullopt;
}

// The members the request reader takes; "type" and "at" are checked by RequestProblem.
constexpr FieldRule kRequestFields[] = {
    {"repeat_unit", FieldKind::kInteger}, {"repeat_num", FieldKind::kInteger},
    {"day_of_week", FieldKind::kInteger}, {"day_of_month", FieldKind::kInteger},
    {"filter", FieldKind::kObject},       {"range", FieldKind::kObject},
    {"template", FieldKind::kText}};
constexpr FieldRule kFilterFields[] = {{"min_severity", FieldKind::kInteger},
                                       {"max_severity", FieldKind::kInteger},
                                       {"group", FieldKind::kText},
                                       {"filter", FieldKind::kText},
                                       {"originators", FieldKind::kTextArray}};

boost::system::error_code InvalidArgument() {
  return errc::make_error_code(errc::invalid_argument);
}

std::int64_t Ms(const report::Record& r) { return r.Tm.time_since_epoch().count(); }

std::string TmReply(std::int64_t tm) { return json::serialize(json::object{{"tm", tm}}); }

// The "tm" parameter: a report's time as the reports list gives it, a whole decimal number. A
// text that is none would be read as the time 0 and answered as a report that is not there.
result<std::int64_t> ReportTime(const Context& context) {
  const std::optional<std::string> text = QueryText(context.query, "tm");
  const char* first = text ? text->c_str() : nullptr;
  char* end = nullptr;
  errno = 0;
  const long long value = first != nullptr ? std::strtoll(first, &end, 10) : 0;
  if (first == nullptr || text->empty() || end != first + text->size() || errno != 0 ||
      std::isspace(static_cast<unsigned char>(text->front())) || text->front() == '+')
    return BadParameter(context, "tm",
                        "the report's time (a whole number, as the reports list gives it) is "
                        "required.");
  return static_cast<std::int64_t>(value);
}

// The name of a done report's output file: the text after the last "/" or "\" (or after a
// drive's colon when there is neither); the whole text when that part is empty.
std::string OutputFileName(const std::string& info) {
  std::size_t start = info.find_last_of("/\\");
  if (start == std::string::npos)
    start = (info.size() >= 2 && info[1] == ':') ? 1 : std::string::npos;
  if (start == std::string::npos || start + 1 >= info.size()) return info;
  return info.substr(start + 1);
}

}  // namespace

report::Record Server::MakeReportRecord(const report::Request& request,
                                        const date::time_zone* zone) const {
  return core::MakeReportRecord(request, zone, clock_());
}

bool Server::AddReportHandler(const ApiRow& row) {
  ui::Server& web = *web_server_;
  const std::string resource(row.resource);
  if (row.handler == "APIGetReports") {
    web.AddGetHandler(resource, [this](const Context& c) { return APIGetReports(c); });
  } else if (row.handler == "APIPostReport") {
    web.AddPostHandler(resource, [this](const Context& c, const json::value& body) {
      return APIPostReport(c, body);
    });
  } else if (row.handler == "APIPutReport") {
    web.AddPutReplyHandler(resource, [this](const Context& c, const json::value& body) {
      return APIPutReport(c, body);
    });
  } else if (row.handler == "APIDeleteReport") {
    web.AddDeleteHandler(resource, [this](const Context& c) { return APIDeleteReport(c); });
  } else if (row.handler == "APIGetReportFile") {
    web.AddGetHandler(resource, [this](const Context& c) { return APIGetReportFile(c); });
  } else {
    return false;
  }
  return true;
}

result<std::string> Server::APIGetReports(const Context& context) {
  auto known = QueryNumber(context, "ch");
  if (!known) return known.error();
  auto days = QueryNumber(context, "days");
  if (!days) return days.error();
  std::vector<report::Record> rows;
  auto counter = ReportRecords().LoadIfChanged(
      *known, static_cast<std::int32_t>(std::clamp<std::int64_t>(*days, INT32_MIN, INT32_MAX)),
      rows);
  if (!counter) return counter.error();
  json::object reply;
  reply["ch"] = *counter;
  if (*known != *counter) {
    json::array records;
    records.reserve(rows.size());
    for (report::Record& r : rows) {
      // The client sees the output file's name, never the server's folders.
      if (r.Status == report::kStatusGenerated && !r.Info.empty()) r.Info = OutputFileName(r.Info);
      records.push_back(json::value_from(r));
    }
    reply["records"] = std::move(records);
  }
  return json::serialize(reply);
}

std::optional<boost::system::error_code> Server::CheckReportRequest(const Context& context,
                                                                   const json::value& body) {
  if (auto problem = RequestProblem(body))
    return ui::Server::Refuse(context, InvalidArgument(), *problem);
  if (auto refused = CheckBodyShape(context, body, kRequestFields)) return refused;
  if (const json::value* filter = body.get_object().if_contains("filter"))
    if (auto refused = CheckBodyShape(context, *filter, kFilterFields, "filter")) return refused;
  const auto request = json::value_to<report::Request>(body);
  // What the report task loads when it starts: a template or a filter it cannot use would be
  // stored with a success reply and fail only at its time, or never run as asked.
  if (auto loaded = report::LoadTemplate(request.template_name, *index_); !loaded) {
    const bool missing = loaded.error() != report::TemplateErr::NotParsed;
    return ui::Server::Refuse(
        context,
        missing ? strg::MakeSqliteError(12) : InvalidArgument(),
        "Missing or unusable field \"template\" of the body: " +
            report::LoadFailureText(loaded.error(), request.template_name) +
            (missing ? " (no such report template)." : "."),
        missing ? boost::beast::http::status::not_found : boost::beast::http::status::bad_request);
  }
  // The template's commands are compiled at the report's start; one that does not compile
  // would fail the report only then.
  {
    syslog::Enclosure enclosure(index_.get());
    const auto template_name = request.template_name;
    auto loaded = report::LoadTemplate(template_name, *index_);
    const auto& cmds = loaded->collector.cmds;
    for (std::size_t n = 0; n < cmds.size(); ++n) {
      const std::string part = fmt::format("collector.cmds[{}]", n);
      std::string problem;
      if (auto compiled = syslog::FilterExpr::Compile(cmds[n].filter, enclosure); !compiled)
        problem = part + ".filter does not compile: " + compiled.error().message();
      else
        try {
          syslog::Printer printer(cmds[n].cmd, enclosure, syslog::Printer::SqlDialect::kSqlite);
        } catch (const std::exception& e) {
          problem = part + ".cmd does not compile: " + ExceptionMessage(e);
        }
      if (!problem.empty())
        return BadField(context, "template",
                        "the report template \"" + template_name + "\" cannot run: " + problem +
                            ". Correct the template first.");
    }
    // Its SQL scripts are run as the report runs them, on an empty scratch database of their
    // own: SQL that does not parse would fail the report only at its time.
    if (!loaded->collector.cmd_pre.empty() || !loaded->collector.cmd_post.empty()) {
      report::Generator trial(enclosure, *loaded);
      constexpr std::int64_t kHour = 3600;
      bool ran = false;
      try {
        ran = trial.Init(0, kHour, kHour) && trial.RunPost();
      } catch (const std::exception& e) {
        return BadField(context, "template",
                        "the report template \"" + template_name + "\" cannot run: " +
                            ExceptionMessage(e) + ". Correct the template first.");
      }
      if (!ran)
        return BadField(context, "template",
                        "the report template \"" + template_name + "\" cannot run: " +
                            trial.Error() + " (collector.cmd_pre or collector.cmd_post). Correct "
                            "the template first.");
    }
  }
  const strg::FilterRules& rules = request.filter;
  if (!rules.filter.empty()) {
    syslog::Enclosure enclosure(index_.get());
    auto compiled = syslog::FilterExpr::Compile(rules.filter, enclosure);
    if (!compiled)
      return BadField(context, "filter.filter",
                      "the filter does not compile: " + compiled.error().message());
  }
  if (!rules.group.empty()) {
    auto groups = index_->EnumGroupNames();
    if (!groups) return groups.error();
    if (std::find(groups->begin(), groups->end(), rules.group) == groups->end())
      return ui::Server::Refuse(context, strg::MakeSqliteError(12),
                                "Missing or unusable field \"filter.group\" of the body: there is "
                                "no group \"" + rules.group + "\".",
                                boost::beast::http::status::not_found);
  }
  return std::nullopt;
}

result<std::string> Server::APIPostReport(const Context& context, const json::value& body) {
  if (auto refused = CheckReportRequest(context, body)) return *refused;
  const auto request = json::value_to<report::Request>(body);
  const report::Record row = MakeReportRecord(request, tz_);
  auto tm = ReportRecords().ScheduleReport(row);
  if (!tm) return tm.error();
  return TmReply(tm->time_since_epoch().count());
}

result<std::string> Server::APIPutReport(const Context& context, const json::value& body) {
  auto tm = ReportTime(context);
  if (!tm) return tm.error();
  // A change names a report that is there: a request for another time would otherwise be
  // scheduled as a new report, and a cancel answered as done.
  auto exists = ReportRecords().Contains(*tm);
  if (!exists) return exists.error();
  if (!*exists)
    return ui::Server::Refuse(context, strg::MakeSqliteError(12),
                              fmt::format("No report has the time {}; POST report schedules one.",
                                          *tm),
                              boost::beast::http::status::not_found);
  if (const json::object* o = body.if_object()) {
    if (const json::value* cancel = o->if_contains("cancel"); cancel && cancel->is_bool()) {
      if (!cancel->get_bool()) return BadField(context, "cancel", "true is required.");
      if (auto changed = ReportRecords().ChangeStatus(*tm); !changed) return changed.error();
      return std::string();
    }
  }
  if (auto refused = CheckReportRequest(context, body)) return *refused;
  const auto request = json::value_to<report::Request>(body);
  const report::Record row = MakeReportRecord(request, tz_);
  if (Ms(row) == *tm) {
    if (auto modified = ReportRecords().ModifyReport(row); !modified) return modified.error();
    return TmReply(*tm);
  }
  // One transaction: a failed reschedule keeps the old row, a successful one leaves only the new.
  auto scheduled = ReportRecords().RescheduleReport(*tm, row);
  if (!scheduled) return scheduled.error();
  return TmReply(scheduled->time_since_epoch().count());
}

result<void> Server::APIDeleteReport(const Context& context) {
  auto tm = ReportTime(context);
  if (!tm) return tm.error();
  // A file that cannot be deleted keeps its row: without the row nothing would ever come back
  // for the file (the engine's expiry goes by rows), and the client would be told of a
  // deletion that did not happen. The next DELETE tries again.
  if (auto removed = DeleteReportOutput(*tm, ReportRecords().LoadInfo(*tm)); !removed)
    return ui::Server::Refuse(
        context, removed.error(),
        fmt::format("The report's output file could not be deleted ({}); the report is kept.",
                    ErrorMessage(removed.error())),
        boost::beast::http::status::internal_server_error);
  return ReportRecords().DeleteReport(*tm);
}

result<std::string> Server::APIGetReportFile(const Context& context) {
  auto tm = ReportTime(context);
  if (!tm) return tm.error();
  const std::string info = ReportRecords().LoadInfo(*tm);
  if (info.empty())
    return ui::Server::Refuse(context, InvalidArgument(),
                              fmt::format("No report of the time {} has an output file: it is "
                                          "unknown, still waiting or running, or failed.",
                                          *tm),
                              boost::beast::http::status::not_found);
  auto file = GetReportFile(*tm, info);
  if (!file)
    return ui::Server::Refuse(context, InvalidArgument(),
                              fmt::format("The output file of the report of the time {} is gone.",
                                          *tm),
                              boost::beast::http::status::not_found);
  // Streamed: a large page is sent a piece at a time, never held whole.
  auto body = std::make_shared<ui::JsonFileBody::value_type>();
  if (body->Open(*file)) return InvalidArgument();
  context.json_file = std::move(body);
  return std::string();
}

}  // namespace core
