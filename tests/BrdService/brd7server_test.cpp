// The Brd7Server program itself: its command line, a real service run under the service
// manager, and console runs.

#include <signal.h>

#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "core/service_control.h"
#include "email/smtp_profile_json.h"
#include "features/http_endpoint_json.h"
#include "platform/service_manager.h"
#include "report/engine_cfg_json.h"
#include "server/server_cfg_json.h"
#include "storage/supervisor_config_json.h"
#include "tests/support/console_run.h"
#include "tests/support/data_root.h"
#include "tests/support/files.h"
#include "tests/support/free_port.h"
#include "tests/support/udp_peer.h"
#include "tests/support/http_client.h"
#include "tests/support/processes.h"
#include "tests/support/run_tool.h"
#include "tests/support/two_programs.h"
#include "web_ui/server_config.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;
using brd_test::ModeText;
using brd_test::ReadText;
using brd_test::RunTool;
using brd_test::ToolResult;
using platform::ServiceState;

constexpr char kName[] = "Brd7Server";

class Brd7ServerTest : public brd_test::DataRootTest {
 protected:
  void TearDown() override {
    // A server left running by a failed test must not outlive it.
    (void)core::StopCollectorService(kName);
    DataRootTest::TearDown();
  }

  static ToolResult Run(std::vector<std::string> args,
                        std::optional<std::string_view> input = std::string_view()) {
    args.insert(args.begin(), BRD_SERVER_PROGRAM);
    return RunTool(args, 120s, input);
  }

  static fs::path ServerDir() { return brd_test::DataDir() / "server"; }
  static fs::path StatusFile() { return ServerDir() / "status" / "server.status.json"; }
  static fs::path HistoryDir() { return ServerDir() / "status_history"; }

  static void WriteText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }

  // The one daily log file the server wrote.
  static fs::path LogFile() {
    for (const auto& e : fs::directory_iterator(ServerDir() / "logs"))
      if (e.path().extension() == ".log") return e.path();
    return {};
  }

  static json::value StateFile() {
    boost::system::error_code ec;
    json::value v = json::parse(ReadText(platform::ServicesDir() / "Brd7Server.state.json"), ec);
    return ec ? json::value() : v;
  }
};

TEST_F(Brd7ServerTest, CommandLines) {
  const std::string usage =
      "Brindle 7 Server 7.0.2\n"
      "Keeps the syslog storage, exporters, reports and the management API; runs as a service, "
      "or in this console with the command run.\n"
      "Usage: " BRD_SERVER_PROGRAM " <command>\n"
      "Commands:\n"
      "  install          record the service (automatic start), or rewrite its record\n"
      "  uninstall        stop the service and remove its record\n"
      "  start            start the service and wait until it runs\n"
      "  stop             stop the service and wait until it has stopped\n"
      "  run              run in the foreground until Enter, SIGINT, SIGTERM or SIGHUP\n"
      "  startup_auto     set the service's start type to automatic\n"
      "  startup_manual   set the service's start type to manual\n"
      "  initialize       install, add_firewall, startup_auto and start\n"
      "  add_firewall     print the listener ports and protocols to open in the host firewall\n"
      "  remove_firewall  print the listener ports and protocols to close in the host "
      "firewall\n"
      "  -h, --help       print this text\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string out;
    int exit_code;
    std::string err;  // standard error
  };
  const Case cases[] = {
      {"no argument", {}, usage, 0, ""},
      {"--help", {"--help"}, usage, 0, ""},
      {"-h", {"-h"}, usage, 0, ""},
      {"two arguments", {"install", "start"}, "Too many arguments.\n", 255, ""},
      {"capital letter", {"Install"}, "Unknown command.\n", 255, usage},
      {"unknown word", {"bogus"}, "Unknown command.\n", 255, usage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolResult r = Run(c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.exit_code, c.exit_code);
    // Standard output is written and flushed first, so both streams together are the two in
    // that order.
    std::vector<std::string> argv = c.args;
    argv.insert(argv.begin(), BRD_SERVER_PROGRAM);
    const ToolResult both = RunTool(argv, 120s, std::string_view(), true);
    EXPECT_EQ(both.out, c.out + c.err);
    EXPECT_EQ(both.exit_code, c.exit_code);
  }
  EXPECT_FALSE(fs::exists(ServerDir())) << "no command line above starts the server";
}

