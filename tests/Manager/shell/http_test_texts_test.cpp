// The HTTP endpoint test's remembered resource and body: empty at start, "/" offered for an
// empty resource, and what was last kept offered again.

#include "Manager/shell/http_test_texts.h"

#include <gtest/gtest.h>

namespace {

TEST(HttpTestTextsTest, KeptTextsReappear) {
  console::LastHttpTestTexts() = {};
  EXPECT_EQ(console::OpeningHttpTestTexts().resource, "/");
  EXPECT_EQ(console::OpeningHttpTestTexts().body, "");
  console::LastHttpTestTexts() = {"/hook?x=1", "{\"a\":1}"};
  EXPECT_EQ(console::OpeningHttpTestTexts().resource, "/hook?x=1");
  EXPECT_EQ(console::OpeningHttpTestTexts().body, "{\"a\":1}");
  // A kept body with an emptied resource: the body stays, the resource is "/" again.
  console::LastHttpTestTexts().resource.clear();
  EXPECT_EQ(console::OpeningHttpTestTexts().resource, "/");
  EXPECT_EQ(console::OpeningHttpTestTexts().body, "{\"a\":1}");
  console::LastHttpTestTexts() = {};
}

}  // namespace
