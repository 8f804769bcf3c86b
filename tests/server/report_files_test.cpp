// The report output folder as the management API finds it in server.config.json, and which
// stored output paths it accepts.
#include <filesystem>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "core/core_common.h"
#include "server/report_files.h"
#include "tests/server/server_test_util.h"
#include "tests/support/data_root.h"

namespace {

namespace fs = std::filesystem;

class ReportFilesTest : public brd_test::DataRootTest {
 protected:
  static void Config(const std::string& text) {
    fs::create_directories(brd_test::ServerConfigPath().parent_path());
    brd_test::WriteText(brd_test::ServerConfigPath(), text);
  }
};

TEST_F(ReportFilesTest, OutputFolderFromTheConfiguration) {
  const fs::path out = brd_test::TestRoot() / "out" / "sub";
  const fs::path standard = fs::weakly_canonical(core::GetDefaultReportsDir());
  struct Case {
    const char* name;
    std::string config;  // empty: no file
    fs::path want;
  };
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
  fs::create_directory_symlink(brd_test::TestRoot(), out / "up");
  Config(R"({"reports":{"out_dir":")" + out.string() + R"("}})");
  const fs::path base = fs::weakly_canonical(out);

  struct Case {
    const char* name;
    fs::path path;
    int error;  // 0: accepted as `base / accepted`
    fs::path accepted;
  };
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

  fs::remove(brd_test::ServerConfigPath());
  auto none = core::GetReportFolder(out / "123" / "r.html");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), boost::system::error_code(ENOENT, boost::system::generic_category()));
}

}  // namespace