TEST_F(Brd7ServerTest, FirewallCommandsPrintTheApiPort) {
  const fs::path config = ServerDir() / "config" / "server.config.json";
  ToolResult r = Run({"add_firewall"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "Brindle 7 Server: no listener is configured (the default configuration; " +
                       config.string() + " does not exist yet); no port to open.\nSUCCESS\n");

  struct Case {
    const char* ui;
    std::string ports;  // empty: none
  };
  const Case cases[] = {
      {R"({"active":true,"port":8443,"https":true,"local_ip":"0.0.0.0"})",
       "  8443/tcp on 0.0.0.0: management API over HTTPS\n"},
      {R"({"active":true})", "  8005/tcp on 0.0.0.0: management API over HTTP\n"},
      {R"({"active":true,"port":9000,"local_ip":""})",
       "  9000/tcp on every address: management API over HTTP\n"},
      {R"({"active":false,"port":9000})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ui);
    WriteText(config, std::string(R"({"version":"7","ui":)") + c.ui + "}");
    for (const char* verb : {"open", "close"}) {
      r = Run({std::string(verb) == "open" ? "add_firewall" : "remove_firewall"});
      EXPECT_EQ(r.exit_code, 0);
      if (c.ports.empty()) {
        EXPECT_EQ(r.out, "Brindle 7 Server: no listener is configured (" + config.string() +
                             "); no port to " + verb + ".\nSUCCESS\n");
      } else {
        EXPECT_EQ(r.out, "Brindle 7 Server: Linux firewalls have no per-program rules; " +
                             std::string(verb) + " these listener ports in the host firewall (" +
                             config.string() + "):\n" + c.ports + "SUCCESS\n");
      }
    }
  }
  EXPECT_FALSE(fs::exists(ServerDir() / "logs")) << "the commands start nothing";
}

TEST_F(Brd7ServerTest, InstallStartStopUninstallAsAService) {
  ToolResult r = Run({"install"});
  ASSERT_EQ(r.out, "Installing service Brd7Server... SUCCESS\n");
  auto config = platform::QueryServiceConfig(kName);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->display_name, "Brindle 7 Server");
  EXPECT_EQ(config->description, "Main Brindle server.");
  EXPECT_EQ(config->program, fs::path(BRD_SERVER_PROGRAM));

  r = Run({"start"});
  ASSERT_EQ(r.out, "Starting service Brd7Server... SUCCESS\n");
  EXPECT_EQ(r.exit_code, 0);
  json::value state = StateFile();
  ASSERT_TRUE(state.is_object());
  EXPECT_EQ(state.at("state"), static_cast<int>(ServiceState::Running));
  const int pid = static_cast<int>(state.at("pid").to_number<std::int64_t>());
  ASSERT_GT(pid, 0);
  EXPECT_EQ(::kill(pid, 0), 0);

  r = Run({"stop"});
  ASSERT_EQ(r.out, "Stopping service Brd7Server... SUCCESS\n");
  EXPECT_EQ(r.exit_code, 0);
  state = StateFile();
  ASSERT_TRUE(state.is_object());
  EXPECT_EQ(state.at("state"), static_cast<int>(ServiceState::Stopped));
  EXPECT_EQ(state.at("exit_code"), 0);
  EXPECT_TRUE(brd_test::WaitUntil([&] { return ::kill(pid, 0) != 0; }, 5s))
      << "the server process is still there";

  r = Run({"uninstall"});
  EXPECT_EQ(r.out, "Uninstalling service Brd7Server... SUCCESS\n");
  EXPECT_FALSE(platform::QueryServiceConfig(kName));
}

TEST_F(Brd7ServerTest, StatusWhileRunningAndHistoryZippedAfterStop) {
  ASSERT_EQ(Run({"install"}).exit_code, 0);
  ASSERT_EQ(Run({"start"}).exit_code, 0);

  // The running server's status file is JSON that jq reads.
  ASSERT_TRUE(brd_test::WaitUntil([] { return fs::exists(StatusFile()); }, 10s))
      << "no status file";
  const ToolResult jq = RunTool({"jq", ".", StatusFile().string()});
  EXPECT_EQ(jq.exit_code, 0) << jq.out;
  const ToolResult check =
      RunTool({"jq", "-e", ".s > 0 and .v == \"7.0.2\" and .o == true", StatusFile().string()});
  EXPECT_EQ(check.exit_code, 0) << jq.out;
  // The service run shares its files with the data folder's group, not with others.
  EXPECT_EQ(ModeText(StatusFile()), "660");
  EXPECT_EQ(ModeText(brd_test::DataDir() / "users" / "users.db"), "600");

  ASSERT_EQ(Run({"stop"}).exit_code, 0);
  // The stop left the final record and the run's history as a zip archive.
  const json::value status = json::parse(ReadText(StatusFile()));
  EXPECT_EQ(status.at("t"), status.at("p"));
  std::vector<fs::path> archives;
  for (const auto& e : fs::directory_iterator(HistoryDir())) archives.push_back(e.path());
  ASSERT_EQ(archives.size(), 1u);
  EXPECT_EQ(archives[0].extension(), ".zip");
  const ToolResult list = RunTool({"unzip", "-l", archives[0].string()});
  EXPECT_EQ(list.exit_code, 0);
  EXPECT_NE(list.out.find(archives[0].stem().string() + ".json"), std::string::npos) << list.out;
}

TEST_F(Brd7ServerTest, RunWithItsDefaultStorageExitsWith0) {
  const ToolResult r = Run({"run"}, "\n");
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("[Main] <<< Server stopped."), std::string::npos) << r.out;
}

