// The collector and server interfaces of the console: one table of edge cases run on this
// machine (beside the real Brd7Server) and remotely (the real server object with its API on),
// the collector program under the service manager, a TLS client recorded by the real collector
// and read back in both modes, a configuration the running server applies, and the console's
// answers to malformed replies from a scripted peer.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/kcmp.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <utility>
#include <string>
#include <system_error>
#include <vector>

#include "Manager/shell/collector_impl.h"
#include "Manager/shell/manager_impl.h"
#include "core/config_file.h"
#include "Manager/shell/server_impl.h"
#include "core/core_common.h"
#include "core/service_control.h"
#include "platform/service_manager.h"
#include "platform/win32_errors.h"
#include "tests/support/api_server.h"
#include "tests/support/data_root.h"
#include "tests/support/files.h"
#include "tests/support/http_recorder.h"
#include "tests/support/processes.h"
#include "tests/support/run_tool.h"
#include "tests/support/test_pki.h"
#include "tests/support/two_programs.h"
#include "tests/support/udp_peer.h"
#include "users_db/users_database.h"
#include "tests/support/result_checks.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
namespace errc = boost::system::errc;
using boost::system::error_code;
using brd_test::ErrorOf;
using brd_test::ValueOf;
using brd_test::ReadText;
using brd_test::WriteText;
using namespace std::chrono_literals;

using brd_test::kInvalid;
using brd_test::kTooLarge;
// Starting, stopping or changing the start type of an unregistered collector service gives this
// error, while the running and start type queries then answer false without an error.
const error_code kNotInstalled = platform::Win32Err::ServiceDoesNotExist;

// `base` with a member "pad" that makes its compact text exactly `size` bytes.
json::object Padded(json::object base, std::size_t size) {
  // The empty member goes in before measuring, so its key, quotes and any comma are already
  // counted. An empty object becomes {"pad":""}, 10 bytes, and a wanted size of 65537 then takes
  // 65527 letters.
  base["pad"] = "";
  const std::size_t bare = json::serialize(base).size();
  // Each x is one byte in JSON, with no escape, so the length grows by exactly the difference. The
  // size must be at least the bare length, since the unsigned subtraction would wrap for a smaller
  // one.
  base["pad"] = std::string(size - bare, 'x');
  return base;
}

fs::path ServerConfigFile() { return brd_test::DataDir() / "server" / "config" / "server.config.json"; }
fs::path CollectorConfigFile() {
  return brd_test::DataDir() / "collector" / "config" / "collector.config.json";
}
// The folder is the listener's address with each colon turned into a dash, then an underscore and
// the port: ::1 with port 6514 is kept in --1_6514, while the dots of an IPv4 address stay.
fs::path ListenerDir(const std::string& folder) {
  return brd_test::DataDir() / "collector" / "tls-clients" / folder;
}

// The equals sign after comm drops the header, so a live process gives its name and a newline. A
// pid that no longer exists gives empty text, which is how the stop test sees that the process is
// gone.
std::string PsComm(int pid) {
  return brd_test::RunTool({"ps", "-o", "comm=", "-p", std::to_string(pid)}, 10s).out;
}

// ---- The edge cases of both interfaces, run in each mode ----

struct Edge {
  // Shown in the trace of each failure, as the table's lambdas are otherwise hard to tell apart in
  // the output.
  const char* name;
  // A failed ASSERT inside a check returns from that lambda alone, so the entries after it still
  // run. The flag tells the check which mode the object is attached in, for the few limits and
  // answers that differ.
  std::function<void(ManagerImpl& impl, bool remote)> check;
};

