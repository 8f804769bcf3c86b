// The collector's message path without the network: producer threads call
// core::Collector::OnMessage as the listeners do (priority, filters, queueing), the buffer's
// consumer runs StoreMessage (originator, preprocessing) and strg::Writer writes the hourly
// file. Prints the producers' cost per message, the stored messages per second and their share
// of the bare-SQLite rate measured in the same run (the higher of a run before and one after),
// and what was lost.
//
// Producers hold back while the queue is 90 % full: the figure is what the consumer side
// stores, not how fast a full queue discards. The 16 senders are registered before the clock
// starts, so the run measures known originators only.
//
// Usage: brd_intake_bench [messages] [producers] [text_bytes] [--memstatus]
//        (defaults 1000000, 4, 200; the temporary folder is removed). --memstatus leaves SQLite's
//        memory statistics on, as the collector had them before it turned them off.
// Under perf:  perf record -g brd_intake_bench 1000000 4

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/address.hpp>
#include <boost/json.hpp>
#include <spdlog/spdlog.h>

#include "bench/bench_common.h"
#include "collector/buffer.h"
#include "collector/collector.h"
#include "storage/index_schema.h"
#include "storage/sqlite_stmt.h"
#include "storage/writer.h"
#include "syslog/receiver/message_callback.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::size_t kSenders = 16;
constexpr std::size_t kTexts = 1024;

std::uint64_t StoredRows(strg::Writer& writer) {
  const strg::Writer::Status s = writer.GetStatus();
  return std::accumulate(s.total.begin(), s.total.end(), std::uint64_t{0});
}

