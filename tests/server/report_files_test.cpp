// The report output folder as the management API finds it in server.config.json, and which
// stored output paths it accepts.
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "core/core_common.h"
#include "report/output_folders.h"
#include "server/report_files.h"
#include "tests/server/server_test_util.h"
#include "tests/support/data_root.h"

namespace {

namespace fs = std::filesystem;

// GetReportsDir, GetReportFolder and GetReportFile get no configuration argument, so a test steers
// them by writing the file at ServerConfigPath before the call.
class ReportFilesTest : public brd_test::DataRootTest {
 protected:
  // The text is written as given and not checked, so a case can also pass broken JSON. The parent
  // folder is made first because a test may call this before anything else has created it.
  static void Config(const std::string& text) {
    fs::create_directories(brd_test::ServerConfigPath().parent_path());
    brd_test::WriteText(brd_test::ServerConfigPath(), text);
  }
};

TEST_F(ReportFilesTest, OutputFolderFromTheConfiguration) {
  const fs::path out = brd_test::TestRoot() / "out" / "sub";
  // The expected path is in canonical form because the result is compared as a path, not as a
  // file: a symbolic link above the folder would otherwise make equal folders differ.
  const fs::path standard = fs::weakly_canonical(core::GetDefaultReportsDir());
  struct Case {
    const char* name;
    std::string config;  // empty: no file
    fs::path want;
  };
  // Two outcomes are kept apart. A missing or unparsable file gives an empty path, meaning no
  // folder is known; a readable object with out_dir missing, empty or a number gives the default
  // folder.
  const Case cases[] = {
      {"no file", "", fs::path()},
      {"not JSON", "{", fs::path()},
      {"a text", R"({"reports":{"out_dir":")" + (out / ".." / "sub").string() + R"("}})",
       fs::weakly_canonical(out)},
      {"no reports section", R"({"version":"7"})", standard},
      {"empty text", R"({"reports":{"out_dir":""}})", standard},
      {"not a text", R"({"reports":{"out_dir":5}})", standard},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    // Each case starts without a file, so the text of the case before cannot decide this one, and
    // an empty config really means "no file".
    fs::remove(brd_test::ServerConfigPath(), ec);
    if (!c.config.empty()) Config(c.config);
    EXPECT_EQ(core::GetReportsDir(), c.want);
  }
}

TEST_F(ReportFilesTest, OnlyFilesInsideTheFolderAreAccepted) {
  const fs::path out = brd_test::TestRoot() / "out";
  fs::create_directories(out / "123");
  brd_test::WriteText(out / "123" / "r.html", "x");
  brd_test::WriteText(brd_test::TestRoot() / "outside.html", "x");
  // out/up/outside.html looks as if it lies inside out and the file exists, so it can be refused
  // only by resolving the link before comparing folders.
  fs::create_directory_symlink(brd_test::TestRoot(), out / "up");
  Config(R"({"reports":{"out_dir":")" + out.string() + R"("}})");
  const fs::path base = fs::weakly_canonical(out);

  struct Case {
    const char* name;
    fs::path path;
    int error;  // 0: accepted as `base / accepted`
    fs::path accepted;
  };
  // An empty path gives ENOENT; the folder itself or a place outside it gives EINVAL. The file
  // need not exist to be accepted. out/123/../../outside.html resolves to outside.html in the test
  // root, which does exist, so its refusal is about the place.
  const Case cases[] = {
      {"absolute inside", out / "123" / "r.html", 0, "123/r.html"},
      {"relative inside", "123/r.html", 0, "123/r.html"},
      {"a file not written yet", out / "124" / "new.html", 0, "124/new.html"},
      {"down and back up inside", out / "123" / ".." / "123" / "r.html", 0, "123/r.html"},
      {"empty", "", ENOENT, {}},
      {"the folder itself", out, EINVAL, {}},
      {"the folder with a dot", out / ".", EINVAL, {}},
      {"climbing out", out / "123" / ".." / ".." / "outside.html", EINVAL, {}},
      {"relative climbing out", "../outside.html", EINVAL, {}},
      {"another folder", "/etc/passwd", EINVAL, {}},
      {"a link leading out", out / "up" / "outside.html", EINVAL, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = core::GetReportFolder(c.path);
    if (c.error == 0) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(*r, base / c.accepted);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), boost::system::error_code(c.error, boost::system::generic_category()));
    }
  }

  // The path accepted in the first case is now refused with ENOENT, since without a configuration
  // there is no folder to measure it against.
  fs::remove(brd_test::ServerConfigPath());
  auto none = core::GetReportFolder(out / "123" / "r.html");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), boost::system::error_code(ENOENT, boost::system::generic_category()));
}

// A report made before out_dir changed stays reachable through the folders the engine wrote
// into; a file of no known output folder, or not in its run's folder, is refused.
TEST_F(ReportFilesTest, ReportFilesOfEarlierOutputFolders) {
  const fs::path older = fs::weakly_canonical(brd_test::TestRoot() / "older");
  const fs::path present = fs::weakly_canonical(brd_test::TestRoot() / "present");
  const fs::path stranger = fs::weakly_canonical(brd_test::TestRoot() / "stranger");
  // All three folders hold the same file, so a refusal below cannot come from a missing one.
  for (const fs::path& dir : {older, present, stranger}) {
    fs::create_directories(dir / "77");
    brd_test::WriteText(dir / "77" / "r.html", "x");
  }
  // Only `older` is entered in the list of output folders. `present` is known through the
  // configuration written next, and `stranger` through neither.
  ASSERT_TRUE(report::RememberOutputFolder(report::OutputFoldersFile(core::GetReportsDbFile()),
                                           older));
  Config(R"({"reports":{"out_dir":")" + present.string() + R"("}})");
  struct Case {
    const char* name;
    // Must match the folder name below the output folder: 77 finds older/77/r.html, while 78 with
    // the same path finds nothing.
    std::int64_t tm;
    fs::path info;
    bool found;
  };
  const Case cases[] = {
      {"an earlier output folder", 77, older / "77" / "r.html", true},
      {"the present output folder", 77, present / "77" / "r.html", true},
      {"a folder the engine never wrote into", 77, stranger / "77" / "r.html", false},
      {"another run's folder", 78, older / "77" / "r.html", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = core::GetReportFile(c.tm, c.info.string());
    EXPECT_EQ(file.has_value(), c.found);
    if (file) { EXPECT_EQ(*file, c.info); }
  }
}

}  // namespace
