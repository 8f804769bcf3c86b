// The console's configuration writer and reader, the folder write check and the machine's own
// addresses (compared with what iproute2 lists on this machine).

#include "Manager/common/console_files.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "tests/support/data_root.h"
#include "tests/support/files.h"
#include "tests/support/run_tool.h"

namespace {

namespace fs = std::filesystem;
using brd_test::ReadText;

class ConsoleFilesTest : public brd_test::DataRootTest {
 protected:
  // The base set-up has to run first, because the folder is created below DataDir().
  void SetUp() override {
    DataRootTest::SetUp();
    dir_ = brd_test::DataDir() / "config";
    fs::create_directories(dir_);
  }
  fs::path dir_;
};

TEST_F(ConsoleFilesTest, WriteConfigTextAtTheLimitAndAboveIt) {
  const fs::path file = dir_ / "server.config.json";
  // 65536 bytes is the largest text the writer takes; the 65537 used further down is the first
  // size it refuses.
  const std::string at_limit(65536, 'a');
  ASSERT_TRUE(core::WriteConfigText(file, at_limit));
  EXPECT_EQ(ReadText(file), at_limit);

  const std::string old_text = R"({"version":"7"})";
  // A short known text replaces the full-size one first, so the later read can tell an untouched
  // file from a truncated or partly written one.
  ASSERT_TRUE(core::WriteConfigText(file, old_text));
  const auto r = core::WriteConfigText(file, std::string(65537, 'b'));
  ASSERT_FALSE(r);
  // 27 is EFBIG on Linux. The raw number and the portable condition are both checked, so an error
  // with the right meaning but another value would fail here.
  EXPECT_EQ(r.error().value(), 27);
  EXPECT_EQ(r.error(), std::errc::file_too_large);
  EXPECT_EQ(ReadText(file), old_text) << "an oversize text leaves the file as it was";

  const fs::path fresh = dir_ / "new.json";
  EXPECT_FALSE(core::WriteConfigText(fresh, std::string(65537, 'b')));
  EXPECT_FALSE(fs::exists(fresh)) << "an oversize text creates no file";
  // Of the two names used, server.config.json alone may exist now, so a count of 1 also rules out
  // leftovers under names the test can't predict.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_)) ++entries;
  EXPECT_EQ(entries, 1u) << "no temporary file is left behind";
}

TEST_F(ConsoleFilesTest, WriteConfigTextIntoAMissingFolderFails) {
  // The writer does not create parent folders; callers must make them first.
  const auto r = core::WriteConfigText(dir_ / "missing" / "a.json", "{}");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), std::errc::no_such_file_or_directory);
}

TEST_F(ConsoleFilesTest, ReadJsonConfigFile) {
  const fs::path file = dir_ / "c.json";
  ASSERT_TRUE(core::WriteConfigText(file, R"({"a":[1,2]})"));
  auto v = core::ReadJsonConfigFile(file);
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, boost::json::parse(R"({"a":[1,2]})"));

  // A text the writer accepts is one the reader accepts: the same limit on both sides.
  std::string padded = "{\"a\":\"" + std::string(65536 - 8, 'x') + "\"}";
  // The wrapping {"a":" and "} take 6 + 2 = 8 bytes, hence the 65536 - 8 letters of filling.
  ASSERT_EQ(padded.size(), 65536u);
  ASSERT_TRUE(core::WriteConfigText(file, padded));
  EXPECT_TRUE(core::ReadJsonConfigFile(file));
  // The extra byte is appended through a plain stream because WriteConfigText would refuse 65537
  // bytes. A trailing blank is still valid JSON, so the size alone can make the read fail.
  std::ofstream(file, std::ios::binary | std::ios::app) << ' ';
  auto big = core::ReadJsonConfigFile(file);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().value(), 27);

  EXPECT_EQ(core::ReadJsonConfigFile(dir_ / "none.json").error().value(), ENOENT);
  // The writer does not look at the syntax: it stores this cut-off JSON, and the reader is the one
  // that reports it.
  ASSERT_TRUE(core::WriteConfigText(file, "{\"a\":"));
  EXPECT_FALSE(core::ReadJsonConfigFile(file));
}

