// The checks around the migration: services run by our service manager (stopped, running,
// starting, stopping slowly, deaf to the stop control, absent), folders and files as an
// unprivileged account, and the entry counts of knowledge-base and filter-list texts.

#include <signal.h>
#include <sys/file.h>

#include <chrono>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Manager/MigrateFromBrd6/brd6_checks.h"
#include "core/service_control.h"
#include "platform/file.h"
#include "platform/service_manager.h"
#include "tests/support/data_root.h"
#include "tests/support/files.h"
#include "tests/support/services.h"
#include "tests/support/two_programs.h"
#include "tests/support/unprivileged.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::ServiceState;

// Collects what a check logs. The sink holds a pointer to this object, so a copy would still write
// into the lines of the original; use it in place as a local variable.
struct LogLines {
  std::vector<std::string> lines;
  brd6::LogSink sink = [this](std::string_view line) { lines.emplace_back(line); };
};

class Brd6ServiceCheckTest : public brd_test::DataRootTest {
 protected:
  // Kills with SIGKILL because some test services ignore or delay the stop control. The wait that
  // follows lets the service manager notice the end before the base class clears up the data
  // folder.
  void TearDown() override {
    // A service left running would outlive the test and its folder.
    for (const std::string& name : started_) {
      // The pid must be above 0: kill with 0 would signal the test's own process group.
      auto status = platform::QueryServiceStatus(name);
      if (status && status->state != ServiceState::Stopped && status->pid > 0)
        ::kill(status->pid, SIGKILL);
      EXPECT_FALSE(core::WaitServiceState(name, ServiceState::Stopped, 10s, 50ms));
    }
    brd_test::DataRootTest::TearDown();
  }

  // Registers the test service under `name` (its kind before the "-") and starts it; waits for
  // RUNNING unless `wait_running` is false.
  void Start(const std::string& name, bool wait_running = true) {
    // A failed ASSERT leaves only this helper, not the calling test, so the test goes on and fails
    // at its next check.
    ASSERT_TRUE(brd_test::RegisterService(name, BRD_TEST_SERVICE));
    ASSERT_TRUE(platform::StartService(name));
    // Recorded only after a successful start and before the wait, so a service that never gets to
    // RUNNING is still killed in TearDown.
    started_.push_back(name);
    if (wait_running) {
      ASSERT_FALSE(core::WaitServiceState(name, ServiceState::Running, 10s, 50ms));
    }
  }

  // A failed query also reads as Stopped, so a check for Stopped alone does not prove that the
  // service exists.
  static ServiceState State(const std::string& name) {
    auto status = platform::QueryServiceStatus(name);
    return status ? status->state : ServiceState::Stopped;
  }

  std::vector<std::string> started_;
};

TEST_F(Brd6ServiceCheckTest, AbsentServices) {
  // Separate logs for the two functions, so that their lines can be compared: both must describe
  // an absent service in the same words.
  LogLines ensure, check;
  // An unknown name that is not installed is an error in both functions, while the two names below
  // are accepted as absent and return true.
  EXPECT_FALSE(brd6::EnsureServiceStopped("absent-service", ensure.sink));
  EXPECT_FALSE(brd6::CheckServiceRunning("absent-service", check.sink));
  EXPECT_EQ(ensure.lines,
            std::vector<std::string>{"ERROR: Service absent-service is not installed."});
  EXPECT_EQ(check.lines, ensure.lines);

  // The collector may be run by a systemd unit or with "run" instead: when nothing runs it,
  // it is stopped.
  LogLines collector_ensure, collector_check;
  EXPECT_TRUE(brd6::EnsureServiceStopped("Brd7Collector", collector_ensure.sink));
  EXPECT_TRUE(brd6::CheckServiceRunning("Brd7Collector", collector_check.sink));
  EXPECT_EQ(collector_ensure.lines,
            std::vector<std::string>{
                "\tService Brd7Collector is not installed and no collector is running."});
  EXPECT_EQ(collector_check.lines, collector_ensure.lines);

  // The previous version ran on the old computer: its service is not expected here.
  LogLines old_ensure, old_check;
  EXPECT_TRUE(brd6::EnsureServiceStopped("TarvikServer", old_ensure.sink));
  EXPECT_TRUE(brd6::CheckServiceRunning("TarvikServer", old_check.sink));
  EXPECT_EQ(old_ensure.lines,
            std::vector<std::string>{"\tService TarvikServer is not installed on this computer."});
  EXPECT_EQ(old_check.lines, old_ensure.lines);
}

