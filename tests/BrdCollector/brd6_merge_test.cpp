// A previous-version configuration merged into collector.config.json runs in the real
// Brd7Collector: the rebuilt listeners open, and a `logger` message to each is stored.

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <string>

#include "core/configuration_v6/config_merge.h"
#include "core/service_control.h"
#include "tests/support/data_root.h"
#include "tests/support/files.h"
#include "tests/support/processes.h"
#include "tests/support/run_tool.h"
#include "tests/support/two_programs.h"
#include "tests/support/udp_peer.h"

namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using brd_test::RunTool;
using brd_test::TwoPrograms;

using Brd6MergeCollectorTest = brd_test::TwoProgramsTest;

// Merges an old document with three listeners into a configuration that already has one, runs both
// programs on the result and checks it from outside through the listener status, the socket table
// and one stored message per open listener. The port in `dropped` is used twice, by the listener
// present before the merge and by the old entry with the invalid type, and neither may survive.
TEST_F(Brd6MergeCollectorTest, MergedListenersOpenAndStoreLoggerMessages) {
  const std::uint16_t udp = brd_test::FreeLoopbackPort(), tcp = brd_test::FreeLoopbackPort();
  const std::uint16_t dropped = brd_test::FreeLoopbackPort();
  // The previous version wrote every number as text; "UDP" in capitals was never a valid type.
  const json::value previous = json::parse(
      R"({"core":{"net_thread_count":"2"},"queue":{"max_size":"5000"},
          "network":{"interfaces":[
            {"type":"udp","addr":"127.0.0.1","port":")" + std::to_string(udp) + R"("},
            {"type":"UDP","addr":"127.0.0.1","port":")" + std::to_string(dropped) + R"("},
            {"type":"tcp","addr":"127.0.0.1","port":")" + std::to_string(tcp) +
      R"(","disconnect_inactive_sec":"60"}]}})");
  // Starting with a listener of its own shows that the merge replaces the list: appending would
  // give 1 + 3 = 4 entries, or 3 without the invalid one, not the 2 asserted below.
  json::value config = json::parse(TwoPrograms::CollectorConfig(TwoPrograms::UdpEntry(dropped)));
  core::v6::MergeCollectorConfig(config, previous);
  ASSERT_EQ(config.at("network").as_array().size(), 2u) << json::serialize(config);

  programs_.StartServer();
  programs_.StartCollector(json::serialize(config));
  // Listeners open some time after the program starts, so both waits must come before the socket
  // table is read.
  programs_.WaitListener("UDP/127.0.0.1/" + std::to_string(udp));
  programs_.WaitListener("TCP/127.0.0.1/" + std::to_string(tcp));

  const std::string listening = RunTool({"ss", "-lntu"}).out;
  // The space after the port keeps a longer number from matching: without it, port 5140 would also
  // be found in 51400.
  EXPECT_NE(listening.find("127.0.0.1:" + std::to_string(udp) + " "), std::string::npos)
      << listening;
  EXPECT_NE(listening.find("127.0.0.1:" + std::to_string(tcp) + " "), std::string::npos)
      << listening;
  EXPECT_EQ(listening.find("127.0.0.1:" + std::to_string(dropped) + " "), std::string::npos)
      << listening;

  EXPECT_EQ(RunTool({"logger", "--udp", "-n", "127.0.0.1", "-P", std::to_string(udp),
                     "marker-merged-udp"})
                .exit_code,
            0);
  // With octet counting each message is preceded by its length, so its end does not depend on a
  // newline.
  EXPECT_EQ(RunTool({"logger", "--tcp", "--octet-count", "-n", "127.0.0.1", "-P",
                     std::to_string(tcp), "marker-merged-tcp"})
                .exit_code,
            0);
  EXPECT_TRUE(TwoPrograms::WaitText("marker-merged-udp").has_value())
      << programs_.collector->Output();
  EXPECT_TRUE(TwoPrograms::WaitText("marker-merged-tcp").has_value())
      << programs_.collector->Output();

  EXPECT_EQ(programs_.collector->Stop(), 0) << programs_.collector->Output();
  EXPECT_EQ(programs_.server->Stop(), 0);
}

}  // namespace
