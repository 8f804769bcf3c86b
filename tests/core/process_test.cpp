/*
 * Runs real child processes (sleep, true, sh, id) to pin down how command lines are started,
 * waited for, stopped and run under another account. The account-name tables come first, because
 * the logon tests at the end depend on the same splitting of user and domain. The wait tests work
 * on bare handles, and the later ones on whole runs, whose single result number carries either an
 * exit code or an error. Shell scripts leave evidence in files in their working folder (pid, out,
 * done, who), which the tests read back. Tests that stop a run use a second thread and check that
 * no process of the group survives.
 */
#include "core/process.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32_errors.h"
#include "tests/support/data_root.h"
#include "tests/support/processes.h"
#include "tests/support/time_bounds.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using platform::WaitStatus;

// Runs return these numbers through the same std::uint32_t as exit codes. All four lie above 255,
// the largest exit status a program can report here, so a test that sees one knows it did not come
// from the child.
constexpr std::uint32_t kTimeout = 1460;
constexpr std::uint32_t kCancelled = 1223;
constexpr std::uint32_t kPrivilegeNotHeld = 1314;
constexpr std::uint32_t kLogonFailure = 1326;

// A missing or unreadable file gives an empty string, not an error. GroupOf relies on this when it
// polls for a pid file that the shell has yet to write.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Throws instead of using ASSERT, which needs a function returning void; GoogleTest reports the
// exception as a failure of the running test. argv must not be empty, since its first element
// names the program in the message.
platform::Process MustStart(const std::vector<std::string>& argv) {
  auto started = platform::Process::Start(argv);
  if (!started) throw std::runtime_error(argv.front() + ": " + started.error().message());
  return std::move(*started);
}

// The default stop token belongs to no stop source, so stop_possible() is false and the run can
// end only by itself or by its time-out. A time-out of 0 means no limit.
std::uint32_t RunCommand(std::string_view command_line, std::uint32_t timeout_ms,
                         std::stop_token stop = {}, const fs::path& folder = {}) {
  return core::RunProcess(command_line, timeout_ms, false, std::move(stop), folder);
}

