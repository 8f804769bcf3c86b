/*
 * Runs real services through the platform's service calls and checks their records, states, exit
 * codes, logs and restarts. A test installs a service by name, starts it, and polls until the
 * wanted state is reached, since starting and stopping go on in other processes. The number of
 * lines in a service's runs file tells how often its program was launched, which the state alone
 * can't show. Names started through the fixture are kept, so that tear-down can stop them before
 * the base class's own tear-down.
 */
#include "platform/service_manager.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "platform/win32_errors.h"
#include "tests/support/data_root.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::ServiceState;
using platform::Win32Err;

class ServiceManagerTest : public brd_test::DataRootTest {
 protected:
  void TearDown() override {
    // Leave no service behind, whatever the test did.
    for (const std::string& name : started_) {
      (void)platform::ControlService(name, platform::ServiceControl::Stop);
      // Stop only asks; waiting here lets the service end before the base tear-down. A service
      // already stopped passes at the first poll, so a name listed twice costs nothing.
      WaitFor(name, ServiceState::Stopped);
    }
    DataRootTest::TearDown();
  }

  // Every service installed here runs the same test program, so tests choose its behaviour by the
  // service's name: "run-main" keeps running, "hang-start" stays in StartPending. A failed ASSERT
  // in this helper leaves only the helper; the test itself goes on.
  void Install(const std::string& name, platform::ServiceFailureActions actions = {}) {
    platform::ServiceConfig c;
    c.name = name;
    c.display_name = "Test " + name;
    c.program = BRD_TEST_SERVICE;
    c.failure_actions = std::move(actions);
    ASSERT_TRUE(platform::CreateService(c));
  }
  void Start(const std::string& name) {
    // Recorded before the start is tried, so that tear-down also deals with a start that reports
    // an error after launching something.
    started_.push_back(name);
    auto r = platform::StartService(name);
    ASSERT_TRUE(r) << r.error().message();
  }
  // Polls the state until it is `wanted`, at most 10 s.
  platform::ServiceStatus WaitFor(const std::string& name, ServiceState wanted) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    platform::ServiceStatus s;
    while (std::chrono::steady_clock::now() < until) {
      auto r = platform::QueryServiceStatus(name);
      // Keeps the last status that could be read. A failed query is simply tried again until the
      // time is up.
      if (r) s = *r;
      if (r && r->state == wanted) break;
      std::this_thread::sleep_for(20ms);
    }
    // On a timeout this is the last status seen, or a default one if no query succeeded, so
    // callers must check the state themselves.
    return s;
  }
  // Returns one line for each launch of the service's program. A file that doesn't exist yet gives
  // an empty list, which lets tests poll for the first run.
  std::vector<std::string> Runs(const std::string& name) {
    std::ifstream in(brd_test::ProgramDataDir() / (name + ".runs"));
    std::vector<std::string> runs;
    for (std::string line; std::getline(in, line);) runs.push_back(line);
    return runs;
  }

  // Names to stop at tear-down. A test that deletes its service must take the name out.
  std::vector<std::string> started_;
};

TEST_F(ServiceManagerTest, RecordsInstallChangeDelete) {
  Install("run-records");
  platform::ServiceConfig dup;
  dup.name = "run-records";
  dup.program = "/bin/true";
  EXPECT_EQ(platform::CreateService(dup).error(), Win32Err::ServiceExists);

  // Only the fields set here are changed; the display name and program checked below must keep
  // their installed values.
  platform::ServiceConfigChange change;
  change.start_type = platform::ServiceStartType::Auto;
  change.failure_actions = platform::ServiceFailureActions{
      3600, {{platform::ServiceActionType::Restart, 0}, {platform::ServiceActionType::None, 0}}};
  ASSERT_TRUE(platform::ChangeServiceConfig("run-records", change));
  auto c = platform::QueryServiceConfig("run-records");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->display_name, "Test run-records");  // unchanged
  EXPECT_EQ(c->program, fs::path(BRD_TEST_SERVICE));
  EXPECT_EQ(c->start_type, platform::ServiceStartType::Auto);
  EXPECT_EQ(c->failure_actions.reset_period_s, 3600u);
  ASSERT_EQ(c->failure_actions.actions.size(), 2u);
  EXPECT_EQ(c->failure_actions.actions[0].type, platform::ServiceActionType::Restart);

  auto s = platform::QueryServiceStatus("run-records");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->state, ServiceState::Stopped);
  EXPECT_EQ(s->exit_code, 0u);

  ASSERT_TRUE(platform::DeleteService("run-records"));
  EXPECT_EQ(platform::QueryServiceConfig("run-records").error(), Win32Err::ServiceDoesNotExist);
  // A second delete must report the missing service, not succeed quietly.
  EXPECT_EQ(platform::DeleteService("run-records").error(), Win32Err::ServiceDoesNotExist);
}

