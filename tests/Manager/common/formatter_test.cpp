// The console formatter: numbers in the user's locale, sizes, durations, counts, names, dates
// and times in the session zone.

#include "Manager/common/formatter.h"

#include <climits>
#include <ios>
#include <stdexcept>

#include <boost/json.hpp>
#include <date/tz.h>
#include <gtest/gtest.h>

#include "Manager/common/console_text.h"
#include "tests/support/locale.h"

namespace {

// Separator and group size. An empty separator or a size of 0 turns grouping off, as two cases
// below show.
const NumberFormat kComma{",", 3};

TEST(FormatNumber, Grouping) {
  struct Case {
    const char* name;
    std::int64_t value;
    NumberFormat format;
    std::string out;
  };
  // Groups are counted from the right: 123456789 in fours is 1, 2345, 6789. INT64_MIN is the
  // delicate value, since its magnitude, one above INT64_MAX, does not fit the signed type and
  // cannot be had by plain negation.
  const Case cases[] = {
      {"zero", 0, kComma, "0"},
      {"below a group", 999, kComma, "999"},
      {"one group", 1000, kComma, "1,000"},
      {"millions", 1234567, kComma, "1,234,567"},
      {"negative in parentheses", -1234, kComma, "(1,234)"},
      {"negative one", -1, kComma, "(1)"},
      {"largest", INT64_MAX, kComma, "9,223,372,036,854,775,807"},
      {"smallest", INT64_MIN, kComma, "(9,223,372,036,854,775,808)"},
      {"no grouping", 1234567, NumberFormat{",", 0}, "1234567"},
      {"no separator", 1234567, NumberFormat{"", 3}, "1234567"},
      {"groups of four, two-letter separator", 123456789, NumberFormat{"\u202f_", 4},
       "1\u202f_2345\u202f_6789"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FormatGrouped(c.value, c.format), c.out);
    EXPECT_EQ(Formatter(c.format).FormatNumber(c.value), c.out);
  }
}

TEST(FormatNumber, FromTheGermanLocaleOfTheEnvironment) {
  ASSERT_TRUE(brd_test::EnsureLocale("de_DE.UTF-8")) << "de_DE.UTF-8 is neither installed nor buildable";
  brd_test::ScopedEnvLocale german("de_DE.UTF-8");
  ASSERT_TRUE(german.Applied());
  const NumberFormat f = ReadNumberFormat();
  EXPECT_EQ(f.thousands_sep, ".");
  EXPECT_EQ(f.group_size, 3);
  const Formatter formatter(f);
  EXPECT_EQ(formatter.FormatNumber(1234567), "1.234.567");
  EXPECT_EQ(formatter.FormatNumber(-9999), "(9.999)");
  // 9999 is the largest size still shown in bytes, so the separator appears in it.
  EXPECT_EQ(formatter.FormatSize(9999), "9.999 bytes");
}

TEST(FormatNumber, AMultiByteSeparatorIsOneCharacter) {
  // The French separator is U+202F, three bytes in UTF-8. The machine usually lacks this
  // locale, so the test's set-up compiles it.
  if (!brd_test::EnsureLocale("fr_FR.UTF-8"))
    GTEST_SKIP() << "fr_FR.UTF-8 is not installed and the locale sources to build it are missing";
  brd_test::ScopedEnvLocale french("fr_FR.UTF-8");
  ASSERT_TRUE(french.Applied());
  const NumberFormat f = ReadNumberFormat();
  EXPECT_EQ(f.thousands_sep, "\xe2\x80\xaf") << "U+202F as its three UTF-8 bytes";
  EXPECT_EQ(core::Utf8ToWide(f.thousands_sep), L"\u202f") << "one character";
  // The literal is split after each \xaf because a hex escape takes every hex digit that follows;
  // unsplit, the digits 234 would become part of it.
  EXPECT_EQ(FormatGrouped(-1234567, f), "(1\xe2\x80\xaf" "234\xe2\x80\xaf" "567)");
}

TEST(FormatNumber, FromTheCLocale) {
  brd_test::ScopedEnvLocale c("C");
  ASSERT_TRUE(c.Applied());
  const NumberFormat f = ReadNumberFormat();
  EXPECT_EQ(f.thousands_sep, "");
  EXPECT_EQ(f.group_size, 0);
  // Parentheses mark a negative number even where the locale has no grouping.
  EXPECT_EQ(Formatter(f).FormatNumber(-1234567), "(1234567)");
}

TEST(FormatNumber, ThreadLocaleOfUselocale) {
  ASSERT_TRUE(brd_test::EnsureLocale("de_DE.UTF-8"));
  const locale_t german = ::newlocale(LC_ALL_MASK, "de_DE.UTF-8", static_cast<locale_t>(0));
  ASSERT_NE(german, static_cast<locale_t>(0));
  // The locale is set for this thread alone, without touching the environment. The old one must be
  // put back before the new one is freed, since a locale still in use must not be freed.
  const locale_t old = ::uselocale(german);
  const NumberFormat f = ReadNumberFormat();
  ::uselocale(old);
  ::freelocale(german);
  // Formatting happens after the locale is gone, so the NumberFormat has to hold its own copy of
  // the separator.
  EXPECT_EQ(FormatGrouped(1000, f), "1.000");
}

TEST(FormatSize, Table) {
  struct Case {
    std::uint64_t bytes;
    std::string out;
  };
  // Sizes are cut, not rounded: 10000 / 1024 is 9.77 and shows as 9 KB. TB is the largest unit, so
  // bigger values only grow in digits: 2^60 / 2^40 is 1,048,576, and UINT64_MAX falls just short
  // of 16,777,216.
  const Case cases[] = {
      {0, "0 bytes"},
      {9999, "9,999 bytes"},
      {10000, "9 KB"},
      {10240, "10 KB"},
      {10ull << 20, "10 MB"},
      {10ull << 30, "10 GB"},
      {10ull << 40, "10 TB"},
      {1ull << 60, "1,048,576 TB"},
      {UINT64_MAX, "16,777,215 TB"},
  };
  const Formatter f(kComma);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(f.FormatSize(c.bytes), c.out);
  }
}