const std::vector<Edge>& Edges() {
  static const std::vector<Edge> edges = {
      {"a collector configuration of 65536 bytes is saved, one of 65537 refused",
       [](ManagerImpl& impl, bool) {
         ICollector& c = impl;
         // 65536 bytes is the largest accepted document. Padding to the exact byte checks the
         // limit itself and not just some large size.
         const json::object doc =
             Padded(json::object{{"version", "7"}, {"network", json::array{}}}, 65536);
         ASSERT_TRUE(c.SaveCollectorConfig(doc));
         // The file must hold the compact text byte for byte, so the size that Padded aimed at is
         // also the size on disk.
         EXPECT_EQ(ReadText(CollectorConfigFile()), json::serialize(doc));
         auto loaded = c.LoadCollectorConfig();
         ASSERT_TRUE(loaded) << loaded.error().message();
         EXPECT_EQ(*loaded, doc);
         EXPECT_EQ(ErrorOf(c.SaveCollectorConfig(Padded(json::object{{"version", "7"}}, 65537))),
                   kTooLarge);
         // A refused save must leave the earlier document in place, neither cut short nor
         // replaced.
         EXPECT_EQ(ReadText(CollectorConfigFile()), json::serialize(doc));
       }},
      {"a server configuration of 65536 bytes is saved, one of 65537 refused",
       [](ManagerImpl& impl, bool) {
         IServer& s = impl;
         // The running server may apply what is saved here, so the large document is built from
         // its own configuration plus the pad member, and not from an invented one.
         auto loaded = s.LoadServerConfig();
         ASSERT_TRUE(loaded) << loaded.error().message();
         ASSERT_TRUE(loaded->is_object());
         const json::object doc = Padded(loaded->as_object(), 65536);
         ASSERT_TRUE(s.SaveServerConfig(doc));
         EXPECT_EQ(ReadText(ServerConfigFile()), json::serialize(doc));
         // Built again from the loaded document and not from the padded one, so the saved and the
         // refused text differ by a single byte.
         EXPECT_EQ(ErrorOf(s.SaveServerConfig(Padded(loaded->as_object(), 65537))), kTooLarge);
         EXPECT_EQ(ReadText(ServerConfigFile()), json::serialize(doc));
         ASSERT_TRUE(s.SaveServerConfig(*loaded));  // the document as it was
       }},
      {"an allow-list of 1 MiB is saved, one byte more refused",
       [](ManagerImpl& impl, bool remote) {
         ICollector& c = impl;
         // Remotely the list travels as a JSON string, two quotes longer, and the server
         // reads request bodies of up to 1 MiB: the longest list it can take is 2 bytes
         // shorter, and a longer one is refused before it is sent.
         const std::size_t largest = remote ? 1048574 : 1048576;
         // The letter f needs no JSON escape, so the remote body is the text plus two quotes:
         // 1048574 + 2 = 1048576 bytes, exactly 1 MiB.
         const std::string text(largest, 'f');
         ASSERT_TRUE(c.SetAllowedTlsFingerprints("127.0.0.1", 6514, text));
         const fs::path file = ListenerDir("127.0.0.1_6514") / "fingerprints-allowed.txt";
         // The file holds the bare text in both modes. The quotes of the remote body are not
         // stored.
         EXPECT_EQ(fs::file_size(file), largest);
         EXPECT_EQ(ErrorOf(c.SetAllowedTlsFingerprints("127.0.0.1", 6514, text + "f")), kTooLarge);
         // One byte over 1 MiB is too much in either mode, so this needs no case for the remote
         // limit.
         EXPECT_EQ(ErrorOf(c.SetAllowedTlsNames("127.0.0.1", 6514, std::string(1048577, 'n'))),
                   kTooLarge);
         EXPECT_EQ(fs::file_size(file), largest);
         // The names list was refused before anything was written, so not even an empty file may
         // appear.
         EXPECT_EQ(fs::exists(ListenerDir("127.0.0.1_6514") / "names-allowed.txt"), false);
       }},
      {"the five-line sample counts 3",
       [](ManagerImpl& impl, bool) {
         ICollector& c = impl;
         // The five lines are a, an empty one, one of blanks with a carriage return, "# x", and b
         // without a line end. The two blank ones are skipped and the comment line counts, which
         // gives 3.
         const std::string sample = "a\n\n  \t\r\n# x\nb";
         ASSERT_TRUE(c.SetAllowedTlsNames("127.0.0.1", 6514, sample));
         // The first argument picks the allowed list when true and the known list when false. The
         // last one asks for the number of entries when true and for the text when false.
         auto count = c.GetTlsNames(true, "127.0.0.1", 6514, true);
         ASSERT_TRUE(count) << count.error().message();
         // The number may be held as signed or unsigned depending on where it came from, and
         // to_number accepts either kind as long as the value fits.
         EXPECT_EQ(count->to_number<std::int64_t>(), 3);
         auto text = c.GetTlsNames(true, "127.0.0.1", 6514, false);
         ASSERT_TRUE(text) << text.error().message();
         // The text comes back as it was set, with its blank lines, its carriage return and no
         // added line end.
         EXPECT_EQ(*text, json::value(sample));
         EXPECT_EQ(ReadText(ListenerDir("127.0.0.1_6514") / "names-allowed.txt"), sample);
       }},
      {"a missing list is 0 and the empty text, and clearing it succeeds",
       [](ManagerImpl& impl, bool) {
         ICollector& c = impl;
         ASSERT_TRUE(c.SetAllowedTlsNames("127.0.0.1", 6515, ""));  // the listener's folder
         for (bool names : {false, true}) {
           SCOPED_TRACE(names ? "names" : "fingerprints");
           // One reader for both kinds of list, so names and fingerprints are held to the same
           // answers when the known file is missing.
           auto get = [&](bool count) {
             return names ? c.GetTlsNames(false, "127.0.0.1", 6515, count)
                          : c.GetTlsFingerprints(false, "127.0.0.1", 6515, count);
           };
           auto count = get(true);
           ASSERT_TRUE(count) << count.error().message();
           EXPECT_EQ(count->to_number<std::int64_t>(), 0);
           auto text = get(false);
           ASSERT_TRUE(text) << text.error().message();
           EXPECT_EQ(*text, json::value(""));
         }
         // There is no known file to remove here, and that must count as success: the wanted state
         // already holds.
         EXPECT_TRUE(c.ClearKnownTlsNames("127.0.0.1", 6515));
         EXPECT_TRUE(c.ClearKnownTlsFingerprints("127.0.0.1", 6515));
       }},
      {"a known list is cleared",
       [](ManagerImpl& impl, bool) {
         ICollector& c = impl;
         // Setting an empty allow-list makes the listener's folder and also leaves a file that the
         // clear below must not touch.
         ASSERT_TRUE(c.SetAllowedTlsFingerprints("::1", 6514, ""));
         // The known list is written straight to disk, as the collector would leave it, because
         // the setters used here write allow-lists.
         WriteText(ListenerDir("--1_6514") / "fingerprints-known.txt", "127.0.0.1 sha256:00\n");
         auto count = c.GetTlsFingerprints(false, "::1", 6514, true);
         ASSERT_TRUE(count) << count.error().message();
         EXPECT_EQ(count->to_number<std::int64_t>(), 1);
         ASSERT_TRUE(c.ClearKnownTlsFingerprints("::1", 6514));
         EXPECT_FALSE(fs::exists(ListenerDir("--1_6514") / "fingerprints-known.txt"));
         // Clearing removes the known file alone. Losing the allow-list beside it would change
         // which clients the listener lets in.
         EXPECT_TRUE(fs::exists(ListenerDir("--1_6514") / "fingerprints-allowed.txt"));
       }},
      {"a host name or port 0 is refused, an IPv6 address names its folder",
       [](ManagerImpl& impl, bool) {
         ICollector& c = impl;
         struct Listener {
           std::string address;
           std::uint16_t port;
         };
         // Only a plain address literal with a port other than 0 passes. A host name, an empty
         // text, brackets, a zone suffix and a trailing blank are each refused, and none is
         // trimmed or repaired into a valid address.
         const Listener refused[] = {{"collector.example", 6514}, {"127.0.0.1", 0},
                                     {"", 6514},                  {"[::1]", 6514},
                                     {"fe80::1%eth0", 6514},      {"10.0.0.1 ", 6514}};
         for (const Listener& l : refused) {
           SCOPED_TRACE(l.address + " port " + std::to_string(l.port));
           // The same check stands before reads, writes and clears, for both kinds of list, so no
           // operation can reach a folder built from an unchecked address.
           EXPECT_EQ(ErrorOf(c.GetTlsFingerprints(true, l.address, l.port, false)), kInvalid);
           EXPECT_EQ(ErrorOf(c.GetTlsNames(false, l.address, l.port, true)), kInvalid);
           EXPECT_EQ(ErrorOf(c.SetAllowedTlsFingerprints(l.address, l.port, "x")), kInvalid);
           EXPECT_EQ(ErrorOf(c.SetAllowedTlsNames(l.address, l.port, "x")), kInvalid);
           EXPECT_EQ(ErrorOf(c.ClearKnownTlsFingerprints(l.address, l.port)), kInvalid);
           EXPECT_EQ(ErrorOf(c.ClearKnownTlsNames(l.address, l.port)), kInvalid);
         }
         // The writes above were refused before they could make a folder from the host name.
         EXPECT_FALSE(fs::exists(brd_test::DataDir() / "collector" / "tls-clients" /
                                 "collector.example_6514"));
         // The same address that failed with a zone suffix is accepted without it, and its colons
         // become dashes in the folder name.
         ASSERT_TRUE(c.SetAllowedTlsNames("fe80::1", 6514, "* cn client"));
         EXPECT_EQ(ReadText(ListenerDir("fe80--1_6514") / "names-allowed.txt"), "* cn client");
         ASSERT_TRUE(c.SetAllowedTlsNames("192.168.1.10", 6514, "* dns a.example"));
         EXPECT_EQ(ReadText(ListenerDir("192.168.1.10_6514") / "names-allowed.txt"),
                   "* dns a.example");
       }},
      {"only the exact \"auto\" selects automatic start",
       [](ManagerImpl& impl, bool remote) {
         ICollector& c = impl;
         // The service is registered only to have a start type to read and change. It is not
         // started, so the running query further down must answer false.
         platform::ServiceConfig service;
         service.name = console::kCollectorService;
         service.program = BRD_COLLECTOR_PROGRAM;
         service.start_type = platform::ServiceStartType::Auto;
         ASSERT_TRUE(platform::CreateService(service));
         auto manual = [&] {  // 1 manual, 0 automatic, -1 an error
           auto m = c.IsCollectorStartupManual();
           return m ? int(*m) : -1;
         };
         EXPECT_EQ(manual(), 0);
         ASSERT_TRUE(c.SetCollectorStartupManual("manual"));
         EXPECT_EQ(manual(), 1);
         ASSERT_TRUE(c.SetCollectorStartupManual("auto"));
         EXPECT_EQ(manual(), 0);
         // Called before the branch, as both modes make the same call and differ in the answer.
         // Locally any text other than the exact "auto" means manual, so "Auto" switches the
         // service to manual start.
         auto letter_case = c.SetCollectorStartupManual("Auto");
         if (remote) {
           // The server takes only "auto" and "manual": another text is refused there.
           EXPECT_EQ(ErrorOf(letter_case), kInvalid);
           EXPECT_EQ(manual(), 0);
         } else {
           EXPECT_TRUE(letter_case);
           EXPECT_EQ(manual(), 1);
         }
         // The start type is read from the service manager as well, so the result does not rest on
         // the console's own query alone.
         auto config = platform::QueryServiceConfig(console::kCollectorService);
         ASSERT_TRUE(config);
         EXPECT_EQ(config->start_type,
                   remote ? platform::ServiceStartType::Auto : platform::ServiceStartType::Demand);
         auto running = c.IsCollectorRunning();
         ASSERT_TRUE(running);
         EXPECT_FALSE(*running);
         // The local fixture deletes the service only when collector_installed_ is set, which this
         // entry does not do, so it removes its own registration.
         EXPECT_TRUE(platform::DeleteService(console::kCollectorService));
       }},
      {"status of both services, kept as the last status",
       [](ManagerImpl& impl, bool) {
         IServer& s = impl;
         // The server writes its first status record shortly after its start.
         ASSERT_TRUE(brd_test::WaitUntil(
             [&] {
               // Membership is tested before each at() call, since at() throws on a missing key
               // and the early answers can lack the record.
               auto st = s.GetStatus();
               return st && st->is_object() && st->as_object().contains("server") &&
                      st->at("server").is_object() &&
                      st->at("server").as_object().contains("t");
             },
             30s))
             << s.GetLastStatus();
         auto status = s.GetStatus();
         ASSERT_TRUE(status) << status.error().message();
         ASSERT_TRUE(status->is_object());
         ASSERT_TRUE(status->as_object().contains("collector"));
         EXPECT_TRUE(status->at("collector").is_object());
         ASSERT_TRUE(status->at("server").is_object());
         EXPECT_TRUE(status->at("server").as_object().contains("t")) << *status;
         // GetLastStatus hands back the value of the latest GetStatus without asking anew. Another
         // GetStatus between the two calls could bring a newer record and break the comparison.
         EXPECT_EQ(s.GetLastStatus(), *status);
       }},
      {"the names of e-mail accounts and HTTP endpoints in order",
       [](ManagerImpl& impl, bool) {
         IServer& s = impl;
         // The document is loaded, changed in two members and saved whole, so the rest of the
         // server's settings stay as they are.
         auto loaded = s.LoadServerConfig();
         ASSERT_TRUE(loaded) << loaded.error().message();
         json::object doc = loaded->as_object();
         doc["email_accounts"] =
             json::array{json::object{{"name", "relay"}, {"server", "127.0.0.1"}},
                         json::object{{"name", "backup"}, {"server", "127.0.0.1"}}};
         doc["http_endpoints"] = json::array{json::object{{"name", "hook"}}};
         ASSERT_TRUE(s.SaveServerConfig(doc));
         auto accounts = s.EnumSmtpProfiles();
         ASSERT_TRUE(accounts) << accounts.error().message();
         // The names are given in an order that is not alphabetical, so a sorted result would fail
         // here.
         EXPECT_EQ(*accounts, (console::Names{"relay", "backup"}));
         auto endpoints = s.EnumHttpEndpoints();
         ASSERT_TRUE(endpoints) << endpoints.error().message();
         EXPECT_EQ(*endpoints, console::Names{"hook"});
       }},
  };
  return edges;
}

