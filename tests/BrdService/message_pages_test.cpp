// The viewer's pages end to end: `logger` sends over TCP and UDP to the real Brd7Collector, and
// the real Brd7Server answers "read-messages" and "count-messages" for what it stored, asked by
// curl with a cookie jar. Each page's "tm" is where the next one starts.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "core/core_common.h"
#include "core/regex_limit.h"
#include "tests/support/data_root.h"
#include "tests/support/files.h"
#include "tests/support/http_client.h"
#include "tests/support/message_file_fixture.h"
#include "tests/support/processes.h"
#include "tests/support/render_shapes.h"
#include "tests/support/run_tool.h"
#include "tests/support/time_bounds.h"
#include "tests/support/two_programs.h"
#include "tests/support/udp_peer.h"
#include "users_db/users_database.h"

namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using brd_test::RunTool;
using brd_test::TwoPrograms;
using brd_test::WaitUntil;

constexpr std::int64_t kHour = 3600LL * 1000000;

std::int64_t NowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string HostName() {
  char name[256] = {};
  ::gethostname(name, sizeof name - 1);
  return name;
}

struct Row {
  std::int64_t i = 0;
  std::vector<std::string> cells;
};

struct Page {
  bool ok = false;
  std::int64_t tm = 0;
  std::vector<Row> rows;
};

class MessagePagesTest : public brd_test::DataRootTest {
 protected:
  void TearDown() override {
    programs_.collector.reset();
    programs_.server.reset();
    DataRootTest::TearDown();
  }

  // Both programs, the server's web server on, the collector listening on TCP and UDP, and a
  // session of an Observer in the cookie jar.
  void StartPrograms() {
    const std::uint16_t ui = ui_ = brd_test::FreeLoopbackPort();
    brd_test::WriteText(
        brd_test::DataDir() / "server" / "config" / "server.config.json",
        R"({"version":"7","server":{"dir_watch_poll_interval":1},)"
        R"("ui":{"active":true,"local_ip":"127.0.0.1","port":)" +
            std::to_string(ui) + "}}");
    programs_.StartServer();
    {
      users::Database db;
      ASSERT_TRUE(db.Open(core::GetUsersDbFile(false), true));
      ASSERT_TRUE(db.AddUser({"viewer", "viewer", "Observer"}, "viewer-pw"));
    }
    tcp_ = brd_test::FreeLoopbackPort();
    udp_ = brd_test::FreeLoopbackPort();
    programs_.StartCollector(TwoPrograms::CollectorConfig(
        TwoPrograms::UdpEntry(udp_) + R"(,{"type":"tcp","addr":"127.0.0.1","port":)" +
        std::to_string(tcp_) + "}"));
    programs_.WaitListener("UDP/127.0.0.1/" + std::to_string(udp_));
    programs_.WaitListener("TCP/127.0.0.1/" + std::to_string(tcp_));
    jar_ = std::make_unique<brd_test::CookieJar>(
        ui, (brd_test::ProgramDataDir() / "cookies.txt").string());
    ASSERT_TRUE(WaitUntil([&] { return jar_->Login("viewer", "viewer-pw") == 200; }, 30s))
        << programs_.server->Output();
  }

  // logger cuts a message to 1 KiB unless told a larger `size`.
  bool LoggerTcp(const std::string& priority, const std::string& text, int size = 0) {
    std::vector<std::string> args = {"logger", "--tcp", "--octet-count", "-n", "127.0.0.1",
                                     "-P", std::to_string(tcp_), "-p", priority, text};
    if (size > 0) args.insert(args.begin() + 1, {"--size", std::to_string(size)});
    return RunTool(args).exit_code == 0;
  }
  bool LoggerUdp(const std::string& priority, const std::string& text) {
    return RunTool({"logger", "--udp", "--rfc3164", "-n", "127.0.0.1", "-P",
                    std::to_string(udp_), "-p", priority, text})
               .exit_code == 0;
  }

  static json::array DefaultColumns() {
    return json::array{
        json::object{{"format", "{MESSAGE}"}}, json::object{{"format", "{HOSTNAME}"}},
        json::object{{"format", "{ORIGINATOR_ID}"}}, json::object{{"format", "{SEVERITY_NUM}"}},
        json::object{{"format", "{FACILITY_NUM}"}}};
  }

