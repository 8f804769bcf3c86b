/*
 * Checks how server settings are read from JSON, loaded from a file, applied and rolled back. The
 * first tests parse text straight into core::ServerCfg; the next ones load and write single files
 * in the test's data root and look at limits, error texts and positions. The last group calls
 * LoadConfig on a server object and compares its settings, log lines and history folder after each
 * step. Both loading layers remember the last text they read, and the same text again counts as
 * "unchanged", so a test has to write different text to have something applied.
 */
#include <string>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "core/config_file.h"
#include "server/server.h"
#include "server/server_cfg_json.h"
#include "tests/server/server_test_util.h"
#include "tests/support/data_root.h"
#include "tests/support/log_capture.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using brd_test::CountContaining;
using brd_test::ExpectInOrder;
using brd_test::HistoryNames;
using brd_test::ReadText;
using brd_test::ServerConfigPath;
using brd_test::WriteText;

TEST(ServerCfgReader, Table) {
  struct Case {
    const char* name;
    const char* json;
    std::uint32_t backups;
    std::uint32_t poll;
    std::int32_t send_at;
    bool send_errors;
  };
  // Poll intervals are clamped to 1 to 3600, while a value of the wrong kind keeps the default. A
  // whole number written as 7.0 counts, 7.5 does not. Beyond 32 bits the keys differ:
  // max_config_backups keeps its default at 4294967296, but send_reports_at keeps the low 32 bits,
  // so 4294967297, which is 2^32 + 1, becomes 1.
  const Case cases[] = {
      {"defaults", "{}", 100, 5, 0, false},
      {"not an object", "[1]", 100, 5, 0, false},
      {"poll 0 becomes 1", R"({"dir_watch_poll_interval":0})", 100, 1, 0, false},
      {"poll above 3600", R"({"dir_watch_poll_interval":100000})", 100, 3600, 0, false},
      {"exact float", R"({"dir_watch_poll_interval":7.0,"max_config_backups":3.0})", 3, 7, 0,
       false},
      {"fraction keeps default", R"({"dir_watch_poll_interval":7.5})", 100, 5, 0, false},
      {"negative keeps default", R"({"max_config_backups":-1})", 100, 5, 0, false},
      {"above 32 bits keeps default", R"({"max_config_backups":4294967296})", 100, 5, 0, false},
      {"string keeps default", R"({"max_config_backups":"3","send_errors":1})", 100, 5, 0,
       false},
      {"zero backups", R"({"max_config_backups":0,"send_errors":true})", 0, 5, 0, true},
      {"send_reports_at low 32 bits", R"({"send_reports_at":4294967297})", 100, 5, 1, false},
      {"send_reports_at negative", R"({"send_reports_at":-2.0})", 100, 5, -2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A bad value does not throw here: it affects its own key only, and the other keys are still
    // read.
    const auto cfg = json::value_to<core::ServerCfg>(json::parse(c.json));
    EXPECT_EQ(cfg.max_config_backups, c.backups);
    EXPECT_EQ(cfg.dir_watch_poll_interval, c.poll);
    EXPECT_EQ(cfg.send_reports_at, c.send_at);
    EXPECT_EQ(cfg.send_errors, c.send_errors);
  }
}

TEST(ServerCfgReader, TextsAndStatus) {
  const auto cfg = json::value_to<core::ServerCfg>(json::parse(
      R"({"timezone":"Europe/Paris","reports_dir":"/srv/r\u00e9ports","send_errors_to":"a@b",
          "status":{"update_interval":5},"send_reports_account":7})"));
  EXPECT_EQ(cfg.timezone, "Europe/Paris");
  // The JSON escape for é must arrive as its two UTF-8 bytes, C3 A9, in the path.
  EXPECT_EQ(cfg.reports_dir, fs::path("/srv/r\xc3\xa9ports"));
  EXPECT_EQ(cfg.send_errors_to, "a@b");
  // The number 7 is not converted to the text "7"; the field stays empty.
  EXPECT_EQ(cfg.send_reports_account, "");
  EXPECT_EQ(cfg.status.update_interval, 100u);  // clamped by the status reader
}

class ConfigFileTest : public brd_test::DataRootTest {
 protected:
  // The base class goes first, so that DataDir is asked for only after the data root has been set
  // up.
  void SetUp() override {
    DataRootTest::SetUp();
    fs::create_directories(brd_test::DataDir());
  }
  // SetUp makes the folder but not this file, so each test begins with the file missing.
  fs::path File() const { return brd_test::DataDir() / "c.json"; }
};

TEST_F(ConfigFileTest, LoadServerConfigFileErrors) {
  struct Case {
    const char* name;
    std::string content;
    bool write;
    // Empty means that only the failure counts, not its wording.
    std::string message;
  };
  // The limit is 65536 bytes: "{}" and 65535 spaces make 65537, one too many, although the text is
  // valid JSON.
  const Case cases[] = {
      {"missing", "", false, "No such file or directory"},
      {"over 65536 bytes", "{}" + std::string(65535, ' '), true, "File too large"},
      {"not JSON", "{\"a\":", true, ""},
      {"array", "[1,2]", true, "Configuration file is not a JSON object."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(File());
    if (c.write) WriteText(File(), c.content);
    // A marker that no file contains, so any write to `last` on a failed load would show.
    std::string last = "previous";
    auto r = core::LoadServerConfigFile(File(), last);
    ASSERT_FALSE(r);
    if (!c.message.empty()) {
      EXPECT_EQ(r.error().message(), c.message);
    }
    EXPECT_EQ(last, "previous");  // a failed read never becomes the last text
  }
}

TEST_F(ConfigFileTest, ASyntaxErrorGivesItsLineAndColumn) {
  struct Case {
    const char* name;
    std::string content;
    // Both count from 1 and point at the character where parsing stopped.
    std::size_t line, column;
  };
  const Case cases[] = {
      {"missing comma", "{\n  \"a\": 1\n  \"b\": 2\n}", 3, 3},
      {"trailing comma", "{\"a\": [1, 2,]}", 1, 13},
      {"cut short", "{\n\"a\":", 2, 5},
      {"text after the object", "{}\n\n  x", 3, 3},
      {"columns count characters", "{\"ä\": é}", 1, 7},
      {"empty file", "", 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteText(File(), c.content);
    std::string last;
    core::TextPosition at;
    auto r = core::LoadServerConfigFile(File(), last, &at);
    ASSERT_FALSE(r);
    EXPECT_EQ(at.line, c.line);
    EXPECT_EQ(at.column, c.column);
    // rfind with position 0 finds the prefix only at the very start, so this is a "starts with"
    // test. What follows the colon is the parser's own wording and is left open.
    EXPECT_EQ(core::ConfigLoadErrorText(r.error(), at).rfind(
                  "line " + std::to_string(c.line) + ", column " + std::to_string(c.column) + ": ",
                  0),
              0u);
  }
  // Errors that are not about the text carry no position.
  WriteText(File(), "[1]");
  std::string last;
  core::TextPosition at;
  auto r = core::LoadServerConfigFile(File(), last, &at);
  ASSERT_FALSE(r);
  EXPECT_EQ(at.line, 0u);
  EXPECT_EQ(core::ConfigLoadErrorText(r.error(), at), "Configuration file is not a JSON object.");
}

// The object takes 7 bytes and spaces fill the rest, so the text sits exactly on the limit.
TEST_F(ConfigFileTest, LoadServerConfigFileLimitAndUnchangedText) {
  // Exactly 65536 bytes is still read.
  const std::string text = "{\"a\":1}" + std::string(65536 - 7, ' ');
  WriteText(File(), text);
  std::string last;
  auto first = core::LoadServerConfigFile(File(), last);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_TRUE(first->is_object());
  // A successful load stores the text, and the second load below is compared with it.
  EXPECT_EQ(last, text);
  // The same bytes again: a null value, "unchanged".
  auto again = core::LoadServerConfigFile(File(), last);
  ASSERT_TRUE(again);
  // "Unchanged" is a success with a null value, not an error, so a caller has to test for null
  // before using the result as an object.
  EXPECT_TRUE(again->is_null());
}

TEST_F(ConfigFileTest, WriteJsonFileLimit) {
  json::object big;
  // The text alone is 65536 bytes; braces, key and quotes add 8, so the file would have 65544.
  big["x"] = std::string(65536, 'a');
  auto r = core::WriteJsonFile(File(), big);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), boost::system::errc::file_too_large);
  // The size is checked before anything is left on disk: a refused write creates no file.
  EXPECT_FALSE(fs::exists(File()));
  ASSERT_TRUE(core::WriteJsonFile(File(), json::object{{"b", 1}}));
  EXPECT_EQ(ReadText(File()), R"({"b":1})");
}

TEST_F(ConfigFileTest, StorageConfigFile) {
  auto missing = core::LoadStorageConfig(true);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), boost::system::errc::no_such_file_or_directory);

  ASSERT_TRUE(core::SaveStorageConfig("/srv/st\xc3\xb6rage"));
  EXPECT_EQ(ReadText(brd_test::StorageConfigPath()), "{\"dir\":\"/srv/st\xc3\xb6rage\"}");
  auto saved = core::LoadStorageConfig(false);
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, fs::path("/srv/st\xc3\xb6rage"));

  struct Case {
    const char* name;
    const char* content;
    bool ok;
  };
  // Only text that is not JSON is an error. Valid JSON without a usable dir, even an array,
  // succeeds with an empty path, so callers need to handle "empty" apart from "failed".
  // LoadServerConfigFile, by contrast, refuses an array.
  const Case cases[] = {{"no dir", "{}", true},
                        {"dir not a string", R"({"dir":5})", true},
                        {"not an object", R"(["/x"])", true},
                        {"not JSON", "{\"dir\":", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteText(brd_test::StorageConfigPath(), c.content);
    auto r = core::LoadStorageConfig(false);
    EXPECT_EQ(bool(r), c.ok);
    if (r) {
      EXPECT_TRUE(r->empty());
    }
  }
}

