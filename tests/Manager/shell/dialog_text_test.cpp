// The texts of the error message and progress dialogs, without their windows.

#include <date/tz.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "Manager/common/formatter.h"
#include "Manager/shell/err_message_text.h"
#include "Manager/shell/progress_text.h"

namespace {

using namespace std::chrono_literals;

TEST(ErrMessageTextTest, ComposesMessageRecommendationsAndKeyword) {
  struct Case {
    std::string message;
    std::vector<std::string> recommendations;
    std::string keyword;
    std::string text;
  };
  const Case cases[] = {
      {"", {}, "", "\r\n\r\n"},
      {"Access is denied.", {}, "", "Access is denied.\r\n\r\n"},
      {"Access is denied.",
       {},
       "BRD_ERR_OPEN_STORAGE",
       "Access is denied.\r\n\r\nSupport keyword: BRD_ERR_OPEN_STORAGE"},
      {"Disk full.",
       {"Export your changes to a file so you do not lose them. You can import them later."},
       "BRD_ERR_SAVE_SERVER_CONFIG",
       "Disk full.\r\n\r\nRecommendations:\r\n- Export your changes to a file so you do not lose "
       "them. You can import them later.\r\n\r\nSupport keyword: BRD_ERR_SAVE_SERVER_CONFIG"},
      {"M",
       {"first", "second"},
       "",
       "M\r\n\r\nRecommendations:\r\n- first\r\n\r\n- second\r\n\r\n"},
      // The caller's own sentence in front of the error text stays as it is.
      {"Could not save.\r\n\r\nNo space left on device",
       {},
       "T",
       "Could not save.\r\n\r\nNo space left on device\r\n\r\nSupport keyword: T"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ComposeErrMessageText(c.message, c.recommendations, c.keyword), c.text) << c.message;
}

TEST(ErrMessageTextTest, HelpOpensTheKeywordOrTheDialogsKey) {
  EXPECT_EQ(ErrMessageHelpTopic("BRD_ERR_GET_STORAGE_PATH"), "BRD_ERR_GET_STORAGE_PATH");
  EXPECT_EQ(ErrMessageHelpTopic(""), "ui-alert-groups");
}

class ProgressTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    formatter_.SetTimeZone(date::locate_zone("Europe/Berlin"), "Europe/Berlin");
    DateTimeFormats formats;
    formats.date_long_time_format = "%d.%m.%Y %H:%M:%S";
    formats_ = formats;
    formatter_.SetFormats(formats);
  }
  Formatter formatter_{NumberFormat{",", 3}};
  DateTimeFormats formats_;
};

TEST_F(ProgressTextTest, CountAndElapsedTimeWithoutARepeatedUnit) {
  struct Case {
    std::uint64_t messages;
    std::chrono::milliseconds elapsed;
    std::string text;
  };
  const Case cases[] = {
      {0, 0ms, "0 messages in 0 sec\r\n\r\n"},
      {1234, 65s, "1,234 messages in 1 min 5 sec\r\n\r\n"},
      // Whole seconds, to nearest, a tie to the even value.
      {7, 2500ms, "7 messages in 2 sec\r\n\r\n"},
      {7, 3500ms, "7 messages in 4 sec\r\n\r\n"},
      {7, 1499ms, "7 messages in 1 sec\r\n\r\n"},
      // At most two units.
      {1000000, 90061s, "1,000,000 messages in 1 day 1 hour\r\n\r\n"},
  };
  for (const Case& c : cases) {
    Progress p;
    p.messages = c.messages;
    EXPECT_EQ(ComposeProgressText(formatter_, p, c.elapsed), c.text) << c.messages;
  }
}

// The end of an open range (the largest time there is) is no message time to show: the count
// and the duration stay.
TEST_F(ProgressTextTest, ATimePastTheCalendarLeavesOutTheCurrentLine) {
  for (const std::int64_t current : {std::numeric_limits<std::int64_t>::max(),
                                     std::numeric_limits<std::int64_t>::min(),
                                     std::int64_t{253402300800} * 1000000}) {
    Progress p;
    p.messages = 7;
    p.current = current;
    EXPECT_EQ(ComposeProgressText(formatter_, p, 3s), "7 messages in 3 sec\r\n\r\n") << current;
  }
}

TEST_F(ProgressTextTest, CurrentMessageInTheSessionZone) {
  Progress p;
  p.messages = 5;
  // 2024-01-15 11:00:00.5 UTC: rounds to the even second below, shown in Berlin (UTC+1).
  p.current = std::int64_t{1705316400} * 1000000 + 500000;
  const std::string text = ComposeProgressText(formatter_, p, 1s);
  EXPECT_EQ(text, "5 messages in 1 sec\r\n\r\nCurrent message: " +
                      formatter_.FormatDateTimeSecZ(1705316400));
  EXPECT_NE(text.find("12:00:00"), std::string::npos) << text;
}

}  // namespace
