// Date and time pictures of the console settings and the formats made of them.

#include "Manager/common/date_formats.h"

#include <fstream>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "tests/support/data_root.h"

namespace {

namespace fs = std::filesystem;

TEST(ConvertDatePicture, Table) {
  struct Case {
    const char* name;
    std::wstring_view picture;
    std::wstring_view format;
  };
  const Case cases[] = {
      {"German date", L"dd.MM.yyyy", L"%d.%m.%Y"},
      {"day without zero, short month, short year", L"d MMM yy", L"%e %b %y"},
      {"twelve-hour time", L"h:mm tt", L"%I:%M %p"},
      {"quoted letter", L"HH 'h' mm", L"%H h %M"},
      {"quoted percent", L"'100%'", L"100%%"},
      {"bare percent", L"HH%mm", L"%H%%%M"},
      {"two quotes are one", L"HH''mm", L"%H'%M"},
      {"quote at the end dropped", L"HH'", L"%H"},
      {"unclosed quote runs to the end", L"HH 'o clock", L"%H o clock"},
      {"letters inside quotes stay text", L"'dd MM yy'", L"dd MM yy"},
      {"long forms", L"dddd, MMMM dd, yyyy", L"%A, %B %d, %Y"},
      {"runs of every length", L"d dd ddd dddd ddddd", L"%e %d %a %A %A"},
      {"month runs", L"M MM MMM MMMM MMMMM", L"%m %m %b %B %B"},
      {"year runs", L"y yy yyy yyyy", L"%y %y %Y %Y"},
      {"hour runs and seconds", L"H HH h hh m s ss t", L"%H %H %I %I %M %S %S %p"},
      {"other letters copied", L"yyyy-MM-ddTHH", L"%Y-%m-%dT%H"},
      {"empty", L"", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ConvertDatePicture(c.picture), c.format);
  }
}

TEST(SetupDateTimeFormats, DefaultsWithoutSettings) {
  const DateTimeFormats f = SetupDateTimeFormats({});
  EXPECT_EQ(f.short_date_picture, L"yyyy/MM/dd");
  EXPECT_EQ(f.short_date_format, L"%Y/%m/%d");
  EXPECT_EQ(f.long_date_picture, L"dddd, MMMM dd, yyyy");
  EXPECT_EQ(f.long_date_format, L"%A, %B %d, %Y");
  EXPECT_EQ(f.short_time_format, L"%H:%M");
  EXPECT_EQ(f.long_time_format, L"%H:%M:%S");
  EXPECT_EQ(f.picker_picture, L"yyyy/MM/dd HH:mm:ss");
  EXPECT_EQ(f.date_short_time_format, L"%Y/%m/%d %H:%M");
  EXPECT_EQ(f.date_long_time_format, L"%Y/%m/%d %H:%M:%S");
}

TEST(SetupDateTimeFormats, SettingsThatAreNonEmptyStringsWin) {
  const auto settings = boost::json::parse(R"({
    "short_date_fmt": "dd.MM.yyyy", "long_date_fmt": "",
    "short_time_fmt": 5, "long_time_fmt": "h:mm:ss tt 'Uhr' \u00e4"})").as_object();
  const DateTimeFormats f = SetupDateTimeFormats(settings);
  EXPECT_EQ(f.short_date_format, L"%d.%m.%Y");
  EXPECT_EQ(f.long_date_picture, L"dddd, MMMM dd, yyyy") << "an empty string is no setting";
  EXPECT_EQ(f.short_time_picture, L"HH:mm") << "a number is no setting";
  EXPECT_EQ(f.long_time_format, L"%I:%M:%S %p Uhr \u00e4");
  EXPECT_EQ(f.picker_picture, L"dd.MM.yyyy h:mm:ss tt 'Uhr' \u00e4");
  EXPECT_EQ(f.date_short_time_format, L"%d.%m.%Y %H:%M");
}

class ManagerSettingsTest : public brd_test::DataRootTest {};

TEST_F(ManagerSettingsTest, ReadFromThePerUserFolder) {
  const fs::path file = brd_test::AppDataDir() / "Brindle7" / "settings" / "manager.json";
  EXPECT_EQ(ManagerSettingsFile(), file);
  EXPECT_TRUE(ReadManagerSettings().empty()) << "no file";

  fs::create_directories(file.parent_path());
  std::ofstream(file) << R"({"short_date_fmt": "d MMM yy", "check_updates": false})";
  EXPECT_EQ(SetupDateTimeFormats(ReadManagerSettings()).short_date_format, L"%e %b %y");

  for (const char* text : {"[1, 2]", "{\"a\":", "\"text\""}) {
    SCOPED_TRACE(text);
    std::ofstream(file, std::ios::trunc) << text;
    EXPECT_TRUE(ReadManagerSettings().empty());
  }
}

}  // namespace
