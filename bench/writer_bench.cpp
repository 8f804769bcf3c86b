// How close strg::Writer comes to what SQLite itself allows for an hourly message file.
//
// Each round writes the same rows three times into fresh files of a temporary folder:
//   bare       prepared inserts straight into a file with the exact hourly-file schema;
//   writer     through strg::Writer (its own transactions, Stats counters, kept rows);
//   no-index   bare again without the three secondary indexes, to show what they cost.
// It prints every round, then the best rate of each and the writer's share of the bare rate.
// Rows are RFC 5424 texts of a typical size, one per microsecond from the start of a UTC hour
// (so all land in one file); the texts come from a pool built before the clock starts, so
// only storing is timed.
//
// Usage: brd_writer_bench [rows] [text_bytes] [rounds]
//        (defaults 500000, 200, 3; the temporary folder is removed)

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "storage/message.h"
#include "storage/writer.h"

namespace {

namespace fs = std::filesystem;

// Rows per second through strg::Writer, or a negative value when a write failed.
double WriterRate(const fs::path& folder, std::vector<strg::Message>& pool, std::int64_t rows) {
  strg::Writer writer;
  writer.Open(folder);
  const auto t0 = std::chrono::steady_clock::now();
  for (std::int64_t i = 0; i < rows; ++i) {
    if (!writer.Write(bench::Row(pool, i))) {
      std::fprintf(stderr, "writer: row %lld failed\n", static_cast<long long>(i));
      return -1;
    }
  }
  if (!writer.Commit(true)) return -1;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  writer.Close();
  return static_cast<double>(rows) / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const std::int64_t rows = argc > 1 ? std::strtoll(argv[1], nullptr, 10) : 500'000;
  const long text_bytes = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 200;
  const long rounds = argc > 3 ? std::strtol(argv[3], nullptr, 10) : 3;
  if (rows <= 0 || text_bytes <= 0 || text_bytes > 65536 || rounds <= 0) {
    std::fprintf(stderr, "usage: brd_writer_bench [rows>0] [text_bytes 1-65536] [rounds>0]\n");
    return 1;
  }
  const fs::path root = bench::MakeTempFolder("brd_writer_bench");
  if (root.empty()) return 1;
  std::vector<strg::Message> pool = bench::MessagePool(static_cast<std::size_t>(text_bytes));
  std::printf("%lld rows of %ld text bytes, %ld rounds\n", static_cast<long long>(rows),
              text_bytes, rounds);
  double best_writer = 0, best_bare = 0, best_plain = 0;
  int rc = 0;
  for (long round = 1; round <= rounds && rc == 0; ++round) {
    const fs::path folder = root / std::to_string(round);
    std::error_code ec;
    fs::create_directories(folder / "writer", ec);
    const double bare = bench::BareSqliteRate(folder / "bare.swd", pool, rows, true);
    const double writer = WriterRate(folder / "writer", pool, rows);
    const double plain = bench::BareSqliteRate(folder / "no-index.swd", pool, rows, false);
    if (bare < 0 || writer < 0 || plain < 0) rc = 1;
    std::printf("round %ld: writer %.0f rows/s, bare %.0f rows/s, no-index %.0f rows/s\n", round,
                writer, bare, plain);
    std::fflush(stdout);
    best_writer = std::max(best_writer, writer);
    best_bare = std::max(best_bare, bare);
    best_plain = std::max(best_plain, plain);
    fs::remove_all(folder, ec);
  }
  if (rc == 0) {
    std::printf("best: writer %.0f rows/s, bare SQLite %.0f rows/s, no-index %.0f rows/s\n",
                best_writer, best_bare, best_plain);
    std::printf("writer/bare ratio: %.1f%%\n", 100.0 * best_writer / best_bare);
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return rc;
}