  // One "read-messages" call with `columns` (the test's usual ones when empty) added to
  // `request`.
  Page Read(json::object request, json::array columns = {}) {
    request["columns"] = columns.empty() ? DefaultColumns() : std::move(columns);
    const brd_test::HttpResult r =
        jar_->Call("POST", "/api/read-messages", json::serialize(request));
    Page page;
    if (r.status != 200) {
      ADD_FAILURE() << r.status << " " << r.body;
      return page;
    }
    const json::value reply = json::parse(r.body);
    page.tm = reply.at("tm").as_int64();
    for (const json::value& m : reply.at("msgs").as_array()) {
      Row row;
      row.i = m.at("i").as_int64();
      for (const json::value& c : m.at("c").as_array())
        row.cells.emplace_back(c.as_string());
      page.rows.push_back(std::move(row));
    }
    page.ok = true;
    return page;
  }

  // Reads `request` until a page holds `count` rows; that page (not ok after a minute).
  Page WaitRows(const json::object& request, std::size_t count, const json::array& columns = {}) {
    Page page;
    const bool done = WaitUntil(
        [&] {
          page = Read(request, columns);
          return page.ok && page.rows.size() >= count;
        },
        60s);
    if (!done) {
      ADD_FAILURE() << "rows " << page.rows.size() << " of " << count << "\n"
                    << programs_.collector->Output();
      page.ok = false;
    }
    return page;
  }

  // Originator index -> counters per severity summed over `hours`, from "count-messages".
  std::map<std::int64_t, std::vector<std::int64_t>> ApiCounters(
      const std::set<std::int32_t>& hours) {
    json::array body;
    for (const std::int32_t h : hours) body.push_back(h);
    const brd_test::HttpResult r =
        jar_->Call("POST", "/api/count-messages", json::serialize(body));
    EXPECT_EQ(r.status, 200) << r.body;
    std::map<std::int64_t, std::vector<std::int64_t>> sums;
    if (r.status != 200) return sums;
    const json::value reply = json::parse(r.body);
    for (const json::value& hour : reply.as_array()) {
      for (const json::value& o : hour.at("originators").as_array()) {
        auto& sum = sums[o.at("originator").as_int64()];
        sum.resize(8);
        const json::array& counters = o.at("counters").as_array();
        for (std::size_t s = 0; s < 8 && s < counters.size(); ++s)
          sum[s] += counters[s].as_int64();
      }
    }
    return sums;
  }

  // The same from the hour files' Stats tables through the sqlite3 shell (N is the originator
  // index times 8 plus the severity).
  static std::map<std::int64_t, std::vector<std::int64_t>> ShellCounters(
      const std::set<std::int32_t>& hours) {
    std::map<std::int64_t, std::vector<std::int64_t>> sums;
    for (const std::int32_t h : hours) {
      const auto r =
          brd_test::RunSqlite(brd_test::HourFilePath(TwoPrograms::StorageDir(), h),
                              ".timeout 10000\nselect N, Count from Stats where N > 7;\n");
      EXPECT_EQ(r.exit_code, 0) << h;
      std::size_t at = 0;
      while (at < r.out.size()) {
        const std::size_t end = r.out.find('\n', at);
        const std::string line = r.out.substr(at, end - at);
        at = end == std::string::npos ? r.out.size() : end + 1;
        const std::size_t bar = line.find('|');
        if (bar == std::string::npos) continue;
        const std::int64_t n = std::stoll(line.substr(0, bar));
        auto& sum = sums[n / 8];
        sum.resize(8);
        sum[n % 8] += std::stoll(line.substr(bar + 1));
      }
    }
    return sums;
  }

  TwoPrograms programs_{BRD_SERVER_PROGRAM, BRD_COLLECTOR_PROGRAM};
  std::unique_ptr<brd_test::CookieJar> jar_;
  std::uint16_t ui_ = 0;
  std::uint16_t tcp_ = 0;
  std::uint16_t udp_ = 0;
};