void RunEdges(ManagerImpl& impl, bool remote) {
  for (const Edge& edge : Edges()) {
    // Puts the entry's name into every failure reported while its check runs, since the lambdas
    // report only their own source position.
    SCOPED_TRACE(edge.name);
    edge.check(impl, remote);
  }
}

// Local mode beside the real server program.
class CollectorServerLocalTest : public brd_test::DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    // The server starts before the attach because this fixture needs the attach to succeed,
    // storage included. The bare fixture further down attaches without any storage.
    programs_.StartServer();
    // A fatal failure inside StartServer returns only from that helper, so it has to be looked for
    // here before going on.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(impl_.AttachLocal()) << "local attach";
  }
  // The order runs from the outside in: first the collector service, then the console's hold on
  // the data, then the server, and last the data folder they all used.
  void TearDown() override {
    // The results are dropped on purpose, because the test may have stopped the collector already
    // or failed halfway through.
    if (collector_installed_) {
      (void)core::StopCollectorService(console::kCollectorService);
      (void)platform::DeleteService(console::kCollectorService);
    }
    impl_.Detach();
    programs_.server.reset();
    DataRootTest::TearDown();
  }

  ManagerImpl impl_;
  // Holds the paths of both programs. Creating it starts nothing: SetUp starts the server and the
  // collector runs only as a service here.
  brd_test::TwoPrograms programs_{BRD_SERVER_PROGRAM, BRD_COLLECTOR_PROGRAM};
  // Set once the install has succeeded, so that a test which never installed the service leaves
  // the service manager alone in TearDown.
  bool collector_installed_ = false;
};

TEST_F(CollectorServerLocalTest, EdgeCases) {
  ICollector& c = impl_;
  EXPECT_TRUE(c.CanControlCollector());
  EXPECT_FALSE(c.CanEditCollectorConfig()) << "no configuration file yet";
  RunEdges(impl_, false);
  // True now because the first table entry saved a configuration. Locally the answer depends on
  // that file, which did not exist at the check before the table ran.
  EXPECT_TRUE(c.CanEditCollectorConfig());
  EXPECT_TRUE(static_cast<IServer&>(impl_).CanEditServerConfig());
}

// The collector program under the service manager, started and stopped by the console.
TEST_F(CollectorServerLocalTest, StartsAndStopsTheCollectorService) {
  ICollector& c = impl_;
  // With no service registered, the three calls that change something fail, while the two queries
  // below succeed with false. A console can therefore show a state for a collector that is not
  // installed.
  EXPECT_EQ(ErrorOf(c.SetCollectorRunning(true)), kNotInstalled);
  EXPECT_EQ(ErrorOf(c.SetCollectorRunning(false)), kNotInstalled);
  EXPECT_EQ(ErrorOf(c.SetCollectorStartupManual("manual")), kNotInstalled);
  ASSERT_TRUE(c.IsCollectorRunning());
  EXPECT_FALSE(ValueOf(c.IsCollectorRunning()));
  ASSERT_TRUE(c.IsCollectorStartupManual());
  EXPECT_FALSE(ValueOf(c.IsCollectorStartupManual()));

  // The collector registers itself through its own install command, so the test covers the
  // registration that the program really makes and not one put together here.
  ASSERT_EQ(brd_test::RunTool({BRD_COLLECTOR_PROGRAM, "install"}, 60s).exit_code, 0);
  collector_installed_ = true;
  ASSERT_TRUE(c.SetCollectorStartupManual("manual"));
  EXPECT_TRUE(ValueOf(c.IsCollectorStartupManual()));
  auto started = c.SetCollectorRunning(true);
  ASSERT_TRUE(started) << started.error().message();
  // There is no wait between the start and this query: SetCollectorRunning must return only when
  // the service manager already reports the service as running.
  EXPECT_TRUE(ValueOf(c.IsCollectorRunning()));
  auto status = platform::QueryServiceStatus(console::kCollectorService);
  ASSERT_TRUE(status);
  ASSERT_GT(status->pid, 0);
  // Shows that the pid reported by the service manager belongs to the collector program and not to
  // some wrapper that launched it.
  EXPECT_EQ(PsComm(status->pid), "Brd7Collector\n");
  // Asking for the state the service is already in is a success. The same holds for the second
  // stop at the end.
  EXPECT_TRUE(c.SetCollectorRunning(true)) << "already running";

  auto stopped = c.SetCollectorRunning(false);
  ASSERT_TRUE(stopped) << stopped.error().message();
  EXPECT_FALSE(ValueOf(c.IsCollectorRunning()));
  // The pid was taken before the stop, so this looks for the old process itself. It must have
  // ended by the time the stop returns.
  EXPECT_EQ(PsComm(status->pid), "") << "the collector process is gone";
  EXPECT_TRUE(c.SetCollectorRunning(false)) << "already stopped";
}