// The first backslash splits domain from user, so A\B\c gives domain A and user B\c. Without a
// backslash, the first @ makes a principal name if it is neither the first nor the last character:
// a@b@ qualifies, alice@ does not. A missing domain becomes "." when there is a user, but stays
// empty for a principal name or blank input.
TEST(AccountNames, Parse) {
  struct Case {
    const char* name;
    std::string_view in;
    std::string user;
    std::string domain;
    bool principal;
  };
  const Case cases[] = {
      {"empty", "", "", "", false},
      {"only blanks", " \t ", "", "", false},
      {"plain name", "alice", "alice", ".", false},
      {"plain name in blanks", " \talice\t ", "alice", ".", false},
      {"domain and user", R"(CORP\alice)", "alice", "CORP", false},
      {"blanks around both parts", R"( CORP \ alice )", "alice", "CORP", false},
      {"empty domain", R"(\alice)", "alice", ".", false},
      {"dot domain", R"(.\alice)", "alice", ".", false},
      {"empty user", R"(CORP\)", "", "CORP", false},
      {"second backslash stays in user", R"(A\B\c)", R"(B\c)", "A", false},
      {"backslash wins over @", R"(CORP\alice@corp.example)", "alice@corp.example", "CORP", false},
      {"principal name", "alice@corp.example", "alice@corp.example", "", true},
      {"@ first", "@alice", "@alice", ".", false},
      {"@ last", "alice@", "alice@", ".", false},
      {"two @, the first inside", "a@b@", "a@b@", "", true},
      {"UTF-8 name", "ÜMLAUT\\jürgen", "jürgen", "ÜMLAUT", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const core::AccountName n = core::ParseAccountName(c.in);
    EXPECT_EQ(n.user, c.user);
    EXPECT_EQ(n.domain, c.domain);
    EXPECT_EQ(n.principal_name, c.principal);
  }
}

// What the user text says about its domain beats the separate domain argument: HQ\alice with CORP
// gives HQ. An @ anywhere in the user also drops the argument, even where it makes no principal
// name, so @alice with CORP ends up with "." and not CORP. An empty user keeps a named domain, but
// gets no "." when there is none.
TEST(AccountNames, Split) {
  struct Case {
    const char* name;
    std::string_view user;
    std::string_view domain;
    std::string out_user;
    std::string out_domain;
    bool principal;
  };
  const Case cases[] = {
      {"plain user, no domain", "alice", "", "alice", ".", false},
      {"plain user, dot domain", "alice", ".", "alice", ".", false},
      {"plain user, named domain", "alice", "CORP", "alice", "CORP", false},
      {"blanks trimmed", " alice\t", "\tCORP ", "alice", "CORP", false},
      {"blank domain", "alice", "  ", "alice", ".", false},
      {"domain in user wins", R"(HQ\alice)", "CORP", "alice", "HQ", false},
      {"principal in user wins", "alice@corp.example", "CORP", "alice@corp.example", "", true},
      {"@ first in user", "@alice", "CORP", "@alice", ".", false},
      {"@ last in user", "alice@", "", "alice@", ".", false},
      {"empty user, no domain", "", "", "", "", false},
      {"empty user, named domain", "", "CORP", "", "CORP", false},
      {"dot domain in blanks", "alice", " . ", "alice", ".", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const core::AccountName n = core::SplitAccountName(c.user, c.domain);
    EXPECT_EQ(n.user, c.out_user);
    EXPECT_EQ(n.domain, c.out_domain);
    EXPECT_EQ(n.principal_name, c.principal);
  }
}

TEST(WaitWithStop, Table) {
  platform::Process running = MustStart({"sleep", "30"});
  platform::Process ended = MustStart({"true"});
  // The child must have ended before the table runs: one row waits on it with a time-out of 0 and
  // still expects Signalled.
  ASSERT_EQ(platform::WaitHandle(ended.Handle(), 5s).value(), WaitStatus::Signalled);
  // Never asked to stop, but it has to outlive the loop: a token whose sources are all gone
  // reports that no stop is possible, and its rows would then repeat the ones without a source.
  std::stop_source unused;
  std::stop_source requested;
  requested.request_stop();
  // A stop and a time-out both come back as TimedOut, so the status alone cannot tell them apart.
  // The time bounds do: the row with a stop already requested waits without limit on a 30 s sleep,
  // and returning within 200 ms can only be the stop.
  struct Case {
    const char* name;
    int handle;
    std::uint32_t timeout_ms;
    std::stop_token stop;
    WaitStatus status;
    std::chrono::milliseconds at_least;
    std::chrono::milliseconds below;
  };
  const Case cases[] = {
      {"no stop source, times out", running.Handle(), 150, {}, WaitStatus::TimedOut, 150ms, 1000ms},
      {"stop source, times out across slices", running.Handle(), 350, unused.get_token(),
       WaitStatus::TimedOut, 350ms, 1000ms},
      {"stop source, no time", running.Handle(), 0, unused.get_token(), WaitStatus::TimedOut, 0ms,
       200ms},
      {"stop already requested", running.Handle(), core::kInfinite, requested.get_token(),
       WaitStatus::TimedOut, 0ms, 200ms},
      {"ended, no stop source",
       ended.Handle(),
       core::kInfinite,
       {},
       WaitStatus::Signalled,
       0ms,
       1000ms},
      {"ended, stop source", ended.Handle(), 0, unused.get_token(), WaitStatus::Signalled, 0ms,
       1000ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = Clock::now();
    // The wait does not consume the handle, so several rows share the same two children.
    auto status = core::WaitWithStop(c.handle, c.timeout_ms, c.stop);
    const auto took = Clock::now() - start;
    ASSERT_TRUE(status) << status.error().message();
    EXPECT_EQ(*status, c.status);
    EXPECT_GE(took, c.at_least);
    EXPECT_LT(took, c.below);
  }
}

// Handle -1 is never a valid descriptor. With an infinite time-out, a wait that took the failure
// for "not ended yet" would hang here; both the path with a stop source and the one without must
// return the error.
TEST(WaitWithStop, WaitFailureComesBackAtOnce) {
  std::stop_source source;
  for (std::stop_token stop : {std::stop_token{}, source.get_token()}) {
    SCOPED_TRACE(stop.stop_possible() ? "stop source" : "no stop source");
    auto status = core::WaitWithStop(-1, core::kInfinite, stop);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().value(), EBADF);
  }
}

TEST(WaitWithStop, StopFromAnotherThreadEndsTheWait) {
  platform::Process running = MustStart({"sleep", "30"});
  std::stop_source source;
  const auto start = Clock::now();
  // Declared after the source it captures, so that on an early return from an ASSERT the thread is
  // joined before the source is destroyed.
  std::jthread stopper([&] {
    std::this_thread::sleep_for(200ms);
    source.request_stop();
  });
  auto status = core::WaitWithStop(running.Handle(), core::kInfinite, source.get_token());
  const auto took = Clock::now() - start;
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, WaitStatus::TimedOut);
  // Started before the thread, the clock covers its whole 200 ms pause; a shorter time would mean
  // the wait ended without the stop.
  EXPECT_GE(took, 200ms);
  EXPECT_LT(took, brd_test::BusyBound(500ms));  // the child sleeps 30 s
}

// The scripts write to relative paths, so a test that reads their files must also pass Folder() as
// the working folder.
class RunProcessTest : public brd_test::DataRootTest {
 protected:
  fs::path Folder() const { return brd_test::ProgramDataDir(); }
};

// Failures to start share the number space of exit codes, so 2 may come from a missing program, a
// missing folder or a program that exits with 2. Death by a signal follows the shell's convention
// of 128 plus the signal number: SIGKILL is 9, which gives 137. The $$ is expanded by the started
// sh itself, which therefore kills itself.
TEST_F(RunProcessTest, ResultNumbers) {
  struct Case {
    const char* name;
    std::string command_line;
    fs::path folder;
    std::uint32_t result;
  };
  const Case cases[] = {
      {"exit code", R"(sh -c "exit 7")", {}, 7},
      {"success", "true", {}, 0},
      {"killed by a signal", R"(sh -c "kill -KILL $$")", {}, 137},
      {"quoted program", R"("/bin/sh" -c "exit 3")", {}, 3},
      {"empty command line", "", {}, 22},
      {"no program name", R"("" x)", {}, 22},
      {"missing program", "brd-no-such-program --help", {}, 2},
      {"missing working folder", "true", Folder() / "missing", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RunCommand(c.command_line, 10000, {}, c.folder), c.result);
  }
}

TEST_F(RunProcessTest, WorkingFolder) {
  EXPECT_EQ(RunCommand(R"(sh -c "pwd > out")", 10000, {}, Folder()), 0u);
  // The folder is made canonical because pwd may print the path with symbolic links resolved.
  EXPECT_EQ(ReadFile(Folder() / "out"), fs::canonical(Folder()).string() + "\n");
}

// The shell writes its pid, which is also its group's id, then waits on two sleeps: the one
// in the background must die with it.
constexpr char kShellWithChild[] = R"(sh -c "echo $$ > pid; sleep 30 & sleep 30")";

// Gives 0 while the file is missing or empty: reading from an empty stream leaves pid at its
// initial value. Callers take 0 as "the shell has not got there yet" and must not look up a group
// with it.
pid_t GroupOf(const fs::path& folder) {
  std::istringstream in(ReadFile(folder / "pid"));
  pid_t pid = 0;
  in >> pid;
  return pid;
}

TEST_F(RunProcessTest, TimeOutKillsTheWholeGroup) {
  // A busy machine may start the shell later than the time-out: then the run is repeated with
  // a longer one, so that the shell's children are there when it strikes.
  pid_t group = 0;
  // Tries 500, 2000 and 8000 ms at most, and ends with the first run that left a pid. Each run
  // must time out properly, including those repeated.
  for (std::uint32_t timeout_ms = 500; group == 0 && timeout_ms <= 8000; timeout_ms *= 4) {
    SCOPED_TRACE("time-out " + std::to_string(timeout_ms) + " ms");
    // A pid left by an earlier run would name a group that is already gone, and the check for
    // survivors would pass without testing anything.
    fs::remove(Folder() / "pid");
    const auto start = Clock::now();
    EXPECT_EQ(RunCommand(kShellWithChild, timeout_ms, {}, Folder()), kTimeout);
    const auto took = Clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(timeout_ms));
    // Far below the children's 30 s, with room for a loaded machine.
    EXPECT_LT(took, std::chrono::milliseconds(timeout_ms) + 10s);
    group = GroupOf(Folder());
  }
  ASSERT_GT(group, 0) << "the shell never wrote its pid";
  EXPECT_TRUE(
      brd_test::WaitUntil([&] { return brd_test::LiveProcessesInGroup(group).empty(); }, 3s));
}

