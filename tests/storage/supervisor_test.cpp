/*
 * Tests the supervisor that looks after a storage folder: reading its settings, working out the
 * next run, deleting old or surplus files, running the command after archiving, and the worker
 * thread that does all this. Most tests fix the clock, configure a supervisor without a thread and
 * call one step directly, so that its effect on files and log can be checked at once. The worker
 * tests call Start or ApplyConfig instead and use the real clock. They poll until the thread has
 * got far enough, because stopping earlier would cut the pass short. Configuring is refused while
 * the thread runs, so Stop has to come first.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <date/tz.h>

#include "core/core_common.h"
#include "core/secrets.h"
#include "storage/storage_files.h"
#include "storage/supervisor.h"
#include "storage/supervisor_config_json.h"
#include "tests/storage/hour_test_util.h"
#include "tests/support/message_file_fixture.h"
#include "tests/storage/storage_test_util.h"
#include "tests/support/log_capture.h"
#include "tests/support/time_bounds.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using brd_test::AnyLineContains;
using brd_test::HasLine;
using brd_test::HourOf;
using brd_test::Ticks;
using brd_test::UtcMicros;

// NextRunTime takes its current time in ticks but returns whole seconds, so expected results are
// built here and inputs with Ticks.
std::int64_t Seconds(int y, int mo, int d, int h, int mi = 0) {
  return UtcMicros(y, mo, d, h, mi) / 1'000'000;
}

// ---- settings ----

boost::system::result<strg::SupervisorConfig> Read(std::string_view text) {
  // try_value_to reports a failed conversion in the result, where value_to would throw. Text that
  // is not JSON still throws, from json::parse.
  return json::try_value_to<strg::SupervisorConfig>(json::parse(text));
}

TEST(SupervisorConfig, DefaultsWithoutArchiveObject) {
  // An archive member of the wrong type counts as absent, and so does a whole document that is not
  // an object. Neither is an error.
  for (const char* text : {"null", "[]", "{}", R"({"archive":5})", R"({"archive":[]})"}) {
    SCOPED_TRACE(text);
    auto c = Read(text);
    ASSERT_TRUE(c);
    EXPECT_EQ(*c, strg::SupervisorConfig());
  }
  const strg::ArchiveConfig d;
  EXPECT_FALSE(d.enable);
  EXPECT_EQ(d.keep_period, 2160u);
  EXPECT_EQ(d.at_minute, 1u);
  EXPECT_EQ(d.sync_every, 1u);
  EXPECT_EQ(d.cmd_timeout, 60u);
}

TEST(SupervisorConfig, ValuesAndClamps) {
  struct Case {
    const char* name;
    const char* archive;
    strg::ArchiveConfig want;
  };
  // Starts from the defaults and applies the changes in set, so each case below spells out just
  // what differs from a default ArchiveConfig.
  const auto with = [](auto set) {
    strg::ArchiveConfig a;
    set(a);
    return a;
  };
  // An expected value of {} means that the bad setting fell back to its default. Numbers out of
  // range are not moved to the nearest limit: keep_period 876001 gives 2160, not 876000.
  // sync_every is the exception, as it drops to a divisor of 24 so that runs fall on the same
  // hours each day: 5 becomes 4, 7 becomes 6, 23 becomes 12 and 100 becomes 24. Zero and negative
  // values give its default, 1.
  const Case cases[] = {
      {"all keys",
       R"({"enable":true,"location":"/a","work_dir":"/w","keep_period":48,"at_minute":0,
           "sync_every":6,"password":"%p%","cmd":"/bin/true {ARCHIVE_DIR}","cmd_timeout":86400,
           "cmd_username":"u","cmd_domain":"d","cmd_password":"x","cmd_work_dir":"/c"})",
       with([](auto& a) {
         a.enable = true, a.location = "/a", a.work_dir = "/w", a.keep_period = 48;
         a.at_minute = 0, a.sync_every = 6, a.password = "%p%";
         a.cmd = "/bin/true {ARCHIVE_DIR}", a.cmd_timeout = 86400, a.cmd_username = "u";
         a.cmd_domain = "d", a.cmd_password = "x", a.cmd_work_dir = "/c";
       })},
      {"keep_period 0", R"({"keep_period":0})", {}},
      {"keep_period above range", R"({"keep_period":876001})", {}},
      {"keep_period negative", R"({"keep_period":-5})", {}},
      {"keep_period largest", R"({"keep_period":876000})",
       with([](auto& a) { a.keep_period = 876000; })},
      {"at_minute 60", R"({"at_minute":60})", {}},
      {"cmd_timeout 0", R"({"cmd_timeout":0})", {}},
      {"sync_every 5", R"({"sync_every":5})", with([](auto& a) { a.sync_every = 4; })},
      {"sync_every 7", R"({"sync_every":7})", with([](auto& a) { a.sync_every = 6; })},
      {"sync_every 23", R"({"sync_every":23})", with([](auto& a) { a.sync_every = 12; })},
      {"sync_every 100", R"({"sync_every":100})", with([](auto& a) { a.sync_every = 24; })},
      {"sync_every 0", R"({"sync_every":0})", {}},
      {"sync_every negative", R"({"sync_every":-3})", {}},
      {"wrong types", R"({"enable":1,"location":5,"keep_period":"48","password":false})", {}},
      {"empty cmd_work_dir", R"({"cmd_work_dir":""})", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = Read(std::string(R"({"archive":)") + c.archive + "}");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->archive, c.want);
    // The retention limits are not part of the archive object, so nothing set in there may change
    // them.
    EXPECT_EQ(got->keep_hours, 0u);
    EXPECT_EQ(got->keep_gb, 0u);
  }
}

// A number that the parser holds as a double or as uint64 fails the whole read, unlike a string or
// bool, which gives the default. The written form decides: 1e1 and 2.0 are whole numbers but are
// parsed as doubles. The last check confirms that the throwing interface fails on the same input.
TEST(SupervisorConfig, NumberNotHeldAsInt64FailsTheRead) {
  for (const char* archive : {R"({"keep_period":10.5})", R"({"at_minute":1e1})",
                              R"({"cmd_timeout":18446744073709551615})",
                              R"({"sync_every":2.0})"}) {
    SCOPED_TRACE(archive);
    EXPECT_FALSE(Read(std::string(R"({"archive":)") + archive + "}"));
    EXPECT_THROW(json::value_to<strg::SupervisorConfig>(
                     json::parse(std::string(R"({"archive":)") + archive + "}")),
                 std::exception);
  }
}

// ---- schedule ----

TEST(SupervisorSchedule, NextRunTimes) {
  const date::time_zone* berlin = date::locate_zone("Europe/Berlin");
  const date::time_zone* kolkata = date::locate_zone("Asia/Kolkata");
  const date::time_zone* st_johns = date::locate_zone("America/St_Johns");
  struct Case {
    const char* name;
    std::int64_t now;
    std::uint32_t sync_every, at_minute;
    const date::time_zone* tz;
    std::int64_t want;
  };
  // The run comes at at_minute past the start of the next slot, even if that minute is still ahead
  // in the current one: at 10:10 with minute 30 the answer is 11:30, because the pass for hour 10
  // counts as done. Slots shorter than a day are counted from 00 UTC and ignore the zone. A period
  // of 24 starts at local midnight: in Berlin that is 23:00 UTC in winter and 22:00 in summer. A
  // time exactly on the boundary belongs to the new slot, so the next run is a full day later.
  const Case cases[] = {
      {"hourly at :30 after a pass at 10:10", Ticks(2024, 1, 5, 10, 10), 1, 30, nullptr,
       Seconds(2024, 1, 5, 11, 30)},
      {"every 5 hours is every 4 from 00 UTC", Ticks(2024, 1, 5, 1, 10), 5, 0, berlin,
       Seconds(2024, 1, 5, 4)},
      {"every 4 at the end of the day", Ticks(2024, 1, 5, 22, 59), 4, 1, nullptr,
       Seconds(2024, 1, 6, 0, 1)},
      {"every 6 after a run at 14:01", Ticks(2024, 1, 5, 14, 1), 6, 1, nullptr,
       Seconds(2024, 1, 5, 18, 1)},
      {"0 runs every hour", Ticks(2024, 1, 5, 7, 59), 0, 5, nullptr, Seconds(2024, 1, 5, 8, 5)},
      {"daily without zone: UTC midnight", Ticks(2024, 1, 5, 7), 24, 1, nullptr,
       Seconds(2024, 1, 6, 0, 1)},
      {"daily at local midnight", Ticks(2024, 1, 5, 10), 24, 1, berlin,
       Seconds(2024, 1, 5, 23, 1)},
      {"daily exactly at local midnight", Ticks(2024, 1, 5, 23), 24, 0, berlin,
       Seconds(2024, 1, 6, 23)},
      {"daily in summer time", Ticks(2024, 7, 5, 10), 24, 0, berlin, Seconds(2024, 7, 5, 22)},
      {"daily in +5:30", Ticks(2024, 1, 5, 18, 30), 24, 1, kolkata, Seconds(2024, 1, 6, 18, 31)},
      {"daily in -3:30", Ticks(2024, 1, 5, 3, 29), 24, 0, st_johns, Seconds(2024, 1, 5, 3, 30)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(strg::NextRunTime(c.now, c.sync_every, c.at_minute, c.tz), c.want);
  }
}

TEST(SupervisorText, FormatBytes) {
  // Units are powers of 1000, and a larger one takes over once there are ten of it: 9999 stays in
  // bytes, 10000 becomes 10 kB. Fractions are dropped, so 12345678 gives 12 MB. TB is the largest
  // unit used here, hence 100000 TB.
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0 bytes"},         {9999, "9999 bytes"}, {10000, "10 kB"},
      {12345678, "12 MB"}, {10'000'000, "10 MB"}, {100'000'000'000'000'000, "100000 TB"}};
  for (const auto& [n, want] : cases) EXPECT_EQ(strg::FormatBytes(n), want) << n;
}

// Gives each test a supervisor that is not running, an existing storage folder, and helpers to
// fill that folder and to fix the time.
class SupervisorTest : public brd_test::StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    fs::create_directories(folder_);
  }
  // A message file of `size` bytes (sparse: the listing size is what counts).
  fs::path SizedFile(std::int32_t hour, std::uintmax_t size) {
    const fs::path p = brd_test::HourFilePath(folder_, hour);
    // The stream is a temporary that closes at the end of the statement, so the byte is in the
    // file before resize_file changes its length.
    std::ofstream(p).put('x');
    fs::resize_file(p, size);
    return p;
  }
  // Fixes the clock at now_ticks, so file ages depend on the test's date and not on the day it
  // runs. A failed ASSERT_TRUE in here marks the test as failed but returns from this helper
  // alone, and the test body goes on.
  void Configure(strg::SupervisorConfig config, std::int64_t now_ticks,
                 const date::time_zone* tz = nullptr) {
    sup_.SetClock([now_ticks] { return now_ticks; });
    ASSERT_TRUE(sup_.Configure(folder_, config, tz));
  }
  strg::Supervisor sup_;
};

// ---- retention ----

TEST_F(SupervisorTest, RetentionByAgeKeepsTheNewestFile) {
  // Ages are set against a limit of 24 hours: 100 and 30 hours are past it, 5 and 0 are within it.
  const std::int32_t now_hour = HourOf(2024, 3, 10, 12);
  const fs::path old1 = SizedFile(now_hour - 100, 10);
  const fs::path old2 = SizedFile(now_hour - 30, 10);
  const fs::path young = SizedFile(now_hour - 5, 10);
  const fs::path newest = SizedFile(now_hour, 10);
  // replace_extension turns ".swd" into ".swd-wal" and ".swd-shm", the names SQLite gives to the
  // files it keeps beside a database.
  std::ofstream(fs::path(old1).replace_extension(".swd-wal")).put('w');
  std::ofstream(fs::path(old1).replace_extension(".swd-shm")).put('s');

  strg::SupervisorConfig config;
  config.keep_hours = 24;
  Configure(config, Ticks(2024, 3, 10, 12, 30));
  brd_test::LogCapture log;
  sup_.ApplyRetention();

  EXPECT_FALSE(fs::exists(old1));
  EXPECT_FALSE(fs::exists(old2));
  EXPECT_TRUE(fs::exists(young));
  EXPECT_TRUE(fs::exists(newest));
  // The companions went with the file, and so did the day folders left without message files.
  EXPECT_FALSE(fs::exists(old1.parent_path()));
  EXPECT_FALSE(fs::exists(old2.parent_path()));
  const auto lines = log.Lines();
  EXPECT_TRUE(HasLine(lines, "I [Main] Deleted (retention period): " + old1.string() + "."));
  EXPECT_TRUE(HasLine(lines,
                      "W [Main] Storage size limit is unset or invalid; size-based file deletion "
                      "is paused."));
  // The line mixes two moments: it counts the 4 files found at the start, but gives the 20 bytes
  // left after two files of 10 bytes were deleted.
  EXPECT_TRUE(AnyLineContains(lines, "D [Main] Storage size: 4 files, 20 bytes. Free disk space: "));
}

TEST_F(SupervisorTest, RetentionNeverDeletesTheOnlyFile) {
  const std::int32_t now_hour = HourOf(2024, 3, 10, 12);
  // At 500 hours this file is far past the limit of 24 but stays, because it is the newest one in
  // the storage.
  const fs::path only = SizedFile(now_hour - 500, 10);
  strg::SupervisorConfig config;
  config.keep_hours = 24;
  Configure(config, Ticks(2024, 3, 10, 12));
  sup_.ApplyRetention();
  EXPECT_TRUE(fs::exists(only));

  // Once an even older file joins it, the newest is still spared and the other goes. This shows
  // that the rule protects the newest file and does not simply skip a folder with few files.
  const fs::path older = SizedFile(now_hour - 600, 10);
  sup_.ApplyRetention();
  EXPECT_TRUE(fs::exists(only));
  EXPECT_FALSE(fs::exists(older));
}

TEST_F(SupervisorTest, RetentionBySizeDeletesEverythingPastTheLimit) {
  const std::int32_t now_hour = HourOf(2024, 3, 10, 12);
  std::vector<fs::path> files;
  // Counting down from 3 puts the oldest file at index 0 and the newest at index 3.
  for (int i = 3; i >= 0; --i) files.push_back(SizedFile(now_hour - i, 600'000'000));
  strg::SupervisorConfig config;
  // Sizes add up from the newest file back. The first 600 MB fit into 1 GB, the second file brings
  // the sum to 1200 MB, and from there on everything older goes.
  config.keep_gb = 1;
  Configure(config, Ticks(2024, 3, 10, 12));
  brd_test::LogCapture log;
  sup_.ApplyRetention();

  EXPECT_FALSE(fs::exists(files[0]));
  EXPECT_FALSE(fs::exists(files[1]));
  EXPECT_FALSE(fs::exists(files[2]));
  EXPECT_TRUE(fs::exists(files[3]));
  const auto lines = log.Lines();
  EXPECT_TRUE(HasLine(lines, "I [Main] Deleted (storage size limit): " + files[2].string() + "."));
  EXPECT_TRUE(HasLine(lines,
                      "W [Main] Storage retention period is unset or invalid; age-based file "
                      "deletion is paused."));
  // As in the test by age, the count is from before the deletion and the size from after it: 2400
  // MB less three files of 600 MB.
  EXPECT_TRUE(AnyLineContains(lines, "D [Main] Storage size: 4 files, 600 MB."));
}

TEST_F(SupervisorTest, RetentionWithLimitsOutOfRangeDeletesNothing) {
  const std::int32_t now_hour = HourOf(2024, 3, 10, 12);
  const fs::path old = SizedFile(now_hour - 5000, 2'000'000'000);
  SizedFile(now_hour, 10);
  strg::SupervisorConfig config;
  config.keep_hours = 876001;
  config.keep_gb = 1000001;
  Configure(config, Ticks(2024, 3, 10, 12));
  sup_.ApplyRetention();
  EXPECT_TRUE(fs::exists(old));
}

TEST_F(SupervisorTest, DayFolderWithOnlyLeftoversIsRemoved) {
  const std::int32_t hour = HourOf(2024, 3, 10, 12);
  const fs::path day = brd_test::HourFilePath(folder_, hour).parent_path();
  // A "-wal" file without its message file and an "hpf" file do not keep a day folder alive; both
  // are deleted along with it.
  std::ofstream(day / (strg::HourFileName(hour) + "-wal")).put('w');
  std::ofstream(day / "hpf").put('1');
  sup_.DeleteEmptyDirs(day);
  EXPECT_FALSE(fs::exists(day));

  // One message file is enough to keep the folder, even when the method is called on it directly.
  const fs::path kept = SizedFile(hour, 1);
  sup_.DeleteEmptyDirs(kept.parent_path());
  EXPECT_TRUE(fs::exists(kept));
}

TEST_F(SupervisorTest, LegacyFilesCountWithTheHourOfTheirLastMoment) {
  const date::time_zone* berlin = date::locate_zone("Europe/Berlin");
  fs::create_directories(folder_ / "2024-01-05");
  // The number in hpf tells how many hours a file of this folder spans: 6 makes the file named -06
  // run until local 12:00.
  std::ofstream(folder_ / "2024-01-05" / "hpf") << "6";
  std::ofstream(folder_ / "2024-01-05" / "2024-01-05-06.swd").put('x');
  SizedFile(HourOf(2024, 1, 5, 3), 1);
  Configure({}, Ticks(2024, 1, 6, 0), berlin);
  const auto files = sup_.EnumFilesWithSizes();
  // The list is sorted by hour, across both layouts.
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].hour, HourOf(2024, 1, 5, 3));
  // Local 06:00 to 12:00 at UTC+1: its last moment lies in the UTC hour 10.
  EXPECT_EQ(files[1].hour, HourOf(2024, 1, 5, 10));
  EXPECT_EQ(files[1].path, folder_ / "2024-01-05" / "2024-01-05-06.swd");
}

// ---- post-archive command ----

class PostArchiveCommandTest : public SupervisorTest {
 protected:
  void SetUp() override {
    SupervisorTest::SetUp();
    // The space in the folder's name makes the quoting in the command line matter: without quotes
    // the path would split into two arguments.
    archive_ = brd_test::DataDir() / "archive dir";
    fs::create_directories(archive_);
    // The script ends with the exit code in the variable CODE, or 0 if it is not set. The recorded
    // output lands in the archive folder just when cmd_work_dir points there, which is where
    // ReadOut looks.
    script_ = brd_test::DataDir() / "record.sh";
    // Writes its arguments, one per line, to cmd.out in its working folder.
    std::ofstream(script_) << "for a in \"$@\"; do echo \"$a\"; done > cmd.out\nexit ${CODE:-0}\n";
    ASSERT_TRUE(core::Secrets::Write(core::GetSecretsDir(true), "tok", "", kSecret));
  }
  // Gives an empty string if the file does not exist, since a stream that failed to open has
  // nothing to read.
  std::string ReadOut() {
    std::ifstream in(archive_ / "cmd.out");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static constexpr const char* kSecret = "s3cr3t-value";
  fs::path archive_;
  fs::path script_;
};

TEST_F(PostArchiveCommandTest, SubstitutesSecretsAndArchiveFolderWithoutLoggingThem) {
  strg::SupervisorConfig config;
  // Each argument tries one rule. {ARCHIVE_DIR} is replaced alone and inside a longer word, %tok%
  // becomes the stored secret, and a name with no stored secret stays as written, percent signs
  // included. 100%% is also passed on unchanged, not reduced to one sign.
  config.archive.cmd = "/bin/sh \"" + script_.string() +
                       "\" \"{ARCHIVE_DIR}\" %tok% %missing% 100%% \"x{ARCHIVE_DIR}\"";
  config.archive.cmd_work_dir = "{ARCHIVE_DIR}";
  Configure(config, Ticks(2024, 1, 1, 0));
  brd_test::LogCapture log;
  EXPECT_EQ(sup_.RunPostArchiveCommand(archive_, {}), 0u);
  EXPECT_EQ(ReadOut(), archive_.string() + "\n" + kSecret + "\n%missing%\n100%%\nx" +
                           archive_.string() + "\n");
  const auto lines = log.Lines();
  // Comparing the whole log, not searching it, proves that neither the command line nor the secret
  // was written there.
  EXPECT_EQ(lines, std::vector<std::string>{"D [Main] Running post-archive command."});
}

// A command that fails in any way is a warning that says in words what failed, with its code,
// and the status error text; its command line (which may hold secrets) is never logged.
TEST_F(PostArchiveCommandTest, FailureIsAWarningInWordsAndTheStatus) {
  struct Case {
    const char* name;
    std::string cmd;
    std::string user;
    std::uint64_t timeout = 60;
    std::uint32_t result;
    std::string line;  // the whole warning line
  };
  // A program that ran and ended by itself gives its own exit code as the result. In the other
  // cases the result is an error number: 2 and 1326 for a failed start, 1460 for the time limit.
  // In the first case env puts CODE=3 into the script's environment, so that record.sh ends with
  // 3.
  const Case cases[] = {
      {"exit code", "/usr/bin/env CODE=3 /bin/sh \"" + script_.string() + "\" %tok%", "", 60, 3,
       "W [Main] Post-archive command failed: it ended with exit code 3 (3)."},
      {"/bin/false", "/bin/false %tok%", "", 60, 1,
       "W [Main] Post-archive command failed: it ended with exit code 1 (1)."},
      {"missing program", "/no/such/program %tok%", "", 60, 2,
       "W [Main] Post-archive command could not be started: No such file or directory (2)."},
      {"account that cannot log on", "/bin/true %tok%", "no-such-account-brd7", 60, 1326,
       "W [Main] Post-archive command could not be started: The user name or password is "
       "incorrect. (1326)."},
      {"time limit", "/bin/sleep 30", "", 1, 1460,
       "W [Main] Post-archive command failed: it did not end within its time limit of 1 s and "
       "was ended (1460)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sup_.Stop();
    // The error text stays until it is replaced, so it is cleared here; otherwise the status check
    // at the end could pass on the text of the case before.
    sup_.SetErrorText({});
    strg::SupervisorConfig config;
    config.archive.cmd = c.cmd;
    config.archive.cmd_work_dir = "{ARCHIVE_DIR}";
    // Puts the secret into a second setting besides the command line, so the log check below
    // covers both.
    config.archive.cmd_password = "%tok%";
    config.archive.cmd_username = c.user;
    config.archive.cmd_timeout = c.timeout;
    Configure(config, Ticks(2024, 1, 1, 0));
    brd_test::LogCapture log;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(sup_.RunPostArchiveCommand(archive_, {}), c.result);
    // Well below the 30 seconds of the sleep command, so the time limit case passes just if that
    // process was really cut short after its 1 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    const auto lines = log.Lines();
    EXPECT_TRUE(HasLine(lines, c.line)) << log.Text();
    EXPECT_FALSE(AnyLineContains(lines, "I [Main] Post-archive command")) << log.Text();
    EXPECT_FALSE(AnyLineContains(lines, kSecret));
    // substr(9) cuts off "W [Main] ", so the status has to carry the same sentence as the log,
    // without level and tag.
    EXPECT_EQ(json::parse(sup_.StatusJson()).at("x").as_string(), c.line.substr(9));
  }
}

TEST_F(PostArchiveCommandTest, NothingRunsWithoutCommandOrAfterStop) {
  strg::SupervisorConfig config;
  Configure(config, Ticks(2024, 1, 1, 0));
  // With an empty command the result is 0 as well, so a caller can't tell from 0 that a command
  // has run.
  EXPECT_EQ(sup_.RunPostArchiveCommand(archive_, {}), 0u);
  sup_.Stop();
  config.archive.cmd = "/bin/sh \"" + script_.string() + "\"";
  config.archive.cmd_work_dir = "{ARCHIVE_DIR}";
  Configure(config, Ticks(2024, 1, 1, 0));
  // The stop is requested before the call, so the command is not even started and the script
  // leaves no cmd.out behind.
  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_EQ(sup_.RunPostArchiveCommand(archive_, stopped.get_token()), 0u);
  EXPECT_FALSE(fs::exists(archive_ / "cmd.out"));
}

TEST_F(PostArchiveCommandTest, StopEndsARunningCommand) {
  strg::SupervisorConfig config;
  config.archive.enable = true;
  config.archive.location = archive_;
  config.archive.cmd = "/bin/sleep 30";
  // The capture has to exist before Start, because the worker thread logs from its first moment
  // on.
  brd_test::LogCapture log;
  ASSERT_TRUE(sup_.Start(folder_, config, nullptr));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Waits for the log line, so that Stop meets a command already under way. If the line does not
  // come within 10 seconds, the loop ends and the last check fails instead of the test hanging.
  while (!AnyLineContains(log.Lines(), "Running post-archive command") &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const auto start = std::chrono::steady_clock::now();
  sup_.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // Being stopped is not a failure: it is logged at debug level, with 1223 as its code, and not as
  // a warning.
  EXPECT_TRUE(HasLine(log.Lines(), "D [Main] Post-archive command canceled (1223)."));
}

// ---- the worker ----

TEST_F(SupervisorTest, WorkerRunsAPassAtOnceAndStopsPromptly) {
  // No clock is set in this test, so the file hours have to be worked out from the system time
  // that the worker sees.
  const std::int32_t hour = static_cast<std::int32_t>(
      std::chrono::duration_cast<std::chrono::hours>(
          std::chrono::system_clock::now().time_since_epoch())
          .count());
  const fs::path old = SizedFile(hour - 1000, 10);
  SizedFile(hour, 10);
  strg::SupervisorConfig config;
  config.keep_hours = 24;
  brd_test::LogCapture log;
  ASSERT_TRUE(sup_.Start(folder_, config, nullptr));
  EXPECT_TRUE(sup_.IsRunning());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Start returns before the pass is done, so the deletion has to be polled for.
  while (fs::exists(old) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(fs::exists(old));
  // "n" is set once the pass is over; wait for it before stopping.
  while (json::parse(sup_.StatusJson()).at("n").as_int64() == strg::kNoTime &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const json::value status = json::parse(sup_.StatusJson());
  // "n" is in seconds since 1970, which is why the hour number is multiplied by 3600. The next run
  // has to lie after the start of the hour in which the test began.
  EXPECT_GT(status.at("n").as_int64(), hour * std::int64_t{3600});
  EXPECT_EQ(status.at("l").as_int64(), strg::kNoTime);  // archiving is off

  const auto start = std::chrono::steady_clock::now();
  sup_.Stop();
  // The thread waits for the next hour's pass: a stop that did not wake it would take that.
  EXPECT_LT(std::chrono::steady_clock::now() - start, brd_test::BusyBound(std::chrono::seconds(1)));
  EXPECT_FALSE(sup_.IsRunning());
  const auto lines = log.Lines();
  EXPECT_TRUE(HasLine(lines, "D [Main] Watcher thread started."));
  EXPECT_TRUE(HasLine(lines, "D [Main] Watcher thread stopped."));
}

TEST_F(SupervisorTest, ApplyConfigRestartsOnlyOnChange) {
  strg::SupervisorConfig config;
  config.keep_hours = 24;
  auto applied = sup_.ApplyConfig(folder_, config, nullptr);
  ASSERT_TRUE(applied);
  // The value says whether the supervisor was started or restarted. Repeating the same settings
  // gives false and leaves the running thread alone.
  EXPECT_TRUE(*applied);
  applied = sup_.ApplyConfig(folder_, config, nullptr);
  ASSERT_TRUE(applied);
  EXPECT_FALSE(*applied);
  // Compares the archive settings alone; folder, zone and retention limits are not passed in.
  EXPECT_TRUE(sup_.SameConfig(config.archive));

  config.archive.at_minute = 7;
  EXPECT_FALSE(sup_.SameConfig(config.archive));
  EXPECT_TRUE(*sup_.ApplyConfig(folder_, config, nullptr));
  // The zone counts as part of the settings: changing it restarts the worker although config is
  // the same.
  EXPECT_TRUE(*sup_.ApplyConfig(folder_, config, date::locate_zone("Europe/Berlin")));
  EXPECT_EQ(sup_.Config(), config);

  // Stopped (as by a storage reopen): the same settings start it again.
  sup_.Stop();
  EXPECT_TRUE(*sup_.ApplyConfig(folder_, config, date::locate_zone("Europe/Berlin")));
  EXPECT_TRUE(sup_.IsRunning());
  EXPECT_FALSE(sup_.Configure(folder_, config, nullptr));  // refused while running
}

TEST_F(SupervisorTest, StatusBeforeAnyRun) {
  const json::value status = json::parse(sup_.StatusJson());
  // -9223372036854775808 is the smallest int64 and stands for "no time". The error text "x" is
  // absent until one is set. Parsing and serializing again removes differences in spacing but
  // keeps the order of the keys, so that order is checked too.
  EXPECT_EQ(json::serialize(status),
            R"({"e":false,"l":-9223372036854775808,"n":-9223372036854775808,"d":0,"s":0,"a":0})");
  EXPECT_EQ(sup_.ActiveArchiveFolder(), "");
  sup_.SetErrorText("broken");
  EXPECT_EQ(json::parse(sup_.StatusJson()).at("x").as_string(), "broken");
}

}  // namespace