TEST_F(MessagePagesTest, LoggerMessagesComeBackAsPagesAndCounters) {
  StartPrograms();
  const json::object all{{"max_msgs", 100}};

  // One at a time, so the rows' order is the order sent.
  ASSERT_TRUE(LoggerTcp("local3.warning", "marker-tcp first over a stream"));
  ASSERT_TRUE(WaitRows(all, 1).ok);
  ASSERT_TRUE(LoggerUdp("user.err", "marker-udp second as a datagram"));
  const Page both = WaitRows(all, 2);
  ASSERT_TRUE(both.ok);
  ASSERT_EQ(both.rows.size(), 2u);
  // Read to the open end: "tm" is the newest committed message, where a live tail goes on.
  EXPECT_EQ(both.tm, both.rows[1].i);

  // The stream carries the full host name in its header, the BSD datagram the short one.
  std::string host = HostName();
  const std::string short_host = host.substr(0, host.find('.'));
  const std::vector<std::string> expected[] = {
      {"marker-tcp first over a stream", host, "127.0.0.1", "4", "19"},
      {"marker-udp second as a datagram", short_host, "127.0.0.1", "3", "1"}};
  for (std::size_t n = 0; n < 2; ++n) EXPECT_EQ(both.rows[n].cells, expected[n]) << n;
  const std::int64_t first = both.rows[0].i;
  const std::int64_t second = both.rows[1].i;
  EXPECT_LT(first, second);
  EXPECT_LE(NowMicros() - first, kHour) << "the row's time is not the receive time";

  // Page by page: "tm" is the last message handed over; once the range is read to an end near
  // the present, it is the newest committed message (or just before "from" when there is none),
  // never the end itself: the collector may still be committing messages received before it.
  Page page = Read({{"max_msgs", 1}});
  ASSERT_EQ(page.rows.size(), 1u);
  EXPECT_EQ(page.rows[0].i, first);
  EXPECT_EQ(page.tm, first);
  page = Read({{"max_msgs", 1}, {"from", page.tm + 1}});
  ASSERT_EQ(page.rows.size(), 1u);
  EXPECT_EQ(page.rows[0].i, second);
  EXPECT_EQ(page.tm, second);
  const std::int64_t until = NowMicros();
  page = Read({{"max_msgs", 1}, {"from", page.tm + 1}, {"until", until}});
  EXPECT_TRUE(page.rows.empty());
  EXPECT_EQ(page.tm, second);

  // What the collector stores after that arrives on the next page from there.
  ASSERT_TRUE(LoggerTcp("local3.warning", "marker-later after the page"));
  std::int64_t later_until = 0;
  ASSERT_TRUE(WaitUntil(
      [&] {
        later_until = NowMicros();
        page = Read({{"max_msgs", 100}, {"from", second + 1}, {"until", later_until}});
        return page.ok && !page.rows.empty();
      },
      60s))
      << programs_.collector->Output();
  ASSERT_EQ(page.rows.size(), 1u);
  EXPECT_EQ(page.rows[0].cells[0], "marker-later after the page");
  EXPECT_GE(page.rows[0].i, until);
  EXPECT_EQ(page.tm, page.rows[0].i);
  // A range that ended long enough ago is searched to its end.
  page = Read({{"max_msgs", 100}, {"from", first}, {"until", first + 1}});
  ASSERT_EQ(page.rows.size(), 1u);
  if (NowMicros() - first > 6'000'000) { EXPECT_EQ(page.tm, first + 1); }

  // The counters of the hours that hold the three rows, through the API and in the files.
  const std::set<std::int32_t> hours = {static_cast<std::int32_t>(first / kHour),
                                        static_cast<std::int32_t>(second / kHour),
                                        static_cast<std::int32_t>(page.rows[0].i / kHour)};
  const std::int64_t originator = TwoPrograms::OriginatorIndex("127.0.0.1");
  ASSERT_GE(originator, 0);
  const auto api = ApiCounters(hours);
  EXPECT_EQ(api, ShellCounters(hours));
  ASSERT_TRUE(api.contains(originator));
  EXPECT_EQ(api.at(originator), (std::vector<std::int64_t>{0, 0, 0, 1, 2, 0, 0, 0}));

  EXPECT_EQ(programs_.collector->Stop(), 0);
  EXPECT_EQ(programs_.server->Stop(), 0);
}

