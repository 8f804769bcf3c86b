// The program exporter running a real /bin/sh script that records its account and arguments
// and exits with a chosen code: arguments arrive literally (no shell between), the exit-code
// check, the time-out that kills the script with its children, and runs under a test account
// with the right and a wrong password.

#include "features/exprt_program.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <boost/system/system_error.hpp>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "features/feature_proc_exporter_cfg_json.h"
#include "platform/win32_errors.h"
#include "storage/message.h"
#include "syslog/enclosure.h"
#include "tests/support/data_root.h"
#include "tests/support/files.h"
#include "tests/support/memory_index.h"
#include "tests/support/processes.h"

namespace feature {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;

// Records `id -un` and one "<argument>" line per argument in "out" of its working folder and
// its pid in "pid", sleeps as long as the file "sleep" says, then exits with the code in
// "code" (default 0).
constexpr char kScript[] = R"sh(#!/bin/sh
echo $$ > pid
{ id -un; for a in "$@"; do printf '<%s>\n' "$a"; done; } > out
if [ -f sleep ]; then sleep "$(cat sleep)"; fi
if [ -f code ]; then exit "$(cat code)"; fi
exit 0
)sh";

// The name of the account this test runs as.
std::string Me() {
  // The script records `id -un`, which prints the effective user, so the lookup uses geteuid
  // rather than getuid. An id with no account entry gives a null entry, returned here as an empty
  // name.
  const passwd* entry = ::getpwuid(::geteuid());
  return entry != nullptr ? entry->pw_name : "";
}

// Each test gets a "run" folder holding its own copy of the script. A test first calls Init, which
// creates the exporter, and then Run, which loads a message and processes it. Run before Init
// would go through a null exporter_. What the script did is read back from the files it leaves in
// its working folder.
class ExprtProcTest : public brd_test::DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    dir_ = brd_test::ProgramDataDir() / "run";
    fs::create_directories(dir_);
    WriteScript(dir_);
  }

  // Takes the folder as a parameter because the account test needs a second copy in the account's
  // home.
  static void WriteScript(const fs::path& dir) {
    brd_test::WriteText(dir / "record.sh", kScript);
    // The file is started directly by its path, so it needs the execute bit. 0755 also lets an
    // account other than the owner read and run it.
    fs::permissions(dir / "record.sh", fs::perms(0755));
  }

  // Settings running the script in `dir` with one parameter per format.
  json::object Exp(const std::vector<std::string>& formats, const fs::path& dir) const {
    // work_dir must be the script's own folder: the script uses the relative names "out", "pid",
    // "sleep" and "code", and the tests look for them there.
    json::array parameters;
    for (const std::string& f : formats) parameters.push_back(json::object{{"format", f}});
    return {{"file", (dir / "record.sh").string()},
            {"work_dir", dir.string()},
            {"parameters", parameters}};
  }
  json::object Exp(const std::vector<std::string>& formats = {"{MESSAGE}"}) const {
    return Exp(formats, dir_);
  }

  // Builds a new exporter on every call, so error_text or settings from an earlier case in a loop
  // cannot carry over. The enclosure is shared by all of them.
  boost::system::result<void> Init(const json::value& exp) {
    exporter_ = std::make_unique<ExprtProc>();
    return exporter_->Init(exp, enclosure_);
  }

  // Process takes no message. It works on what was last loaded into the enclosure handed over in
  // Init, so Load has to come first. Severity 6 is what {SEVERITY_NUM} later shows as "<6>".
  boost::system::result<bool> Run(const std::string& text) {
    strg::Message m;
    m.time = ++time_;
    m.text = text;
    m.originator = 1;
    m.severity = 6;
    m.facility = 1;
    enclosure_.Load(m);
    return exporter_->Process();
  }

  // The script opens "out" with ">", which empties it first, so this shows the latest run only.
  std::string Out(const fs::path& dir) const { return brd_test::ReadText(dir / "out"); }
  std::string Out() const { return Out(dir_); }

  fs::path dir_;
  brd_test::MemoryIndex index_;
  // Takes the address of index_, so it must stay declared after it. exporter_ comes later still
  // and is therefore destroyed before the enclosure it was initialised with.
  syslog::Enclosure enclosure_{&index_};
  std::unique_ptr<ExprtProc> exporter_;
  std::int64_t time_ = 1709647629000000;
};