TEST(FormatDuration, Table) {
  struct Case {
    std::int64_t seconds;
    std::int32_t max_parts;
    std::string out;
  };
  // 90061 is 86400 + 3600 + 60 + 1, one of each unit. Parts that are zero are left out and do not
  // use up the limit: 86461 with a limit of 2 gives "1 day 1 min". A limit of zero or below means
  // no limit, and a duration of 0 still prints its seconds so the text is not empty.
  const Case cases[] = {
      {90061, 0, "1 day 1 hour 1 min 1 sec"},
      {90061, 2, "1 day 1 hour"},
      {90061, -1, "1 day 1 hour 1 min 1 sec"},
      {90061, 4, "1 day 1 hour 1 min 1 sec"},
      {0, 0, "0 sec"},
      {0, 1, "0 sec"},
      {3600, 1, "1 hour"},
      {59, 0, "59 sec"},
      {60, 0, "1 min"},
      {86400, 0, "1 day"},
      {2 * 86400 + 2 * 3600 + 120 + 2, 0, "2 days 2 hours 2 min 2 sec"},
      {86400 + 61, 2, "1 day 1 min"},
      {86400 + 61, 1, "1 day"},
      {3 * 86400 + 5, 0, "3 days 5 sec"},
  };
  const Formatter f(kComma);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.seconds << " limit " << c.max_parts);
    EXPECT_EQ(f.FormatDuration(c.seconds, c.max_parts), c.out);
  }
}

TEST(FormatCount, Table) {
  struct Case {
    std::int32_t unit, count;
    std::string out;
  };
  // Units 1, 2 and 3 are minutes, hours and days. Only a count of exactly 1 takes the singular, so
  // 0 gives "0 days". Any other unit leaves the number and a trailing blank, and counts are not
  // grouped, unlike FormatNumber.
  const Case cases[] = {
      {1, 5, "5 minutes"}, {1, 1, "1 min"},  {2, 1, "1 hour"},     {2, 12345, "12345 hours"},
      {3, 1, "1 day"},     {3, 0, "0 days"}, {0, 7, "7 "},         {4, 1, "1 "},
      {-1, -3, "-3 "},
  };
  const Formatter f(kComma);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.unit << "/" << c.count);
    EXPECT_EQ(f.FormatCount(c.unit, c.count), c.out);
  }
}

