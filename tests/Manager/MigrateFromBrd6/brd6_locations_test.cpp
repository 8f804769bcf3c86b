// The previous version's locations on this machine: the copied data folder, the storage folder
// of its configuration and the mapping of its Windows paths.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "Manager/MigrateFromBrd6/brd6_locations.h"
#include "core/core_common.h"
#include "tests/support/data_root.h"
#include "tests/support/files.h"
#include "tests/support/result_checks.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

class Brd6LocationsTest : public brd_test::DataRootTest {
 protected:
  static fs::path Copied() { return brd6::Brd6DataFolder(); }
};

TEST_F(Brd6LocationsTest, DataFolderExistsOnlyAsAFolder) {
  EXPECT_EQ(brd6::Brd6DataFolder(), core::GetCommonAppDataDir() / "Brindlex");
  EXPECT_FALSE(brd6::Brd6DataExists());
  brd_test::WriteText(Copied(), "not a folder");
  EXPECT_FALSE(brd6::Brd6DataExists());
  fs::remove(Copied());
  fs::create_directories(Copied());
  EXPECT_TRUE(brd6::Brd6DataExists());
}

TEST_F(Brd6LocationsTest, LocationsUnderTheDataFolderKeptFromTheFirstCall) {
  const fs::path base = brd6::Brd6DataFolder();
  EXPECT_EQ(brd6::Brd6ConfigFile(), base / "config" / "config.json");
  EXPECT_EQ(brd6::Brd6SecretsFolder(), base / "secrets");
  EXPECT_EQ(brd6::Brd6KnowledgeBaseFolder(), base / "knowledge_base");
  EXPECT_EQ(brd6::Brd6FilterListsFolder(), base / "filter_lists");
  EXPECT_EQ(brd6::Brd6ViewLayoutsFolder(), base / "options" / "view_layouts");
  EXPECT_EQ(brd6::Brd6ReportTemplatesFolder(), base / "options" / "report_templates");

  const std::string before = std::getenv("BRINDLE_PROGRAMDATA");
  ::setenv("BRINDLE_PROGRAMDATA", "/elsewhere", 1);
  EXPECT_EQ(brd6::Brd6DataFolder(), base);
  ::setenv("BRINDLE_PROGRAMDATA", before.c_str(), 1);
}

TEST_F(Brd6LocationsTest, WindowsPathsMapIntoTheCopyOrThroughTheMap) {
  fs::create_directories(Copied() / "certs");
  brd_test::WriteText(Copied() / "certs" / "server.pem", "pem");
  const fs::path elsewhere = brd_test::TestRoot() / "srv";
  brd_test::WriteText(
      brd6::Brd6PathMapFile(),
      json::serialize(json::object{{"D:\\Syslog", (elsewhere / "syslog").string()},
                                   {"d:/syslog/archive", (elsewhere / "archive").string()},
                                   {"\\\\nas\\logs", (elsewhere / "nas").string()},
                                   {"E:\\relative", "not/absolute"},
                                   {"relative\\key", "/srv/x"},
                                   {"F:\\number", 5}}));
  auto map = brd6::LoadBrd6PathMap();
  ASSERT_TRUE(map);
  EXPECT_EQ(map->entries.size(), 3u);

  struct Case {
    const char* name;
    std::string in;
    fs::path out;
  };
  const Case cases[] = {
      {"data folder in another case", "C:\\PROGRAMDATA\\Brindlex\\Certs\\Server.PEM",
       Copied() / "certs" / "server.pem"},
      {"other drive, slashes", "d:/programdata/BRINDLEX/certs/server.pem",
       Copied() / "certs" / "server.pem"},
      {"missing names as written", "C:\\ProgramData\\Brindlex\\Certs\\New\\Key.pem",
       Copied() / "certs" / "New" / "Key.pem"},
      {"the data folder itself", "C:\\ProgramData\\Brindlex\\", Copied()},
      {"dot-dot stays inside", "C:\\ProgramData\\Brindlex\\x\\..\\certs\\server.pem",
       Copied() / "certs" / "server.pem"},
      {"dot-dot leaves the data folder", "C:\\ProgramData\\Brindlex\\..\\..\\Windows\\win.ini", {}},
      {"mapped prefix", "D:\\Syslog", elsewhere / "syslog"},
      {"mapped, rest as written", "D:\\SYSLOG\\2024\\Day", elsewhere / "syslog" / "2024" / "Day"},
      {"longest prefix wins", "D:\\Syslog\\Archive\\a.zip", elsewhere / "archive" / "a.zip"},
      {"mapped share", "\\\\NAS\\Logs\\x", elsewhere / "nas" / "x"},
      {"name that only starts like a prefix", "D:\\SyslogOld\\x", {}},
      {"unmapped share", "\\\\host\\share\\x", {}},
      {"unmapped drive", "F:\\number\\x", {}},
      {"dot-dot above the root stays at it", "D:\\..\\..\\Syslog\\x", elsewhere / "syslog" / "x"},
      {"drive-relative", "D:Syslog\\x", {}},
      {"relative", "Syslog\\x", {}},
      {"rooted without drive", "\\Syslog\\x", {}},
      {"device", "\\\\.\\COM1", {}},
      {"long-path prefix", "\\\\?\\D:\\Syslog\\x", elsewhere / "syslog" / "x"},
      {"empty", "", {}},
      {"NUL inside", std::string("D:\\Syslog\0x", 11), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(brd6::MapBrd6Path(c.in), c.out);
    EXPECT_EQ(brd6::MapBrd6Path(c.in, *map), c.out);
  }
}

TEST_F(Brd6LocationsTest, DamagedMapIsAnErrorAndMapsOnlyTheDataFolder) {
  fs::create_directories(Copied());
  brd_test::WriteText(brd6::Brd6PathMapFile(), "{\"D:\\\\Syslog\": ");
  EXPECT_FALSE(brd6::LoadBrd6PathMap());
  EXPECT_EQ(brd6::MapBrd6Path("D:\\Syslog\\x"), fs::path());
  EXPECT_EQ(brd6::MapBrd6Path("C:\\ProgramData\\Brindlex\\x"), Copied() / "x");

  brd_test::WriteText(brd6::Brd6PathMapFile(), "[\"D:\\\\Syslog\"]");
  EXPECT_EQ(brd_test::ErrorOf(brd6::LoadBrd6PathMap()), brd_test::kInvalid);
  brd_test::WriteText(brd6::Brd6PathMapFile(), std::string(70000, ' '));
  EXPECT_EQ(brd_test::ErrorOf(brd6::LoadBrd6PathMap()), brd_test::kTooLarge);
  fs::remove(brd6::Brd6PathMapFile());
  auto none = brd6::LoadBrd6PathMap();
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->entries.empty());
}