// A finished hour file removed by hand (`rm`) while the server runs is no empty hour: the page,
// the counters and the file list name it as unreadable; a damaged one likewise, also by the
// counter that reads only the file's statistics table.
TEST_F(MessagePagesTest, AnHourRemovedOrDamagedUnderTheServerIsNamedOnEveryPath) {
  StartPrograms();
  const std::int32_t hour = static_cast<std::int32_t>(NowMicros() / kHour) - 48;
  const std::int32_t damaged_hour = hour + 1;
  for (const std::int32_t h : {hour, damaged_hour}) {
    std::vector<brd_test::Row> rows;
    for (int n = 0; n < 1000; ++n)
      rows.push_back({std::int64_t{h} * kHour + n * 1000, 3, 1,
                      "old message " + std::to_string(n) + " " + std::string(100, 'x')});
    brd_test::WriteMessageFile(brd_test::HourFilePath(TwoPrograms::StorageDir(), h), rows);
  }
  const json::object range{{"max_msgs", 5000},
                           {"from", std::int64_t{hour} * kHour},
                           {"until", std::int64_t{hour + 2} * kHour}};
  // Both hours are counted whole before (and a page over them notes them as listed).
  ASSERT_TRUE(Read(range).ok);
  brd_test::HttpResult before =
      jar_->Call("POST", "/api/count-messages", json::serialize(json::array{hour, damaged_hour}));
  ASSERT_EQ(before.status, 200) << before.body;
  ASSERT_EQ(json::parse(before.body).as_array().size(), 2u) << before.body;
  EXPECT_EQ(before.body.find("unreadable"), std::string::npos) << before.body;

  const fs::path removed = brd_test::HourFilePath(TwoPrograms::StorageDir(), hour);
  const fs::path damaged = brd_test::HourFilePath(TwoPrograms::StorageDir(), damaged_hour);
  fs::remove(removed);
  {
    // 8 KiB of noise in the middle: the statistics table is not hit.
    const auto size = fs::file_size(damaged);
    std::fstream f(damaged, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(size / 2 / 4096 * 4096));
    const std::string noise(8192, '\x5a');
    f.write(noise.data(), static_cast<std::streamsize>(noise.size()));
  }

  json::object request = range;
  request["columns"] = DefaultColumns();
  brd_test::HttpResult r = jar_->Call("POST", "/api/read-messages", json::serialize(request));
  ASSERT_EQ(r.status, 200) << r.body;
  json::value reply = json::parse(r.body);
  ASSERT_TRUE(reply.as_object().contains("unreadable")) << r.body;
  std::set<std::string> named;
  for (const json::value& u : reply.at("unreadable").as_array())
    named.insert(fs::path(std::string(u.at("file").as_string())).filename().string());
  EXPECT_TRUE(named.contains(removed.filename().string())) << r.body;
  EXPECT_TRUE(named.contains(damaged.filename().string())) << r.body;

  for (const char* resource : {"/api/count-messages", "/api/count-messages2"}) {
    SCOPED_TRACE(resource);
    r = jar_->Call("POST", resource, json::serialize(json::array{hour, damaged_hour}));
    ASSERT_EQ(r.status, 200) << r.body;
    reply = json::parse(r.body);
    ASSERT_EQ(reply.as_array().size(), 2u) << r.body;
    for (const json::value& entry : reply.as_array())
      EXPECT_TRUE(entry.as_object().contains("unreadable")) << r.body;
  }

  r = jar_->Call("GET", "/api/storage-files", "");
  ASSERT_EQ(r.status, 200) << r.body;
  int unreadable = 0;
  const json::value files = json::parse(r.body);
  for (const json::value& entry : files.as_array()) {
    const auto h = entry.at("hour").as_int64();
    if (h == hour || h == damaged_hour)
      unreadable += entry.as_object().contains("unreadable") ? 1 : 0;
  }
  EXPECT_EQ(unreadable, 2) << r.body;

  EXPECT_EQ(programs_.collector->Stop(), 0);
  EXPECT_EQ(programs_.server->Stop(), 0);
}