TEST(FormatterNames, SeverityFacilityAndFeatureKinds) {
  Formatter f(kComma);
  f.SetSeverityNames({"Emergency", "Alert", "Critical", "Error", "Warning", "Notice",
                      "Info", "Debug"});
  std::vector<std::string> facilities;
  for (int i = 0; i < 24; ++i) facilities.push_back("f" + std::to_string(i));
  f.SetFacilityNames(facilities);
  EXPECT_EQ(f.GetSeverityName(0), "Emergency");
  EXPECT_EQ(f.GetSeverityName(7), "Debug");
  // 8 is one past the last name. An index outside the list, negative ones included, must give an
  // empty text and not reach into the vector.
  EXPECT_EQ(f.GetSeverityName(8), "");
  EXPECT_EQ(f.GetSeverityName(-1), "");
  EXPECT_EQ(f.GetSeverityName(INT32_MIN), "");
  EXPECT_EQ(f.GetFacilityName(23), "f23");
  EXPECT_EQ(f.GetFacilityName(24), "");

  struct Case {
    std::string_view code;
    std::string name;
  };
  // The code has to match whole and in the same case: "S" and "SEX" are not taken for "SE", nor is
  // "se".
  const Case cases[] = {{"SE", "Send Emails"},         {"WF", "Export to Files"},
                        {"EO", "Export to DB (ODBC)"}, {"SH", "Send HTTP Requests"},
                        {"EC", "Execute Program/Script"}, {"FS", "Forward to Syslog Server"},
                        {"SEX", "Unknown"},            {"", "Unknown"},
                        {"se", "Unknown"},             {"S", "Unknown"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(f.GetFeatureKindName(c.code), c.name);
  }
}

class FormatterDates : public ::testing::Test {
 protected:
  // 2024-01-05 13:07:09 UTC, a Friday.
  static constexpr std::int64_t kSeconds = 1704460029;
  // The same instant in whole days and whole minutes: 19727 * 86400 + 47229 seconds gives
  // kSeconds, and 28407667 * 60 falls 9 seconds short of it.
  static constexpr std::int32_t kDay = 19727;
  static constexpr std::int32_t kMinutes = 28407667;

  void SetUp() override { f_.SetFormats(SetupDateTimeFormats({})); }
  void UseZone(const char* name) {
    f_.SetTimeZone(date::locate_zone(name), name);
  }
  Formatter f_{kComma};
};

TEST_F(FormatterDates, LocalValuesWithTheDefaultFormats) {
  EXPECT_EQ(f_.FormatLongDate(kSeconds), "Friday, January 05, 2024");
  EXPECT_EQ(f_.FormatShortDate(kSeconds), "2024/01/05");
  EXPECT_EQ(f_.FormatLongTime(kSeconds), "13:07:09");
  EXPECT_EQ(f_.FormatShortTime(kSeconds), "13:07");
  EXPECT_EQ(f_.FormatDateTimeSec(kSeconds), "2024/01/05 13:07:09");
  EXPECT_EQ(f_.FormatDateTimeMin(kMinutes), "2024/01/05 13:07");
  EXPECT_EQ(f_.FormatDay(kDay), "Friday, January 05, 2024");
  // Seconds must be rounded down to the day; cutting towards zero would turn -1 into 1970/01/01.
  EXPECT_EQ(f_.FormatShortDate(-1), "1969/12/31") << "a time before 1970 keeps its day";
  EXPECT_EQ(f_.GetShortDateFormat(), "%Y/%m/%d");
  EXPECT_EQ(f_.GetShortTimeFormat(), "%H:%M");
  EXPECT_EQ(f_.GetLongTimeFormat(), "%H:%M:%S");
  EXPECT_EQ(f_.GetPickerFormat(), "yyyy/MM/dd HH:mm:ss");
}

TEST_F(FormatterDates, FormatsFromPictures) {
  const auto settings = boost::json::parse(
      R"({"short_date_fmt": "d MMM yy", "short_time_fmt": "h:mm tt",
          "long_date_fmt": "dd.MM.yyyy", "long_time_fmt": "HH 'h' mm '100%'"})");
  f_.SetFormats(SetupDateTimeFormats(settings.as_object()));
  // The single d becomes %e, which pads with a blank, hence the leading space. The single h
  // becomes %I, which pads with a zero.
  EXPECT_EQ(f_.FormatShortDate(kSeconds), " 5 Jan 24");
  EXPECT_EQ(f_.FormatShortTime(kSeconds), "01:07 PM");
  EXPECT_EQ(f_.FormatLongDate(kSeconds), "05.01.2024");
  EXPECT_EQ(f_.FormatLongTime(kSeconds), "13 h 07 100%");
}

TEST_F(FormatterDates, AFormatThatCannotBeAppliedThrows) {
  DateTimeFormats formats;
  formats.long_date_format = "%Z";  // a local time has no zone name
  // SetFormats takes the format without complaint; the error appears only when a value is
  // formatted with it.
  f_.SetFormats(formats);
  EXPECT_THROW(f_.FormatLongDate(kSeconds), std::ios_base::failure);
}