// The running server picks up a configuration the console saved: its status shows the apply
// and the report engine that "/reports" turned off stopped.
TEST_F(CollectorServerLocalTest, SavedServerConfigurationIsAppliedByTheRunningServer) {
  IServer& s = impl_;
  // Gives null when the status cannot be had. The callers then find no object in it and simply
  // poll again.
  auto server_status = [&]() -> json::value {
    auto status = s.GetStatus();
    return status ? status->at("server") : json::value();
  };
  // The value from the first apply, taken as seconds since the epoch. It is the mark that the
  // later apply has to exceed.
  std::int64_t first_apply = 0;
  ASSERT_TRUE(brd_test::WaitUntil(
      [&] {
        const json::value st = server_status();
        const json::object* o = st.if_object();
        // The value must be 1 first, or the later wait for 0 could be met by a state that was
        // there before the save.
        if (o == nullptr || !o->contains("c") || !o->contains("e") || o->at("e") != 1)
          return false;
        first_apply = o->at("c").to_number<std::int64_t>();
        return first_apply != 0;
      },
      60s))
      << s.GetLastStatus();
  // The history copy is named by the second of the apply: let ours get a second of its own.
  ASSERT_TRUE(brd_test::WaitUntil(
      [&] {
        // With a first apply at second 100 the test goes on once the clock reaches 101. An apply
        // after that gets a larger number, which the strict comparison below depends on.
        return std::chrono::system_clock::now() >=
               std::chrono::sys_seconds(std::chrono::seconds(first_apply + 1));
      },
      10s));

  auto loaded = s.LoadServerConfig();
  ASSERT_TRUE(loaded) << loaded.error().message();
  json::object doc = loaded->as_object();
  json::object reports;
  // A missing member or one that is no object gives a null pointer, and the new object then starts
  // empty. Testing contains first also keeps operator[] from adding a null member to the document.
  if (const json::object* old = doc.contains("reports") ? doc["reports"].if_object() : nullptr)
    reports = *old;
  // Only this member changes. Other report settings are copied over, so the server sees the engine
  // switched off and nothing else altered.
  reports["active"] = false;
  doc["reports"] = reports;
  ASSERT_TRUE(s.SaveServerConfig(doc));

  EXPECT_TRUE(brd_test::WaitUntil(
      [&] {
        const json::value st = server_status();
        const json::object* o = st.if_object();
        // Both conditions must hold in the same status record: the engine is off, and the apply is
        // later than the first one. Either alone could be true without the saved document having
        // been applied.
        return o != nullptr && o->contains("c") && o->contains("e") && o->at("e") == 0 &&
               o->at("c").to_number<std::int64_t>() > first_apply;
      },
      60s))
      << s.GetLastStatus() << "\n"
      << programs_.server->Output();
  // Applying must not rewrite the file, so its text is still exactly what the console saved.
  EXPECT_EQ(ReadText(ServerConfigFile()), json::serialize(doc));
}

// Local mode on a data folder that no service has written yet: the mode holds without the
// storage, and every file the operations read is missing.
class CollectorServerBareLocalTest : public brd_test::DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    // A server that keeps no storage: local mode without an index.
    ASSERT_TRUE(core::SaveStorageConfig({}));
    (void)impl_.AttachLocal();  // no storage folder: the mode is local all the same
    // The attach result is ignored above, so this is the check that the fixture really is in local
    // mode before a test uses it.
    ASSERT_TRUE(static_cast<IManager&>(impl_).IsLocal());
  }
  void TearDown() override {
    impl_.Detach();
    DataRootTest::TearDown();
  }
  ManagerImpl impl_;
};

TEST_F(CollectorServerBareLocalTest, MissingAndBadFiles) {
  IServer& s = impl_;
  ICollector& c = impl_;
  auto status = s.GetStatus();
  ASSERT_TRUE(status);
  // Missing status files are no error: each service gets an empty object, and both members are
  // present, so a caller can look them up without testing first.
  EXPECT_EQ(json::serialize(*status), R"({"collector":{},"server":{}})");

  // A status file that is no object, or no JSON, or too large, counts as missing.
  const fs::path server_status = brd_test::DataDir() / "server" / "status" / "server.status.json";
  const fs::path collector_status =
      brd_test::DataDir() / "collector" / "status" / "collector.status.json";
  // This file stays good throughout, which shows that the two files are judged separately: a bad
  // server status must not take the collector's status with it.
  WriteText(collector_status, R"({"t":5})");
  // An array, a text cut off in the middle, and an object one byte above the 65536 limit.
  for (const std::string& bad : {std::string("[1,2]"), std::string("{\"t\":"),
                                json::serialize(Padded(json::object{{"t", 1}}, 65537))}) {
    WriteText(server_status, bad);
    EXPECT_EQ(json::serialize(ValueOf(s.GetStatus())), R"({"collector":{"t":5},"server":{}})");
  }
  // The status kept is the one from the last pass of the loop, with the bad part already replaced
  // by an empty object.
  EXPECT_EQ(json::serialize(s.GetLastStatus()), R"({"collector":{"t":5},"server":{}})");

  EXPECT_FALSE(s.CanEditServerConfig());
  EXPECT_FALSE(c.CanEditCollectorConfig());
  // Loading a missing configuration is an error, while listing the names from it gives an empty
  // list without one.
  EXPECT_EQ(ErrorOf(s.LoadServerConfig()), errc::no_such_file_or_directory);
  EXPECT_EQ(ErrorOf(c.LoadCollectorConfig()), errc::no_such_file_or_directory);
  EXPECT_TRUE(ValueOf(s.EnumSmtpProfiles()).empty());

  // The size limit holds for reading as well as for saving, so a file that grew by other means is
  // refused too.
  WriteText(CollectorConfigFile(), json::serialize(Padded(json::object{}, 65537)));
  EXPECT_EQ(ErrorOf(c.LoadCollectorConfig()), kTooLarge);
  WriteText(CollectorConfigFile(), R"({"version":)");
  // Only the category is compared: the error must come from the JSON parser, whichever of its
  // codes it picks for a cut-off text. Category objects are unique, so comparing addresses is
  // enough.
  EXPECT_EQ(&ErrorOf(c.LoadCollectorConfig()).category(), &error_code(json::error::syntax).category());
  // The access test does not look at the contents. A broken document can still be replaced, so it
  // must stay editable.
  EXPECT_TRUE(c.CanEditCollectorConfig());

  // Only objects with a text as name count. The entry without a name, the one whose name is a
  // number and the bare text are skipped, which leaves b and a in file order. An account list that
  // is an object and not an array gives no names.
  WriteText(ServerConfigFile(), R"({"http_endpoints":[{"name":"b"},{"x":1},{"name":2},"c",{"name":"a"}],
                                   "email_accounts":{"name":"x"}})");
  EXPECT_TRUE(s.CanEditServerConfig());
  EXPECT_EQ(ValueOf(s.EnumHttpEndpoints()), (console::Names{"b", "a"}));
  EXPECT_TRUE(ValueOf(s.EnumSmtpProfiles()).empty());
  if (::geteuid() != 0) {  // root may write any file
    // This replaces all permission bits with read for the owner, so the file can still be loaded
    // but not written, and the access test must notice the difference.
    fs::permissions(ServerConfigFile(), fs::perms::owner_read);
    EXPECT_FALSE(s.CanEditServerConfig());
  }
}

