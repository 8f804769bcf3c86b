/*
 * Checks how the collector's settings are read from JSON and written back, and how the default
 * configuration file is created. The reader is driven by a table of small texts, each either
 * refused or checked through a function on the resulting settings. The writer is held to an exact
 * text, and a set of changed settings must survive the way out and back. The file tests work in a
 * data root and compare the written file byte for byte, then show that a file already there is
 * left alone and that a failure is logged.
 */
#include "collector/core_collector_config_json.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <thread>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "collector/dynamic_extractors_config_json.h"
#include "core/core_common.h"
#include "tests/support/data_root.h"
#include "tests/support/log_capture.h"
#include "tests/support/run_tool.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using core::CollectorConfig;

// Only a failed conversion comes back as an error in the result. Text that is not JSON makes
// json::parse throw, so the cases must all be well-formed.
boost::system::result<CollectorConfig> Read(const char* text) {
  return json::try_value_to<CollectorConfig>(json::parse(text));
}

std::uint8_t ThreadLimit() {
  // hardware_concurrency may return 0 when the number is unknown, and the lower bound turns that
  // into 1. Examples: 0 gives 1, 8 gives 8, 64 gives 16, so the cast cannot lose anything.
  return static_cast<std::uint8_t>(std::clamp(std::thread::hardware_concurrency(), 1u, 16u));
}

TEST(CollectorConfig, ReaderLimitsAndConversions) {
  // A case with ok false has no check, since there is no configuration to look at.
  struct Case {
    const char* name;
    const char* json;
    bool ok;
    std::function<bool(const CollectorConfig&)> check;
  };
  // Has to outlive the table, because the first case's check refers to it by reference.
  const CollectorConfig defaults;
  // A number that does not fit the field's type, such as 300 threads or priority 256, refuses the
  // whole configuration. One that fits but is out of range is adjusted: severity 8 becomes 7 and
  // 5000 backups become 1000, but priority 192 falls back to the default 135 and not to 191. A
  // value of another JSON kind is ignored, so backups "7" stays 100. The status fields are more
  // lenient: -1 gives the upper limit 10000, and 5.0 leaves the default 100.
  const Case cases[] = {
      {"not an object", "[1,2]", true, [&](auto& c) { return c == defaults; }},
      {"net threads 0 gives 2", R"({"net_thread_count":0})", true,
       [](auto& c) { return c.net_thread_count == 2; }},
      {"net threads 1", R"({"net_thread_count":1})", true,
       [](auto& c) { return c.net_thread_count == 1; }},
      {"net threads capped by the hardware", R"({"net_thread_count":255})", true,
       [](auto& c) { return c.net_thread_count == ThreadLimit(); }},
      {"net threads 300 does not fit", R"({"net_thread_count":300})", false, nullptr},
      {"priority 191 stays", R"({"default_priority":191})", true,
       [](auto& c) { return c.default_priority == 191; }},
      {"priority 192 gives the default", R"({"default_priority":192})", true,
       [](auto& c) { return c.default_priority == 135; }},
      {"priority 256 does not fit", R"({"default_priority":256})", false, nullptr},
      {"priority -1", R"({"default_priority":-1})", false, nullptr},
      {"severity 8 gives 7", R"({"max_severity_level":8})", true,
       [](auto& c) { return c.max_severity_level == 7; }},
      {"backups 0 gives 1", R"({"max_config_backups":0})", true,
       [](auto& c) { return c.max_config_backups == 1; }},
      {"backups 5000 gives 1000", R"({"max_config_backups":5000})", true,
       [](auto& c) { return c.max_config_backups == 1000; }},
      {"backups 7.0 is 7", R"({"max_config_backups":7.0})", true,
       [](auto& c) { return c.max_config_backups == 7; }},
      {"backups 2.5", R"({"max_config_backups":2.5})", false, nullptr},
      {"backups as a string is ignored", R"({"max_config_backups":"7"})", true,
       [](auto& c) { return c.max_config_backups == 100; }},
      {"poll interval limits", R"({"dir_watch_poll_interval":4000})", true,
       [](auto& c) { return c.dir_watch_poll_interval == 3600; }},
      {"bind retry has no limit", R"({"bind_retry_interval":0})", true,
       [](auto& c) { return c.bind_retry_interval == 0; }},
      {"status update interval 50", R"({"status":{"update_interval":50}})", true,
       [](auto& c) { return c.status.update_interval == 100; }},
      {"status float ignored", R"({"status":{"update_interval":1000.0,"history_max_files":5.0}})",
       true, [](auto& c) { return c.status.update_interval == 1000 && c.status.history_max_files == 100; }},
      {"status negative counts as above", R"({"status":{"update_interval":-1,"history_interval":0}})",
       true, [](auto& c) { return c.status.update_interval == 10000 && c.status.history_interval == 1; }},
      {"words with a number", R"({"blocked_words":["a",1],"permitted_words":["x","y"]})", true,
       [](auto& c) {
         // One entry that is not a string empties its whole list, so "a" is lost too. The other
         // list is not affected.
         return c.blocked_words.empty() &&
                c.permitted_words == std::vector<std::string>{"x", "y"};
       }},
      {"filter and flags", R"({"regexp_filter":"^x","regexp_accept":false,"resolve_ip_addresses":0})",
       true, [](auto& c) {
         // The 0 is a number and not a boolean, so it is ignored and the default true stays, while
         // the real false for regexp_accept is taken.
         return c.regexp_filter == "^x" && !c.regexp_accept && c.resolve_ip_addresses;
       }},
      {"rules", R"j({"originators":{"create_originators":false,"dynamic_originators":[
          {"addr_min":"10.0.0.1","addr_max":"10.0.0.9","regexp":"h=(?<name>\\w+)","type":1,
           "discard_if_unable_to_extract":true,"create_originators":false}, 5]}})j",
       true, [](auto& c) {
         // The 5 in the array is not an object, yet it is not skipped: it takes its place as a
         // rule with default values, which is why the size is 2.
         const auto& o = c.originators;
         return !o.create_originators && o.dynamic_originators.size() == 2 &&
                o.dynamic_originators[0].addr_max == "10.0.0.9" &&
                o.dynamic_originators[0].type == 1 &&
                o.dynamic_originators[0].discard_if_unable_to_extract &&
                o.dynamic_originators[1] == core::DynamicOriginatorCfg{};
       }},
      {"rule type 1.5", R"({"originators":{"dynamic_originators":[{"type":1.5}]}})", false,
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Read(c.json);
    // A mismatch ends the test here, so the code below never reads a value from a failed result or
    // calls an empty check.
    ASSERT_EQ(r.has_value(), c.ok) << (r ? "" : r.error().message());
    if (c.ok) {
      EXPECT_TRUE(c.check(*r));
    }
  }
}

