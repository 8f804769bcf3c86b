// The feature manager over a real storage and real feature files: which files count as which
// feature, what a failed start writes back (read with jq), which changes restart a feature
// (seen as the file exporter's open files in /proc/self/fd), the status array, and an
// unlistable folder.

#include "features/feature_manager.h"

#include <gtest/gtest.h>

#include <date/tz.h>

#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/core_common.h"
#include "features/profiles.h"
#include "storage/index.h"
#include "storage/index_schema.h"
#include "storage/storage_files.h"
#include "tests/storage/storage_test_util.h"
#include "tests/support/proc_limits.h"
#include "tests/support/files.h"
#include "tests/support/log_capture.h"
#include "tests/support/odbc_sqlite.h"
#include "tests/support/processes.h"
#include "tests/support/run_tool.h"
#include "tests/support/storage_index.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;
using brd_test::ReadText;
using brd_test::RunTool;
using brd_test::WaitUntil;

std::int64_t NowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class FeatureManagerTest : public brd_test::StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    ASSERT_TRUE(strg::CreateStorage(folder_, "UTC"));
    ASSERT_TRUE(store_.Open(folder_, date::locate_zone("UTC")));
    originator_ = brd_test::AddOriginator(store_, "10.0.0.1", 1, true);
    configs_ = core::GetFeatureConfigsDir(true);
    manager_ = std::make_unique<feature::Manager>(store_);
  }
  void TearDown() override {
    manager_.reset();
    store_.Close();
    StorageTest::TearDown();
  }

  fs::path Out() const { return brd_test::ProgramDataDir() / "out"; }

  // A file-writing feature: one line per message into Out()/<file>.
  std::string WfFile(const std::string& name, const std::string& file,
                     const std::string& more = R"("active":true,"suspended":false,)") const {
    json::object exp{{"dir", Out().string()},
                     {"filename", file},
                     {"idle_timeout", 3600},
                     {"formatters", json::array{json::object{{"format", "{MESSAGE}"}}}}};
    return "{" + more + R"("name":")" + name + R"(","kind":"WF","exp":)" +
           json::serialize(exp) + "}";
  }

  void Write(const std::string& file_name, const std::string& text) {
    brd_test::WriteText(configs_ / file_name, text);
  }

  void Apply(const feature::Profiles& profiles = {}) {
    auto r = manager_->Apply(profiles);
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }

  // The "n" of every status record, in the array's order.
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const json::value& v : manager_->StatusArray())
      names.emplace_back(v.as_object().at("n").as_string());
    return names;
  }

  static std::string Jq(const std::string& filter, const fs::path& file) {
    const auto r = RunTool({"jq", "-c", filter, file.string()}, 10s);
    EXPECT_EQ(r.exit_code, 0) << filter;
    std::string out = r.out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  // Stores a message now; the running WF features write it within their first read pass.
  void StoreMessage(const std::string& text) {
    brd_test::WriteMessages(folder_, {brd_test::StoredMessage(NowMicros(), originator_, text)});
  }

  strg::Index store_;
  std::int64_t originator_ = 0;
  fs::path configs_;
  std::unique_ptr<feature::Manager> manager_;
};