// ---- Remote mode against the real server object ----

class CollectorServerRemoteTest : public brd_test::ApiServerTest {
 protected:
  void SetUp() override {
    ApiServerTest::SetUp();
    StartApiServer();
  }
  // The service is deleted whether or not a test registered one, and a failure is ignored. This
  // also removes one left behind when a table entry ended early.
  void TearDown() override {
    impl_.Detach();
    (void)platform::DeleteService(console::kCollectorService);
    ApiServerTest::TearDown();
  }
  // Takes the console object as a parameter, so that a test can hold sessions of several users,
  // each in an object of its own.
  void Attach(ManagerImpl& impl, const std::string& user) {
    ConnProps props;
    props.server = "127.0.0.1";
    props.port = Port();
    props.username = user;
    props.password = Password(user);
    auto attached = impl.AttachRemote(props);
    ASSERT_TRUE(attached) << attached.error().message();
  }
  ManagerImpl impl_;
};

TEST_F(CollectorServerRemoteTest, EdgeCases) {
  Attach(impl_, "admin");
  // The same table as in local mode, now through the server's API. The checks still look at the
  // files directly, since the server object works on this machine's data folder.
  RunEdges(impl_, true);
  EXPECT_TRUE(static_cast<IManager&>(impl_).IsConnected()) << "no request lost the session";
}

TEST_F(CollectorServerRemoteTest, AccessTestsFollowTheRole) {
  struct Case {
    const char* user;
    bool edit_collector, control_collector, edit_server;
  };
  // The operator may edit the server configuration but may neither edit nor control the collector,
  // so the two collector rights must not be derived from the server right.
  const Case cases[] = {{"admin", true, true, true},
                        {"operator", false, false, true},
                        {"observer", false, false, false}};
  // The collector's configuration file exists, so only the role decides.
  WriteText(CollectorConfigFile(), R"({"version":"7"})");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    // A fresh object for each user, so nothing remembered from the session before can influence
    // the answers.
    ManagerImpl impl;
    Attach(impl, c.user);
    EXPECT_EQ(static_cast<ICollector&>(impl).CanEditCollectorConfig(), c.edit_collector);
    EXPECT_EQ(static_cast<ICollector&>(impl).CanControlCollector(), c.control_collector);
    EXPECT_EQ(static_cast<IServer&>(impl).CanEditServerConfig(), c.edit_server);
    // Reading is every role's right.
    EXPECT_TRUE(static_cast<ICollector&>(impl).LoadCollectorConfig());
    EXPECT_TRUE(static_cast<IServer&>(impl).GetStatus());
    impl.Detach();
  }
}

// ---- A TLS client recorded by the real collector ----

// The collector program with a TLS listener that requires a client certificate, beside the
// server object; a self-signed client is refused and its fingerprint recorded in the known
// list, which the console reads in both modes.
TEST_F(CollectorServerRemoteTest, TlsClientFingerprintIsReadInBothModes) {
  const brd_test::TestPki& pki = brd_test::GetTestPki();
  ASSERT_TRUE(pki.Ok());
  // The file name is what the listener's configuration below refers to: the certificate named
  // "collector" is collector.pem in this folder. It holds the certificate and its key together.
  WriteText(brd_test::DataDir() / "certificates" / "collector.pem",
            brd_test::JoinPemFiles(pki.server_cert, pki.server_key));
  const std::uint16_t port = brd_test::FreeLoopbackPort();
  ASSERT_NE(port, 0);
  // Only the collector is started from this pair. The server in this test is the object the
  // fixture already runs.
  brd_test::TwoPrograms programs{BRD_SERVER_PROGRAM, BRD_COLLECTOR_PROGRAM};
  programs.StartCollector(brd_test::TwoPrograms::CollectorConfig(
      R"({"type":"tls","addr":"127.0.0.1","port":)" + std::to_string(port) +
      R"(,"tls":{"certificate":"collector","client_auth":2,"allow_self_signed":true,)"
      R"("refresh_interval":1}})"));
  // The client connects once and does not retry, so the listener has to be up before it is
  // started.
  programs.WaitListener("TLS/127.0.0.1/" + std::to_string(port));
  if (HasFatalFailure()) return;

  ManagerImpl local;
  (void)local.AttachLocal();
  ASSERT_TRUE(static_cast<IManager&>(local).IsLocal());
  ICollector& lc = local;
  // An error becomes -1, so a failed read can be taken neither for an empty list nor for the one
  // entry awaited below.
  auto known_count = [&] {
    auto n = lc.GetTlsFingerprints(false, "127.0.0.1", port, true);
    return n ? n->to_number<std::int64_t>() : -1;
  };
  // Nothing is known before the client connects, so the entry that appears later must come from
  // this connection.
  EXPECT_EQ(known_count(), 0);
  // The exit code is not looked at, because the collector refuses this client and openssl may well
  // end with an error.
  brd_test::RunTool({"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(port),
                     "-cert", pki.self_cert.string(), "-key", pki.self_key.string()},
                    20s, "<13>refused\n");
  // The collector records the fingerprint in its own time, possibly after the client has gone, so
  // the list is polled.
  ASSERT_TRUE(brd_test::WaitUntil([&] { return known_count() == 1; }, 20s))
      << programs.collector->Output();

  // The expected value is computed by openssl from the certificate file, independent of the
  // collector's own code.
  const std::string printed = brd_test::RunTool({"openssl", "x509", "-noout", "-fingerprint",
                                                 "-sha256", "-in", pki.self_cert.string()})
                                  .out;
  const std::size_t eq = printed.find('=');
  ASSERT_NE(eq, std::string::npos) << printed;
  // Takes what follows the equals sign, without the line end. For "F=AB\n" the sign is at 1 and
  // the last wanted character at 3, so the length is 3 - 1 = 2 and the result is AB.
  const std::string fingerprint = printed.substr(eq + 1, printed.find_last_not_of("\r\n") - eq);

  auto local_text = lc.GetTlsFingerprints(false, "127.0.0.1", port, false);
  ASSERT_TRUE(local_text) << local_text.error().message();
  ASSERT_TRUE(local_text->is_string());
  const std::string line(local_text->get_string());
  // The line end is cut before comparing, so the check covers the address, the algorithm prefix
  // and the fingerprint.
  EXPECT_EQ(line.substr(0, line.find_last_not_of("\r\n") + 1),
            "127.0.0.1 sha256:" + fingerprint);

  Attach(impl_, "admin");
  auto remote_text = static_cast<ICollector&>(impl_).GetTlsFingerprints(false, "127.0.0.1", port,
                                                                         false);
  ASSERT_TRUE(remote_text) << remote_text.error().message();
  // Here the texts are compared uncut: the remote answer must match the local one down to the line
  // end.
  EXPECT_EQ(*remote_text, *local_text);
  EXPECT_EQ(ValueOf(static_cast<ICollector&>(impl_).GetTlsFingerprints(false, "127.0.0.1",
                                                                       port, true))
                .to_number<std::int64_t>(),
            1);
  // The local console lets go and the collector ends before the fixture's TearDown deals with the
  // data folder they both use.
  local.Detach();
  programs.collector.reset();
}

// ---- Storage-folder mode ----

// ---- What the collector inherits when the server starts it ----

