// Management API logins: how long one login takes, and how GET latency holds up while N clients
// log in at the same time (password checks run on the login pool, not on the I/O threads).
// Usage: brd_login_bench [N=8] [GETS=300]. Works in a new temporary data folder on 127.0.0.1.
//
// brd_login_bench flood [TRIES=10] [ACCOUNT=bench]: a password-guessing flood spread over
// addresses. 64 clients send wrong passwords for ACCOUNT ("random": a new name each address),
// five per source address and then a new address of 127.0.0.0/8; meanwhile the account's owner,
// who logged in from 127.0.0.1 before, logs in every 2 s, TRIES times. Prints the owner's
// logins (answered 200 within 3 s, median), what the flood got (401, 503) and the CPU the
// server used per second.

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
#include "web_ui/server.h"

namespace {

namespace http = boost::beast::http;
using Clock = std::chrono::steady_clock;

using Client = bench::HttpClient;

// Built once before main runs and only read afterwards, so the login threads can share it without
// a lock.
const std::string kLoginBody =
    std::string(R"({"username":"bench","password":")") + bench::kBenchPassword + R"("})";

// Returns the part of Set-Cookie before the first semicolon, the form a later request sends back:
// "a=1; Path=/" gives "a=1". A status other than 200, or a 200 without the header, gives an empty
// string, which callers treat as a failed login.
std::string LoginCookie(Client& c) {
  auto res = c.Send(http::verb::post, "/api/login", {}, kLoginBody);
  if (res.result() != http::status::ok) return {};
  const std::string set = std::string(res[http::field::set_cookie]);
  return set.substr(0, set.find(';'));
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Takes the vector by value, so sorting leaves the caller's order alone. A quantile is the element
// at the truncated index q * n: 300 samples give index 150 for p50 and 297 for p99, while with 10
// samples p99 is index 9, the maximum. An empty vector prints nothing.
void PrintLatencies(const char* what, std::vector<Clock::duration> v) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return;
  auto at = [&](double q) { return Ms(v[std::min(v.size() - 1, std::size_t(q * v.size()))]); };
  std::printf("%-34s n=%zu  p50 %.2f ms  p99 %.2f ms  max %.2f ms\n", what, v.size(), at(0.5),
              at(0.99), Ms(v.back()));
}

// At least `count` GETs, and for at least `least` of time.
int Flood(int tries, const std::string& account) {
  auto server = bench::StartApiServer({});
  if (!server) return 1;
  const std::uint16_t port = server->Port();
  {
    // Runs before the flood threads exist, so an early return here leaves nothing to join.
    Client owner(port, "127.0.0.1");
    if (LoginCookie(owner).empty()) {
      std::printf("the owner's first login failed\n");
      return 1;
    }
  }
  std::atomic<bool> stop{false};
  std::atomic<unsigned> next_address{0};
  std::atomic<long> attempts{0}, unauthorized{0}, unavailable{0}, other{0};
  std::vector<std::thread> flood;
  for (int i = 0; i < 64; ++i)
    flood.emplace_back([&] {
      while (!stop.load()) {
        // The atomic increment hands out a different number per connection, so two threads do not
        // share a source address until the numbering below wraps.
        const unsigned n = next_address++;
        const std::string source = "127." + std::to_string(1 + n / 62500 % 250) + "." +
                                   std::to_string(n / 250 % 250) + "." +
                                   std::to_string(1 + n % 250);
        const std::string user = account == "random" ? "user" + std::to_string(n) : account;
        const std::string body =
            R"({"username":")" + user + R"(","password":"guess)" + std::to_string(n) + "\"}";
        // An exception leaving a thread function would end the whole process. Caught here, it
        // gives up the remaining tries of this address, and the outer loop goes on with the next
        // one.
        try {
          Client c(port, source);
          for (int k = 0; k < 5 && !stop.load(); ++k) {
            const auto res = c.Send(http::verb::post, "/api/login", {}, body);
            ++attempts;
            if (res.result() == http::status::unauthorized) ++unauthorized;
            else if (res.result() == http::status::service_unavailable) ++unavailable;
            else ++other;
          }
        } catch (const std::exception&) {
          ++other;  // the server ended the connection
        }
      }
    });
  std::this_thread::sleep_for(std::chrono::seconds(2));  // the flood in full swing
  // The CPU reading and the clock start together after the warm-up, so their quotient covers the
  // same window.
  const double cpu_start = bench::ProcessCpuSeconds();
  const auto started = Clock::now();
  std::vector<Clock::duration> owner_times;
  int within = 0, ok = 0;
  for (int i = 0; i < tries; ++i) {
    // The deadline is set before the login, so starts stay 2 s apart: a 0.5 s login sleeps 1.5 s.
    // One that takes longer than 2 s is followed by the next at once.
    const auto next = Clock::now() + std::chrono::seconds(2);
    const auto t = Clock::now();
    bool success = false;
    try {
      Client owner(port, "127.0.0.1");
      success = !LoginCookie(owner).empty();
    } catch (const std::exception&) {
    }
    const auto took = Clock::now() - t;
    // Failed logins are recorded too, so the median and the longest time include them.
    owner_times.push_back(took);
    ok += success;
    within += success && took <= std::chrono::seconds(3);
    std::this_thread::sleep_until(next);
  }
  // Both readings are taken before the threads are joined, which keeps the wind-down out of the
  // figures.
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  const double cpu = bench::ProcessCpuSeconds() - cpu_start;
  // The threads hold references to locals of this function, so they must be joined before it
  // returns.
  stop = true;
  for (auto& t : flood) t.join();
  std::sort(owner_times.begin(), owner_times.end());
  std::printf("flood: %u addresses, %ld attempts (%.0f/s): %ld 401, %ld 503, %ld other\n",
              next_address.load(), attempts.load(), attempts.load() / seconds, unauthorized.load(),
              unavailable.load(), other.load());
  // The index needs at least one entry, which main ensures by raising TRIES to 1 or more. With an
  // even number it picks the upper middle value: index 5 of 10.
  std::printf("owner: %d of %d logins succeeded, %d within 3 s; median %.0f ms, longest %.0f ms\n",
              ok, tries, within, Ms(owner_times[owner_times.size() / 2]), Ms(owner_times.back()));
  std::printf("process CPU: %.2f s per second (flood clients included)\n", cpu / seconds);
  server->Stop();
  return 0;
}

// Sends GETs one after another on a single connection until both limits are met; with the default
// `least` of zero only `count` matters. Answers other than 200 are reported but stay in the
// timings.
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
  const std::filesystem::path root = bench::MakeTempFolder("brd-login-bench");
  if (root.empty()) return 1;
  ::setenv("BRINDLE_PROGRAMDATA", root.c_str(), 1);
  if (argc > 1 && std::string(argv[1]) == "flood") {
    // atoi turns text that is not a number into 0, which max raises to 1.
    const int tries = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
    const int rc = Flood(tries, argc > 3 ? argv[3] : "bench");
    std::filesystem::remove_all(root);
    return rc;
  }
  const int logins = argc > 1 ? std::max(1, std::atoi(argv[1])) : 8;
  const int gets = argc > 2 ? std::max(1, std::atoi(argv[2])) : 300;
  auto started_server = bench::StartApiServer({});
  if (!started_server) return 1;
  ui::Server& server = *started_server;
  const std::uint16_t port = server.Port();
  std::printf("I/O threads %u, login threads %u, hardware threads %u\n",
              ui::ServerConfig{}.thread_number, ui::Server::LoginLimits{}.threads,
              std::thread::hardware_concurrency());

