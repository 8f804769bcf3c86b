// Viewer pages over a big hour: a client reads an hour file of ROWS messages page by page through
// "read-messages" of the real server (each page starts after the "tm" of the one before), with
// six columns, four colour rules and an extractor whose field is one of the columns. The hour is
// the current one, so the collector, storing RATE messages a second from 16 senders meanwhile,
// appends to the very file being read. A pass without the collector before and one after give
// the quiet figures (the first one also warms the page cache). Prints per pass the median, p95 and longest page latency, the rows per second
// delivered to the client, and how many rows the collector stored during the pass.
// Usage: brd_read_messages_bench [ROWS=1000000] [PAGE=1000] [RATE=2000] [--memstatus]. Works in
// a new temporary data folder on 127.0.0.1 and removes it afterwards. --memstatus leaves
// SQLite's memory statistics on, as the server had them before it turned them off.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/address.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>
#include <spdlog/spdlog.h>

#include "bench/bench_common.h"
#include "bench/bench_http.h"
#include "storage/sqlite_stmt.h"
#include "collector/buffer.h"
#include "collector/collector.h"
#include "core/config_file.h"
#include "core/core_common.h"
#include "core/files.h"
#include "server/server.h"
#include "storage/index.h"
#include "storage/writer.h"
#include "syslog/receiver/message_callback.h"
#include "users_db/users_database.h"

namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;
namespace json = boost::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::int64_t kHour = 3600LL * 1000000;

std::int64_t NowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::uint64_t StoredRows(strg::Writer& writer) {
  const strg::Writer::Status s = writer.GetStatus();
  return std::accumulate(s.total.begin(), s.total.end(), std::uint64_t{0});
}

// The page request without its range.
json::object PageRequest(std::uint32_t page) {
  json::array columns;
  for (const char* format : {"{RECEIVED}", "{SEVERITY}", "{ORIGINATOR_ID}", "{HOSTNAME}",
                             "{port}", "{MESSAGE}"})
    columns.push_back(json::object{{"format", format}});
  json::array colors;
  const std::pair<const char*, int> rules[] = {
      {"{SEVERITY_NUM} = 0", 0xff0000},
      {"{SEVERITY_NUM} <= 2", 0xff8000},
      {R"({HOSTNAME} CONTAINS "switch-21")", 0x0000ff},
      {R"({MESSAGE} CONTAINS "port 7,")", 0x00ff00}};
  for (const auto& [filter, front] : rules)
    colors.push_back(json::object{{"filter", filter}, {"color_front", front}, {"color_back", 0}});
  return json::object{
      {"max_msgs", page},
      {"columns", std::move(columns)},
      {"colors", std::move(colors)},
      {"context", json::object{{"extractor", R"(on port (?<port>\d+), sequence (?<seq>\d+))"}}}};
}

struct PassResult {
  std::vector<Clock::duration> pages;
  std::uint64_t rows = 0;
  std::uint64_t colored = 0;
  std::uint64_t bytes = 0;
  double seconds = 0;
  bool ok = true;
};

// Reads [from, until) page by page until a page's "tm" is `until`.
PassResult ReadPass(std::uint16_t port, const std::string& cookie, std::uint32_t page,
                    std::int64_t from, std::int64_t until) {
  PassResult result;
  bench::HttpClient client(port);
  json::object request = PageRequest(page);
  request["until"] = until;
  std::int64_t next = from;
  const auto started = Clock::now();
  while (next < until) {
    request["from"] = next;
    const std::string body = json::serialize(request);
    const auto start = Clock::now();
    auto res = client.Send(http::verb::post, "/api/read-messages", cookie, body);
    result.pages.push_back(Clock::now() - start);
    if (res.result() != http::status::ok) {
      std::printf("page from %lld: HTTP %u %s\n", static_cast<long long>(next),
                  res.result_int(), res.body().c_str());
      result.ok = false;
      break;
    }
    result.bytes += res.body().size();
    const json::value reply = json::parse(res.body());
    for (const json::value& row : reply.at("msgs").as_array()) {
      ++result.rows;
      if (row.as_object().contains("f")) ++result.colored;
    }
    const std::int64_t tm = reply.at("tm").as_int64();
    if (tm < next) {
      std::printf("page from %lld: tm %lld went back\n", static_cast<long long>(next),
                  static_cast<long long>(tm));
      result.ok = false;
      break;
    }
    next = tm == until ? until : tm + 1;
  }
  result.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  return result;
}

void PrintPass(const char* name, PassResult r, std::uint64_t written) {
  std::sort(r.pages.begin(), r.pages.end());
  if (r.pages.empty()) return;
  auto at = [&](double q) {
    return Ms(r.pages[std::min(r.pages.size() - 1, static_cast<std::size_t>(q * r.pages.size()))]);
  };
  std::printf(
      "%-20s pages %zu  median %.2f ms  p95 %.2f ms  max %.2f ms  rows %llu in %.2f s = %.0f "
      "rows/s  (%llu coloured, %.1f MB of JSON)  collector stored %llu meanwhile\n",
      name, r.pages.size(), at(0.5), at(0.95), Ms(r.pages.back()),
      static_cast<unsigned long long>(r.rows), r.seconds,
      static_cast<double>(r.rows) / r.seconds, static_cast<unsigned long long>(r.colored),
      static_cast<double>(r.bytes) / 1e6, static_cast<unsigned long long>(written));
}

}  // namespace