// A collector started with "run" (as a systemd unit starts it) holds its instance lock: the
// checks name its process and how to stop it, and never report it stopped while it runs, whether
// or not the service manager has a stopped collector service too.
TEST_F(Brd6ServiceCheckTest, ACollectorOutsideTheServiceManagerIsNamedAndWaitedFor) {
  // Written before the first start, as the collector reads it; one file serves both passes.
  brd_test::WriteText(brd_test::TwoPrograms::CollectorConfigFile(),
                      brd_test::TwoPrograms::CollectorConfig(""));
  // The pass without a service has to come first, because the registration made in the second one
  // stays for the rest of the test.
  for (const bool installed : {false, true}) {
    SCOPED_TRACE(installed ? "a stopped collector service beside it" : "no collector service");
    if (installed) {
      ASSERT_TRUE(brd_test::RegisterService("Brd7Collector", BRD_TEST_SERVICE));
    }
    // A new process for each pass, as the previous one has been stopped at the end of its pass.
    brd_test::ConsoleRun collector(BRD_COLLECTOR_PROGRAM, brd_test::TestRoot() / "run.out");
    ASSERT_TRUE(collector.Started());
    // The checks recognise the collector by its lock, so they must not run before it is held;
    // otherwise they could report that nothing is running.
    ASSERT_TRUE(brd_test::TwoPrograms::HoldsCollectorLock(collector)) << collector.Output();
    const std::string pid = std::to_string(collector.Pid());
    // Both functions end their message with this text, which carries the real process id. The sink
    // below uses it to recognise the moment the user is told what to do.
    const std::string how = "Stop it with: kill -TERM " + pid +
                            " (Ctrl+C where \"Brd7Collector run\" runs in a terminal)";

    LogLines check;
    // A running collector is no failure for the dry run, because the migration itself will wait
    // for it.
    EXPECT_TRUE(brd6::CheckServiceRunning("Brd7Collector", check.sink));
    EXPECT_EQ(check.lines, std::vector<std::string>{
                               "\tBrd7Collector is running outside the service manager (process " +
                               pid + "); the migration waits for it to be stopped. " + how});

    // Not stopped within the limit: an error, and it still runs.
    LogLines waited;
    // The short limit makes the wait run out, as nobody stops the collector here.
    EXPECT_FALSE(brd6::EnsureServiceStopped("Brd7Collector", waited.sink, 600ms));
    EXPECT_EQ(waited.lines,
              (std::vector<std::string>{
                  "\tBrd7Collector is running outside the service manager (process " + pid +
                      "). " + how,
                  "ERROR: Brd7Collector is still running (process " + pid + ")."}));
    // The function may only ask and wait; it must not end a process that the service manager does
    // not run.
    EXPECT_FALSE(collector.Exited());

    // Stopped while the check waits: it goes on.
    LogLines stopped;
    // Plays the user: the instruction is logged before the wait begins, so sending the signal from
    // inside the sink stops the collector during the call, without a second thread. The later "has
    // stopped" line does not end with this text and sends nothing.
    const brd6::LogSink stop_when_told = [&](std::string_view line) {
      stopped.sink(line);
      if (line.ends_with(how)) collector.Signal(SIGTERM);
    };
    EXPECT_TRUE(brd6::EnsureServiceStopped("Brd7Collector", stop_when_told, 30s));
    EXPECT_EQ(stopped.lines.back(), "\tBrd7Collector has stopped.");
    // Only -1 fails, so the exit code itself does not matter here.
    EXPECT_NE(collector.WaitExit(10s), -1) << collector.Output();
  }
}

