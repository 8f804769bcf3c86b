// What registering a new originator costs the collector's consumer thread, in process, against
// an index that already holds N originators (1,000 and 100,000 by default): first new senders
// one at a time, each registered when its message is stored (a quiet network: one index
// transaction each), then new senders arriving 256 to a batch, as the buffer hands them out
// during a flood (one transaction a batch). Prints milliseconds or microseconds per originator
// and how often the originator table was read in full meanwhile.
//
// Usage: brd_originator_bench [existing,...] [single] [batches]
//        (defaults 1000,100000 200 40; the temporary folders are removed)

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/ip/address.hpp>
#include <boost/json.hpp>
#include <spdlog/spdlog.h>

#include "bench/bench_common.h"
#include "collector/collector.h"
#include "collector/collector_index.h"
#include "collector/raw_message.h"
#include "storage/index_schema.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

core::RawMessage Message(std::uint32_t address) {
  core::RawMessage m;
  m.time = bench::kHourStart;
  m.text = "1 2026-05-07T08:00:00Z host app - - - a message from a new sender";
  m.sender = boost::asio::ip::make_address_v4(address);
  return m;
}

// Fills the index with `count` originators whose ids are not addresses.
bool Prefill(const fs::path& storage, long long count) {
  strg::CollectorIndex index;
  if (!index.Open(storage)) return false;
  for (long long done = 0; done < count;) {
    std::vector<std::pair<std::string, std::string>> chunk;
    for (; done < count && chunk.size() < 10000; ++done) {
      chunk.emplace_back("existing-" + std::to_string(done), "existing");
    }
    if (!index.RegisterOriginators(chunk)) return false;
  }
  return true;
}

int Run(long long existing, int single, int batches) {
  const fs::path storage = bench::MakeTempFolder("brd_originator_bench");
  if (storage.empty()) return 1;
  struct Cleanup {
    fs::path path;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  } cleanup{storage};
  if (!strg::CreateStorage(storage, "UTC") || !Prefill(storage, existing)) {
    std::fprintf(stderr, "cannot prepare the storage in %s\n", storage.c_str());
    return 1;
  }

  core::Collector collector;
  if (!collector.ApplyCollectorSection(
          boost::json::parse(R"({"collector":{"resolve_ip_addresses":false}})")) ||
      !collector.OpenStorage(storage)) {
    std::fprintf(stderr, "cannot open the storage\n");
    return 1;
  }
  const std::uint64_t reads = collector.Originators().Reads();
  std::uint32_t next = 0x0A000001;  // 10.0.0.1

  Clock::duration one_total{0}, one_longest{0};
  for (int i = 0; i < single; ++i) {
    core::RawMessage m = Message(next++);
    const auto t0 = Clock::now();
    collector.StoreMessage(m);
    const auto took = Clock::now() - t0;
    one_total += took;
    one_longest = std::max(one_longest, took);
  }
  collector.OnIdle();

  Clock::duration batch_total{0}, batch_longest{0};
  for (int b = 0; b < batches; ++b) {
    std::vector<core::RawMessage> batch;
    for (int i = 0; i < 256; ++i) batch.push_back(Message(next++));
    const auto t0 = Clock::now();
    collector.PrepareBatch(std::span<core::RawMessage>(batch));
    for (core::RawMessage& m : batch) collector.StoreMessage(m);
    const auto took = Clock::now() - t0;
    batch_total += took;
    batch_longest = std::max(batch_longest, took);
  }
  collector.OnIdle();
  const std::size_t registered = collector.Originators().Size() - static_cast<std::size_t>(existing);
  collector.CloseStorage();

  std::printf("existing %7lld  one by one: %6.2f ms each (longest %6.2f ms)   in batches of 256: "
              "%6.1f us each (longest batch %6.1f ms)   registered %zu, full reads %llu\n",
              existing, single > 0 ? Seconds(one_total) * 1000 / single : 0.0,
              Seconds(one_longest) * 1000,
              batches > 0 ? Seconds(batch_total) * 1e6 / (batches * 256.0) : 0.0,
              Seconds(batch_longest) * 1000, registered,
              static_cast<unsigned long long>(collector.Originators().Reads() - reads));
  std::fflush(stdout);
  return registered == static_cast<std::size_t>(single + batches * 256) ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<long long> sizes = {1000, 100000};
  if (argc > 1) {
    sizes.clear();
    for (const char* p = argv[1]; *p != '\0';) {
      char* end = nullptr;
      const long long v = std::strtoll(p, &end, 10);
      if (end == p || v < 0) {
        std::fprintf(stderr, "usage: brd_originator_bench [existing,...] [single] [batches]\n");
        return 1;
      }
      sizes.push_back(v);
      p = *end == ',' ? end + 1 : end;
    }
  }
  const int single = argc > 2 ? std::atoi(argv[2]) : 200;
  const int batches = argc > 3 ? std::atoi(argv[3]) : 40;
  if (single < 0 || batches < 0) return 1;
  spdlog::set_level(spdlog::level::warn);  // one info line per registration otherwise
  int rc = 0;
  for (long long n : sizes) rc = std::max(rc, Run(n, single, batches));
  return rc;
}
