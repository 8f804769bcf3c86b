// The message resources of the management API over a real storage: pages of the viewer,
// counters, hour files, message details and the parse tests, through curl.

#include <time.h>

#include <atomic>
#include <iostream>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "options/request.h"
#include "server/core_server_funcs.h"
#include "server/server.h"
#include "storage/index.h"
#include "storage/message.h"
#include "storage/parser.h"
#include "tests/support/api_server.h"
#include "tests/support/message_file_fixture.h"
#include "tests/support/render_shapes.h"
#include "tests/support/run_tool.h"
#include "tests/support/storage_index.h"
#include "users_db/users_database.h"
#include "core/core_common.h"

namespace {

namespace json = boost::json;
using brd_test::HttpResult;

// Message times, "i", "tm" and the range limits are microseconds since the epoch, so one second is
// 1000000 and an hour number is the time divided by kSecond and then by 3600.
constexpr std::int64_t kSecond = 1000000;
// Stands for an open end of a range in the SearchedUpTo cases.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Each test starts the server itself, either through StartWithMessages or with StartApiServer and
// messages of its own, and then logs in. Post and PostOk send sid_, so a test that uses them has
// to store a session there first.
class MessageApiTest : public brd_test::ApiServerTest {
 protected:
  // A storage with one parser and the originators "10.0.0.1" (enabled) and "10.0.0.2"
  // (disabled), and five messages a second apart in one hour: of the enabled originator, of
  // the disabled one, of the enabled one, of an originator index the index does not know, and
  // of the enabled one again.
  void StartWithMessages() {
    // The index belongs to the running server, so the start has to come before anything is added
    // to it.
    StartApiServer();
    strg::Index& index = Server().StorageIndex();
    // A fatal assertion in a helper leaves only the helper: after a failure here the calling test
    // goes on with the ids still -1 and no session.
    ASSERT_TRUE(index.IsOpen());
    const std::int64_t parser = brd_test::AddParser(index, "plain", "");
    enabled_ = brd_test::AddOriginator(index, "10.0.0.1", parser, true);
    disabled_ = brd_test::AddOriginator(index, "10.0.0.2", parser, false);
    ASSERT_GE(enabled_, 0);
    ASSERT_GE(disabled_, 0);
    // The five messages run from 10:05:00 to 10:05:04 UTC, well inside one hour, so they share a
    // single hour file. CountersAndHourFiles relies on that when it expects one hour and one file.
    t0_ = brd_test::UtcMicros(2026, 12, 1, 10, 5);
    // The messages go straight into the storage folder, not through the collector's network side.
    // That is how one of them can carry the originator index 999, which was never added. None is
    // given a severity, and the other tests count on the value 6 they get.
    brd_test::WriteMessages(index.GetStoragePath(),
                            {brd_test::StoredMessage(t0_, enabled_, "alpha one"),
                             brd_test::StoredMessage(t0_ + kSecond, disabled_, "beta two"),
                             brd_test::StoredMessage(t0_ + 2 * kSecond, enabled_, "alpha three disk"),
                             brd_test::StoredMessage(t0_ + 3 * kSecond, 999, "gamma"),
                             brd_test::StoredMessage(t0_ + 4 * kSecond, enabled_, "delta disk")});
    sid_ = Login("observer");
  }

  HttpResult Post(const std::string& resource, const std::string& body) {
    return Call(sid_, "POST", "/api/" + resource, body);
  }
  // The parsed reply of a request that must succeed.
  json::value PostOk(const std::string& resource, const std::string& body) {
    // PostOk returns a value, and the fatal ASSERT macros work only in functions returning void.
    // So a failure is recorded with EXPECT and a null value comes back; callers check is_object()
    // or is_string() before they look inside.
    const HttpResult r = Post(resource, body);
    EXPECT_EQ(r.status, 200) << resource << " " << body << "\n" << r.body;
    return r.status == 200 ? json::parse(r.body) : json::value();
  }