// The descriptors of a process from 3 up, with what each points at.
std::vector<std::pair<int, std::string>> Descriptors(pid_t pid) {
  // When the process is gone or its folder cannot be read, the error code version of the iterator
  // yields no entries and the result is empty. The caller has to check for that, or its loop would
  // test nothing.
  std::vector<std::pair<int, std::string>> fds;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    const int fd = std::stoi(entry.path().filename().string());
    // A descriptor may be closed between the listing and this look. Reading its link then fails
    // and the entry is left out.
    const fs::path target = fs::read_symlink(entry.path(), ec);
    // The standard streams 0 to 2 are skipped, as a child is meant to get those.
    if (fd > 2 && !ec) fds.emplace_back(fd, target.string());
  }
  return fds;
}

// Whether the descriptor is close-on-exec, from the flags the kernel shows; nullopt when the
// process no longer holds it, or holds another file under its number than `target` (a client
// connection of the server may end between the listing and this look).
std::optional<bool> CloseOnExec(pid_t pid, int fd, const std::string& target) {
  // The flags are read before the link is checked again below. If the number was reused before the
  // flags were read, the link then names another target and the answer is dropped.
  std::istringstream info(
      ReadText("/proc/" + std::to_string(pid) + "/fdinfo/" + std::to_string(fd)));
  std::optional<bool> flag;
  // The kernel prints the flags in octal, hence base 8. On x86-64 a value of 02000002 contains the
  // close-on-exec bit 02000000 and gives true. If no such line is found, the result stays empty.
  for (std::string line; std::getline(info, line);)
    if (line.starts_with("flags:")) flag = (std::stoul(line.substr(6), nullptr, 8) & O_CLOEXEC) != 0;
  std::error_code ec;
  const fs::path now =
      fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), ec);
  if (ec || now.string() != target) return std::nullopt;
  return flag;
}

// A collector the server starts through its API, as the console's remote Start does, shares no
// open socket or file with the server (kcmp compares the open files themselves), and every
// socket and data file the server holds is close-on-exec.
class CollectorStartedByTheServerTest : public brd_test::DataRootTest {};

TEST_F(CollectorStartedByTheServerTest, InheritsNoDescriptorOfTheServer) {
  const std::uint16_t port = brd_test::FreeLoopbackPort();
  ASSERT_NE(port, 0);
  brd_test::TwoPrograms programs(BRD_SERVER_PROGRAM, BRD_COLLECTOR_PROGRAM);
  programs.StartServerWithApi(port);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(brd_test::RunTool({BRD_COLLECTOR_PROGRAM, "install"}, 60s).exit_code, 0);
  // A destructor does the cleanup, so it also runs when an ASSERT leaves the test early. As it is
  // declared after the programs, it runs before they are destroyed, and the collector service is
  // stopped while the server still exists.
  struct Cleanup {
    ~Cleanup() {
      (void)core::StopCollectorService(console::kCollectorService);
      (void)platform::DeleteService(console::kCollectorService);
    }
  } cleanup;

  ManagerImpl impl;
  ConnProps props;
  props.server = "127.0.0.1";
  props.port = port;
  props.username = "admin";
  props.password = "admin-pw";
  ASSERT_TRUE(impl.AttachRemote(props));
  // Sent through the API, so it is the server process that has the service started. Starting it
  // from this test process would say nothing about what the server passes on.
  auto started = static_cast<ICollector&>(impl).SetCollectorRunning(true);
  ASSERT_TRUE(started) << started.error().message();
  auto status = platform::QueryServiceStatus(console::kCollectorService);
  ASSERT_TRUE(status);
  ASSERT_GT(status->pid, 0);

  const pid_t server = programs.server->Pid();
  const pid_t collector = status->pid;
  // Both lists are snapshots of running processes. The server may open or close descriptors
  // afterwards, which is why each one is looked up again before it is judged.
  const auto server_fds = Descriptors(server);
  const auto collector_fds = Descriptors(collector);
  ASSERT_FALSE(server_fds.empty());
  // Counts the server's sockets that were really checked, so that the test cannot pass by finding
  // nothing to check.
  int sockets = 0;
  for (const auto& [fd, target] : server_fds) {
    // The links under /proc show resolved paths, so the data folder is made canonical first. With
    // a symbolic link in its path the prefix would otherwise never match.
    const bool ours = target.starts_with("socket:") ||
                      target.starts_with(fs::canonical(brd_test::DataDir()).string());
    if (!ours) continue;  // what the test process handed its child
    const std::optional<bool> close_on_exec = CloseOnExec(server, fd, target);
    if (!close_on_exec) continue;  // closed since the listing
    sockets += target.starts_with("socket:") ? 1 : 0;
    EXPECT_TRUE(*close_on_exec)
        << "the server's descriptor " << fd << ", " << brd_test::SocketText(server, target)
        << ", is not close-on-exec: a program another thread starts would inherit it";
    // Each remaining descriptor is held against all of the collector's. The answer 0 means the
    // same open file, not just the same path: two processes that open one file separately do not
    // match.
    for (const auto& [cfd, ctarget] : collector_fds)
      EXPECT_NE(::syscall(SYS_kcmp, server, collector, KCMP_FILE, fd, cfd), 0)
          << "the collector holds the server's " << brd_test::SocketText(server, target)
          << " as its descriptor " << cfd;
  }
  EXPECT_GT(sockets, 0) << "the server's API listener was not seen";
  impl.Detach();
}

TEST(CollectorServerStorageFolderTest, EveryOperationIs22AndEveryAccessTestFalse) {
  // There is no fixture here, so the test clears the data folder itself, before and after. The
  // inner block makes sure the console and the server are gone before the second clearing.
  brd_test::ClearTestRoot();
  {
    brd_test::TwoPrograms programs{BRD_SERVER_PROGRAM, BRD_COLLECTOR_PROGRAM};
    programs.StartServer();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    ManagerImpl impl;
    // The folder belongs to a running server, so the refusals below come from the mode and not
    // from missing files or a stopped server.
    ASSERT_TRUE(impl.AttachStorageFolder(brd_test::TwoPrograms::StorageDir()));
    ICollector& c = impl;
    IServer& s = impl;
    // The access tests have no way to report an error, so in this mode they answer false where the
    // operations return an error.
    EXPECT_FALSE(c.CanEditCollectorConfig());
    EXPECT_FALSE(c.CanControlCollector());
    EXPECT_FALSE(s.CanEditServerConfig());
    EXPECT_EQ(ErrorOf(c.LoadCollectorConfig()), kInvalid);
    EXPECT_EQ(ErrorOf(c.IsCollectorRunning()), kInvalid);
    EXPECT_EQ(ErrorOf(c.IsCollectorStartupManual()), kInvalid);
    EXPECT_EQ(ErrorOf(c.SetCollectorStartupManual("auto")), kInvalid);
    EXPECT_EQ(ErrorOf(c.GetTlsNames(true, "127.0.0.1", 6514, true)), kInvalid);
    EXPECT_EQ(ErrorOf(s.GetStatus()), kInvalid);
    EXPECT_EQ(ErrorOf(s.LoadServerConfig()), kInvalid);
    EXPECT_EQ(ErrorOf(s.SaveServerConfig(json::object())), kInvalid);
    EXPECT_EQ(ErrorOf(s.EnumSmtpProfiles()), kInvalid);
    // The GetStatus above failed, so nothing was kept and the last status is still the empty
    // object.
    EXPECT_EQ(s.GetLastStatus(), json::object());
    impl.Detach();
  }
  brd_test::ClearTestRoot();
}

