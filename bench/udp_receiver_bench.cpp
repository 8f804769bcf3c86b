// How many UDP datagrams per second one listener takes in without loss: sends paced bursts at
// increasing rates over the loopback address and reports what arrived.
// Usage: brd_udp_receiver_bench [datagrams per step, default 200000]
//
// With a collector behind the listeners (storage in a new temporary folder):
// brd_udp_receiver_bench regex [GOOD=20000] [RATE=5000] [same|split]: the intake filter
//   "^(\w+\s?)*$" and four datagrams a second of 10,000 "a" and a "!" (each match backtracks
//   until its budget ends it), while GOOD good messages arrive at RATE a second on the same
//   listener or on another one; prints the good messages stored and lost.
// brd_udp_receiver_bench budget: what one search of the intake filter costs at its matching
//   budget, for patterns of nested repeats of 11 to 16,000 bytes over lines of words of 3,000
//   to 65,536 bytes that they never match; prints the time and the texts over budget. Then the
//   same for the patterns whose steps cost microseconds (empty and nested groups), which end at
//   the search's own time, and those refused before they are compiled.
// brd_udp_receiver_bench burst [DATAGRAMS=1000000] [BYTES=200]: two senders as fast as they can,
//   datagrams of about BYTES; prints the resident memory before, at its peak and once the queue
//   has drained, and the trims.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <spdlog/spdlog.h>

#include <boost/json.hpp>

#include "bench/bench_common.h"
#include "collector/buffer.h"
#include "collector/collector.h"
#include "collector/regex_search.h"
#include "core/regex_budget.h"
#include "storage/index_schema.h"
#include "storage/writer.h"
#include "syslog/receiver/udp_interface.h"
#include "tests/support/render_shapes.h"

namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double MiB(std::size_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

std::uint64_t StoredRows(strg::Writer& writer) {
  std::uint64_t n = 0;
  for (const auto t : writer.GetStatus().total) n += t;
  return n;
}

// Datagrams to 127.0.0.1:port from one socket.
class Sender {
 public:
  explicit Sender(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    to_.sin_family = AF_INET;
    to_.sin_port = htons(port);
    to_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  }
  ~Sender() { ::close(fd_); }
  void Send(const std::string& text) {
    ::sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&to_),
             sizeof to_);
  }

 private:
  int fd_;
  sockaddr_in to_{};
};

// A collector with a new storage, its consumer running, and I/O threads for listeners.
class CollectorRig {
 public:
  bool Start(const char* collector_section) {
    root_ = bench::MakeTempFolder("brd_udp_receiver_bench");
    if (root_.empty()) return false;
    ::setenv("BRINDLE_PROGRAMDATA", root_.c_str(), 1);
    if (!strg::CreateStorage(root_ / "storage", "UTC")) return false;
    if (!collector_.ApplyCollectorSection(boost::json::parse(collector_section))) return false;
    if (!collector_.OpenStorage(root_ / "storage")) return false;
    if (collector_.MessageBuffer().Start()) return false;
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { ioc_.run(); });
    return true;
  }
  std::shared_ptr<syslog::UdpInterface> Listen() {
    syslog::UdpIntfConfig entry;
    entry.addr = "127.0.0.1";
    entry.port = 0;
    auto listener = syslog::UdpInterface::Create(ioc_, entry, collector_.MessageHandler());
    if (!listener) return nullptr;
    listeners_.push_back(*listener);
    return *listener;
  }
  // Stored rows once they stop growing for `quiet` (or reach `target`).
  std::uint64_t WaitStored(std::uint64_t target, Clock::duration quiet) {
    std::uint64_t last = StoredRows(collector_.StorageWriter());
    auto changed = Clock::now();
    for (;;) {
      std::this_thread::sleep_for(20ms);
      const std::uint64_t now = StoredRows(collector_.StorageWriter());
      if (now >= target) return now;
      if (now != last) {
        last = now;
        changed = Clock::now();
      } else if (Clock::now() - changed > quiet) {
        return now;
      }
    }
  }
  core::Collector& Collector() { return collector_; }
  ~CollectorRig() {
    for (auto& l : listeners_) l->Stop();
    work_.reset();
    for (auto& t : threads_) t.join();
    collector_.MessageBuffer().Stop(5s);
    collector_.CloseStorage();
    std::error_code ec;
    if (!root_.empty()) std::filesystem::remove_all(root_, ec);
  }

 private:
  std::filesystem::path root_;
  core::Collector collector_;
  asio::io_context ioc_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(ioc_);
  std::vector<std::thread> threads_;
  std::vector<std::shared_ptr<syslog::UdpInterface>> listeners_;
};