TEST(ProcExporterCfg, Reader) {
  struct Case {
    const char* name;
    const char* json;
    std::string success_exit;
    std::int64_t timeout;
  };
  // success_exit ends up as text even when given as a number (0 becomes "0"), and a boolean gives
  // empty text. A timeout counts only as an integer in range: 1, 500 and 60000 are kept, while 0,
  // -5, 90000 and 500.0 fall back to 10000.
  const Case cases[] = {
      {"defaults", "{}", "", 10000},
      {"text kept as it is", R"({"success_exit":" 3 ","timeout":500})", " 3 ", 500},
      {"zero number", R"({"success_exit":0,"timeout":60000})", "0", 60000},
      {"negative number", R"({"success_exit":-1,"timeout":1})", "-1", 1},
      {"timeout 0 and other types", R"({"success_exit":true,"timeout":0})", "", 10000},
      {"timeout too large", R"({"timeout":90000})", "", 10000},
      {"timeout as a fraction", R"({"timeout":500.0})", "", 10000},
      {"timeout negative", R"({"timeout":-5})", "", 10000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto cfg = json::value_to<ProcExporterCfg>(json::parse(c.json));
    EXPECT_EQ(cfg.success_exit, c.success_exit);
    EXPECT_EQ(cfg.timeout, c.timeout);
  }
  const auto all = json::value_to<ProcExporterCfg>(json::parse(
      R"({"file":"/bin/x","work_dir":"/w","username":"u","domain":"d","password":"%p%",
          "parameters":[{"format":"a"},{"filter":"f","format":"b"}]})"));
  EXPECT_EQ(all.file, "/bin/x");
  EXPECT_EQ(all.work_dir, "/w");
  EXPECT_EQ(all.username, "u");
  EXPECT_EQ(all.domain, "d");
  EXPECT_EQ(all.password, "%p%");
  ASSERT_EQ(all.parameters.size(), 2u);
  // Field order matters here: filter first, then format.
  EXPECT_EQ(all.parameters[1], (FmtPart{"f", "b"}));
  // Any other number fails the start with a plain message, not the JSON library's text with
  // its source location and function signature.
  for (const char* bad : {R"({"success_exit":1.5})", R"({"success_exit":18446744073709551615})"}) {
    // 18446744073709551615 is 2^64-1, which parses as an unsigned integer but does not fit a
    // signed 64-bit one.
    SCOPED_TRACE(bad);
    try {
      (void)json::value_to<ProcExporterCfg>(json::parse(bad));
      ADD_FAILURE() << "no exception";
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), "Invalid success exit code.");
    }
  }
}

TEST_F(ExprtProcTest, InitErrors) {
  struct Case {
    const char* name;
    json::value exp;
    int code;
    const char* message;
  };
  // Each broken configuration starts from the working one and spoils a single setting, so the
  // expected code can come from that setting alone.
  json::object no_file = Exp();
  no_file.erase("file");
  json::object no_parameters = Exp();
  no_parameters["parameters"] = json::array();
  json::object bad_filter = Exp();
  bad_filter["parameters"] = json::array{json::object{{"filter", "((("}, {"format", "x"}}};
  const std::vector<Case> cases = {
      {"no file", no_file, 1, "Invalid configuration: file path is blank."},
      {"no parameters", no_parameters, 5, "No command-line parameters."},
      {"bad filter", bad_filter, 2, "Invalid filter."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Init(c.exp);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().value(), c.code);
    EXPECT_STREQ(r.error().category().name(), "Execute Program/Script");
    EXPECT_EQ(r.error().message(), c.message);
  }
  // 9 has no message of its own, so the category must fall back to a fixed text.
  EXPECT_EQ(make_error_code(static_cast<ExprtProcErr>(9)).message(), "Unknown");
}

