// One refresh of the Storage tab as its frame runs it (the listing of every
// hour file, then the counters of the last 14 days) over two years of hour
// files, by the console's own model: once on the storage itself (local mode)
// and once through the management API of a server that holds it (remote mode).
// Prints the time to build the files, then per mode the best and the median of
// the refreshes, split into listing and counters. Usage: brd_storage_tab_bench
// [DAYS=730] [MESSAGES_PER_FILE=16] [REPEATS=5]. Works in a new temporary data
// folder on 127.0.0.1.

#include <date/tz.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Manager/TabStorage/tab_storage_doc.h"
#include "Manager/shell/manager_impl.h"
#include "bench/bench_common.h"
#include "core/config_file.h"
#include "core/core_common.h"
#include "core/files.h"
#include "server/server.h"
#include "storage/index.h"
#include "storage/index_schema.h"
#include "storage/storage_files.h"
#include "storage/writer.h"
#include "users_db/users_database.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::int64_t kMicrosPerHour = 3'600'000'000;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The message file of UTC hour `hour` in `storage`.
std::filesystem::path HourFile(const std::filesystem::path& storage, std::int64_t hour) {
  const auto h = static_cast<std::int32_t>(hour);
  return storage / strg::DayFolderName(static_cast<std::int32_t>(hour / 24)) /
         strg::HourFileName(h);
}

// A storage of `days` days of hour files ending with the current hour,
// `per_file` messages in each, from 16 originators (every fourth disabled),
// retention off so the server keeps them.
bool BuildStorage(const std::filesystem::path& storage, int days, int per_file) {
  if (auto r = strg::CreateStorage(storage, "UTC"); !r) {
    std::fprintf(stderr, "storage: %s\n", r.error().message().c_str());
    return false;
  }
  {
    strg::Index index;
    if (auto r = index.Open(storage, date::locate_zone("UTC")); !r) {
      std::fprintf(stderr, "index: %s\n", r.error().message().c_str());
      return false;
    }
    for (int i = 1; i <= 16; ++i) {
      strg::Originator o;
      o.id = "192.0.2." + std::to_string(i);
      o.name = "host " + std::to_string(i);
      o.enabled = i % 4 != 0;
      if (!index.AddOriginator(o)) return false;
    }
    if (!index.SetSettingInt("KeepHours", 0) || !index.SetSettingInt("KeepGB", 0)) return false;
    index.Close();
  }
  const std::int64_t now = std::chrono::duration_cast<std::chrono::microseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  const std::int64_t last_hour = now / kMicrosPerHour;
  const std::int64_t first_hour = last_hour - std::int64_t{days} * 24 + 1;
  // The hours the refresh counts (and a day more) are written one by one; the older ones are
  // copies of the first file, since the listing reads only names and sizes. That keeps the
  // build of two years of files to minutes.
  const std::int64_t written_from = std::max(first_hour + 1, last_hour - 15 * 24);
  strg::Writer writer;
  writer.Open(storage);
  strg::Message m;
  m.text = std::string(200, 'x');
  m.from = "192.0.2.1";
  auto write_hour = [&](std::int64_t h) {
    for (int i = 0; i < per_file; ++i) {
      m.time = h * kMicrosPerHour + i * 1000;
      m.originator = 1 + (h + i) % 16;
      m.severity = static_cast<std::uint8_t>(i % 8);
      if (!writer.Write(m)) return false;
    }
    return true;
  };
  if (!write_hour(first_hour)) {
    std::fprintf(stderr, "write refused\n");
    return false;
  }
  writer.CloseFile();
  const std::filesystem::path first_file = HourFile(storage, first_hour);
  for (std::int64_t h = first_hour + 1; h < written_from; ++h) {
    const std::filesystem::path copy = HourFile(storage, h);
    std::error_code ec;
    std::filesystem::create_directories(copy.parent_path(), ec);
    if (!std::filesystem::copy_file(first_file, copy, ec)) {
      std::fprintf(stderr, "copy %s: %s\n", copy.c_str(), ec.message().c_str());
      return false;
    }
  }
  for (std::int64_t h = written_from; h <= last_hour; ++h) {
    if (!write_hour(h)) {
      std::fprintf(stderr, "write refused\n");
      return false;
    }
  }
  writer.Close();
  return true;
}

struct Timing {
  Clock::duration listing{};
  Clock::duration counters{};
};