// The configuration flow on a server that was not started: LoadConfig is called directly, so
// every step is deterministic.
class ServerLoadConfigTest : public brd_test::DataRootTest {
 protected:
  // Counts over the whole captured log since the test began, so expected numbers grow from step to
  // step.
  std::size_t Loaded() const { return CountContaining(log_.Lines(), "Configuration loaded from"); }

  // Declared before the server, so it is built first and destroyed last and can also catch lines
  // logged while the server is built or torn down.
  brd_test::LogCapture log_;
  core::Server server_;
};

TEST_F(ServerLoadConfigTest, AppliesChangesAndIgnoresIdenticalText) {
  // Poll interval 0 shows that the clamping to 1 also holds on this path; the 3 backups set how
  // many history files may stay.
  const std::string text = R"({"server":{"dir_watch_poll_interval":0,"max_config_backups":3}})";
  WriteText(ServerConfigPath(), text);
  // Older copies: only the three greatest names stay after the apply.
  for (const char* old : {"1000.json", "1001.json", "1002.json", "1003.json"})
    WriteText(brd_test::ConfigHistoryDir() / old, "{}");

  ASSERT_TRUE(server_.LoadConfig());
  EXPECT_EQ(Loaded(), 1u);
  EXPECT_EQ(server_.Config().dir_watch_poll_interval, 1u);
  EXPECT_EQ(server_.Config().max_config_backups, 3u);
  EXPECT_GT(server_.LastConfigTime(), 0);
  // The history copy is named after the time of the configuration, which ties LastConfigTime to
  // the file on disk.
  const std::string newest = std::to_string(server_.LastConfigTime()) + ".json";
  // The new copy counts towards the limit of 3: with four old files and the new one, 1000 and 1001
  // have to go.
  EXPECT_EQ(HistoryNames(), (std::vector<std::string>{"1002.json", "1003.json", newest}));
  // The copy holds the exact text of the file, not the parsed settings written out again.
  EXPECT_EQ(ReadText(brd_test::ConfigHistoryDir() / newest), text);

  // The same bytes written again: nothing is applied, nothing logged.
  WriteText(ServerConfigPath(), text);
  EXPECT_TRUE(server_.LoadConfig());
  EXPECT_EQ(Loaded(), 1u);

  // A missing /server is its defaults again, as every missing key is.
  WriteText(ServerConfigPath(), R"({"version":"7"})");
  EXPECT_TRUE(server_.LoadConfig());
  EXPECT_EQ(Loaded(), 2u);
  // The 3 from the first text is gone: a new file replaces the settings and is not merged into
  // them.
  EXPECT_EQ(server_.Config().max_config_backups, 100u);
}

