// Management API polling: N clients each ask every second for the status, both log lists and
// the storage index's parser list, the way consoles keep their panes current, while one
// administration client reads the server configuration (under the administration mutex) in a
// loop and, halfway, a support archive is collected. Prints the server process's CPU time per
// second and the latencies of the polls and of the administration reads, whose tail shows the
// waits for the administration mutex.
// Usage: brd_admin_poll_bench [CLIENTS=10] [SECONDS=10] [ROWS=200000]. Works in a new temporary
// data folder on 127.0.0.1.

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/beast/http.hpp>

#include "bench/bench_common.h"
#include "bench/bench_http.h"
#include "core/config_file.h"
#include "core/core_common.h"
#include "core/files.h"
#include "server/server.h"
#include "storage/index.h"
#include "users_db/users_database.h"

namespace {

namespace http = boost::beast::http;
using Clock = std::chrono::steady_clock;

using Client = bench::HttpClient;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Takes the vector by value because it sorts it; the caller's samples keep their order.
void PrintLatencies(const char* what, std::vector<Clock::duration> v) {
  std::sort(v.begin(), v.end());
  // Has to come before the lines below: with no samples, v.size() - 1 would wrap round and
  // v.back() would be undefined.
  if (v.empty()) return;
  // Picks an existing sample and does not interpolate. With 150 samples p50 is the one at index 75
  // and p99 the one at index 148; min keeps the index inside the vector.
  auto at = [&](double q) { return Ms(v[std::min(v.size() - 1, std::size_t(q * v.size()))]); };
  std::printf("%-36s n=%zu  p50 %.2f ms  p99 %.2f ms  max %.2f ms\n", what, v.size(), at(0.5),
              at(0.99), Ms(v.back()));
}

// Adds user and system time of all threads in this process, where the server and the benchmark's
// clients both run. A single value means little; main uses the difference of two calls.
double CpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

// The order of the setup matters. The environment variable is set before the first path is asked
// of core, and the storage, the logs and both configurations are in place before the server
// starts. The account follows, then the login whose cookie the measured requests carry.
int main(int argc, char** argv) {
  // atoi gives 0 for text that is no number, and the lower bound turns that into one client.
  const int clients = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  // At least 2, so that the whole-number half taken below is not 0 and the polls run for a second
  // or more before the support archive is requested.
  const int seconds = argc > 2 ? std::max(2, std::atoi(argv[2])) : 10;
  const std::int64_t rows = argc > 3 ? std::max(0, std::atoi(argv[3])) : 200000;
  const std::filesystem::path root = bench::MakeTempFolder("brd-admin-poll-bench");
  if (root.empty()) return 1;
  ::setenv("BRINDLE_PROGRAMDATA", root.c_str(), 1);

  // A filled storage inside the data folder, so the support archive has an index to copy.
  const std::filesystem::path storage = core::GetDataDir() / "storage" / "data";
  {
    strg::Index index;
    if (!bench::FillStorage(storage, index, rows)) return 1;
    // Closed before the server is started on the same storage.
    index.Close();
  }
  std::filesystem::create_directories(core::GetStorageConfigFile(true).parent_path());
  if (!core::SaveStorageConfig(storage)) return 1;
  // Thirty collector logs and a config with the web server on.
  for (int i = 1; i <= 30; ++i)
    std::ofstream(core::GetCollectorLogsDir(true) / (std::to_string(1700000000 + i) + ".log"))
        << std::string(10000, 'x') << "\r\n";
  // Port 0 lets the system choose a free port, so the run does not collide with another server on
  // the machine. The port in use is read from the web server after the start.
  const auto config = core::GetServerConfigDir(true) / "server.config.json";
  if (!core::WriteFileData(config,
                           R"({"version":"7","ui":{"active":true,"local_ip":"127.0.0.1",)"
                           R"("port":0}})",
                           core::WriteMode::Overwrite))
    return 1;

  core::Server server;
  // A start without a listening web server is a failure too, because all requests of the benchmark
  // go through it.
  if (!server.StartServer() || server.WebServer() == nullptr || server.WebServer()->Port() == 0) {
    std::printf("the server did not start\n");
    return 1;
  }
  {
    // The scope closes this connection to users.db before the login makes the server look for the
    // account.
    users::Database db;
    if (!db.Open(core::GetUsersDbFile(false), true) ||
        !db.AddUser({"bench", "Bench", "Admin"}, "bench-password")) {
      std::printf("cannot add the account\n");
      return 1;
    }
  }
  const std::uint16_t port = server.WebServer()->Port();
  std::string cookie;
  {
    Client c(port);
    auto res = c.Send(http::verb::post, "/api/login", {},
                      R"({"username":"bench","password":"bench-password"})");
    const std::string set = std::string(res[http::field::set_cookie]);
    // Keeps the name=value pair and drops the attributes after the first semicolon. Without a
    // semicolon find gives npos, and substr then keeps the whole text.
    cookie = set.substr(0, set.find(';'));
  }
  std::printf("clients %d, %d s, %lld rows, hardware threads %u\n", clients, seconds,
              static_cast<long long>(rows), std::thread::hardware_concurrency());

  std::atomic<bool> stop{false};
  // Guards `polls` and `admin_reads`. Each thread collects into its own vector and merges once at
  // its end, so the lock does not disturb the latencies.
  std::mutex results_mutex;
  std::vector<Clock::duration> polls, admin_reads;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  const char* targets[] = {"/api/status", "/api/collector-logs?ch=", "/api/server-logs?ch=",
                           "/api/parser-names"};
  // The index is captured by value because the loop changes it while the threads run. The rest is
  // captured by reference and outlives the threads, which are joined before main returns.
  for (int i = 0; i < clients; ++i)
    threads.emplace_back([&, i] {
      Client c(port);
      // The last "ch" value seen for each of the two log lists. It goes out with the next request
      // for that list; "0" is sent the first time.
      std::string collector_ch = "0", server_ch = "0";
      std::vector<Clock::duration> mine;
      // Spread over the second, as independent consoles are.
      std::this_thread::sleep_for(std::chrono::milliseconds(1000 * i / clients));
      auto next = Clock::now();
      while (!stop.load()) {
        for (const char* t : targets) {
          std::string target = t;
          // A target that ends in '=' still lacks its value: "/api/server-logs?ch=" becomes
          // "/api/server-logs?ch=0" in the first round.
          if (target.back() == '=') target += target.find("collector") != std::string::npos ? collector_ch : server_ch;
          const auto start = Clock::now();
          auto res = c.Send(http::verb::get, target, cookie, {});
          mine.push_back(Clock::now() - start);
          if (res.result() != http::status::ok) ++failures;
          const std::string& body = res.body();
          if (target.find("logs?ch=") != std::string::npos) {
            const auto at = body.find("\"ch\":");
            if (at != std::string::npos) {
              // Skips the five characters of "ch": and reads up to the next comma or brace, so
              // {"ch":17,... yields 17.
              const std::string ch = body.substr(at + 5, body.find_first_of(",}", at) - at - 5);
              (target.find("collector") != std::string::npos ? collector_ch : server_ch) = ch;
            }
          }
        }
        // Counted from the planned time, not from the end of the round, so slow replies do not
        // stretch the interval. After a round longer than a second sleep_until returns at once and
        // the client catches up.
        next += std::chrono::seconds(1);
        std::this_thread::sleep_until(next);
      }
      std::lock_guard lock(results_mutex);
      polls.insert(polls.end(), mine.begin(), mine.end());
    });
  // One request at a time with a pause of 50 ms after each reply, so slower replies also mean
  // fewer samples.
  threads.emplace_back([&] {
    Client c(port);
    std::vector<Clock::duration> mine;
    while (!stop.load()) {
      const auto start = Clock::now();
      auto res = c.Send(http::verb::get, "/api/server-config", cookie, {});
      mine.push_back(Clock::now() - start);
      if (res.result() != http::status::ok) ++failures;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::lock_guard lock(results_mutex);
    admin_reads.insert(admin_reads.end(), mine.begin(), mine.end());
  });

  // Taken after the setup, so that filling the storage and logging in do not count.
  const double cpu_before = CpuSeconds();
  const auto started = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds / 2));
  Clock::duration support_time{};
  std::size_t support_bytes = 0;
  {
    // A client of its own on the main thread, so the archive is collected while the polls and the
    // administration reads go on.
    Client c(port);
    const auto start = Clock::now();
    auto res = c.Send(http::verb::get, "/api/support-data", cookie, {});
    support_time = Clock::now() - start;
    support_bytes = res.body().size();
    if (res.result() != http::status::ok) ++failures;
  }
  // Waits for a fixed end counted from `started`, so the time spent on the archive is part of the
  // run. If the archive took longer than the rest, this returns at once.
  std::this_thread::sleep_until(started + std::chrono::seconds(seconds));
  stop = true;
  for (auto& t : threads) t.join();
  // Measured after the joins, because a polling client may finish its round and sleep for up to a
  // second after `stop` is set. The CPU time covers the same span, which keeps the quotient right.
  const double wall = std::chrono::duration<double>(Clock::now() - started).count();
  const double cpu = CpuSeconds() - cpu_before;

  char label[64];
  std::snprintf(label, sizeof label, "poll request, %d clients", clients);
  PrintLatencies(label, polls);
  PrintLatencies("GET server-config (admin mutex)", admin_reads);
  std::printf("support data: %.0f ms, %zu Base64 bytes\n", Ms(support_time), support_bytes);
  std::printf("process CPU: %.3f s per second (benchmark clients included), failures %d\n",
              cpu / wall, failures.load());
  // The server works in the folder, so it is stopped before the folder is removed.
  server.Stop();
  std::filesystem::remove_all(root);
  // A single counted reply other than 200 makes the exit code 1, so a script can tell that the
  // figures come from a disturbed run.
  return failures.load() == 0 ? 0 : 1;
}
