/*
 * Runs a small program built on the service shell as a child process and checks what a user sees:
 * its output, its exit code and the state of its service. The program appends start, stop and
 * destroy to an events file, which shows how far its application got, and BRD_TEST_APP chooses
 * whether that application works or fails. Some tests give one command and wait for it to end;
 * others keep a foreground run alive and end it by a line, the end of input or a signal. The
 * lifecycle tests install a service before they start it, and the fixture stops it afterwards.
 */
#include "core/service_shell.h"

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/service_control.h"
#include "platform/service_manager.h"
#include "tests/support/console_run.h"
#include "tests/support/data_root.h"
#include "tests/support/processes.h"
#include "tests/support/run_tool.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using brd_test::ConsoleRun;
using brd_test::RunTool;
using brd_test::ToolResult;
using platform::ServiceState;

// The expected outputs below spell this name out in their text, so the two have to change
// together.
constexpr char kName[] = "BrdShellTest";

class ServiceShellTest : public brd_test::DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    ::setenv("BRD_TEST_APP", "ok", 1);
  }
  void TearDown() override {
    // A service left running by a failed test must not outlive it.
    (void)core::StopCollectorService(kName);
    ::unsetenv("BRD_TEST_APP");
    DataRootTest::TearDown();
  }

  // Puts the program's path in front of the arguments and waits up to 90 seconds for the end.
  // Without an input argument the child is given an empty text.
  static ToolResult Run(std::vector<std::string> args,
                        std::optional<std::string_view> input = std::string_view()) {
    args.insert(args.begin(), BRD_TEST_SHELL_APP);
    return RunTool(args, 90s, input);
  }

  // Reads pairs of an event word and a process id and keeps the words. A file that does not exist
  // yet gives an empty list, which is how the tests below wait for the application to start.
  static std::vector<std::string> Events() {
    std::ifstream in(brd_test::ProgramDataDir() / "app.events");
    std::vector<std::string> events;
    for (std::string word, pid; in >> word >> pid;) events.push_back(word);
    return events;
  }
};

// The whole text is compared, so a new or reworded command must be entered here too. The program's
// path is joined in at compile time, since the usage shows the path it was called by.
constexpr char kUsage[] =
      "Brindle Shell Test 1.2.3\n"
      "Runs as a service, or in this console with the command run.\n"
      "Usage: " BRD_TEST_SHELL_APP " <command>\n"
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

TEST_F(ServiceShellTest, UsageNamesTheProgramAsRunAndEveryCommand) {
  const std::string usage = kUsage;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"--help"}, {"-h"}}) {
    SCOPED_TRACE(args.empty() ? "no argument" : args[0]);
    const ToolResult r = Run(args);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, usage);
  }
  EXPECT_TRUE(Events().empty()) << "the usage starts nothing";
}

TEST_F(ServiceShellTest, RejectedCommandLines) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string out;
    std::string err;  // standard error
  };
  // The number of arguments is checked before the command is looked up, which is why run with
  // --help counts as too many and does not print the help. Commands must match exactly, in case
  // and length. Only an unknown command adds the usage, on standard error.
  const Case cases[] = {
      {"two arguments", {"install", "now"}, "Too many arguments.\n", ""},
      {"three arguments", {"a", "b", "c"}, "Too many arguments.\n", ""},
      {"letter case", {"Install"}, "Unknown command.\n", kUsage},
      {"prefix", {"ins"}, "Unknown command.\n", kUsage},
      {"trailing blank", {"run "}, "Unknown command.\n", kUsage},
      {"empty", {""}, "Unknown command.\n", kUsage},
      {"help as a word", {"help"}, "Unknown command.\n", kUsage},
      {"help after a command", {"run", "--help"}, "Too many arguments.\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolResult r = Run(c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.exit_code, 255) << "-1 as an 8-bit exit status";
    // Standard output is written and flushed first: both streams together are the two in turn.
    std::vector<std::string> argv = c.args;
    argv.insert(argv.begin(), BRD_TEST_SHELL_APP);
    // The last argument joins both streams. For the cases with an empty err this also shows that
    // nothing went to standard error.
    const ToolResult both = RunTool(argv, 90s, std::string_view(), true);
    EXPECT_EQ(both.out, c.out + c.err);
  }
  // One of the refused lines starts with install, and it must not have left a service record
  // behind.
  EXPECT_FALSE(fs::exists(platform::ServicesDir() / "BrdShellTest.service.json"));
}

