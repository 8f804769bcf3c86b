// The console's reading of the services' diagnostic logs: the same cases on this machine
// (beside the real Brd7Server, with the real collector started for its per-start files) and
// remotely through the real server object's API, whose own reply for a file the console's
// records must match; odd replies from a scripted peer; and no mode at all.

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Manager/shell/manager_impl.h"
#include "core/core_common.h"
#include "tests/Manager/shell/dispatch_fixtures.h"
#include "tests/support/files.h"
#include "tests/support/processes.h"
#include "tests/support/result_checks.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using boost::system::error_code;
using brd_test::ErrorOf;
using brd_test::ValueOf;
using namespace std::chrono_literals;

fs::path CollectorLogFile(std::int64_t key) {
  return brd_test::DataDir() / "collector" / "logs" / (std::to_string(key) + ".log");
}

void AppendBytes(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::app);
  out << bytes;
}

// The cases every mode must answer alike, on the collector's folder: first missing and then a
// file in its place (the listing fails and never makes the folder), then as the collector's
// installation leaves it, empty (the collector never ran).
void CollectorLogCases(ICollector& c) {
  const fs::path logs = brd_test::DataDir() / "collector" / "logs";
  fs::create_directories(logs.parent_path());
  std::vector<std::int64_t> keys{-5};
  for (const bool file_in_place : {false, true}) {
    SCOPED_TRACE(file_in_place ? "a file in the folder's place" : "no folder");
    if (file_in_place) AppendBytes(logs, "not a folder");
    for (int call = 0; call < 2; ++call) {
      EXPECT_TRUE(ErrorOf(c.EnumCollectorLogs(call, keys)).failed());
      EXPECT_EQ(keys, std::vector<std::int64_t>{-5});
      EXPECT_FALSE(fs::is_directory(logs));
      EXPECT_EQ(fs::is_regular_file(logs), file_in_place);
    }
    fs::remove(logs);
  }
  fs::create_directory(logs);

  // No files: counter 0, the list left as it was (0 equals the client's 0).
  EXPECT_EQ(ValueOf(c.EnumCollectorLogs(0, keys)), 0);
  EXPECT_EQ(keys, std::vector<std::int64_t>{-5});
  // Another counter: the (empty) list replaces the caller's.
  EXPECT_EQ(ValueOf(c.EnumCollectorLogs(5, keys)), 0);
  EXPECT_TRUE(keys.empty());

  AppendBytes(CollectorLogFile(1800000000), "I,2027-01-15T08:00:00+00:00,[Main] >>> second\r\n");
  AppendBytes(CollectorLogFile(1700000000), "I,2023-11-14T22:13:20+00:00,[Main] >>> first\r\n");
  const std::int64_t two = ValueOf(c.EnumCollectorLogs(0, keys));
  EXPECT_EQ(two, 1800000000 + 2 * 10'000'000'000);
  EXPECT_EQ(keys, (std::vector<std::int64_t>{1700000000, 1800000000}));

  // Unchanged: the same counter, the list untouched.
  std::vector<std::int64_t> untouched{42};
  EXPECT_EQ(ValueOf(c.EnumCollectorLogs(two, untouched)), two);
  EXPECT_EQ(untouched, std::vector<std::int64_t>{42});
  // A growing file does not move it.
  AppendBytes(CollectorLogFile(1800000000), "I,2027-01-15T08:00:01+00:00,[Main] more\r\n");
  EXPECT_EQ(ValueOf(c.EnumCollectorLogs(two, untouched)), two);

  fs::remove(CollectorLogFile(1800000000));
  keys.clear();
  EXPECT_EQ(ValueOf(c.EnumCollectorLogs(two, keys)), 1700000000 + 10'000'000'000);
  EXPECT_EQ(keys, std::vector<std::int64_t>{1700000000});

  // A line in two pieces arrives once, after its terminator; empty and foreign lines yield
  // nothing.
  const std::int64_t key = 1700000000;
  std::vector<logs::Record> records;
  std::int64_t offset = ValueOf(c.LoadCollectorLog(records, key, 0));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, ">>> first");
  AppendBytes(CollectorLogFile(key), "W,2023-11-14T22:13:21+00:00,[Receiver] half");
  const std::int64_t before = offset;
  offset = ValueOf(c.LoadCollectorLog(records, key, offset));
  EXPECT_EQ(offset, before);
  EXPECT_EQ(records.size(), 1u);
  AppendBytes(CollectorLogFile(key), " done\r\n\r\ncontinued text\r\nD,short\r\n");
  offset = ValueOf(c.LoadCollectorLog(records, key, offset));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].level, 'W');
  EXPECT_EQ(records[1].time, "2023-11-14 22:13:21+00:00");
  EXPECT_EQ(records[1].tag, "Receiver");
  EXPECT_EQ(records[1].message, "half done");
  // Nothing new: the same offset, nothing appended.
  EXPECT_EQ(ValueOf(c.LoadCollectorLog(records, key, offset)), offset);
  EXPECT_EQ(records.size(), 2u);

  // A file that is gone: the error, nothing appended.
  EXPECT_TRUE(ErrorOf(c.LoadCollectorLog(records, 1800000000, 0)).failed());
  EXPECT_EQ(records.size(), 2u);
}

