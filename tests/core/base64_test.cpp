/*
 * Checks core::EncodeBase64 against fixed pairs of input and output, then checks the length and
 * the unbroken form of one long result.
 */
#include "core/base64.h"

#include <string>

#include <gtest/gtest.h>

namespace {

// RFC 4648 section 10 vectors, plus the bytes that use "+" and "/" and a NUL in the middle.
TEST(Base64, EncodesTheRfcVectorsAndEveryPadding) {
  struct Case { std::string in; const char* out; };
  const Case cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xfb\xff\xbf", 3), "+/+/"},
      {std::string("a\0b", 3), "YQBi"},
      {"user:", "dXNlcjo="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(core::EncodeBase64(c.in), c.out);
  }
}

TEST(Base64, LongInputHasNoLineBreaks) {
  const std::string in(1000, '\xAA');
  const std::string out = core::EncodeBase64(in);
  // 1000 bytes are 333 groups of three plus one byte: 333 * 4 = 1332 characters, and the padded
  // last group adds 4.
  EXPECT_EQ(out.size(), 1336u);
  EXPECT_EQ(out.find('\n'), std::string::npos);
}

}  // namespace