// RFC 5424 messages from a sender without a clock carry the nil time "-"; the header fields
// behind it are still read, so filters and columns on them see these messages.
TEST_F(MessagePagesTest, Rfc5424MessagesWithoutATimeKeepTheirHeaderFields) {
  StartPrograms();
  ASSERT_EQ(RunTool({"logger", "--tcp", "--octet-count", "--rfc5424=notime", "-n", "127.0.0.1",
                     "-P", std::to_string(tcp_), "-p", "local3.warning", "-t", "notime-app",
                     "--msgid", "NT7", "--id=4242", "marker-notime without a clock"})
                .exit_code,
            0);
  ASSERT_EQ(RunTool({"logger", "--tcp", "--octet-count", "--rfc5424=notime", "-n", "127.0.0.1",
                     "-P", std::to_string(tcp_), "-p", "local3.warning", "-t", "other-app",
                     "marker-notime of another program"})
                .exit_code,
            0);
  const json::array columns{
      json::object{{"format", "{TIMESTAMP}"}}, json::object{{"format", "{HOSTNAME}"}},
      json::object{{"format", "{APPNAME}"}},   json::object{{"format", "{PROCID}"}},
      json::object{{"format", "{MSGID}"}},     json::object{{"format", "{MESSAGE}"}}};
  ASSERT_TRUE(WaitRows({{"max_msgs", 100}}, 2, columns).ok);
  const Page page = WaitRows(
      {{"max_msgs", 100},
       {"filter", json::object{{"filter", R"({APPNAME} = "notime-app")"}}}},
      1, columns);
  ASSERT_TRUE(page.ok);
  ASSERT_EQ(page.rows.size(), 1u);
  const std::vector<std::string> expected = {
      "", HostName(), "notime-app", "4242", "NT7", "marker-notime without a clock"};
  EXPECT_EQ(page.rows[0].cells, expected);
  EXPECT_EQ(programs_.collector->Stop(), 0);
  EXPECT_EQ(programs_.server->Stop(), 0);
}

// The peak resident memory of a process in KiB (VmHWM), 0 when unknown.
std::uint64_t PeakResidentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (status >> key) {
    if (key == "VmHWM:") {
      std::uint64_t kib = 0;
      status >> kib;
      return kib;
    }
    status.ignore(1 << 12, '\n');
  }
  return 0;
}

// Modifiers that grow text compound: each EscSQL doubles the quotes of a message full of them,
// so 28 of them would ask for gigabytes. An Observer's request that renders them is refused
// within the call's time with a message, the server's memory stays bounded, and the server
// goes on answering.
TEST_F(MessagePagesTest, CompoundingModifiersAreRefusedWithinTheCallsBounds) {
  StartPrograms();
  std::string quotes;
  for (int i = 0; i < 33; ++i) quotes += "it's ";
  ASSERT_TRUE(LoggerTcp("local3.warning", "marker-quotes " + quotes));
  const Page stored = WaitRows({{"max_msgs", 100}}, 1);
  ASSERT_TRUE(stored.ok);
  const std::int64_t id = stored.rows.at(0).i;

  std::string doubling = "{MESSAGE";
  for (int i = 0; i < 28; ++i) doubling += "|EscSQL";
  doubling += "}";
  const json::array plain_columns{json::object{{"format", "{MESSAGE}"}}};
  const json::array doubling_columns{json::object{{"format", doubling}}};
  struct Case {
    const char* name;
    const char* resource;
    json::object body;
  };
  const Case cases[] = {
      {"filter", "/api/read-messages",
       {{"max_msgs", 100},
        {"columns", plain_columns},
        {"filter", json::object{{"filter", doubling + R"( CONTAINS "zz")"}}}}},
      {"column", "/api/read-messages", {{"max_msgs", 100}, {"columns", doubling_columns}}},
      {"colour rule", "/api/read-messages",
       {{"max_msgs", 100},
        {"columns", plain_columns},
        {"colors", json::array{json::object{{"filter", doubling + R"( = "")"},
                                            {"color_front", 1},
                                            {"color_back", 2}}}}}},
      {"details", "/api/format-message",
       {{"id", id}, {"parts", json::array{json::object{{"filter", ""}, {"format", doubling}}}}}},
  };
  const std::uint64_t peak_before = PeakResidentKiB(programs_.server->Pid());
  ASSERT_GT(peak_before, 0u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The server's processor time: a rendering without its bounds takes minutes of it, one
    // that keeps them a fraction of a second, however long a busy machine makes it wait.
    const auto cpu_before = brd_test::ProcessCpuTime(programs_.server->Pid());
    const brd_test::HttpResult r = jar_->Call("POST", c.resource, json::serialize(c.body));
    const auto took = brd_test::ProcessCpuTime(programs_.server->Pid()) - cpu_before;
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_LT(took, 2s * brd_test::kTimingSlowdown);
    boost::system::error_code ec;
    const json::value reply = json::parse(r.body, ec);
    ASSERT_FALSE(ec) << r.body;
    ASSERT_TRUE(reply.is_object()) << r.body;
    const json::value* message = reply.as_object().if_contains("message");
    ASSERT_TRUE(message && message->is_string()) << r.body;
    const std::string text(message->as_string());
    EXPECT_NE(text.find(std::to_string(id)), std::string::npos) << text;
    EXPECT_NE(text.find("16777216 bytes"), std::string::npos) << text;
  }
  // About a value's bound and the copies the escaping makes of it, not gigabytes.
  EXPECT_LT(PeakResidentKiB(programs_.server->Pid()), peak_before + 256 * 1024);

  // The server goes on, and a template that grows within the bounds renders whole.
  const Page after = Read({{"max_msgs", 100}},
                          json::array{json::object{{"format", "{MESSAGE|EscSQL|EscSQL}"}}});
  ASSERT_TRUE(after.ok);
  ASSERT_EQ(after.rows.size(), 1u);
  const std::string& cell = after.rows[0].cells.at(0);
  EXPECT_TRUE(cell.starts_with("marker-quotes it''''s it''''s ")) << cell;
  EXPECT_EQ(std::count(cell.begin(), cell.end(), '\''), 33 * 4) << cell;
  EXPECT_EQ(programs_.collector->Stop(), 0);
  EXPECT_EQ(programs_.server->Stop(), 0);
}

