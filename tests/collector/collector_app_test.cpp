// The collector application object in this process: configuration reloads with their history
// copies and the return to the last good configuration, the choice of storage, the network
// section's fallbacks, the status record and the stop sequence.

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "collector/collector.h"
#include "core/config_file.h"
#include "core/core_common.h"
#include "storage/index_schema.h"
#include "tests/support/data_root.h"
#include "tests/support/log_capture.h"
#include "tests/support/logger_state.h"
#include "tests/support/processes.h"
#include "tests/support/sqlite_peer.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

// Every test starts with two created storages, the storage configuration naming storage-a, and one
// collector that has not been started. A test writes the configuration file, calls ReloadConfig or
// StartServer, and then judges the result by the getters and the captured log lines.
class CollectorAppTest : public brd_test::DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    storage_a_ = brd_test::DataDir() / "storage-a";
    storage_b_ = brd_test::DataDir() / "storage-b";
    ASSERT_TRUE(strg::CreateStorage(storage_a_, "UTC"));
    ASSERT_TRUE(strg::CreateStorage(storage_b_, "UTC"));
    ASSERT_TRUE(core::SaveStorageConfig(storage_a_));
  }

  void TearDown() override {
    // The result is ignored because some tests have stopped the collector themselves, and a second
    // Stop returns false. It runs before the base class's TearDown, so the collector is not still
    // at work when that begins.
    collector_.Stop();
    DataRootTest::TearDown();
  }

  static fs::path ConfigFile() {
    return brd_test::DataDir() / "collector" / "config" / "collector.config.json";
  }
  static fs::path HistoryDir() { return brd_test::DataDir() / "collector" / "config_history"; }

  // The temporary stream is closed at the end of the statement, so the whole text is in the file
  // before the caller goes on to reload. Binary mode keeps the bytes as given, which the
  // comparison with the history copy relies on.
  static void WriteConfig(const std::string& text) {
    fs::create_directories(ConfigFile().parent_path());
    std::ofstream(ConfigFile(), std::ios::binary | std::ios::trunc) << text;
  }

  static std::size_t HistoryCopies() {
    std::error_code ec;
    // A missing folder counts as no copies; the iterator below would throw on it.
    if (!fs::is_directory(HistoryDir(), ec)) return 0;
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(HistoryDir()), fs::directory_iterator()));
  }

  // Matches whole lines, level letter and tag included. The capture is not emptied during a test,
  // so counts add up from one step to the next.
  std::size_t Count(const std::string& line) const {
    const std::vector<std::string> lines = log_.Lines();
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
  }
  std::size_t CountPrefix(const std::string& prefix) const {
    std::size_t n = 0;
    // With start position 0, rfind can match only at the beginning of the line, so this is a
    // starts-with test.
    for (const std::string& l : log_.Lines()) n += l.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }

  fs::path storage_a_;
  fs::path storage_b_;
  // Declared before the collector: the logger gets its sinks back after the collector is gone.
  brd_test::ScopedLoggerState logger_state_;
  brd_test::LogCapture log_;
  // Last member, so it is destroyed first, while the capture and the saved logger state still
  // exist.
  core::Collector collector_;
};