TEST(CollectorConfig, WriterWritesEveryKeyInOrder) {
  // The exact text fixes the order of the keys and shows that defaults, empty strings and empty
  // lists are written too. A new key or a changed default has to be entered here as well.
  EXPECT_EQ(json::serialize(json::value_from(CollectorConfig{})),
            R"({"max_config_backups":100,"net_thread_count":2,"bind_retry_interval":5,)"
            R"("dir_watch_poll_interval":5,"status":{"history_interval":5,"update_interval":1000,)"
            R"("history_max_files":100},"default_priority":135,"max_severity_level":7,)"
            R"("blocked_words":[],"permitted_words":[],"regexp_filter":"","regexp_accept":true,)"
            R"("resolve_ip_addresses":true,"originators":{"create_originators":true,)"
            R"("dynamic_originators":[]}})");
}

// Every field set here differs from its default, so a key that the writer or the reader forgot
// would show. The values also lie within the reader's limits; otherwise they would come back
// adjusted and the comparison would fail.
TEST(CollectorConfig, WhatTheWriterWritesReadsBackTheSame) {
  CollectorConfig c;
  c.max_config_backups = 7;
  // 1 is the one non-default count that is valid on every machine; a larger one could be cut to
  // the number of hardware threads.
  c.net_thread_count = 1;
  c.bind_retry_interval = 0;
  c.dir_watch_poll_interval = 60;
  c.status = {10, 250, 3};
  c.default_priority = 0;
  c.max_severity_level = 4;
  c.blocked_words = {"debug", "\"quoted\""};
  c.permitted_words = {"sshd"};
  c.regexp_filter = "^(?!x)";
  c.regexp_accept = false;
  c.resolve_ip_addresses = false;
  c.originators.create_originators = false;
  // One filled rule, with a negative type, and one with default values, so both kinds have to keep
  // their place in the list.
  c.originators.dynamic_originators = {{"::1", "::ff", "(?<n>.)", -3, true, false}, {}};
  // The JSON value goes straight back to the reader without becoming text, so escaping and parsing
  // play no part here.
  auto back = json::try_value_to<CollectorConfig>(json::value_from(c));
  ASSERT_TRUE(back);
  EXPECT_TRUE(*back == c);
}

class DefaultFileTest : public brd_test::DataRootTest {};

TEST_F(DefaultFileTest, DefaultFileIsExactAndNeverReplaced) {
  const fs::path file = core::GetCollectorConfigFile();
  core::WriteDefaultCollectorConfig();
  const fs::path expected = brd_test::TestRoot() / "expected.json";
  // The stream is a temporary and closes at the end of the statement, so cmp finds the complete
  // file.
  std::ofstream(expected, std::ios::binary)
      << R"({"version":"7","network":[{"type":"udp","addr":"0.0.0.0","port":514,)"
         R"("max_msg_len":10000,"socket_buffer_size":2000000,"max_session_history":1000}]})";
  // cmp exits with 0 only if the files are identical, so even a trailing newline would fail. Its
  // output goes into the failure message.
  auto cmp = brd_test::RunTool({"cmp", expected.string(), file.string()});
  EXPECT_EQ(cmp.exit_code, 0) << cmp.out;

  // Broken JSON is kept as well: that the file exists is enough to hold the writer back, whatever
  // it contains.
  std::ofstream(file, std::ios::binary) << "{ broken";
  core::WriteDefaultCollectorConfig();
  std::ifstream in(file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "{ broken");

  // Once the file is gone the default is written again; the earlier calls in this process do not
  // prevent it.
  fs::remove(file);
  core::WriteDefaultCollectorConfig();
  EXPECT_EQ(brd_test::RunTool({"cmp", expected.string(), file.string()}).exit_code, 0);
}

TEST_F(DefaultFileTest, FailureIsLogged) {
  brd_test::LogCapture log;
  // The config folder's place is taken by a file.
  fs::create_directories(core::GetCollectorDir(true));
  // With a plain file named "config" in the way, the folder of that name cannot be created. The
  // call returns nothing to test, so the log line is the only sign of the failure.
  std::ofstream(core::GetCollectorDir(false) / "config") << "x";
  core::WriteDefaultCollectorConfig();
  bool found = false;
  for (const auto& line : log.Lines())
    found |= line.rfind("E [Main] Failed to write default configuration: ", 0) == 0;
  EXPECT_TRUE(found);
}

}  // namespace
