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
    std::string_view picture;
    std::string_view format;
  };
  // Each run of a field letter becomes one conversion, and a run longer than the longest known
  // form gives the same as that form: ddddd gives %A like dddd. A percent sign in the picture must
  // be doubled, or the formatting step would read it as a conversion: HH%mm becomes %H, %%, %M.
  const Case cases[] = {
      {"German date", "dd.MM.yyyy", "%d.%m.%Y"},
      {"day without zero, short month, short year", "d MMM yy", "%e %b %y"},
      {"twelve-hour time", "h:mm tt", "%I:%M %p"},
      {"quoted letter", "HH 'h' mm", "%H h %M"},
      {"quoted percent", "'100%'", "100%%"},
      {"bare percent", "HH%mm", "%H%%%M"},
      {"two quotes are one", "HH''mm", "%H'%M"},
      {"quote at the end dropped", "HH'", "%H"},
      {"unclosed quote runs to the end", "HH 'o clock", "%H o clock"},
      {"letters inside quotes stay text", "'dd MM yy'", "dd MM yy"},
      {"long forms", "dddd, MMMM dd, yyyy", "%A, %B %d, %Y"},
      {"runs of every length", "d dd ddd dddd ddddd", "%e %d %a %A %A"},
      {"month runs", "M MM MMM MMMM MMMMM", "%m %m %b %B %B"},
      {"year runs", "y yy yyy yyyy", "%y %y %Y %Y"},
      {"hour runs and seconds", "H HH h hh m s ss t", "%H %H %I %I %M %S %S %p"},
      {"other letters copied", "yyyy-MM-ddTHH", "%Y-%m-%dT%H"},
      {"multi-byte text beside fields and in quotes", "dd\u00e4MM '\u20acy' \U0001F600yy",
       "%d\u00e4%m \u20acy \U0001F600%y"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ConvertDatePicture(c.picture), c.format);
  }
}

TEST(SetupDateTimeFormats, DefaultsWithoutSettings) {
  const DateTimeFormats f = SetupDateTimeFormats({});
  EXPECT_EQ(f.short_date_picture, "yyyy/MM/dd");
  EXPECT_EQ(f.short_date_format, "%Y/%m/%d");
  EXPECT_EQ(f.long_date_picture, "dddd, MMMM dd, yyyy");
  EXPECT_EQ(f.long_date_format, "%A, %B %d, %Y");
  EXPECT_EQ(f.short_time_format, "%H:%M");
  EXPECT_EQ(f.long_time_format, "%H:%M:%S");
  // The picker picture is the short date, a blank and the long time. The two combined formats
  // below are built the same way, so a changed part shows up in them as well.
  EXPECT_EQ(f.picker_picture, "yyyy/MM/dd HH:mm:ss");
  EXPECT_EQ(f.date_short_time_format, "%Y/%m/%d %H:%M");
  EXPECT_EQ(f.date_long_time_format, "%Y/%m/%d %H:%M:%S");
}

TEST(SetupDateTimeFormats, SettingsThatAreNonEmptyStringsWin) {
  const auto settings = boost::json::parse(R"({
    "short_date_fmt": "dd.MM.yyyy", "long_date_fmt": "",
    "short_time_fmt": 5, "long_time_fmt": "h:mm:ss tt 'Uhr' \u00e4"})").as_object();
  const DateTimeFormats f = SetupDateTimeFormats(settings);
  EXPECT_EQ(f.short_date_format, "%d.%m.%Y");
  EXPECT_EQ(f.long_date_picture, "dddd, MMMM dd, yyyy") << "an empty string is no setting";
  EXPECT_EQ(f.short_time_picture, "HH:mm") << "a number is no setting";
  EXPECT_EQ(f.long_time_format, "%I:%M:%S %p Uhr \u00e4");
  EXPECT_EQ(f.picker_picture, "dd.MM.yyyy h:mm:ss tt 'Uhr' \u00e4");
  // The user's date is joined with the default time, because each setting falls back on its own.
  EXPECT_EQ(f.date_short_time_format, "%d.%m.%Y %H:%M");
}

class ManagerSettingsTest : public brd_test::DataRootTest {};

TEST_F(ManagerSettingsTest, ReadFromThePerUserFolder) {
  const fs::path file = brd_test::AppDataDir() / "Brindle7" / "settings" / "manager.json";
  EXPECT_EQ(ManagerSettingsFile(), file);
  // Neither the file nor its folder exists yet; the reader answers with an empty object instead of
  // an error, which SetupDateTimeFormats turns into the defaults.
  EXPECT_TRUE(ReadManagerSettings().empty()) << "no file";

  fs::create_directories(file.parent_path());
  // The second key is no date format and must not disturb the first. The temporary stream closes
  // at the end of the statement, so the text is on disk before it is read.
  std::ofstream(file) << R"({"short_date_fmt": "d MMM yy", "check_updates": false})";
  EXPECT_EQ(SetupDateTimeFormats(ReadManagerSettings()).short_date_format, "%e %b %y");

  // An array, a cut-off object and a bare string: anything that does not parse to an object counts
  // as no settings.
  for (const char* text : {"[1, 2]", "{\"a\":", "\"text\""}) {
    SCOPED_TRACE(text);
    std::ofstream(file, std::ios::trunc) << text;
    EXPECT_TRUE(ReadManagerSettings().empty());
  }
}

}  // namespace