// The steps build on each other: each expected count includes the lines of the steps before it.
// The line "Default priority = 13." serves as the mark of an apply of the good text.
TEST_F(CollectorAppTest, ReloadAppliesChangedTextsOnlyAndRevertsAFailedApply) {
  const std::string good = R"({"collector":{"default_priority":13}})";
  WriteConfig(good);
  collector_.ReloadConfig();
  EXPECT_EQ(collector_.Config().default_priority, 13);
  EXPECT_TRUE(collector_.StorageOpen());
  EXPECT_EQ(collector_.StorageFolder(), storage_a_);
  EXPECT_NE(collector_.ConfigTime(), 0);
  ASSERT_EQ(HistoryCopies(), 1u);
  EXPECT_EQ(CountPrefix("D [Main] Default priority = 13."), 1u);

  // The same text again: nothing is applied.
  collector_.ReloadConfig();
  EXPECT_EQ(CountPrefix("D [Main] Default priority = 13."), 1u);

  // Not JSON, or not an object: logged, the configuration in force stays.
  for (const char* text : {"{\"collector\":", "[1,2]"}) {
    WriteConfig(text);
    collector_.ReloadConfig();
  }
  // One line for each of the two texts. A text that cannot be loaded is reported in other words
  // than one that loads but cannot be applied.
  EXPECT_EQ(CountPrefix("E [Main] Failed to load configuration from "), 2u);
  EXPECT_EQ(collector_.Config().default_priority, 13);
  EXPECT_EQ(HistoryCopies(), 1u);

  // `/collector` applies, `/logging` fails: the last good configuration comes back.
  const std::string bad = R"({"collector":{"default_priority":14},"logging":{"max_logs_size":-5}})";
  WriteConfig(bad);
  collector_.ReloadConfig();
  EXPECT_EQ(CountPrefix("E [Main] Failed to apply configuration from "), 1u);
  EXPECT_EQ(Count("E [Main] Reverting to the last good configuration."), 1u);
  EXPECT_EQ(collector_.Config().default_priority, 13);
  // The first of the two came from the first apply, the second from the revert, which applies the
  // good configuration again rather than only putting the old values back.
  EXPECT_EQ(CountPrefix("D [Main] Default priority = 13."), 2u);

  // The failed text stays the last one read: saving it again changes nothing.
  WriteConfig(bad);
  collector_.ReloadConfig();
  // Had the revert made the good text the last one read, the bad text would count as changed here
  // and this would be 2.
  EXPECT_EQ(CountPrefix("E [Main] Failed to apply configuration from "), 1u);

  // A copy in the history is the text that was applied.
  for (const auto& e : fs::directory_iterator(HistoryDir())) {
    std::ifstream in(e.path(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, good);
  }
}

TEST_F(CollectorAppTest, ARefusedNumberIsNamedByItsKeyAndFile) {
  WriteConfig(R"({"collector":{"default_priority":13}})");
  collector_.ReloadConfig();
  ASSERT_EQ(collector_.Config().default_priority, 13);
  struct Case {
    const char* text;
    const char* reason;  // empty: the file applies
  };
  // The accepted case has to stay last: it makes 14 the priority in force, while each refused case
  // expects a return to 13. In the originators case the path ends in "1/type" because indices
  // start at 0 and the first rule, with type 2, is accepted.
  const Case cases[] = {
      {R"({"collector":{"max_config_backups":5.5}})",
       "/collector/max_config_backups: 5.5 is not a whole number from 0 to 4294967295"},
      {R"({"collector":{"default_priority":-1}})",
       "/collector/default_priority: -1 is not a whole number from 0 to 255"},
      {R"({"collector":{"originators":{"dynamic_originators":[{"type":2},{"type":2.5}]}}})",
       "/collector/originators/dynamic_originators/1/type: 2.5 is not a whole number from "
       "-2147483648 to 2147483647"},
      {R"({"logging":{"max_logs_size":1e10}})",
       "/logging/max_logs_size: 10000000000.0 is not a whole number from 0 to 4294967295"},
      // A whole number written with a fraction or an exponent is taken.
      {R"({"collector":{"default_priority":14.0,"max_config_backups":3e0}})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The refused cases have already left failure lines, so the accepted case is compared with the
    // count before it and not with 0.
    const std::size_t failures = CountPrefix("E [Main] Failed to apply");
    WriteConfig(c.text);
    collector_.ReloadConfig();
    if (*c.reason == '\0') {
      EXPECT_EQ(CountPrefix("E [Main] Failed to apply"), failures);
      EXPECT_EQ(collector_.Config().default_priority, 14);
      EXPECT_EQ(collector_.Config().max_config_backups, 3u);
      continue;
    }
    // The reasons all differ, so each full line appears once even though the lines of earlier
    // cases are still in the capture.
    EXPECT_EQ(Count("E [Main] Failed to apply configuration from " + ConfigFile().string() +
                    ": " + c.reason),
              1u);
    EXPECT_EQ(collector_.Config().default_priority, 13) << "the last good configuration";
  }
}

// The version number changes at each step only to make the text differ. An unchanged text is not
// applied, and the storage configuration would then not be looked at again.
TEST_F(CollectorAppTest, StorageFollowsTheStorageConfigurationAtEachApply) {
  WriteConfig(R"({"version":"1"})");
  collector_.ReloadConfig();
  ASSERT_TRUE(collector_.StorageOpen());

  ASSERT_TRUE(core::SaveStorageConfig(storage_b_));
  WriteConfig(R"({"version":"2"})");
  collector_.ReloadConfig();
  EXPECT_TRUE(collector_.StorageOpen());
  EXPECT_EQ(collector_.StorageFolder(), storage_b_);
  // The old storage is closed on the switch, and the line names the folder that was left, not the
  // new one.
  EXPECT_EQ(Count("D [Storage] Storage closed: " + storage_a_.string()), 1u);

  // A folder without an index: no storage, and the collector says so.
  ASSERT_TRUE(core::SaveStorageConfig(brd_test::DataDir() / "empty"));
  WriteConfig(R"({"version":"3"})");
  collector_.ReloadConfig();
  EXPECT_FALSE(collector_.StorageOpen());
  // The storage that was open before does not stay as a fallback: the folder is cleared along with
  // the open state.
  EXPECT_TRUE(collector_.StorageFolder().empty());
  EXPECT_EQ(Count("E [Main] Syslog storage is unavailable; network receivers are disabled."), 1u);

  // No storage configuration at all.
  ASSERT_TRUE(fs::remove(core::GetStorageConfigFile(false)));
  WriteConfig(R"({"version":"4"})");
  collector_.ReloadConfig();
  EXPECT_FALSE(collector_.StorageOpen());
  EXPECT_EQ(CountPrefix("E [Main] Failed to locate syslog storage: "), 1u);
}

// In both cases StartServer still succeeds. A network section that cannot be used costs the
// receivers and a log line, not the start.
TEST_F(CollectorAppTest, NetworkSectionThatCannotBeUsedClosesEveryListener) {
  struct Case {
    const char* config;
    const char* line;
  };
  const Case cases[] = {
      {R"({"version":"7"})",
       "W [Main] Network configuration is missing; syslog receivers are disabled."},
      {R"({"network":{"type":"udp"}})",
       "E [Main] Network configuration is invalid (expected an array); syslog receivers are "
       "disabled."},
  };
  for (const Case& c : cases) {
    // Declared in the same order as the fixture's members, so each case's collector is gone before
    // its capture and the logger state are. The local capture also keeps the cases' lines apart.
    brd_test::ScopedLoggerState state;
    brd_test::LogCapture log;
    core::Collector collector;
    WriteConfig(c.config);
    ASSERT_TRUE(collector.StartServer()) << c.config;
    const std::vector<std::string> lines = log.Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end()) << c.config;
    EXPECT_TRUE(collector.Stop());
  }
}

TEST_F(CollectorAppTest, StatusRecordBeforeAndAfterStop) {
  // 100 is the lowest update interval the reader lets through; a smaller value would be raised to
  // it.
  WriteConfig(R"({"collector":{"max_severity_level":3,"status":{"update_interval":100}}})");
  ASSERT_TRUE(collector_.StartServer());
  // Before the first message the text is an empty object: no counter is listed with a zero.
  EXPECT_EQ(collector_.CountersText(), "{}");

  // Severity 7 above the limit 3: one drop of the kind "s".
  collector_.OnMessage(syslog::NowTicks(), boost::asio::ip::make_address("127.0.0.1"), "<15>x");
  const json::value counters = json::parse(collector_.CountersText());
  EXPECT_EQ(counters.at("s"), 1);
  EXPECT_NE(counters.at("st"), 0);
  EXPECT_EQ(counters.as_object().size(), 2u);

  json::value running = json::parse(collector_.StatusText(123));
  std::vector<std::string> keys;
  for (const auto& kv : running.as_object()) keys.emplace_back(kv.key());
  // Comparing vectors checks the order of the keys as well as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"t", "c", "v", "w", "d", "q", "i", "s"}));
  EXPECT_EQ(running.at("t"), 123);
  EXPECT_EQ(running.at("w").at("t").as_array().size(), 8u);
  EXPECT_EQ(running.at("q").at("wl"), 75);
  EXPECT_EQ(running.at("i"), json::array());  // no `/network`, no listener

  EXPECT_TRUE(collector_.Stop());
  // Only the call that does the stopping returns true.
  EXPECT_FALSE(collector_.Stop());
  const json::value stopped = json::parse(collector_.StatusText(456));
  // This is the record's own top-level "s", not the drop counter of the same name read above. A
  // stopped collector's record lacks it and carries "p" instead.
  EXPECT_EQ(stopped.as_object().if_contains("s"), nullptr);
  EXPECT_NE(stopped.at("p"), 0);
  const fs::path status = brd_test::DataDir() / "collector" / "status" / "collector.status.json";
  std::ifstream in(status, std::ios::binary);
  const json::value final_record = json::parse(
      std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
  // The file is read after Stop has returned, so it holds the last record, whose time "t" is the
  // same as its "p".
  EXPECT_EQ(final_record.at("t"), final_record.at("p"));
}

// Messages the buffer still holds when the stop's time to write them has run out end with the
// process: they are counted in "dr" and named, never dropped without a trace. Another process
// holds the hour file so that no write succeeds.
TEST_F(CollectorAppTest, MessagesTheStopCouldNotStoreInTimeAreCountedAndNamed) {
  WriteConfig(R"({"version":"7"})");
  ASSERT_TRUE(collector_.StartServer());
  const auto sender = boost::asio::ip::make_address("192.0.2.7");
  collector_.OnMessage(syslog::NowTicks(), sender, "<14>first");
  std::vector<fs::path> hour_files;
  // The peers below can only lock a file that exists, so the first message has to be stored before
  // they start. Waiting for it also keeps it out of the number expected in "dr".
  ASSERT_TRUE(brd_test::WaitUntil(
      [&] {
        // The condition is run again and again; without this, files found in earlier rounds would
        // be listed twice.
        hour_files.clear();
        for (const auto& e : fs::recursive_directory_iterator(storage_a_))
          if (e.path().extension() == ".swd") hour_files.push_back(e.path());
        return !hour_files.empty() &&
               json::parse(collector_.StatusText(1)).at("q").at("oo") == 1;
      },
      std::chrono::seconds(20)));
  // The holders live to the end of the test body, so the locks last through the whole Stop.
  std::vector<std::unique_ptr<brd_test::SqlitePeer>> holders;
  for (const fs::path& file : hour_files) {
    holders.push_back(std::make_unique<brd_test::SqlitePeer>(file));
    ASSERT_TRUE(holders.back()->HoldExclusive());
  }
  constexpr int kHeld = 40;
  for (int i = 0; i < kHeld; ++i)
    collector_.OnMessage(syslog::NowTicks(), sender, "<14>held " + std::to_string(i));

  // Messages that could not be stored do not make the stop fail; the loss shows in the record and
  // the log.
  EXPECT_TRUE(collector_.Stop());
  const json::value stopped = json::parse(collector_.StatusText(456));
  // Exactly the 40 held messages; the first one was stored before the lock and is not counted.
  EXPECT_EQ(stopped.at("q").at("dr"), kHeld);
  EXPECT_EQ(Count("W [Buffer] The collector stopped with " + std::to_string(kHeld) +
                  " message(s) in the buffer that could not be stored in time; they have been "
                  "discarded."),
            1u);
}

}  // namespace
