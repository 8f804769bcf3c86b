// Responsiveness of the management API under heavy storage reads: CLIENTS clients each loop a
// filtered "read-messages" over ROWS stored messages (a filter that matches nothing and no row
// limit, so every read scans until the server's 0.9 s page limit), while one more client asks
// "general" every 20 ms for SECONDS seconds. Prints how long one filtered read takes alone,
// then the latency of "general" with the server idle and under the load (median, p95, p99,
// longest) and how many reads the clients finished meanwhile.
// Usage: brd_api_responsiveness_bench [ROWS=1000000] [CLIENTS=8] [SECONDS=20]. Works in a new
// temporary data folder on 127.0.0.1 and removes it afterwards.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <boost/beast/http.hpp>
#include <boost/json.hpp>
#include <spdlog/spdlog.h>

#include "bench/bench_common.h"
#include "bench/bench_http.h"
#include "core/config_file.h"
#include "core/core_common.h"
#include "core/files.h"
#include "server/server.h"
#include "storage/index.h"
#include "users_db/users_database.h"

namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;
namespace json = boost::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::string Login(std::uint16_t port) {
  bench::HttpClient c(port);
  auto res = c.Send(http::verb::post, "/api/login", {},
                    R"({"username":"bench","password":"bench-password"})");
  const std::string set = std::string(res[http::field::set_cookie]);
  return set.substr(0, set.find(';'));
}

// The whole stored range, a filter no message passes and no bound on the rows examined: the
// read scans until the server's page time limit (0.9 s) or the end of the rows.
std::string FilteredRead(std::int64_t rows) {
  json::object request{
      {"from", bench::kHourStart},
      {"until", bench::kHourStart + rows * 3000 + 1},
      {"max_msgs", 100000000},
      {"filter", json::object{{"filter", R"({MESSAGE} CONTAINS "no message holds this text")"}}},
      {"columns", json::array{json::object{{"format", "{RECEIVED}"}},
                              json::object{{"format", "{MESSAGE}"}}}}};
  return json::serialize(request);
}

struct Latencies {
  std::vector<Clock::duration> samples;
  bool ok = true;
};

// GET general every 20 ms until `until`.
Latencies Probe(std::uint16_t port, const std::string& cookie, Clock::time_point until) {
  Latencies out;
  bench::HttpClient client(port);
  auto next = Clock::now();
  while (Clock::now() < until) {
    const auto start = Clock::now();
    auto res = client.Send(http::verb::get, "/api/general", cookie, {});
    out.samples.push_back(Clock::now() - start);
    if (res.result() != http::status::ok) {
      std::printf("general: HTTP %u\n", res.result_int());
      out.ok = false;
      break;
    }
    next += 20ms;
    std::this_thread::sleep_until(next);
  }
  return out;
}

void Print(const char* name, Latencies l) {
  std::sort(l.samples.begin(), l.samples.end());
  if (l.samples.empty()) return;
  auto at = [&](double q) {
    return Ms(l.samples[std::min(l.samples.size() - 1,
                                 static_cast<std::size_t>(q * l.samples.size()))]);
  };
  std::printf("%-28s GET general: %zu requests  median %.2f ms  p95 %.2f ms  p99 %.2f ms  "
              "max %.2f ms\n",
              name, l.samples.size(), at(0.5), at(0.95), at(0.99), Ms(l.samples.back()));
}

}  // namespace

int main(int argc, char** argv) {
  const std::int64_t rows = argc > 1 ? std::max(1LL, std::atoll(argv[1])) : 1000000;
  const int clients = argc > 2 ? std::max(1, std::atoi(argv[2])) : 8;
  const int seconds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 20;
  spdlog::set_level(spdlog::level::warn);
  const fs::path root = bench::MakeTempFolder("brd-api-responsiveness-bench");
  if (root.empty()) return 1;
  ::setenv("BRINDLE_PROGRAMDATA", root.c_str(), 1);

  const fs::path storage = core::GetDataDir() / "storage" / "data";
  {
    const auto t0 = Clock::now();
    strg::Index index;
    if (!bench::FillStorage(storage, index, rows)) return 1;
    index.Close();
    std::printf("%lld rows stored in %.1f s\n", static_cast<long long>(rows),
                std::chrono::duration<double>(Clock::now() - t0).count());
  }
  fs::create_directories(core::GetStorageConfigFile(true).parent_path());
  if (!core::SaveStorageConfig(storage)) return 1;
  if (!core::WriteFileData(core::GetServerConfigDir(true) / "server.config.json",
                           R"({"version":"7","ui":{"active":true,"local_ip":"127.0.0.1",)"
                           R"("port":0}})",
                           core::WriteMode::Overwrite))
    return 1;

  core::Server server;
  if (!server.StartServer() || server.WebServer() == nullptr || server.WebServer()->Port() == 0) {
    std::printf("the server did not start\n");
    return 1;
  }
  if (!bench::AddBenchAccount("Observer")) return 1;
  const std::uint16_t port = server.WebServer()->Port();
  const std::string read = FilteredRead(rows);
  std::printf("%d clients, %d s, hardware threads %u\n", clients, seconds,
              std::thread::hardware_concurrency());

  // One read alone, twice: the first warms the page cache.
  {
    const std::string cookie = Login(port);
    bench::HttpClient client(port);
    for (int pass = 0; pass < 2; ++pass) {
      const auto start = Clock::now();
      auto res = client.Send(http::verb::post, "/api/read-messages", cookie, read);
      if (res.result() != http::status::ok) {
        std::printf("read-messages: HTTP %u %s\n", res.result_int(), res.body().c_str());
        return 1;
      }
      std::printf("one filtered read alone (pass %d): %.0f ms\n", pass + 1,
                  Ms(Clock::now() - start));
    }
  }

  const std::string probe_cookie = Login(port);
  Print("idle server", Probe(port, probe_cookie, Clock::now() + 3s));

  // Each client is a console of its own: its own session and connection.
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> reads{0};
  std::atomic<bool> failed{false};
  std::vector<std::thread> loaders;
  for (int i = 0; i < clients; ++i) {
    loaders.emplace_back([&] {
      const std::string cookie = Login(port);
      bench::HttpClient client(port);
      while (!stop.load()) {
        auto res = client.Send(http::verb::post, "/api/read-messages", cookie, read);
        if (res.result() != http::status::ok) {
          std::printf("read-messages under load: HTTP %u\n", res.result_int());
          failed = true;
          return;
        }
        ++reads;
      }
    });
  }
  std::this_thread::sleep_for(1s);  // every client has a read running
  const std::uint64_t reads_before = reads.load();
  const auto load_start = Clock::now();
  const Latencies loaded = Probe(port, probe_cookie, load_start + std::chrono::seconds(seconds));
  const double load_seconds = std::chrono::duration<double>(Clock::now() - load_start).count();
  const std::uint64_t done = reads.load() - reads_before;
  stop = true;
  for (std::thread& t : loaders) t.join();
  Print("under filtered reads", loaded);
  std::printf("filtered reads finished meanwhile: %llu (%.2f per second, %.0f ms each on "
              "average per client)\n",
              static_cast<unsigned long long>(done), static_cast<double>(done) / load_seconds,
              done ? 1000.0 * load_seconds * clients / static_cast<double>(done) : 0.0);
  server.Stop();
  std::error_code ec;
  fs::remove_all(root, ec);
  return failed.load() || !loaded.ok ? 1 : 0;
}