// The shapes whose cost the old bounds did not see: a long pattern of nested repeats over a
// line of words (seconds to minutes of backtracking), and long needles searched for in 16 MB
// renderings (minutes of comparing). An Observer's request with them ends within its bounds,
// refused with a message naming the bound, in a fraction of a second of the server's
// processor, its memory bounded; the server goes on answering.
TEST_F(MessagePagesTest, CostlyShapesEndWithinTheCallsBounds) {
  StartPrograms();
  // Words from the start: the pattern's first branch is anchored there.
  ASSERT_TRUE(LoggerTcp("local3.warning", "markerwords " + brd_test::LineOfWords(), 9000));
  ASSERT_TRUE(LoggerTcp("local3.warning", "marker-quotes " + std::string(4000, '\''), 9000));
  const Page stored = WaitRows({{"max_msgs", 100}}, 2);
  ASSERT_TRUE(stored.ok);
  const std::int64_t words = stored.rows.at(0).i;
  const std::int64_t quotes = stored.rows.at(1).i;
  const std::vector<brd_test::RenderShape> shapes = brd_test::RenderShapes();
  const brd_test::RenderShape& pattern = shapes.at(shapes.size() - 2);
  const brd_test::RenderShape& needle = shapes.at(shapes.size() - 1);
  const json::array plain_columns{json::object{{"format", "{MESSAGE|3}"}}};
  const auto one = [](std::int64_t id) {
    return json::object{{"max_msgs", 100}, {"from", id}, {"until", id + 1}};
  };
  struct Case {
    const char* name;
    const char* resource;
    json::object body;
    std::int64_t id;
    std::string bound;
  };
  std::vector<Case> cases;
  {
    json::object body = one(words);
    body["columns"] = plain_columns;
    body["filter"] = json::object{{"filter", pattern.filter}};
    cases.push_back({"pattern in a filter", "/api/read-messages", body, words, pattern.bound});
  }
  {
    json::object body = one(words);
    body["columns"] = json::array{json::object{{"format", pattern.tmpl}}};
    cases.push_back({"pattern in a column", "/api/read-messages", body, words, pattern.bound});
  }
  cases.push_back({"pattern in details", "/api/format-message",
                   json::object{{"id", words},
                                {"parts", json::array{json::object{{"filter", ""},
                                                                   {"format", pattern.tmpl}}}}},
                   words, pattern.bound});
  {
    json::object body = one(quotes);
    body["columns"] = plain_columns;
    body["filter"] = json::object{{"filter", needle.filter}};
    cases.push_back({"needle in a filter", "/api/read-messages", body, quotes, needle.bound});
  }
  cases.push_back({"needle in details' filter", "/api/format-message",
                   json::object{{"id", quotes},
                                {"parts", json::array{json::object{{"filter", needle.filter},
                                                                   {"format", "x"}}}}},
                   quotes, needle.bound});
  const std::uint64_t peak_before = PeakResidentKiB(programs_.server->Pid());
  ASSERT_GT(peak_before, 0u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto cpu_before = brd_test::ProcessCpuTime(programs_.server->Pid());
    const brd_test::HttpResult r = jar_->Call("POST", c.resource, json::serialize(c.body));
    const auto took = brd_test::ProcessCpuTime(programs_.server->Pid()) - cpu_before;
    EXPECT_EQ(r.status, 400) << r.body.substr(0, 400);
    // Without the bounds: 5 s and more for the pattern, minutes for the needles.
    EXPECT_LT(took, 2s * brd_test::kTimingSlowdown);
    boost::system::error_code ec;
    const json::value reply = json::parse(r.body, ec);
    ASSERT_FALSE(ec) << r.body;
    ASSERT_TRUE(reply.is_object()) << r.body;
    const json::value* message = reply.as_object().if_contains("message");
    ASSERT_TRUE(message && message->is_string()) << r.body;
    const std::string text(message->as_string());
    EXPECT_NE(text.find(std::to_string(c.id)), std::string::npos) << text;
    // A busy machine may make a read wait past the call's 0.9 s (its promise of an answer, in
    // wall time) first; the processor time above tells that from a search no bound stopped.
    // The details have no such deadline: their net of time is processor time.
    if (c.resource != std::string_view("/api/read-messages") ||
        text.find("ran out of time") == std::string::npos) {
      EXPECT_NE(text.find(c.bound), std::string::npos) << text;
    }
  }
  EXPECT_LT(PeakResidentKiB(programs_.server->Pid()), peak_before + 256 * 1024);

  // The server goes on, and the messages render within the bounds.
  const Page after = Read({{"max_msgs", 100}},
                          json::array{json::object{{"format", "{MESSAGE|r/^(marker)/}"}}});
  ASSERT_TRUE(after.ok);
  ASSERT_EQ(after.rows.size(), 2u);
  EXPECT_EQ(after.rows[0].cells.at(0), "marker");
  EXPECT_EQ(after.rows[1].cells.at(0), "marker");
  EXPECT_EQ(programs_.collector->Stop(), 0);
  EXPECT_EQ(programs_.server->Stop(), 0);
}

