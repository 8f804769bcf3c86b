/*
 * Checks the conversion of feature settings between JSON text and records, in both directions. Two
 * tables feed parsed documents through json::value_to and compare the resulting fields, mostly to
 * show that a missing or mistyped key leaves its default instead of failing the read. The writer
 * test pins the exact serialized text, and round trips through json::value_from and back confirm
 * that a record equals itself afterwards. The tests share no state.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "features/feature_cfg_json.h"
#include "features/feature_syslog_cfg_json.h"
#include "tests/support/json_text.h"

namespace {

namespace json = boost::json;

// Every way a feature file can hold its common keys, read into feature::Cfg with the nested
// context and filter records.
TEST(FeatureCfgJson, ReaderTable) {
  // The initialisers are the values expected from an empty object, so a row names only what its
  // text changes. A changed default in feature::Cfg has to be followed here, or many rows fail at
  // once.
  struct Case {
    const char* name;
    const char* text;
    std::string want_name = "";
    std::string kind = "";
    bool active = true;
    // A file that says nothing counts as suspended, and only a JSON false clears it: the rows with
    // 0 and "false" both still expect true.
    bool suspended = true;
    // Severities run from 0 to 7, and a value outside is dropped, not clamped: min_severity 8
    // gives 0, where clamping would give 7.
    int min = 0;
    int max = 7;
    // The list is taken whole or not at all: ["a",2] is expected to give an empty list, not one
    // holding just "a".
    std::vector<std::string> originators = {};
    std::string group = "";
    std::string filter = "";
    std::size_t fields = 0;
    std::string extractor = "";
  };
  const Case cases[] = {
      {.name = "empty object", .text = "{}"},
      {.name = "array instead of an object", .text = R"([{"name":"x","active":false}])"},
      {.name = "all keys",
       .text = R"j({"version":"7","name":"Mail","description":"d","kind":"SE","active":false,
                   "suspended":false,"exp":{},"context":{"extractor":"(?<a>x)","fields":[
                   {"field":"f","value":"{MESSAGE}"}]},"filter":{"min_severity":2,
                   "max_severity":5,"group":"g","originators":["a","b"],"filter":"x"}})j",
       .want_name = "Mail",
       .kind = "SE",
       .active = false,
       .suspended = false,
       .min = 2,
       .max = 5,
       .originators = {"a", "b"},
       .group = "g",
       .filter = "x",
       .fields = 1,
       .extractor = "(?<a>x)"},
      {.name = "suspended given as 0", .text = R"({"suspended":0})"},
      {.name = "suspended given as a string", .text = R"({"suspended":"false"})"},
      {.name = "active missing stays true", .text = R"({"suspended":false})", .suspended = false},
      {.name = "texts of other types", .text = R"({"name":1,"kind":["SE"],"description":null})"},
      {.name = "min_severity 8", .text = R"({"filter":{"min_severity":8}})"},
      {.name = "min_severity -1", .text = R"({"filter":{"min_severity":-1}})"},
      {.name = "max_severity as a string", .text = R"({"filter":{"max_severity":"3"}})"},
      {.name = "max_severity 3.0", .text = R"({"filter":{"max_severity":3.0}})"},
      {.name = "largest integer", .text = R"({"filter":{"max_severity":9223372036854775807}})"},
      {.name = "severities in range", .text = R"({"filter":{"min_severity":0,"max_severity":0}})",
       .max = 0},
      {.name = "originators with a number", .text = R"({"filter":{"originators":["a",2]}})"},
      {.name = "originators as one string", .text = R"({"filter":{"originators":"a"}})"},
      {.name = "fields holding a number", .text = R"({"context":{"fields":[5]}})", .fields = 1},
      {.name = "context as an array", .text = R"({"context":[],"filter":null})"},
      {.name = "filter as a string", .text = R"({"filter":"{SEVERITY_NUM} < 3"})"},
      {.name = "unknown keys", .text = R"({"version":"9","color":"red","n":"x"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // json::parse throws on malformed text, so each row must be valid JSON; only its shape may be
    // wrong. An exception here would also end the test before the remaining rows run.
    const auto cfg = json::value_to<feature::Cfg>(json::parse(c.text));
    EXPECT_EQ(cfg.name, c.want_name);
    EXPECT_EQ(cfg.kind, c.kind);
    EXPECT_EQ(cfg.active, c.active);
    EXPECT_EQ(cfg.suspended, c.suspended);
    EXPECT_EQ(cfg.filter.min_severity, c.min);
    EXPECT_EQ(cfg.filter.max_severity, c.max);
    EXPECT_EQ(cfg.filter.originators, c.originators);
    EXPECT_EQ(cfg.filter.group, c.group);
    EXPECT_EQ(cfg.filter.filter, c.filter);
    // A wrong count ends the whole test, not just this row.
    ASSERT_EQ(cfg.context.fields.size(), c.fields);
    for (const auto& f : cfg.context.fields) {
      // Only the row with "fields":[5] meets both conditions. Its number still yields one entry,
      // with both texts blank; the "all keys" row also has one field but is skipped because it has
      // an extractor.
      if (c.fields == 1 && c.extractor.empty()) {
        EXPECT_EQ(f.field, "");
        EXPECT_EQ(f.value, "");
      }
    }
    EXPECT_EQ(cfg.context.extractor, c.extractor);
    // The timings are fixed whatever the file says.
    EXPECT_EQ(cfg.poll_interval_ms, 2000);
    EXPECT_EQ(cfg.first_retry_delay_ms, 1000);
    EXPECT_EQ(cfg.later_retry_delay_ms, 10000);
    EXPECT_EQ(cfg.read_pass_limit_ms, 1000);
    EXPECT_EQ(cfg.originator_refresh_ms, 5000);
  }
}

// The common part as feature lists show it: "version" first, the nested records by their own
// writers, no timings and no exporter settings.
TEST(FeatureCfgJson, WriterExactTextAndReadBack) {
  feature::Cfg c;
  c.name = "Mail";
  c.description = "to \"ops\"";
  c.kind = "SE";
  c.active = false;
  c.suspended = false;
  c.context.extractor = "(?<a>x)";
  c.context.fields = {{"f", "{a}"}};
  // max_severity is left alone, so the expected text shows its default, 7.
  c.filter.min_severity = 2;
  c.filter.originators = {"gw"};
  const std::string text = json::serialize(json::value_from(c));
  // The comparison is by text, so key order and empty members count too. The piece with the
  // extractor uses the j delimiter because its )" would otherwise end the raw string early.
  EXPECT_EQ(text,
            R"({"version":"7","name":"Mail","description":"to \"ops\"","active":false,)"
            R"j("suspended":false,"kind":"SE","context":{"extractor":"(?<a>x)","extractor_msg":"",)j"
            R"("fields":[{"field":"f","value":"{a}"}],"collections":[]},"filter":{"version":"7",)"
            R"("min_severity":2,"max_severity":7,"group":"","filter":"","originators":["gw"]}})");
  EXPECT_TRUE(brd_test::AcceptedByJsonTool(text));
  EXPECT_EQ(json::value_to<feature::Cfg>(json::parse(text)), c);
  // An untouched record must survive as well, so whatever the writer emits for defaults has to be
  // accepted by the reader.
  EXPECT_EQ(json::value_to<feature::Cfg>(json::value_from(feature::Cfg{})), feature::Cfg{});
}

// A whole forwarding document: the common part, then "fwd" and "exp" each only when an object;
// a "fwd" key of another type keeps its default.
TEST(FeatureCfgJson, SyslogDocumentReaderTable) {
  struct Case {
    const char* name;
    const char* text;
    std::string kind;
    // The order is heartbeat, retry_after, pause_after. In the mistyped row, "1" and 2.5 fall back
    // to 5 and 30 while the valid 9 is kept.
    feature::ForwarderCfg fwd;
    std::string server;
    // Without an "exp" object this stays 3, but an "exp" object lacking the key gives 0.
    std::int32_t format_type;
  };
  const Case cases[] = {
      {"not an object", "[]", "", {}, "", 3},
      {"no fwd, no exp", R"({"kind":"FS","name":"n"})", "FS", {}, "", 3},
      {"fwd and exp", R"({"kind":"FS","fwd":{"heartbeat":1,"retry_after":2,"pause_after":3},
                          "exp":{"server":"h","format_type":1}})",
       "FS", {1, 2, 3}, "h", 1},
      {"fwd of wrong types", R"({"fwd":{"heartbeat":"1","retry_after":2.5,"pause_after":9}})", "",
       {5, 30, 9}, "", 3},
      {"fwd and exp not objects", R"({"fwd":[1],"exp":"x"})", "", {}, "", 3},
      {"exp without format type", R"({"exp":{"server":"h"}})", "", {}, "h", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The common keys sit beside "fwd" and "exp" at the top level, yet land in the nested cfg
    // record.
    const auto doc = json::value_to<feature::SyslogCfg>(json::parse(c.text));
    EXPECT_EQ(doc.cfg.kind, c.kind);
    EXPECT_EQ(doc.fwd, c.fwd);
    EXPECT_EQ(doc.exp.server, c.server);
    EXPECT_EQ(doc.exp.format_type, c.format_type);
  }
  feature::SyslogCfg full;
  full.cfg.kind = "FS";
  full.cfg.name = "n";
  // Three different numbers, so a value landing in the wrong member would break the final
  // comparison.
  full.fwd = {7, 8, 9};
  full.exp.server = "logs";
  full.exp.protocol = feature::SyslogProtocol::Tcp;
  // The timings are not written, so they read back as the record's own defaults.
  EXPECT_EQ(json::value_to<feature::SyslogCfg>(json::value_from(full)), full);
}

}  // namespace