TEST_F(RunProcessTest, StopFromAnotherThreadCancels) {
  std::stop_source source;
  // Written by the stopper thread and read by the test without a lock; the join before the read is
  // what orders the two.
  Clock::time_point stop_time{};
  std::jthread stopper([&] {
    // Once the shell runs (a fixed pause could come before it on a busy machine, and the
    // test would then find no group to check).
    brd_test::WaitUntil([&] { return GroupOf(Folder()) > 0; }, 30s);
    stop_time = Clock::now();
    source.request_stop();
  });
  // With no time-out, the stop is the only thing that can end the run before the sleeps do. Unlike
  // WaitWithStop, RunProcess reports a stop under its own number, distinct from a time-out.
  EXPECT_EQ(RunCommand(kShellWithChild, 0, source.get_token(), Folder()), kCancelled);
  const auto stopped_at = Clock::now();
  stopper.join();
  EXPECT_LT(stopped_at - stop_time, brd_test::BusyBound(600ms));  // the children sleep 30 s
  const pid_t group = GroupOf(Folder());
  ASSERT_GT(group, 0);
  EXPECT_TRUE(
      brd_test::WaitUntil([&] { return brd_test::LiveProcessesInGroup(group).empty(); }, 3s));
}

TEST_F(RunProcessTest, StopAlreadyRequestedCancelsAtOnce) {
  std::stop_source source;
  source.request_stop();
  const auto start = Clock::now();
  EXPECT_EQ(RunCommand("sleep 30", 10000, source.get_token()), kCancelled);
  EXPECT_LT(Clock::now() - start, brd_test::BusyBound(500ms));  // the time-out is 10 s
}

