/*
 * Checks how an InterfaceInfo survives the way through JSON: one test writes an object with
 * AppendJson and reads it back, the other feeds hand-written JSON to the reader. Both go through
 * ReadInfo, which parses the text and converts the value. The cases sit at the edges of the field
 * types, where a careless conversion would wrap, round or overflow.
 */
#include "syslog/receiver/interface_info.h"

#include <cstdint>
#include <string>

#include <boost/json.hpp>
#include <gtest/gtest.h>

namespace {

namespace json = boost::json;

syslog::InterfaceInfo ReadInfo(const std::string& text) {
  // json::parse throws on malformed text, so a broken writer fails the test here, before a field
  // is compared.
  return json::value_to<syslog::InterfaceInfo>(json::parse(text));
}

TEST(InterfaceInfoReader, ReadsWhatTheCollectorWrites) {
  syslog::InterfaceInfo written;
  written.name = "TCP/0.0.0.0/1468";
  // The quotes and the line feed must be escaped, or the text would not be valid JSON.
  written.error = "bind \"failed\"\n";
  // The largest 64-bit value: a detour through double would round it to 2^64 and lose it.
  written.messages_received = 18446744073709551615ull;
  written.octets_received = 1234567;
  written.md = 1;
  written.od = 2;
  written.mi = 3;
  written.oi = 4;
  written.last_message_time = 1'700'000'000LL * 10'000'000 + 9'999'999;  // written as seconds
  written.current_sessions = 3;
  written.max_sessions = 65535;
  written.system_dropped = 4294967301ull;  // past the system's 32-bit counter
  written.status = 0;
  std::string text;
  written.AppendJson(text);

  const syslog::InterfaceInfo read = ReadInfo(text);
  EXPECT_EQ(read.name, written.name);
  EXPECT_EQ(read.error, written.error);
  EXPECT_EQ(read.messages_received, written.messages_received);
  EXPECT_EQ(read.octets_received, 1234567u);
  EXPECT_EQ(read.md + read.od + read.mi + read.oi, 10u);
  // The 9,999,999 ticks beyond the whole second are gone after the round trip.
  EXPECT_EQ(read.last_message_time, 1'700'000'000LL * 10'000'000);
  EXPECT_EQ(read.current_sessions, 3);
  EXPECT_EQ(read.max_sessions, 65535);
  EXPECT_EQ(read.system_dropped, 4294967301ull);
  EXPECT_EQ(read.status, 0);

  written.status = 2;
  // Emptied first, because json::parse accepts one value only, not two objects in a row.
  text.clear();
  written.AppendJson(text);
  EXPECT_EQ(ReadInfo(text).status, 2);
}

// Each key sets its field only with a value that fits; the other fields stay as they were.
TEST(InterfaceInfoReader, KeepsDefaultsForValuesThatDoNotFit) {
  struct Case {
    const char* json;
    std::uint64_t mr;
    std::int64_t l;
    std::uint16_t cc;
    std::uint16_t mc;
    std::string name;
  };
  // Whole doubles count as integers: 7.0 gives 7, while 7.5 leaves the 0. Seconds become ticks
  // times 10,000,000, so 922337203685 still fits a signed 64-bit field and 922337203686 would pass
  // its maximum of 9223372036854775807.
  const Case cases[] = {
      {R"([1,2])", 0, 0, 0, 0, ""},
      {R"("UDP/0.0.0.0/514")", 0, 0, 0, 0, ""},
      {R"({})", 0, 0, 0, 0, ""},
      {R"({"mr":-1,"cc":-1,"mc":65536,"n":5})", 0, 0, 0, 0, ""},
      {R"({"mr":7.0,"cc":2.0,"mc":25.5,"n":"x"})", 7, 0, 2, 0, "x"},
      {R"({"mr":7.5,"l":1.5,"cc":"3"})", 0, 0, 0, 0, ""},
      {R"({"mr":1e20,"l":true,"mc":true})", 0, 0, 0, 0, ""},
      {R"({"l":-5})", 0, -50'000'000, 0, 0, ""},
      {R"({"l":922337203685})", 0, 9'223'372'036'850'000'000, 0, 0, ""},
      {R"({"l":922337203686})", 0, 0, 0, 0, ""},
      {R"({"l":1.0e300})", 0, 0, 0, 0, ""},
      {R"({"l":18446744073709551615})", 0, 0, 0, 0, ""},
      {R"({"mr":18446744073709551615,"l":0})", 18446744073709551615ull, 0, 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const syslog::InterfaceInfo info = ReadInfo(c.json);
    EXPECT_EQ(info.messages_received, c.mr);
    EXPECT_EQ(info.last_message_time, c.l);
    EXPECT_EQ(info.current_sessions, c.cc);
    EXPECT_EQ(info.max_sessions, c.mc);
    EXPECT_EQ(info.name, c.name);
    // No case has an error text, so this shows that the other keys leave the field alone.
    EXPECT_EQ(info.error, "");
  }
  // The state flag: 1 or true is listening, anything else is not.
  EXPECT_EQ(ReadInfo(R"({"a":true})").status, 0);
  EXPECT_EQ(ReadInfo(R"({"a":1.0})").status, 0);
  EXPECT_EQ(ReadInfo(R"({"a":0})").status, 2);
  EXPECT_EQ(ReadInfo(R"({"a":"1"})").status, 2);
}

}  // namespace
