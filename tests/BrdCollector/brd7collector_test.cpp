// The Brd7Collector program itself, with Brd7Server beside it on one data folder: syslog sent
// by the `logger` and `openssl` tools over UDP, TCP and TLS ends up in the hourly message files,
// configuration changes move listeners or are reverted, and a killed collector leaves readable
// files holding every message it had committed.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "collector/collector_config.h"
#include "collector/core_collector_config_json.h"
#include "core/service_control.h"
#include "storage/reader.h"
#include "syslog/preprocessor/preprocessor_config_json.h"
#include "syslog/receiver/receiver_config_json.h"
#include "tests/support/console_run.h"
#include "tests/support/data_root.h"
#include "tests/support/files.h"
#include "tests/support/numbered_sender.h"
#include "tests/support/processes.h"
#include "tests/support/render_shapes.h"
#include "tests/support/run_tool.h"
#include "tests/support/short_wait.h"
#include "tests/support/test_pki.h"
#include "tests/support/tls_clients.h"
#include "tests/support/two_programs.h"
#include "tests/support/udp_peer.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;
using brd_test::ConsoleRun;
using brd_test::ModeText;
using brd_test::ReadText;
using brd_test::RunTool;
using brd_test::ToolResult;
using brd_test::TwoPrograms;
using brd_test::WriteText;
using brd_test::WaitUntil;

class Brd7CollectorTest : public brd_test::DataRootTest {
 protected:
  void TearDown() override {
    collector_.reset();
    server_.reset();
    (void)core::StopCollectorService("Brd7Collector");
    DataRootTest::TearDown();
  }

  static ToolResult Run(std::vector<std::string> args,
                        std::optional<std::string_view> input = std::string_view()) {
    args.insert(args.begin(), BRD_COLLECTOR_PROGRAM);
    return RunTool(args, 120s, input);
  }

  static fs::path CollectorDir() { return brd_test::DataDir() / "collector"; }
  static fs::path ConfigFile() { return TwoPrograms::CollectorConfigFile(); }
  static fs::path StatusFile() { return TwoPrograms::CollectorStatusFile(); }
  static fs::path StorageDir() { return TwoPrograms::StorageDir(); }
  static json::value Status() { return TwoPrograms::CollectorStatus(); }
  static bool ListenerActive(const std::string& name) { return TwoPrograms::ListenerActive(name); }

  void StartServer() { programs_.StartServer(); }
  void StartCollector(const std::string& config) { programs_.StartCollector(config); }
  void WaitListener(const std::string& name) { programs_.WaitListener(name); }

  static std::vector<strg::Message> ReadAll() { return TwoPrograms::ReadAll(); }
  static std::optional<strg::Message> WaitText(const std::string& marker) {
    return TwoPrograms::WaitText(marker);
  }
  static std::int64_t OriginatorIndex(const std::string& id) {
    return TwoPrograms::OriginatorIndex(id);
  }
  static std::string UdpEntry(std::uint16_t port) { return TwoPrograms::UdpEntry(port); }
  static std::string Config(const std::string& network, const std::string& more = "") {
    return TwoPrograms::CollectorConfig(network, more);
  }
  static ToolResult LoggerUdp(std::uint16_t port, const std::string& priority,
                              const std::string& text) {
    return RunTool(
        {"logger", "--udp", "-n", "127.0.0.1", "-P", std::to_string(port), "-p", priority, text});
  }

  TwoPrograms programs_{BRD_SERVER_PROGRAM, BRD_COLLECTOR_PROGRAM};
  std::unique_ptr<ConsoleRun>& server_ = programs_.server;
  std::unique_ptr<ConsoleRun>& collector_ = programs_.collector;
};

TEST_F(Brd7CollectorTest, CommandLines) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
    int exit_code;
  };
  const Case cases[] = {
      {{"run", "now"}, "Too many arguments.\n", 255},
      {{"Run"}, "Unknown command.\n", 255},
  };
  for (const Case& c : cases) {
    const ToolResult r = Run(c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.exit_code, c.exit_code);
  }
  EXPECT_FALSE(fs::exists(CollectorDir())) << "no command line above starts the collector";
}

TEST_F(Brd7CollectorTest, UsageListsEveryCommandUnderTheNameAsRun) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"--help"}, {"-h"}}) {
    SCOPED_TRACE(args.empty() ? "no argument" : args[0]);
    const ToolResult r = Run(args);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out.rfind("Brindle 7 Collector 1.0.2\n"
                          "Receives syslog over UDP, TCP and TLS into the syslog storage; runs as "
                          "a service, or in this console with the command run.\n"
                          "Usage: " BRD_COLLECTOR_PROGRAM " <command>\nCommands:\n",
                          0),
              0u)
        << r.out;
    for (const char* line :
         {"\n  initialize       install, add_firewall, then prepare the folders and default "
          "configuration\n",
          "\n  add_firewall     print the listener ports and protocols to open in the host "
          "firewall\n",
          "\n  remove_firewall  ", "\n  test_initialize  prepare the folders and default "
          "configuration in this process\n", "\n  -h, --help       print this text\n"})
      EXPECT_NE(r.out.find(line), std::string::npos) << line << " in\n" << r.out;
  }
  EXPECT_FALSE(fs::exists(CollectorDir())) << "the usage starts nothing";
}

