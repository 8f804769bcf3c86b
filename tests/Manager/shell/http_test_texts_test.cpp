// The HTTP endpoint test without its window: the remembered resource and body, what a poll of
// the test job shows (answered, failed, expired, malformed), the transcript's line ends, and
// the rule that ends polling.

#include "Manager/shell/http_test_texts.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <string>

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

TEST(HttpTestTextsTest, PollResultTexts) {
  struct Case {
    const char* result;
    bool finished;
    const char* text;
  };
  const Case cases[] = {
      {R"({"status":"pending","kind":"http"})", false, ""},
      {R"({"status":"done","kind":"http","result":{"code":200,"body":"ok"}})", true,
       "Status code: 200\r\n\r\nok"},
      // Finished without "result", or with a code that is no integer: code 0.
      {R"({"status":"done","kind":"http"})", true, "Status code: 0\r\n\r\n"},
      {R"({"status":"done","kind":"http","result":{"code":"404","body":"x"}})", true,
       "Status code: 0\r\n\r\nx"},
      {R"({"status":"done","kind":"http","result":{"code":200.5}})", true,
       "Status code: 0\r\n\r\n"},
      {R"({"status":"done","kind":"http","result":"text"})", true, "Status code: 0\r\n\r\n"},
      {R"({"status":"done","kind":"error","message":"Connection refused"})", true,
       "An error occurred: Connection refused"},
      // What the server answers for a job it no longer knows ends polling with its message.
      {R"({"status":"done","kind":"error","message":"Test job not found or expired"})", true,
       "An error occurred: Test job not found or expired"},
      {R"({"status":"done","kind":"http","result":{"code":201,"body":""},"transcript":"a\nb\r\nc"})",
       true, "Status code: 201\r\n\r\n\r\n\r\na\r\nb\r\nc"},
      {R"({"status":"done","kind":"error","message":"m","transcript":"\n\nend\n"})", true,
       "An error occurred: m\r\n\r\n\r\n\r\nend\r\n"},
      // Malformed results finish as failures without a message; a status that is no text is
      // not "pending".
      {R"([1,2])", true, "An error occurred: "},
      {R"({"status":1,"kind":"http"})", true, "Status code: 0\r\n\r\n"},
      {R"({"status":"done","kind":"http","result":{"code":204},"transcript":7})", true,
       "Status code: 204\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    const console::HttpTestPollOutcome outcome =
        console::ReadHttpTestResult(boost::json::parse(c.result));
    EXPECT_EQ(outcome.finished, c.finished);
    EXPECT_EQ(outcome.text, c.text);
  }
}

TEST(HttpTestTextsTest, FailureTextAndLineEnds) {
  EXPECT_EQ(console::HttpTestErrorText(111, "Connection refused"),
            "An error occurred: (111) Connection refused");
  EXPECT_EQ(console::ToCrLf("a\nb\r\nc\n"), "a\r\nb\r\nc\r\n");
  EXPECT_EQ(console::ToCrLf("\n"), "\r\n");
  EXPECT_EQ(console::ToCrLf("\r\r\n"), "\r\r\n");
  EXPECT_EQ(console::ToCrLf(""), "");
}

// Five failed polls in a row end polling; an answer in between starts the count again.
TEST(HttpTestTextsTest, PollingEndsAtTheFifthFailureInARow) {
  console::TestJobPollCount count;
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(count.Failed()) << i;
  count.Answered();
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(count.Failed()) << i;
  EXPECT_TRUE(count.Failed());
}

}  // namespace