// The server has run today, so its list holds at least today's file, which starts with the
// start line.
void ServerLogCases(IServer& s) {
  std::vector<std::int64_t> days;
  const std::int64_t ch = ValueOf(s.EnumServerLogs(0, days));
  ASSERT_FALSE(days.empty());
  EXPECT_EQ(ch, days.back() + 10'000'000'000 * static_cast<std::int64_t>(days.size()));
  std::vector<std::int64_t> untouched{7};
  EXPECT_EQ(ValueOf(s.EnumServerLogs(ch, untouched)), ch);
  EXPECT_EQ(untouched, std::vector<std::int64_t>{7});
  std::vector<logs::Record> records;
  const std::int64_t offset = ValueOf(s.LoadServerLog(records, days.back(), 0));
  EXPECT_GT(offset, 0);
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records[0].tag, "Main");
  EXPECT_EQ(records[0].message.rfind(">>> ", 0), 0u) << records[0].message;
}

// ---- Local: beside the real programs ----

using LogBackendLocalTest = brd_test::ManagerLocalTest;

TEST_F(LogBackendLocalTest, CollectorLogs) { CollectorLogCases(impl_); }

TEST_F(LogBackendLocalTest, ServerLogs) { ServerLogCases(impl_); }

TEST_F(LogBackendLocalTest, EachCollectorStartWritesOneFile) {
  ICollector& c = impl_;
  std::vector<std::int64_t> keys;
  for (int run = 0; run < 2; ++run) {
    if (run == 1) std::this_thread::sleep_for(1100ms);  // the file is named by the start second
    programs_.StartCollector(brd_test::TwoPrograms::CollectorConfig(""));
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_NE(programs_.collector->Stop(), -1) << programs_.collector->Output();
  }
  ASSERT_TRUE(c.EnumCollectorLogs(0, keys));
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_LT(keys[0], keys[1]);
  for (std::int64_t key : keys) {
    std::vector<logs::Record> records;
    ASSERT_TRUE(c.LoadCollectorLog(records, key, 0));
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.front().message.rfind(">>> ", 0), 0u) << records.front().message;
    EXPECT_EQ(records.back().message.rfind("<<< ", 0), 0u) << records.back().message;
  }
}

// ---- Remote: the real server object with its API ----

class LogBackendRemoteTest : public brd_test::ManagerRemoteTest {};

TEST_F(LogBackendRemoteTest, CollectorLogs) {
  Attach("admin");
  CollectorLogCases(impl_);
}

TEST_F(LogBackendRemoteTest, ServerLogs) {
  Attach("admin");
  ServerLogCases(impl_);
}

TEST_F(LogBackendRemoteTest, RecordsAreTheLinesTheApiSends) {
  Attach("admin");
  const std::int64_t key = 1750000000;
  AppendBytes(CollectorLogFile(key),
              "I,2025-06-15T15:06:40+00:00,[Main] >>> started\r\n"
              "C,2025-06-15T15:06:41+00:00,[Storage] caf\xC3\xA9 \xFF\r\n"
              "not a log line\r\n"
              "T,2025-06-15T15:06:42+00:00,[Buffer] trace\n");
  std::vector<logs::Record> records;
  const std::int64_t offset = ValueOf(static_cast<ICollector&>(impl_).LoadCollectorLog(records, key, 0));
  const auto reply = Call(Login("admin"), "GET",
                          "/api/collector-log?timestamp=" + std::to_string(key) + "&offset=0");
  ASSERT_EQ(reply.status, 200) << reply.body;
  const json::value v = json::parse(reply.body);
  EXPECT_EQ(v.at("offset").to_number<std::int64_t>(), offset);
  std::vector<logs::Record> expected;
  for (const json::value& line : v.at("records").as_array()) {
    logs::Record r;
    if (logs::ParseLine(line.as_string(), r)) expected.push_back(r);
  }
  ASSERT_EQ(records.size(), 3u);
  ASSERT_EQ(records.size(), expected.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].level, expected[i].level);
    EXPECT_EQ(records[i].time, expected[i].time);
    EXPECT_EQ(records[i].tag, expected[i].tag);
    EXPECT_EQ(records[i].message, expected[i].message);
  }
  EXPECT_EQ(records[1].message, "caf\xC3\xA9 \xEF\xBF\xBD");  // the stray byte as U+FFFD
}

