/*
 * Checks the server's status output from the record text up to the thread that writes it. Plain
 * tests compare the formatted records and the clamped settings with exact expected values. The
 * fixture then gives a real StatusWriter two producers, starts it on paths below the test's data
 * folder and polls the files, the log and a call counter until the expected state shows. The
 * worker thread runs the producers while the test thread changes what they return, so the shared
 * fields are atomic. A run goes Start, timed cycles, then Finish, which writes the stop records
 * and zips the history.
 */
#include "core/status_writer.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "core/status_cfg_json.h"
#include "core/status_record.h"
#include "tests/core/log_test_util.h"
#include "tests/support/data_root.h"
#include "tests/support/log_capture.h"
#include "tests/support/processes.h"
#include "tests/support/run_tool.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;
using brd_test::Names;
using brd_test::ReadAll;
using brd_test::WaitUntil;

// ---- records ----

TEST(StatusRecord, HistoryAndFullRecordTexts) {
  core::StatusRecordValues v;
  v.time = 1700000010;
  v.config_time = 1700000002;
  v.version = "7.0.2";
  v.features = R"([{"id":1,"s":"ok"}])";
  v.web_server = R"({"a":false})";
  v.supervisor = R"({"k":5})";
  v.report_engine_running = true;
  v.start_time = 1700000000;
  // Both producers of text share this beginning up to "u"; the history record then closes with the
  // run's start time, while the full one goes on with the storage fields.
  const std::string head =
      R"({"t":1700000010,"c":1700000002,"v":"7.0.2","f":[{"id":1,"s":"ok"}],"r":{"a":false},)"
      R"("u":{"k":5},"e":1,)";
  EXPECT_EQ(core::FormatHistoryRecord(v), head + R"("s":1700000000})");

  // A non-zero stop time puts "p" in place of "s". start_time keeps its value here, so the
  // expected text also proves that the two keys do not appear together.
  v.stop_time = 1700000020;
  v.report_engine_running = false;
  core::StatusStorageValues s{"Europe/Tallinn", "/srv/syslog", true, "/srv/archive"};
  EXPECT_EQ(core::FormatFullStatusRecord(v, s),
            R"({"t":1700000010,"c":1700000002,"v":"7.0.2","f":[{"id":1,"s":"ok"}],)"
            R"("r":{"a":false},"u":{"k":5},"e":0,"p":1700000020,"z":"Europe/Tallinn",)"
            R"("g":"/srv/syslog","o":true,"a":"/srv/archive"})");
}