// `repeats` refreshes of a new document over `impl`: listing, then the last 14
// days.
bool Refresh(ManagerImpl& impl, int repeats, const char* mode) {
  std::vector<Timing> runs;
  std::size_t files = 0, ranges = 0, rows = 0;
  for (int i = 0; i < repeats; ++i) {
    CTabStorageDoc doc(impl, impl, impl);
    Timing t;
    const auto start = Clock::now();
    if (auto r = doc.LoadStorageFiles(); !r) {
      std::fprintf(stderr, "%s listing: %s\n", mode, r.error().message().c_str());
      return false;
    }
    const auto listed = Clock::now();
    if (auto r = doc.LoadCounters(doc.last_day - std::chrono::days{13}, doc.last_day); !r) {
      std::fprintf(stderr, "%s counters: %s\n", mode, r.error().message().c_str());
      return false;
    }
    t.listing = listed - start;
    t.counters = Clock::now() - listed;
    runs.push_back(t);
    files = doc.hour_sizes.size();
    ranges = doc.range_rows.size();
    rows = doc.originator_rows.size();
  }
  auto total = [](const Timing& t) { return t.listing + t.counters; };
  std::sort(runs.begin(), runs.end(),
            [&](const Timing& a, const Timing& b) { return total(a) < total(b); });
  const Timing& best = runs.front();
  const Timing& median = runs[runs.size() / 2];
  std::printf("%-6s files %zu, 14 days: %zu ranges, %zu originator rows\n", mode, files, ranges,
              rows);
  std::printf("%-6s best   %8.1f ms (listing %8.1f, counters %8.1f)\n", mode, Ms(total(best)),
              Ms(best.listing), Ms(best.counters));
  std::printf("%-6s median %8.1f ms (listing %8.1f, counters %8.1f)\n", mode, Ms(total(median)),
              Ms(median.listing), Ms(median.counters));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int days = argc > 1 ? std::max(1, std::atoi(argv[1])) : 730;
  const int per_file = argc > 2 ? std::max(1, std::atoi(argv[2])) : 16;
  const int repeats = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  const std::filesystem::path root = bench::MakeTempFolder("brd-storage-tab-bench");
  if (root.empty()) return 1;
  ::setenv("BRINDLE_PROGRAMDATA", root.c_str(), 1);

  const std::filesystem::path storage = core::GetDataDir() / "storage" / "data";
  const auto built = Clock::now();
  if (!BuildStorage(storage, days, per_file)) return 1;
  std::printf("%d days of hour files, %d messages each, built in %.1f s\n", days, per_file,
              Ms(Clock::now() - built) / 1000);
  std::filesystem::create_directories(core::GetStorageConfigFile(true).parent_path());
  if (!core::SaveStorageConfig(storage)) return 1;
  const auto config = core::GetServerConfigDir(true) / "server.config.json";
  if (!core::WriteFileData(config,
                           R"({"version":"7","ui":{"active":true,"local_ip":"127.0.0.1",)"
                           R"("port":0}})",
                           core::WriteMode::Overwrite))
    return 1;
  core::Server server;
  if (!server.StartServer() || server.WebServer() == nullptr || server.WebServer()->Port() == 0) {
    std::printf("the server did not start\n");
    return 1;
  }
  {
    users::Database db;
    if (!db.Open(core::GetUsersDbFile(false), true) ||
        !db.AddUser({"bench", "Bench", "Admin"}, "bench-password")) {
      std::printf("cannot add the account\n");
      return 1;
    }
  }

  int status = 0;
  {
    ManagerImpl local;
    if (auto r = local.AttachLocal(); !r) {
      std::fprintf(stderr, "local: %s\n", r.error().message().c_str());
      return 1;
    }
    if (!Refresh(local, repeats, "local")) status = 1;
    local.Detach();
  }
  {
    ManagerImpl remote;
    ConnProps props;
    props.server = "127.0.0.1";
    props.port = server.WebServer()->Port();
    props.username = "bench";
    props.password = "bench-password";
    if (auto r = remote.AttachRemote(props); !r) {
      std::fprintf(stderr, "remote: %s\n", r.error().message().c_str());
      return 1;
    }
    if (!Refresh(remote, repeats, "remote")) status = 1;
    remote.Detach();
  }
  server.Stop();
  std::filesystem::remove_all(root);
  return status;
}