// What a run creates is shared with the data folder's group only; password hashes, secrets and
// certificates are the service account's alone. The test's own umask is opened wide so that
// only the program's modes can pass.
TEST_F(Brd7ServerTest, RunCreatesTheDataFolderForItsGroup) {
  const brd_test::ScopedUmask umask(0);
  const ToolResult r = Run({"run"}, "\n");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const fs::path data = brd_test::DataDir();
  struct Case {
    fs::path path;
    const char* mode;
  };
  const Case cases[] = {
      {data, "770"},
      {data / "users", "700"},
      {data / "users" / "users.db", "600"},
      {data / "secrets", "700"},
      {data / "certificates", "700"},
      {data / "certificates" / "ca", "700"},  // where the pages' steps copy CA files
      {ServerDir() / "config" / "server.config.json", "660"},
      {data / "storage" / "config" / "storage.config.json", "660"},
      {LogFile(), "660"},
      {ServerDir() / "logs", "770"},
      {ServerDir() / "status", "770"},
      {StatusFile(), "660"},
      {HistoryDir(), "770"},
      {brd_test::ProgramDataDir() / "SyslogStorage7", "770"},
  };
  for (const Case& c : cases) EXPECT_EQ(ModeText(c.path), c.mode) << c.path;
}

// A start changes no mode of what exists: not of folders, nor of files it rewrites.
TEST_F(Brd7ServerTest, RunKeepsTheModesOfWhatExists) {
  const brd_test::ScopedUmask umask(0);
  const fs::path users = brd_test::DataDir() / "users";
  fs::create_directories(users);
  fs::permissions(users, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  WriteText(StatusFile(), "{}");
  fs::permissions(StatusFile(), fs::perms::owner_read | fs::perms::owner_write |
                                    fs::perms::group_read | fs::perms::others_read);
  fs::permissions(StatusFile().parent_path(), fs::perms::all);

  const ToolResult r = Run({"run"}, "\n");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(ReadText(StatusFile()), "{}") << "the status file was rewritten";
  EXPECT_EQ(ModeText(StatusFile()), "644");
  EXPECT_EQ(ModeText(StatusFile().parent_path()), "777");
  EXPECT_EQ(ModeText(users), "750");
  // The password hashes are private even in a folder that is not.
  EXPECT_EQ(ModeText(users / "users.db"), "600");
}

TEST_F(Brd7ServerTest, RunWithUnopenableStorageExitsWith2) {
  const fs::path folder = brd_test::TestRoot() / "broken-storage";
  WriteText(folder / "storage7.index", std::string(4096, 'x'));
  WriteText(brd_test::DataDir() / "storage" / "config" / "storage.config.json",
            json::serialize(json::object{{"dir", folder.string()}}));
  const ToolResult r = Run({"run"}, "\n");
  EXPECT_EQ(r.exit_code, 2) << r.out;
  EXPECT_NE(r.out.find("Server started without syslog storage"), std::string::npos) << r.out;
}

TEST_F(Brd7ServerTest, RunWithUnloadableConfigurationExitsWith1) {
  WriteText(ServerDir() / "config" / "server.config.json", "{\"server\": ");
  const ToolResult r = Run({"run"}, "\n");
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_NE(r.out.find("Server failed to start."), std::string::npos) << r.out;
}

TEST_F(Brd7ServerTest, ASecondRunOnTheSameDataFolderLeavesTheFirstAlone) {
  brd_test::ConsoleRun first(BRD_SERVER_PROGRAM, brd_test::TestRoot() / "first.out");
  ASSERT_TRUE(first.Started());
  ASSERT_TRUE(brd_test::WaitUntil(
      [&] {
        return first.Output().find("[Main] Server started successfully.") != std::string::npos;
      },
      60s))
      << first.Output();
  const auto history = [] {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(HistoryDir(), ec))
      names.insert(e.path().filename());
    return names;
  };
  ASSERT_TRUE(brd_test::WaitUntil([&] { return !history().empty(); }, 30s));
  const std::set<std::string> before = history();

  const ToolResult second = Run({"run"}, "\n");
  EXPECT_EQ(second.exit_code, 1) << second.out;
  EXPECT_NE(second.out.find("Another instance of Brd7Server is running"), std::string::npos)
      << second.out;
  EXPECT_NE(second.out.find("pid " + std::to_string(first.Pid())), std::string::npos)
      << second.out;
  EXPECT_EQ(second.out.find("Server started successfully"), std::string::npos) << second.out;
  // The first instance's live history is neither archived nor replaced.
  const std::set<std::string> after = history();
  for (const std::string& name : before) EXPECT_TRUE(after.count(name)) << name;
  for (const std::string& name : after) EXPECT_NE(fs::path(name).extension(), ".zip") << name;

  EXPECT_EQ(first.Stop(), 0) << first.Output();
  std::size_t zips = 0;
  for (const std::string& name : history()) zips += fs::path(name).extension() == ".zip";
  EXPECT_EQ(zips, 1u);
}

