// Messages per second of the shipped daily report, and what running reports at once costs.
// A report::Task, as the engine starts it, reads every stored message of one UTC day, loads it
// into the enclosure and runs the daily template's two collector commands (an upsert by
// originator and severity, one by sampled hour), then expands the page and writes the file.
//
// It builds a storage with 16 originators, writes the rows with strg::Writer, stores the
// installed daily template in the index and history rows in a new reports.db. None of that is
// timed: the written files are flushed to disk (so no write-back of the fill runs inside a
// timing) and one untimed run reads them once, so every timed run finds the same warm file
// cache. Then, ROUNDS times, it times ALONE runs alone one after another and three runs of the
// same row range started one after the other as the engine starts them in one cycle, each from
// its Start until it is done; the pages of all runs must be the same bytes.
//
// Each run's time is split into the time its thread ran on a processor (cpu), the time it was
// ready but waited for a processor because other processes had them (queued, which grows with
// the machine's load), and the rest (sleeping or blocked: locks, disk flushes). A three-at-once
// run is compared with the median run alone of the same round, and the medians over all rounds
// are compared too. Where the processors are not equally fast (virtual machines whose processors
// share cores of the host), the run that lands on a slower one takes longer whatever the others
// do: run the benchmark on processors of the same speed (taskset -c) to see what running at
// once costs.
// Usage: brd_report_bench [rows] [--rounds N] [--alone N] [--memstatus]   (default 1000000
// rows, 3 rounds, 3 runs alone a round; the temporary folder is removed). --memstatus leaves
// SQLite's memory statistics on, as a program that never turns them off has them.

#include <sqlite3.h>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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

// What a task's thread used, read by the thread itself when its run is done.
struct ThreadTimes {
  double cpu = 0;     // seconds on a processor
  double queued = 0;  // seconds ready to run but waiting for a processor
};

ThreadTimes CurrentThreadTimes() {
  ThreadTimes t;
  timespec ts{};
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) == 0)
    t.cpu = static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
  // "run time, run-queue wait time, time slices", in nanoseconds.
  if (std::FILE* f = std::fopen("/proc/thread-self/schedstat", "r")) {
    unsigned long long run = 0;
    unsigned long long wait = 0;
    if (std::fscanf(f, "%llu %llu", &run, &wait) == 2) t.queued = static_cast<double>(wait) / 1e9;
    std::fclose(f);
  }
  return t;
}

struct RunResult {
  double seconds = 0;
  ThreadTimes used;
  std::string page;
};