TEST_F(Brd6ServiceCheckTest, StoppedAndRunningServices) {
  // Registered but never started, so it is stopped from the beginning and TearDown has nothing to
  // kill.
  ASSERT_TRUE(brd_test::RegisterService("run-idle", BRD_TEST_SERVICE));
  LogLines idle;
  // Both calls log to the same object, so the expected lines also fix their order: the dry run's
  // line, then that of the real stop.
  EXPECT_TRUE(brd6::CheckServiceRunning("run-idle", idle.sink));
  EXPECT_TRUE(brd6::EnsureServiceStopped("run-idle", idle.sink));
  EXPECT_EQ(idle.lines, (std::vector<std::string>{"\tService run-idle is already stopped.",
                                                  "\tService run-idle is already stopped."}));

  Start("run-busy");
  LogLines busy;
  EXPECT_TRUE(brd6::CheckServiceRunning("run-busy", busy.sink));
  EXPECT_EQ(State("run-busy"), ServiceState::Running);  // the dry run changes nothing
  // The real stop works on the same service the dry run has just left running, and logs one line
  // before it asks and one after the end.
  EXPECT_TRUE(brd6::EnsureServiceStopped("run-busy", busy.sink));
  EXPECT_EQ(busy.lines,
            (std::vector<std::string>{"\tService run-busy is running (migrate will stop it).",
                                      "\tStopping service run-busy...", "\tStopped run-busy."}));
  EXPECT_EQ(State("run-busy"), ServiceState::Stopped);
}

TEST_F(Brd6ServiceCheckTest, PendingStatesAreStoppedAndWaitedFor) {
  // Never reports RUNNING: a start that hangs still holds its files.
  Start("hang-start", false);
  // Makes sure the case is the intended one; a service already stopped or running would test
  // something else.
  ASSERT_EQ(State("hang-start"), ServiceState::StartPending);
  LogLines starting;
  // A service that is still starting is reported in the same words as a running one, since the
  // migration has to stop it too.
  EXPECT_TRUE(brd6::CheckServiceRunning("hang-start", starting.sink));
  EXPECT_TRUE(brd6::EnsureServiceStopped("hang-start", starting.sink));
  EXPECT_EQ(starting.lines, (std::vector<std::string>{
                                "\tService hang-start is running (migrate will stop it).",
                                "\tStopping service hang-start...", "\tStopped hang-start."}));
  EXPECT_EQ(State("hang-start"), ServiceState::Stopped);

  // Asked to stop by someone else, it takes 1.5 s: the check waits for the end.
  Start("slow-stop");
  // Sends the stop directly through the platform layer, so that the function under test meets a
  // stop it did not ask for.
  ASSERT_TRUE(platform::ControlService("slow-stop", platform::ServiceControl::Stop));
  // Waits until the service reports that it is stopping. Polling every 20 ms is frequent enough to
  // catch a state that lasts 1.5 s.
  ASSERT_FALSE(core::WaitServiceState("slow-stop", ServiceState::StopPending, 5s, 20ms));
  LogLines stopping;
  EXPECT_TRUE(brd6::EnsureServiceStopped("slow-stop", stopping.sink));
  EXPECT_EQ(State("slow-stop"), ServiceState::Stopped);
  // The lines are those of an ordinary stop; that somebody else asked first is not visible in the
  // log.
  EXPECT_EQ(stopping.lines,
            (std::vector<std::string>{"\tStopping service slow-stop...", "\tStopped slow-stop."}));
}