TEST_F(Brd7ServerTest, RunStopsCleanlyOnAHangUp) {
  brd_test::ConsoleRun run(BRD_SERVER_PROGRAM, brd_test::TestRoot() / "run.out",
                           brd_test::ConsoleRun::Input::DevNull);
  ASSERT_TRUE(run.Started());
  ASSERT_TRUE(brd_test::WaitUntil(
      [&] {
        return run.Output().find("[Main] Server started successfully.") != std::string::npos;
      },
      60s))
      << run.Output();
  EXPECT_FALSE(run.Exited()) << "the end of /dev/null is no stop request";
  ASSERT_TRUE(run.Signal(SIGHUP));
  EXPECT_EQ(run.WaitExit(60s), 0) << run.Output();
  EXPECT_NE(run.Output().find("[Main] <<< Server stopped."), std::string::npos) << run.Output();
}

TEST_F(Brd7ServerTest, AnUnloadableConfigurationIsNamedWithLineAndColumn) {
  const fs::path file = ServerDir() / "config" / "server.config.json";
  WriteText(file, "{\n  \"server\": {\"a\": 1,}\n}");
  const ToolResult r = Run({"run"}, "\n");
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_NE(r.out.find("[Main] Failed to load configuration from " + file.string() +
                       " (line 2, column 21: "),
            std::string::npos)
      << r.out;
}

}  // namespace