int RegexAttack(long good, long rate, bool split) {
  CollectorRig rig;
  if (!rig.Start(R"({"collector":{"resolve_ip_addresses":false,)"
                 R"("regexp_filter":"^(\\w+\\s?)*$"}})")) {
    std::fprintf(stderr, "the collector did not start\n");
    return 1;
  }
  auto good_listener = rig.Listen();
  auto hostile_listener = split ? rig.Listen() : good_listener;
  if (!good_listener || !hostile_listener) return 1;
  std::atomic<bool> attacking{true};
  std::atomic<long> hostile_sent{0};
  std::thread attacker([&] {
    Sender to(hostile_listener->LocalPort());
    const std::string text = std::string(9'999, 'a') + "!";
    auto next = Clock::now();
    while (attacking.load()) {
      to.Send(text);
      ++hostile_sent;
      std::this_thread::sleep_until(next += 250ms);
    }
  });
  const std::size_t over_before = core::RegexOverBudgetCount();
  const auto start = Clock::now();
  {
    Sender to(good_listener->LocalPort());
    for (long i = 0; i < good; ++i) {
      if (i % 50 == 0) {
        const auto due = start + std::chrono::nanoseconds(i * 1'000'000'000LL / rate);
        std::this_thread::sleep_until(due);
      }
      to.Send("good message " + std::to_string(i));
    }
  }
  const std::uint64_t stored = rig.WaitStored(static_cast<std::uint64_t>(good), 2s);
  attacking = false;
  attacker.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("%ld good messages at %ld/s on %s listener, %ld hostile texts (%zu over budget) "
              "in %.1f s\n",
              good, rate, split ? "another" : "the same", hostile_sent.load(),
              core::RegexOverBudgetCount() - over_before, seconds);
  std::printf("good messages stored %llu, lost %lld\n", static_cast<unsigned long long>(stored),
              good - static_cast<long long>(stored));
  return 0;
}

int BudgetCost() {
  // Processor time of this thread: on a busy machine the wall time also counts the waits.
  const auto cpu_now = [] {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
  };
  // One pattern over one text on both engines: RE2 (as the collector compiles it, when it takes
  // the pattern) and the backtracking engine within its budget (the same pattern compiled by
  // Boost.Regex directly). Median of 5 processor times.
  const auto row = [&](const std::string& name, const std::string& pattern) {
    std::string why;
    const std::optional<core::Regex> re = core::CompileRegex(pattern, &why);
    std::optional<boost::regex> backtracking;
    try {
      backtracking.emplace(pattern, boost::regex::perl);
    } catch (const std::exception&) {
    }
    for (const std::size_t text_bytes : {3000, 9990, 65000}) {
      const std::string text = brd_test::LineOfWords(text_bytes);
      std::vector<double> linear_ms, backtracking_ms;
      core::RegexOutcome outcome = core::RegexOutcome::NoMatch;
      for (int run = 0; run < 5; ++run) {
        if (re && re->Engine() == core::RegexEngine::Linear) {
          const auto start = cpu_now();
          if (re->Search(text, false) == core::RegexOutcome::Match) return false;
          linear_ms.push_back(
              std::chrono::duration<double, std::milli>(cpu_now() - start).count());
        }
        if (backtracking) {
          const auto start = cpu_now();
          outcome = core::RegexSearchBounded(std::string_view(text), *backtracking, false);
          backtracking_ms.push_back(
              std::chrono::duration<double, std::milli>(cpu_now() - start).count());
        }
      }
      std::sort(linear_ms.begin(), linear_ms.end());
      std::sort(backtracking_ms.begin(), backtracking_ms.end());
      const std::string linear =
          !re ? "refused: " + why
              : linear_ms.empty() ? std::string("(not RE2's)") : fmt::format("{:.2f} ms", linear_ms[2]);
      const std::string bt =
          backtracking_ms.empty()
              ? std::string("-")
              : fmt::format("{:.1f} ms{}", backtracking_ms[2],
                            outcome == core::RegexOutcome::OverBudget ? " (budget)" : "");
      std::printf("%-40s  %6zu  %9zu  %-14s  %s\n", name.c_str(), pattern.size(), text.size(),
                  linear.substr(0, 60).c_str(), bt.c_str());
    }
    return true;
  };
  std::printf("%-40s  %6s  %9s  %-14s  %s\n", "pattern", "bytes", "text", "RE2",
              "backtracking (budget: ended by it)");
  for (const std::size_t pattern_bytes : {11, 415, 815, 4000, 16000})
    if (!row("^(\\w+\\s?)*$ and sshd alternatives",
             brd_test::LongBacktrackingPattern(pattern_bytes, true)))
      return 1;
  for (const brd_test::RegexShape& shape : brd_test::RegexShapes())
    if (!row(shape.name, shape.pattern)) return 1;
  return 0;
}

int Burst(long datagrams, long bytes) {
  CollectorRig rig;
  if (!rig.Start(R"({"collector":{"resolve_ip_addresses":false}})")) {
    std::fprintf(stderr, "the collector did not start\n");
    return 1;
  }
  auto listener = rig.Listen();
  if (!listener) return 1;
  const std::size_t rss_start = bench::ResidentBytes();
  std::atomic<bool> sampling{true};
  std::atomic<std::size_t> rss_peak{rss_start};
  std::thread sampler([&] {
    while (sampling.load()) {
      rss_peak = std::max(rss_peak.load(), bench::ResidentBytes());
      std::this_thread::sleep_for(20ms);
    }
  });
  const auto start = Clock::now();
  std::vector<std::thread> senders;
  for (int s = 0; s < 2; ++s)
    senders.emplace_back([&, s] {
      Sender to(listener->LocalPort());
      const std::string filler(static_cast<std::size_t>(std::max(0L, bytes - 64)), '.');
      for (long i = s; i < datagrams; i += 2)
        to.Send("<134>1 2026-01-01T00:00:00Z host app 1 ID47 - burst message " +
                std::to_string(i) + filler);
    });
  for (auto& t : senders) t.join();
  const std::uint64_t stored = rig.WaitStored(static_cast<std::uint64_t>(datagrams), 3s);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::this_thread::sleep_for(1s);
  sampling = false;
  sampler.join();
  const core::BufferStats queue = rig.Collector().MessageBuffer().Status();
  std::printf("%ld datagrams of %ld bytes sent, %llu stored in %.1f s (%llu discarded by the "
              "full queue), queue trims %zu\n",
              datagrams, bytes, static_cast<unsigned long long>(stored), seconds,
              static_cast<unsigned long long>(queue.discarded),
              rig.Collector().MessageBuffer().Trims());
  std::printf("resident memory: start %.1f MiB, peak %.1f MiB, after the queue drained %.1f MiB\n",
              MiB(rss_start), MiB(rss_peak.load()), MiB(bench::ResidentBytes()));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "regex") {
    spdlog::set_level(spdlog::level::warn);
    return RegexAttack(argc > 2 ? std::max(1L, std::atol(argv[2])) : 20000,
                       argc > 3 ? std::max(1L, std::atol(argv[3])) : 5000,
                       argc > 4 && std::string(argv[4]) == "split");
  }
  if (mode == "budget") {
    spdlog::set_level(spdlog::level::err);
    return BudgetCost();
  }
  if (mode == "burst") {
    spdlog::set_level(spdlog::level::warn);
    return Burst(argc > 2 ? std::max(1L, std::atol(argv[2])) : 1000000,
                 argc > 3 ? std::clamp(std::atol(argv[3]), 64L, 9000L) : 200);
  }
  const long per_step = argc > 1 ? std::atol(argv[1]) : 200000;
  spdlog::set_level(spdlog::level::warn);

  asio::io_context ioc;
  auto work = asio::make_work_guard(ioc);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) threads.emplace_back([&] { ioc.run(); });

  std::atomic<long> received{0};
  syslog::UdpIntfConfig entry;
  entry.addr = "127.0.0.1";
  entry.port = 0;
  auto listener = syslog::UdpInterface::Create(
      ioc, entry, [&](syslog::ReceiveTime, std::string_view, const asio::ip::address&,
                      std::string_view) { received.fetch_add(1, std::memory_order_relaxed); });
  if (!listener) {
    std::fprintf(stderr, "open: %s\n", listener.error().message().c_str());
    return 1;
  }
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons((*listener)->LocalPort());
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const std::string message =
      "<134>1 2026-01-01T00:00:00Z host app 1 ID47 - a benchmark message of typical length";

  std::printf("%12s %12s %12s %8s\n", "rate/s", "sent", "received", "lost%");
  for (long rate = 50000; rate <= 1600000; rate *= 2) {
    received.store(0);
    const auto start = Clock::now();
    for (long i = 0; i < per_step; ++i) {
      // Paced in batches of 100 so that the send rate, not the loop, sets the pressure.
      if (i % 100 == 0) {
        const auto due = start + std::chrono::nanoseconds(i * 1'000'000'000LL / rate);
        while (Clock::now() < due) std::this_thread::yield();
      }
      ::sendto(fd, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    // Whatever is still queued arrives within a moment; a quiet 200 ms ends the step.
    long last = -1;
    while (received.load() != last) {
      last = received.load();
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    const double lost = 100.0 * static_cast<double>(per_step - last) / static_cast<double>(per_step);
    std::printf("%12ld %12ld %12ld %7.2f%%\n", rate, per_step, last, lost);
  }
  ::close(fd);
  (*listener)->Stop();
  work.reset();
  for (auto& t : threads) t.join();
  return 0;
}
