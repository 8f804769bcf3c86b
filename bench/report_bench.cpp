// Messages per second of one report run: a report::Task, as the engine starts it, reads every
// stored message, loads it into the enclosure and runs four collector commands, each an upsert
// into a counting table of the scratch database (by originator, severity, facility and sampled
// time); then it expands a small page and writes the report file.
//
// It builds a storage with 16 originators, writes the rows with strg::Writer (not timed), stores
// the template in the index and a history row in a new reports.db, and times the task from
// Start until it is done.
// Usage: brd_report_bench [rows]   (default 1000000; the temporary folder is removed)

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <boost/json.hpp>
#include <date/tz.h>
#include <spdlog/spdlog.h>

#include "bench/bench_common.h"
#include "report/records.h"
#include "report/report_request.h"
#include "report/task.h"
#include "storage/index.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono;

constexpr char kTemplateName[] = "bench";
constexpr std::int64_t kMicrosPerHour = 3'600'000'000;

json::value BenchTemplate() {
  const char* pre =
      "CREATE TABLE by_orig(k TEXT PRIMARY KEY, n INTEGER NOT NULL);\n"
      "CREATE TABLE by_sev(k TEXT PRIMARY KEY, n INTEGER NOT NULL);\n"
      "CREATE TABLE by_fac(k TEXT PRIMARY KEY, n INTEGER NOT NULL);\n"
      "CREATE TABLE by_time(k TEXT PRIMARY KEY, n INTEGER NOT NULL);";
  const auto upsert = [](const char* table, const char* value) {
    return json::object{{"filter", ""},
                        {"cmd", std::string("INSERT INTO ") + table + "(k, n) VALUES('" + value +
                                    "', 1) ON CONFLICT(k) DO UPDATE SET n = n + 1;"}};
  };
  const char* body =
      "<!doctype html>\n<html lang=en>\n<head>\n<meta charset=utf-8>\n<title>Bench</title>\n"
      "</head>\n<body>\n<p>{N} messages ({BYTES} bytes)</p>\n<table>\n"
      "{{EXECUTE \nSELECT k, n FROM by_orig ORDER BY k}}\n<tr><td>{0}</td><td>{1}</td></tr>\n"
      "{{END}}\n</table>\n<table>\n"
      "{{EXECUTE \nSELECT k, n FROM by_sev ORDER BY k}}\n<tr><td>{0}</td><td>{1}</td></tr>\n"
      "{{END}}\n</table>\n</body>\n</html>\n";
  return {{"name", kTemplateName},
          {"collector",
           {{"cmd_pre", pre},
            {"cmds",
             {upsert("by_orig", "{ORIGINATOR_NAME|EscSQL}"),
              upsert("by_sev", "{SEVERITY|EscSQL}"), upsert("by_fac", "{FACILITY|EscSQL}"),
              upsert("by_time", "{SAMPLED_TIMESTAMP}")}}}},
          {"output", {{"body", body}, {"filename", "bench.html"}}}};
}

int Run(std::int64_t rows, const fs::path& folder) {
  strg::Index index;
  if (!bench::FillStorage(folder / "storage", index, rows)) return 1;
  if (auto r = index.AddNamedItem("ReportTemplates", kTemplateName,
                                  json::serialize(BenchTemplate()));
      !r) {
    std::fprintf(stderr, "template: %s\n", r.error().message().c_str());
    return 1;
  }
  report::Records records;
  if (auto r = records.CreateSchema(folder / "reports.db"); !r) {
    std::fprintf(stderr, "reports.db: %s\n", r.error().message().c_str());
    return 1;
  }
  // Whole hours around the rows (one per 3 ms from kHourStart).
  const std::int64_t last = bench::kHourStart + (rows - 1) * 3000;
  const std::int64_t until = bench::kHourStart + (last - bench::kHourStart) / kMicrosPerHour *
                                                     kMicrosPerHour + kMicrosPerHour;
  report::Record row;
  row.Tm = report::Record::TimePoint{milliseconds{until / 1000}};
  row.Request.template_name = kTemplateName;
  row.RangeFrom = sys_seconds{seconds{bench::kHourStart / 1'000'000}};
  row.RangeUntil = sys_seconds{seconds{until / 1'000'000}};
  auto tm = records.ScheduleReport(row);
  if (!tm) {
    std::fprintf(stderr, "schedule: %s\n", tm.error().message().c_str());
    return 1;
  }
  row.Tm = *tm;
  const fs::path out = folder / "out";
  fs::create_directories(out);

  report::Task task(index, records, date::locate_zone("UTC"));
  const auto start = steady_clock::now();
  task.Start(row, out, {});
  const auto deadline = start + minutes(30);
  while (!task.Done() && steady_clock::now() < deadline) std::this_thread::sleep_for(milliseconds(1));
  const double seconds_taken = duration<double>(steady_clock::now() - start).count();
  if (!task.Done()) {
    std::fprintf(stderr, "the report run did not end within 30 minutes\n");
    return 1;
  }
  std::vector<report::Record> done;
  if (auto r = records.LoadIfChanged(-1, 0, done); !r || done.size() != 1) {
    std::fprintf(stderr, "the history row cannot be read back\n");
    return 1;
  }
  const report::Record& result = done.front();
  if (result.Status != report::kStatusGenerated || result.Messages != rows) {
    std::fprintf(stderr, "report not generated (status %d, %lld of %lld messages): %s\n",
                 result.Status, static_cast<long long>(result.Messages),
                 static_cast<long long>(rows), result.Info.c_str());
    return 1;
  }
  std::printf(
      "report: %lld messages in %.2f s = %.0f messages/s (read, load, 4 upserts, page, file)\n",
      static_cast<long long>(rows), seconds_taken, static_cast<double>(rows) / seconds_taken);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::int64_t rows = argc > 1 ? std::atoll(argv[1]) : 1'000'000;
  if (rows <= 0) {
    std::fprintf(stderr, "usage: brd_report_bench [rows]\n");
    return 2;
  }
  spdlog::set_level(spdlog::level::warn);
  const fs::path folder = bench::MakeTempFolder("brd-report-bench");
  if (folder.empty()) return 1;
  const int rc = Run(rows, folder);
  std::error_code ec;
  fs::remove_all(folder, ec);
  return rc;
}
