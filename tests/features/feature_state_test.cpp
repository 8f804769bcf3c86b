/*
 * Checks how FeatureState reads and stores a feature's position as a small JSON file. The fixture
 * prepares a folder and names a path in it; a test puts text or a folder at that path, calls
 * LoadState or SaveState, and compares the values, the file's text and the captured log. Loading
 * is driven by a table of inputs, while the saving tests look at when a write is skipped and when
 * it is tried again.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/json.hpp>

#include "core/files.h"
#include "features/store/feature_state.h"
#include "tests/support/data_root.h"
#include "tests/support/log_capture.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

class FeatureStateTest : public brd_test::DataRootTest {
 protected:
  // The base SetUp runs before DataDir() is used. Only the folder is created here, not 12.json, so
  // a test decides itself what lies at path_.
  void SetUp() override {
    DataRootTest::SetUp();
    folder_ = brd_test::DataDir() / "features" / "store";
    fs::create_directories(folder_);
    path_ = folder_ / "12.json";
  }
  void Put(const std::string& text) {
    ASSERT_TRUE(core::WriteFileData(path_, text, core::WriteMode::Overwrite));
  }
  std::string Text() {
    auto t = core::ReadFileData(path_);
    return t ? *t : std::string("<none>");
  }
  static std::int64_t NowMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  fs::path folder_;
  fs::path path_;
};

TEST_F(FeatureStateTest, LoadTable) {
  struct Case {
    const char* name;
    const char* text;  // null: no file
    // True when last_seen must be the time of the load; ll is then not compared.
    bool ll_now;
    std::int64_t ll, fit, msg, lm;
    const char* log;  // a line the load writes, or null
  };
  // Wrongly typed fields fall back one by one: msg 40.0 loads as 40 and 40.5 as 0, while fit takes
  // no float at all, so 1.0 gives 0.
  const Case cases[] = {
      {"no file", nullptr, true, 0, 0, 0, 0, "D [F] Feature state does not exist. "},
      {"ll only", R"({"ll":100})", false, 100, 0, 0, 0, nullptr},
      {"all four", R"({"ll":100,"fit":50,"msg":40,"lm":90})", false, 100, 50, 40, 90, nullptr},
      {"msg as an exact float", R"({"ll":1,"msg":40.0})", false, 1, 0, 40, 0, nullptr},
      {"msg fractional", R"({"ll":1,"msg":40.5})", false, 1, 0, 0, 0, nullptr},
      {"ll of another type", R"({"ll":"100","lm":"3","fit":1.0})", true, 0, 0, 0, 0, nullptr},
      {"not an object", "[1,2]", true, 0, 0, 0, 0, nullptr},
      {"not JSON", "{\"ll\":", true, 0, 0, 0, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    // The cases share one path, so the file of the case before must go. With ec, a path that does
    // not exist is no error.
    fs::remove(path_, ec);
    if (c.text != nullptr) Put(c.text);
    brd_test::LogCapture log;
    feature::FeatureState state(path_, "F");
    // Taken just before the load; with the second reading after it, this brackets the time
    // LoadState may return.
    const std::int64_t before = NowMicros();
    const feature::StateValues v = state.LoadState();
    if (c.ll_now) {
      EXPECT_GE(v.last_seen, before);
      EXPECT_LE(v.last_seen, NowMicros());
    } else {
      EXPECT_EQ(v.last_seen, c.ll);
    }
    EXPECT_EQ(v.first_uncommitted, c.fit);
    EXPECT_EQ(v.committed_count, c.msg);
    EXPECT_EQ(v.last_committed, c.lm);
    const auto lines = log.Lines();
    if (c.log != nullptr) {
      EXPECT_NE(std::find(lines.begin(), lines.end(), c.log), lines.end());
    }
    if (std::string(c.name) == "not JSON") {
      ASSERT_FALSE(lines.empty());
      // rfind from position 0 can match only at the start, so 0 means the line begins with this
      // text; what follows it is left open.
      EXPECT_EQ(lines.front().rfind("E [F] Failed to parse feature state: " + path_.string(), 0),
                0u)
          << lines.front();
    }
  }
}

TEST_F(FeatureStateTest, UnchangedStateIsWrittenOnce) {
  feature::FeatureState state(path_, "F");
  // In field order these are ll 100, fit 0, msg 3 and lm 90, as the text check below shows.
  const feature::StateValues v{100, 0, 3, 90};
  ASSERT_TRUE(state.SaveState(v));
  struct stat first {};
  ASSERT_EQ(::stat(path_.c_str(), &first), 0);
  ASSERT_TRUE(state.SaveState(v));
  struct stat second {};
  ASSERT_EQ(::stat(path_.c_str(), &second), 0);
  // Whole-file writes replace the file: an unchanged inode means no second write.
  EXPECT_EQ(first.st_ino, second.st_ino);
  EXPECT_EQ(state.Writes(), 1);
  EXPECT_EQ(Text(), R"({"ll":100,"fit":0,"msg":3,"lm":90})");

  // A state read back counts as the last text too.
  feature::FeatureState again(path_, "F");
  again.LoadState();
  EXPECT_TRUE(again.SaveState(v));
  EXPECT_EQ(again.Writes(), 0);
}

TEST_F(FeatureStateTest, FolderAtTheStatePathFailsTheWriteUntilItIsGone) {
  // The child keeps the folder non-empty, so a plain remove could not clear the path either;
  // remove_all does that later.
  fs::create_directories(path_ / "inside");
  feature::FeatureState state(path_, "F");
  const feature::StateValues v{200, 0, 1, 150};
  {
    brd_test::LogCapture log;
    EXPECT_FALSE(state.SaveState(v));
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("E [F] Failed to store feature state: " + path_.string() +
                                 ", Error: ",
                             0),
              0u)
        << lines[0];
  }
  fs::remove_all(path_);
  // The same state again: the failed write was forgotten, so this one writes.
  EXPECT_TRUE(state.SaveState(v));
  EXPECT_EQ(Text(), R"({"ll":200,"fit":0,"msg":1,"lm":150})");
}

}  // namespace