// Runs `count` tasks over the same day at once; false after an error, which is printed.
bool RunTogether(strg::Index& index, report::Records& records, const fs::path& out,
                 std::int64_t rows, int count, std::vector<RunResult>& results) {
  const std::int64_t day = bench::kHourStart / kMicrosPerDay * kMicrosPerDay;
  const auto n = static_cast<std::size_t>(count);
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
  // Written by each task's thread as its last act, read once `finished` says so.
  std::vector<ThreadTimes> used(n);
  std::vector<steady_clock::time_point> ends(n);
  auto finished = std::make_unique<std::atomic<bool>[]>(n);
  std::vector<std::unique_ptr<report::Task>> tasks;
  std::vector<steady_clock::time_point> starts;
  for (std::size_t k = 0; k < n; ++k) {
    finished[k].store(false);
    tasks.push_back(std::make_unique<report::Task>(index, records, date::locate_zone("UTC")));
    tasks.back()->SetOnDone([&, k] {
      ends[k] = steady_clock::now();
      used[k] = CurrentThreadTimes();
      finished[k].store(true, std::memory_order_release);
    });
  }
  // The thread of a run that fails to start never calls back.
  for (std::size_t k = 0; k < n; ++k) {
    starts.push_back(steady_clock::now());
    tasks[k]->Start(rowsets[k], out, {});
  }
  const auto deadline = steady_clock::now() + minutes(30);
  const auto all_done = [&] {
    for (std::size_t k = 0; k < n; ++k)
      if (!finished[k].load(std::memory_order_acquire) && !tasks[k]->Done()) return false;
    return true;
  };
  while (!all_done() && steady_clock::now() < deadline) std::this_thread::sleep_for(milliseconds(1));
  tasks.clear();  // joins the threads
  std::vector<report::Record> done;
  if (auto r = records.LoadIfChanged(-1, 0, done); !r) {
    std::fprintf(stderr, "the history cannot be read back\n");
    return false;
  }
  for (std::size_t k = 0; k < n; ++k) {
    if (!finished[k].load(std::memory_order_acquire)) {
      std::fprintf(stderr, "a report run did not start or did not end within 30 minutes\n");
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
    results.push_back({duration<double>(ends[k] - starts[k]).count(), used[k], std::move(*page)});
  }
  return true;
}

void PrintRun(const char* what, std::int64_t rows, const RunResult& r, const RunResult* alone) {
  std::printf("  %-16s %6.2f s = %7.0f messages/s  (cpu %.2f s, queued %.2f s, other %.2f s)",
              what, r.seconds, static_cast<double>(rows) / r.seconds, r.used.cpu, r.used.queued,
              std::max(0.0, r.seconds - r.used.cpu - r.used.queued));
  if (alone != nullptr)
    std::printf("  %.2fx alone, cpu %.2fx", r.seconds / alone->seconds, r.used.cpu / alone->used.cpu);
  std::printf("\n");
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

int Run(std::int64_t rows, int rounds, int alone_runs, const fs::path& folder) {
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
  // The fill's dirty pages go to disk now, not while a timed run waits for a flush of its own.
  sync();

  std::vector<RunResult> warm;
  if (!RunTogether(index, records, out, rows, 1, warm)) return 1;
  const std::string expected = WithoutGenerated(warm.front().page);
  std::printf("untimed first run: %.2f s\n", warm.front().seconds);

  std::vector<double> alone_rates;
  std::vector<double> alone_seconds;
  std::vector<double> slowest_seconds;
  std::vector<double> slowest_ratios;
  // Every run's seconds, alone and at once: how far runs alone already spread shows how much of
  // a ratio the machine's processors make by themselves.
  std::vector<double> every_alone;
  std::vector<double> every_at_once;
  std::vector<double> cpu_ratios;
  for (int round = 1; round <= rounds; ++round) {
    std::vector<RunResult> alone;
    std::vector<RunResult> three;
    for (int i = 0; i < alone_runs; ++i)
      if (!RunTogether(index, records, out, rows, 1, alone)) return 1;
    if (!RunTogether(index, records, out, rows, 3, three)) return 1;
    for (const std::vector<RunResult>* runs : {&alone, &three}) {
      for (const RunResult& r : *runs) {
        if (WithoutGenerated(r.page) != expected) {
          std::fprintf(stderr, "the pages of the runs differ\n");
          return 1;
        }
      }
    }
    std::printf("round %d:\n", round);
    for (const RunResult& r : alone) {
      PrintRun("alone", rows, r, nullptr);
      every_alone.push_back(r.seconds);
    }
    for (const RunResult& r : three) every_at_once.push_back(r.seconds);
    // The round's run alone: the median of its runs alone, so that one run that met a slower
    // processor or a busy moment does not stand for the round.
    std::vector<const RunResult*> by_time;
    for (const RunResult& r : alone) by_time.push_back(&r);
    std::sort(by_time.begin(), by_time.end(),
              [](const RunResult* a, const RunResult* b) { return a->seconds < b->seconds; });
    const RunResult& reference = *by_time[by_time.size() / 2];
    double slowest = 0;
    double slowest_cpu = 0;
    for (std::size_t i = 0; i < three.size(); ++i) {
      const std::string what = "three at once " + std::to_string(i + 1);
      PrintRun(what.c_str(), rows, three[i], &reference);
      slowest = std::max(slowest, three[i].seconds);
      slowest_cpu = std::max(slowest_cpu, three[i].used.cpu);
    }
    alone_rates.push_back(static_cast<double>(rows) / reference.seconds);
    alone_seconds.push_back(reference.seconds);
    slowest_seconds.push_back(slowest);
    slowest_ratios.push_back(slowest / reference.seconds);
    cpu_ratios.push_back(slowest_cpu / reference.used.cpu);
    std::printf("  the slowest of three: %.2fx the run alone (cpu %.2fx)\n", slowest_ratios.back(),
                cpu_ratios.back());
  }
  const auto [lo, hi] = std::minmax_element(slowest_ratios.begin(), slowest_ratios.end());
  // A round's own ratio moves with what else the machine runs during that round; the medians
  // of the times over all rounds move less.
  std::printf("alone: median %.0f messages/s; the slowest of three at once: median %.2fx the run "
              "alone of its round (%.2fx to %.2fx), cpu median %.2fx; median of the slowest over "
              "median alone %.2fx; all pages identical\n",
              Median(alone_rates), Median(slowest_ratios), *lo, *hi, Median(cpu_ratios),
              Median(slowest_seconds) / Median(alone_seconds));
  const auto [alone_lo, alone_hi] = std::minmax_element(every_alone.begin(), every_alone.end());
  const auto [once_lo, once_hi] = std::minmax_element(every_at_once.begin(), every_at_once.end());
  std::printf("every run alone took %.2f to %.2f s (the slowest %.2fx the fastest); every run at "
              "once %.2f to %.2f s\n",
              *alone_lo, *alone_hi, *alone_hi / *alone_lo, *once_lo, *once_hi);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::int64_t rows = 1'000'000;
  int rounds = 3;
  int alone_runs = 3;
  bool memstatus = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--memstatus") == 0) {
      memstatus = true;
    } else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      rounds = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--alone") == 0 && i + 1 < argc) {
      alone_runs = std::atoi(argv[++i]);
    } else {
      rows = std::atoll(argv[i]);
    }
  }
  if (rows <= 0 || rounds <= 0 || alone_runs <= 0) {
    std::fprintf(stderr,
                 "usage: brd_report_bench [rows] [--rounds N] [--alone N] [--memstatus]\n");
    return 2;
  }
  // As the programs do first thing in main, unless the "before" figures are wanted.
  if (!memstatus) sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  spdlog::set_level(spdlog::level::warn);
  const fs::path folder = bench::MakeTempFolder("brd-report-bench");
  if (folder.empty()) return 1;
  const int rc = Run(rows, rounds, alone_runs, folder);
  std::error_code ec;
  fs::remove_all(folder, ec);
  return rc;
}