TEST_F(Brd6ServiceCheckTest, ServiceIgnoringTheStopTimesOut) {
  Start("deaf-service");
  LogLines log;
  // A steady clock, so that a change of the system time during the test cannot distort the
  // measured span.
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_FALSE(brd6::EnsureServiceStopped("deaf-service", log.sink, 2s));
  // The error must come only after the full limit, not as soon as the service fails to react.
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 2s);
  EXPECT_EQ(log.lines,
            (std::vector<std::string>{"\tStopping service deaf-service...",
                                      "ERROR: Failed to stop service deaf-service (code 1460)."}));
  // The failed stop leaves the service alive, so TearDown has to kill it.
  EXPECT_NE(State("deaf-service"), ServiceState::Stopped);
}

class Brd6WritableTest : public brd_test::DataRootTest {
 protected:
  // Builds the folders and files with the rights of the test's own account, before any test
  // switches to another one. Modes are set explicitly after creation, since the umask would
  // otherwise take bits away.
  void SetUp() override {
    brd_test::DataRootTest::SetUp();
    root_ = brd_test::TestRoot() / "targets";
    fs::create_directories(root_ / "open");
    fs::create_directories(root_ / "closed");
    fs::permissions(root_ / "open", fs::perms::all);
    // Mode 0755: others may enter and list the folder but not create anything in it.
    fs::permissions(root_ / "closed", fs::perms::owner_all | fs::perms::group_read |
                                          fs::perms::group_exec | fs::perms::others_read |
                                          fs::perms::others_exec);
    brd_test::WriteText(root_ / "open" / "shared.txt", "x");
    // Mode 0666: all bits (0777) less the three execute bits, so any account may read and write
    // it.
    fs::permissions(root_ / "open" / "shared.txt", fs::perms::all & ~fs::perms::owner_exec &
                                                       ~fs::perms::group_exec &
                                                       ~fs::perms::others_exec);
    brd_test::WriteText(root_ / "open" / "mine.txt", "x");
    // Mode 0644: others may read but not write, which separates replacing the file from writing
    // into it.
    fs::permissions(root_ / "open" / "mine.txt", fs::perms::owner_read | fs::perms::owner_write |
                                                     fs::perms::group_read |
                                                     fs::perms::others_read);
    brd_test::WriteText(root_ / "open" / "sealed.txt", "x");
    // Mode 0200: no read bit for anyone, so another account cannot keep a copy of the content.
    fs::permissions(root_ / "open" / "sealed.txt", fs::perms::owner_write);
    brd_test::WriteText(root_ / "open" / "plain-file", "x");
    // Every bit is set, so a path below it fails because this is a file and not for lack of
    // rights.
    fs::permissions(root_ / "open" / "plain-file", fs::perms::all);
    // The modes above matter only if the other account can reach these folders, which needs search
    // permission on each folder above them.
    brd_test::OpenFoldersToOthers(root_ / "open" / "x");
    brd_test::OpenFoldersToOthers(root_ / "closed" / "x");
  }
  fs::path root_;
};