TEST_F(Brd7CollectorTest, FirewallCommandsPrintTheListenerPorts) {
  // No configuration yet: the ports of the one the collector writes.
  ToolResult r = Run({"add_firewall"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "Brindle 7 Collector: Linux firewalls have no per-program rules; open these "
                   "listener ports in the host firewall (the default configuration; " +
                       ConfigFile().string() +
                       " does not exist yet):\n"
                       "  514/udp on 0.0.0.0: syslog over UDP\n"
                       "SUCCESS\n");
  EXPECT_FALSE(fs::exists(ConfigFile())) << "the command writes nothing";

  WriteText(ConfigFile(),
            Config(R"({"type":"udp","addr":"0.0.0.0","port":514},)"
                   R"({"type":"tls","addr":"::","port":6514},)"
                   R"({"type":"tcp","addr":"127.0.0.1","port":1514})"));
  const std::string ports =
      "  514/udp on 0.0.0.0: syslog over UDP\n"
      "  1514/tcp on 127.0.0.1: syslog over TCP\n"
      "  6514/tcp on ::: syslog over TLS\n"
      "SUCCESS\n";
  r = Run({"add_firewall"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "Brindle 7 Collector: Linux firewalls have no per-program rules; open these "
                   "listener ports in the host firewall (" +
                       ConfigFile().string() + "):\n" + ports);
  r = Run({"remove_firewall"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "Brindle 7 Collector: Linux firewalls have no per-program rules; close these "
                   "listener ports in the host firewall (" +
                       ConfigFile().string() + "):\n" + ports);

  WriteText(ConfigFile(), Config(""));
  r = Run({"add_firewall"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "Brindle 7 Collector: no listener is configured (" + ConfigFile().string() +
                       "); no port to open.\nSUCCESS\n");

  // A file that cannot be read is an error naming the file and the place.
  WriteText(ConfigFile(), "{\"network\": [\n  {\"type\": \"udp\",,}]}");
  r = Run({"add_firewall"});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_EQ(r.out.rfind("Brindle 7 Collector: cannot read its listeners from " +
                            ConfigFile().string() + ".\nERROR ",
                        0),
            0u)
      << r.out;
  EXPECT_NE(r.out.find("\nline 2, column "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("SUCCESS"), std::string::npos) << r.out;
}

TEST_F(Brd7CollectorTest, TestInitializeCreatesFoldersAndDefaultConfigOnly) {
  const ToolResult r = Run({"test_initialize"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(fs::is_directory(CollectorDir() / "logs"));
  EXPECT_TRUE(fs::is_directory(CollectorDir() / "status"));
  const json::value config = json::parse(ReadText(ConfigFile()));
  EXPECT_EQ(config.at("network").at(0).at("port").as_int64(), 514);
  EXPECT_FALSE(fs::exists(StatusFile()));

  // An existing file, even one that is not JSON, is kept.
  WriteText(ConfigFile(), "not json");
  EXPECT_EQ(Run({"test_initialize"}).exit_code, 0);
  EXPECT_EQ(ReadText(ConfigFile()), "not json");
}

// What the collector creates is shared with the data folder's group only. The test's own
// umask is opened wide so that only the program's modes can pass.
TEST_F(Brd7CollectorTest, InitializeAndRunCreateTheirFilesForTheGroup) {
  const brd_test::ScopedUmask umask(0);
  ASSERT_EQ(Run({"test_initialize"}).exit_code, 0);
  EXPECT_EQ(ModeText(brd_test::DataDir()), "770");
  EXPECT_EQ(ModeText(CollectorDir()), "770");
  EXPECT_EQ(ModeText(CollectorDir() / "logs"), "770");
  EXPECT_EQ(ModeText(CollectorDir() / "status"), "770");
  EXPECT_EQ(ModeText(ConfigFile().parent_path()), "770");
  EXPECT_EQ(ModeText(ConfigFile()), "660");

  // An existing file keeps its mode through a run.
  fs::permissions(ConfigFile(), fs::perms::owner_read | fs::perms::owner_write |
                                    fs::perms::group_read | fs::perms::others_read);
  ASSERT_EQ(Run({"run"}, "\n").exit_code, 2);
  EXPECT_EQ(ModeText(ConfigFile()), "644");
  EXPECT_EQ(ModeText(StatusFile()), "660");
  EXPECT_EQ(ModeText(CollectorDir() / "status_history"), "770");
  int logs = 0;
  for (const auto& e : fs::directory_iterator(CollectorDir() / "logs")) {
    ++logs;
    EXPECT_EQ(ModeText(e.path()), "660") << e.path();
  }
  EXPECT_GT(logs, 0);
}

TEST_F(Brd7CollectorTest, InitializeInstallsAndPreparesAndRefusesARunningService) {
  // "install" only records the service: the collector's folders come with "initialize" (or
  // "test_initialize", or the collector's first start).
  ToolResult r = Run({"install"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_FALSE(fs::exists(CollectorDir()));
  r = Run({"initialize"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("Installing service Brd7Collector... SUCCESS\n"), std::string::npos);
  EXPECT_NE(r.out.find("Initializing service Brd7Collector... SUCCESS\n"), std::string::npos);
  EXPECT_TRUE(fs::exists(ConfigFile()));
  EXPECT_TRUE(fs::is_directory(CollectorDir() / "status"));
  EXPECT_TRUE(fs::is_directory(CollectorDir() / "logs"));
  EXPECT_EQ(ModeText(ConfigFile()), "660");
  EXPECT_EQ(ModeText(CollectorDir() / "status"), "770");

  // A running service is left alone, and the failure carries its own code.
  ASSERT_EQ(Run({"start"}).exit_code, 0);
  r = Run({"initialize"});
  EXPECT_NE(r.out.find("Initializing service Brd7Collector... NOT STOPPED\nERROR 1056\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("Initializing service Brd7Collector... SUCCESS"), std::string::npos);
  EXPECT_EQ(r.exit_code, 1056 % 256);
  EXPECT_EQ(Run({"stop"}).exit_code, 0);
  EXPECT_EQ(Run({"uninstall"}).exit_code, 0);
}

TEST_F(Brd7CollectorTest, RunWithoutStorageOpensNoListenerAndExitsWith2) {
  const ToolResult r = Run({"run"}, "\n");
  EXPECT_EQ(r.exit_code, 2);
  const json::value status = Status();
  ASSERT_TRUE(status.is_object()) << ReadText(StatusFile());
  EXPECT_EQ(status.at("i"), json::array());
  EXPECT_EQ(status.at("d"), json::object());
  EXPECT_EQ(status.at("v"), "1.0.2");
  // The final record carries the stop time instead of the start time.
  EXPECT_EQ(status.at("t"), status.at("p"));
  EXPECT_EQ(status.get_object().if_contains("s"), nullptr);
  bool zipped = false;
  for (const auto& e : fs::directory_iterator(CollectorDir() / "status_history"))
    zipped = zipped || e.path().extension() == ".zip";
  EXPECT_TRUE(zipped);
}

// A collector whose every listener fails to open would receive nothing: its service start
// fails, "start" says so with the cause from the service's log, and the status record keeps
// the reason; with one of two listeners open it starts and says how many opened.
TEST_F(Brd7CollectorTest, StartWithEveryListenerFailingFailsAndSaysWhy) {
  StartServer();  // creates the storage
  ASSERT_TRUE(WaitUntil([] { return fs::exists(StorageDir() / "storage7.index"); }, 60s));
  brd_test::UdpReceiver held;
  ASSERT_NE(held.Port(), 0);
  const std::uint16_t free_port = brd_test::FreeLoopbackPort();
  ASSERT_EQ(Run({"install"}).exit_code, 0);
  WriteText(ConfigFile(), Config(UdpEntry(held.Port())));
  ToolResult r = Run({"start"});
  EXPECT_EQ(r.exit_code, 1064 % 256) << r.out;
  EXPECT_NE(r.out.find("Starting service Brd7Collector... ERROR 1064\n"), std::string::npos)
      << r.out;
  // The cause, from the service's log, under the code.
  EXPECT_NE(r.out.find("Failed to start collector: none of the 1 configured listener(s) could "
                       "be opened"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Failed to create interface UDP/127.0.0.1:" +
                       std::to_string(held.Port()) + ". Error 98"),
            std::string::npos)
      << r.out;
  const json::value status = Status();
  ASSERT_TRUE(status.is_object()) << ReadText(StatusFile());
  ASSERT_TRUE(status.as_object().contains("e")) << status;
  EXPECT_TRUE(status.as_object().contains("p")) << status;

  WriteText(ConfigFile(), Config(UdpEntry(held.Port()) + "," + UdpEntry(free_port)));
  r = Run({"start"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(WaitUntil(
      [] {
        const json::value s = Status();
        return s.is_object() && s.as_object().contains("s") && !s.as_object().contains("e");
      },
      30s))
      << ReadText(StatusFile());
  EXPECT_EQ(Run({"stop"}).exit_code, 0);
  std::string logs;
  for (const auto& e : fs::directory_iterator(CollectorDir() / "logs")) logs += ReadText(e.path());
  EXPECT_NE(logs.find("[Main] Collector started with 1 of 2 listener(s) open"), std::string::npos)
      << logs;
  EXPECT_EQ(Run({"uninstall"}).exit_code, 0);
}

TEST_F(Brd7CollectorTest, RunWithUnparsableConfigurationFailsWith1) {
  WriteText(ConfigFile(), "{\"network\": [");
  const ToolResult r = Run({"run"}, "\n");
  EXPECT_EQ(r.exit_code, 1);
}

TEST_F(Brd7CollectorTest, UdpTcpAndTlsMessagesReachTheHourFile) {
  // The TLS listener's certificate and key, one PEM file in the certificates folder.
  const fs::path certs = brd_test::DataDir() / "certificates";
  fs::create_directories(certs);
  const ToolResult made = RunTool(
      {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
       "-days", "2", "-noenc", "-keyout", (certs / "key.pem").string(), "-out",
       (certs / "cert.pem").string(), "-subj", "/CN=localhost"},
      30s, "");
  ASSERT_EQ(made.exit_code, 0);
  WriteText(certs / "collector.pem", ReadText(certs / "cert.pem") + ReadText(certs / "key.pem"));

  const std::uint16_t udp = brd_test::FreeLoopbackPort(), tcp = brd_test::FreeLoopbackPort(), tls = brd_test::FreeLoopbackPort();
  StartServer();
  StartCollector(Config(UdpEntry(udp) + R"(,{"type":"tcp","addr":"127.0.0.1","port":)" +
                        std::to_string(tcp) + R"(},{"type":"tls","addr":"127.0.0.1","port":)" +
                        std::to_string(tls) + R"(,"tls":{"certificate":"collector"}})"));
  WaitListener("UDP/127.0.0.1/" + std::to_string(udp));
  WaitListener("TCP/127.0.0.1/" + std::to_string(tcp));
  WaitListener("TLS/127.0.0.1/" + std::to_string(tls));

  EXPECT_EQ(LoggerUdp(udp, "local3.warning", "marker-udp over datagrams").exit_code, 0);
  EXPECT_EQ(RunTool({"logger", "--tcp", "--octet-count", "-n", "127.0.0.1", "-P",
                     std::to_string(tcp), "-p", "user.err", "marker-tcp in a stream"})
                .exit_code,
            0);
  const ToolResult sent =
      RunTool({"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(tls)}, 20s,
              "<165>marker-tls Ünïcode text\n");
  EXPECT_EQ(sent.exit_code, 0);

  struct Expected {
    std::string marker;
    int severity, facility;
    std::string text;
  };
  const Expected expected[] = {{"marker-udp", 4, 19, ""},
                               {"marker-tcp", 3, 1, ""},
                               {"marker-tls", 5, 20, "marker-tls Ünïcode text"}};
  for (const Expected& e : expected) {
    const auto m = WaitText(e.marker);
    ASSERT_TRUE(m.has_value()) << e.marker << "\n" << collector_->Output();
    EXPECT_EQ(m->severity, e.severity) << e.marker;
    EXPECT_EQ(m->facility, e.facility) << e.marker;
    EXPECT_EQ(m->originator, OriginatorIndex("127.0.0.1")) << e.marker;
    if (!e.text.empty()) {
      EXPECT_EQ(m->text, e.text);
    }
  }
  // The writer's counters of the status record count what was stored, by severity.
  ASSERT_TRUE(WaitUntil(
      [] {
        const json::value s = Status();
        return s.is_object() && s.at("w").at("t").at(4) == 1 && s.at("w").at("t").at(3) == 1 &&
               s.at("w").at("t").at(5) == 1;
      },
      10s))
      << ReadText(StatusFile());

  EXPECT_EQ(collector_->Stop(), 0) << collector_->Output();
  EXPECT_NE(collector_->Output().find("[Main] <<< Collector stopped."), std::string::npos);
  EXPECT_EQ(server_->Stop(), 0);
}

// A regexp_filter whose every step costs microseconds (300 nested groups), or that calls itself
// (also behind an escape that takes "[", among 7,900 groups) or holds thousands of groups: two
// datagrams of words ending in "!" held the intake for 37 to 60 s, and every message after them
// was stored that late. Now each search ends within its time, or the collector refuses the
// pattern and says why; the next message is stored at once.
TEST_F(Brd7CollectorTest, ACostlyFilterPatternDoesNotHoldTheIntake) {
  StartServer();
  int run = 0;
  for (const brd_test::RegexShape& shape : brd_test::RegexShapes()) {
    const std::string name = shape.name;
    if (name != "300 nested groups" && name != "4,000 empty groups" && name != "a recursion" &&
        name != "7,900 groups and a recursion after \\c[")
      continue;
    SCOPED_TRACE(name);
    const std::uint16_t udp = brd_test::FreeLoopbackPort();
    StartCollector(
        R"({"collector":{"status":{"update_interval":200},"dir_watch_poll_interval":1,)"
        R"("regexp_filter":)" +
        json::serialize(json::value(shape.pattern)) + R"(},"network":[)" + UdpEntry(udp) + "]}");
    WaitListener("UDP/127.0.0.1/" + std::to_string(udp));
    const std::string hostile = brd_test::LineOfWords(9985);
    ASSERT_TRUE(brd_test::SendUdp(udp, hostile));
    ASSERT_TRUE(brd_test::SendUdp(udp, hostile));
    const std::string marker = "markerrun" + std::to_string(++run);
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(brd_test::SendUdp(udp, marker + " words after them"));
    // Held by the two searches, the marker came 30 s and more later.
    const auto stored = TwoPrograms::WaitText(marker, 10s);
    ASSERT_TRUE(stored.has_value()) << collector_->Output();
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 10s);
    const std::string output = collector_->Output();
    if (*shape.refusal != '\0') {
      EXPECT_NE(output.find("Regular expression for filtering is invalid: "), std::string::npos)
          << output;
      EXPECT_NE(output.find(shape.refusal), std::string::npos) << output;
    }
    EXPECT_EQ(collector_->Stop(), 0) << output;
  }
  EXPECT_EQ(run, 4);
  EXPECT_EQ(server_->Stop(), 0);
}

// A legal filter pattern that one sender's texts make costly, 20 datagrams a second, beside
// 1,000 good messages a second on the same listener. When every search ran on the backtracking
// engine until its budget, the costly texts held the intake: the socket's receive buffer
// overflowed and a quarter to a half of the good messages were lost where only the kernel's
// counters showed them. Now each datagram is stored, dropped by the filter (counted in "d") or dropped by the
// system (counted in "dr"), however busy the machine is; and with the searches on the
// linear-time engine the good messages are stored.
TEST_F(Brd7CollectorTest, CostlyFilterTextsAtARateLeaveTheGoodMessagesStoredOrCounted) {
  struct Row {
    std::string name;
    std::string pattern;
    bool accept;         // regexp_accept
    std::string costly;  // sent 20 times a second; never matches the pattern
    std::string good;    // the good messages' prefix, which the filter keeps
  };
  const Row rows[] = {
      {"nested repeats on 65,000 bytes of words, matches dropped", R"(^(\w+\s?)*$)", false,
       brd_test::LineOfWords(65000), "good-nested-"},
      {"999 empty capturing groups on 31 bytes of words",
       brd_test::EmptyGroupsPattern(999, true, "()"), true, brd_test::LineOfWords(29),
       "good groups "},
  };
  // A receive buffer of some 600 KB (the system doubles it) holds half a second of the good
  // messages: an intake held up for longer than that loses datagrams, which must be counted.
  constexpr int kGoodPerTick = 20;  // every 20 ms: 1,000 a second
  // 3 s; longer runs by hand (performance.md).
  const int ticks = 50 * brd_test::NumberFromEnvironment("BRD_COSTLY_FILTER_SECONDS", 3);
  const int good_count = kGoodPerTick * ticks;
  StartServer();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::uint16_t udp = brd_test::FreeLoopbackPort();
    const std::string listener = "UDP/127.0.0.1/" + std::to_string(udp);
    StartCollector(R"({"collector":{"status":{"update_interval":200},"dir_watch_poll_interval":1,)"
                   R"("regexp_filter":)" +
                   json::serialize(json::value(row.pattern)) + R"(,"regexp_accept":)" +
                   (row.accept ? "true" : "false") +
                   R"(},"network":[{"type":"udp","addr":"127.0.0.1","port":)" +
                   std::to_string(udp) +
                   R"(,"max_msg_len":65515,"socket_buffer_size":300000}]})");
    WaitListener(listener);
    const std::int64_t rows_before = TwoPrograms::CountRows();

    std::atomic<bool> sending{true};
    std::atomic<std::int64_t> costly_sent{0};
    std::thread costly([&] {
      auto next = std::chrono::steady_clock::now();
      while (sending.load()) {
        if (brd_test::SendUdp(udp, row.costly)) ++costly_sent;
        std::this_thread::sleep_until(next += 50ms);
      }
    });
    auto next = std::chrono::steady_clock::now();
    int good_sent = 0;
    for (int tick = 0; tick < ticks; ++tick) {
      for (int i = 0; i < kGoodPerTick; ++i)
        good_sent += brd_test::SendUdp(udp, "<13>" + row.good + std::to_string(good_sent)) ? 1 : 0;
      std::this_thread::sleep_until(next += 20ms);
    }
    sending = false;
    costly.join();
    const auto sent_at = std::chrono::steady_clock::now();
    ASSERT_EQ(good_sent, good_count);
    const std::int64_t sent = good_sent + costly_sent.load();

    // The status is read first: a message stored after it was written was not dropped.
    std::int64_t dr = -1, filtered = -1, stored = 0;
    const bool balanced = WaitUntil(
        [&] {
          const json::value s = Status();
          if (!s.is_object()) return false;
          dr = s.at("q").at("dr").to_number<std::int64_t>();
          const json::value* c = s.at("d").as_object().if_contains("c");
          filtered = c == nullptr ? 0 : c->to_number<std::int64_t>();
          stored = TwoPrograms::CountRows() - rows_before;
          return dr + filtered + stored >= sent;
        },
        60s);
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - sent_at);
    std::int64_t good_stored = 0;
    for (const strg::Message& m : ReadAll())
      good_stored += m.text.find(row.good) != std::string::npos ? 1 : 0;
    const std::string counts = "sent " + std::to_string(sent) + " (" + std::to_string(good_count) +
                               " good), stored " + std::to_string(stored) + " (" +
                               std::to_string(good_stored) + " good), dr " + std::to_string(dr) +
                               ", dropped by the filter " + std::to_string(filtered) +
                               ", all in " + std::to_string(waited.count()) + " ms";
    EXPECT_TRUE(balanced) << counts;
    EXPECT_EQ(dr + filtered + stored, sent) << counts;
    // The costly texts that were not dropped by the system are dropped by the filter (accepted
    // pattern) or stored; the good ones are kept.
    EXPECT_LE(filtered, row.accept ? costly_sent.load() : 0) << counts;
    // A good message is stored unless the system dropped it, which a machine too busy to run
    // the collector for a second can make it do; then dr names it.
    EXPECT_GE(good_stored + dr, good_count) << counts;
    RecordProperty(row.accept ? "groups" : "nested", counts);
    EXPECT_EQ(collector_->Stop(), 0) << collector_->Output();
  }
  EXPECT_EQ(server_->Stop(), 0);
}

// A collector that is held up (stopped here) cannot take what arrives over UDP; the system drops
// the datagrams its listener's receive buffer has no room for. Each one is counted among the
// discarded messages ("dr"), named in the listener's record ("sd") and in a warning, so that
// what was stored and what was counted add up to what was sent.
TEST_F(Brd7CollectorTest, DatagramsTheSystemDroppedWhileTheIntakeStalledAreCounted) {
  const std::uint16_t udp = brd_test::FreeLoopbackPort();
  const std::string listener = "UDP/127.0.0.1/" + std::to_string(udp);
  StartServer();
  StartCollector(R"({"collector":{"status":{"update_interval":200}},"network":[)"
                 R"({"type":"udp","addr":"127.0.0.1","port":)" +
                 std::to_string(udp) + R"(,"socket_buffer_size":1}]})");
  WaitListener(listener);

  constexpr std::int64_t kSent = 300;
  ASSERT_EQ(::kill(collector_->Pid(), SIGSTOP), 0);
  for (std::int64_t i = 0; i < kSent; ++i)
    ASSERT_TRUE(brd_test::SendUdp(udp, "<14>stalled-" + std::to_string(i) + std::string(200, 'x')));
  ASSERT_EQ(::kill(collector_->Pid(), SIGCONT), 0);

  const auto counted = [&listener](std::int64_t& dr, std::int64_t& sd) {
    dr = sd = -1;
    const json::value s = Status();
    if (!s.is_object()) return;
    dr = s.at("q").at("dr").to_number<std::int64_t>();
    for (const json::value& l : s.at("i").as_array()) {
      if (l.at("n").as_string() != listener) continue;
      const json::value* v = l.as_object().if_contains("sd");
      sd = v == nullptr ? 0 : v->to_number<std::int64_t>();
    }
  };
  std::int64_t dr = -1, sd = -1, stored = 0;
  // The status is read first: a message stored after it was written was not dropped.
  const bool balanced = WaitUntil(
      [&] {
        counted(dr, sd);
        stored = TwoPrograms::CountRows();
        return dr >= 0 && dr + stored >= kSent;
      },
      60s);
  EXPECT_TRUE(balanced) << "stored " << stored << ", dr " << dr;
  EXPECT_EQ(dr + stored, kSent);
  EXPECT_GT(dr, 0) << "the receive buffer held every datagram; nothing was shown";
  EXPECT_EQ(sd, dr);
  const std::string output = collector_->Output();
  EXPECT_NE(output.find("(Interface " + listener + ") The system dropped "), std::string::npos)
      << output;
  EXPECT_EQ(collector_->Stop(), 0);
  EXPECT_EQ(server_->Stop(), 0);
}

TEST_F(Brd7CollectorTest, EditsMoveAListenerAndAFailedApplyIsReverted) {
  const std::uint16_t first = brd_test::FreeLoopbackPort(), second = brd_test::FreeLoopbackPort(), third = brd_test::FreeLoopbackPort();
  StartServer();
  StartCollector(Config(UdpEntry(first)));
  WaitListener("UDP/127.0.0.1/" + std::to_string(first));
  LoggerUdp(first, "user.info", "marker-first");
  ASSERT_TRUE(WaitText("marker-first"));

  const fs::path history = CollectorDir() / "config_history";
  const auto history_count = [&] {
    return std::distance(fs::directory_iterator(history), fs::directory_iterator());
  };

  // A new port: the old listener closes, the new one opens.
  const std::string good = Config(UdpEntry(second));
  WriteText(ConfigFile(), good);
  ASSERT_TRUE(WaitUntil(
      [&] {
        return ListenerActive("UDP/127.0.0.1/" + std::to_string(second)) &&
               !ListenerActive("UDP/127.0.0.1/" + std::to_string(first));
      },
      30s))
      << ReadText(StatusFile());
  LoggerUdp(second, "user.info", "marker-second");
  ASSERT_TRUE(WaitText("marker-second"));

  // Not JSON: logged, nothing changes.
  WriteText(ConfigFile(), "{\"network\": [");
  ASSERT_TRUE(WaitUntil(
      [&] {
        return collector_->Output().find("[Main] Failed to load configuration from") !=
               std::string::npos;
      },
      30s));

  // A section that fails to apply (a negative log size) after `/collector` and before
  // `/network`: the last good configuration comes back and the third port never opens.
  const auto copies_before = history_count();
  // One second on, so the history copy of the revert gets a name of its own.
  std::this_thread::sleep_for(1100ms);
  WriteText(ConfigFile(), Config(UdpEntry(third), R"("logging":{"max_logs_size":-5},)"));
  ASSERT_TRUE(WaitUntil(
      [&] {
        return collector_->Output().find("[Main] Reverting to the last good configuration.") !=
               std::string::npos;
      },
      30s))
      << collector_->Output();
  EXPECT_NE(collector_->Output().find("[Main] Failed to apply configuration from"),
            std::string::npos);
  // The revert writes a fresh copy of the good text once it has applied it.
  EXPECT_TRUE(WaitUntil([&] { return history_count() == copies_before + 1; }, 10s));
  LoggerUdp(second, "user.info", "marker-after-revert");
  ASSERT_TRUE(WaitText("marker-after-revert"));
  EXPECT_FALSE(ListenerActive("UDP/127.0.0.1/" + std::to_string(third)));

  EXPECT_EQ(collector_->Stop(), 0) << collector_->Output();
  EXPECT_EQ(server_->Stop(), 0);
}

TEST_F(Brd7CollectorTest, KillWhileStreamingKeepsCommittedMessagesAndReadableFiles) {
  const std::uint16_t tcp = brd_test::FreeLoopbackPort();
  StartServer();
  StartCollector(Config(R"({"type":"tcp","addr":"127.0.0.1","port":)" + std::to_string(tcp) + "}"));
  WaitListener("TCP/127.0.0.1/" + std::to_string(tcp));

  // A stream in the background, one line per message, paced so that no receive burst holds
  // more messages than the writer's time-id retries can place.
  std::jthread sender([&](std::stop_token stop) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(tcp);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      for (int i = 0; !stop.stop_requested(); ++i) {
        const std::string line = "<14>seq-" + std::to_string(i) + "\n";
        if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size()))
          break;
        std::this_thread::sleep_for(200us);
      }
    }
    ::close(fd);
  });

  // What a reader sees is committed; wait for a good part of it while the stream goes on.
  std::set<std::string> committed;
  ASSERT_TRUE(WaitUntil(
      [&] {
        committed.clear();
        for (const strg::Message& m : ReadAll())
          committed.insert(m.text.substr(m.text.rfind(' ') + 1));
        return committed.size() >= 2000;
      },
      60s))
      << collector_->Output();
  collector_->Kill();
  sender.request_stop();
  sender.join();

  std::set<std::string> after;
  std::size_t rows = 0;
  for (const strg::Message& m : ReadAll()) {
    after.insert(m.text.substr(m.text.rfind(' ') + 1));
    ++rows;
  }
  EXPECT_EQ(rows, after.size()) << "a message was stored twice";
  for (const std::string& text : committed) ASSERT_TRUE(after.count(text)) << text;

  for (const auto& e : fs::recursive_directory_iterator(StorageDir())) {
    if (e.path().extension() != ".swd") continue;
    const ToolResult check = RunTool({"sqlite3", e.path().string(), "PRAGMA integrity_check;"});
    EXPECT_EQ(check.out, "ok\n") << e.path();
  }
  EXPECT_EQ(server_->Stop(), 0);
}

TEST_F(Brd7CollectorTest, HangUpStoresEveryReceivedDatagramAndExitsCleanly) {
  const std::uint16_t udp = brd_test::FreeLoopbackPort();
  StartServer();
  // The second entry's misspelled key is reported with its place and otherwise ignored.
  StartCollector(Config(UdpEntry(udp) + R"(,{"type":"tcp","addr":"127.0.0.1","prot":1})"));
  WaitListener("UDP/127.0.0.1/" + std::to_string(udp));
  EXPECT_NE(collector_->Output().find("[Main] Network configuration: /network/1/prot: not a key"),
            std::string::npos)
      << collector_->Output();

  constexpr int kCount = 3000;
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(udp);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int i = 0; i < kCount; ++i) {
    const std::string datagram = "<14>hup-" + std::to_string(i);
    ASSERT_EQ(::sendto(fd, datagram.data(), datagram.size(), 0,
                       reinterpret_cast<const sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(datagram.size()));
    // Paced a little, so the socket's receive buffer never overflows on a loaded machine.
    if (i % 100 == 99) std::this_thread::sleep_for(2ms);
  }
  ::close(fd);
  // Every datagram is in the collector's buffer (the status counts what was pushed into it).
  ASSERT_TRUE(WaitUntil(
      [] {
        const json::value s = Status();
        return s.is_object() && s.at("q").at("pu").to_number<std::int64_t>() >= kCount;
      },
      30s))
      << ReadText(StatusFile());

  ASSERT_TRUE(collector_->Signal(SIGHUP));
  EXPECT_EQ(collector_->WaitExit(60s), 0) << collector_->Output();
  EXPECT_NE(collector_->Output().find("[Main] <<< Collector stopped."), std::string::npos);
  std::set<std::string> stored;
  std::size_t rows = 0;
  for (const strg::Message& m : ReadAll()) {
    if (m.text.find("hup-") == std::string::npos) continue;
    stored.insert(m.text);
    ++rows;
  }
  EXPECT_EQ(rows, static_cast<std::size_t>(kCount));
  EXPECT_EQ(stored.size(), static_cast<std::size_t>(kCount));
  // The stop of a hang-up zips the run's status history like any clean stop.
  bool zipped = false;
  for (const auto& e : fs::directory_iterator(CollectorDir() / "status_history"))
    zipped = zipped || e.path().extension() == ".zip";
  EXPECT_TRUE(zipped);
  EXPECT_EQ(server_->Stop(), 0);
}

TEST_F(Brd7CollectorTest, RunWithoutATerminalKeepsRunningAtEndOfInputUntilSigterm) {
  collector_ = std::make_unique<ConsoleRun>(BRD_COLLECTOR_PROGRAM,
                                            brd_test::TestRoot() / "collector.out",
                                            ConsoleRun::Input::DevNull);
  ASSERT_TRUE(collector_->Started());
  ASSERT_TRUE(WaitUntil([] { return Status().is_object(); }, 30s)) << collector_->Output();
  // /dev/null has ended long before; the collector still runs a while later.
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(collector_->Exited()) << collector_->Output();
  ASSERT_TRUE(collector_->Signal(SIGTERM));
  EXPECT_EQ(collector_->WaitExit(60s), 2) << "started without storage";
  EXPECT_NE(collector_->Output().find("[Main] <<< Collector stopped."), std::string::npos);
}

TEST_F(Brd7CollectorTest, ASecondRunOnTheSameDataFolderChangesNothing) {
  StartCollector(Config(""));
  ASSERT_TRUE(WaitUntil([] { return Status().is_object(); }, 30s)) << collector_->Output();
  const fs::path history = CollectorDir() / "status_history";
  const auto listing = [&] {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(history)) names.insert(e.path().filename());
    return names;
  };
  ASSERT_TRUE(WaitUntil([&] { return !listing().empty(); }, 30s));
  const std::set<std::string> before = listing();
  const fs::path logs = CollectorDir() / "logs";
  const auto log_count = std::distance(fs::directory_iterator(logs), fs::directory_iterator());

  const ToolResult second = Run({"run"}, "\n");
  EXPECT_EQ(second.exit_code, 1) << second.out;
  EXPECT_NE(second.out.find("Another instance of Brd7Collector is running"), std::string::npos)
      << second.out;
  EXPECT_NE(second.out.find("pid " + std::to_string(collector_->Pid())), std::string::npos)
      << second.out;
  // Nothing of the first was archived or replaced, and no log was opened.
  const std::set<std::string> after = listing();
  for (const std::string& name : before) EXPECT_TRUE(after.count(name)) << name;
  for (const std::string& name : after) EXPECT_NE(fs::path(name).extension(), ".zip") << name;
  EXPECT_EQ(std::distance(fs::directory_iterator(logs), fs::directory_iterator()), log_count);

  EXPECT_EQ(collector_->Stop(), 2) << collector_->Output();
  // The first instance's own stop archives its history as usual.
  std::size_t zips = 0;
  for (const std::string& name : listing()) zips += fs::path(name).extension() == ".zip";
  EXPECT_EQ(zips, 1u);
}

TEST_F(Brd7CollectorTest, ABrokenConfigurationNamesTheFileLineAndColumn) {
  struct Case {
    const char* name;
    std::string text;
    std::string where;
  };
  const Case cases[] = {
      {"missing comma", "{\n  \"network\": [\n    {\"type\": \"udp\" \"port\": 514}\n  ]\n}\n",
       "line 3, column 20"},
      {"cut short", "{\"network\": [", "line 1, column 14"},
      {"text after the object", "{}\n}", "line 2, column 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    brd_test::ClearTestRoot();
    WriteText(ConfigFile(), c.text);
    const ToolResult r = Run({"run"}, "\n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.out.find("[Main] Failed to load configuration from " + ConfigFile().string() +
                         " (" + c.where + ": "),
              std::string::npos)
        << r.out;
  }
}

TEST_F(Brd7CollectorTest, AnUnwritableDataFolderGivesOneLine) {
  // A file where the data folder should be: not even root may create folders below it.
  const fs::path blocked = brd_test::TestRoot() / "not-a-folder";
  WriteText(blocked, "x");
  ::setenv("BRINDLE_PROGRAMDATA", blocked.c_str(), 1);
  const ToolResult r = Run({"run"}, "\n");
  ::setenv("BRINDLE_PROGRAMDATA", brd_test::ProgramDataDir().c_str(), 1);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
  EXPECT_NE(r.out.find("Cannot write the data folder " + (blocked / "Brindle7" / "collector").string() +
                       " as account "),
            std::string::npos)
      << r.out;
}

// The sum of the counts in the collector's warnings about sessions that ended with messages
// they discarded, in `output`.
std::uint64_t DiscardedInWarnings(const std::string& output) {
  static constexpr std::string_view kPart = ") The session ended with ";
  std::uint64_t sum = 0;
  for (std::size_t at = output.find(kPart); at != std::string::npos;
       at = output.find(kPart, at + 1))
    sum += std::strtoull(output.c_str() + at + kPart.size(), nullptr, 10);
  return sum;
}

// Every way the collector ends or refuses the connection of a client that writes as fast as
// the collector takes, over TCP and TLS: the oldest session evicted at the session limit (also
// one of a client that writes now and then, finds our end of stream in a pause, writes what it
// had ready and only then ends its side: it loses nothing), the inactivity limit, the listener removed by a configuration change, the collector's stop, a
// client refused at the session limit (another client holds the one place and
// disconnect_oldest is off), and one that arrives while the session evicted for the client
// before it is still draining: it is not refused but waits to be accepted until that session
// has gone, is served and ends with the stop. A refused client writes at once after its connect: the system
// completes the connection and acknowledges its first bytes before the listener refuses it.
// Every message the client's system saw acknowledged is stored, or counted among the discarded
// messages ("dr") and named in a warning; nothing is stored twice or out of order. A TLS
// client refused at the limit never finishes its handshake, so its system saw no message
// acknowledged.
TEST_F(Brd7CollectorTest, SessionsTheCollectorEndsLoseNothingTheirClientsSawAcknowledged) {
  brd_test::ShortWait drain(core::WaitId::StreamStopDrain, 500ms);
  const brd_test::TestPki& pki = brd_test::GetTestPki();
  ASSERT_TRUE(pki.Ok());
  WriteText(brd_test::DataDir() / "certificates" / "collector.pem",
            brd_test::JoinPemFiles(pki.server_cert, pki.server_key));
  using Kind = brd_test::StreamFlood::Kind;
  enum class End { Evicted, EvictedPausing, Idle, Removed, Stop, Refused, WaitsWhileEvicting };
  struct Case {
    std::string name;
    Kind kind;
    End end;
    std::uint16_t port = 0;
    std::string entry{};
    std::string listener{};
  };
  std::vector<Case> cases;
  for (const Kind kind : {Kind::Tcp, Kind::Tls}) {
    for (const auto& [end, label] :
         {std::pair{End::Evicted, "evicted"}, {End::EvictedPausing, "evicted-pausing"},
          {End::Idle, "idle"}, {End::Removed, "removed"},
          {End::Stop, "stop"}, {End::Refused, "refused"},
          {End::WaitsWhileEvicting, "waits-while-evicting"}}) {
      Case c{.name = std::string(label) + (kind == Kind::Tcp ? "-tcp" : "-tls"),
             .kind = kind,
             .end = end};
      c.port = brd_test::FreeLoopbackPort();
      const char* type = kind == Kind::Tcp ? "tcp" : "tls";
      c.entry = std::string(R"({"type":")") + type + R"(","addr":"127.0.0.1","port":)" +
                std::to_string(c.port);
      if (end == End::Evicted || end == End::EvictedPausing || end == End::WaitsWhileEvicting)
        c.entry += R"(,"max_concurrent_sessions":1,"disconnect_oldest":true)";
      if (end == End::Refused) c.entry += R"(,"max_concurrent_sessions":1,"disconnect_oldest":false)";
      if (end == End::Idle) c.entry += R"(,"disconnect_inactive_sec":1)";
      if (kind == Kind::Tls) c.entry += R"(,"tls":{"certificate":"collector"})";
      c.entry += "}";
      c.listener = std::string(kind == Kind::Tcp ? "TCP" : "TLS") + "/127.0.0.1/" +
                   std::to_string(c.port);
      cases.push_back(std::move(c));
    }
  }
  const auto network = [&cases](const std::set<std::string>& without) {
    std::string entries;
    for (const Case& c : cases) {
      if (without.contains(c.name)) continue;
      if (!entries.empty()) entries += ",";
      entries += c.entry;
    }
    return Config(entries);
  };
  std::set<std::string> removed;
  StartServer();
  StartCollector(network(removed));
  for (const Case& c : cases) WaitListener(c.listener);
  const auto dropped = [] {
    const json::value s = Status();
    return s.is_object() ? s.at("q").at("dr").to_number<std::int64_t>() : -1;
  };

  // One per client: a case's flood, and each client refused in it ("NAME.N"). Every client
  // connects from an address of its own, 127.0.0.N, so that the collector's warnings, which
  // name the client, are told apart however late their lines come.
  struct Outcome {
    End end;
    std::string address;
    std::uint64_t started = 0, acknowledged = 0;
  };
  std::map<std::string, Outcome> outcomes;
  std::map<std::string, std::uint32_t> sources;
  const auto source_of = [&sources](const std::string& client) {
    const auto [it, added] =
        sources.emplace(client, INADDR_LOOPBACK + 10 + static_cast<std::uint32_t>(sources.size()));
    return it->second;
  };
  const auto flood_for = [&](const Case& c, const std::string& client, std::chrono::seconds limit,
                             brd_test::StreamFlood::Mode mode) {
    return std::make_unique<brd_test::StreamFlood>(c.port, c.kind, "<14>case-" + client + " ",
                                                   limit, mode, source_of(client));
  };
  const auto note = [&](const std::string& client, End end, const brd_test::StreamFlood& flood) {
    in_addr a{htonl(sources.at(client))};
    outcomes[client] = {end, ::inet_ntoa(a), flood.Started(), flood.Acknowledged()};
  };
  const auto refused_lines = [](const std::string& output) {
    std::size_t n = 0;
    for (std::size_t at = output.find("has been rejected. Maximum"); at != std::string::npos;
         at = output.find("has been rejected. Maximum", at + 1))
      ++n;
    return n;
  };
  std::vector<std::pair<std::string, std::unique_ptr<brd_test::StreamFlood>>> at_stop;
  std::vector<std::string> waited;  // the clients that came while an evicted session drained
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = collector_->Output().size();
    if (c.end == End::Refused) {
      // The place is held by a connected client that stays silent.
      std::unique_ptr<brd_test::SilentClient> tcp_holder;
      std::unique_ptr<brd_test::RawTlsClient> tls_holder;
      if (c.kind == Kind::Tcp) {
        tcp_holder = std::make_unique<brd_test::SilentClient>(c.port);
      } else {
        tls_holder = std::make_unique<brd_test::RawTlsClient>(c.port);
      }
      ASSERT_TRUE(WaitUntil([&] { return TwoPrograms::ListenerSessions(c.listener) == 1; }, 30s));
      // Refused clients until the system of one saw some of its messages acknowledged (TCP;
      // a TLS client gets no further than its handshake); each is checked.
      std::uint64_t acknowledged = 0;
      for (int n = 1; n <= 16 && (acknowledged == 0 || n <= 3); ++n) {
        const std::string client = c.name + "." + std::to_string(n);
        const auto flood = flood_for(c, client, 60s, brd_test::StreamFlood::Mode::Numbered);
        ASSERT_TRUE(WaitUntil([&] { return flood->Done(); }, 30s)) << collector_->Output();
        note(client, End::Refused, *flood);
        acknowledged += flood->Acknowledged();
        if (c.kind == Kind::Tls) break;
      }
      if (c.kind == Kind::Tcp) {
        EXPECT_GT(acknowledged, 0u) << "no refused client got that far";
      }
      EXPECT_GE(refused_lines(collector_->Output().substr(before)), 1u) << collector_->Output();
      continue;
    }
    const auto limit = c.end == End::Idle ? 1s : 60s;
    const bool paced = c.end == End::EvictedPausing;
    auto flood = flood_for(
        c, c.name, limit,
        paced ? brd_test::StreamFlood::Mode::Paced : brd_test::StreamFlood::Mode::Numbered);
    ASSERT_TRUE(WaitUntil(
        [&] { return flood->Written() > (paced ? 0 : 1024 * 1024) || flood->Done(); }, 30s));
    ASSERT_TRUE(flood->Connected());
    std::unique_ptr<brd_test::SilentClient> newcomer;
    std::unique_ptr<brd_test::StreamFlood> waiting;
    switch (c.end) {
      case End::Evicted:
      case End::EvictedPausing:
        newcomer = std::make_unique<brd_test::SilentClient>(c.port);
        break;
      case End::WaitsWhileEvicting:
        // The newcomer takes the evicted flood's place; the next client comes while the
        // flood still drains, and the listener, at twice its limit, lets it wait until the
        // flood's session has gone, then asks the newcomer to leave for it.
        newcomer = std::make_unique<brd_test::SilentClient>(c.port);
        waiting = flood_for(c, c.name + ".1", 60s, brd_test::StreamFlood::Mode::Numbered);
        break;
      case End::Idle:
        break;
      case End::Removed:
        removed.insert(c.name);
        WriteText(ConfigFile(), network(removed));
        break;
      case End::Stop:
        at_stop.emplace_back(c.name, std::move(flood));  // ended by the stop below
        continue;
      case End::Refused:
        break;
    }
    ASSERT_TRUE(WaitUntil([&] { return flood->Done(); }, 30s)) << collector_->Output();
    note(c.name, c.end, *flood);
    EXPECT_GT(outcomes[c.name].acknowledged, 0u);
    if (waiting) {
      ASSERT_TRUE(WaitUntil([&] { return waiting->Written() > 1024 * 1024; }, 30s))
          << "the client that came while the flood drained was not served";
      waited.push_back(c.name + ".1");
      at_stop.emplace_back(c.name + ".1", std::move(waiting));  // ended by the stop below
    }
  }
  EXPECT_EQ(collector_->Stop(), 0);
  for (const auto& [name, flood] : at_stop) {
    ASSERT_TRUE(WaitUntil([&] { return flood->Done(); }, 30s));
    note(name, End::Stop, *flood);
  }
  // The collector has stopped: its output is whole, and every warning is in it.
  const std::string output = collector_->Output();
  std::map<std::string, std::uint64_t> warned;  // by client address
  std::uint64_t warned_sum = 0;
  static constexpr std::string_view kPart = ") The session ended with ";
  for (std::size_t at = output.find(kPart); at != std::string::npos;
       at = output.find(kPart, at + 1)) {
    const std::uint64_t n = std::strtoull(output.c_str() + at + kPart.size(), nullptr, 10);
    const std::size_t open = output.rfind("(Client ", at);
    const std::size_t slash = output.find('/', open);
    const std::size_t colon = output.rfind(':', at);
    ASSERT_TRUE(open != std::string::npos && slash < colon && colon < at) << output.substr(at);
    warned[output.substr(slash + 1, colon - slash - 1)] += n;
    warned_sum += n;
  }
  EXPECT_EQ(dropped(), static_cast<std::int64_t>(warned_sum)) << "dr and the warnings disagree";

  std::map<std::string, std::vector<std::string>> stored;
  for (const strg::Message& m : ReadAll()) {
    const std::size_t at = m.text.find("case-");
    if (at == std::string::npos) continue;
    const std::size_t space = m.text.find(' ', at);
    if (space == std::string::npos) continue;
    stored[m.text.substr(at + 5, space - at - 5)].push_back(m.text.substr(space + 1));
  }
  for (const auto& [client, o] : outcomes) {
    SCOPED_TRACE(client);
    const std::vector<std::string>& numbers = stored[client];
    // In order, each once; the last one may be cut where the session's last read ended.
    for (std::size_t i = 0; i < numbers.size(); ++i) {
      const std::string expected = std::to_string(i);
      if (i + 1 == numbers.size()) {
        ASSERT_TRUE(expected.starts_with(numbers[i])) << i << ": " << numbers[i];
      } else {
        ASSERT_EQ(numbers[i], expected);
      }
    }
    EXPECT_LE(numbers.size(), o.started);
    const std::uint64_t counted = warned[o.address];
    std::printf("%s (%s): %llu started, %llu acknowledged, %zu stored, %llu discarded\n",
                client.c_str(), o.address.c_str(), static_cast<unsigned long long>(o.started),
                static_cast<unsigned long long>(o.acknowledged), numbers.size(),
                static_cast<unsigned long long>(counted));
    if (o.end == End::EvictedPausing) {
      // It ended its side after our end reached it: it loses nothing it wrote.
      EXPECT_EQ(numbers.size(), o.started) << "an evicted client that wrote on lost messages";
    }
    EXPECT_GE(numbers.size() + counted, o.acknowledged) << "acknowledged messages were lost";
  }
  for (const std::string& client : waited) {
    SCOPED_TRACE(client);
    EXPECT_EQ(output.find("A client request from " + outcomes.at(client).address + ":"),
              std::string::npos)
        << "refused";
    EXPECT_FALSE(stored[client].empty());
  }
  EXPECT_EQ(server_->Stop(), 0);
}

}  // namespace

namespace {

// A collector.config.json made only by the writers of its sections, as the console saves it:
// every listener of "/network" opens, "/collector" filters and a logger message is stored.
TEST_F(Brd7CollectorTest, ConfigurationWrittenByTheSectionWritersIsApplied) {
  const brd_test::TestPki& pki = brd_test::GetTestPki();
  ASSERT_TRUE(pki.Ok());
  const fs::path certs = brd_test::DataDir() / "certificates";
  fs::create_directories(certs);
  WriteText(certs / "collector.pem", brd_test::JoinPemFiles(pki.server_cert, pki.server_key));

  const std::uint16_t udp = brd_test::FreeLoopbackPort(), tcp = brd_test::FreeLoopbackPort(),
                      tls = brd_test::FreeLoopbackPort();
  core::CollectorConfig collector;
  collector.status.update_interval = 200;
  collector.dir_watch_poll_interval = 1;
  collector.blocked_words = {"dropped-by-word"};
  syslog::SyslogReceiverConfig network;
  syslog::TlsIntfConfig s;
  s.addr = "127.0.0.1";
  s.port = tls;
  s.tls.certificate = "collector";
  network.tls.push_back(s);
  syslog::TcpIntfConfig t;
  t.addr = "127.0.0.1";
  t.port = tcp;
  network.tcp.push_back(t);
  syslog::UdpIntfConfig u;
  u.addr = "127.0.0.1";
  u.port = udp;
  network.udp.push_back(u);
  json::object doc;
  doc["version"] = "7";
  doc["collector"] = json::value_from(collector);
  doc["preprocessor"] = json::value_from(syslog::PreprocessorConfig{});
  doc["network"] = json::value_from(network);
  const std::string text = json::serialize(doc);

  StartServer();
  StartCollector(text);
  WaitListener("UDP/127.0.0.1/" + std::to_string(udp));
  WaitListener("TCP/127.0.0.1/" + std::to_string(tcp));
  WaitListener("TLS/127.0.0.1/" + std::to_string(tls));
  const std::string udp_sockets = RunTool({"ss", "-lnu"}).out;
  const std::string tcp_sockets = RunTool({"ss", "-lnt"}).out;
  EXPECT_NE(udp_sockets.find("127.0.0.1:" + std::to_string(udp) + " "), std::string::npos)
      << udp_sockets;
  EXPECT_NE(tcp_sockets.find("127.0.0.1:" + std::to_string(tcp) + " "), std::string::npos)
      << tcp_sockets;
  EXPECT_NE(tcp_sockets.find("127.0.0.1:" + std::to_string(tls) + " "), std::string::npos)
      << tcp_sockets;

  EXPECT_EQ(LoggerUdp(udp, "user.notice", "dropped-by-word here").exit_code, 0);
  EXPECT_EQ(LoggerUdp(udp, "local1.err", "marker-written-udp arrives").exit_code, 0);
  EXPECT_EQ(RunTool({"logger", "--tcp", "--octet-count", "-n", "127.0.0.1", "-P",
                     std::to_string(tcp), "-p", "user.warning", "marker-written-tcp arrives"})
                .exit_code,
            0);
  const auto by_udp = WaitText("marker-written-udp");
  ASSERT_TRUE(by_udp.has_value()) << collector_->Output();
  EXPECT_EQ(by_udp->severity, 3);
  EXPECT_EQ(by_udp->facility, 17);
  ASSERT_TRUE(WaitText("marker-written-tcp").has_value()) << collector_->Output();
  for (const strg::Message& m : ReadAll()) {
    EXPECT_EQ(m.text.find("dropped-by-word"), std::string::npos) << m.text;
  }
  // Applied as written: no revert, and the file is left as the writers made it.
  EXPECT_EQ(collector_->Output().find("Reverting"), std::string::npos) << collector_->Output();
  EXPECT_EQ(ReadText(ConfigFile()), text);
  EXPECT_EQ(collector_->Stop(), 0) << collector_->Output();
}

// A stop while clients send as fast as they can, with long lines and with five-byte ones,
// over TCP and TLS, none of them looking at the end of the stream: the collector ends within
// the drain's 2.5 s and the queue's 10 s whatever they go on sending, reads only what its queue
// can take (nothing is discarded), stores every message it read, and logs no error for it.

TEST_F(Brd7CollectorTest, StopUnderLoadEndsInTimeAndStoresEveryMessageItRead) {
  const brd_test::TestPki& pki = brd_test::GetTestPki();
  ASSERT_TRUE(pki.Ok());
  WriteText(brd_test::DataDir() / "certificates" / "collector.pem",
            brd_test::JoinPemFiles(pki.server_cert, pki.server_key));
  const std::uint16_t tcp = brd_test::FreeLoopbackPort(), tls = brd_test::FreeLoopbackPort();
  StartServer();
  StartCollector(Config(TwoPrograms::TcpEntry(tcp) +
                        R"(,{"type":"tls","addr":"127.0.0.1","port":)" + std::to_string(tls) +
                        R"(,"tls":{"certificate":"collector"}})"));
  WaitListener("TCP/127.0.0.1/" + std::to_string(tcp));
  WaitListener("TLS/127.0.0.1/" + std::to_string(tls));

  using Kind = brd_test::StreamFlood::Kind;
  struct Sender {
    Kind kind;
    const char* message;
  };
  const Sender senders[] = {
      {Kind::Tcp, "<14>a sender over TCP that writes as fast as it can, lines of usual length\n"},
      {Kind::Tcp, "<1>a\n"},
      {Kind::Tls, "<14>a sender over TLS that writes as fast as it can, lines of usual length\n"},
      {Kind::Tls, "<1>a\n"},
  };
  std::vector<std::unique_ptr<brd_test::StreamFlood>> floods;
  for (const Sender& s : senders)
    floods.push_back(std::make_unique<brd_test::StreamFlood>(s.kind == Kind::Tcp ? tcp : tls,
                                                             s.kind, s.message, 40s));
  // Under load: the queue is taking messages from every sender.
  ASSERT_TRUE(WaitUntil(
      [] {
        const json::value s = Status();
        return s.is_object() && s.at("q").at("pu").to_number<std::int64_t>() >= 200000;
      },
      60s))
      << ReadText(StatusFile());
  for (const auto& flood : floods) EXPECT_TRUE(flood->Connected());

  const std::size_t before_stop = collector_->Output().size();
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(collector_->Signal(SIGTERM));
  const int code = collector_->WaitExit(60s);
  const auto took = std::chrono::steady_clock::now() - start;
  for (const auto& flood : floods) flood->Stop();
  EXPECT_EQ(code, 0);
  EXPECT_LT(took, 12500ms) << collector_->Output().substr(before_stop);
  std::printf("stop under load: %.2f s\n", std::chrono::duration<double>(took).count());

  const json::value status = Status();
  ASSERT_TRUE(status.is_object()) << ReadText(StatusFile());
  EXPECT_TRUE(status.as_object().contains("p")) << "not the record of the stop";
  const std::int64_t pushed = status.at("q").at("pu").to_number<std::int64_t>();
  // The floods never stop writing: what the drain's bounds left in their sockets is counted as
  // discarded, and every such message is named in a warning.
  EXPECT_EQ(status.at("q").at("dr").to_number<std::int64_t>(),
            static_cast<std::int64_t>(DiscardedInWarnings(collector_->Output().substr(before_stop))));
  EXPECT_EQ(TwoPrograms::CountRows(), pushed) << "a message read was not stored";

  const std::string stop_lines = collector_->Output().substr(before_stop);
  std::istringstream lines(stop_lines);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_FALSE(line.starts_with("E,")) << line;
    EXPECT_EQ(line.find("did not finish in time"), std::string::npos) << line;
  }
  EXPECT_EQ(server_->Stop(), 0);
}

// A TLS client that opens its connection at start and begins the handshake only with its first
// message, seconds later, is served at once.
TEST_F(Brd7CollectorTest, ATlsClientThatHandshakesLateIsServedAtOnce) {
  const brd_test::TestPki& pki = brd_test::GetTestPki();
  ASSERT_TRUE(pki.Ok());
  WriteText(brd_test::DataDir() / "certificates" / "collector.pem",
            brd_test::JoinPemFiles(pki.server_cert, pki.server_key));
  const std::uint16_t tls = brd_test::FreeLoopbackPort();
  StartServer();
  StartCollector(Config(R"({"type":"tls","addr":"127.0.0.1","port":)" + std::to_string(tls) +
                        R"(,"tls":{"certificate":"collector"}})"));
  WaitListener("TLS/127.0.0.1/" + std::to_string(tls));

  brd_test::RawTlsClient client(tls, brd_test::RawTlsClient::Start::Later);
  std::this_thread::sleep_for(5s);
  ASSERT_TRUE(client.Handshake()) << collector_->Output();
  ASSERT_TRUE(client.Write("<14>marker-late-handshake first message\n"));
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(TwoPrograms::WaitText("marker-late-handshake", 5s).has_value()) << collector_->Output();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  client.Close();
  EXPECT_EQ(collector_->Stop(), 0) << collector_->Output();
  EXPECT_EQ(server_->Stop(), 0);
}

// A TLS 1.3 client whose certificate the collector refuses (it does not chain to the listener's
// CA) writes its messages right behind its handshake, and the collector's system has them
// before the collector reads the end of the handshake (the client hands its last flight and
// its messages to the socket in one write). None is stored; every one its system saw
// acknowledged is counted in `dr` and named in the warning about its session. An allowed client
// on the same listener has every message stored.
TEST_F(Brd7CollectorTest, ARefusedTlsClientsAcknowledgedMessagesAreCountedNotStored) {
  const brd_test::TestPki& pki = brd_test::GetTestPki();
  ASSERT_TRUE(pki.Ok());
  WriteText(brd_test::DataDir() / "certificates" / "collector.pem",
            brd_test::JoinPemFiles(pki.server_cert, pki.server_key));
  WriteText(brd_test::DataDir() / "certificates" / "ca" / "testca.pem",
            brd_test::ReadText(pki.ca_cert));
  const std::uint16_t tls = brd_test::FreeLoopbackPort();
  StartServer();
  StartCollector(Config(R"({"type":"tls","addr":"127.0.0.1","port":)" + std::to_string(tls) +
                        R"(,"tls":{"certificate":"collector","client_auth":2,)"
                        R"("ca_certificate":"testca"}})"));
  WaitListener("TLS/127.0.0.1/" + std::to_string(tls));
  const auto dropped = [] {
    const json::value s = Status();
    return s.is_object() ? s.at("q").at("dr").to_number<std::int64_t>() : -1;
  };
  constexpr int kMessages = 300;
  const auto messages = [](const std::string& marker) {
    std::vector<std::string> out;
    for (int i = 0; i < kMessages; ++i)
      out.push_back("<14>" + marker + " " + std::to_string(i) + "\n");
    return out;
  };

  brd_test::RawTlsClient refused(tls, brd_test::RawTlsClient::Start::Later);
  ASSERT_TRUE(refused.UseCertificate(pki.self_cert.string(), pki.self_key.string()));
  std::vector<std::uint64_t> ends;
  ASSERT_TRUE(refused.HandshakeWithMessages(messages("marker-refused-identity"), ends))
      << collector_->Output();
  EXPECT_TRUE(refused.WaitClosed(10s));
  const std::optional<std::uint64_t> acked =
      brd_test::AcknowledgedBytes(refused.Fd(), refused.SocketBytesWritten());
  ASSERT_TRUE(acked);
  const brd_test::AcknowledgedRecords seen = brd_test::SplitAcknowledged(ends, *acked);
  const std::int64_t expected = static_cast<std::int64_t>(seen.whole + (seen.in_part ? 1 : 0));
  EXPECT_GT(seen.whole, 0u) << "the client's system saw no message acknowledged";
  EXPECT_TRUE(WaitUntil([&] { return dropped() >= expected; }, 20s)) << collector_->Output();
  EXPECT_EQ(dropped(), expected);

  brd_test::RawTlsClient allowed(tls, brd_test::RawTlsClient::Start::Later);
  ASSERT_TRUE(allowed.UseCertificate(pki.client_cert.string(), pki.client_key.string()));
  std::vector<std::uint64_t> allowed_ends;
  ASSERT_TRUE(allowed.HandshakeWithMessages(messages("marker-allowed-identity"), allowed_ends));
  ASSERT_TRUE(WaitText("marker-allowed-identity " + std::to_string(kMessages - 1)))
      << collector_->Output();
  allowed.Close();
  EXPECT_EQ(collector_->Stop(), 0) << collector_->Output();
  const std::string output = collector_->Output();
  const std::string warning = "(Client TLS/127.0.0.1:" + std::to_string(refused.LocalPort()) +
                              ") The session ended with " + std::to_string(expected) +
                              " message(s)";
  EXPECT_NE(output.find(warning), std::string::npos) << output;
  EXPECT_NE(output.find("TLS handshake has been failed"), std::string::npos);
  EXPECT_FALSE(TwoPrograms::WaitText("marker-refused-identity", 1s).has_value());
  EXPECT_TRUE(TwoPrograms::WaitText("marker-allowed-identity 0", 1s).has_value());
  EXPECT_EQ(server_->Stop(), 0);
}

}  // namespace