// Runs the checks in a child with the effective ids of the "nobody" account and no
// supplementary groups, so the folders' modes decide as they do for a console user.
std::vector<bool> CheckAsNobody(const std::vector<fs::path>& folders) {
  // An empty result means the check itself failed, so callers must compare its size with the
  // number of folders before using an answer. The ids are changed in a forked child because the
  // test process has to stay root for the checks that follow.
  const uid_t nobody = 65534;
  const gid_t nogroup = 65534;
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    // The groups go first and the user id last: once the effective user is unprivileged, the
    // kernel refuses setgroups and setegid. Exit code 2 tells this failure from 3, a short write.
    if (::setgroups(0, nullptr) != 0 || ::setegid(nogroup) != 0 || ::seteuid(nobody) != 0)
      ::_exit(2);
    std::string answers;
    for (const fs::path& f : folders) answers += core::CanWriteFolder(f) ? '1' : '0';
    // The child leaves through _exit, so it runs none of the exit handlers and flushes none of the
    // stream buffers it inherited from the test process.
    const bool ok = ::write(pipe_fds[1], answers.data(), answers.size()) ==
                    static_cast<ssize_t>(answers.size());
    ::_exit(ok ? 0 : 3);
  }
  ::close(pipe_fds[1]);
  std::string answers(folders.size(), '?');
  // The parent has already closed its own write end. Otherwise a child that exits without writing
  // would leave this read blocked for ever instead of returning 0.
  const ssize_t n = ::read(pipe_fds[0], answers.data(), answers.size());
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The answers count only if one character per folder arrived and the child ended normally with
  // code 0.
  if (n != static_cast<ssize_t>(folders.size()) || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return {};
  std::vector<bool> out;
  for (char c : answers) out.push_back(c == '1');
  return out;
}

TEST_F(ConsoleFilesTest, CanWriteFolder) {
  const fs::path file = dir_ / "a.txt";
  std::ofstream(file) << "x";
  EXPECT_TRUE(core::CanWriteFolder(dir_));
  EXPECT_FALSE(core::CanWriteFolder(file)) << "a file is no folder";
  EXPECT_FALSE(core::CanWriteFolder(dir_ / "missing"));
  EXPECT_FALSE(core::CanWriteFolder(""));
  fs::create_directory_symlink(dir_, dir_.parent_path() / "link");
  EXPECT_TRUE(core::CanWriteFolder(dir_.parent_path() / "link")) << "a link to a folder counts";

  // The checks above hold for any account and have run by now; changing owners and dropping to
  // another user works only as root.
  if (::geteuid() != 0) GTEST_SKIP() << "the account checks need root to take another account's ids";
  // Folders an unprivileged console user meets: its own, one shared through its group, one it
  // may only read, and one it may write but not enter.
  fs::permissions(brd_test::TestRoot(), fs::perms(0711));
  // Each folder from dir_ up to the test root gets search permission for others. Without it the
  // child could not reach the case folders, and every answer would be no whatever their modes. The
  // loop ends only if dir_ lies below TestRoot().
  for (fs::path p = dir_; p != brd_test::TestRoot(); p = p.parent_path())
    fs::permissions(p, fs::perms(0711));
  struct Case {
    const char* name;
    unsigned mode;
    uid_t owner;
    gid_t group;
    bool writable;
  };
  // The child is user and group 65534, so the owner and group columns select which digit of the
  // mode applies. With 0770 and group 65534 the middle 7 decides; with 0772 owned by root the last
  // 2 does, which grants writing but no search, so nothing can be created inside.
  const Case cases[] = {
      {"own folder", 0700, 65534, 0, true},
      {"group writes", 0770, 0, 65534, true},
      {"group only reads", 0750, 0, 65534, false},
      {"others only read", 0755, 0, 0, false},
      {"write without search", 0772, 0, 0, false},
      {"everyone writes, sticky", 01777, 0, 0, true},
  };
  std::vector<fs::path> folders;
  for (const Case& c : cases) {
    const fs::path f = dir_ / c.name;
    fs::create_directory(f);
    ASSERT_EQ(::chown(f.c_str(), c.owner, c.group), 0);
    // The mode is set explicitly because the one create_directory gives depends on the process's
    // umask.
    ASSERT_EQ(::chmod(f.c_str(), c.mode), 0);
    folders.push_back(f);
  }
  const std::vector<bool> answers = CheckAsNobody(folders);
  ASSERT_EQ(answers.size(), folders.size()) << "the child could not take the account's ids";
  // CheckAsNobody keeps the order of its input, so answer i belongs to case i. The same folders
  // are asked again as root, whom the mode bits do not stop.
  for (std::size_t i = 0; i < folders.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(answers[i], cases[i].writable);
    EXPECT_TRUE(core::CanWriteFolder(folders[i])) << "root may write every folder";
  }
}