// ---- Replies the real server never sends ----

using LogBackendStubTest = brd_test::ManagerStubTest;

TEST_F(LogBackendStubTest, ListingReplies) {
  IServer& s = impl_;
  struct Case {
    const char* name;
    std::string body;
    bool ok;
    std::int64_t ch;
    std::vector<std::int64_t> keys;  // the list afterwards (it starts as {9})
  };
  const Case cases[] = {
      {"a string among the keys", R"({"ch":5,"timestamps":[1,"x"]})", false, 0, {9}},
      {"not JSON", "{", false, 0, {9}},
      {"no counter", R"({"timestamps":[1]})", false, 0, {9}},
      {"a counter that is text", R"({"ch":"5","timestamps":[1]})", false, 0, {9}},
      {"an unchanged counter ignores the keys", R"({"ch":3,"timestamps":[1,"x"]})", true, 3, {9}},
      {"no key array", R"({"ch":5,"timestamps":{}})", true, 5, {9}},
      {"keys in reply order", R"({"ch":5,"timestamps":[4,2]})", true, 5, {4, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recorder_.SetReply(200, c.body);
    std::vector<std::int64_t> keys{9};
    auto ch = s.EnumServerLogs(3, keys);
    EXPECT_EQ(ch.has_value(), c.ok);
    if (ch) {
      EXPECT_EQ(*ch, c.ch);
    }
    EXPECT_EQ(keys, c.keys);
    EXPECT_EQ(LastRequest().target, "/api/server-logs?ch=3");
  }
}

TEST_F(LogBackendStubTest, ReadingReplies) {
  ICollector& col = impl_;
  const std::string good = "I,2026-12-13T04:03:12+01:00,[Main] started";
  struct Case {
    const char* name;
    std::string body;
    bool ok;
    std::int64_t offset;
    std::size_t records;
  };
  const Case cases[] = {
      {"lines, a number and a bad line", R"({"offset":90,"records":[")" + good + R"(",5,"x"]})",
       true, 90, 1},
      {"an unchanged offset ignores the records", R"({"offset":10,"records":[")" + good + "\"]}",
       true, 10, 0},
      {"no records", R"({"offset":90})", true, 90, 0},
      {"a negative offset", R"({"offset":-1,"records":[]})", false, 0, 0},
      {"no offset", R"({"records":[]})", false, 0, 0},
      {"not JSON", "", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recorder_.SetReply(200, c.body);
    std::vector<logs::Record> records;
    auto offset = col.LoadCollectorLog(records, 1700000000, 10);
    EXPECT_EQ(offset.has_value(), c.ok);
    if (offset) {
      EXPECT_EQ(*offset, c.offset);
    }
    EXPECT_EQ(records.size(), c.records);
    EXPECT_EQ(LastRequest().target, "/api/collector-log?timestamp=1700000000&offset=10");
  }
}

// ---- No connection ----

TEST(LogBackendOffline, NeitherModeIs22) {
  ManagerImpl impl;
  ICollector& c = impl;
  IServer& s = impl;
  std::vector<std::int64_t> keys;
  std::vector<logs::Record> records;
  EXPECT_EQ(ErrorOf(c.EnumCollectorLogs(0, keys)), brd_test::kInvalid);
  EXPECT_EQ(ErrorOf(c.LoadCollectorLog(records, 1, 0)), brd_test::kInvalid);
  EXPECT_EQ(ErrorOf(s.EnumServerLogs(0, keys)), brd_test::kInvalid);
  EXPECT_EQ(ErrorOf(s.LoadServerLog(records, 20261213, 0)), brd_test::kInvalid);
  EXPECT_EQ(c.GetCollectorLogTitle(), "");
}

}  // namespace