TEST(StatusRecord, OddNamesAndFaultyPartsStillGiveValidJson) {
  struct Case {
    const char* name;
    std::string dir;
    std::string expected;  // what a reader gets back
  };
  // The bad UTF-8 case has two invalid bytes, 0xFF and 0xFE, and expects one U+FFFD (EF BF BD) for
  // each of them, not one for the pair.
  const Case cases[] = {
      {"quote and backslash", "/srv/a\"b\\c", "/srv/a\"b\\c"},
      {"control characters", "/srv/tab\there\nline", "/srv/tab\there\nline"},
      {"bad UTF-8", "/srv/\xff\xfe-x", "/srv/\xEF\xBF\xBD\xEF\xBF\xBD-x"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core::StatusRecordValues v;
    // These three parts are spliced in as ready JSON, so a faulty one could break the whole
    // record. Each falls back to an empty value of its own kind: an array for "f", an object for
    // "r" and "u".
    v.features = "not json";
    v.web_server = "[1,2]";  // JSON, but not an object
    v.supervisor = "";
    core::StatusStorageValues s{c.dir, c.dir, false, c.dir};
    boost::system::error_code ec;
    // The error_code overload keeps a parse failure from throwing, so the assertion below can
    // print the record that failed.
    json::value record = json::parse(core::FormatFullStatusRecord(v, s), ec);
    ASSERT_FALSE(ec) << core::FormatFullStatusRecord(v, s);
    const json::object& o = record.as_object();
    EXPECT_EQ(o.at("g").as_string(), c.expected);
    EXPECT_EQ(o.at("z").as_string(), c.expected);
    EXPECT_EQ(o.at("a").as_string(), c.expected);
    EXPECT_EQ(o.at("f"), json::array());
    EXPECT_EQ(o.at("r"), json::object());
    EXPECT_EQ(o.at("u"), json::object());
    EXPECT_EQ(o.at("o"), false);
  }
}

// ---- settings ----

TEST(StatusCfg, ReadingClampsAndIgnoresWhatIsNoInteger) {
  struct Case {
    const char* name;
    const char* json;
    core::StatusCfg expected;
  };
  // Expected values stand in the order history_interval, update_interval, history_max_files. The
  // cases fix the ranges 1 to 10000, 100 to 10000 and 1 to 1000. Out-of-range integers are
  // clamped, so 60000 becomes 10000, but a value of another kind leaves the default: 1000.0 and
  // 5e2 parse as doubles, and 18446744073709551615 fits only an unsigned 64-bit integer.
  const Case cases[] = {
      {"defaults", "{}", {5, 1000, 100}},
      {"not an object", "[1,2]", {5, 1000, 100}},
      {"in range", R"({"history_interval":7,"update_interval":250,"history_max_files":12})",
       {7, 250, 12}},
      {"zero raised", R"({"history_interval":0,"update_interval":0,"history_max_files":0})",
       {1, 100, 1}},
      {"too big lowered",
       R"({"history_interval":20000,"update_interval":60000,"history_max_files":5000})",
       {10000, 10000, 1000}},
      {"-1 is the upper bound", R"({"history_max_files":-1})", {5, 1000, 1000}},
      {"floating point ignored", R"({"history_max_files":1000.0,"update_interval":5e2})",
       {5, 1000, 100}},
      {"beyond signed 64 bits ignored", R"({"history_max_files":18446744073709551615})",
       {5, 1000, 100}},
      {"text ignored", R"({"update_interval":"500"})", {5, 1000, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(json::value_to<core::StatusCfg>(json::parse(c.json)), c.expected);
  }
}

// ---- the writer ----

class StatusWriterTest : public brd_test::DataRootTest {
 protected:
  static constexpr std::int64_t kStart = 1700000000;

  StatusWriterTest() {
    writer_.SetProducers(
        [this](std::int64_t t) {
          // Counted before the throw, so a test can wait for failed attempts as well as for good
          // ones.
          ++full_calls_;
          if (throw_) throw std::runtime_error("producer broke");
          return core::FormatFullStatusRecord(Values(t), {"UTC", "/srv/store", true, ""});
        },
        [this](std::int64_t t) { return core::FormatHistoryRecord(Values(t)); });
  }

  // Runs on the writer's thread too. While stop_time_ is 0 the records carry "s"; once a test sets
  // it they carry "p".
  core::StatusRecordValues Values(std::int64_t t) const {
    core::StatusRecordValues v;
    v.time = t;
    v.version = "7.0.2";
    v.start_time = kStart;
    v.stop_time = stop_time_;
    return v;
  }

  void Start(core::StatusCfg cfg) { writer_.Start(status_file_, history_dir_, cfg, kStart); }

  // Splits at CR LF and demands that the text ends with one: "a\r\nb\r\n" leaves pos at 6, the
  // text's size. An unfinished last line fails the test without stopping it, and empty text gives
  // no lines.
  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    for (std::size_t end; (end = text.find("\r\n", pos)) != std::string::npos; pos = end + 2)
      lines.push_back(text.substr(pos, end - pos));
    EXPECT_EQ(pos, text.size()) << "a line without CR LF";
    return lines;
  }

  static std::size_t CountStarting(const std::vector<std::string>& lines, std::string_view start) {
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& l) { return l.starts_with(start); });
  }

  // The fixture creates neither folder. Tests make the status file's parent themselves, while the
  // writer makes the history folder.
  fs::path status_file_ = brd_test::DataDir() / "server" / "status" / "server.status.json";
  fs::path history_dir_ = brd_test::DataDir() / "server" / "status_history";
  // Named after the start time passed to Start, which is kStart.
  fs::path history_file_ = history_dir_ / "1700000000.json";
  std::atomic<int> full_calls_{0};
  std::atomic<bool> throw_{false};
  std::atomic<std::int64_t> stop_time_{0};  // read by the writer's thread
  // Declared last so that it is destroyed first: its destructor stops the worker before the paths
  // and atomics that the producers use go away.
  core::StatusWriter writer_;
};

