// Messages per second through a feature: read from the hour files, loaded into the enclosure
// (originator, standard parser) and tested against a filter, then handed to an exporter that
// does nothing. This is the ceiling the feature machinery sets for every real exporter.
//
// It builds a storage with 16 originators, writes the rows with strg::Writer (not timed), puts
// a position before the first row and times one feature from Configure until its exporter has
// taken every row.
// Usage: brd_feature_bench [rows]   (default 1000000; the temporary folder is removed)

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <boost/json.hpp>
#include <spdlog/spdlog.h>

#include "bench/bench_common.h"
#include "core/files.h"
#include "features/feature.h"
#include "features/profiles.h"
#include "storage/index.h"
#include "storage/reader.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

std::atomic<std::int64_t> g_taken{0};

class NullExporter {
 public:
  boost::system::result<void> Init(const json::value&, syslog::Enclosure&) { return {}; }
  boost::system::result<bool> Process() {
    g_taken.fetch_add(1, std::memory_order_relaxed);
    return true;
  }
};

int Run(std::int64_t rows, const fs::path& folder) {
  strg::Index index;
  if (!bench::FillStorage(folder / "storage", index, rows)) return 1;
  const fs::path state_folder = folder / "store";
  fs::create_directories(state_folder);
  const std::string state = "{\"ll\":" + std::to_string(bench::kHourStart - 1) + "}";
  if (!core::WriteFileData(state_folder / "1.json", state, core::WriteMode::Overwrite)) return 1;

  const json::value file = {{"name", "bench"},     {"kind", "EO"},
                            {"active", true},      {"suspended", false},
                            {"filter", {{"filter", "{SEVERITY_NUM} <= 7"}}},
                            {"exp", json::object()}};
  feature::Feature<strg::Reader, NullExporter> f(1, state_folder, index);
  const auto start = std::chrono::steady_clock::now();
  if (!f.Configure(file, feature::Profiles())) return 1;
  const auto deadline = start + std::chrono::minutes(10);
  while (g_taken.load() < rows && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  f.Stop();
  if (g_taken.load() != rows) {
    std::fprintf(stderr, "only %lld of %lld rows exported\n",
                 static_cast<long long>(g_taken.load()), static_cast<long long>(rows));
    return 1;
  }
  std::printf("feature: %lld rows in %.2f s = %.0f messages/s (read, load, filter, null export)\n",
              static_cast<long long>(rows), seconds, static_cast<double>(rows) / seconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::int64_t rows = argc > 1 ? std::atoll(argv[1]) : 1'000'000;
  if (rows <= 0) {
    std::fprintf(stderr, "usage: brd_feature_bench [rows]\n");
    return 2;
  }
  spdlog::set_level(spdlog::level::warn);
  const fs::path folder = bench::MakeTempFolder("brd-feature-bench");
  if (folder.empty()) return 1;
  const int rc = Run(rows, folder);
  std::error_code ec;
  fs::remove_all(folder, ec);
  return rc;
}
