// The exporter accounts of the server configuration: readers by table, the loader's rules for
// blank and repeated names, the look-up and the equality the feature manager relies on.

#include "features/profiles.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "email/smtp_profile_json.h"
#include "features/http_endpoint_json.h"

namespace {

namespace json = boost::json;

TEST(SmtpProfileReader, Table) {
  struct Case {
    const char* name;
    const char* json;
    std::uint16_t port;
    std::int64_t timeout;
    bool secure;
  };
  // The reader starts from port 587, a timeout of 10000 and secure on, and a value of the wrong
  // kind leaves its default. An integer port is not range-checked but cut to 16 bits: 70000 -
  // 65536 = 4464. The floating 25.0 is ignored even though it is whole.
  const Case cases[] = {
      {"defaults", "{}", 587, 10000, true},
      {"given", R"({"port":25,"timeout":0,"secure":false})", 25, 0, false},
      {"low 16 bits of the port", R"({"port":70000})", 4464, 10000, true},
      {"port as text", R"({"port":"25"})", 587, 10000, true},
      {"port as 25.0", R"({"port":25.0})", 587, 10000, true},
      {"secure as number", R"({"secure":0})", 587, 10000, true},
      {"not an object", "\"x\"", 587, 10000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto p = json::value_to<SmtpProfile>(json::parse(c.json));
    EXPECT_EQ(p.port, c.port);
    EXPECT_EQ(p.timeout, c.timeout);
    EXPECT_EQ(p.secure, c.secure);
  }
  // The initializer lists the timeout before the port. The two closing flags are starttls, given
  // as false, and secure, which has no key here and so keeps its default of true.
  const auto p = json::value_to<SmtpProfile>(json::parse(
      R"({"name":"n","server":"s","login":"l","password":"%p%","from":"f","starttls":false})"));
  EXPECT_EQ(p, (SmtpProfile{"n", "s", "l", "%p%", "f", 10000, 587, false, true}));
  EXPECT_TRUE(p.verify_peer);
  EXPECT_FALSE(json::value_to<SmtpProfile>(json::parse(R"({"verify_peer":false})")).verify_peer);
  EXPECT_TRUE(json::value_to<SmtpProfile>(json::parse(R"({"verify_peer":0})")).verify_peer);
}

TEST(SmtpProfileReader, WrittenInMemoryReadsBack) {
  // A document built by the writer, never printed, is read back whole (the console hands the
  // account under test to its dialog this way).
  SmtpProfile account{"relay", "127.0.0.1", "", "", "f@example.net", 2500, 2525, false, false};
  account.verify_peer = false;
  // The parser stores 2525 as a signed integer, while Boost.JSON holds a value made from an
  // unsigned one as uint64. A reader that tests for one integer kind alone could pass the text
  // cases and fail here.
  EXPECT_EQ(json::value_to<SmtpProfile>(json::value_from(account)), account);
}

TEST(HttpEndpointReader, Authentication) {
  struct Case {
    const char* json;
    std::int32_t authentication;
  };
  // Unlike the port, a whole floating number is taken, so 1.0 gives 1, while 1.5 gives 0.
  // 4294967297 is 2^32 + 1 and keeps its low 32 bits, which are 1. 1e300 and 2^63 do not fit a
  // signed 64-bit integer and give 0.
  const Case cases[] = {{"1", 1},        {"1.0", 1},     {"1.5", 0},      {"\"1\"", 0},
                        {"true", 0},     {"-2", -2},     {"4294967297", 1}, {"1e300", 0},
                        {"9223372036854775808", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const auto e = json::value_to<HttpEndpoint>(
        json::parse(std::string(R"({"authentication":)") + c.json + "}"));
    EXPECT_EQ(e.authentication, c.authentication);
  }
}

TEST(LoadProfiles, NamesAndLookUp) {
  // Of the six elements only "a" and "B" remain: a missing name, an empty name and a plain number
  // are skipped, and the later "a" replaces the earlier one.
  const auto p = feature::LoadProfiles(json::parse(R"({
    "email_accounts":[{"name":"a","server":"first"},{"server":"no name"},{"name":""},
                      {"name":"a","server":"second"},{"name":"B"},7],
    "http_endpoints":{"name":"not an array"}})"));
  ASSERT_EQ(p.email_accounts.size(), 2u);
  EXPECT_EQ(p.email_accounts.at("a").server, "second");
  EXPECT_TRUE(p.http_endpoints.empty());
  EXPECT_EQ(p.FindSmtpProfile("a")->server, "second");
  EXPECT_FALSE(p.FindSmtpProfile("b").has_value());  // case-sensitive
  EXPECT_TRUE(feature::LoadProfiles(json::parse("[]")).email_accounts.empty());
}

TEST(Profiles, EveryFieldTakesPartInEquality) {
  const auto base = feature::LoadProfiles(json::parse(R"({
    "email_accounts":[{"name":"a","password":"%s%"}],
    "http_endpoints":[{"name":"h","authentication":1}]})"));
  // Equality compares the records after reading, so 1.0 against 1 in the text makes no difference.
  EXPECT_EQ(base, feature::LoadProfiles(json::parse(R"({
    "email_accounts":[{"name":"a","password":"%s%"}],
    "http_endpoints":[{"name":"h","authentication":1.0}]})")));
  // Each text departs from the base in one place, so a field left out of the comparison fails
  // under its own trace.
  for (const char* changed : {
           R"({"email_accounts":[{"name":"a","password":"%t%"}],"http_endpoints":[{"name":"h","authentication":1}]})",
           R"({"email_accounts":[{"name":"a","password":"%s%","port":25}],"http_endpoints":[{"name":"h","authentication":1}]})",
           R"({"email_accounts":[{"name":"a","password":"%s%","verify_peer":false}],"http_endpoints":[{"name":"h","authentication":1}]})",
           R"({"email_accounts":[{"name":"a","password":"%s%"}],"http_endpoints":[{"name":"h","authentication":1,"headers":"X: 1"}]})",
           R"({"email_accounts":[{"name":"a","password":"%s%"}],"http_endpoints":[{"name":"h","authentication":1},{"name":"i"}]})"}) {
    SCOPED_TRACE(changed);
    EXPECT_NE(base, feature::LoadProfiles(json::parse(changed)));
  }
}

}  // namespace