TEST_F(Brd6LocationsTest, StorageFolderFromTheConfiguration) {
  const fs::path cwd = fs::current_path();
  const fs::path existing = fs::weakly_canonical(brd_test::TestRoot()) / "store";
  fs::create_directories(existing);
  const fs::path mapped = fs::weakly_canonical(brd_test::TestRoot()) / "mapped";
  brd_test::WriteText(brd6::Brd6PathMapFile(),
                      json::serialize(json::object{{"D:\\Syslog", mapped.string()}}));

  struct Case {
    const char* name;
    const char* config;
    fs::path out;
  };
  const Case cases[] = {
      {"key missing", R"({"storage":{}})", {}},
      {"no storage object", R"({"storage":"x"})", {}},
      {"not an object", R"([1])", {}},
      {"a number", R"({"storage":{"folder":5}})", {}},
      {"empty", R"({"storage":{"folder":""}})", {}},
      {"relative", R"({"storage":{"folder":"data"}})", cwd / "data"},
      {"missing folder, trailing separator", R"({"storage":{"folder":"/nowhere/a/b/"}})",
       "/nowhere/a/b"},
      {"dot-dot elements", R"({"storage":{"folder":"/nowhere/a/../b/./c"}})", "/nowhere/b/c"},
      {"mapped Windows path", R"({"storage":{"folder":"D:\\Syslog\\Storage\\"}})",
       mapped / "Storage"},
      {"unmapped Windows path", R"({"storage":{"folder":"E:\\Syslog"}})", {}},
      {"UNC path", R"({"storage":{"folder":"\\\\host\\share\\x"}})", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(brd6::StorageFolderFromBrd6Config(json::parse(c.config)), c.out);
  }
  const std::string with_dots = existing.string() + "/sub/../";
  EXPECT_EQ(brd6::StorageFolderFromBrd6Config(json::object{{"storage", {{"folder", with_dots}}}}),
            existing);
}

TEST_F(Brd6LocationsTest, MachineGuidOfTheOldComputer) {
  constexpr const char* kGuid = "5a4e1f3c-2b7d-4e8a-9c6f-0123456789ab";
  ::unsetenv("BRINDLE_BRD6_MACHINE_GUID");
  EXPECT_EQ(core::ReadMachineGuid(), "");  // never this machine's id

  fs::create_directories(Copied());
  brd_test::WriteText(Copied() / "machineguid", std::string("\xEF\xBB\xBF ") + kGuid + "\r\n");
  EXPECT_EQ(core::ReadMachineGuid(), kGuid);
  brd_test::WriteText(Copied() / "machineguid", "MachineGuid    REG_SZ    x\r\n");
  EXPECT_EQ(core::ReadMachineGuid(), "");
  brd_test::WriteText(Copied() / "machineguid", std::string(5000, 'a'));
  EXPECT_EQ(core::ReadMachineGuid(), "");

  ::setenv("BRINDLE_BRD6_MACHINE_GUID", "{5A4E1F3C-2B7D-4E8A-9C6F-0123456789AB}", 1);
  EXPECT_EQ(core::ReadMachineGuid(), "{5A4E1F3C-2B7D-4E8A-9C6F-0123456789AB}");
  ::setenv("BRINDLE_BRD6_MACHINE_GUID", "", 1);
  EXPECT_EQ(core::ReadMachineGuid(), "");
  ::unsetenv("BRINDLE_BRD6_MACHINE_GUID");
}

}  // namespace