// A stop or time-out asks the program to end first (SIGTERM, which it may catch to clean up),
// and kills the group only when it is still there after the grace.
TEST_F(RunProcessTest, StopAsksFirstAndKillsAProgramThatIgnoresIt) {
  // The two time ranges do not overlap: a program that obeys is gone within 1500 ms, while one
  // that ignores SIGTERM lasts at least 1900 ms, which shows that the grace was granted before the
  // kill.
  struct Case {
    const char* name;
    std::string script;
    bool cleaned_up;
    std::chrono::milliseconds at_least, below;
  };
  // The scripts put sleep in the background and use wait because a shell runs a trap only after
  // its foreground command ends, whereas wait is interrupted at once. An ignored signal stays
  // ignored in child programs, so in the second case the sleep survives SIGTERM too. The scripts
  // use single quotes, since they are placed between double quotes below.
  const Case cases[] = {
      {"ends on SIGTERM", R"(trap 'echo cleaned > done; exit 0' TERM; echo $$ > pid; )"
                          R"(sleep 30 & wait)",
       true, 0ms, 1500ms},
      {"ignores SIGTERM", R"(trap '' TERM; echo $$ > pid; sleep 30 & wait)", false, 1900ms,
       8s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both files are leftovers of the previous case: an old "done" would fake a clean-up, and an
    // old "pid" would let the stopper fire before the new trap is set.
    fs::remove(Folder() / "done");
    fs::remove(Folder() / "pid");
    std::stop_source source;
    Clock::time_point stop_time{};
    std::jthread stopper([&] {
      brd_test::WaitUntil([&] { return fs::exists(Folder() / "pid"); }, 10s);
      std::this_thread::sleep_for(100ms);  // the trap is set before the pid is written
      stop_time = Clock::now();
      source.request_stop();
    });
    // An empty user runs the script as this account. Starting and waiting separately gives access
    // to the error itself, which RunProcess folds into a number.
    auto started = core::StartProcessAsUser("sh -c \"" + c.script + "\"", "", "", "", Folder());
    ASSERT_TRUE(started) << started.error().message();
    auto ended = std::move(*started).Wait(30000, source.get_token());
    const auto stopped_at = Clock::now();
    // Joined before stop_time is read, so that the stopper's write is complete and visible.
    stopper.join();
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error(), platform::Win32Err::Cancelled);
    EXPECT_EQ(fs::exists(Folder() / "done"), c.cleaned_up);
    const pid_t group = GroupOf(Folder());
    ASSERT_GT(group, 0);
    EXPECT_TRUE(
        brd_test::WaitUntil([&] { return brd_test::LiveProcessesInGroup(group).empty(); }, 3s));
    EXPECT_GE(stopped_at - stop_time, c.at_least);
    EXPECT_LT(stopped_at - stop_time, c.below);
  }
}

