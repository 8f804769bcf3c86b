// One update of a log tab over a long collector log, by the console's own model and reader:
// the first read of the whole file (read, split, parse into records), the visible list and the
// place mapping of the grid, then a poll that finds one new line. Prints the time of each step
// and the peak size of the records. Usage: brd_log_tab_bench [LINES=500000]. Works in a new
// temporary data folder.

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "Manager/TabLog/log_doc.h"
#include "Manager/shell/log_backend.h"
#include "bench/bench_common.h"
#include "core/core_common.h"
#include "core/log_reader.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The read and parse of one update, as the local back end runs them.
std::int64_t Read(CLogDoc& doc, std::int64_t key) {
  std::vector<std::string> lines;
  auto next = logs::LoadCollectorLog(lines, key, static_cast<std::uint64_t>(doc.m_offset));
  if (!next) {
    std::fprintf(stderr, "read failed: %s\n", next.error().message().c_str());
    std::exit(1);
  }
  console::detail::AppendRecords(lines, doc.m_records);
  return static_cast<std::int64_t>(*next);
}

}  // namespace

int main(int argc, char** argv) {
  const long lines = argc > 1 ? std::atol(argv[1]) : 500000;
  const std::filesystem::path root = bench::MakeTempFolder("brd-log-tab-bench");
  ::setenv("BRINDLE_PROGRAMDATA", root.c_str(), 1);
  const std::int64_t key = 1700000000;
  const std::filesystem::path file = core::GetCollectorLogsDir(true) / (std::to_string(key) + ".log");
  {
    std::ofstream out(file, std::ios::binary);
    const char levels[] = "IDTWEC";
    for (long i = 0; i < lines; ++i)
      out << levels[i % 6] << ",2026-12-13T04:03:12+01:00,[Receiver] message number " << i
          << " from 192.0.2.1 with a typical length of text\r\n";
  }
  std::printf("log file: %ld lines, %.1f MB\n", lines,
              static_cast<double>(std::filesystem::file_size(file)) / 1e6);

  CLogDoc doc;
  doc.Reset(key);
  auto t0 = Clock::now();
  doc.m_offset = Read(doc, key);
  auto t1 = Clock::now();
  doc.UpdateVisible();
  auto t2 = Clock::now();
  std::int64_t sum = 0;
  for (std::int64_t r = 0; r < static_cast<std::int64_t>(doc.m_records.size()); r += 997)
    sum += doc.RowOfRecord(r);
  auto t3 = Clock::now();
  std::printf("first read and parse: %.1f ms (%zu records)\n", Ms(t1 - t0), doc.m_records.size());
  std::printf("visible list:         %.1f ms (%zu shown)\n", Ms(t2 - t1), doc.m_visible.size());
  std::printf("place mapping:        %.3f ms (%ld look-ups, check %lld)\n", Ms(t3 - t2),
              static_cast<long>(doc.m_records.size() / 997 + 1), static_cast<long long>(sum));

  {
    std::ofstream out(file, std::ios::binary | std::ios::app);
    out << "W,2026-12-13T04:03:13+01:00,[Main] one more\r\n";
  }
  auto t4 = Clock::now();
  doc.m_offset = Read(doc, key);
  doc.UpdateVisible();
  auto t5 = Clock::now();
  std::printf("poll with one new line: %.3f ms (%zu records)\n", Ms(t5 - t4), doc.m_records.size());
  auto t6 = Clock::now();
  const std::string saved = logs::EncodeUtf16Le(doc.FormatAll());
  auto t7 = Clock::now();
  std::printf("save text (UTF-16LE):  %.1f ms (%.1f MB)\n", Ms(t7 - t6),
              static_cast<double>(saved.size()) / 1e6);
  std::filesystem::remove_all(root);
  return 0;
}