TEST_F(ServiceShellTest, FirewallCommandsOfAProgramWithoutListeners) {
  for (const auto& [command, verb] :
       {std::pair{"add_firewall", "open"}, {"remove_firewall", "close"}}) {
    SCOPED_TRACE(command);
    const ToolResult r = Run({command});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, std::string("Brindle Shell Test: no listener ports of its own; nothing to ") +
                         verb + " in the host firewall.\nSUCCESS\n");
  }
}

TEST_F(ServiceShellTest, RunExitCodes) {
  struct Case {
    const char* mode;
    int exit_code;
    std::vector<std::string> events;
    const char* logged;
  };
  // An application that started is stopped before it is destroyed; one that failed or threw while
  // starting is destroyed without a stop. The nostorage run goes through the same orderly steps as
  // ok, and only its exit code of 2 tells them apart.
  const Case cases[] = {
      {"ok", 0, {"start", "stop", "destroy"}, nullptr},
      {"nostorage", 2, {"start", "stop", "destroy"}, nullptr},
      {"fail", 1, {"start", "destroy"}, "Test app failed to start."},
      {"throw", 1, {"start", "destroy"}, "Critical error: start blew up"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // Removes the events of the case before, as the list is compared as a whole.
    brd_test::ClearTestRoot();
    ::setenv("BRD_TEST_APP", c.mode, 1);
    // The line is what ends the runs that do start; without it they would go on waiting.
    const ToolResult r = Run({"run"}, "\n");
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out;
    EXPECT_EQ(Events(), c.events);
    if (c.logged) {
      EXPECT_NE(r.out.find(c.logged), std::string::npos) << r.out;
    }
  }
}

TEST_F(ServiceShellTest, RunCopiesOnlyWarningsAndErrorsToAStandardOutputThatIsNoTerminal) {
  struct Case {
    const char* variable;  // BRINDLE_STDOUT_LOG; nullptr: not set
    bool every_line;
  };
  // Only the exact lower-case word all brings every line. ALL and an empty value act like a
  // variable that is not set.
  const Case cases[] = {
      {nullptr, false}, {"warnings", false}, {"all", true}, {"ALL", false}, {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable ? c.variable : "not set");
    if (c.variable) {
      ::setenv(core::kStdoutLogVariable, c.variable, 1);
    } else {
      ::unsetenv(core::kStdoutLogVariable);
    }
    // Standard output is a pipe here, as under an init system.
    const ToolResult r = Run({"run"}, "\n");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("app warning line"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("app error line"), std::string::npos) << r.out;
    // Compares found with expected, so the line must be present for all and absent otherwise.
    EXPECT_EQ(r.out.find("app info line") != std::string::npos, c.every_line) << r.out;
    EXPECT_EQ(r.out.find("app debug line") != std::string::npos, c.every_line) << r.out;
  }
  ::setenv(core::kStdoutLogVariable, "all", 1);
}

TEST(ConsoleCopyLevel, TerminalGetsEveryLineUnlessTheVariableSaysOtherwise) {
  struct Case {
    const char* variable;
    bool terminal;
    spdlog::level::level_enum level;
  };
  // The words all and warnings decide by themselves, whatever the output is. Anything else, such
  // as debug or an empty text, leaves it to the terminal: trace on one, warn without.
  const Case cases[] = {
      {"", true, spdlog::level::trace},         {"", false, spdlog::level::warn},
      {"all", false, spdlog::level::trace},     {"all", true, spdlog::level::trace},
      {"warnings", true, spdlog::level::warn},  {"warnings", false, spdlog::level::warn},
      {"debug", true, spdlog::level::trace},    {"debug", false, spdlog::level::warn},
  };
  for (const Case& c : cases)
    EXPECT_EQ(core::ConsoleCopyLevel(c.variable, c.terminal), c.level)
        << c.variable << (c.terminal ? " terminal" : " no terminal");
}

TEST_F(ServiceShellTest, RunWaitsForInput) {
  // A line ends the run, from a pipe as from a terminal.
  {
    const ToolResult r = Run({"run"}, "x\n");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(Events(), (std::vector<std::string>{"start", "stop", "destroy"}));
  }
  // The end of a terminal's input (Ctrl+D) ends it too.
  brd_test::ClearTestRoot();
  // The input has to be a real terminal here, because the end of a pipe does not stop a run, as
  // the next test shows.
  ConsoleRun run(BRD_TEST_SHELL_APP, brd_test::TestRoot() / "run.out", ConsoleRun::Input::Terminal);
  ASSERT_TRUE(run.Started());
  // Waits for the start event, so that the key is typed to an application that is already up.
  ASSERT_TRUE(brd_test::WaitUntil([] { return !Events().empty(); }, 10s));
  ASSERT_TRUE(run.Type("\x04"));
  EXPECT_EQ(run.WaitExit(10s), 0) << run.Output();
  EXPECT_EQ(Events(), (std::vector<std::string>{"start", "stop", "destroy"}));
}

TEST_F(ServiceShellTest, RunWithoutATerminalIgnoresTheEndOfInput) {
  // Under an init system or nohup standard input is /dev/null or a closed pipe: its end is no
  // stop request, only a signal is.
  for (const ConsoleRun::Input input : {ConsoleRun::Input::DevNull, ConsoleRun::Input::Pipe}) {
    brd_test::ClearTestRoot();
    ConsoleRun run(BRD_TEST_SHELL_APP, brd_test::TestRoot() / "run.out", input);
    ASSERT_TRUE(run.Started());
    run.CloseInput();
    ASSERT_TRUE(brd_test::WaitUntil([] { return !Events().empty(); }, 10s));
    // Gives the program time to notice the closed input. A wrong stop would show as an exit or as
    // further events in the two checks below.
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(run.Exited()) << run.Output();
    EXPECT_EQ(Events(), std::vector<std::string>{"start"});
    // Shows that the run was still able to stop in good order, and ends it before the next kind of
    // input is tried.
    ASSERT_TRUE(run.Signal(SIGTERM));
    EXPECT_EQ(run.WaitExit(10s), 0) << run.Output();
    EXPECT_EQ(Events(), (std::vector<std::string>{"start", "stop", "destroy"}));
  }
}

TEST_F(ServiceShellTest, RunStopsCleanlyOnStopSignals) {
  struct Case {
    const char* name;
    int sig;
  };
  const Case cases[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    brd_test::ClearTestRoot();
    // A run fed by a pipe that stays open: only the signal can end it.
    ConsoleRun run(BRD_TEST_SHELL_APP, brd_test::TestRoot() / "run.out");
    ASSERT_TRUE(run.Started());
    // A signal sent before the application is up would test something else, so the start event is
    // awaited first.
    ASSERT_TRUE(brd_test::WaitUntil([] { return !Events().empty(); }, 10s));
    ASSERT_TRUE(run.Signal(c.sig));
    EXPECT_EQ(run.WaitExit(10s), 0) << run.Output();
    // The stop and destroy events show that the signal was handled; a process killed by its
    // default action would have written neither.
    EXPECT_EQ(Events(), (std::vector<std::string>{"start", "stop", "destroy"}));
  }
}

TEST_F(ServiceShellTest, ASecondRunOnTheSameDataFolderIsRefused) {
  ConsoleRun first(BRD_TEST_SHELL_APP, brd_test::TestRoot() / "first.out");
  ASSERT_TRUE(first.Started());
  // The first run must have the folder before the second is tried, or either of them could be the
  // one refused.
  ASSERT_TRUE(brd_test::WaitUntil([] { return !Events().empty(); }, 10s));

  // The line is there in case the second run is not refused: it then ends by itself instead of
  // holding the test up.
  const ToolResult second = Run({"run"}, "\n");
  EXPECT_EQ(second.exit_code, 1) << second.out;
  EXPECT_NE(second.out.find("Another instance of BrdShellTest is running"), std::string::npos)
      << second.out;
  EXPECT_NE(second.out.find("pid " + std::to_string(first.Pid())), std::string::npos)
      << second.out;
  EXPECT_EQ(Events(), std::vector<std::string>{"start"}) << "the second made no application";

  // Nor may the service run beside it.
  ASSERT_EQ(Run({"install"}).exit_code, 0);
  const ToolResult started = Run({"start"});
  EXPECT_NE(started.out.find("ERROR 1064"), std::string::npos) << started.out;
  // Still one start event, so the refused service did not get as far as its application either.
  EXPECT_EQ(Events(), std::vector<std::string>{"start"});

  // Ends the first run and waits for it, since the folder is free only after that.
  EXPECT_EQ(first.Stop(10s), 0);
  // Once the first has gone, the folder is free again.
  EXPECT_EQ(Run({"run"}, "\n").exit_code, 0);
  EXPECT_EQ(Run({"uninstall"}).exit_code, 0);
}

TEST_F(ServiceShellTest, ServiceLifecycle) {
  ToolResult r = Run({"install"});
  EXPECT_EQ(r.out, "Installing service BrdShellTest... SUCCESS\n");
  EXPECT_EQ(r.exit_code, 0);
  auto config = platform::QueryServiceConfig(kName);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->display_name, "Brindle Shell Test");
  EXPECT_EQ(config->description, "Service shell test program.");
  EXPECT_EQ(config->program, fs::path(BRD_TEST_SHELL_APP));
  EXPECT_EQ(config->start_type, platform::ServiceStartType::Auto);
  // Failures are counted over an hour: the first two restart the service and the third leaves it
  // stopped.
  EXPECT_EQ(config->failure_actions.reset_period_s, 3600u);
  ASSERT_EQ(config->failure_actions.actions.size(), 3u);
  EXPECT_EQ(config->failure_actions.actions[0].type, platform::ServiceActionType::Restart);
  EXPECT_EQ(config->failure_actions.actions[1].type, platform::ServiceActionType::Restart);
  EXPECT_EQ(config->failure_actions.actions[2].type, platform::ServiceActionType::None);

  // An existing service is rewritten with this program's settings.
  platform::ServiceConfigChange change;
  // Both values differ from what install writes, so finding the installed ones again proves that
  // the record was rewritten.
  change.start_type = platform::ServiceStartType::Demand;
  change.display_name = "old name";
  ASSERT_TRUE(platform::ChangeServiceConfig(kName, change));
  r = Run({"install"});
  EXPECT_EQ(r.out, "Installing service BrdShellTest... SUCCESS\n");
  config = platform::QueryServiceConfig(kName);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->display_name, "Brindle Shell Test");
  EXPECT_EQ(config->start_type, platform::ServiceStartType::Auto);

  r = Run({"start"});
  EXPECT_EQ(r.out, "Starting service BrdShellTest... SUCCESS\n");
  EXPECT_EQ(r.exit_code, 0);
  auto status = platform::QueryServiceStatus(kName);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->state, ServiceState::Running);
  // Kept to recognise the process later: the same id after a second start means that no new
  // process was made.
  const int pid = status->pid;
  ASSERT_GT(pid, 0);
  // Signal 0 sends nothing and only asks whether the process exists.
  EXPECT_EQ(::kill(pid, 0), 0);

  // Running already: no second start, the same answer.
  r = Run({"start"});
  EXPECT_EQ(r.out, "Starting service BrdShellTest... SUCCESS\n");
  EXPECT_EQ(platform::QueryServiceStatus(kName)->pid, pid);

  r = Run({"stop"});
  EXPECT_EQ(r.out, "Stopping service BrdShellTest... SUCCESS\n");
  EXPECT_EQ(r.exit_code, 0);
  status = platform::QueryServiceStatus(kName);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->state, ServiceState::Stopped);
  EXPECT_EQ(status->exit_code, 0u);
  // The process may take a moment to vanish after the service is reported as stopped, so this is
  // polled for up to 5 seconds.
  EXPECT_TRUE(brd_test::WaitUntil([&] { return ::kill(pid, 0) != 0; }, 5s))
      << "the service process is gone";
  EXPECT_EQ(Events(), (std::vector<std::string>{"start", "stop", "destroy"}));

  // Stopping a stopped service is a success with the same words, so scripts may repeat the
  // command.
  r = Run({"stop"});
  EXPECT_EQ(r.out, "Stopping service BrdShellTest... SUCCESS\n") << "stopped already";

  r = Run({"startup_manual"});
  EXPECT_EQ(r.out, "Changing service startup type to MANUAL BrdShellTest... SUCCESS\n");
  EXPECT_EQ(platform::QueryServiceConfig(kName)->start_type, platform::ServiceStartType::Demand);
  r = Run({"startup_auto"});
  EXPECT_EQ(r.out, "Changing service startup type to AUTO BrdShellTest... SUCCESS\n");
  EXPECT_EQ(platform::QueryServiceConfig(kName)->start_type, platform::ServiceStartType::Auto);

  r = Run({"uninstall"});
  EXPECT_EQ(r.out, "Uninstalling service BrdShellTest... SUCCESS\n");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_FALSE(platform::QueryServiceConfig(kName));
}