TEST_F(ExprtProcTest, ArgumentsArriveLiterallyWithoutAShell) {
  // This file appears only if a shell executes one of the touch commands below.
  const fs::path marker = dir_ / "pwned";
  // The second and third formats bring their own leading space, which keeps them separate words in
  // the single command line built from all parts.
  ASSERT_TRUE(Init(Exp({"{MESSAGE|EscCMD}", " fixed", " {SEVERITY_NUM}"})).has_value());
  const std::vector<std::string> texts = {
      "two words",
      R"(it's "quoted" \ and \")",
      "a; touch " + marker.string(),
      "$(touch " + marker.string() + ") `touch " + marker.string() + "` | > < & *",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    auto r = Run(text);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_FALSE(*r) << "every run asks for a commit";
    // For "two words" the expected output after the account line is "<two words>", "<fixed>",
    // "<6>": one argument per format despite the blank inside the first.
    EXPECT_EQ(Out(), Me() + "\n<" + text + ">\n<fixed>\n<6>\n");
  }
  EXPECT_FALSE(fs::exists(marker));

  // Without EscCMD a field may split into more arguments, but never reaches a shell or
  // changes the program.
  ASSERT_TRUE(Init(Exp({"{MESSAGE}"})).has_value());
  // The quote after x opens a quoted stretch that the last quote closes, so the blanks and the
  // semicolon between them stay in one argument, joined to the x.
  ASSERT_TRUE(Run("x\" ; touch " + marker.string() + " \"").has_value());
  EXPECT_EQ(Out(), Me() + "\n<x ; touch " + marker.string() + " >\n");
  EXPECT_FALSE(fs::exists(marker));

  // A part with an empty format leaves the quoted file and one space.
  ASSERT_TRUE(Init(Exp({""})).has_value());
  EXPECT_EQ(exporter_->CommandLine(), "\"" + (dir_ / "record.sh").string() + "\" ");
  ASSERT_TRUE(Run("m").has_value());
  // Only the account line is written: the trailing space must not produce an empty argument, which
  // would show as "<>".
  EXPECT_EQ(Out(), Me() + "\n");
}

