/*
 * Checks that the error codes keep their numbers and category inside a boost error_code, and that
 * exit statuses wrap to eight bits.
 */
#include "platform/win32_errors.h"

#include <gtest/gtest.h>

namespace {

TEST(Win32Errors, CodesKeepTheirNumbersAndCategory) {
  boost::system::error_code ec = platform::Win32Err::Timeout;
  EXPECT_EQ(ec.value(), 1460);
  EXPECT_STREQ(ec.category().name(), "win32");
  EXPECT_EQ(ec, platform::Win32Err::Timeout);
  EXPECT_NE(ec, platform::Win32Err::Cancelled);
  EXPECT_NE(ec.message().find("timeout"), std::string::npos);
}

TEST(Win32Errors, ExitStatusIsTheLowByte) {
  struct Case { long long code; int status; };
  // 1064 is 4 * 256 + 40, which leaves 40; -1 wraps to 255.
  const Case cases[] = {{0, 0}, {1, 1}, {-1, 255}, {1064, 40}, {1460, 180}, {256, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(platform::ExitStatus(c.code), c.status);
  }
}

}  // namespace