TEST_F(ServiceManagerTest, BadNamesAndMissingServices) {
  struct Case {
    const char* name;
    std::string service;
    Win32Err err;
  };
  // A name becomes part of file names such as the log's, so separators and a leading dot could
  // lead out of the services folder or hide a file. "nothing" is a valid name that isn't
  // installed, and so has an error of its own.
  const Case cases[] = {{"empty", "", Win32Err::InvalidName},
                        {"parent folder", "../x", Win32Err::InvalidName},
                        {"slash", "a/b", Win32Err::InvalidName},
                        {"backslash", "a\\b", Win32Err::InvalidName},
                        {"leading dot", ".x", Win32Err::InvalidName},
                        {"line break", "a\nb", Win32Err::InvalidName},
                        {"too long", std::string(257, 'a'), Win32Err::InvalidName},
                        {"not installed", "nothing", Win32Err::ServiceDoesNotExist}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::ServiceConfig cfg;
    cfg.name = c.service;
    cfg.program = "/bin/true";
    // Creating is tried for the invalid names only. "nothing" would be accepted and installed, and
    // the three calls below would then no longer find it missing.
    if (c.err == Win32Err::InvalidName) {
      EXPECT_EQ(platform::CreateService(cfg).error(), c.err);
    }
    EXPECT_EQ(platform::QueryServiceStatus(c.service).error(), c.err);
    EXPECT_EQ(platform::StartService(c.service).error(), c.err);
    EXPECT_EQ(platform::ControlService(c.service, platform::ServiceControl::Stop).error(), c.err);
  }
  // The name is valid here, so the relative program path is the only reason left to refuse.
  platform::ServiceConfig relative;
  relative.name = "relative";
  relative.program = "bin/service";
  EXPECT_EQ(platform::CreateService(relative).error(), std::errc::invalid_argument);
}