TEST_F(StatusWriterTest, RewritesTheStatusAndSpacesTheHistoryLines) {
  fs::create_directories(status_file_.parent_path());
  Start({5, 100, 100});
  EXPECT_EQ(writer_.HistoryFile(), history_file_);
  // Cycles every 100 ms, history lines at most one a second: three lines span more than a
  // second, so some ten status writes.
  ASSERT_TRUE(WaitUntil([&] { return Lines(ReadAll(history_file_)).size() >= 3; }, 5s));
  EXPECT_GE(full_calls_.load(), 8);

  // The worker is still running, and parse throws on half a document, so this read depends on a
  // rewrite never showing a partly written file.
  const json::value status = json::parse(ReadAll(status_file_));
  EXPECT_EQ(status.at("s"), kStart);
  EXPECT_EQ(status.at("g"), "/srv/store");
  const std::vector<std::string> lines = Lines(ReadAll(history_file_));
  std::int64_t last = 0;
  for (const std::string& line : lines) {
    const json::value record = json::parse(line);
    EXPECT_FALSE(record.as_object().contains("z")) << "history lines are the short record";
    const std::int64_t t = record.at("t").as_int64();
    EXPECT_GT(t, last) << "two history lines in one second";
    last = t;
  }
}

TEST_F(StatusWriterTest, DefaultIntervalAddsAHistoryLineEverySecondCycle) {
  fs::create_directories(status_file_.parent_path());
  Start({});
  ASSERT_TRUE(WaitUntil([&] { return Lines(ReadAll(history_file_)).size() >= 2; }, 6s));
  const std::vector<std::string> lines = Lines(ReadAll(history_file_));
  // At the default update interval of 1000 ms, lines two cycles apart have whole-second times that
  // differ by at least 2.
  EXPECT_GE(json::parse(lines[1]).at("t").as_int64() - json::parse(lines[0]).at("t").as_int64(),
            2);
  EXPECT_GE(full_calls_.load(), 2);
}

TEST_F(StatusWriterTest, FinishWritesFinalRecordsZipsAndPrunesHistory) {
  fs::create_directories(status_file_.parent_path());
  fs::create_directories(history_dir_);
  // Earlier runs: two left unzipped by runs that ended without stopping, three zipped.
  for (const char* name : {"1600000001.zip", "1600000002.zip", "1600000003.zip"})
    std::ofstream(history_dir_ / name) << "old";
  std::ofstream(history_dir_ / "1600000004.json") << "{\"t\":1}\r\n";
  std::ofstream(history_dir_ / "1600000005.json") << "{\"t\":2}\r\n";
  fs::create_directory(history_dir_ / "keep.json");  // a folder is no history file
  // A limit of 3 files meets six archives at the end: three old ones, the two leftovers once
  // zipped, and this run's own. The three with the lowest numbers must go, and the folder
  // keep.json is neither zipped nor counted.
  Start({5, 100, 3});
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(history_file_); }, 5s));

  // Must be set before Finish: the producers take "p" from this field, while the argument of
  // Finish becomes the record's "t".
  stop_time_ = 1700000077;
  writer_.Finish(stop_time_.load());

  const json::value status = json::parse(ReadAll(status_file_));
  EXPECT_EQ(status.at("t"), stop_time_.load());
  EXPECT_EQ(status.at("p"), stop_time_.load());
  EXPECT_FALSE(status.as_object().contains("s"));
  EXPECT_EQ(Names(history_dir_),
            (std::set<std::string>{"1600000004.zip", "1600000005.zip", "1700000000.zip",
                                   "keep.json"}));
  const fs::path archive = history_dir_ / "1700000000.zip";
  // -Z1 prints bare entry names, so this also proves that the entry is stored without its folder
  // path.
  auto list = brd_test::RunTool({"unzip", "-Z1", archive.string()});
  EXPECT_EQ(list.out, "1700000000.json\n");
  // -p sends the raw bytes to standard output, which keeps the CR LF that Lines requires.
  auto content = brd_test::RunTool({"unzip", "-p", archive.string()});
  const std::vector<std::string> lines = Lines(content.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(json::parse(lines.back()).at("p"), stop_time_.load())
      << "the final line is the stop record";

  // The run is over: a second Finish writes nothing.
  fs::remove(status_file_);
  writer_.Finish(stop_time_.load() + 1);
  EXPECT_FALSE(fs::exists(status_file_));
}

TEST_F(StatusWriterTest, FinishBeforeStartDoesNothing) {
  writer_.Finish(1700000001);
  EXPECT_EQ(full_calls_.load(), 0);
  EXPECT_FALSE(fs::exists(history_dir_));
}