// A wait that fails is an error, not a number a caller could take for an exit code.
TEST(ProcessWait, FailedWaitIsAnError) {
  platform::Process running = MustStart({"sleep", "30"});
  platform::Process moved = std::move(running);  // `running` no longer has a handle
  // Wrapping the moved-from process gives a wait on an invalid handle without closing a descriptor
  // that something else might reuse.
  auto ended = core::Process(std::move(running)).Wait(1000, {});
  ASSERT_FALSE(ended);
  // The category is checked along with the value, since the same number in another category would
  // be a different error.
  EXPECT_EQ(ended.error().category(), boost::system::system_category());
  EXPECT_EQ(ended.error().value(), EBADF);
  // The child still belongs to `moved` and would sleep on for 30 s, so the test kills it first and
  // then collects it.
  moved.KillGroup();
  EXPECT_TRUE(moved.Reap());
}

// Time-out 0 is no limit, with or without a stop source that is never used.
TEST_F(RunProcessTest, NoTimeOutWaitsForTheEnd) {
  std::stop_source unused;
  for (std::stop_token stop : {std::stop_token{}, unused.get_token()}) {
    SCOPED_TRACE(stop.stop_possible() ? "stop source" : "no stop source");
    const auto start = Clock::now();
    // Exit code 3 comes after the sleep, so it shows that the script ran to its end and that 0 was
    // not taken as "do not wait".
    EXPECT_EQ(RunCommand(R"(sh -c "sleep 1; exit 3")", 0, stop), 3u);
    EXPECT_GE(Clock::now() - start, 1000ms);
  }
}