TEST(FeatureManagerIds, FromFileNames) {
  struct Case {
    const char* name;
    std::int64_t id;
  };
  const Case cases[] = {{"5.json", 5},      {"5.json.bak", 5}, {"05.json", 5},
                        {"12abc.json", 12}, {"0.json", 0},     {"-3.json", -3},
                        {"abc.json", 0},    {"7", 7},          {".json", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(feature::Manager::IdOfFileName(c.name), c.id);
  }
}

TEST_F(FeatureManagerTest, StatusIsAnEmptyArrayWithoutFeaturesAndAfterStopAll) {
  EXPECT_EQ(manager_->StatusJson(), "[]");
  Write("3.json", WfFile("three", "3.txt"));
  Write("1.json", WfFile("one", "1.txt"));
  Write("12abc.json", WfFile("twelve", "12.txt"));
  Write("0.json", WfFile("zero", "0.txt"));
  Write("-3.json", WfFile("minus", "m.txt"));
  Write("abc.json", WfFile("abc", "abc.txt"));
  Apply();
  EXPECT_EQ(Names(), (std::vector<std::string>{"one", "three", "twelve"}));  // ascending ids
  manager_->StopAll();
  EXPECT_EQ(manager_->StatusJson(), "[]");
  Apply();
  EXPECT_EQ(Names().size(), 3u);
}

TEST_F(FeatureManagerTest, FilesOfOneIdAreOneFeatureAndTheLaterListedWins) {
  Write("5.json", WfFile("plain", "5.txt"));
  Write("5.json.bak", WfFile("backup", "5b.txt"));
  std::string last;
  for (const auto& e : fs::directory_iterator(configs_)) {
    last = e.path().filename() == "5.json" ? "plain" : "backup";
  }
  Apply();
  EXPECT_EQ(Names(), std::vector<std::string>{last});
}

TEST_F(FeatureManagerTest, InactiveAndUnknownKindsStartNothingAndAreNeverRewritten) {
  Write("1.json", WfFile("no active key", "1.txt", ""));
  Write("2.json", WfFile("inactive", "2.txt", R"("active":false,)"));
  const std::string unknown = R"({"active":true,"name":"x","kind":"XX","exp":{}})";
  Write("3.json", unknown);
  Write("4.json", "not json");
  Write("6.json", "[1]");
  brd_test::LogCapture log;
  Apply();
  EXPECT_EQ(manager_->StatusJson(), "[]");
  EXPECT_EQ(ReadText(configs_ / "3.json"), unknown);
  EXPECT_EQ(brd_test::CountContaining(log.Lines(), "Failed to parse feature configuration: "), 2u);
  EXPECT_EQ(brd_test::CountContaining(log.Lines(), "6.json, Error: (0) Success"), 1u);
}

TEST_F(FeatureManagerTest, AFailedStartIsWrittenBackSuspendedUnderThePlainName) {
  // No file name: the exporter cannot start.
  const std::string failing =
      R"({"active":true,"suspended":false,"name":"bad","kind":"WF","description":"keep me",)"
      R"("version":7,)"
      R"("exp":{"dir":")" + Out().string() + R"(","formatters":[{"format":"x"}]}})";
  Write("05.json", failing);
  Apply();
  ASSERT_TRUE(fs::exists(configs_ / "5.json"));
  EXPECT_EQ(ReadText(configs_ / "05.json"), failing);
  EXPECT_EQ(Jq(".suspended", configs_ / "5.json"), "true");
  EXPECT_EQ(Jq("del(.suspended)", configs_ / "5.json"), Jq("del(.suspended)", configs_ / "05.json"));
  // Still reported, as suspended.
  const json::array status = manager_->StatusArray();
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(status[0].at("s"), true);
  // The write-back is remembered: applying again changes nothing.
  fs::remove(configs_ / "05.json");
  fs::remove(configs_ / "5.json");
  Write("7.json", failing);
  Apply();
  const std::string suspended = ReadText(configs_ / "7.json");
  EXPECT_NE(suspended, failing);
  const auto written = fs::last_write_time(configs_ / "7.json");
  Apply();
  EXPECT_EQ(fs::last_write_time(configs_ / "7.json"), written);
  EXPECT_EQ(ReadText(configs_ / "7.json"), suspended);
}

// Why a start failed stays in the status ("em", "el") after the file is written back suspended,
// through later applies, until the file changes.
TEST_F(FeatureManagerTest, AFailedStartKeepsItsReasonInTheStatusUntilTheFileChanges) {
  struct Case {
    const char* name;
    std::string file;
    std::string em;
  };
  const Case cases[] = {
      {"no exp", R"({"active":true,"suspended":false,"name":"noexp","kind":"WF"})",
       "Invalid configuration."},
      {"exporter refuses", R"({"active":true,"suspended":false,"name":"nofile","kind":"WF",)"
                           R"("exp":{"dir":")" + Out().string() + R"(","formatters":[{"format":"x"}]}})",
       "Filename template is blank."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write("9.json", c.file);
    Apply();
    for (int round = 0; round < 2; ++round) {
      const json::array status = manager_->StatusArray();
      ASSERT_EQ(status.size(), 1u);
      EXPECT_EQ(status[0].at("s"), true);
      EXPECT_EQ(status[0].at("em"), c.em.c_str()) << round;
      EXPECT_NE(status[0].at("el"), 0) << round;
      Apply();  // unchanged: nothing is configured again
    }
    // An edit (here: the name) is a new configuration with nothing to report yet.
    json::value edited = json::parse(ReadText(configs_ / "9.json"));
    edited.as_object()["name"] = "edited";
    Write("9.json", json::serialize(edited));
    Apply();
    const json::array status = manager_->StatusArray();
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0].at("n"), "edited");
    EXPECT_EQ(status[0].at("em"), "");
    manager_->StopAll();
    fs::remove(configs_ / "9.json");
  }
}

