/*
 * Exercises starting, watching and ending child processes, along with the command line splitting,
 * account lookup, password check and systemd unit parsing that surround them. A typical process
 * test starts a program with MustStart, waits on its handle with WaitHandle and then collects the
 * exit status with Reap; waiting does not use up the status, and reaping does. What a child saw of
 * its surroundings is learned from a file it writes. Account tests work on an account made for the
 * test and are skipped where none can be created.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/win32_errors.h"
#include "tests/support/data_root.h"
#include "tests/support/processes.h"
#include "tests/support/run_tool.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::Process;
using platform::WaitStatus;
using Clock = std::chrono::steady_clock;

// Error codes compare equal only when number and category both match, so an expected errno has to
// carry the system category.
boost::system::error_code Sys(int e) { return {e, boost::system::system_category()}; }

// A file that cannot be opened reads as empty text, so a child that wrote nothing shows up as a
// mismatch in the caller's comparison.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Starts argv; a failure ends the test through the exception.
Process MustStart(const std::vector<std::string>& argv, const fs::path& dir = {},
                  const platform::Account* run_as = nullptr) {
  auto started = Process::Start(argv, dir, run_as);
  // argv must not be empty here, since its first entry names the program in the message.
  if (!started) throw std::runtime_error(argv.front() + ": " + started.error().message());
  return std::move(*started);
}

bool IsOurUnreapedChild(pid_t pid) {
  // ECHILD: no child of ours by that number, running or zombie, is left.
  return ::waitpid(pid, nullptr, WNOHANG) == 0;
}

// Runs `body` in a child process that has given up root; the test passes when the child
// exits with 0. Lets the "not root" paths run on machines where tests run as root.
template <class Body>
void AsUnprivileged(Body body) {
  // The statement runs in a child made by EXPECT_EXIT, so this process keeps its rights. Groups
  // and gid are dropped before the uid, because after setuid the child may no longer change them.
  // Exit status 2 means that root could not be given up, 1 that the body returned false.
  EXPECT_EXIT(
      {
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
          std::_Exit(2);
        std::_Exit(body() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(SplitCommandLine, Table) {
  struct Case {
    const char* name;
    std::string_view in;
    std::vector<std::string> out;
  };
  // The first word has rules of its own: when quoted it ends at the next quote, and a backslash
  // escapes nothing in it. In the arguments, backslashes count only before a quote, where each
  // pair gives one. Three and a quote thus give a backslash and a literal quote, while two and a
  // quote give one backslash and open or close a quoted part. In the row with three quotes the
  // first one opens, the next two give a literal quote, and the text ends with the part still
  // open.
  const Case cases[] = {
      {"empty", "", {}},
      {"program only", "prog", {"prog"}},
      {"blanks and tabs separate", "prog a\tb  c \t", {"prog", "a", "b", "c"}},
      {"leading blank gives an empty program", " prog", {"", "prog"}},
      {"quoted program with blanks",
       R"("C:\Program Files\app.exe" -v)",
       {R"(C:\Program Files\app.exe)", "-v"}},
      {"quoted program has no escapes", R"("a\"b c)", {R"(a\)", "b", "c"}},
      {"quoted program not closed", R"("my prog a)", {"my prog a"}},
      {"quoted program then text without blank", R"("p"x y)", {"p", "x", "y"}},
      {"unquoted program keeps quotes", R"(pr"o"g x)", {R"(pr"o"g)", "x"}},
      {"quoted argument", R"(p "a b" c)", {"p", "a b", "c"}},
      {"quotes inside an argument", R"(p a"b c"d)", {"p", "ab cd"}},
      {"empty quoted argument", R"(p "" x "")", {"p", "", "x", ""}},
      {"backslashes without quote are literal", R"(p a\\b\c\)", {"p", R"(a\\b\c\)"}},
      {"2n backslashes and a quote", R"(p a\\"b c")", {"p", R"(a\b c)"}},
      {"2n+1 backslashes and a quote", R"(p a\\\"b c)", {"p", R"(a\"b)", "c"}},
      {"escaped quotes", R"(p \"x\")", {"p", R"("x")"}},
      {"doubled quote inside quotes", R"(p "a""b" c)", {"p", R"(a"b)", "c"}},
      {"three quotes", R"(p """)", {"p", R"(")"}},
      {"folder with final backslash", R"(p "C:\dir\\" x)", {"p", R"(C:\dir\)", "x"}},
      {"quote not closed runs to the end", R"(p "a  b)", {"p", "a  b"}},
      {"UTF-8 passes through", "p é \"ü ß\"", {"p", "é", "ü ß"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::SplitCommandLine(c.in), c.out);
  }
}

TEST(Process, ExitStatusOrSignal) {
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    std::uint32_t status;
  };
  // A program ended by a signal reports 128 plus the signal's number, as shells do: 137 for
  // SIGKILL (9) and 143 for SIGTERM (15).
  const Case cases[] = {
      {"exit 0", {"true"}, 0},
      {"exit 7", {"sh", "-c", "exit 7"}, 7},
      {"exit 255", {"sh", "-c", "exit 255"}, 255},
      {"killed by SIGKILL", {"sh", "-c", "kill -KILL $$"}, 128 + SIGKILL},
      {"killed by SIGTERM", {"sh", "-c", "kill -TERM $$"}, 128 + SIGTERM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Process p = MustStart(c.argv);
    auto waited = platform::WaitHandle(p.Handle(), 10s);
    ASSERT_TRUE(waited);
    EXPECT_EQ(*waited, WaitStatus::Signalled);
    auto status = p.Reap();
    ASSERT_TRUE(status) << status.error().message();
    EXPECT_EQ(*status, c.status);
    // The first Reap took the child's status from the kernel, so a second one finds no child
    // instead of repeating the old value.
    auto again = p.Reap();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), Sys(ECHILD));
  }
}

class ProcessStartTest : public brd_test::DataRootTest {};

TEST_F(ProcessStartTest, FailuresToStart) {
  const fs::path data = brd_test::ProgramDataDir();
  const fs::path not_executable = data / "script.sh";
  std::ofstream(not_executable) << "#!/bin/sh\nexit 0\n";
  // No execute bit is left for anyone. That matters when the tests run as root, which may execute
  // a file as soon as one such bit is set.
  fs::permissions(not_executable, fs::perms::owner_read | fs::perms::owner_write);
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    fs::path dir;
    int error;
  };
  // Each failure has to come out of Start itself and not as the exit status of a started child.
  // The NUL row gives its length explicitly, since a plain literal would end at "a"; exec takes C
  // strings and would cut the argument there too, hence EINVAL.
  const Case cases[] = {
      {"no arguments", {}, {}, EINVAL},
      {"empty program", {""}, {}, ENOENT},
      {"not on PATH", {"brd-no-such-program"}, {}, ENOENT},
      {"no such path", {(data / "missing").string()}, {}, ENOENT},
      {"not executable", {not_executable.string()}, {}, EACCES},
      {"a folder", {data.string()}, {}, EACCES},
      {"working folder missing", {"true"}, data / "missing", ENOENT},
      {"working folder is a file", {"true"}, not_executable, ENOTDIR},
      {"NUL in an argument", {"echo", std::string("a\0b", 3)}, {}, EINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto started = Process::Start(c.argv, c.dir);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), Sys(c.error)) << started.error().message();
  }
}

// The program's own surroundings: working folder, stdin at end of file, its own group, the
// signals it starts with and no descriptor of ours.
TEST_F(ProcessStartTest, ProgramStartsClean) {
  const fs::path dir = brd_test::ProgramDataDir();
  int leaked[2];
  ASSERT_EQ(::pipe(leaked), 0);  // no O_CLOEXEC, as a careless library might do
  // Ignored and blocked signals are inherited through fork and exec unless reset.
  struct sigaction ignore {};
  // SIGTERM is ignored and SIGINT blocked because these are two separate inherited states, and
  // resetting one does not reset the other.
  struct sigaction old_action {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGTERM, &ignore, &old_action), 0);
  sigset_t block;
  sigset_t old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &block, &old_mask), 0);

  // The script writes one line per check. `read` returns 1 at end of file, and `test -e` returns 1
  // when the pipe's descriptor number does not exist in the shell. The last line is the process
  // group, which equals the shell's pid only if it leads the group.
  const std::string script =
      "pwd > out; read line; echo \"read $?\" >> out; "
      "test -e /proc/self/fd/" +
      std::to_string(leaked[1]) + "; echo \"fd $?\" >> out; ps -o pgid= -p $$ >> out";
  // All three programs start while the signal changes and the open pipe are in force. The old
  // state is put back before the first check on them, since a failed ASSERT leaves the test at
  // once.
  Process p = MustStart({"sh", "-c", script}, dir);
  Process sleeper_term = MustStart({"sleep", "30"});
  Process sleeper_int = MustStart({"sleep", "30"});
  ::sigaction(SIGTERM, &old_action, nullptr);
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::close(leaked[0]);
  ::close(leaked[1]);

  ASSERT_EQ(platform::WaitHandle(p.Handle(), 10s).value(), WaitStatus::Signalled);
  EXPECT_EQ(p.Reap().value(), 0u);
  std::istringstream out(ReadFile(dir / "out"));
  std::string line;
  std::getline(out, line);
  EXPECT_EQ(fs::path(line), fs::canonical(dir));
  std::getline(out, line);
  EXPECT_EQ(line, "read 1") << "stdin is not at end of file";
  std::getline(out, line);
  EXPECT_EQ(line, "fd 1") << "a descriptor without O_CLOEXEC leaked";
  long pgid = 0;
  out >> pgid;
  EXPECT_EQ(pgid, p.Pid()) << "not the leader of its own group";

  // A signal still ignored would be dropped and one still blocked would stay pending; in both
  // cases sleep would outlast the 5 s wait below.
  ASSERT_EQ(::kill(sleeper_term.Pid(), SIGTERM), 0);
  ASSERT_EQ(::kill(sleeper_int.Pid(), SIGINT), 0);
  ASSERT_EQ(platform::WaitHandle(sleeper_term.Handle(), 5s).value(), WaitStatus::Signalled)
      << "SIGTERM stayed ignored";
  ASSERT_EQ(platform::WaitHandle(sleeper_int.Handle(), 5s).value(), WaitStatus::Signalled)
      << "SIGINT stayed blocked";
  // 143 and 130 show that the signals ended the sleeps, which would otherwise have exited with 0.
  EXPECT_EQ(sleeper_term.Reap().value(), 128u + SIGTERM);
  EXPECT_EQ(sleeper_int.Reap().value(), 128u + SIGINT);
}

TEST_F(ProcessStartTest, RelativeProgramIsTakenFromOurFolder) {
  const fs::path dir = brd_test::ProgramDataDir();
  fs::create_directory(dir / "bin");
  fs::create_directory(dir / "elsewhere");
  // The temporary stream closes at the end of this statement. That has to happen before the start,
  // as executing a file that is open for writing fails with ETXTBSY.
  std::ofstream(dir / "bin" / "tool") << "#!/bin/sh\nexit 5\n";
  fs::permissions(dir / "bin" / "tool", fs::perms::owner_all);
  const fs::path before = fs::current_path();
  fs::current_path(dir);
  // "bin/tool" exists under `dir` but not under `dir`/elsewhere, so resolving it after the change
  // of folder would fail with ENOENT.
  auto started = Process::Start({"bin/tool"}, dir / "elsewhere");
  // The working folder belongs to the whole process, so it is restored before an assertion can end
  // the test.
  fs::current_path(before);
  ASSERT_TRUE(started) << started.error().message();
  // Nothing has waited for the program yet, so Reap itself has to wait for its end.
  EXPECT_EQ(started->Reap().value(), 5u);
}

// Everything the program started in turn, here a background sleep, goes with it.
TEST(Process, KillGroupEndsTheWholeGroup) {
  Process p = MustStart({"sh", "-c", "sleep 30 & sleep 30"});
  const pid_t group = p.Pid();
  // Waits for two live members, so that the kill cannot come before the shell has started its
  // background sleep.
  ASSERT_TRUE(
      brd_test::WaitUntil([&] { return brd_test::LiveProcessesInGroup(group).size() >= 2; }, 5s));
  p.KillGroup();
  ASSERT_EQ(platform::WaitHandle(p.Handle(), 5s).value(), WaitStatus::Signalled);
  EXPECT_EQ(p.Reap().value(), 128u + SIGKILL);
  // The background sleep is the shell's child and not ours. Reap says nothing about it, so its end
  // is polled for.
  EXPECT_TRUE(
      brd_test::WaitUntil([&] { return brd_test::LiveProcessesInGroup(group).empty(); }, 5s));
}

TEST(Process, DestructorKillsAndReapsTheGroup) {
  pid_t group = 0;
  {
    Process p = MustStart({"sh", "-c", "sleep 30 & sleep 30"});
    group = p.Pid();
    ASSERT_TRUE(
        brd_test::WaitUntil([&] { return brd_test::LiveProcessesInGroup(group).size() >= 2; }, 5s));
  }
  EXPECT_FALSE(IsOurUnreapedChild(group)) << "left a zombie";
  EXPECT_TRUE(
      brd_test::WaitUntil([&] { return brd_test::LiveProcessesInGroup(group).empty(); }, 5s));
}

TEST(Process, MoveAssignmentEndsTheProgramItReplaces) {
  Process first = MustStart({"sleep", "30"});
  Process second = MustStart({"sleep", "30"});
  const pid_t replaced = first.Pid();
  const pid_t kept = second.Pid();
  first = std::move(second);
  EXPECT_FALSE(IsOurUnreapedChild(replaced));
  // Only the replaced program ends; the one moved in keeps running under its new owner.
  EXPECT_EQ(first.Pid(), kept);
  EXPECT_TRUE(IsOurUnreapedChild(kept));
  // The moved-from object gives up its handle, otherwise two objects would own one program.
  EXPECT_EQ(second.Handle(), -1);
  Process third(std::move(first));
  EXPECT_EQ(third.Pid(), kept);
  third.KillGroup();
  EXPECT_EQ(third.Reap().value(), 128u + SIGKILL);
}

TEST(WaitHandle, TimesOutWhileRunningAndSignalsWhenEnded) {
  Process running = MustStart({"sleep", "30"});
  Process ended = MustStart({"true"});
  struct Case {
    const char* name;
    // A reference, because a Process has a single owner; `running` and `ended` must therefore
    // outlive the table.
    const Process& p;
    std::chrono::milliseconds timeout;
    WaitStatus status;
    std::chrono::milliseconds at_least;
    std::chrono::milliseconds below;
  };
  // A timeout of 0 ms asks without waiting and -1 ms sets no limit. The order of the last two rows
  // matters: the unlimited wait makes sure that `true` has exited before the next row asks with no
  // time to spare. `ended` is waited on twice, which also shows that a wait leaves the end
  // visible.
  const Case cases[] = {
      {"running, no time", running, 0ms, WaitStatus::TimedOut, 0ms, 200ms},
      {"running, 150 ms", running, 150ms, WaitStatus::TimedOut, 150ms, 1000ms},
      {"ended, no limit", ended, -1ms, WaitStatus::Signalled, 0ms, 5000ms},
      {"ended, no time", ended, 0ms, WaitStatus::Signalled, 0ms, 200ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = Clock::now();
    auto status = platform::WaitHandle(c.p.Handle(), c.timeout);
    const auto took = Clock::now() - start;
    ASSERT_TRUE(status) << status.error().message();
    EXPECT_EQ(*status, c.status);
    EXPECT_GE(took, c.at_least);
    EXPECT_LT(took, c.below);
  }
}

TEST(WaitHandle, NoLimitWaitsForTheEnd) {
  Process p = MustStart({"sleep", "0.3"});
  const auto start = Clock::now();
  EXPECT_EQ(platform::WaitHandle(p.Handle(), -1ms).value(), WaitStatus::Signalled);
  // The sleep starts before the clock is read, so the measured time may fall a little short of 300
  // ms.
  EXPECT_GE(Clock::now() - start, 250ms);
}

// The handler has nothing to do but must exist: the default action of SIGALRM would end the test
// process.
void OnAlarm(int) {}

// A signal handled during the wait interrupts poll(); the wait goes on to its time-out.
TEST(WaitHandle, InterruptedWaitContinues) {
  Process p = MustStart({"sleep", "30"});
  struct sigaction on_alarm {};
  struct sigaction old_action {};
  on_alarm.sa_handler = OnAlarm;  // no SA_RESTART: poll() fails with EINTR
  ASSERT_EQ(::sigaction(SIGALRM, &on_alarm, &old_action), 0);
  // A zero interval makes the timer fire once, 50000 µs or 50 ms from now, well inside the 300 ms
  // wait.
  itimerval alarm{{0, 0}, {0, 50'000}};
  ASSERT_EQ(::setitimer(ITIMER_REAL, &alarm, nullptr), 0);
  const auto start = Clock::now();
  auto status = platform::WaitHandle(p.Handle(), 300ms);
  const auto took = Clock::now() - start;
  ::sigaction(SIGALRM, &old_action, nullptr);
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(*status, WaitStatus::TimedOut);
  // A wait that gave up at the alarm would have taken only about 50 ms.
  EXPECT_GE(took, 300ms);
}

TEST(WaitHandle, BadHandle) {
  const int closed = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(closed, 0);
  ::close(closed);
  // poll() by itself fails for neither number: it skips negative descriptors and flags a closed
  // one with POLLNVAL. Both must still come back as EBADF. Nothing may be opened between the close
  // and the wait, or the number could be in use again.
  for (int fd : {-1, closed}) {
    SCOPED_TRACE(fd);
    auto status = platform::WaitHandle(fd, 100ms);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), Sys(EBADF));
  }
}

TEST(Accounts, LookupRoot) {
  auto root = platform::LookupAccount("root");
  ASSERT_TRUE(root) << root.error().message();
  EXPECT_EQ(root->name, "root");
  EXPECT_EQ(root->uid, 0u);
  EXPECT_EQ(root->gid, 0u);
  EXPECT_EQ(root->home, "/root");
  // The group list has to include the primary group, which for root is 0.
  EXPECT_NE(std::find(root->groups.begin(), root->groups.end(), 0u), root->groups.end());
}

TEST(Accounts, LookupFailures) {
  struct Case {
    const char* name;
    std::string account;
    boost::system::error_code error;
  };
  // An unknown or empty name gives the same error as a failed logon. The third name is six bytes
  // long; a C lookup would stop at the NUL and find root, so it is turned down as invalid.
  const Case cases[] = {
      {"unknown", "brdtest_no_such_account", platform::Win32Err::LogonFailure},
      {"empty", "", platform::Win32Err::LogonFailure},
      {"NUL inside", std::string("root\0x", 6), Sys(EINVAL)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto account = platform::LookupAccount(c.account);
    ASSERT_FALSE(account);
    EXPECT_EQ(account.error(), c.error);
  }
}

TEST(Accounts, NotRootCannotStartAsAnotherAccount) {
  AsUnprivileged([] {
    // Filled in by hand and not looked up, so that the refusal can only come from Start.
    platform::Account root;  // uid 0
    root.name = "root";
    root.home = "/root";
    auto started = Process::Start({"true"}, {}, &root);
    return !started && started.error() == platform::Win32Err::PrivilegeNotHeld &&
           !platform::CanRunAsOtherAccounts();
  });
}

// gtest builds a new fixture object for each test, so each test here gets its own account.
class AccountTest : public brd_test::DataRootTest {
 protected:
  static constexpr char kPassword[] = "Corr3ct horse!";

  void SetUp() override {
    // Comes before the base set-up, so a skipped test prepares nothing. GTEST_SKIP returns from
    // SetUp, and gtest then leaves out the test body.
    if (std::string why = brd_test::TestAccount::CannotCreateReason(); !why.empty())
      GTEST_SKIP() << why;
    DataRootTest::SetUp();
    account_ = brd_test::TestAccount::Create(kPassword);
    ASSERT_FALSE(account_.Name().empty()) << "useradd or chpasswd failed";
  }

  brd_test::TestAccount account_;
};

TEST_F(AccountTest, LookupGivesIdsHomeAndGroups) {
  auto account = platform::LookupAccount(account_.Name());
  ASSERT_TRUE(account) << account.error().message();
  EXPECT_EQ(account->name, account_.Name());
  EXPECT_NE(account->uid, 0u);
  EXPECT_EQ(fs::path(account->home), account_.Home());
  EXPECT_NE(std::find(account->groups.begin(), account->groups.end(), account->gid),
            account->groups.end());
}

TEST_F(AccountTest, VerifyPassword) {
  struct Case {
    const char* name;
    std::string user;
    std::string password;
    bool ok;
  };
  // "Corr3ct" is the real password up to its blank, which catches a comparison that stops there or
  // accepts a prefix. The unknown user fails with the same error as a wrong password.
  const Case cases[] = {
      {"right password", account_.Name(), kPassword, true},
      {"wrong password", account_.Name(), "wrong", false},
      {"right password cut short", account_.Name(), "Corr3ct", false},
      {"empty password", account_.Name(), "", false},
      {"unknown user", "brdtest_no_such_account", kPassword, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto verified = platform::VerifyPassword(c.user, c.password);
    EXPECT_EQ(verified.has_value(), c.ok);
    // error() may be read only when there is no value; a password accepted by mistake has already
    // failed the check above.
    if (!c.ok && !verified) {
      EXPECT_EQ(verified.error(), platform::Win32Err::LogonFailure);
    }
  }
}

TEST_F(AccountTest, StartsUnderTheAccount) {
  auto account = platform::LookupAccount(account_.Name());
  ASSERT_TRUE(account);
  const fs::path home = account_.Home();
  // `out` is relative to the account's home, so creating it already needs the right working
  // folder. The three lines then show the uid, the gid and an environment that names the account
  // and not the user running the tests.
  Process p =
      MustStart({"sh", "-c", "id -u > out; id -g >> out; echo \"$HOME $USER $LOGNAME\" >> out"},
                home, &*account);
  ASSERT_EQ(platform::WaitHandle(p.Handle(), 10s).value(), WaitStatus::Signalled);
  EXPECT_EQ(p.Reap().value(), 0u);
  const std::string expected = std::to_string(account->uid) + "\n" + std::to_string(account->gid) +
                               "\n" + home.string() + " " + account_.Name() + " " +
                               account_.Name() + "\n";
  EXPECT_EQ(ReadFile(home / "out"), expected);
}

// The working folder is entered with the account's rights, not ours.
TEST_F(AccountTest, WorkingFolderTheAccountCannotReach) {
  auto account = platform::LookupAccount(account_.Name());
  ASSERT_TRUE(account);
  const fs::path closed = brd_test::ProgramDataDir() / "closed";
  fs::create_directory(closed);
  // Only the owner, the user running the tests, may enter now. Changing folder before changing
  // user would succeed, so EACCES proves the order.
  fs::permissions(closed, fs::perms::owner_all);
  auto started = Process::Start({"true"}, closed, &*account);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), Sys(EACCES));
}

TEST(SystemdUnit, FromTheControlGroupsOfAProcess) {
  const struct {
    const char* cgroup;
    const char* unit;
  } cases[] = {
      {"0::/system.slice/brd7-collector.service\n", "brd7-collector.service"},
      {"0::/system.slice/brd7-collector.service/main\n", "brd7-collector.service"},
      {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/x.service\n", "x.service"},
      {"0::/user.slice/user-1000.slice/session-3.scope\n", ""},
      {"0::/\n", ""},
      {"12:cpu,cpuacct:/\n1:name=systemd:/system.slice/old.service\n0::/\n", "old.service"},
      {"1:name=systemd:/system.slice/old.service\n0::/system.slice/new.service", "new.service"},
      {"", ""},
      {"garbage without colons\n", ""},
      {"0::/.service\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cgroup);
    EXPECT_EQ(platform::SystemdUnitFromControlGroups(c.cgroup), c.unit);
  }
  // No process has the id -1, and the answer is then an empty name.
  EXPECT_EQ(platform::SystemdUnitOf(-1), "");
}

}  // namespace
