/*
 * Checks how a ServerConfig is read from JSON through value_to and how it compares with
 * operator==. A table pairs JSON texts with the change each one should make to a
 * default-constructed config, and an empty change stands for input that leaves the defaults in
 * place. Two further tests send a filled config through value_from and back, and alter one field
 * at a time to show that equality notices it. The table relies on that same equality in its last
 * check.
 */
#include "web_ui/server_config.h"

#include <functional>
#include <string>

#include <boost/json.hpp>
#include <gtest/gtest.h>

namespace {

namespace json = boost::json;
using ui::ServerConfig;

TEST(UiServerConfigReader, Table) {
  struct Case {
    const char* json;
    std::function<void(ServerConfig&)> expect;  // applied to the defaults
  };
  const auto none = [](ServerConfig&) {};
  // Out-of-range numbers are treated differently per member. A port keeps its low 16 bits: 70000 -
  // 65536 = 4464, and -1 gives 65535. A thread_number outside 1 to 10, or a timeout outside 100 to
  // 30000, leaves the default. Inside a tls_config object, a missing or non-numeric timeout
  // becomes 0 instead, which is why rows about other TLS members spell out 5000, the default.
  const Case cases[] = {
      {R"("ui")", none},
      {R"([1,2])", none},
      {R"({})", none},
      {R"({"active":true,"https":true,"local_ip":"127.0.0.1","agent_name":"x"})",
       [](ServerConfig& c) {
         c.active = true;
         c.https = true;
         c.local_ip = "127.0.0.1";
         c.agent_name = "x";
       }},
      {R"({"active":1,"https":"yes","local_ip":7,"agent_name":5})", none},
      {R"({"local_ip":""})", [](ServerConfig& c) { c.local_ip = ""; }},
      {R"({"port":8006.0})", none},
      {R"({"port":"8006"})", none},
      {R"({"port":70000})", [](ServerConfig& c) { c.port = 4464; }},
      {R"({"port":-1})", [](ServerConfig& c) { c.port = 65535; }},
      {R"({"port":0})", [](ServerConfig& c) { c.port = 0; }},
      {R"({"port":18446744073709551615})", [](ServerConfig& c) { c.port = 65535; }},
      {R"({"thread_number":0})", none},
      {R"({"thread_number":11})", none},
      {R"({"thread_number":-1})", none},
      {R"({"thread_number":1})", [](ServerConfig& c) { c.thread_number = 1; }},
      {R"({"thread_number":10.0})", [](ServerConfig& c) { c.thread_number = 10; }},
      {R"({"thread_number":2.5})", none},
      {R"({"thread_number":18446744073709551615})", none},
      {R"({"timeout":99})", none},
      {R"({"timeout":30001})", none},
      {R"({"timeout":100})", [](ServerConfig& c) { c.timeout = 100; }},
      {R"({"timeout":30000})", [](ServerConfig& c) { c.timeout = 30000; }},
      {R"({"timeout":"100"})", none},
      {R"({"tls_config":"x"})", none},
      {R"({"tls_config":{}})", [](ServerConfig& c) { c.tls_config.timeout = 0; }},
      {R"({"tls_config":{"version":11,"timeout":7}})",
       [](ServerConfig& c) { c.tls_config.timeout = 7; }},
      {R"({"tls_config":{"version":14,"timeout":-3}})",
       [](ServerConfig& c) { c.tls_config.timeout = -3; }},
      {R"({"tls_config":{"version":13,"timeout":5000}})",
       [](ServerConfig& c) { c.tls_config.version = 13; }},
      {R"({"tls_config":{"version":13.0,"timeout":5000.0}})",
       [](ServerConfig& c) { c.tls_config.version = 13; }},
      {R"({"tls_config":{"version":"13","timeout":"5000"}})",
       [](ServerConfig& c) { c.tls_config.timeout = 0; }},
      {R"({"tls_config":{"certificate":"web","private_key_pwd":"%key%","timeout":5000}})",
       [](ServerConfig& c) {
         // The percent signs are expected back unchanged: reading the config does not resolve the
         // reference.
         c.tls_config.certificate = "web";
         c.tls_config.private_key_pwd = "%key%";
       }},
      {R"({"tls_config":{"certificate":1,"private_key_pwd":null,"timeout":5000}})", none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    // Both sides start from the same defaults, so a row names just the members that its JSON
    // changes and stays valid if an unrelated default moves.
    ServerConfig expected;
    c.expect(expected);
    const auto got = json::value_to<ServerConfig>(json::parse(c.json));
    // Comparing member by member makes a failure name the member at fault; the whole-object
    // comparison at the end adds operator== to what is tested.
    EXPECT_EQ(got.active, expected.active);
    EXPECT_EQ(got.port, expected.port);
    EXPECT_EQ(got.https, expected.https);
    EXPECT_EQ(got.local_ip, expected.local_ip);
    EXPECT_EQ(got.thread_number, expected.thread_number);
    EXPECT_EQ(got.timeout, expected.timeout);
    EXPECT_EQ(got.agent_name, expected.agent_name);
    EXPECT_EQ(got.tls_config.version, expected.tls_config.version);
    EXPECT_EQ(got.tls_config.certificate, expected.tls_config.certificate);
    EXPECT_EQ(got.tls_config.private_key_pwd, expected.tls_config.private_key_pwd);
    EXPECT_EQ(got.tls_config.timeout, expected.tls_config.timeout);
    EXPECT_TRUE(got == expected);
  }
}

// The writer's value read back without going through text (the console's documents): the port
// is an unsigned integer there.
TEST(UiServerConfigReader, ReadsTheWritersOwnValue) {
  ServerConfig written;
  written.active = true;
  written.port = 8443;
  written.thread_number = 8;
  written.tls_config.certificate = "web";
  const json::value value = json::value_from(written);
  EXPECT_TRUE(json::value_to<ServerConfig>(value) == written) << json::serialize(value);
}

TEST(UiServerConfigReader, EveryFieldTakesPartInEquality) {
  const ServerConfig base;
  // Each value has to differ from the default of its field, otherwise the changed copy would equal
  // the base and the check would fail. A new field needs its own entry here, because nothing else
  // makes this test notice it.
  const std::function<void(ServerConfig&)> changes[] = {
      [](ServerConfig& c) { c.active = true; },
      [](ServerConfig& c) { c.port = 1; },
      [](ServerConfig& c) { c.https = true; },
      [](ServerConfig& c) { c.local_ip = "127.0.0.1"; },
      [](ServerConfig& c) { c.thread_number = 1; },
      [](ServerConfig& c) { c.timeout = 100; },
      [](ServerConfig& c) { c.agent_name = "a"; },
      [](ServerConfig& c) { c.tls_config.version = 13; },
      [](ServerConfig& c) { c.tls_config.certificate = "c"; },
      [](ServerConfig& c) { c.tls_config.private_key_pwd = "p"; },
      [](ServerConfig& c) { c.tls_config.timeout = 1; },
  };
  for (std::size_t i = 0; i < std::size(changes); ++i) {
    // A fresh copy per step keeps earlier changes from hiding a field that equality leaves out.
    ServerConfig changed = base;
    changes[i](changed);
    EXPECT_FALSE(changed == base) << "change " << i;
  }
}

}  // namespace