// Waits until the writer holds `target` rows or stops growing for `quiet`; the rows stored.
std::uint64_t WaitStored(strg::Writer& writer, std::uint64_t target,
                         std::chrono::milliseconds quiet) {
  std::uint64_t last = StoredRows(writer);
  auto last_change = Clock::now();
  for (;;) {
    const std::uint64_t now = StoredRows(writer);
    if (now >= target) return now;
    if (now != last) {
      last = now;
      last_change = Clock::now();
    } else if (Clock::now() - last_change > quiet) {
      return now;
    }
    std::this_thread::sleep_for(1ms);
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool memstatus = false;
  if (argc > 1 && std::string(argv[argc - 1]) == "--memstatus") {
    memstatus = true;
    --argc;
  }
  if (!memstatus) strg::ConfigureSqliteProcess();  // as the collector does first thing in main
  const long long messages = argc > 1 ? std::strtoll(argv[1], nullptr, 10) : 1'000'000;
  const long producers = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 4;
  const long text_bytes = argc > 3 ? std::strtol(argv[3], nullptr, 10) : 200;
  if (messages <= 0 || producers <= 0 || producers > 64 || text_bytes <= 0 ||
      text_bytes > 65536) {
    std::fprintf(stderr,
                 "usage: brd_intake_bench [messages>0] [producers 1-64] [text_bytes 1-65536] "
                 "[--memstatus]\n");
    return 1;
  }
  spdlog::set_level(spdlog::level::warn);
  const fs::path root = bench::MakeTempFolder("brd_intake_bench");
  if (root.empty()) return 1;
  // Everything the collector might write stays in the temporary folder.
  ::setenv("BRINDLE_PROGRAMDATA", root.c_str(), 1);
  const fs::path storage = root / "storage";
  int rc = 0;
  {
    if (auto created = strg::CreateStorage(storage, "UTC"); !created) {
      std::fprintf(stderr, "cannot create the storage: %s\n", created.error().message().c_str());
      return 1;
    }
    std::vector<strg::Message> pool = bench::MessagePool(static_cast<std::size_t>(text_bytes));
    const double bare = bench::BareSqliteRate(root / "bare.swd", pool, messages, true);

    core::Collector collector;
    (void)collector.ApplyCollectorSection(
        boost::json::parse(R"({"collector":{"resolve_ip_addresses":false}})"));
    if (!collector.OpenStorage(storage)) return 1;
    core::Buffer& buffer = collector.MessageBuffer();
    const core::BufferConfig config;
    buffer.Configure(config);
    if (auto ec = buffer.Start()) {
      std::fprintf(stderr, "cannot start the consumer: %s\n", ec.message().c_str());
      return 1;
    }

    std::vector<boost::asio::ip::address> senders;
    for (std::size_t i = 0; i < kSenders; ++i) {
      senders.push_back(boost::asio::ip::make_address("192.168.10." + std::to_string(20 + i)));
    }
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < kTexts; ++i) {
      texts.push_back("<" + std::to_string(128 + i % 8) + ">" +
                      bench::SyslogBody(i, static_cast<std::size_t>(text_bytes)));
    }
    // Registration of the senders happens here, outside the timed run.
    for (std::size_t i = 0; i < kSenders; ++i) {
      collector.OnMessage(syslog::NowTicks(), senders[i], texts[i]);
    }
    std::uint64_t base = WaitStored(collector.StorageWriter(), kSenders, 5s);
    if (base != kSenders) {
      std::fprintf(stderr, "the senders were not registered (%llu rows)\n",
                   static_cast<unsigned long long>(base));
      return 1;
    }

    const std::size_t high_water = config.max_size * 9 / 10;
    std::atomic<std::int64_t> push_ns{0};
    std::atomic<std::int64_t> held_back{0};
    const auto t0 = Clock::now();
    std::vector<std::thread> threads;
    for (long p = 0; p < producers; ++p) {
      threads.emplace_back([&, p] {
        const long long first = messages * p / producers;
        const long long last = messages * (p + 1) / producers;
        std::int64_t own_ns = 0;
        std::int64_t own_held = 0;
        for (long long i = first; i < last; ++i) {
          if ((i & 255) == 0) {
            while (buffer.Queued() > high_water) {
              ++own_held;
              std::this_thread::sleep_for(200us);
            }
          }
          const auto s = Clock::now();
          collector.OnMessage(syslog::NowTicks(), senders[static_cast<std::size_t>(i) % kSenders],
                              texts[static_cast<std::size_t>(i) % kTexts]);
          own_ns += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - s).count();
        }
        push_ns += own_ns;
        held_back += own_held;
      });
    }
    for (std::thread& t : threads) t.join();
    const double push_seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    const std::uint64_t stored =
        WaitStored(collector.StorageWriter(), base + static_cast<std::uint64_t>(messages), 2s) -
        base;
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    const core::BufferStats stats = buffer.Status();
    buffer.Stop(5s);
    collector.CloseStorage();
    // The machine's pace drifts: the higher of two bare runs around the intake is the reference.
    const double bare_after = bench::BareSqliteRate(root / "bare-after.swd", pool, messages, true);

    const double rate = static_cast<double>(stored) / seconds;
    std::printf("%lld messages of %ld text bytes from %ld producer(s)\n", messages, text_bytes,
                producers);
    std::printf("producers: %.1f s, OnMessage %.0f ns per message, held back %lld times\n",
                push_seconds, static_cast<double>(push_ns.load()) / static_cast<double>(messages),
                static_cast<long long>(held_back.load()));
    std::printf("consumer: StoreMessage %llu ns on average\n",
                static_cast<unsigned long long>(stats.average_duration_ns));
    std::printf("stored %llu in %.2f s: %.0f messages/s; lost %lld (discarded %llu)\n",
                static_cast<unsigned long long>(stored), seconds, rate,
                messages - static_cast<long long>(stored),
                static_cast<unsigned long long>(stats.discarded));
    const double reference = std::max(bare, bare_after);
    std::printf("bare SQLite %.0f / %.0f rows/s (before / after); intake/bare ratio: %.1f%%\n",
                bare, bare_after, 100.0 * rate / reference);
    if (stored != static_cast<std::uint64_t>(messages)) rc = 2;
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return rc;
}