TEST_F(FeatureManagerTest, AccountChangesRestartActiveFeaturesAndTheSameAccountsDoNot) {
  Write("1.json", WfFile("one", "1.txt"));
  feature::Profiles accounts;
  SmtpProfile mail;
  mail.name = "mail";
  mail.password = "%smtp%";
  accounts.email_accounts["mail"] = mail;
  Apply(accounts);
  StoreMessage("first");
  ASSERT_TRUE(WaitUntil([&] { return ReadText(Out() / "1.txt") == "first\r\n"; }, 20s))
      << ReadText(Out() / "1.txt");
  EXPECT_EQ(brd_test::OpenBelow(Out()), 1u);

  // The same accounts (a stored secret's value is no part of them): the file stays open.
  feature::Profiles same = accounts;
  Apply(same);
  EXPECT_EQ(brd_test::OpenBelow(Out()), 1u);

  // Any account edited, even one no feature uses: stopped (file closed) and configured again.
  HttpEndpoint web;
  web.name = "web";
  web.server = "http://127.0.0.1:9";
  accounts.http_endpoints["web"] = web;
  Apply(accounts);
  EXPECT_EQ(brd_test::OpenBelow(Out()), 0u);
  StoreMessage("second");
  ASSERT_TRUE(WaitUntil([&] { return ReadText(Out() / "1.txt") == "first\r\nsecond\r\n"; }, 20s))
      << ReadText(Out() / "1.txt");
}

TEST_F(FeatureManagerTest, ChangedAndRemovedFilesStopTheirFeatures) {
  Write("1.json", WfFile("one", "1.txt"));
  Write("2.json", WfFile("two", "2.txt"));
  Apply();
  StoreMessage("m");
  ASSERT_TRUE(WaitUntil([&] { return brd_test::OpenBelow(Out()) == 2; }, 20s));
  Write("1.json", WfFile("one", "1.txt", R"("active":false,)"));
  fs::remove(configs_ / "2.json");
  Apply();
  EXPECT_EQ(manager_->StatusJson(), "[]");
  EXPECT_EQ(brd_test::OpenBelow(Out()), 0u);
  // A kind this server does not know replaces the feature with nothing.
  Write("1.json", WfFile("one", "1.txt"));
  Apply();
  EXPECT_EQ(Names(), std::vector<std::string>{"one"});
  Write("1.json", R"({"active":true,"name":"one","kind":"XX","exp":{}})");
  Apply();
  EXPECT_EQ(manager_->StatusJson(), "[]");
}