// Trying an extractor costs up to its deadline: four such calls at once from one Observer's
// session took every API thread (the server's 4 by default) for minutes, 257 s of processor
// time, and a plain read-messages of another session waited 75 s. Each call now ends within its
// search's time, or is refused when its pattern is one no budget bounds, and runs on the pool of
// costly calls within its session's share, so the other requests are answered meanwhile.
TEST_F(MessagePagesTest, CostlyCallsOfOneSessionLeaveTheOtherRequestsAnswered) {
  StartPrograms();
  ASSERT_TRUE(LoggerTcp("local3.warning", "marker-plain words"));
  ASSERT_TRUE(WaitRows({{"max_msgs", 100}}, 1).ok);
  brd_test::CookieJar other(ui_, (brd_test::ProgramDataDir() / "other-cookies.txt").string());
  ASSERT_EQ(other.Login("viewer", "viewer-pw"), 200);
  // The session's four calls each through a copy of its cookie file: one file written by four
  // clients at once could be read half written.
  std::vector<brd_test::CookieJar> copies;
  for (int i = 0; i < 4; ++i) {
    const fs::path copy = brd_test::ProgramDataDir() / ("cookies-" + std::to_string(i) + ".txt");
    fs::copy_file(brd_test::ProgramDataDir() / "cookies.txt", copy,
                  fs::copy_options::overwrite_existing);
    copies.emplace_back(ui_, copy.string());
  }
  const std::string words = brd_test::LineOfWords(65000);
  for (const brd_test::RegexShape& shape : brd_test::RegexShapes()) {
    const std::string name = shape.name;
    if (name != "4,000 empty groups" && name != "300 nested groups" && name != "a recursion")
      continue;
    SCOPED_TRACE(name);
    const std::string body = json::serialize(
        json::object{{"extractor", "(?<f>" + shape.pattern + ")"}, {"msg", words},
                     {"format", "{f}"}});
    const auto cpu_before = brd_test::ProcessCpuTime(programs_.server->Pid());
    std::vector<brd_test::HttpResult> results(4);
    std::vector<std::thread> calls;
    for (int i = 0; i < 4; ++i)
      calls.emplace_back(
          [&, i] { results[i] = copies[i].Call("POST", "/api/extract-fields", body); });
    const auto asked = std::chrono::steady_clock::now();
    const json::array columns{json::object{{"format", "{MESSAGE}"}}};
    const brd_test::HttpResult plain =
        other.Call("POST", "/api/read-messages",
                   json::serialize(json::object{{"max_msgs", 10}, {"columns", columns}}));
    const auto waited = std::chrono::steady_clock::now() - asked;
    for (std::thread& t : calls) t.join();
    const auto cpu = brd_test::ProcessCpuTime(programs_.server->Pid()) - cpu_before;
    EXPECT_EQ(plain.status, 200) << plain.body;
    EXPECT_NE(plain.body.find("marker-plain words"), std::string::npos) << plain.body;
    // Before, 75 s behind the four calls.
    EXPECT_LT(waited, brd_test::BusyBound(300ms));
    for (const brd_test::HttpResult& r : results) {
      EXPECT_EQ(r.status, 400) << r.body.substr(0, 400);
      if (*shape.refusal != '\0') {
        EXPECT_NE(r.body.find(shape.refusal), std::string::npos) << r.body.substr(0, 400);
      } else {
        // The trial has no deadline of wall time: however long the four calls wait for a
        // processor, the search ends at its budget.
        EXPECT_NE(r.body.find("extractor: a regular expression exceeds its matching budget"),
                  std::string::npos)
            << r.body.substr(0, 400);
      }
    }
    // Four searches of their own time each, not minutes.
    EXPECT_LT(cpu, 4 * 2 * core::kRegexSearchTime * brd_test::kTimingSlowdown + 2s);
  }
  EXPECT_EQ(programs_.collector->Stop(), 0);
  EXPECT_EQ(programs_.server->Stop(), 0);
}