TEST_F(ServiceShellTest, CommandsOnAMissingServicePrintTheError) {
  const char* const commands[] = {"uninstall", "start", "stop", "startup_auto"};
  for (const char* command : commands) {
    SCOPED_TRACE(command);
    const ToolResult r = Run({command});
    // Searches for the common end of the message, as the words before the dots differ from command
    // to command.
    EXPECT_NE(r.out.find("... ERROR 1060\nThe specified service does not exist as an installed "
                         "service.\n"),
              std::string::npos)
        << r.out;
    // An exit status keeps the low 8 bits of the error: 1060 - 4 * 256 = 36.
    EXPECT_EQ(r.exit_code, 1060 % 256);
  }
}

TEST_F(ServiceShellTest, AServiceWhoseStartFailsReports1064) {
  ::setenv("BRD_TEST_APP", "fail", 1);  // the service inherits the starter's environment
  ASSERT_EQ(Run({"install"}).exit_code, 0);
  const ToolResult r = Run({"start"});
  EXPECT_NE(r.out.find("Starting service BrdShellTest... ERROR 1064\n"), std::string::npos)
      << r.out;
  // 1064 - 4 * 256 = 40. The service's own record, checked below, keeps the full number.
  EXPECT_EQ(r.exit_code, 1064 % 256);
  auto status = platform::QueryServiceStatus(kName);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->state, ServiceState::Stopped);
  EXPECT_EQ(status->exit_code, 1064u);
  // Nobody sees the output of a service, so the reason for the failure has to be in its log file.
  std::ifstream log(platform::ServicesDir() / "BrdShellTest.log");
  std::stringstream text;
  text << log.rdbuf();
  EXPECT_NE(text.str().find("Test app failed to start."), std::string::npos) << text.str();
}