int main(int argc, char** argv) {
  // --memstatus (anywhere) leaves SQLite's memory statistics on, as the programs had them; the
  // other arguments keep their places.
  std::vector<char*> args(argv, argv + argc);
  const auto flag = std::find_if(args.begin(), args.end(),
                                 [](const char* a) { return std::string(a) == "--memstatus"; });
  const bool memstatus = flag != args.end();
  if (memstatus) args.erase(flag);
  if (!memstatus) strg::ConfigureSqliteProcess();  // as the server does first thing in main
  argc = static_cast<int>(args.size());
  argv = args.data();
  const std::int64_t rows = argc > 1 ? std::max(1LL, std::atoll(argv[1])) : 1000000;
  const auto page = static_cast<std::uint32_t>(argc > 2 ? std::max(1, std::atoi(argv[2])) : 1000);
  const int rate = argc > 3 ? std::max(0, std::atoi(argv[3])) : 2000;
  spdlog::set_level(spdlog::level::warn);
  const fs::path root = bench::MakeTempFolder("brd-read-messages-bench");
  if (root.empty()) return 1;
  ::setenv("BRINDLE_PROGRAMDATA", root.c_str(), 1);

  // The big hour is the current one, its rows one microsecond apart from the hour's start; the
  // collector's rows come after them (in the next file once the hour ends).
  while (NowMicros() % kHour < rows + 1000000) std::this_thread::sleep_for(100ms);
  const std::int64_t now = NowMicros();
  const std::int64_t hour_start = now - now % kHour;
  const fs::path storage = core::GetDataDir() / "storage" / "data";
  {
    strg::Index index;
    if (!bench::FillStorage(storage, index, 0)) return 1;
    index.Close();
    std::vector<strg::Message> pool = bench::MessagePool(200);
    strg::Writer writer;
    writer.Open(storage);
    const auto t0 = Clock::now();
    for (std::int64_t i = 0; i < rows; ++i) {
      strg::Message m = bench::Row(pool, i);
      m.time = hour_start + i;
      if (!writer.Write(std::move(m))) {
        std::printf("write %lld refused\n", static_cast<long long>(i));
        return 1;
      }
    }
    writer.Close();
    std::printf("hour file of %lld rows written in %.1f s\n", static_cast<long long>(rows),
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
  {
    users::Database db;
    if (!db.Open(core::GetUsersDbFile(false), true) ||
        !db.AddUser({"bench", "Bench", "Observer"}, "bench-password")) {
      std::printf("cannot add the account\n");
      return 1;
    }
  }
  const std::uint16_t port = server.WebServer()->Port();
  std::string cookie;
  {
    bench::HttpClient c(port);
    auto res = c.Send(http::verb::post, "/api/login", {},
                      R"({"username":"bench","password":"bench-password"})");
    const std::string set = std::string(res[http::field::set_cookie]);
    cookie = set.substr(0, set.find(';'));
  }
  std::printf("%lld rows, pages of %u, collector %d messages/s, hardware threads %u\n",
              static_cast<long long>(rows), page, rate, std::thread::hardware_concurrency());

  const std::int64_t until = hour_start + rows;
  const PassResult quiet = ReadPass(port, cookie, page, hour_start, until);
  PrintPass("quiet, first pass", quiet, 0);

  // The collector in this process, storing into the same storage what its senders send.
  core::Collector collector;
  (void)collector.ApplyCollectorSection(
      json::parse(R"({"collector":{"resolve_ip_addresses":false}})"));
  if (!collector.OpenStorage(storage)) return 1;
  core::Buffer& buffer = collector.MessageBuffer();
  buffer.Configure(core::BufferConfig());
  if (auto ec = buffer.Start()) {
    std::printf("cannot start the consumer: %s\n", ec.message().c_str());
    return 1;
  }
  std::vector<boost::asio::ip::address> senders;
  std::vector<std::string> texts;
  for (int i = 0; i < 16; ++i)
    senders.push_back(boost::asio::ip::make_address("192.0.2." + std::to_string(i + 1)));
  for (std::size_t i = 0; i < 1024; ++i)
    texts.push_back("<" + std::to_string(128 + i % 8) + ">" + bench::SyslogBody(i, 200));
  std::atomic<bool> stop{false};
  std::thread sender([&] {
    if (rate == 0) return;
    const auto step = std::chrono::nanoseconds(1000000000LL / rate);
    auto next = Clock::now();
    for (std::size_t i = 0; !stop.load(); ++i) {
      collector.OnMessage(syslog::NowTicks(), senders[i % senders.size()], texts[i % texts.size()]);
      next += step;
      std::this_thread::sleep_until(next);
    }
  });
  std::this_thread::sleep_for(1s);  // the writer has its file open and commits

  const std::uint64_t before = StoredRows(collector.StorageWriter());
  const PassResult busy = ReadPass(port, cookie, page, hour_start, until);
  const std::uint64_t written = StoredRows(collector.StorageWriter()) - before;
  PrintPass("collector writing", busy, written);

  stop = true;
  sender.join();
  buffer.Stop(5s);
  collector.CloseStorage();
  const PassResult again = ReadPass(port, cookie, page, hour_start, until);
  PrintPass("quiet again", again, 0);
  server.Stop();
  bool ok = true;
  for (const PassResult* r : {&quiet, &busy, &again})
    ok = ok && r->ok && r->rows == static_cast<std::uint64_t>(rows);
  if (!ok) std::printf("FAILED: not every row came back\n");
  std::error_code ec;
  fs::remove_all(root, ec);
  return ok ? 0 : 1;
}