TEST_F(ExprtProcTest, SuccessExitCodes) {
  struct Case {
    const char* name;
    json::value success_exit;
    int exit_code;
    std::string error_text;  // empty: success
  };
  // The configured code is judged when the program has finished, so the invalid ones still pass
  // Init and still run the script. 4294967295 (2^32-1) is valid and merely differs from 0, while
  // one more is invalid. "-1" is refused rather than wrapped, even against exit code 255. With
  // nothing configured, any exit such as 5 is accepted.
  const std::vector<Case> cases = {
      {"none configured", "", 5, ""},
      {"zero text", "0", 0, ""},
      {"zero number, exit 1", 0, 1, "Process exited with code 1."},
      {"blanks around", " 3\t", 3, ""},
      {"other code", "3", 4, "Process exited with code 4."},
      {"largest", "4294967295", 0, "Process exited with code 0."},
      {"beyond 32 bits", "4294967296", 0, "Invalid success exit code."},
      {"minus sign", "-1", 0, "Invalid success exit code."},
      {"negative number", -1, 255, "Invalid success exit code."},
      {"hexadecimal", "0x3", 3, "Invalid success exit code."},
      {"letter", "3a", 3, "Invalid success exit code."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json::object exp = Exp();
    exp["success_exit"] = c.success_exit;
    ASSERT_TRUE(Init(exp).has_value());
    brd_test::WriteText(dir_ / "code", std::to_string(c.exit_code));
    // All cases expect the same output, so a file left by the previous case would hide a run that
    // never happened.
    fs::remove(dir_ / "out");
    auto r = Run("m");
    EXPECT_EQ(Out(), Me() + "\n<m>\n") << "the program ran";
    if (c.error_text.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().message();
      EXPECT_FALSE(*r);
      EXPECT_EQ(exporter_->error_text, "");
    } else {
      ASSERT_FALSE(r.has_value());
      // A wrong code and an unreadable setting share this error; only error_text tells them apart.
      EXPECT_EQ(r.error(), ExprtProcErr::UnexpectedExit);
      EXPECT_EQ(exporter_->error_text, c.error_text);
    }
  }
}

TEST_F(ExprtProcTest, TimeOutKillsTheProgramAndItsChildren) {
  json::object exp = Exp();
  exp["timeout"] = 500;
  ASSERT_TRUE(Init(exp).has_value());
  // The shell runs sleep as a child process, so killing the shell alone would leave it alive for
  // 30 seconds.
  brd_test::WriteText(dir_ / "sleep", "30");
  const auto start = std::chrono::steady_clock::now();
  auto r = Run("slow");
  // Well under the 30 seconds of sleep, so passing means the wait was cut short, with ample room
  // for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), ExprtProcErr::Timeout);
  EXPECT_EQ(r.error().message(), "Timeout while waiting for completion.");
  // The script writes its pid before it sleeps, so the file exists even though the run is killed.
  // The pid doubles as the process group id, which relies on the script being started as leader of
  // its own group.
  const pid_t group = std::stoi(brd_test::ReadText(dir_ / "pid"));
  ASSERT_GT(group, 0);
  // Killed processes can take a moment to disappear, hence polling instead of a single look.
  EXPECT_TRUE(
      brd_test::WaitUntil([&] { return brd_test::LiveProcessesInGroup(group).empty(); }, 5s));
}

TEST_F(ExprtProcTest, AProgramThatCannotStartIsAnError) {
  json::object exp = Exp();
  exp["file"] = (dir_ / "missing.sh").string();
  // Init does not look for the program file; its absence shows up only when a message is
  // processed.
  ASSERT_TRUE(Init(exp).has_value());
  auto r = Run("m");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), boost::system::error_code(ENOENT, boost::system::system_category()));

  exp = Exp();
  exp["work_dir"] = (dir_ / "no-such-folder").string();
  ASSERT_TRUE(Init(exp).has_value());
  EXPECT_FALSE(Run("m").has_value());
}

TEST_F(ExprtProcTest, RunsUnderAnotherAccountOnlyWithItsPassword) {
  if (const std::string why = brd_test::TestAccount::CannotCreateReason(); !why.empty())
    GTEST_SKIP() << why;
  constexpr char kPassword[] = "S3cret pass!";
  brd_test::TestAccount account = brd_test::TestAccount::Create(kPassword);
  ASSERT_FALSE(account.Name().empty());
  const fs::path home = account.Home();
  // The script runs as the other account and creates its files in work_dir, so it gets a copy in a
  // folder belonging to that account.
  WriteScript(home);

  json::object exp = Exp({"{MESSAGE|EscCMD}"}, home);
  // The part before the backslash is not part of the account name: the script must still report
  // the bare name.
  exp["username"] = "WORKGROUP\\" + account.Name();
  exp["password"] = kPassword;
  ASSERT_TRUE(Init(exp).has_value());
  auto r = Run("as the account");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(Out(home), account.Name() + "\n<as the account>\n");

  // Clears the output of the successful run, so that the file's absence below proves the script
  // was not started.
  fs::remove(home / "out");
  exp["password"] = "wrong";
  // A wrong password does not fail Init; the logon is attempted per run and its error comes back
  // from Process.
  ASSERT_TRUE(Init(exp).has_value());
  r = Run("never");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), platform::Win32Err::LogonFailure);
  EXPECT_FALSE(fs::exists(home / "out")) << "nothing ran";

  // A user name of blanks runs the program as the service's own account.
  exp["username"] = "  ";
  exp["password"] = "ignored";
  ASSERT_TRUE(Init(exp).has_value());
  ASSERT_TRUE(Run("own").has_value());
  EXPECT_EQ(Out(home), Me() + "\n<own>\n");
}

}  // namespace
}  // namespace feature