TEST_F(ServerLoadConfigTest, ARefusedNumberIsNamedByItsKeyAndFile) {
  // Sets 9 as the last good value, which each refused text below must leave in force.
  WriteText(ServerConfigPath(), R"({"server":{"dir_watch_poll_interval":9}})");
  ASSERT_TRUE(server_.LoadConfig());
  struct Case {
    const char* text;
    const char* reason;  // empty: the file applies
  };
  const Case cases[] = {
      {R"({"logging":{"max_file_count":-1}})",
       "/logging/max_file_count: -1 is not a whole number from 0 to 4294967295"},
      {R"({"logging":{"max_logs_size":2.5}})",
       "/logging/max_logs_size: 2.5 is not a whole number from 0 to 4294967295"},
      {R"({"storage":{"supervisor":{"archive":{"keep_period":10.5}}}})",
       "/storage/supervisor/archive/keep_period: 10.5 is not an integer (written without "
       "fraction or exponent, at most 9223372036854775807)"},
      // The archive keys take integers only; the /logging keys take a whole 5.0 as 5.
      {R"({"storage":{"supervisor":{"archive":{"at_minute":30.0}}}})",
       "/storage/supervisor/archive/at_minute: 30.0 is not an integer (written without fraction "
       "or exponent, at most 9223372036854775807)"},
      {R"({"server":{"dir_watch_poll_interval":8},"logging":{"max_file_count":5.0}})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Taken before the load because refused cases have already logged failures; the case that
    // applies must not add one.
    const std::size_t failures = CountContaining(log_.Lines(), "Failed to apply configuration");
    WriteText(ServerConfigPath(), c.text);
    if (*c.reason == '\0') {
      EXPECT_TRUE(server_.LoadConfig());
      EXPECT_EQ(CountContaining(log_.Lines(), "Failed to apply configuration"), failures);
      // The last text differs from the good one in this value, so 8 shows that the file was really
      // applied and not just read without an error.
      EXPECT_EQ(server_.Config().dir_watch_poll_interval, 8u);
      continue;
    }
    EXPECT_FALSE(server_.LoadConfig());
    // The whole line is matched, with level, path and reason. As each case has its own reason,
    // exactly one line in the entire log may fit.
    EXPECT_EQ(CountContaining(log_.Lines(), "E [Main] Failed to apply configuration from " +
                                                 ServerConfigPath().string() + ": " + c.reason),
              1u);
    EXPECT_EQ(server_.Config().dir_watch_poll_interval, 9u) << "the last good configuration";
  }
}

TEST_F(ServerLoadConfigTest, BadValueRevertsToLastGood) {
  const std::string good = R"({"server":{"dir_watch_poll_interval":9}})";
  WriteText(ServerConfigPath(), good);
  ASSERT_TRUE(server_.LoadConfig());
  // Empties the history, so that the single copy found later can only come from the revert and not
  // from the first load.
  for (const std::string& name : HistoryNames()) fs::remove(brd_test::ConfigHistoryDir() / name);

  // /server is applied before /logging fails on its value.
  const std::string bad =
      R"({"server":{"dir_watch_poll_interval":20},"logging":{"max_file_count":-1}})";
  WriteText(ServerConfigPath(), bad);
  // The result is false although the revert works: it tells about the new text, not about whether
  // the server has usable settings.
  EXPECT_FALSE(server_.LoadConfig());
  ExpectInOrder(log_.Lines(), {"E [Main] Failed to apply configuration from " +
                                   ServerConfigPath().string() + ": ",
                               "E [Main] Reverting to the last good configuration."});
  EXPECT_EQ(CountContaining(log_.Lines(), "Failed to revert"), 0u);
  // The new text asked for 20, so 9 shows that the part already applied was taken back too.
  EXPECT_EQ(server_.Config().dir_watch_poll_interval, 9u);
  // The history receives a copy of the good text.
  const auto names = HistoryNames();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(ReadText(brd_test::ConfigHistoryDir() / names[0]), good);

  // The same failing text is not tried again until it changes.
  EXPECT_TRUE(server_.LoadConfig());
  // The first load and the failed one with its revert make two lines together; the skipped call
  // adds none. Its true result means "nothing new to do", not that the file's settings are in
  // force.
  EXPECT_EQ(Loaded(), 2u);
  WriteText(ServerConfigPath(), R"({"server":{"dir_watch_poll_interval":20}})");
  EXPECT_TRUE(server_.LoadConfig());
  // The same 20 as in the refused text, now without the bad key: different text is enough to be
  // tried again.
  EXPECT_EQ(server_.Config().dir_watch_poll_interval, 20u);
}

TEST_F(ServerLoadConfigTest, UnreadableFileChangesNothing) {
  WriteText(ServerConfigPath(), R"({"server":{"max_config_backups":4}})");
  ASSERT_TRUE(server_.LoadConfig());
  struct Case {
    const char* name;
    std::string content;
    std::string message;
  };
  // These texts fail while being read, before any setting is touched. For the broken one only the
  // opening parenthesis is fixed, since the rest depends on the parser.
  const Case cases[] = {{"array", "[]", "(Configuration file is not a JSON object.)"},
                        {"broken", "{\"server\":", "("},
                        {"too large", "{}" + std::string(65536, ' '), "(File too large)"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteText(ServerConfigPath(), c.content);
    EXPECT_FALSE(server_.LoadConfig());
    const auto lines = log_.Lines();
    ASSERT_FALSE(lines.empty());
    // The failure has to be the last line in the log, so no revert is started: nothing was applied
    // that would need one.
    EXPECT_EQ(lines.back().rfind("E [Main] Failed to load configuration from " +
                                     ServerConfigPath().string() + " " + c.message,
                                 0),
              0u)
        << lines.back();
    EXPECT_EQ(server_.Config().max_config_backups, 4u);
  }
  // A broken file is read again at the next notification, and fails again.
  EXPECT_FALSE(server_.LoadConfig());
}

TEST_F(ServerLoadConfigTest, SendErrorsOffDeletesWatcherPositions) {
  const fs::path state = brd_test::DataDir() / "server" / "state";
  WriteText(state / "server_logs.state.json", "{}");
  WriteText(state / "collector_logs.state.json", "{}");
  WriteText(ServerConfigPath(), R"({"server":{"send_errors":true}})");
  ASSERT_TRUE(server_.LoadConfig());
  // With send_errors on, a load leaves the files alone, so their removal below comes from
  // switching it off and not from loading as such.
  EXPECT_TRUE(fs::exists(state / "server_logs.state.json"));
  WriteText(ServerConfigPath(), R"({"server":{"send_errors":false}})");
  ASSERT_TRUE(server_.LoadConfig());
  EXPECT_FALSE(fs::exists(state / "server_logs.state.json"));
  EXPECT_FALSE(fs::exists(state / "collector_logs.state.json"));
}

TEST_F(ServerLoadConfigTest, DefaultConfigOnlyWhenMissing) {
  server_.CreateDefaultConfig();
  const auto config = json::parse(ReadText(ServerConfigPath()));
  EXPECT_EQ(config.at("version"), "7");
  // The report folder is written out in full, so later reads do not depend on the default.
  EXPECT_EQ(fs::path(std::string(config.at("reports").at("out_dir").as_string())),
            fs::weakly_canonical(brd_test::ProgramDataDir()) / "SyslogReports");
  // The order of the keys is checked on the serialized text, because looking up single keys would
  // not show it.
  EXPECT_EQ(json::serialize(config).rfind(R"({"version":"7","reports":{"out_dir":)", 0), 0u);

  WriteText(ServerConfigPath(), "not json");
  // The existing file is not valid JSON on purpose: its presence alone must stop the default from
  // being written, whatever it contains.
  server_.CreateDefaultConfig();
  EXPECT_EQ(ReadText(ServerConfigPath()), "not json");
}

}  // namespace