TEST(LocalAddresses, ListFromInterfaceTexts) {
  struct Case {
    const char* name;
    std::vector<std::string> in;
    std::vector<std::string> out;
  };
  const Case cases[] = {
      {"v4 before v6, link-local and zone dropped",
       {"192.168.1.10", "10.0.0.5", "fe80::1%3", "2001:db8::7"},
       {"10.0.0.5", "192.168.1.10", "2001:db8::7"}},
      {"an address on two interfaces once", {"10.0.0.5", "::1", "10.0.0.5", "::1"},
       {"10.0.0.5", "::1"}},
      {"zone cut before comparing", {"fd00::2%eth0", "fd00::2"}, {"fd00::2"}},
      {"short texts kept", {"fe80", "::1"}, {"fe80", "::1"}},
      {"code-point order within a kind", {"9.9.9.9", "10.1.1.1", "fd00::1", "2001::1"},
       {"10.1.1.1", "9.9.9.9", "2001::1", "fd00::1"}},
      {"bad bytes made U+FFFD, after every ASCII text", {"a\xff", "\xc3\xa4", "b"},
       {"a\ufffd", "b", "\u00e4"}},
      {"nothing", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(core::ListLocalAddresses(c.in), c.out);
  }
  // CompareAddresses acts as a strict less-than, so an address is not less than itself; sorting
  // algorithms require that of a comparator.
  EXPECT_TRUE(core::CompareAddresses("255.255.255.255", "::"));
  EXPECT_FALSE(core::CompareAddresses("::", "255.255.255.255"));
  EXPECT_FALSE(core::CompareAddresses("10.0.0.1", "10.0.0.1"));
}

// The addresses `ip -brief address` lists for interfaces that are up (state UP, or UNKNOWN as
// for the loopback interface, whose carrier the kernel does not track).
std::set<std::string> AddressesFromIp(const std::string& out) {
  std::set<std::string> addresses;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string name, state, address;
    words >> name >> state;
    if (state != "UP" && state != "UNKNOWN") continue;
    while (words >> address) {
      // Without a slash find gives npos, and substr then keeps the whole word.
      address = address.substr(0, address.find('/'));
      // Link-local addresses are left out here because EnumLocalAddresses does not list them
      // either.
      if (address.rfind("fe80:", 0) == 0) continue;
      addresses.insert(address);
    }
  }
  return addresses;
}

TEST(LocalAddresses, MatchWhatIpListsOnThisMachine) {
  const std::vector<std::string> list = core::EnumLocalAddresses();
  ASSERT_FALSE(list.empty()) << "the loopback interface at least is up";
  EXPECT_NE(std::find(list.begin(), list.end(), "127.0.0.1"), list.end());

  const std::set<std::string> unique(list.begin(), list.end());
  EXPECT_EQ(unique.size(), list.size()) << "no address twice";
  // On a machine without IPv6 addresses this is list.end(), and the loop below then expects a
  // colon in no entry.
  const auto first_v6 = std::find_if(list.begin(), list.end(), [](const std::string& a) {
    return a.find(':') != std::string::npos;
  });
  for (auto it = list.begin(); it != list.end(); ++it) {
    SCOPED_TRACE(*it);
    EXPECT_FALSE(it->starts_with("fe80:"));
    EXPECT_EQ(it->find('%'), std::string::npos);
    EXPECT_EQ(it->find(':') != std::string::npos, it >= first_v6) << "IPv4 before IPv6";
    if (it != list.begin() && it != first_v6) {
      EXPECT_LT(*(it - 1), *it) << "code-point order within a kind";
    }
  }

  // The skip comes after the checks that need no tool, so those still run where ip is not
  // installed.
  if (::access("/usr/sbin/ip", X_OK) != 0 && ::access("/sbin/ip", X_OK) != 0 &&
      ::access("/usr/bin/ip", X_OK) != 0)
    GTEST_SKIP() << "iproute2's ip is not installed; the comparison with it is skipped";
  const std::string ip = ::access("/usr/sbin/ip", X_OK) == 0 ? "/usr/sbin/ip"
                         : ::access("/sbin/ip", X_OK) == 0   ? "/sbin/ip"
                                                             : "/usr/bin/ip";
  const brd_test::ToolResult r = brd_test::RunTool({ip, "-brief", "address"}, std::chrono::seconds(30),
                                                   std::string_view());
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(unique, AddressesFromIp(r.out)) << r.out;
}

}  // namespace