TEST_F(StatusWriterTest, AFailureStreakIsLoggedOnceAndItsEndOnce) {
  // Capture starts before Start so that the "Status thread started." line is caught as well.
  brd_test::LogCapture log;
  // A folder in the status file's place: every rewrite fails until it goes.
  fs::create_directories(status_file_ / "blocked");
  Start({5, 100, 100});
  // The counter rises when a record is made, before it is written. Five calls therefore mean at
  // least four failed writes, enough to show that repeats stay out of the log.
  ASSERT_TRUE(WaitUntil([&] { return full_calls_ >= 5; }, 5s));
  fs::remove_all(status_file_);
  ASSERT_TRUE(WaitUntil([&] { return fs::is_regular_file(status_file_); }, 5s));
  const int calls = full_calls_;
  // The file can be visible before its recovery is logged. Two more calls mean that the successful
  // cycle has ended and another has followed it without a second message.
  ASSERT_TRUE(WaitUntil([&] { return full_calls_ >= calls + 2; }, 5s));
  writer_.SetPaused(true);  // the captured lines stay still while they are read

  const std::vector<std::string> lines = log.Lines();
  EXPECT_EQ(CountStarting(lines, "E [Main] Failed to write status file " + status_file_.string() +
                                     ": "),
            1u);
  EXPECT_EQ(CountStarting(lines, "I [Main] Status file write recovered: " +
                                     status_file_.string()),
            1u);
  EXPECT_EQ(CountStarting(lines, "D [Main] Status thread started."), 1u);
}

TEST_F(StatusWriterTest, HistoryWriteFailureIsLoggedOnce) {
  brd_test::LogCapture log;
  fs::create_directories(status_file_.parent_path());
  fs::create_directories(history_file_ / "blocked");
  Start({5, 100, 100});
  // Lines are tried about once a second.
  ASSERT_TRUE(WaitUntil([&] { return full_calls_ >= 25; }, 10s));
  fs::remove_all(history_file_);
  ASSERT_TRUE(WaitUntil([&] { return fs::is_regular_file(history_file_); }, 5s));
  // There is no wait for further cycles here: the check relies on SetPaused waiting for the write
  // in progress, so that its recovery line is already captured.
  writer_.SetPaused(true);
  const std::vector<std::string> lines = log.Lines();
  EXPECT_EQ(CountStarting(lines, "E [Main] Failed to write status dump " +
                                     history_file_.string() + ": "),
            1u);
  EXPECT_EQ(CountStarting(lines, "I [Main] Status dump write recovered: " +
                                     history_file_.string()),
            1u);
}

TEST_F(StatusWriterTest, PauseStopsWritesUntilCleared) {
  fs::create_directories(status_file_.parent_path());
  Start({5, 100, 100});
  ASSERT_TRUE(WaitUntil([&] { return full_calls_ >= 1; }, 5s));
  {
    core::StatusWriter::PauseGuard pause(writer_);
    EXPECT_TRUE(writer_.Paused());
    // Setting the flag waited for any write in progress: from here on nothing is produced.
    const int calls = full_calls_;
    // Four times the update interval, so a worker that ignored the pause would have raised the
    // counter.
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(full_calls_.load(), calls);
  }
  const int calls = full_calls_;
  // The paused worker looks every 100 ms, so it resumes at once.
  EXPECT_TRUE(WaitUntil([&] { return full_calls_ > calls; }, 1s));
}

TEST_F(StatusWriterTest, AThrowingProducerIsLoggedAndTheWorkerGoesOn) {
  brd_test::LogCapture log;
  fs::create_directories(status_file_.parent_path());
  throw_ = true;
  Start({5, 100, 100});
  // The third call can start only after the first two errors were handled, hence the lower bound
  // of 2 below. Unlike failed writes, producer errors are logged each time.
  ASSERT_TRUE(WaitUntil([&] { return full_calls_ >= 3; }, 5s));
  throw_ = false;
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(status_file_); }, 5s));
  writer_.SetPaused(true);
  EXPECT_GE(CountStarting(log.Lines(), "E [Main] Status thread error: producer broke"), 2u);
}

TEST_F(StatusWriterTest, DestructorStopsTheWorkerWithoutFinalRecords) {
  fs::create_directories(status_file_.parent_path());
  {
    // One producer serves both roles. It captures nothing, so it does not depend on the fixture's
    // state.
    auto record = [](std::int64_t t) {
      core::StatusRecordValues v;
      v.time = t;
      return core::FormatHistoryRecord(v);
    };
    core::StatusWriter writer(record, record);
    writer.Start(status_file_, history_dir_, {5, 100, 100}, kStart);
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(status_file_); }, 5s));
  }
  const std::string left = ReadAll(status_file_);
  // Three update intervals: a worker that outlived its writer would have had time to rewrite the
  // file.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(ReadAll(status_file_), left);
  EXPECT_TRUE(fs::exists(history_file_)) << "history is zipped only by Finish";
}

}  // namespace