TEST_F(FormatterDates, TimesOutsideTheYearsOneTo9999Throw) {
  // The two accepted values are the first and last seconds of the range, and one second past the
  // end already throws.
  EXPECT_EQ(f_.FormatDateTimeSec(253402300799), "9999/12/31 23:59:59");
  EXPECT_EQ(f_.FormatDateTimeSec(-62135596800), "0001/01/01 00:00:00");
  EXPECT_THROW(f_.FormatDateTimeSec(253402300800), std::ios_base::failure);
  EXPECT_THROW(f_.FormatLongDate(INT64_MAX), std::ios_base::failure);
  EXPECT_THROW(f_.FormatShortTime(INT64_MIN), std::ios_base::failure);
  UseZone("Asia/Tokyo");
  // Adding Tokyo's nine hours to INT64_MAX would overflow a signed integer, so the range has to be
  // checked before the offset is applied.
  EXPECT_THROW(f_.FormatDateTimeSecZ(INT64_MAX), std::ios_base::failure) << "no offset overflow";
  EXPECT_THROW(f_.FormatDateTimeSecZ(253402300799), std::ios_base::failure)
      << "the last second of 9999 in UTC is in the year 10000 in Tokyo";
  // 2932896 is the last day of 9999. Its midnight in UTC is 09:00 in Tokyo on the same day, so it
  // stays within the range.
  EXPECT_EQ(f_.FormatDayZ(2932896), "Friday, December 31, 9999");
  EXPECT_THROW(f_.FormatDayZ(INT32_MAX), std::ios_base::failure);
  EXPECT_THROW(f_.FormatDateTimeMinZ(INT32_MIN), std::ios_base::failure);
}

TEST_F(FormatterDates, ZoneConversions) {
  // The sign in Etc names is the reverse of the usual one: GMT+5 lies behind UTC.
  UseZone("Etc/GMT+5");  // five hours west of UTC
  EXPECT_EQ(f_.GetTimeZoneName(), "Etc/GMT+5");
  // FormatDayZ takes the day as its midnight in UTC and converts that instant: 00:00 on 5 January
  // is 19:00 on 4 January here.
  EXPECT_EQ(f_.FormatDayZ(kDay), "Thursday, January 04, 2024") << "west: the day before";
  EXPECT_EQ(f_.FormatDayZ(0), "Wednesday, December 31, 1969");
  EXPECT_EQ(f_.FormatDateTimeSecZ(kSeconds), "2024/01/05 08:07:09");
  EXPECT_EQ(f_.FormatDateTimeMinZ(kMinutes), "2024/01/05 08:07");
  EXPECT_EQ(f_.FormatShortDateZ(kSeconds - 14 * 3600), "2024/01/04");
  EXPECT_EQ(f_.FormatShortTimeZ(kSeconds), "08:07");

  UseZone("Asia/Tokyo");  // nine hours east
  EXPECT_EQ(f_.FormatDayZ(kDay), "Friday, January 05, 2024") << "east: the same day";
  EXPECT_EQ(f_.FormatLongTimeZ(kSeconds), "22:07:09");
  EXPECT_EQ(f_.FormatLongDateZ(kSeconds + 11 * 3600), "Saturday, January 06, 2024");

  UseZone("Europe/Berlin");  // the offset of each instant: summer time in July
  // This is 12:00 UTC, two hours behind Berlin in July; the January value below moves by one hour
  // only. An offset fixed when the zone is set would get one of them wrong.
  EXPECT_EQ(f_.FormatDateTimeSecZ(1719835200), "2024/07/01 14:00:00");
  EXPECT_EQ(f_.FormatDateTimeMinZ(28663920), "2024/07/01 14:00");
  EXPECT_EQ(f_.FormatDateTimeSecZ(kSeconds), "2024/01/05 14:07:09");
}

TEST_F(FormatterDates, WithoutASessionZoneTheZOperationsThrow) {
  const auto expect_error = [](auto call) {
    try {
      call();
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      // std::ios_base::failure is a runtime_error too, so the message is what tells a missing zone
      // from a failed format. The text comes from the date library and must match exactly.
      EXPECT_STREQ(e.what(), "zoned_time constructed with a time zone pointer == nullptr");
    }
  };
  expect_error([&] { f_.FormatDayZ(kDay); });
  expect_error([&] { f_.FormatDateTimeMinZ(kMinutes); });
  expect_error([&] { f_.FormatDateTimeSecZ(kSeconds); });
  expect_error([&] { f_.FormatLongDateZ(kSeconds); });
  EXPECT_EQ(f_.FormatDateTimeSec(kSeconds), "2024/01/05 13:07:09") << "local values still work";
  EXPECT_EQ(f_.GetTimeZoneName(), "");
}

}  // namespace