// With no user the program runs as this account, whatever the password.
TEST_F(RunProcessTest, AsUserWithoutUserRunsAsThisAccount) {
  struct Case {
    const char* name;
    std::string_view user;
    std::string_view domain;
  };
  // Each row leaves the user empty once blanks are trimmed; a domain on its own, even a named one,
  // does not ask for a logon.
  const Case cases[] = {{"nothing", "", ""}, {"blanks", " \t", "."}, {"domain only", "", "CORP"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(core::RunProcessAsUser(R"(sh -c "id -u > out")", c.user, c.domain, "x", 10000, {},
                                     Folder()),
              0u);
    EXPECT_EQ(ReadFile(Folder() / "out"), std::to_string(::geteuid()) + "\n");
  }
}

TEST(RunProcessAsUser, NotRootIsPrivilegeNotHeld) {
  // The statement runs in a child process, so giving up root there does not affect the other
  // tests. Groups go before the user id, because after setuid the process may no longer change
  // them. The result travels as the exit status: 0 for the expected number, 1 for another, 2 if
  // root could not be dropped. When the tests do not run as root, the drop is skipped.
  EXPECT_EXIT(
      {
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
          std::_Exit(2);
        const std::uint32_t r = core::RunProcessAsUser("true", "root", "", "secret", 10000, {}, {});
        std::_Exit(r == kPrivilegeNotHeld ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// GoogleTest builds a new fixture for each test, so each one creates its own account and starts
// without files from another test.
class RunAsUserTest : public brd_test::DataRootTest {
 protected:
  static constexpr char kPassword[] = "s3cret Pass";

  void SetUp() override {
    // Comes before any set-up: where accounts cannot be created, the tests are skipped and
    // account_ stays as default-constructed.
    if (std::string why = brd_test::TestAccount::CannotCreateReason(); !why.empty())
      GTEST_SKIP() << why;
    DataRootTest::SetUp();
    account_ = brd_test::TestAccount::Create(kPassword);
    // A fatal failure in SetUp keeps the test body from running with an account that has no name.
    ASSERT_FALSE(account_.Name().empty()) << "useradd or chpasswd failed";
  }

  std::uint32_t RunAs(std::string_view user, std::string_view domain, std::string_view password,
                      std::string_view command_line = R"(sh -c "id -un > who")") {
    // The account's home is the working folder, so the command's relative output lands where the
    // test looks for it.
    return core::RunProcessAsUser(command_line, user, domain, password, 10000, {}, account_.Home());
  }

  brd_test::TestAccount account_;
};

TEST_F(RunAsUserTest, RightPasswordRunsAsTheAccount) {
  const std::string name = account_.Name();
  struct Case {
    const char* name;
    std::string user;
    std::string domain;
  };
  // Every spelling must reach the same local account: the domain, named or not, has no say in
  // which one is used.
  const Case cases[] = {
      {"plain name", name, ""},
      {"dot domain", name, "."},
      {"dot domain in the user", ".\\" + name, ""},
      {"named domain in the user", "WORKGROUP\\" + name, ""},
      {"named domain apart", name, "WORKGROUP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removed so that the name read back was written by this case and not by the one before.
    fs::remove(account_.Home() / "who");
    EXPECT_EQ(RunAs(c.user, c.domain, kPassword), 0u);
    EXPECT_EQ(ReadFile(account_.Home() / "who"), name + "\n");
  }
  // The program's own exit code comes through a logon unchanged.
  EXPECT_EQ(RunAs(name, "", kPassword, R"(sh -c "exit 9")"), 9u);
}

// All refusals give one number, so a caller cannot tell an unknown account from a wrong password.
// An empty password is refused as well, not taken as a request to run without a logon.
TEST_F(RunAsUserTest, RefusedLogons) {
  struct Case {
    const char* name;
    std::string user;
    std::string password;
  };
  const Case cases[] = {
      {"wrong password", account_.Name(), "wrong"},
      {"empty password", account_.Name(), ""},
      {"unknown account", "brdtest_no_such_account", kPassword},
      // A principal name is looked up whole, and no local account is called that.
      {"principal name", account_.Name() + "@corp.example", kPassword},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RunAs(c.user, "", c.password), kLogonFailure);
    // The default command would have created this file, so its absence shows that nothing ran
    // before the refusal.
    EXPECT_FALSE(fs::exists(account_.Home() / "who"));
  }
}

TEST_F(RunAsUserTest, TimeOutAppliesUnderTheAccount) {
  const auto start = Clock::now();
  // The shell and its sleeps belong to the other account here, and the time-out must still end the
  // whole group.
  EXPECT_EQ(core::RunProcessAsUser(kShellWithChild, account_.Name(), "", kPassword, 500, {},
                                   account_.Home()),
            kTimeout);
  // Far below the children's 30 s; the password check takes its share on a loaded machine.
  EXPECT_LT(Clock::now() - start, 15s);
  const pid_t group = GroupOf(account_.Home());
  ASSERT_GT(group, 0);
  EXPECT_TRUE(
      brd_test::WaitUntil([&] { return brd_test::LiveProcessesInGroup(group).empty(); }, 3s));
}

}  // namespace