// ---- Odd replies from a scripted peer ----

brd_test::RecorderReply Reply(int status, std::string body = "",
                              std::vector<std::pair<std::string, std::string>> headers = {}) {
  brd_test::RecorderReply r;
  r.status = status;
  r.body = std::move(body);
  r.headers = std::move(headers);
  return r;
}

class CollectorServerStubTest : public brd_test::DataRootTest {
 protected:
  // One call of the titled error box, kept so that a test can compare the title, the error and the
  // keyword.
  struct Shown {
    std::uint32_t title;
    error_code ec;
    std::string keyword;
  };

  void SetUp() override {
    DataRootTest::SetUp();
    ASSERT_NE(peer_.Port(), 0) << peer_.Output();
    // These replies answer the requests made by the attach itself, so they must be in place before
    // AttachRemote is called.
    peer_.SetReplyScript(brd_test::AttachReplies());
    ConnProps props;
    props.server = "127.0.0.1";
    props.port = peer_.Port();
    props.username = "admin";
    props.password = "pw";
    auto attached = impl_.AttachRemote(props);
    ASSERT_TRUE(attached) << attached.error().message() << peer_.Output();
    console::ShellHooks hooks;
    // The hook is installed after the attach, so the list holds only boxes caused by the tests'
    // own calls.
    hooks.show_titled_error = [this](std::uint32_t title, const error_code& ec,
                                     const std::string& keyword) {
      shown_.push_back({title, ec, keyword});
    };
    impl_.SetHooks(std::move(hooks));
    // Marks where the attach ends in the peer's record. Sent skips that many requests, so the
    // tests need not know how many the attach takes.
    attach_requests_ = peer_.Requests().size();
  }
  void TearDown() override {
    impl_.Detach();
    DataRootTest::TearDown();
  }
  // The requests since the session began.
  std::vector<brd_test::RecordedRequest> Sent() {
    // Returns a copy of what has been recorded so far. A caller must ask again after its next call
    // to see the new request.
    auto all = peer_.Requests();
    return {all.begin() + static_cast<std::ptrdiff_t>(attach_requests_), all.end()};
  }

  brd_test::HttpRecorder peer_;
  ManagerImpl impl_;
  std::vector<Shown> shown_;
  std::size_t attach_requests_ = 0;
};