TEST_F(ServiceShellTest, InitializeInstallsAndStarts) {
  const ToolResult r = Run({"initialize"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  std::istringstream lines(r.out);
  std::vector<std::string> got;
  for (std::string line; std::getline(lines, line);) got.push_back(line);
  // Four steps give five lines, because the firewall step prints its SUCCESS on a line of its own.
  // The test ends here on any other number, as the lines are indexed next.
  ASSERT_EQ(got.size(), 5u) << r.out;
  EXPECT_EQ(got[0], "Installing service BrdShellTest... SUCCESS");
  EXPECT_EQ(got[1],
            "Brindle Shell Test: no listener ports of its own; nothing to open in the host "
            "firewall.");
  EXPECT_EQ(got[2], "SUCCESS");
  EXPECT_EQ(got[3], "Changing service startup type to AUTO BrdShellTest... SUCCESS");
  EXPECT_EQ(got[4], "Starting service BrdShellTest... SUCCESS");
  auto status = platform::QueryServiceStatus(kName);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->state, ServiceState::Running);
  EXPECT_EQ(Run({"stop"}).exit_code, 0);
}

TEST_F(ServiceShellTest, UninstallStopsARunningServiceFirst) {
  ASSERT_EQ(Run({"install"}).exit_code, 0);
  ASSERT_EQ(Run({"start"}).exit_code, 0);
  auto status = platform::QueryServiceStatus(kName);
  ASSERT_TRUE(status);
  const int pid = status->pid;
  ASSERT_GT(pid, 0);
  // Asked for while the service is alive, since the group cannot be looked up from the id of a
  // process that has gone.
  const pid_t group = ::getpgid(pid);
  ASSERT_GT(group, 0);

  const ToolResult r = Run({"uninstall"});
  EXPECT_EQ(r.out, "Uninstalling service BrdShellTest... SUCCESS\n");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_FALSE(platform::QueryServiceConfig(kName));
  // Neither the service nor its supervisor is left.
  EXPECT_TRUE(brd_test::WaitUntil([&] { return brd_test::LiveProcessesInGroup(group).empty(); },
                                  10s));
  // The stop event shows that uninstall let the application finish and did not just kill it.
  EXPECT_EQ(Events(), (std::vector<std::string>{"start", "stop", "destroy"}));
}

TEST_F(ServiceShellTest, AHangUpStopsTheServiceCleanly) {
  ASSERT_EQ(Run({"install"}).exit_code, 0);
  ASSERT_EQ(Run({"start"}).exit_code, 0);
  auto status = platform::QueryServiceStatus(kName);
  ASSERT_TRUE(status);
  // The signal goes straight to the service process and not through the stop command, so the shell
  // has to turn it into a stop by itself.
  ASSERT_EQ(::kill(status->pid, SIGHUP), 0);
  ASSERT_TRUE(brd_test::WaitUntil(
      [] {
        auto s = platform::QueryServiceStatus(kName);
        // The query result is tested before it is used, so a query that fails just counts as not
        // stopped yet.
        return s && s->state == ServiceState::Stopped;
      },
      20s));
  status = platform::QueryServiceStatus(kName);
  EXPECT_EQ(status->exit_code, 0u) << "a clean stop, not a failure to restart";
  EXPECT_EQ(Events(), (std::vector<std::string>{"start", "stop", "destroy"}));
}

}  // namespace
