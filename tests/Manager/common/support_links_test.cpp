/*
 * Reads the support links from a JSON settings object, where a missing or non-text value gives an
 * empty link, and builds the support archive's file name from an installation name.
 */
#include "Manager/common/support_links.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

namespace {

TEST(SupportLinks, ComeFromTheSettingsFile) {
  const auto settings = boost::json::parse(
      R"({"user_guide_url":"https://guide.example/7","support_url":"https://help.example",)"
      R"("support_email":42})").as_object();
  const SupportLinks links = ReadSupportLinks(settings);
  EXPECT_EQ(links.user_guide, "https://guide.example/7");
  EXPECT_EQ(links.site, "https://help.example");
  EXPECT_EQ(links.email, "");  // not a text
  const SupportLinks none = ReadSupportLinks({});
  EXPECT_EQ(none.user_guide + none.site + none.email, "");
}

TEST(SupportLinks, ProposedFileNameTable) {
  struct Case {
    const char* installation;
    const char* name;
  };
  // Slashes, blanks, colons and backslashes become underscores, while dots and hyphens stay, so
  // "../etc/passwd" can no longer name another directory.
  const Case cases[] = {
      {"", "tarvik_support_.zip"},
      {"logs-01.example", "tarvik_support_logs-01.example.zip"},
      {"../etc/passwd", "tarvik_support_.._etc_passwd.zip"},
      {"a b:c\\d", "tarvik_support_a_b_c_d.zip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.installation);
    EXPECT_EQ(SupportDataFileName(c.installation), c.name);
  }
  // Only the first 64 of the 100 characters count towards the name.
  EXPECT_EQ(SupportDataFileName(std::string(100, 'x')).size(),
            std::string("tarvik_support_.zip").size() + 64);
}

}  // namespace