TEST_F(CollectorServerStubTest, MalformedReplies) {
  IServer& s = impl_;
  ICollector& c = impl_;
  struct Case {
    const char* name;
    std::string body;
    std::function<error_code()> call;
    // An empty error code means that the call has to succeed in spite of the odd reply.
    error_code expected;
    std::uint32_t shown_title;  // 0: no error box
  };
  // A list reply of the wrong shape or with broken JSON gives an error and a box. A number among
  // the names gives an error without a box, and an empty body counts as an empty list. The status
  // and server configuration calls accept an array.
  const Case cases[] = {
      {"status array", "[1,2]", [&] { return ErrorOf(s.GetStatus()); }, {}, 0},
      {"account list that is an object", R"({"a":1})",
       [&] { return ErrorOf(s.EnumSmtpProfiles()); }, kInvalid, 15092},
      {"endpoint list that is no JSON", "[\"a\",", [&] { return ErrorOf(s.EnumHttpEndpoints()); },
       json::error::incomplete, 15322},
      {"account list empty", "", [&] { return ErrorOf(s.EnumSmtpProfiles()); }, {}, 0},
      {"account list with a number", R"(["a",1])", [&] { return ErrorOf(s.EnumSmtpProfiles()); },
       json::error::not_string, 0},
      {"collector state without running", R"({"startup":"auto"})",
       [&] { return ErrorOf(c.IsCollectorRunning()); }, json::error::not_found, 0},
      {"collector state with a text for running", R"({"running":"yes"})",
       [&] { return ErrorOf(c.IsCollectorRunning()); }, json::error::not_bool, 0},
      {"collector state with a number for startup", R"({"startup":3})",
       [&] { return ErrorOf(c.IsCollectorStartupManual()); }, json::error::not_string, 0},
      {"collector configuration that is no JSON", "{", [&] { return ErrorOf(c.LoadCollectorConfig()); },
       json::error::incomplete, 0},
      {"server configuration that is an array", "[]", [&] { return ErrorOf(s.LoadServerConfig()); },
       {}, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Without this, a box from an earlier case would be counted in this one.
    shown_.clear();
    peer_.SetReplyScript({Reply(200, k.body)});
    EXPECT_EQ(k.call(), k.expected);
    if (k.shown_title == 0) {
      EXPECT_TRUE(shown_.empty());
    } else {
      ASSERT_EQ(shown_.size(), 1u);
      EXPECT_EQ(shown_[0].title, k.shown_title);
      EXPECT_EQ(shown_[0].ec, k.expected);
      // The keyword follows from the title, since the table uses just two: 15092 for the account
      // list and 15322 for the endpoint list.
      EXPECT_EQ(shown_[0].keyword, k.shown_title == 15092 ? "BRD_ERR_ENUM_SMTP_PROFILES"
                                                          : "BRD_ERR_ENUM_HTTP_ENDPOINTS");
    }
  }
  // The array was accepted as a reply but not kept as the last status, which is still an empty
  // object.
  EXPECT_EQ(s.GetLastStatus(), json::object());
  // A reply that makes no sense fails the one call and leaves the session open.
  EXPECT_TRUE(static_cast<IManager&>(impl_).IsConnected());
}

// Without the titled hook the box still shows through the plain one.
TEST_F(CollectorServerStubTest, MalformedListFallsBackToThePlainErrorBox) {
  std::vector<std::string> keywords;
  console::ShellHooks hooks;
  hooks.show_error = [&](const error_code&, const std::string& keyword) {
    keywords.push_back(keyword);
  };
  // The new hooks take the place of those from SetUp, so the titled hook is unset from here on.
  impl_.SetHooks(std::move(hooks));
  // A bare number is valid JSON but no list, so the call reaches the error box without any parser
  // error.
  peer_.SetReplyScript({Reply(200, "7")});
  EXPECT_EQ(ErrorOf(static_cast<IServer&>(impl_).EnumHttpEndpoints()), kInvalid);
  EXPECT_EQ(keywords, std::vector<std::string>{"BRD_ERR_ENUM_HTTP_ENDPOINTS"});
}

// The status (polled on a timer) and the configuration requests leave the cursor alone; the
// name lists show the wait cursor while they ask.
TEST_F(CollectorServerStubTest, WaitCursorOnlyAroundTheNameLists) {
  int shown = 0;
  console::ShellHooks hooks;
  // Counts only the switching on, so a pair of on and off around one request adds 1.
  hooks.wait_cursor = [&](bool on) { shown += on ? 1 : 0; };
  impl_.SetHooks(std::move(hooks));
  IServer& s = impl_;
  peer_.SetReply(200, "{}");
  ASSERT_TRUE(s.GetStatus());
  ASSERT_TRUE(s.LoadServerConfig());
  ASSERT_TRUE(s.SaveServerConfig(json::object()));
  // Three requests have gone out by now, and none of them may have touched the cursor.
  EXPECT_EQ(shown, 0);
  peer_.SetReply(200, R"(["relay"])");
  EXPECT_EQ(ValueOf(s.EnumSmtpProfiles()), console::Names{"relay"});
  EXPECT_EQ(shown, 1);
}

TEST_F(CollectorServerStubTest, RequestsAndTheirBytes) {
  ICollector& c = impl_;
  IServer& s = impl_;
  // One fixed answer without a body serves all the cases, since each call here only needs to learn
  // that it succeeded.
  peer_.SetReply(204);
  struct Case {
    const char* name;
    std::function<error_code()> call;
    const char* method;
    const char* target;
    const char* body;
  };
  // The running state and the start type share one resource, and each request carries only the
  // member it changes. Colons in an address are sent as %3A. A list travels as a JSON string, so
  // an empty one is two quotes and not an empty body. The start type is passed on unchecked, but
  // properly escaped.
  const Case cases[] = {
      {"start", [&] { return ErrorOf(c.SetCollectorRunning(true)); }, "PUT",
       "/api/collector-state", R"({"running":true})"},
      {"stop", [&] { return ErrorOf(c.SetCollectorRunning(false)); }, "PUT",
       "/api/collector-state", R"({"running":false})"},
      {"automatic", [&] { return ErrorOf(c.SetCollectorStartupManual("auto")); }, "PUT",
       "/api/collector-state", R"({"startup":"auto"})"},
      {"manual", [&] { return ErrorOf(c.SetCollectorStartupManual("manual")); }, "PUT",
       "/api/collector-state", R"({"startup":"manual"})"},
      {"a quote in the start type",
       [&] { return ErrorOf(c.SetCollectorStartupManual("a\"b")); }, "PUT",
       "/api/collector-state", R"({"startup":"a\"b"})"},
      {"allowed names", [&] { return ErrorOf(c.SetAllowedTlsNames("fe80::1", 6514, "* cn \"x\"")); },
       "PUT", "/api/tls-names-allowed?addr=fe80%3A%3A1&port=6514", R"("* cn \"x\"")"},
      {"allowed fingerprints",
       [&] { return ErrorOf(c.SetAllowedTlsFingerprints("10.0.0.1", 514, "")); }, "PUT",
       "/api/tls-fingerprints-allowed?addr=10.0.0.1&port=514", R"("")"},
      {"clear known fingerprints",
       [&] { return ErrorOf(c.ClearKnownTlsFingerprints("::", 6514)); }, "DELETE",
       "/api/tls-fingerprints-known?addr=%3A%3A&port=6514", ""},
      {"clear known names", [&] { return ErrorOf(c.ClearKnownTlsNames("127.0.0.1", 1)); },
       "DELETE", "/api/tls-names-known?addr=127.0.0.1&port=1", ""},
      {"collector configuration",
       [&] { return ErrorOf(c.SaveCollectorConfig(json::object{{"version", "7"}, {"a", 1}})); },
       "PUT", "/api/collector-config", R"({"version":"7","a":1})"},
      {"server configuration",
       [&] { return ErrorOf(s.SaveServerConfig(json::object{{"version", "7"}})); }, "PUT",
       "/api/server-config", R"({"version":"7"})"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::size_t before = Sent().size();
    EXPECT_EQ(k.call(), error_code());
    const auto sent = Sent();
    // Exactly one request for each call: no query beforehand and no repeat.
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_EQ(sent.back().method, k.method);
    EXPECT_EQ(sent.back().target, k.target);
    EXPECT_EQ(sent.back().body, k.body);
  }

  // The counting reads and the list reads ask their resource with the listener's query.
  peer_.SetReply(200, "4");
  EXPECT_EQ(ValueOf(c.GetTlsFingerprints(false, "127.0.0.1", 6514, true)), json::value(4));
  // The count flag is added at the end of the same resource that otherwise gives the text.
  EXPECT_EQ(Sent().back().target, "/api/tls-fingerprints-known?addr=127.0.0.1&port=6514&count");
  peer_.SetReply(200, R"("* cn a")");
  // The reply is a JSON string, and the caller gets the text without its quotes.
  EXPECT_EQ(ValueOf(c.GetTlsNames(true, "::1", 6514, false)), json::value("* cn a"));
  EXPECT_EQ(Sent().back().target, "/api/tls-names-allowed?addr=%3A%3A1&port=6514");

  // Refused before anything is sent: the size limits and the listener check.
  const std::size_t before = Sent().size();
  EXPECT_EQ(ErrorOf(c.SaveCollectorConfig(Padded(json::object{}, 65537))), kTooLarge);
  EXPECT_EQ(ErrorOf(s.SaveServerConfig(Padded(json::object{}, 65537))), kTooLarge);
  // Over the limit even before the quotes are added.
  EXPECT_EQ(ErrorOf(c.SetAllowedTlsNames("127.0.0.1", 6514, std::string(1048577, 'n'))),
            kTooLarge);
  // A body over the server's 1 MiB request limit would be dropped with the connection.
  EXPECT_EQ(ErrorOf(c.SetAllowedTlsFingerprints("127.0.0.1", 6514, std::string(1048575, 'f'))),
            kTooLarge);
  // Each quote is escaped to two bytes, so 600000 of them make a body of 1200002 bytes. The check
  // must therefore measure the JSON text and not the list.
  EXPECT_EQ(ErrorOf(c.SetAllowedTlsNames("127.0.0.1", 6514, std::string(600000, '"'))),
            kTooLarge);
  EXPECT_EQ(ErrorOf(c.GetTlsNames(true, "host", 6514, false)), kInvalid);
  EXPECT_EQ(ErrorOf(c.ClearKnownTlsNames("127.0.0.1", 0)), kInvalid);
  // None of the refused calls may have reached the peer.
  EXPECT_EQ(Sent().size(), before);
}

// A failed OPTIONS request answers false without ending the session; a failed operation is
// handed on with the server's status.
TEST_F(CollectorServerStubTest, AccessTestsAndFailedRequests) {
  // Every request from here to the next reply script gets status 500, both those of the access
  // tests and those of the operations.
  peer_.SetReply(500);
  EXPECT_FALSE(static_cast<ICollector&>(impl_).CanEditCollectorConfig());
  EXPECT_FALSE(static_cast<ICollector&>(impl_).CanControlCollector());
  EXPECT_FALSE(static_cast<IServer&>(impl_).CanEditServerConfig());
  EXPECT_EQ(ErrorOf(static_cast<ICollector&>(impl_).SetCollectorRunning(true)),
            MakeHttpError(500));
  EXPECT_EQ(ErrorOf(static_cast<IServer&>(impl_).GetStatus()), MakeHttpError(500));
  EXPECT_TRUE(static_cast<IManager&>(impl_).IsConnected());
  // The right to edit is read from the Allow header: PUT is in it, so the answer is true. Together
  // with the failures above, this shows that the false answers are not remembered.
  peer_.SetReplyScript({Reply(204, "", {{"Allow", "OPTIONS, GET, PUT"}})});
  EXPECT_TRUE(static_cast<ICollector&>(impl_).CanEditCollectorConfig());
  EXPECT_EQ(Sent().back().method, "OPTIONS");
  EXPECT_EQ(Sent().back().target, "/api/collector-config");
}

// ---- Small routines ----

TEST(CountNonBlankLines, Table) {
  struct Case {
    const char* text;
    std::size_t lines;
  };
  // A line counts when it has anything but white space, so comment lines do. A final line needs no
  // line end, and a line end after the last text adds nothing: "a\n" is 1 and "a\nb" is 2.
  const Case cases[] = {{"", 0},          {"\n", 0},         {"a", 1},
                        {"a\n", 1},       {"a\nb", 2},       {" \t\r\n\r\n", 0},
                        {"# c\n  x  ", 2}, {"a\n\n  \t\r\n# x\nb", 3}};
  for (const Case& c : cases) EXPECT_EQ(console::CountNonBlankLines(c.text), c.lines) << c.text;
}

}  // namespace