TEST_F(ServiceManagerTest, StartRunStop) {
  Install("run-main");
  Start("run-main");
  const auto running = WaitFor("run-main", ServiceState::Running);
  ASSERT_EQ(running.state, ServiceState::Running);
  ASSERT_GT(running.pid, 0);
  // Detached: its own session, not ours, and no terminal.
  EXPECT_NE(::getsid(running.pid), ::getsid(0));
  std::ifstream stat("/proc/" + std::to_string(running.pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  // The second field of the stat line is the program's name in parentheses, which may itself hold
  // spaces or a ")". Searching for the last ")" and skipping it and one space starts the reading
  // at field 3.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 7; ++i) fields >> field;  // field 7: the controlling terminal
  EXPECT_EQ(field, "0");

  // Refused while running; the run count of 1 further down confirms that this call launched
  // nothing.
  EXPECT_EQ(platform::StartService("run-main").error(), Win32Err::ServiceAlreadyRunning);
  ASSERT_TRUE(platform::ControlService("run-main", platform::ServiceControl::Stop));
  const auto stopped = WaitFor("run-main", ServiceState::Stopped);
  EXPECT_EQ(stopped.state, ServiceState::Stopped);
  EXPECT_EQ(stopped.exit_code, 0u);
  EXPECT_EQ(stopped.pid, 0);
  // Signal 0 sends nothing and only asks whether the process exists. The pid comes from the
  // earlier status, as the stopped one holds 0. A process that has exited but not been waited for
  // would still be found, so -1 also means that it was reaped.
  EXPECT_EQ(::kill(running.pid, 0), -1);
  EXPECT_EQ(platform::ControlService("run-main", platform::ServiceControl::Stop).error(),
            Win32Err::ServiceNotActive);
  EXPECT_EQ(Runs("run-main").size(), 1u);

  std::ifstream log(platform::ServicesDir() / "run-main.log");
  std::string first;
  std::getline(log, first);
  EXPECT_EQ(first, "test service run-main started");

  // A stopped service starts again.
  Start("run-main");
  EXPECT_EQ(WaitFor("run-main", ServiceState::Running).state, ServiceState::Running);
}

// What the descriptors of a process point at ("socket:[inode]", file paths), from /proc.
std::vector<std::string> OpenDescriptors(pid_t pid) {
  std::vector<std::string> targets;
  std::error_code ec;
  // With the error code, a process that is already gone gives an empty list instead of an
  // exception.
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    const fs::path target = fs::read_symlink(entry.path(), ec);
    // A descriptor may be closed between listing and reading it; such an entry is skipped.
    if (!ec) targets.push_back(target.string());
  }
  return targets;
}

// A service started by a process that holds a listening socket and an open file, both opened
// without close-on-exec as a careless library would, inherits neither: the port is free again
// as soon as the starter closes its socket, whatever runs on.
TEST_F(ServiceManagerTest, ServiceInheritsNoDescriptorOfTheStarter) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t length = sizeof address;
  // The bind above asked for port 0, so the system chose a free one. This writes the chosen port
  // into the address, which the second bind at the end uses again.
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const fs::path file = brd_test::ProgramDataDir() / "starter day log.txt";
  const int open_file = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  ASSERT_GE(open_file, 0);
  // Taken while the socket is open: the link text holds its inode number, which identifies the
  // same socket in any process.
  const fs::path socket_target = fs::read_symlink("/proc/self/fd/" + std::to_string(listener));

  Install("run-fds");
  Start("run-fds");
  const auto running = WaitFor("run-fds", ServiceState::Running);
  ASSERT_EQ(running.state, ServiceState::Running);
  const std::vector<std::string> held = OpenDescriptors(running.pid);
  // An empty list would let the loop below pass without checking anything.
  ASSERT_FALSE(held.empty());
  for (const std::string& target : held) {
    EXPECT_NE(target, socket_target.string()) << "the listening socket was inherited";
    EXPECT_NE(target, file.string()) << "the open file was inherited";
  }
  ::close(listener);
  ::close(open_file);

  // Nothing else holds the port now: it can be bound again at once.
  const int again = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(again, 0);
  // SO_REUSEADDR isn't set, so this fails if any process still holds the listening socket.
  EXPECT_EQ(::bind(again, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
      << std::strerror(errno);
  ::close(again);
}

TEST_F(ServiceManagerTest, ReportedStopCodeIsKeptAndNotRestarted) {
  // An immediate restart is configured on purpose: the single run counted below then shows that a
  // stop the service reports itself, even with an error code, isn't handled as a crash.
  Install("fail-start", {0, {{platform::ServiceActionType::Restart, 0}}});
  Start("fail-start");
  const auto s = WaitFor("fail-start", ServiceState::Stopped);
  EXPECT_EQ(s.state, ServiceState::Stopped);
  EXPECT_EQ(s.exit_code, 1064u);
  std::this_thread::sleep_for(300ms);  // a restart, if any, would have run by now
  EXPECT_EQ(Runs("fail-start").size(), 1u);
}

TEST_F(ServiceManagerTest, CrashIsRestartedPerFailureActions) {
  using platform::ServiceActionType;
  // The actions are used in order: failure 1 restarts at once, failure 2 after the delay of 100,
  // failure 3 does nothing. The 3600 s reset period is far longer than the test, so the count
  // isn't set back between failures.
  Install("crash-restart",
          {3600, {{ServiceActionType::Restart, 0}, {ServiceActionType::Restart, 100},
                  {ServiceActionType::None, 0}}});
  Start("crash-restart");
  // Three runs: the first two failures restart, the third stops for good.
  const auto until = std::chrono::steady_clock::now() + 10s;
  // Waits for the third run to begin first, so that the Stopped awaited next is the final one and
  // not a moment between two runs.
  while (Runs("crash-restart").size() < 3 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(20ms);
  }
  const auto s = WaitFor("crash-restart", ServiceState::Stopped);
  EXPECT_EQ(s.state, ServiceState::Stopped);
  // A crashed program reports no code of its own, so the manager's code for an aborted process
  // stands in the status.
  EXPECT_EQ(s.exit_code, static_cast<unsigned>(Win32Err::ProcessAborted));
  // Time for an unwanted fourth run to show itself before the runs are counted.
  std::this_thread::sleep_for(300ms);
  const auto runs = Runs("crash-restart");
  ASSERT_EQ(runs.size(), 3u);
  // The lines must differ: a restart is a new run, not the first one recorded twice.
  EXPECT_NE(runs[0], runs[1]);
  // Why it stays stopped is in the service's log.
  std::ifstream log(platform::ServicesDir() / "crash-restart.log");
  std::stringstream text;
  text << log.rdbuf();
  EXPECT_NE(text.str().find("service manager: crash-restart failed 3 time(s) within the reset "
                            "period; no restart: its failure actions are used up"),
            std::string::npos)
      << text.str();
}

TEST_F(ServiceManagerTest, DeleteRefusesARunningServiceAndKeepsItStoppable) {
  Install("run-delete");
  Start("run-delete");
  ASSERT_EQ(WaitFor("run-delete", ServiceState::Running).state, ServiceState::Running);
  // The refusal must leave the records whole, since the stop and the wait below still find the
  // service through them.
  EXPECT_EQ(platform::DeleteService("run-delete").error(), Win32Err::ServiceAlreadyRunning);
  ASSERT_TRUE(platform::ControlService("run-delete", platform::ServiceControl::Stop));
  EXPECT_EQ(WaitFor("run-delete", ServiceState::Stopped).state, ServiceState::Stopped);
  EXPECT_TRUE(platform::DeleteService("run-delete"));
  // WaitFor retries failed queries, so a deleted name left in the list would hold up tear-down for
  // the full 10 s.
  started_.clear();  // stopped and gone: nothing left for the tear-down to stop
}

TEST_F(ServiceManagerTest, StopDuringStartPending) {
  Install("hang-start");
  Start("hang-start");
  // This service never gets as far as Running, so the stop below arrives while the start is still
  // pending.
  ASSERT_EQ(WaitFor("hang-start", ServiceState::StartPending).state, ServiceState::StartPending);
  // Wait for the run to exist, so the stop reaches the program and not only its supervisor.
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (Runs("hang-start").empty() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(platform::ControlService("hang-start", platform::ServiceControl::Stop));
  const auto s = WaitFor("hang-start", ServiceState::Stopped);
  EXPECT_EQ(s.state, ServiceState::Stopped);
  // A stop that was asked for counts as a normal end, even though the service never finished
  // starting.
  EXPECT_EQ(s.exit_code, 0u);
}

TEST_F(ServiceManagerTest, StartErrors) {
  platform::ServiceConfig missing;
  missing.name = "missing-program";
  missing.program = brd_test::ProgramDataDir() / "no-such-program";
  // Creating accepts an absolute path to a program that doesn't exist; the error comes from the
  // start.
  ASSERT_TRUE(platform::CreateService(missing));
  // Calls the platform directly and not the fixture's Start, which expects success and would list
  // the name for tear-down.
  EXPECT_EQ(platform::StartService("missing-program").error(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(platform::QueryServiceStatus("missing-program")->state, ServiceState::Stopped);

  Install("run-disabled");
  platform::ServiceConfigChange change;
  change.start_type = platform::ServiceStartType::Disabled;
  ASSERT_TRUE(platform::ChangeServiceConfig("run-disabled", change));
  // The service was installed without trouble, so the changed start type alone makes the start
  // fail.
  EXPECT_EQ(platform::StartService("run-disabled").error(), Win32Err::ServiceDisabled);
}

TEST_F(ServiceManagerTest, StateOfAVanishedSupervisorReadsStopped) {
  Install("run-stale");
  // What a reboot or a killed supervisor leaves behind.
  boost::json::object state{{"state", 4}, {"exit_code", 0}, {"pid", 999999},
                            {"supervisor_pid", 999999}, {"supervisor_start", 1},
                            {"boot_id", "old"}};
  // The temporary stream closes at the end of this statement, so the query below reads a complete
  // file. No supervisor can match this record, because "old" is not the id of the current boot.
  std::ofstream(platform::ServicesDir() / "run-stale.state.json")
      << boost::json::serialize(state);
  auto s = platform::QueryServiceStatus("run-stale");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->state, ServiceState::Stopped);
  // The recorded exit code 0 is not passed on: a supervisor that vanished without recording a stop
  // counts as an aborted process.
  EXPECT_EQ(s->exit_code, static_cast<unsigned>(Win32Err::ProcessAborted));
  // The stale record must not make the service look active, or this start would be refused as
  // already running.
  Start("run-stale");
  EXPECT_EQ(WaitFor("run-stale", ServiceState::Running).state, ServiceState::Running);
}

// Needs no fixture, as nothing is installed or started: the test process itself was not launched
// by the service manager, and both calls must say so with an error.
TEST(ServiceDispatcher, NotInServiceMode) {
  // Writable arrays, because argv holds char* and string literals are const. The closing nullptr
  // isn't part of the count of 2.
  char prog[] = "prog";
  char run[] = "run";
  char* argv[] = {prog, run, nullptr};
  EXPECT_EQ(platform::RunServiceDispatcher(2, argv, [] {}).error(),
            Win32Err::FailedServiceControllerConnect);
  // Outside service mode there is no open channel to report a status through, hence the descriptor
  // error.
  EXPECT_EQ(platform::ReportServiceStatus(ServiceState::Running).error(),
            std::errc::bad_file_descriptor);
}

}  // namespace
