// One refresh of the Scheduled Reports tab over a long report history, by the console's own
// reader and rows: the local load from reports.db (counter -1, as every refresh asks), the
// remote reply's parse as the console reads it, then the merge into the tab's rows: the first
// one (every row new), one with nothing changed, and one with a row of every hundred changed
// and one deleted. Prints the time of each step, for the tab's periodic refresh what its
// loading thread pays (the comparison with the last load) and what the UI thread pays (the merge
// of the delta), and for the tab's opening what the UI thread pays: the merge into no rows that
// leaves the new rows for later, then the rows themselves in steps of 250 (the tab adds as many
// steps as fit in a turn of about 12 ms of its event loop, and tells the grid after each turn).
// Usage: brd_reports_tab_bench [ROWS...] (default 10000 100000). Works in a new temporary folder.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <date/tz.h>
#include <sqlite3.h>

#include "Manager/TabReports/report_rows.h"
#include "Manager/common/date_formats.h"
#include "Manager/common/formatter.h"
#include "bench/bench_common.h"
#include "report/records.h"
#include "report/report_request_json.h"

namespace {

namespace json = boost::json;
using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void Fail(const char* what, const std::string& why) {
  std::fprintf(stderr, "%s failed: %s\n", what, why.c_str());
  std::exit(1);
}

void Run(long rows, const std::filesystem::path& folder) {
  const std::filesystem::path db = folder / ("reports-" + std::to_string(rows) + ".db");
  report::Records records;
  if (auto made = records.CreateSchema(db); !made) Fail("schema", made.error().message());
  // Rows a minute apart up to now, every status, a done report's file name as info.
  const auto now = std::chrono::floor<std::chrono::minutes>(std::chrono::system_clock::now());
  {
    sqlite3* handle = nullptr;
    if (sqlite3_open(db.c_str(), &handle) != SQLITE_OK) Fail("open", db.string());
    sqlite3_exec(handle, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(handle,
                       "insert into Records(Tm,Request,Updated,Status,RangeFrom,RangeUntil,"
                       "Messages,Info) values(?,?,?,?,?,?,?,?)",
                       -1, &st, nullptr);
    for (long i = 0; i < rows; ++i) {
      const std::int64_t tm =
          std::chrono::duration_cast<std::chrono::milliseconds>(
              (now - std::chrono::minutes(rows - i)).time_since_epoch())
              .count();
      const int status = static_cast<int>(i % 6 == 1 ? 0 : i % 6);
      const std::string info =
          status == 5 ? "/var/lib/brindle/reports/" + std::to_string(tm) + "/daily.html"
                      : status == 4 ? "template not found" : "";
      sqlite3_bind_int64(st, 1, tm);
      sqlite3_bind_text(st, 2, R"({"template":"#daily","type":2,"repeat_unit":2,"repeat_num":1})",
                        -1, SQLITE_STATIC);
      sqlite3_bind_int64(st, 3, tm / 1000 + 30);
      sqlite3_bind_int(st, 4, status);
      sqlite3_bind_int64(st, 5, tm / 1000 - 3600);
      sqlite3_bind_int64(st, 6, tm / 1000);
      sqlite3_bind_int64(st, 7, i * 17);
      sqlite3_bind_text(st, 8, info.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(st);
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_exec(handle, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(handle);
  }
  const std::int32_t days = static_cast<std::int32_t>(rows / 1440 + 2);

  Formatter formatter;
  formatter.SetTimeZone(date::locate_zone("UTC"), "UTC");
  formatter.SetFormats(SetupDateTimeFormats({}));

  std::vector<report::Record> loaded;
  auto t0 = Clock::now();
  auto ch = records.LoadIfChanged(-1, days, loaded);
  if (!ch) Fail("load", ch.error().message());
  const double load_ms = Ms(Clock::now() - t0);

  // The remote reply: the server's JSON of the same rows, parsed as the console parses it.
  json::object reply;
  reply["ch"] = *ch;
  reply["records"] = json::value_from(loaded);
  const std::string body = json::serialize(reply);
  t0 = Clock::now();
  const json::value parsed = json::parse(body);
  auto remote = json::value_to<std::vector<report::Record>>(parsed.at("records"));
  const double parse_ms = Ms(Clock::now() - t0);

  CReportRows shown;
  t0 = Clock::now();
  const auto first = shown.Merge(loaded, formatter);
  const double first_ms = Ms(Clock::now() - t0);

  t0 = Clock::now();
  loaded.clear();
  (void)records.LoadIfChanged(-1, days, loaded);
  const double reload_ms = Ms(Clock::now() - t0);
  t0 = Clock::now();
  const auto same = shown.Merge(loaded, formatter);
  const double same_merge_ms = Ms(Clock::now() - t0);
  const double same_ms = reload_ms + same_merge_ms;

  for (std::size_t i = 0; i < remote.size(); i += 100) remote[i].Messages += 1;
  remote.erase(remote.begin() + static_cast<long>(remote.size() / 2));
  t0 = Clock::now();
  const auto changed = shown.Merge(remote, formatter);
  const double changed_ms = Ms(Clock::now() - t0);

  std::printf("%ld rows (%zu in range, reply %.1f MB)\n", rows, loaded.size(),
              static_cast<double>(body.size()) / 1e6);
  std::printf("  local load (counter -1)     %9.1f ms\n", load_ms);
  std::printf("  remote reply parse          %9.1f ms\n", parse_ms);
  std::printf("  first merge (%zu new)    %9.1f ms\n", first.appended, first_ms);
  std::printf("  local load + merge, same    %9.1f ms (%zu changed)\n", same_ms,
              same.changed.size());
  std::printf("  merge, 1%% changed, 1 gone   %9.1f ms (%zu changed, %zu removed)\n", changed_ms,
              changed.changed.size(), changed.removed.size());
  // The tab's periodic refresh loads (and, remotely, parses) and compares with the last load
  // on a thread of its own; the UI thread merges the delta only.
  CReportRows periodic;
  (void)periodic.Merge(loaded, formatter);
  t0 = Clock::now();
  const auto no_delta = DiffReportLoads(loaded, loaded);
  const double diff_same_ms = Ms(Clock::now() - t0);
  t0 = Clock::now();
  (void)periodic.MergeDelta(*no_delta, formatter);
  const double ui_same_ms = Ms(Clock::now() - t0);
  std::vector<report::Record> next = loaded;
  for (std::size_t i = 0; i < next.size(); i += 100) next[i].Messages += 1;
  next.erase(next.begin() + static_cast<long>(next.size() / 2));
  t0 = Clock::now();
  const auto delta = DiffReportLoads(loaded, next);
  const double diff_changed_ms = Ms(Clock::now() - t0);
  t0 = Clock::now();
  (void)periodic.MergeDelta(*delta, formatter);
  const double ui_changed_ms = Ms(Clock::now() - t0);
  std::printf("  periodic refresh, loading thread: compare, same %9.1f ms; 1%% changed %9.1f ms\n",
              diff_same_ms, diff_changed_ms);
  std::printf("  periodic refresh, UI thread: merge delta, same %9.1f ms; 1%% changed %9.1f ms\n",
              ui_same_ms, ui_changed_ms);

  // The opening: the loading thread reads the history as above; the UI thread merges it into
  // no rows, leaving the new rows for later, then appends them, the newest first.
  CReportRows opening;
  std::vector<std::size_t> later;
  t0 = Clock::now();
  (void)opening.Merge(loaded, formatter, &later);
  const double open_merge_ms = Ms(Clock::now() - t0);
  constexpr std::size_t kStep = 250;
  double append_ms = 0;
  double longest_step_ms = 0;
  int steps = 0;
  while (!later.empty()) {
    const std::size_t take = std::min(kStep, later.size());
    const std::vector<std::size_t> step(later.end() - static_cast<long>(take), later.end());
    later.resize(later.size() - take);
    t0 = Clock::now();
    (void)opening.Append(loaded, step, formatter);
    const double ms = Ms(Clock::now() - t0);
    append_ms += ms;
    longest_step_ms = std::max(longest_step_ms, ms);
    ++steps;
  }
  std::printf("  opening, UI thread: merge into no rows %9.1f ms; %d steps of %zu rows %9.1f ms "
              "(longest %.1f ms)\n",
              open_merge_ms, steps, kStep, append_ms, longest_step_ms);
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path folder = bench::MakeTempFolder("brd-reports-tab-bench");
  std::vector<long> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atol(argv[i]));
  if (sizes.empty()) sizes = {10000, 100000};
  for (long rows : sizes) Run(rows, folder);
  return 0;
}
