// Messages per second of the shipped daily report, and what running reports at once costs.
// A report::Task, as the engine starts it, reads every stored message of one UTC day, loads it
// into the enclosure and runs the daily template's two collector commands (an upsert by
// originator and severity, one by sampled hour), then expands the page and writes the file.
//
// It builds a storage with 16 originators, writes the rows with strg::Writer (not timed), stores
// the installed daily template in the index and history rows in a new reports.db. Then it times
// one run alone, and three runs of the same row range started together (each from its Start
// until it is done); the pages of all runs must be the same bytes.
// Usage: brd_report_bench [rows] [--memstatus]   (default 1000000; the temporary folder is
// removed). --memstatus leaves SQLite's memory statistics on, as a program that never turns
// them off has them.

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <date/tz.h>
#include <spdlog/spdlog.h>

#include "bench/bench_common.h"
#include "core/files.h"
#include "report/records.h"
#include "report/report_request.h"
#include "report/task.h"
#include "storage/index.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

constexpr std::int64_t kMicrosPerDay = 86'400'000'000;

// The page without the time it was generated, which differs between runs a minute apart.
std::string WithoutGenerated(std::string page) {
  const std::size_t at = page.find("Generated ");
  if (at != std::string::npos) page.erase(at, page.find("</p>", at) - at);
  return page;
}

struct RunResult {
  double seconds = 0;
  std::string page;
};

// Runs `count` tasks over the same day at once; false after an error, which is printed.
bool RunTogether(strg::Index& index, report::Records& records, const fs::path& out,
                 std::int64_t rows, int count, std::vector<RunResult>& results) {
  const std::int64_t day = bench::kHourStart / kMicrosPerDay * kMicrosPerDay;
  std::vector<report::Record> rowsets;
  for (int i = 0; i < count; ++i) {
    report::Record row;
    row.Tm = report::Record::TimePoint{milliseconds{(day + kMicrosPerDay) / 1000}};
    row.Request.template_name = "daily";
    row.RangeFrom = sys_seconds{seconds{day / 1'000'000}};
    row.RangeUntil = sys_seconds{seconds{(day + kMicrosPerDay) / 1'000'000}};
    auto tm = records.ScheduleReport(row);
    if (!tm) {
      std::fprintf(stderr, "schedule: %s\n", tm.error().message().c_str());
      return false;
    }
    row.Tm = *tm;
    rowsets.push_back(row);
  }
  std::vector<std::unique_ptr<report::Task>> tasks;
  std::vector<steady_clock::time_point> starts;
  std::vector<double> taken(static_cast<std::size_t>(count), -1);
  for (int i = 0; i < count; ++i) {
    tasks.push_back(std::make_unique<report::Task>(index, records, date::locate_zone("UTC")));
    starts.push_back(steady_clock::now());
    tasks.back()->Start(rowsets[static_cast<std::size_t>(i)], out, {});
  }
  const auto deadline = steady_clock::now() + minutes(30);
  for (int left = count; left > 0 && steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(milliseconds(1));
    left = 0;
    for (int i = 0; i < count; ++i) {
      const auto k = static_cast<std::size_t>(i);
      if (taken[k] < 0 && tasks[k]->Done())
        taken[k] = duration<double>(steady_clock::now() - starts[k]).count();
      if (taken[k] < 0) ++left;
    }
  }
  std::vector<report::Record> done;
  if (auto r = records.LoadIfChanged(-1, 0, done); !r) {
    std::fprintf(stderr, "the history cannot be read back\n");
    return false;
  }
  for (int i = 0; i < count; ++i) {
    const auto k = static_cast<std::size_t>(i);
    if (taken[k] < 0) {
      std::fprintf(stderr, "a report run did not end within 30 minutes\n");
      return false;
    }
    const auto it = std::find_if(done.begin(), done.end(),
                                 [&](const report::Record& d) { return d.Tm == rowsets[k].Tm; });
    if (it == done.end() || it->Status != report::kStatusGenerated || it->Messages != rows) {
      std::fprintf(stderr, "report not generated (%lld of %lld messages): %s\n",
                   it == done.end() ? -1LL : static_cast<long long>(it->Messages),
                   static_cast<long long>(rows), it == done.end() ? "" : it->Info.c_str());
      return false;
    }
    auto page = core::ReadFileData(fs::path(it->Info));
    if (!page) {
      std::fprintf(stderr, "page %s: %s\n", it->Info.c_str(), page.error().message().c_str());
      return false;
    }
    results.push_back({taken[k], std::move(*page)});
  }
  return true;
}

int Run(std::int64_t rows, const fs::path& folder) {
  strg::Index index;
  if (!bench::FillStorage(folder / "storage", index, rows)) return 1;
  auto daily = core::ReadFileData(fs::path(BRD_INSTALLATION_SOURCE_DIR) / "ReportTemplates" /
                                  "daily.report");
  if (!daily) {
    std::fprintf(stderr, "daily.report: %s\n", daily.error().message().c_str());
    return 1;
  }
  if (auto r = index.AddNamedItem("ReportTemplates", "daily", *daily); !r) {
    std::fprintf(stderr, "template: %s\n", r.error().message().c_str());
    return 1;
  }
  report::Records records;
  if (auto r = records.CreateSchema(folder / "reports.db"); !r) {
    std::fprintf(stderr, "reports.db: %s\n", r.error().message().c_str());
    return 1;
  }
  const fs::path out = folder / "out";
  fs::create_directories(out);

  std::vector<RunResult> alone;
  std::vector<RunResult> three;
  if (!RunTogether(index, records, out, rows, 1, alone)) return 1;
  if (!RunTogether(index, records, out, rows, 3, three)) return 1;
  for (const RunResult& r : three) {
    if (WithoutGenerated(r.page) != WithoutGenerated(alone.front().page)) {
      std::fprintf(stderr, "the pages of runs at once differ from the page of the run alone\n");
      return 1;
    }
  }
  const double one = alone.front().seconds;
  std::printf("daily report alone: %lld messages in %.2f s = %.0f messages/s\n",
              static_cast<long long>(rows), one, static_cast<double>(rows) / one);
  double slowest = 0;
  for (std::size_t i = 0; i < three.size(); ++i) {
    std::printf("three at once, run %zu: %.2f s = %.0f messages/s (%.2fx the run alone)\n", i + 1,
                three[i].seconds, static_cast<double>(rows) / three[i].seconds,
                three[i].seconds / one);
    slowest = std::max(slowest, three[i].seconds);
  }
  std::printf("three at once: the slowest took %.2fx the run alone; pages identical\n",
              slowest / one);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::int64_t rows = 1'000'000;
  bool memstatus = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--memstatus") == 0) {
      memstatus = true;
    } else {
      rows = std::atoll(argv[i]);
    }
  }
  if (rows <= 0) {
    std::fprintf(stderr, "usage: brd_report_bench [rows] [--memstatus]\n");
    return 2;
  }
  // As the programs do first thing in main, unless the "before" figures are wanted.
  if (!memstatus) sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  spdlog::set_level(spdlog::level::warn);
  const fs::path folder = bench::MakeTempFolder("brd-report-bench");
  if (folder.empty()) return 1;
  const int rc = Run(rows, folder);
  std::error_code ec;
  fs::remove_all(folder, ec);
  return rc;
}
