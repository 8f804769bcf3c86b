/*
 * Checks how a rule made of a sender address range, an extractor type and an optional expression
 * turns a message text into an originator id. The first tests create one extractor at a time, to
 * pin the id it returns, the errors creation throws and the processor time a search may take. The
 * last test builds the whole rule set from a configuration and looks senders up in it, so range
 * matching, rule order and the skipping of bad rules are seen together. An empty id means that
 * nothing was extracted, whereas a null rule means that no range holds the sender.
 */
#include "collector/dynamic_extractors.h"

#include <string>

#include <gtest/gtest.h>

#include "tests/support/log_capture.h"
#include "tests/support/render_shapes.h"
#include "tests/support/time_bounds.h"

namespace {

using core::DynamicExtractors;
using core::DynamicOriginatorCfg;
namespace ip = boost::asio::ip;

// An empty max makes a range of one address: the "::1" rule below finds ::1 but not ::2. The
// expression matters to type 0, so the rules of other types leave it empty.
DynamicOriginatorCfg Rule(std::string min, std::string max, int type, std::string regexp = "") {
  DynamicOriginatorCfg r;
  r.addr_min = std::move(min);
  r.addr_max = std::move(max);
  r.type = type;
  r.regexp = std::move(regexp);
  return r;
}

// Builds a new extractor for the one text, so no state passes between cases. A rule that cannot be
// created throws from here and fails the calling test.
std::string Extract(const DynamicOriginatorCfg& rule, std::string_view text) {
  return DynamicExtractors::CreateDynamicExtractor(rule).extract(text);
}

TEST(DynamicExtractor, Types) {
  const std::string rfc5424 = "1 2026-01-01T00:00:00Z host1 app 77 ID1 - message";
  // With 300 characters the host alone overruns the 255 limit, so type 3 loses both the slash and
  // the app and gives the same id as type 2.
  const std::string long_host = "1 2026-01-01T00:00:00Z " + std::string(300, 'h') + " app x";
  // One character below the limit: 254 of host plus the slash make 255, so the id ends in "/" and
  // no letter of "app" fits.
  const std::string host254 = "1 2026-01-01T00:00:00Z " + std::string(254, 'h') + " app x";
  struct Case {
    const char* name;
    int type;
    std::string regexp;
    std::string text;
    std::string id;
  };
  // The over-long expression is 16386 characters with its parentheses and would match its text.
  // Its empty id therefore comes from the length, and creating such a rule does not throw.
  const Case cases[] = {
      {"host", 2, "", rfc5424, "host1"},
      {"host and app", 3, "", rfc5424, "host1/app"},
      {"host of an RFC 3164 text", 2, "", "<13>Oct 11 22:14:15 host1 su: x", ""},
      {"nil host", 2, "", "1 2026-01-01T00:00:00Z - app", "-"},
      {"no space after host", 2, "", "1 2026-01-01T00:00:00Z host1", ""},
      {"no space after app", 3, "", "1 2026-01-01T00:00:00Z host1 app", ""},
      {"too short", 2, "", "1 x", ""},
      {"host cut to 255", 2, "", long_host, std::string(255, 'h')},
      {"slash outside 255", 3, "", long_host, std::string(255, 'h')},
      {"slash at 255", 3, "", host254, std::string(254, 'h') + "/"},
      {"expression group 1", 0, "dev=(\\w+)", "x dev=router7 y", "router7"},
      {"expression without match", 0, "dev=(\\w+)", "nothing", ""},
      {"expression without group", 0, "dev=\\w+", "dev=a", ""},
      {"unmatched group", 0, "a(b)?", "a", ""},
      {"expression id cut to 255", 0, "(x+)", std::string(400, 'x'), std::string(255, 'x')},
      {"over-long expression finds nothing", 0, "(" + std::string(16384, 'a') + ")",
       std::string(16384, 'a'), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Extract(Rule("10.0.0.1", "", c.type, c.regexp), c.text), c.id);
  }
}

TEST(DynamicExtractor, CreationErrors) {
  struct Case {
    const char* name;
    DynamicOriginatorCfg rule;
    // Empty where only the throw matters; the message is then left unchecked.
    std::string what;
  };
  const Case cases[] = {
      {"rfc3164 host", Rule("10.0.0.1", "", 1),
       "Originator ID extractor type rfc3164Hostname is not implemented"},
      {"sd origin", Rule("10.0.0.1", "", 4),
       "Originator ID extractor type rfc5424SDOriginIp is not implemented"},
      {"unknown type", Rule("10.0.0.1", "", 9), "Unknown originator ID extractor type 9"},
      {"bad low address", Rule("10.0.0.300", "", 2), ""},
      {"bad high address", Rule("10.0.0.1", "host", 2), ""},
      {"bad expression", Rule("10.0.0.1", "", 0, "(open"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      DynamicExtractors::CreateDynamicExtractor(c.rule);
      // Reached only when creation did not throw. It records the failure without leaving the loop,
      // so the remaining cases still run.
      ADD_FAILURE() << "no exception";
    } catch (const std::exception& e) {
      if (!c.what.empty()) {
        EXPECT_EQ(e.what(), c.what);
      }
    }
  }
}

// The costly and the hidden shapes (tests/support/render_shapes.h) as originator rules: refused
// when the rule is created, naming why, or each search of a long line of words within its
// bound in processor time.
TEST(DynamicExtractor, CostlyShapesAreRefusedOrEndWithinTheirBound) {
  const std::string hostile = brd_test::LineOfWords(9985);
  for (const brd_test::RegexShape& shape : brd_test::RegexShapes()) {
    SCOPED_TRACE(shape.name);
    std::string refused;
    // Declared outside the try block because the search below needs it after creation has
    // succeeded.
    core::DynamicExtractor rule;
    try {
      rule = core::DynamicExtractors::CreateDynamicExtractor(Rule("10.0.0.1", "", 0, shape.pattern));
    } catch (const std::exception& e) {
      refused = e.what();
    }
    // A shape with refusal text must have thrown. If it did not, refused is still empty, the find
    // gives npos and the check fails.
    if (*shape.refusal != '\0') {
      EXPECT_NE(refused.find(shape.refusal), std::string::npos) << refused;
      continue;
    }
    // Has to stop the test here: after an unexpected throw the rule is still default-constructed
    // and must not be searched with.
    ASSERT_EQ(refused, "");
    const auto cpu = brd_test::ThreadCpuTime();
    EXPECT_EQ(rule.extract(hostile), "");
    EXPECT_LT(brd_test::ThreadCpuTime() - cpu, 2 * core::kRegexSearchTime * brd_test::kTimingSlowdown);
  }
}

TEST(DynamicExtractors, FirstRuleWhoseRangeHoldsTheSender) {
  brd_test::LogCapture log;
  core::DynamicOriginatorsCfg cfg;
  cfg.create_originators = false;
  // Five rules go in and four remain. The case notes below number them as listed here, with the
  // skipped one as the first.
  cfg.dynamic_originators = {Rule("10.0.0.1", "10.0.0.9", 7),  // skipped: unknown type
                             Rule("10.0.0.5", "10.0.0.20", 2), Rule("10.0.0.1", "10.0.0.9", 3),
                             Rule("::1", "", 3), Rule("fe80::1%1", "fe80::1%3", 2)};
  const DynamicExtractors extractors(cfg);
  EXPECT_EQ(extractors.Size(), 4u);
  EXPECT_FALSE(extractors.CreateOriginators());
  // Compares the entire log, so a second line from any other rule would fail too. The two literals
  // join into one string, hence one expected line.
  EXPECT_EQ(log.Lines(), std::vector<std::string>{
                             "E [Main] Failed to create originator ID extractor (type 7): Unknown "
                             "originator ID extractor type 7"});

  const std::string text = "1 2026-01-01T00:00:00Z host1 app x";
  struct Case {
    const char* sender;
    std::string id;  // "none" when no rule applies
  };
  const Case cases[] = {
      {"10.0.0.4", "host1/app"},  // third rule only
      {"10.0.0.5", "host1"},      // second and third: the second comes first
      {"10.0.0.20", "host1"},     // bounds are inclusive
      {"10.0.0.21", "none"},
      {"10.0.0.0", "none"},
      {"::1", "host1/app"},
      {"::2", "none"},
      {"fe80::1%2", "host1"},  // scope ids order within the same address
      {"fe80::1%4", "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sender);
    const auto* rule = extractors.Find(ip::make_address(c.sender));
    // A separate word is needed because an empty id could also come from a rule that was found but
    // extracted nothing.
    if (c.id == "none") {
      EXPECT_EQ(rule, nullptr);
    } else {
      ASSERT_NE(rule, nullptr);
      EXPECT_EQ(rule->extract(text), c.id);
    }
  }
  // IPv4 orders before IPv6: an IPv4 range never holds an IPv6 sender.
  EXPECT_EQ(extractors.Find(ip::make_address("::ffff:10.0.0.5")), nullptr);
}

}  // namespace