  std::vector<Clock::duration> login_times;
  std::string cookie;
  {
    Client c(port);
    // The logins run in sequence on one connection, and the last cookie is kept for the GETs
    // below.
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
  // The baseline for the same requests under login load further down.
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
  // Gives the clients time to connect and have logins under way before the GETs are timed.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The counter already holds warm-up logins, so the rate uses the difference: 12 before and 72
  // after 3 s make 20 per second.
  const int done_before = done.load();
  const auto started = Clock::now();
  // Quick GETs could finish before many logins overlap them, hence the minimum of 3 s whatever the
  // count.
  const auto under = Gets(port, cookie, gets, std::chrono::seconds(3));
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  const int done_during = done.load() - done_before;
  stop = true;
  // A client finishes its current request before it sees the flag, so the totals are final only
  // after the joins.
  for (auto& t : loginers) t.join();
  char label[64];
  std::snprintf(label, sizeof label, "GET, %d clients logging in", logins);
  PrintLatencies(label, under);
  std::printf("logins: %d completed (%.1f/s while the GETs ran), %d refused\n", done.load(),
              done_during / std::max(seconds, 0.001), refused.load());
  // The server is stopped before its data folder is deleted.
  server.Stop();
  std::filesystem::remove_all(root);
  return 0;
}