  // Time of the first stored message; the others are found by adding whole seconds to it.
  std::int64_t t0_ = 0;
  // The originator indexes given out by the storage; -1 until StartWithMessages has run.
  std::int64_t enabled_ = -1;
  std::int64_t disabled_ = -1;
  std::string sid_;
};

TEST_F(MessageApiTest, ReadMessagesPage) {
  StartWithMessages();
  // Both colour rules match the third message: the first one's colours win. The first row keeps
  // the default colours and is written without "f" and "b".
  const json::object request{
      {"max_msgs", 100},
      {"columns", json::array{json::object{{"format", "{MESSAGE}"}},
                              json::object{{"format", "<{MESSAGE}>"}}}},
      {"colors",
       json::array{json::object{{"filter", R"({MESSAGE} CONTAINS "disk")"},
                                {"color_front", 255},
                                {"color_back", 0}},
                   json::object{{"filter", R"({MESSAGE} CONTAINS "three")"},
                                {"color_front", 7},
                                {"color_back", 8}}}}};
  // The whole body is compared as text, so the order of the fields and the absence of "f" and "b"
  // are part of what is checked.
  const HttpResult r = Post("read-messages", json::serialize(request));
  ASSERT_EQ(r.status, 200) << r.body;
  // Only the messages at offsets 0, 2 and 4 seconds appear as rows; those at 1 and 3 seconds
  // belong to the disabled and the unknown originator. "delta disk" matches just the first colour
  // rule, and its "b":0 shows that a colour of zero is still written when a rule sets it.
  const std::string t = std::to_string(t0_);
  const std::string t2 = std::to_string(t0_ + 2 * kSecond);
  const std::string t4 = std::to_string(t0_ + 4 * kSecond);
  // Read to the open end: "tm" is the newest stored message, not the end of time, so a client
  // can go on from it.
  EXPECT_EQ(r.body, R"({"tm":)" + t4 + R"(,"msgs":[{"i":)" + t +
                        R"(,"c":["alpha one","<alpha one>"]},{"i":)" + t2 +
                        R"(,"c":["alpha three disk","<alpha three disk>"],"f":255,"b":0},{"i":)" +
                        t4 + R"(,"c":["delta disk","<delta disk>"],"f":255,"b":0}]})");
}

TEST_F(MessageApiTest, ReadMessagesEdgeCases) {
  StartWithMessages();
  const std::int64_t t = t0_;
  // One hour after the first message, later than all five, so a range with this end covers the
  // whole storage and "tm" is expected to be this very value.
  const std::int64_t until = t0_ + 3600 * kSecond;
  // The request lacks "columns", which the loop adds; rows and tm are what the reply must hold.
  struct Case {
    const char* name;
    json::object request;
    std::vector<std::int64_t> rows;  // message times
    std::int64_t tm;
  };
  const json::array one_column{json::object{{"format", "{MESSAGE}"}}};
  // max_msgs limits the messages examined, not the rows returned. With 2, the messages at t and t
  // + 1 s are examined; the second is of the disabled originator, so there is one row but "tm" is
  // t + 1 s. With 4, the unknown originator at t + 3 s is the last one examined, giving two rows
  // and "tm" at t + 3 s. Zero or no value examines one message. The end of a range is exclusive:
  // the message at exactly t + 4 s is no row when "until" is t + 4 s.
  std::vector<Case> cases = {
      {"max_msgs missing: one message examined", {}, {t}, t},
      {"max_msgs 0", {{"max_msgs", 0}}, {t}, t},
      {"a disabled originator counts and moves tm", {{"max_msgs", 2}}, {t}, t + kSecond},
      {"an unknown originator counts and moves tm",
       {{"max_msgs", 4}},
       {t, t + 2 * kSecond},
       t + 3 * kSecond},
      {"all of them: the newest stored message, whatever made rows",
       {{"max_msgs", 4294967295u}},
       {t, t + 2 * kSecond, t + 4 * kSecond},
       t + 4 * kSecond},
      {"range read to its end",
       {{"max_msgs", 100}, {"from", t + 2 * kSecond}, {"until", t + 4 * kSecond}},
       {t + 2 * kSecond},
       t + 4 * kSecond},
      {"filter expression",
       {{"max_msgs", 100},
        {"until", until},
        {"filter", json::object{{"filter", R"({MESSAGE} CONTAINS "disk")"}}}},
       {t + 2 * kSecond, t + 4 * kSecond},
       until},
      {"a failing message counts towards max_msgs",
       {{"max_msgs", 2},
        {"until", until},
        {"filter", json::object{{"filter", R"({MESSAGE} CONTAINS "disk")"}}}},
       {},
       t + kSecond},
      {"unknown group",
       {{"max_msgs", 100}, {"until", until}, {"filter", json::object{{"group", "nope"}}}},
       {},
       until},
      {"a disabled originator's id",
       {{"max_msgs", 100},
        {"until", until},
        {"filter", json::object{{"originators", json::array{"10.0.0.2"}}}}},
       {},
       until},
      {"known and unknown ids",
       {{"max_msgs", 100},
        {"until", until},
        {"filter", json::object{{"originators", json::array{"zz", "10.0.0.1"}}}}},
       {t, t + 2 * kSecond, t + 4 * kSecond},
       until},
      {"severities outside the messages'",
       {{"max_msgs", 100},
        {"until", until},
        {"filter", json::object{{"min_severity", 0}, {"max_severity", 5}}}},
       {},
       until},
  };
  // Taken by non-const reference because the shared column is written into each request before it
  // is sent.
  for (Case& c : cases) {
    c.request["columns"] = one_column;
    const json::value reply = PostOk("read-messages", json::serialize(c.request));
    // A refused request has already been reported by PostOk; the remaining cases still run.
    if (!reply.is_object()) continue;
    std::vector<std::int64_t> times;
    // The "i" of a row is the time of its message, which is enough to tell the messages apart
    // here.
    for (const auto& row : reply.at("msgs").as_array()) times.push_back(row.at("i").as_int64());
    EXPECT_EQ(times, c.rows) << c.name;
    EXPECT_EQ(reply.at("tm").as_int64(), c.tm) << c.name;
  }
}

// A row passes the tab's filter and its layout's: the expressions, the severity ranges and the
// originator lists narrow each other. A request without "layout_filter" is read as before.
TEST_F(MessageApiTest, TheLayoutFilterNarrowsTheTabsFilter) {
  StartApiServer();
  strg::Index& index = Server().StorageIndex();
  ASSERT_TRUE(index.IsOpen());
  const std::int64_t parser = brd_test::AddParser(index, "plain", "");
  const std::int64_t a = brd_test::AddOriginator(index, "10.0.0.1", parser, true);
  // Both originators are enabled, so a row missing from a reply can only have been dropped by one
  // of the two filters.
  const std::int64_t b = brd_test::AddOriginator(index, "10.0.0.3", parser, true);
  const std::int64_t t = brd_test::UtcMicros(2026, 12, 1, 11, 0);
  struct Stored {
    std::int64_t originator;
    std::uint8_t facility;
    std::uint8_t severity;
    const char* text;
  };
  // The values are chosen so that each kind of filter splits them differently: facilities 4 and 10
  // pick three messages, severity 3 picks two, and each originator has its own share.
  const Stored stored[] = {{a, 4, 6, "auth login"},
                           {a, 9, 6, "cron job"},
                           {b, 10, 3, "authpriv sudo"},
                           {b, 1, 3, "user note"},
                           {a, 10, 2, "authpriv su"}};
  std::vector<strg::Message> messages;
  for (const Stored& m : stored) {
    // The number of messages collected so far serves as the offset in seconds, which gives each
    // one a distinct time and keeps the replies in the order of this table.
    strg::Message message = brd_test::StoredMessage(
        t + static_cast<std::int64_t>(messages.size()) * kSecond, m.originator, m.text);
    message.facility = m.facility;
    message.severity = m.severity;
    messages.push_back(message);
  }
  brd_test::WriteMessages(index.GetStoragePath(), messages);
  sid_ = Login("observer");

  // Matches "auth login" (facility 4) and the two "authpriv" messages (facility 10), and leaves
  // out facilities 9 and 1.
  const json::object logins{{"filter", "{FACILITY_NUM} = 4 or {FACILITY_NUM} = 10"}};
  struct Case {
    const char* name;
    json::object tab;                    // "filter"
    std::optional<json::object> layout;  // "layout_filter"; none: an older console's request
    std::vector<std::string> texts;
  };
  // Each pair of filters is an intersection. A tab maximum of 3 with a layout minimum of 3 leaves
  // exactly severity 3; a maximum of 2 with a minimum of 5 leaves nothing. Two originator lists
  // without a common member must also give no rows: the empty intersection must not be taken for
  // "no list", which lets every originator through, as the first cases show.
  const std::vector<Case> cases = {
      {"no layout filter", {}, std::nullopt,
       {"auth login", "cron job", "authpriv sudo", "user note", "authpriv su"}},
      {"an empty layout filter", {}, json::object{},
       {"auth login", "cron job", "authpriv sudo", "user note", "authpriv su"}},
      {"the Logins layout", {}, logins, {"auth login", "authpriv sudo", "authpriv su"}},
      {"both expressions",
       {{"filter", R"({MESSAGE} CONTAINS "su")"}},
       logins,
       {"authpriv sudo", "authpriv su"}},
      {"severity ranges overlap",
       {{"max_severity", 3}},
       json::object{{"min_severity", 3}},
       {"authpriv sudo", "user note"}},
      {"severity ranges apart", {{"max_severity", 2}}, json::object{{"min_severity", 5}}, {}},
      {"originators both allow",
       {{"originators", json::array{"10.0.0.1", "10.0.0.3"}}},
       json::object{{"originators", json::array{"10.0.0.3"}}},
       {"authpriv sudo", "user note"}},
      {"only the layout names originators",
       {},
       json::object{{"originators", json::array{"10.0.0.1"}}},
       {"auth login", "cron job", "authpriv su"}},
      {"originators of the tab and of the layout differ",
       {{"originators", json::array{"10.0.0.1"}}},
       json::object{{"originators", json::array{"10.0.0.3"}}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // "filter" is sent in every case, even as an empty object, which restricts nothing.
    json::object request{{"max_msgs", 100},
                         {"columns", json::array{json::object{{"format", "{MESSAGE}"}}}},
                         {"filter", c.tab}};
    // A missing field and an empty object are two different requests, and both must leave the
    // tab's filter as it is.
    if (c.layout) request["layout_filter"] = *c.layout;
    const json::value reply = PostOk("read-messages", json::serialize(request));
    if (!reply.is_object()) continue;
    std::vector<std::string> texts;
    for (const auto& row : reply.at("msgs").as_array())
      texts.emplace_back(row.at("c").as_array().at(0).as_string());
    EXPECT_EQ(texts, c.texts);
  }
}

// A page read to its end near the present must not claim time that the collector may still be
// committing: the next page starts at "tm" + 1.
TEST(SearchedUpTo, NeverPastWhatIsCommitted) {
  // A fixed "now" handed to the function, so the expected values do not depend on when the test
  // runs.
  constexpr std::int64_t kNow = 1'800'000'000'000'000;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  // Ends at or before kNow - lag count as old: up to there the range is taken as fully committed
  // and its own end may be reported.
  const std::int64_t lag = core::kCommittedLagMicros;
  struct Case {
    const char* name;
    // largest is the time of the newest message read, with 0 meaning that none was found; tm is
    // the expected result.
    std::int64_t from, until, largest, tm;
  };
  // With nothing found near the present the answer is from - 1, so that the next page, starting at
  // "tm" + 1, begins at from again: from = kNow - 10 gives kNow - 11, and from = kNow + 50 gives
  // kNow + 49 although until is smaller. For the open start, kMin - 1 would overflow, so kMin
  // itself is expected.
  const Case cases[] = {
      {"old end: the end itself", 0, kNow - lag, 0, kNow - lag},
      {"old end with messages", 0, kNow - lag - 7, kNow - lag - 9, kNow - lag - 7},
      {"end near now: the newest stored message", 5, kNow, kNow - 30, kNow - 30},
      {"open end: the newest stored message", kMin, kMax, kNow - 30, kNow - 30},
      {"nothing stored since from: just before from", kNow - 10, kMax, 0, kNow - 11},
      {"open start and nothing stored", kMin, kMax, 0, kMin},
      {"from beyond until near now: no step back", kNow + 50, kNow, 0, kNow + 49},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    view::Request request;
    request.from = c.from;
    request.until = c.until;
    EXPECT_EQ(core::SearchedUpTo(request, c.largest, kNow), c.tm);
  }
}

// A template or filter that does not compile, and a filter of the wrong JSON kind, are refused
// with 400, the code 22 and a message naming the part, never answered as if there were none.
TEST_F(MessageApiTest, ViewRequestThatCannotBeReadIsRefusedWithTheReason) {
  StartWithMessages();
  struct Case {
    const char* name;
    const char* body;
    const char* says;  // the message starts with it
  };
  // Two kinds of refusal are covered. A field of the wrong JSON kind is named by its path in the
  // request, such as "filter.filter"; an expression that does not compile is reported as the part,
  // a colon and the reason. Colour rules are numbered from zero, so the bad second rule is
  // colors[1], and the empty first rule is accepted.
  const Case cases[] = {
      {"filter as a string", R"({"max_msgs":10,"filter":"{MESSAGE} CONTAINS \"disk\""})",
       "Missing or unusable field \"filter\""},
      {"filter as a number", R"({"max_msgs":10,"filter":3})",
       "Missing or unusable field \"filter\""},
      {"filter as null", R"({"max_msgs":10,"filter":null})",
       "Missing or unusable field \"filter\""},
      {"expression as a number", R"({"max_msgs":10,"filter":{"filter":5}})",
       "Missing or unusable field \"filter.filter\""},
      {"unfinished expression", R"({"max_msgs":10,"filter":{"filter":"{MESSAGE} CONTAINS"}})",
       "filter: "},
      {"open bracket", R"({"max_msgs":10,"filter":{"filter":"("}})", "filter: "},
      {"doubled operator", R"({"max_msgs":10,"filter":{"filter":"and and"}})", "filter: "},
      {"colour rule", R"({"max_msgs":10,"colors":[{},{"filter":"("}]})", "colors[1].filter: "},
      {"layout filter as a number", R"({"max_msgs":10,"layout_filter":3})",
       "Missing or unusable field \"layout_filter\""},
      {"layout expression as a number", R"({"max_msgs":10,"layout_filter":{"filter":[]}})",
       "Missing or unusable field \"layout_filter.filter\""},
      {"layout expression unfinished", R"({"max_msgs":10,"layout_filter":{"filter":"("}})",
       "layout_filter: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpResult r = Post("read-messages", c.body);
    EXPECT_EQ(r.status, 400) << r.body;
    const brd_test::ApiError error = brd_test::ApiErrorOf(r);
    EXPECT_EQ(error.code, 22) << r.body;
    EXPECT_TRUE(error.message.starts_with(c.says)) << r.body;
    // The prefix alone would not help a user, so the message has to be longer than it. string_view
    // is used for its length because says is a plain C string.
    EXPECT_GT(error.message.size(), std::string_view(c.says).size()) << "a reason follows";
  }
}

// One rule for every damaged hour file: the healthy hours of the range are read, and the page
// and both counters name the hour that could not be read instead of answering as if it were
// empty (or failing the whole range).
TEST_F(MessageApiTest, UnreadableHourIsNamedAndTheHealthyHoursRead) {
  StartApiServer();
  strg::Index& index = Server().StorageIndex();
  ASSERT_TRUE(index.IsOpen());
  const std::int64_t parser = brd_test::AddParser(index, "plain", "");
  const std::int64_t orig = brd_test::AddOriginator(index, "10.0.0.1", parser, true);
  const std::filesystem::path storage = index.GetStoragePath();
  // The start of a full hour, so that offsets in kHour fall on the borders between hour files.
  const std::int64_t h0 = brd_test::UtcMicros(2026, 12, 1, 10);
  constexpr std::int64_t kHour = 3600 * kSecond;
  // One message a second fills the first 1000 of an hour's 3600 seconds, so no message spills into
  // the next hour file.
  constexpr int kPerHour = 1000;
  // The number of the n-th hour, counted in whole hours since the epoch, as the counters and
  // HourFilePath expect it.
  const auto hour = [&](int n) { return static_cast<std::int32_t>((h0 + n * kHour) / kHour); };
  const std::string hours =
      "[" + std::to_string(hour(0)) + "," + std::to_string(hour(1)) + "," +
      std::to_string(hour(2)) + "]";
  sid_ = Login("observer");
  for (const brd_test::HourFault fault : brd_test::kHourFaults) {
    SCOPED_TRACE(brd_test::HourFaultName(fault));
    // Every fault starts from freshly written files; otherwise the damage of the previous round
    // would still be there. On the first round there may be nothing to remove, which remove_all
    // does not treat as an error.
    std::filesystem::remove_all(brd_test::HourFilePath(storage, hour(0)).parent_path());
    std::vector<strg::Message> messages;
    for (int n = 0; n < 3; ++n)
      for (int i = 0; i < kPerHour; ++i)
        messages.push_back(brd_test::StoredMessage(h0 + n * kHour + i * kSecond, orig,
                                                   "message " + std::to_string(i) +
                                                       std::string(100, 'm')));
    brd_test::WriteMessages(storage, messages);
    // The middle hour is the damaged one, so the reader has to go on past it to find the third
    // hour as well as the first.
    const std::filesystem::path bad = brd_test::HourFilePath(storage, hour(1));
    brd_test::DamageHourFile(bad, fault);

    // The limit of 10000 is well above the 3000 messages written, so a short page can only come
    // from the damaged hour.
    const json::object request{{"from", h0},
                               {"until", h0 + 3 * kHour},
                               {"max_msgs", 10 * kPerHour},
                               {"columns", json::array{json::object{{"format", "{MESSAGE}"}}}}};
    const HttpResult r = Post("read-messages", json::serialize(request));
    ASSERT_EQ(r.status, 200) << r.body.substr(0, 300);
    const json::object page = json::parse(r.body).as_object();
    // Exactly the two healthy hours: no row of the damaged hour may be returned, not even one that
    // could still be read before the fault was met.
    EXPECT_EQ(page.at("msgs").as_array().size(), 2u * kPerHour);
    ASSERT_TRUE(page.contains("unreadable")) << r.body.substr(0, 300);
    const json::array& unreadable = page.at("unreadable").as_array();
    ASSERT_EQ(unreadable.size(), 1u);
    EXPECT_EQ(unreadable[0].at("file").as_string(), bad.string());
    // The hour is described by its full span, start to exclusive end, so a client can tell which
    // part of the requested range is absent from the page.
    EXPECT_EQ(unreadable[0].at("from").as_int64(), h0 + kHour);
    EXPECT_EQ(unreadable[0].at("until").as_int64(), h0 + 2 * kHour);
    EXPECT_FALSE(unreadable[0].at("error").as_string().empty());

    for (const char* resource : {"count-messages", "count-messages2"}) {
      SCOPED_TRACE(resource);
      const HttpResult c = Post(resource, hours);
      ASSERT_EQ(c.status, 200) << c.body;
      const json::array counts = json::parse(c.body).as_array();
      ASSERT_EQ(counts.size(), 3u) << c.body;
      // The counters keep one entry per requested hour in the order asked, and only the entry of
      // the damaged one, at index 1, carries "unreadable".
      for (std::size_t n = 0; n < 3; ++n) {
        EXPECT_EQ(counts[n].as_object().contains("unreadable"), n == 1) << c.body;
      }
    }
  }
}

// A clock that moves one second per reading.
std::atomic<std::int64_t> g_ticks{0};
// Readings are 0 s, 1 s, 2 s and so on, whatever the real time. The counter is not reset, which
// does no harm because a steady clock is only used for differences. It is a plain function so that
// its address can be passed to ReadMessages as the clock.
std::chrono::steady_clock::time_point SlowClock() {
  return std::chrono::steady_clock::time_point(std::chrono::seconds(g_ticks++));
}

// Calls the core function directly, since the clock cannot be chosen through HTTP. Although 1000
// messages are allowed, the fake clock uses up the time limit after the first one. The reply then
// has to be a usable partial page: "tm" is the time of that one message, so the next request can
// go on behind it.
TEST_F(MessageApiTest, ReadMessagesStopsAtTheTimeLimit) {
  StartWithMessages();
  view::Request request;
  request.max_msgs = 1000;
  std::vector<strg::GridMessage> rows;
  auto tm = core::ReadMessages(Server().StorageIndex(), request, rows, &SlowClock);
  ASSERT_TRUE(tm);
  EXPECT_EQ(tm->time_since_epoch().count(), t0_);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].i, t0_);
  // The request names no columns, so the row has its time but no cells.
  EXPECT_TRUE(rows[0].c.empty());
}

// The hour file holds nothing but the Syslogs table, so reading a page must not depend on anything
// else, such as the Stats table that the counters test queries.
TEST_F(MessageApiTest, ReadMessagesOverSqliteShellHourFiles) {
  StartApiServer();
  strg::Index& index = Server().StorageIndex();
  const std::int64_t parser = brd_test::AddParser(index, "plain", "");
  const std::int64_t orig = brd_test::AddOriginator(index, "10.0.0.9", parser, true);
  // 23:59 on the last day of a month, so the file belongs to the last hour of that day.
  const std::int64_t t = brd_test::UtcMicros(2026, 11, 30, 23, 59);
  const auto hour = static_cast<std::int32_t>(t / kSecond / 3600);
  const auto file = brd_test::HourFilePath(index.GetStoragePath(), hour);
  // The collector's table as the shell makes it; each statement its own line.
  const std::string script =
      "CREATE TABLE Syslogs(Tm INTEGER, Frm TEXT, Orig INTEGER, Sev INTEGER, Fac INTEGER, Msg "
      "TEXT);\n"
      "INSERT INTO Syslogs VALUES(" +
      std::to_string(t) + ",'10.0.0.9'," + std::to_string(orig) + ",3,1,'from the shell');\n" +
      "INSERT INTO Syslogs VALUES(" + std::to_string(t + 5) + ",'10.0.0.9'," +
      std::to_string(orig) + ",4,1,'second ''quoted''');\n";
  // The doubled quotes in the script are SQL's way of writing one quote, which is why the reply
  // below shows 'quoted' with single ones. The two rows are five microseconds apart and must still
  // come back as separate rows in time order.
  ASSERT_EQ(brd_test::RunSqlite(file, script).exit_code, 0);
  const std::string sid = Login("operator");
  const HttpResult r =
      Call(sid, "POST", "/api/read-messages",
           R"({"max_msgs":10,"columns":[{"format":"{SEVERITY_NUM} {MESSAGE}"}]})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"({"tm":)" + std::to_string(t + 5) + R"(,"msgs":[{"i":)" +
                        std::to_string(t) + R"(,"c":["3 from the shell"]},{"i":)" +
                        std::to_string(t + 5) + R"(,"c":["4 second 'quoted'"]}]})");
}

TEST_F(MessageApiTest, CountersAndHourFiles) {
  StartWithMessages();
  const auto hour = static_cast<std::int32_t>(t0_ / kSecond / 3600);
  const auto file = brd_test::HourFilePath(Server().StorageIndex().GetStoragePath(), hour);
  // Stats counts per severity (N 0-7) and per originator and severity (originator * 8 + severity).
  const auto stats = brd_test::RunSqlite(file, "select N, Count from Stats where Count > 0 "
                                               "and N > 7 order by N;");
  ASSERT_EQ(stats.exit_code, 0);
  // One counter for each severity from 0 to 7. The stored messages all have severity 6, so only
  // the seventh place is filled: 3 for the enabled originator and 1 for each of the others.
  const auto per = [&](std::int64_t originator) {
    return "[0,0,0,0,0,0," + std::string(originator == enabled_ ? "3" : "1") + ",0]";
  };
  // The row for originator 999 has the key 999 * 8 + 6 = 7998. The three counts add up to the five
  // messages: unlike the viewer, the statistics include the disabled and the unknown originator.
  EXPECT_EQ(stats.out, std::to_string(enabled_ * 8 + 6) + "|3\n" +
                           std::to_string(disabled_ * 8 + 6) + "|1\n" +
                           std::to_string(999 * 8 + 6) + "|1\n");
  const std::string originators = R"([{"originator":)" + std::to_string(enabled_) +
                                  R"(,"counters":)" + per(enabled_) + R"(},{"originator":)" +
                                  std::to_string(disabled_) + R"(,"counters":)" +
                                  per(disabled_) + R"(},{"originator":999,"counters":)" +
                                  per(999) + "}]";
  const std::string h = std::to_string(hour);

  // The same hour is asked for through both resources; they differ only in how they name it, one
  // by "hour", the other by "from" and an exclusive "until" one higher.
  const std::string hours = "[" + h + "]";
  EXPECT_EQ(Post("count-messages", hours).body,
            R"([{"hour":)" + h + R"(,"originators":)" + originators + "}]");
  EXPECT_EQ(Post("count-messages2", hours).body, R"([{"from":)" + h + R"(,"until":)" +
                                                     std::to_string(hour + 1) +
                                                     R"(,"originators":)" + originators + "}]");
  // The reported size has to equal that of the file on disk, and the single entry confirms that
  // all five messages went into one hour file.
  const HttpResult files = Call(sid_, "GET", "/api/storage-files");
  EXPECT_EQ(files.status, 200);
  EXPECT_EQ(files.body, R"([{"hour":)" + h + R"(,"size":)" +
                            std::to_string(std::filesystem::file_size(file)) + "}]");

  // An element that is not an hour number, and a body that is not an array, are refused.
  EXPECT_EQ(Post("count-messages", "[4294967296]").status, 400);
  // A fraction is refused, not rounded to an hour.
  EXPECT_EQ(Post("count-messages", "[1.5]").status, 400);
  EXPECT_EQ(Post("count-messages2", "[\"x\"]").status, 400);
  EXPECT_EQ(Post("count-messages2", "{}").status, 400);
  // An empty list is a valid question with an empty answer, in contrast to the empty object above.
  EXPECT_EQ(Post("count-messages", "[]").body, "[]");
}

TEST_F(MessageApiTest, FormatMessage) {
  StartApiServer();
  strg::Index& index = Server().StorageIndex();
  const std::int64_t parser = brd_test::AddParser(index, "plain", "");
  const std::int64_t orig = brd_test::AddOriginator(index, "10.0.0.1", parser, true);
  const std::int64_t t = brd_test::UtcMicros(2026, 12, 2, 8);
  // The text is markup on purpose: it must come out as text once the template applies EscHTML.
  brd_test::WriteMessages(index.GetStoragePath(),
                          {brd_test::StoredMessage(t, orig, "<img src=x onerror=alert(1)>")});
  sid_ = Login("observer");
  // Part "b" has a filter the message fails, so its format must not appear. An empty filter lets
  // the message through. The results of the remaining parts are joined in their order with nothing
  // between them.
  const json::array parts{
      json::object{{"name", "a"}, {"format", "<p>{MESSAGE|EscHTML}</p>"}, {"filter", ""}},
      json::object{{"name", "b"}, {"format", "never"}, {"filter", R"({MESSAGE} CONTAINS "zz")"}},
      json::object{{"name", "c"}, {"format", "<i>{SEVERITY_NUM}</i>"}, {"filter", ""}}};
  const json::value reply =
      PostOk("format-message", json::serialize(json::object{{"id", t}, {"parts", parts}}));
  ASSERT_TRUE(reply.is_string());
  const std::string html(reply.get_string());
  EXPECT_EQ(html, "<p>&lt;img src=x onerror=alert(1)&gt;</p><i>6</i>");
  // A browser's parser sees no element but the template's own.
  const auto tags = brd_test::RunTool(
      {"python3", "-c",
       "import sys, html.parser\n"
       "class P(html.parser.HTMLParser):\n"
       "  def handle_starttag(self, tag, attrs): print(tag)\n"
       "P().feed(sys.argv[1])\n",
       html});
  EXPECT_EQ(tags.exit_code, 0);
  // Had the img tag survived the escaping, it would be listed between p and i.
  EXPECT_EQ(tags.out, "p\ni\n");

  // An id no stored message has is not found.
  const HttpResult unknown =
      Post("format-message", json::serialize(json::object{{"id", t + 1}, {"parts", parts}}));
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(brd_test::ApiErrorOf(unknown).message,
            "No stored message has the id " + std::to_string(t + 1) + ".");
  // Checks a refusal: status 400, code 22 and the beginning of the message. Captures by reference
  // because it posts through the fixture.
  auto refused = [&](const std::string& body, std::string_view says) {
    const HttpResult r = Post("format-message", body);
    EXPECT_EQ(r.status, 400) << body << "\n" << r.body;
    const brd_test::ApiError error = brd_test::ApiErrorOf(r);
    EXPECT_EQ(error.code, 22) << body;
    EXPECT_TRUE(error.message.starts_with(says)) << body << "\n" << r.body;
  };
  // An id of zero and a missing id get the same answer; an id of the wrong kind, checked next, is
  // reported as an unusable field instead.
  for (const char* body : {R"({"id":0})", R"({"parts":[]})"}) refused(body, "\"id\" must be");
  refused(R"({"id":"5"})", "Missing or unusable field \"id\"");
  refused("[]", "The body is not a JSON object");
  // The first part is valid and the second has an open bracket, so the message has to point at
  // parts[1].
  refused(json::serialize(json::object{
              {"id", t}, {"parts", json::array{parts[0], json::object{{"filter", "("}}}}}),
          "parts[1].filter: ");
}

TEST_F(MessageApiTest, ParseMessage) {
  StartApiServer();
  sid_ = Login("observer");
  // The named group "user" of the context extractor becomes the field {user} of the format.
  const json::object parser{
      {"name", "kv"},
      {"sections", json::array{}},
      {"context", json::object{{"extractor", R"(u=(?<user>\w+))"}}}};
  // The text is typed in by the user and has no stored message behind it, so the originator fields
  // are empty and the severity is 0.
  json::value reply = PostOk(
      "parse-message",
      json::serialize(json::object{
          {"parser", parser},
          {"msg", "login u=bob"},
          {"format", "[{user}][{ORIGINATOR_ID}][{ORIGINATOR_NAME}][{SEVERITY_NUM}]"}}));
  EXPECT_EQ(json::serialize(reply), R"({"result":"[bob][][][0]"})");
  struct Bad {
    json::object body;
    const char* says;  // the message starts with it
  };
  // Each entry spoils one thing in an otherwise complete request. A missing parser and one given
  // as a string get different messages; a missing format and an empty one get the same.
  const Bad refused[] = {
      {{{"msg", "m"}, {"format", "f"}}, "\"parser\" must be"},
      {{{"parser", "kv"}, {"msg", "m"}, {"format", "f"}},
       "Missing or unusable field \"parser\""},
      {{{"parser", parser}, {"msg", ""}, {"format", "f"}}, "\"msg\" must be"},
      {{{"parser", parser}, {"msg", "m"}, {"format", ""}}, "\"format\" must be"},
      {{{"parser", parser}, {"msg", "m"}}, "\"format\" must be"},
  };
  std::vector<Bad> all(std::begin(refused), std::end(refused));
  // A context extractor that extract-fields refuses is refused here too, never an empty result.
  for (const std::string& extractor :
       {std::string("(unclosed"), std::string(R"(^(\w(?1)?\s?)*$)"),
        std::string(R"(^(a(?:\c[|(?1))?b)$)"), "(?<u>x)" + brd_test::RepeatText("()", 1001),
        "(?<u>x)" + std::string(40000, 'a')}) {
    // Starts from the valid parser and replaces only its context, so the refusal can come from
    // nothing but the extractor. The patterns range from a plain syntax error over recursion into
    // a group to 1001 groups and 40000 characters of text.
    json::object with = parser;
    with["context"] = json::object{{"extractor", extractor}};
    all.push_back({{{"parser", with}, {"msg", "login u=bob"}, {"format", "[{u}]"}},
                   "parser: context extractor: "});
  }
  for (const Bad& bad : all) {
    const HttpResult r = Post("parse-message", json::serialize(bad.body));
    SCOPED_TRACE(json::serialize(bad.body));
    EXPECT_EQ(r.status, 400) << r.body;
    const brd_test::ApiError error = brd_test::ApiErrorOf(r);
    EXPECT_EQ(error.code, 22);
    EXPECT_TRUE(error.message.starts_with(bad.says)) << r.body;
  }
}

// A length cut inside a multi-byte character would put half of it into the reply, which is then
// not JSON (not UTF-8): every cut ends on a character boundary.
TEST_F(MessageApiTest, CutsInRepliesEndOnCharacterBoundaries) {
  StartApiServer();
  sid_ = Login("observer");
  const json::object parser{{"name", "plain"}, {"sections", json::array{}}};
  // 1 + 2 + 3 + 4 + 1 bytes.
  const std::string msg = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80z";
  // The characters take bytes 0, 1-2, 3-5, 6-9 and 10. A cut to 2 bytes would split the second
  // character, so only "a" is left; 5 would split the third and leaves bytes 0-2; 8 would split
  // the fourth and leaves bytes 0-5. The last 2 bytes are the end of the fourth character and "z",
  // so only "z" remains.
  const HttpResult r = Post(
      "parse-message",
      json::serialize(json::object{
          {"parser", parser},
          {"msg", msg},
          {"format", "[{MESSAGE|2}][{MESSAGE|5}][{MESSAGE|8}][{MESSAGE|#2}][{MESSAGE|2#4}]"}}));
  ASSERT_EQ(r.status, 200) << r.body;
  boost::system::error_code ec;
  const json::value reply = json::parse(r.body, ec);  // refuses malformed UTF-8
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(reply.at("result").as_string(),
            "[a][a\xc3\xa9][a\xc3\xa9\xe2\x82\xac][z][\xe2\x82\xac]");
}

TEST_F(MessageApiTest, ExtractFields) {
  StartApiServer();
  sid_ = Login("observer");
  struct Case {
    const char* extractor;
    const char* msg;
    const char* format;
    // Either the complete reply, which starts with a brace, or the beginning of the refusal's
    // message.
    std::string reply;
  };
  // A pattern that matches nowhere is not an error: its fields are empty. In "id=x 42" no digit
  // follows "id=" directly, and 42 has no "id=" before it, so the lookbehind case gives "[]". An
  // empty extractor is accepted too, while a{2,1}, whose bounds are reversed, is refused.
  const std::vector<Case> cases = {
      {R"(u=(?<user>\w+) (?<rest>.*))", "login u=bob from here", "[{user}|{rest}]",
       R"({"result":"[bob|from here]"})"},
      {R"(u=(?<user>\w+))", "no match", "[{user}]", R"({"result":"[]"})"},
      {"", "", "", R"({"result":""})"},
      {"(unclosed", "text", "{MESSAGE}", "extractor: "},
      {"a{2,1}", "text", "{MESSAGE}", "extractor: "},
      // Named groups are the engine's own: a lookbehind before a named group is a lookbehind.
      {"(?<=user=)(?<name>\\w+)", "login user=alice", "[{name}]", R"({"result":"[alice]"})"},
      {"(?<=id=)(?<id>\\d+)", "no match here id=x 42", "[{id}]", R"({"result":"[]"})"},
      {R"(^(\w(?1)?\s?)*$)", "a b", "{MESSAGE}", "extractor: The regular expression is refused"},
      {R"(^(a(?:\c[|(?1))?b)$)", "aaabbb", "{MESSAGE}",
       "extractor: The regular expression is refused"},
  };
  for (const Case& c : cases) {
    const auto body = json::serialize(
        json::object{{"extractor", c.extractor}, {"msg", c.msg}, {"format", c.format}});
    const HttpResult r = Post("extract-fields", body);
    // The first character of the expectation decides how the case is judged, so a refusal's prefix
    // must not start with a brace.
    if (c.reply.starts_with("{")) {
      EXPECT_EQ(brd_test::Unmessaged(r.body, c.reply), c.reply) << c.extractor;
      continue;
    }
    // Refused: 400, code 22 and the reason, after the part it names.
    EXPECT_EQ(r.status, 400) << c.extractor << " " << r.body;
    EXPECT_EQ(brd_test::ApiErrorOf(r).code, 22) << c.extractor;
    EXPECT_TRUE(brd_test::ApiErrorOf(r).message.starts_with(c.reply)) << r.body;
  }
}

// Checks the bound twice, first by a direct call and then through HTTP, because only the direct
// call can be measured in processor time of the test's own thread.
TEST_F(MessageApiTest, ExtractFieldsKeepsTheRegexComplexityLimit) {
  StartApiServer();
  sid_ = Login("observer");
  // The closing "b" keeps (a+)+$ from ever matching, while the 5000 letters before it can be
  // divided between the inner and the outer repetition in a huge number of ways, which a
  // backtracking engine would try one after another.
  const std::string msg = std::string(5000, 'a') + "b";
  // The lookahead leaves the pattern to the backtracking engine; RE2 runs the same pattern
  // without it in time linear in the text, and answers.
  const std::string extractor = "(?<x>(?=.?)(a+)+$)";
  const auto body = json::serialize(
      json::object{{"extractor", extractor}, {"msg", msg}, {"format", "[{x}]"}});
  // The engine gives up; the call stops at the bound, as format-message does, and names it.
  // The second bounds the processor time
  // the handler's function takes on its thread (about 0.4 s here): wall time would also count
  // the waits of a loaded machine, and the request as a whole the start of curl.
  const auto thread_cpu = [] {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
  };
  // Reads the processor time of the calling thread, so ExtractFields has to be called from this
  // same thread between the two readings.
  const auto start = thread_cpu();
  std::string problem;
  const auto direct = core::ExtractFields(extractor, msg, "[{x}]", &problem);
  const auto took = thread_cpu() - start;
  // An empty result together with a filled problem is how the function reports a refusal; the HTTP
  // call below turns the same text into a 400.
  EXPECT_FALSE(direct);
  EXPECT_TRUE(problem.starts_with("extractor: a regular expression exceeds its matching budget"))
      << problem;
  EXPECT_LT(took, std::chrono::seconds(1));
  const auto request_start = std::chrono::steady_clock::now();
  const HttpResult r = Post("extract-fields", body);
  EXPECT_EQ(r.status, 400) << r.body;
  EXPECT_TRUE(brd_test::ApiErrorOf(r).message.starts_with(
      "extractor: a regular expression exceeds its matching budget"))
      << r.body;
  // A generous wall-clock limit: it only makes sure that the request ends, since the tight limit
  // was checked above.
  EXPECT_LT(std::chrono::steady_clock::now() - request_start, std::chrono::seconds(10));
  // The same pattern without the lookahead finds no match either, but here that is an answer, an
  // empty field between the brackets, and not a refusal.
  const auto linear = core::ExtractFields("(?<x>(a+)+$)", msg, "[{x}]", &problem);
  ASSERT_TRUE(linear) << problem;
  EXPECT_EQ(*linear, "[]");
}

// Every message resource has to tell three callers apart: one without a session (401), one logged
// in without the right (403), and one who may use it and gets the real reply.
TEST_F(MessageApiTest, SessionsAndRights) {
  StartApiServer();
  {
    // The inner scope ends the direct use of the users database before the logins begin.
    users::Database db;
    ASSERT_TRUE(db.Open(core::GetUsersDbFile(false), true));
    // The user gets the role "Nobody" and can still log in; it is the single resources that refuse
    // her.
    ASSERT_TRUE(db.AddUser({"nora", "nora", "Nobody"}, Password("nora")));
  }
  const std::string nora = Login("nora");
  const std::string admin = Login("admin");
  struct Resource {
    const char* method;
    const char* name;
    const char* body;
    const char* reply;  // of the admin on an empty storage
    // Only format-message differs: its 404 shows that the admin passed the rights check and that
    // the id was then looked up in vain.
    int status = 200;
  };
  // The storage is empty, so the counters leave out the requested hour instead of returning an
  // entry of zeros. The page for "until" 5 has been read to its end, hence "tm" is 5.
  const std::vector<Resource> resources = {
      {"POST", "read-messages", R"({"until":5})", R"({"tm":5,"msgs":[]})"},
      {"POST", "count-messages", "[1]", "[]"},
      {"POST", "count-messages2", "[1]", "[]"},
      {"GET", "storage-files", nullptr, "[]"},
      {"POST", "format-message", R"({"id":5})",
       R"({"code":2,"category":"generic","message":"No stored message has the id 5."})", 404},
      {"POST", "parse-message", R"({"parser":{},"msg":"x","format":"[{MESSAGE}]"})",
       R"({"result":"[x]"})"},
      {"POST", "extract-fields", R"({"msg":"x","format":"{MESSAGE}"})", R"({"result":"x"})"},
  };
  for (const Resource& res : resources) {
    const std::string target = std::string("/api/") + res.name;
    // GET has no body. The null pointer must not reach std::string, so the optional stays empty in
    // that case.
    std::optional<std::string> body;
    if (res.body) body = res.body;
    // An empty session id stands for a caller who is not logged in.
    EXPECT_EQ(Call("", res.method, target, body).status, 401) << res.name;
    EXPECT_EQ(Call(nora, res.method, target, body).status, 403) << res.name;
    const HttpResult r = Call(admin, res.method, target, body);
    EXPECT_EQ(r.status, res.status) << res.name;
    EXPECT_EQ(r.body, res.reply) << res.name;
  }
}

}  // namespace

namespace {

TEST_F(MessageApiTest, ParserCollectionsAreLoadedOnce) {
  StartApiServer();
  strg::Index& index = Server().StorageIndex();
  ASSERT_TRUE(index.AddNamedBlob("FC", {"fc1", "one", 1}, "#\nu=(?<user>\\w+)\n"));
  strg::Parser parser;
  // Two entries share "fc1", one names a collection the storage does not have and one names none,
  // which covers repeated, missing and empty references in one parser.
  parser.context.collections = {{"a", "fc1", ""}, {"b", "missing", ""}, {"c", "fc1", ""},
                                {"d", "", ""}};
  const core::FieldCollections collected = core::LoadParserCollections(index, parser);
  // One entry is left of the four: the repeated id is loaded once, and the missing and empty ones
  // are left out without failing the load.
  EXPECT_EQ(collected, (core::FieldCollections{{"fc1", "#\nu=(?<user>\\w+)\n"}}));
  // The parse runs without the missing collection's content and without an error.
  auto text = core::ParseMessage(parser, "[{MESSAGE}]", "u=bob", collected);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "[u=bob]");
  // No collections at all is fine too; value() would throw here if the parse had failed.
  EXPECT_EQ(core::ParseMessage(parser, "{MESSAGE}", "x", {}).value(), "x");
}

}  // namespace
