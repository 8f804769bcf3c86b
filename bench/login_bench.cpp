// Management API logins: how long one login takes, and how GET latency holds up while N clients
// log in at the same time (password checks run on the login pool, not on the I/O threads).
// Usage: brd_login_bench [N=8] [GETS=300]. Works in a new temporary data folder on 127.0.0.1.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <boost/beast/http.hpp>
#include <boost/json.hpp>

#include "bench/bench_common.h"
#include "bench/bench_http.h"
#include "core/core_common.h"
#include "users_db/default_rights.h"
#include "users_db/users_database.h"
#include "web_ui/server.h"

namespace {

namespace http = boost::beast::http;
using Clock = std::chrono::steady_clock;

using Client = bench::HttpClient;

const std::string kLoginBody = R"({"username":"bench","password":"bench-password"})";

std::string LoginCookie(Client& c) {
  auto res = c.Send(http::verb::post, "/api/login", {}, kLoginBody);
  if (res.result() != http::status::ok) return {};
  const std::string set = std::string(res[http::field::set_cookie]);
  return set.substr(0, set.find(';'));
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void PrintLatencies(const char* what, std::vector<Clock::duration> v) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return;
  auto at = [&](double q) { return Ms(v[std::min(v.size() - 1, std::size_t(q * v.size()))]); };
  std::printf("%-34s n=%zu  p50 %.2f ms  p99 %.2f ms  max %.2f ms\n", what, v.size(), at(0.5),
              at(0.99), Ms(v.back()));
}

// At least `count` GETs, and for at least `least` of time.
std::vector<Clock::duration> Gets(std::uint16_t port, const std::string& cookie, int count,
                                  Clock::duration least = {}) {
  Client c(port);
  std::vector<Clock::duration> v;
  const auto start = Clock::now();
  for (int i = 0; i < count || Clock::now() - start < least; ++i) {
    const auto t = Clock::now();
    auto res = c.Send(http::verb::get, "/api/general", cookie, {});
    v.push_back(Clock::now() - t);
    if (res.result() != http::status::ok) std::printf("GET answered %u\n", res.result_int());
  }
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  const int logins = argc > 1 ? std::max(1, std::atoi(argv[1])) : 8;
  const int gets = argc > 2 ? std::max(1, std::atoi(argv[2])) : 300;
  const std::filesystem::path root = bench::MakeTempFolder("brd-login-bench");
  if (root.empty()) return 1;
  ::setenv("BRINDLE_PROGRAMDATA", root.c_str(), 1);
  const auto& db_file = core::GetUsersDbFile(true);
  if (!users::PrepareUsersDb(db_file)) return 1;
  {
    users::Database db;
    if (!db.Open(db_file, true) || !db.AddUser({"bench", "Bench", "Admin"}, "bench-password")) {
      std::printf("cannot add the account\n");
      return 1;
    }
  }
  ui::Server server("Tarvik/7.0.2");
  server.AddGetHandler("general", [](const ui::Server::Context&)
                                      -> boost::system::result<std::string> {
    return std::string(R"({"version":"7.0.2"})");
  });
  ui::ServerConfig config;
  config.active = true;
  config.port = 0;
  config.local_ip = "127.0.0.1";
  if (!server.Start(config)) return 1;
  const std::uint16_t port = server.Port();
  std::printf("I/O threads %u, login threads %u, hardware threads %u\n", config.thread_number,
              ui::Server::LoginLimits{}.threads, std::thread::hardware_concurrency());

  std::vector<Clock::duration> login_times;
  std::string cookie;
  {
    Client c(port);
    for (int i = 0; i < 10; ++i) {
      const auto t = Clock::now();
      cookie = LoginCookie(c);
      login_times.push_back(Clock::now() - t);
    }
  }
  if (cookie.empty()) {
    std::printf("login failed\n");
    return 1;
  }
  PrintLatencies("login, one client", login_times);
  PrintLatencies("GET, idle server", Gets(port, cookie, gets));

  std::atomic<bool> stop{false};
  std::atomic<int> done{0}, refused{0};
  std::vector<std::thread> loginers;
  for (int i = 0; i < logins; ++i)
    loginers.emplace_back([&] {
      Client c(port);
      while (!stop.load()) {
        auto res = c.Send(http::verb::post, "/api/login", {}, kLoginBody);
        (res.result() == http::status::ok ? done : refused)++;
      }
    });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const int done_before = done.load();
  const auto started = Clock::now();
  const auto under = Gets(port, cookie, gets, std::chrono::seconds(3));
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  const int done_during = done.load() - done_before;
  stop = true;
  for (auto& t : loginers) t.join();
  char label[64];
  std::snprintf(label, sizeof label, "GET, %d clients logging in", logins);
  PrintLatencies(label, under);
  std::printf("logins: %d completed (%.1f/s while the GETs ran), %d refused\n", done.load(),
              done_during / std::max(seconds, 0.001), refused.load());
  server.Stop();
  std::filesystem::remove_all(root);
  return 0;
}