TEST_F(Brd6WritableTest, FoldersAndFilesAsAnUnprivilegedUser) {
  struct Case {
    // One path to judge. The flag tells whether a folder or a file is meant to be there, which
    // changes the answer: the open folder passes as a folder and fails as a file.
    const char* name;
    fs::path path;
    bool folder;
    bool writable;
    // Differs from the path for a missing file, where the line names the folder that was judged:
    // "new.json" in the open folder is reported as the open folder. A missing folder is reported
    // under its own path.
    fs::path shown;      // the path the line names
    std::string reason{};  // after it, in brackets
  };
  const fs::path open = root_ / "open";
  const fs::path closed = root_ / "closed";
  // A missing folder is judged by its nearest existing ancestor: "new/deeper" below the open
  // folder passes although "new" does not exist either. The relative path finds no writable
  // ancestor and fails.
  const Case cases[] = {
      {"writable folder", open, true, true, open},
      {"closed folder", closed, true, false, closed},
      {"missing folder under a writable one", open / "new" / "deeper", true, true,
       open / "new" / "deeper"},
      {"missing folder under a closed one", closed / "new", true, false, closed / "new"},
      {"nearest existing ancestor is a file", open / "plain-file" / "sub", true, false,
       open / "plain-file" / "sub"},
      {"relative path that exists nowhere", "no-such-folder-here/x", true, false,
       "no-such-folder-here/x"},
      {"file others may write", open / "shared.txt", false, true, open / "shared.txt"},
      // The run writes a new file beside it and renames it over the old one.
      {"file only its owner may write, in a folder others may write", open / "mine.txt", false,
       true, open / "mine.txt"},
      // The run keeps what it replaces, to put it back if it stops.
      {"file this account cannot read", open / "sealed.txt", false, false, open / "sealed.txt",
       "cannot be read to be put back if the run stops: " +
           std::generic_category().message(EACCES)},
      {"missing file judged by its folder", open / "new.json", false, true, open},
      {"missing file in a closed folder", closed / "new.json", false, false, closed},
      {"a folder where the file should be cannot be replaced", open, false, false, open,
       std::generic_category().message(EISDIR)},
  };
  // Takes effect from here to the end of the test, after the table is built. Root passes
  // permission checks regardless of the mode bits, so without this the closed cases would look
  // writable.
  brd_test::AsNobody nobody;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogLines log;
    EXPECT_EQ(brd6::CheckWritable(c.path, c.folder, log.sink), c.writable);
    // Brackets appear only with a reason; a plain refusal ends with the path.
    const std::string shown = c.shown.string() + (c.reason.empty() ? "" : " (" + c.reason + ")");
    const std::string line = c.writable ? "\tOK: writable \xE2\x80\x94 " + shown
                                        : "\tERROR: not writable \xE2\x80\x94 " + shown;
    EXPECT_EQ(log.lines, std::vector<std::string>{line});
  }
}

TEST_F(Brd6WritableTest, FileLockedByAnotherWriterIsNotWritable) {
  const fs::path file = root_ / "open" / "shared.txt";
  // Append mode leaves the content alone when opening, which the last check depends on.
  auto holder = platform::OpenFile(file, platform::OpenMode::Append);
  ASSERT_TRUE(holder);
  // Holder and check run in the same process, so this works only because the lock belongs to the
  // open file and not to the process.
  ASSERT_TRUE(platform::TryLock(*holder, true).value());
  LogLines log;
  EXPECT_FALSE(brd6::CheckWritable(file, false, log.sink));
  // Assigning an empty descriptor closes the old one, and closing it releases the lock.
  holder = platform::UniqueFd();
  // Nothing but the lock has changed, so the earlier refusal came from the lock and not from the
  // file's mode.
  EXPECT_TRUE(brd6::CheckWritable(file, false, log.sink));
  EXPECT_EQ(brd_test::ReadText(file), "x");  // opened, never changed
}

TEST(Brd6Counts, KeywordSectionsAndFilterListEntries) {
  // Sections are lines whose first character after blanks is "#"; entries are all lines that are
  // not blank, those with "#" included.
  struct Case {
    const char* name;
    const char* text;
    std::size_t sections;
    std::size_t entries;
  };
  // In the first text the two "#" lines give 2 sections, and with "word" there are 3 entries; the
  // empty line counts for neither. The second has "#a", "b" and a last "#" without a line break,
  // so again 2 and 3; its line of vertical tab and form feed is blank. A lone CR ends a line too.
  // In "a # b" the "#" is not first, so it is an entry but no section.
  const Case cases[] = {
      {"four lines", "# first words\n\n  # second words\nword", 2, 3},
      {"CR LF and blanks", "\r\n\t#a\r\n\r\n \v\f\r\nb \r\n#", 2, 3},
      {"CR only", "#a\r#b\rc", 2, 3},
      {"empty", "", 0, 0},
      {"only breaks and blanks", "\n \n\t\r\n", 0, 0},
      {"hash later in a line", "a # b\n", 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(brd6::CountKeywordSections(c.text), c.sections);
    EXPECT_EQ(brd6::CountFilterListEntries(c.text), c.entries);
  }
}

}  // namespace