// The state files of features whose files are gone: at the first apply, those there since
// before the start are named (with what a stopped forwarder kept as unread) and removed; a file
// whose feature has a file, one written since the start (a feature being added writes its
// state before its file), and what is not a state file stay. A file removed while the server
// runs takes its state file with it.
TEST_F(FeatureManagerTest, StateFilesOfGoneFeaturesAreNamedAndRemoved) {
  manager_.reset();
  const fs::path store = core::GetFeatureStoreDir(true);
  struct Case {
    const char* file;
    const char* text;
    bool config;  // the feature has a file
    bool stays;
  };
  const Case before[] = {
      {"7.json", R"({"ll":1,"fit":1,"msg":0,"lm":0,"ur":4,"ut":"central:6514"})", false, false},
      {"8.json", R"({"ll":1,"fit":0,"msg":3,"lm":1})", false, false},
      {"9.json", R"({"ll":1,"fit":1,"msg":0,"lm":0,"ur":2,"ut":"edge:514"})", true, true},
      {"notes.txt", "not a state", false, true},
  };
  for (const Case& c : before) {
    brd_test::WriteText(store / c.file, c.text);
    if (c.config) Write(c.file, WfFile("nine", "9.txt", R"("active":false,)"));
  }
  brd_test::LogCapture log;
  manager_ = std::make_unique<feature::Manager>(store_);
  // Past the file system's timestamp granularity: this file is younger than the start.
  std::this_thread::sleep_for(100ms);
  brd_test::WriteText(store / "10.json", R"({"ll":1,"fit":0,"msg":0,"lm":0})");
  Apply();
  for (const Case& c : before) EXPECT_EQ(fs::exists(store / c.file), c.stays) << c.file;
  EXPECT_TRUE(fs::exists(store / "10.json"));
  const auto lines = log.Lines();
  EXPECT_EQ(brd_test::CountContaining(
                lines, "W [Main] Feature 7 is gone (its configuration file was removed while the "
                       "server was stopped) without going on. The connection to central:6514 was "
                       "closed when the feature stopped, before its server was seen to read the "
                       "last 4 message(s)"),
            1u)
      << log.Text();
  EXPECT_EQ(brd_test::CountContaining(lines, "up to 4 message(s) may be lost"), 1u);
  EXPECT_EQ(brd_test::CountContaining(lines, "Removed the state file"), 2u) << log.Text();
  EXPECT_EQ(brd_test::CountContaining(lines, "edge:514"), 0u);

  // While the server runs: the file of a running feature goes, and its state with it.
  Write("11.json", WfFile("eleven", "11.txt"));
  Apply();
  StoreMessage("m");
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(store / "11.json"); }, 20s));
  fs::remove(configs_ / "11.json");
  Apply();
  EXPECT_FALSE(fs::exists(store / "11.json"));
  // Not swept again: a state written since the start stays.
  EXPECT_TRUE(fs::exists(store / "10.json"));
}

TEST_F(FeatureManagerTest, AFolderThatCannotBeListedIsAnErrorAndChangesNothing) {
  Write("1.json", WfFile("one", "1.txt"));
  Apply();
  const fs::path moved = configs_.string() + ".away";
  fs::rename(configs_, moved);
  brd_test::WriteText(configs_, "a file where the folder was");
  auto r = manager_->Apply({});
  EXPECT_FALSE(r.has_value());
  EXPECT_EQ(Names(), std::vector<std::string>{"one"});
  fs::remove(configs_);
  fs::rename(moved, configs_);
}

TEST_F(FeatureManagerTest, DatabaseAndProgramFeaturesExportStoredMessages) {
  const std::string why = brd_test::OdbcSqlite::Register();
  ASSERT_TRUE(why.empty()) << why;
  fs::create_directories(Out());
  const fs::path db = Out() / "export.db";
  ASSERT_EQ(brd_test::RunSqlite(db, "CREATE TABLE t(msg TEXT);").exit_code, 0);
  brd_test::WriteText(Out() / "record.sh", "#!/bin/sh\nprintf '<%s>\\n' \"$@\" >> ran\n");
  fs::permissions(Out() / "record.sh", fs::perms(0755));

  const json::object eo{
      {"connection_string", brd_test::OdbcSqlite::ConnectionString(db)},
      {"per_transaction", 100},
      {"commands", json::array{json::object{{"format", "INSERT INTO t VALUES ('{MESSAGE}');"}}}}};
  const json::object ec{{"file", (Out() / "record.sh").string()},
                        {"work_dir", Out().string()},
                        {"success_exit", 0},
                        {"parameters", json::array{json::object{{"format", "{MESSAGE|EscCMD}"}}}}};
  const auto file = [](const char* name, const char* kind, const json::object& exp) {
    return json::serialize(json::object{
        {"active", true}, {"suspended", false}, {"name", name}, {"kind", kind}, {"exp", exp}});
  };
  Write("1.json", file("db", "EO", eo));
  Write("2.json", file("program", "EC", ec));
  Apply();
  EXPECT_EQ(Names(), (std::vector<std::string>{"db", "program"}));
  const std::string text = "it's; $(id) \"here\"";
  StoreMessage(text);
  EXPECT_TRUE(WaitUntil(
      [&] { return brd_test::RunSqlite(db, "SELECT msg FROM t;").out == text + "\n"; }, 20s))
      << brd_test::RunSqlite(db, "SELECT msg FROM t;").out;
  EXPECT_TRUE(WaitUntil([&] { return ReadText(Out() / "ran") == "<" + text + ">\n"; }, 20s))
      << ReadText(Out() / "ran");
  manager_->StopAll();
}

}  // namespace
