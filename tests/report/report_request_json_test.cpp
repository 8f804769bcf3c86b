/*
 * Checks how a report request and a report record turn into JSON and back. Reading tests parse
 * short texts, convert them with json::value_to and compare the result with expected values or the
 * defaults; writing tests compare the serialized text character for character, so key order and
 * number form count as well. The record tests splice in the text WriteRequest gives for the nested
 * request, so only the request tests spell out that part. The tests share nothing but constants
 * and run in any order.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <string>

#include "report/report_request_json.h"
#include "tests/support/json_text.h"

namespace {

namespace json = boost::json;
using std::chrono::local_seconds;
using std::chrono::seconds;

// 2024-05-01T08:30:00 on the local time line.
constexpr local_seconds kMay1{seconds{1714552200}};

TEST(ReportRequestJson, Reader) {
  struct Case {
    const char* name;
    const char* text;
    // The initializers are what an untouched request is expected to hold, so a row that gives only
    // name and text demands that its input changes nothing.
    int type = 0;
    // A request starts at range type 4, but an arriving range object starts at 1: {"range":{}}
    // gives 1, while a missing range or the array [3] leaves 4.
    int range_type = 4;
    local_seconds at{};
    int repeat_num = 1;
    int min_severity = 0;
    std::string template_name = {};
  };
  // Integers count only when written as integers: Boost.JSON parses 2.0 and 1e0 as doubles, which
  // leave type at 0. 4294967298 is 2^32 + 2, so its low 32 bits give 2, whereas
  // 9223372036854775808 is 2^63, held as unsigned, and is not taken at all. A range type of 0 or
  // 101 falls back to 1, and 100 is accepted.
  const Case cases[] = {
      {"not an object", R"([{"type":1}])"},
      {"type with a fraction", R"({"type":2.0})"},
      {"type with an exponent", R"({"type":1e0})"},
      {"type beyond 32 bits keeps the low bits", R"({"type":4294967298})", 2},
      {"negative type", R"({"type":-1})", -1},
      {"type above the signed 64-bit range", R"({"type":9223372036854775808})"},
      {"type as text", R"({"type":"1"})"},
      {"range missing: everything", R"({"type":1})", 1, 4},
      {"range empty: today", R"({"range":{}})", 0, 1},
      {"range not an object", R"({"range":[3]})", 0, 4},
      {"range type 0 ignored", R"({"range":{"type":0}})", 0, 1},
      {"range type 101 ignored", R"({"range":{"type":101}})", 0, 1},
      {"range type 100", R"({"range":{"type":100}})", 0, 100},
      {"at", R"({"at":"2024-05-01T08:30:00"})", 0, 4, kMay1},
      {"at with a blank", R"({"at":"2024-05-01 08:30:00"})"},
      {"at without time", R"({"at":"2024-05-01"})"},
      {"at with month 13", R"({"at":"2024-13-01T08:30:00"})"},
      {"at as number", R"({"at":1714552200})"},
      {"filter as text keeps the default", R"({"filter":"sev<3","repeat_num":5})", 0, 4, {}, 5},
      {"filter object", R"({"filter":{"min_severity":3}})", 0, 4, {}, 1, 3},
      {"template", R"({"template":"#Top talkers"})", 0, 4, {}, 1, 0, "#Top talkers"},
      {"template not text", R"({"template":7})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = json::value_to<report::Request>(json::parse(c.text));
    EXPECT_EQ(r.type, c.type);
    EXPECT_EQ(r.range.type, c.range_type);
    EXPECT_EQ(r.at, c.at);
    EXPECT_EQ(r.repeat_num, c.repeat_num);
    EXPECT_EQ(r.filter.min_severity, c.min_severity);
    // No row sets max_severity, so a constant serves; the row with only min_severity shows that
    // one key leaves the other's default alone.
    EXPECT_EQ(r.filter.max_severity, 7);
    EXPECT_EQ(r.template_name, c.template_name);
  }
}

TEST(ReportRequestJson, WriterKeyOrderAndDefaults) {
  EXPECT_EQ(json::serialize(report::WriteRequest(report::Request{})),
            R"({"type":0,"repeat_unit":3,"repeat_num":1,"day_of_week":0,"day_of_month":1,)"
            R"("filter":{"version":"7","min_severity":0,"max_severity":7,"group":"",)"
            R"("filter":"","originators":[]},"range":{"type":4,"last_num":1,"last_type":2},)"
            R"("template":"","at":"1970-01-01T00:00:00"})");
}

TEST(ReportRequestJson, WrittenRequestReadsBackTheSame) {
  report::Request r;
  r.type = 2;
  r.repeat_unit = 2;
  r.repeat_num = 6;
  r.day_of_week = 7;
  r.day_of_month = 31;
  r.filter.group = "routers";
  r.filter.originators = {"a1", "b2"};
  // With type 100 and a start set, the written range gains a from key that the default request
  // lacks.
  r.range.type = 100;
  r.range.from = kMay1;
  // The serializer passes the non-ASCII letter through as UTF-8 and escapes the quotes, so the raw
  // literal below holds real backslashes.
  r.template_name = "Übersicht \"daily\"";
  r.at = kMay1 + seconds{59};
  const std::string text = json::serialize(report::WriteRequest(r));
  EXPECT_EQ(text,
            R"({"type":2,"repeat_unit":2,"repeat_num":6,"day_of_week":7,"day_of_month":31,)"
            R"("filter":{"version":"7","min_severity":0,"max_severity":7,"group":"routers",)"
            R"("filter":"","originators":["a1","b2"]},"range":{"type":100,"last_num":1,)"
            R"("last_type":2,"from":"2024-05-01T08:30:00"},"template":"Übersicht \"daily\"",)"
            R"("at":"2024-05-01T08:30:59"})");
  // value_from and WriteRequest are two ways to the same text, and they must not drift apart.
  EXPECT_EQ(json::serialize(json::value_from(r)), text);

  const auto back = json::value_to<report::Request>(json::parse(text));
  EXPECT_EQ(back.type, r.type);
  EXPECT_EQ(back.repeat_unit, r.repeat_unit);
  EXPECT_EQ(back.repeat_num, r.repeat_num);
  EXPECT_EQ(back.day_of_week, r.day_of_week);
  EXPECT_EQ(back.day_of_month, r.day_of_month);
  EXPECT_EQ(back.filter.group, r.filter.group);
  EXPECT_EQ(back.filter.originators, r.filter.originators);
  EXPECT_EQ(back.range.type, r.range.type);
  EXPECT_EQ(back.range.from, r.range.from);
  // The text carries no until, so the reader has to supply the open end by itself.
  EXPECT_EQ(back.range.until, strg::RequestRange::kOpenEnd);
  EXPECT_EQ(back.template_name, r.template_name);
  EXPECT_EQ(back.at, r.at);
}

TEST(ReportRecordJson, WriterExactText) {
  using std::chrono::milliseconds;
  using std::chrono::sys_seconds;
  report::Record r;
  // The timestamp is written in milliseconds but the range ends and updated in seconds, hence
  // thirteen digits against ten below.
  r.Tm = report::Record::TimePoint{milliseconds{1714552200123}};
  r.Status = report::kStatusGenerated;
  r.Request.template_name = "#daily";
  r.RangeFrom = sys_seconds{seconds{1714518000}};
  r.RangeUntil = sys_seconds{seconds{1714604400}};
  r.Updated = sys_seconds{seconds{1714552260}};
  r.Messages = 123456789012;
  r.Info = "/data/reports/daily \"1\".html";
  const std::string request = json::serialize(report::WriteRequest(r.Request));
  std::string text = json::serialize(json::value_from(r));
  EXPECT_EQ(text, R"({"timestamp":1714552200123,"status":5,"request":)" + request +
                      R"(,"range_from":1714518000,"range_until":1714604400,"updated":1714552260,)"
                      R"("msg_count":123456789012,"info":"/data/reports/daily \"1\".html"})");
  EXPECT_TRUE(brd_test::AcceptedByJsonTool(text));

  // A row whose range was never resolved shows both open ends.
  report::Record open;
  // The extreme values go out as plain integers, with no null or special text for an open end; a
  // reader must therefore accept the full signed 64-bit range.
  open.RangeFrom = sys_seconds{seconds::min()};
  open.RangeUntil = sys_seconds{seconds::max()};
  text = json::serialize(json::value_from(std::vector<report::Record>{open}));
  EXPECT_EQ(text, R"([{"timestamp":0,"status":0,"request":)" +
                      json::serialize(report::WriteRequest(report::Request{})) +
                      R"(,"range_from":-9223372036854775808,"range_until":9223372036854775807,)"
                      R"("updated":0,"msg_count":0,"info":""}])");
  EXPECT_TRUE(brd_test::AcceptedByJsonTool(text));
}

// A row as a server lists it: each key only in its own JSON kind, anything else keeps the
// default, and a written row reads back whole (open range ends included).
TEST(ReportRecordJson, ReaderTakesEachKeyOnlyInItsKind) {
  using std::chrono::milliseconds;
  using std::chrono::sys_seconds;
  report::Record full;
  full.Tm = report::Record::TimePoint{milliseconds{1714552200123}};
  full.Status = report::kStatusFailed;
  full.Request.type = 3;
  full.Request.day_of_week = 5;
  full.Request.template_name = "#daily";
  full.RangeFrom = sys_seconds{seconds::min()};
  full.RangeUntil = sys_seconds{seconds::max()};
  full.Updated = sys_seconds{seconds{1714552260}};
  full.Messages = 123456789012;
  full.Info = "Failed \"x\"";
  // This trip stays within json::value and skips the text form; comparing the serialized results
  // then covers each key the writer puts out.
  const report::Record back = json::value_to<report::Record>(json::value_from(full));
  EXPECT_EQ(json::serialize(json::value_from(back)), json::serialize(json::value_from(full)));

  const std::string defaults = json::serialize(json::value_from(report::Record{}));
  struct Case {
    const char* name;
    const char* text;
    std::string want;  // the row written back; empty: the default row
  };
  const std::string default_request = json::serialize(report::WriteRequest(report::Request{}));
  // Rejected input leaves its field at the default: 5.0, 1e3 and 2.5 are doubles, and 2^63 and
  // 2^64 - 1 exceed the signed range. A timestamp of -1 is accepted, and status 4294967298, which
  // is 2^32 + 2, becomes 2.
  const Case cases[] = {
      {"not an object", R"([{"timestamp":5}])", ""},
      {"null", "null", ""},
      {"empty object", "{}", ""},
      {"numbers as text", R"({"timestamp":"5","status":"5","msg_count":"7"})", ""},
      {"floating point", R"({"timestamp":5.0,"range_from":1e3,"updated":2.5})", ""},
      {"above the signed range", R"({"timestamp":9223372036854775808,"msg_count":18446744073709551615})",
       ""},
      {"request not an object", R"({"request":"{}","info":5})", ""},
      {"info as text only", R"({"info":"r.html","status":5,"timestamp":-1})",
       R"({"timestamp":-1,"status":5,"request":)" + default_request +
           R"(,"range_from":0,"range_until":0,"updated":0,"msg_count":0,"info":"r.html"})"},
      {"status keeps its low 32 bits", R"({"status":4294967298})",
       R"({"timestamp":0,"status":2,"request":)" + default_request +
           R"(,"range_from":0,"range_until":0,"updated":0,"msg_count":0,"info":""})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const report::Record r = json::value_to<report::Record>(json::parse(c.text));
    // Writing the record back checks all its keys at once, including those the row's text does not
    // mention.
    EXPECT_EQ(json::serialize(json::value_from(r)), c.want.empty() ? defaults : c.want);
  }
}

}  // namespace