namespace {

// A server.config.json made only by the writers of its sections, as the console saves it while
// the server runs: the server applies it without a revert (its copy in config_history is the
// text as written, the file itself is left alone) and the status record shows the apply (its
// time, and the report engine that "/reports" turns off stopped).
TEST_F(Brd7ServerTest, ConfigurationWrittenByTheSectionWritersIsApplied) {
  brd_test::ConsoleRun run(BRD_SERVER_PROGRAM, brd_test::TestRoot() / "run.out");
  ASSERT_TRUE(run.Started());
  ASSERT_TRUE(brd_test::WaitUntil(
      [&] { return run.Output().find("[Main] Server started successfully.") != std::string::npos; },
      60s))
      << run.Output();
  const auto status = [] {
    boost::system::error_code ec;
    json::value v = json::parse(ReadText(StatusFile()), ec);
    return ec ? json::value() : v;
  };
  std::int64_t first_apply = 0;
  ASSERT_TRUE(brd_test::WaitUntil(
      [&] {
        const json::value s = status();
        if (!s.is_object() || !s.as_object().contains("c") || s.at("e") != 1) return false;
        first_apply = s.at("c").to_number<std::int64_t>();
        return first_apply != 0;
      },
      30s))
      << ReadText(StatusFile());
  // The history copy is named by the second of the apply: ours must get a name of its own.
  ASSERT_TRUE(brd_test::WaitUntil(
      [&] {
        const std::chrono::sys_seconds next(std::chrono::seconds(first_apply + 1));
        return std::chrono::system_clock::now() >= next;
      },
      10s));

  core::ServerCfg server;
  server.status.update_interval = 200;
  server.max_config_backups = 50;
  server.send_errors_account = "ops";
  server.send_errors_to = "ops@example.org";
  report::EngineCfg reports;
  reports.active = false;
  reports.refresh = 1;
  reports.include_dirs = {(brd_test::TestRoot() / "templates").string()};
  ui::ServerConfig web;  // not active: no port is taken
  web.tls_config.private_key_pwd = "%WEB_KEY%";
  strg::SupervisorConfig supervisor;
  supervisor.archive.location = (brd_test::TestRoot() / "archive").string();
  supervisor.archive.keep_period = 48;
  SmtpProfile account;
  account.name = "ops";
  account.server = "127.0.0.1";
  account.password = "%SMTP_PWD%";
  HttpEndpoint endpoint;
  endpoint.name = "hook";
  endpoint.server = "http://127.0.0.1:9/";
  json::object doc;
  doc["version"] = "7";
  doc["server"] = json::value_from(server);
  doc["reports"] = json::value_from(reports);
  doc["ui"] = json::value_from(web);
  doc["storage"] = json::object{{"supervisor", json::value_from(supervisor)}};
  doc["email_accounts"] = json::array{json::value_from(account)};
  doc["http_endpoints"] = json::array{json::value_from(endpoint)};
  const std::string text = json::serialize(doc);
  const fs::path file = ServerDir() / "config" / "server.config.json";
  WriteText(file, text);

  std::int64_t applied = 0;
  EXPECT_TRUE(brd_test::WaitUntil(
      [&] {
        const json::value s = status();
        if (!s.is_object() || !s.as_object().contains("c") || s.at("e") != 0) return false;
        applied = s.at("c").to_number<std::int64_t>();
        return applied > first_apply;
      },
      60s))
      << ReadText(StatusFile()) << "\n"
      << run.Output();
  const fs::path copy = ServerDir() / "config_history" / (std::to_string(applied) + ".json");
  EXPECT_EQ(ReadText(copy), text) << copy;
  EXPECT_EQ(ReadText(file), text);
  EXPECT_EQ(run.Output().find("Reverting"), std::string::npos) << run.Output();
  EXPECT_EQ(run.Output().find("Failed to apply"), std::string::npos) << run.Output();
  EXPECT_EQ(run.Stop(), 0) << run.Output();
}

// The API's port is held by another program when the server starts: the web server fails to
// start and the rest of the server runs. While the port is still held, a touch of
// server.config.json tries the start again and logs the failure again; once it is free, the
// same file saved again unchanged (the same bytes), or only touched, brings the API back.
struct ApiRestartRow {
  const char* name;
  bool save;  // write the same bytes again; else only touch the file
};

class ApiRestartTest : public Brd7ServerTest,
                       public ::testing::WithParamInterface<ApiRestartRow> {};

TEST_P(ApiRestartTest, AnUnchangedSaveOrATouchStartsTheApiOnceItsPortIsFree) {
  const std::uint16_t port = brd_test::FreeTcpPort();
  brd_test::HeldTcpPort holder(port);
  ASSERT_TRUE(holder.Held());
  brd_test::TwoPrograms programs{BRD_SERVER_PROGRAM, BRD_COLLECTOR_PROGRAM};
  programs.StartServerWithApi(port, json::object{{"dir_watch_poll_interval", 1}});
  ASSERT_FALSE(HasFatalFailure());
  const std::string failed = "Failed to start Web UI. 127.0.0.1/" + std::to_string(port) + ":";
  auto failures = [&] {
    const std::string out = programs.server->Output();
    std::size_t n = 0;
    for (std::size_t at = out.find(failed); at != std::string::npos; at = out.find(failed, at + 1))
      ++n;
    return n;
  };
  ASSERT_TRUE(brd_test::WaitUntil([&] { return failures() == 1; }, 30s))
      << programs.server->Output();
  const fs::path file = ServerDir() / "config" / "server.config.json";
  // As a person touches it: both times set (a change of the last-write time alone is a
  // modification the folder watch does not report).
  const auto touch = [&] {
    const ToolResult touched = RunTool({"touch", file.string()}, 30s);
    ASSERT_EQ(touched.exit_code, 0) << touched.out;
  };

  // Still held: the start is tried again, fails again and the server runs on. The folder watch
  // may see one touch as two changes, and each is a try: at least one more failure.
  touch();
  EXPECT_TRUE(brd_test::WaitUntil([&] { return failures() >= 2; }, 30s))
      << programs.server->Output();
  EXPECT_FALSE(programs.server->Exited());

  holder.Release();
  if (GetParam().save)
    WriteText(file, ReadText(file));
  else
    touch();
  brd_test::CookieJar jar(port, (brd_test::TestRoot() / "cookies").string());
  EXPECT_TRUE(brd_test::WaitUntil([&] { return jar.Login("admin", "admin-pw") == 200; }, 30s))
      << programs.server->Output();
  EXPECT_EQ(jar.Call("GET", "/api/general").status, 200);
  // Once the API is up, no try fails: every failure line comes before the one of the start.
  const std::string out = programs.server->Output();
  const std::size_t up =
      out.find("(Interface TCP/127.0.0.1/" + std::to_string(port) + ") Interface for remote access.");
  EXPECT_NE(up, std::string::npos) << out;
  EXPECT_EQ(out.find(failed, up), std::string::npos) << out;
  EXPECT_EQ(programs.server->Stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, ApiRestartTest,
                         ::testing::Values(ApiRestartRow{"UnchangedSave", true},
                                           ApiRestartRow{"Touch", false}),
                         [](const ::testing::TestParamInfo<ApiRestartRow>& info) {
                           return std::string(info.param.name);
                         });

// Features posted one after another through the API: the server's folder watcher reads each new
// feature file as soon as its name appears, and must find it whole every time.
TEST_F(Brd7ServerTest, FeaturesPostedInABurstAreNeverReadHalfWritten) {
  brd_test::TwoPrograms programs{BRD_SERVER_PROGRAM, BRD_COLLECTOR_PROGRAM};
  const std::uint16_t api = brd_test::FreeLoopbackPort();
  programs.StartServerWithApi(api);
  if (HasFatalFailure()) return;
  brd_test::CookieJar jar(api, (brd_test::TestRoot() / "cookies").string());
  ASSERT_EQ(jar.Login("admin", "admin-pw"), 200);

  constexpr int kFeatures = 12;
  for (int i = 0; i < kFeatures; ++i) {
    // A long description makes each file large enough to be written in several steps.
    const json::object feature{
        {"active", true},
        {"suspended", true},
        {"name", "burst " + std::to_string(i)},
        {"description", std::string(60000, 'd')},
        {"kind", "WF"},
        {"exp", json::object{{"dir", (brd_test::TestRoot() / "out").string()},
                             {"filename", "f.log"}}}};
    const brd_test::HttpResult posted = jar.Call("POST", "/api/feature", json::serialize(feature));
    ASSERT_EQ(posted.status, 200) << posted.body;
  }
  ASSERT_TRUE(brd_test::WaitUntil(
      [&] {
        const brd_test::HttpResult listed = jar.Call("GET", "/api/features");
        return listed.status == 200 &&
               json::parse(listed.body).as_array().size() == static_cast<std::size_t>(kFeatures);
      },
      30s));
  // The watcher's passes after the last file.
  std::this_thread::sleep_for(3s);
  const std::string output = programs.server->Output();
  EXPECT_EQ(output.find("Failed to parse feature configuration"), std::string::npos) << output;
  EXPECT_EQ(ReadText(LogFile()).find("Failed to parse feature configuration"), std::string::npos);
  EXPECT_EQ(programs.server->Stop(), 0);
}

}  // namespace