// A live tail: a client pages forward from each "tm" + 1 up to "now" while the collector
// receives and commits 50,000 messages in batches; every message turns up exactly once.
TEST_F(MessagePagesTest, LiveTailWhileTheCollectorWritesFindsEveryMessageOnce) {
  StartPrograms();
  constexpr int kTotal = 50000;
  std::atomic<bool> sending{true};
  boost::system::error_code send_error;
  std::jthread sender([&] {  // joined also when an assertion ends the test early
    boost::asio::io_context ioc;
    boost::asio::ip::tcp::socket socket(ioc);
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), tcp_}, send_error);
    std::string chunk;
    for (int n = 0; n < kTotal && !send_error; ++n) {
      chunk += "<13>live-" + std::to_string(n) + "\n";
      if ((n + 1) % 250 == 0) {
        boost::asio::write(socket, boost::asio::buffer(chunk), send_error);
        chunk.clear();
        // Spread over a few seconds, so that pages are read while batches are still open.
        std::this_thread::sleep_for(10ms);
      }
    }
    boost::system::error_code ignored;
    socket.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
    sending = false;
  });

  std::vector<int> seen(kTotal, 0);
  int distinct = 0;
  int foreign = 0;
  std::int64_t from = 0;
  int pages = 0;
  const auto deadline = std::chrono::steady_clock::now() + 180s;
  bool settled = false;
  while (std::chrono::steady_clock::now() < deadline) {
    const bool sender_done = !sending.load();
    const Page page = Read({{"max_msgs", 5000}, {"from", from}, {"until", NowMicros()}});
    ASSERT_TRUE(page.ok);
    ++pages;
    for (const Row& row : page.rows) {
      const std::string& text = row.cells[0];
      const std::size_t at = text.find("live-");
      if (at == std::string::npos) {
        ++foreign;
        continue;
      }
      const int n = std::stoi(text.substr(at + 5));
      ASSERT_TRUE(n >= 0 && n < kTotal) << text;
      if (seen[n]++ == 0) ++distinct;
    }
    ASSERT_GE(page.tm + 1, from) << "tm went back";
    from = page.tm + 1;
    // Once everything came, one more round over the tail shows that nothing comes twice.
    if (sender_done && distinct == kTotal) {
      if (settled) break;
      settled = true;
      std::this_thread::sleep_for(1s);
    } else if (page.rows.empty()) {
      std::this_thread::sleep_for(20ms);
    }
  }
  sender.join();
  ASSERT_FALSE(send_error) << send_error.message();
  int missing = 0, twice = 0;
  for (int n = 0; n < kTotal; ++n) {
    if (seen[n] == 0) ++missing;
    if (seen[n] > 1) ++twice;
  }
  EXPECT_EQ(missing, 0) << "after " << pages << " pages";
  EXPECT_EQ(twice, 0);
  EXPECT_EQ(foreign, 0);
  // The storage holds each message once too, so "found once" is "stored once".
  std::size_t stored = 0;
  for (const strg::Message& m : TwoPrograms::ReadAll())
    if (m.text.find("live-") != std::string::npos) ++stored;
  EXPECT_EQ(stored, static_cast<std::size_t>(kTotal));
}

}  // namespace
