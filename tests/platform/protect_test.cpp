/*
 * Checks that data sealed under a key file opens again with the same key file and entropy, and
 * that a wrong key, wrong entropy or damage ends in a definite error. Sealing makes the key file
 * when there is none and opening never does, so the tests seal first and then open, or alter
 * something in between. Most of them name key files below the fixture's folder; the last goes
 * through the calls that pick the key file from a scope.
 */
#include "platform/protect.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <set>

#include <gtest/gtest.h>

#include "tests/support/data_root.h"

namespace {

namespace fs = std::filesystem;
using platform::ProtectErr;
using platform::ProtectScope;

// Reads bytes unchanged, NULs included. A file that can't be opened gives an empty string, not an
// error.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Gives each test an existing folder for keys. Tests that need a missing parent folder name one
// below it, such as "sub" or "race", and leave its making to the seal.
class ProtectTest : public brd_test::DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    dir_ = brd_test::ProgramDataDir() / "keys";
    fs::create_directories(dir_);
  }
  fs::path dir_;
};

TEST_F(ProtectTest, RoundTrip) {
  struct Case {
    const char* name;
    std::string plaintext;
    std::string entropy;
  };
  const Case cases[] = {
      {"empty", "", "entropy"},
      {"text", "correct horse battery staple", "0123456789abcdef"},
      {"binary with NULs", std::string("a\0b\0\xff", 5), ""},
      {"large", std::string(100000, 'x'), std::string(1000, 'e')},
  };
  const fs::path key = dir_ / "test.key";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto blob = platform::ProtectWithKeyFile(key, c.plaintext, c.entropy);
    ASSERT_TRUE(blob) << blob.error().message();
    // Blob layout: 1 version byte, 12 nonce bytes, ciphertext as long as the plaintext, 16 tag
    // bytes. The empty plaintext thus gives 29 bytes and the 28-character text gives 57.
    EXPECT_EQ(blob->size(), 1 + 12 + c.plaintext.size() + 16);
    EXPECT_EQ((*blob)[0], '\x01');
    // An empty string is found in any blob and a very short one could turn up by chance, so only
    // longer plaintexts are searched for.
    if (c.plaintext.size() > 4) {
      EXPECT_EQ(blob->find(c.plaintext), std::string::npos);
    }
    auto opened = platform::UnprotectWithKeyFile(key, *blob, c.entropy);
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_EQ(*opened, c.plaintext);
  }
}

TEST_F(ProtectTest, KeyFileIsMadeOncePrivateAndKept) {
  const fs::path key = dir_ / "sub" / "test.key";
  auto first = platform::ProtectWithKeyFile(key, "one", "e");
  ASSERT_TRUE(first);
  struct stat st {};
  ASSERT_EQ(::stat(key.c_str(), &st), 0);
  // The mask 07777 takes in the setuid, setgid and sticky bits, so these must be clear as well.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  // Its folder, made with it, is the owner's alone too.
  ASSERT_EQ(::stat(key.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  const std::string key_bytes = ReadAll(key);

  // A second seal must reuse the key on disk: a new key here would make the first blob unreadable.
  ASSERT_TRUE(platform::ProtectWithKeyFile(key, "two", "e"));
  EXPECT_EQ(ReadAll(key), key_bytes);
  // Nothing but the key is left in its folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(key.parent_path()), fs::directory_iterator()),
            1);
  // Two seals of one plaintext differ (fresh nonce) and both open.
  auto again = platform::ProtectWithKeyFile(key, "one", "e");
  ASSERT_TRUE(again);
  EXPECT_NE(*again, *first);
  EXPECT_EQ(*platform::UnprotectWithKeyFile(key, *again, "e"), "one");
}

TEST_F(ProtectTest, WrongKeyEntropyOrDamageIsAnError) {
  const fs::path key = dir_ / "a.key";
  const fs::path other_key = dir_ / "b.key";
  auto blob = platform::ProtectWithKeyFile(key, "the value to keep", "entropy");
  ASSERT_TRUE(blob);
  // Makes the second key file. Without it the "another key" case would fail for a missing file and
  // not for a key that doesn't fit.
  ASSERT_TRUE(platform::ProtectWithKeyFile(other_key, "x", "entropy"));

  // Returns a copy of the blob with the lowest bit of one byte inverted; the blob itself stays
  // whole for the other cases. The index must be below the blob's size.
  auto flipped = [&](std::size_t at) {
    std::string b = *blob;
    b[at] = static_cast<char>(b[at] ^ 0x01);
    return b;
  };
  struct Case {
    const char* name;
    fs::path key;
    std::string blob;
    std::string entropy;
    ProtectErr error;
  };
  // The 17-character plaintext gives a 46-byte blob: version at 0, nonce at 1 to 12, ciphertext at
  // 13 to 29, tag at 30 to 45. Cutting one byte leaves 45, still at least the minimum of 29, so
  // only authentication can refuse it; 28 bytes are refused by length alone.
  const Case cases[] = {
      {"another key", other_key, *blob, "entropy", ProtectErr::NotAuthentic},
      {"other entropy", key, *blob, "entropY", ProtectErr::NotAuthentic},
      {"no entropy", key, *blob, "", ProtectErr::NotAuthentic},
      {"version byte", key, flipped(0), "entropy", ProtectErr::BadBlob},
      {"nonce byte", key, flipped(5), "entropy", ProtectErr::NotAuthentic},
      {"ciphertext byte", key, flipped(13), "entropy", ProtectErr::NotAuthentic},
      {"tag byte", key, flipped(blob->size() - 1), "entropy", ProtectErr::NotAuthentic},
      {"cut tag", key, blob->substr(0, blob->size() - 1), "entropy", ProtectErr::NotAuthentic},
      {"shorter than a blob", key, blob->substr(0, 28), "entropy", ProtectErr::BadBlob},
      {"empty", key, "", "entropy", ProtectErr::BadBlob},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto opened = platform::UnprotectWithKeyFile(c.key, c.blob, c.entropy);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), c.error);
  }
}

TEST_F(ProtectTest, MissingOrDamagedKeyFile) {
  const fs::path key = dir_ / "a.key";
  auto blob = platform::ProtectWithKeyFile(key, "value", "e");
  ASSERT_TRUE(blob);

  // Opening never makes a key: a blob without its key is lost, not readable under a new one.
  const fs::path missing = dir_ / "missing.key";
  auto opened = platform::UnprotectWithKeyFile(missing, *blob, "e");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), boost::system::errc::no_such_file_or_directory);
  EXPECT_FALSE(fs::exists(missing));

  // A key file of the wrong size is reported and left for the administrator, never replaced.
  std::ofstream(key, std::ios::binary | std::ios::trunc) << "short";
  // The path and blob are those that were sealed above; only the key file's content has changed,
  // to 5 bytes instead of 32.
  opened = platform::UnprotectWithKeyFile(key, *blob, "e");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), ProtectErr::BadKeyFile);
  // Sealing makes a key only where no file exists. A damaged one must stop it too, or older blobs
  // would lose any chance of their key being restored.
  auto sealed = platform::ProtectWithKeyFile(key, "value", "e");
  ASSERT_FALSE(sealed);
  EXPECT_EQ(sealed.error(), ProtectErr::BadKeyFile);
  EXPECT_EQ(ReadAll(key), "short");
}

TEST_F(ProtectTest, RacingProcessesShareOneKey) {
  constexpr int kProcesses = 8;
  const fs::path key = dir_ / "race" / "machine.key";
  // A pipe used as a starting gate: nothing is written to it, and a read ends once no process
  // holds the write end. Each child therefore closes its own copy of that end before it waits.
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < kProcesses; ++i) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(gate[1]);
      char c;
      (void)::read(gate[0], &c, 1);  // returns when the parent closes the gate: all start at once
      auto blob = platform::ProtectWithKeyFile(key, "value " + std::to_string(i), "e");
      // _exit ends the child without the exit handlers and test tear-down copied from the parent.
      // Code 2 makes the parent's status check fail.
      if (!blob) ::_exit(2);
      // The temporary stream is closed at the end of this statement, so the blob is written out
      // before _exit, which runs no destructors.
      std::ofstream(dir_ / ("blob" + std::to_string(i)), std::ios::binary) << *blob;
      ::_exit(0);
    }
    children.push_back(pid);
  }
  ::close(gate[0]);
  ::close(gate[1]);
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // Opens each blob with the one key left on disk. A child that had sealed under a key of its own,
  // later overwritten by another's, would show up here.
  for (int i = 0; i < kProcesses; ++i) {
    SCOPED_TRACE(i);
    auto opened =
        platform::UnprotectWithKeyFile(key, ReadAll(dir_ / ("blob" + std::to_string(i))), "e");
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_EQ(*opened, "value " + std::to_string(i));
  }
  // One entry means that the processes that lost the race left no spare key or temporary file
  // behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(key.parent_path()), fs::directory_iterator()),
            1);
}

TEST_F(ProtectTest, ScopesHaveTheirOwnKeys) {
  EXPECT_EQ(platform::ProtectKeyFile(ProtectScope::LocalMachine),
            brd_test::DataDir() / "secrets" / "machine.key");
  EXPECT_EQ(platform::ProtectKeyFile(ProtectScope::CurrentUser),
            brd_test::AppDataDir() / "Brindle7" / "user.key");

  auto user_blob = platform::ProtectData(ProtectScope::CurrentUser, "remembered", "e");
  auto machine_blob = platform::ProtectData(ProtectScope::LocalMachine, "stored", "e");
  ASSERT_TRUE(user_blob);
  ASSERT_TRUE(machine_blob);
  EXPECT_TRUE(fs::exists(platform::ProtectKeyFile(ProtectScope::CurrentUser)));
  EXPECT_TRUE(fs::exists(platform::ProtectKeyFile(ProtectScope::LocalMachine)));

  EXPECT_EQ(*platform::UnprotectData(ProtectScope::CurrentUser, *user_blob, "e"), "remembered");
  EXPECT_EQ(*platform::UnprotectData(ProtectScope::LocalMachine, *machine_blob, "e"), "stored");
  // Same entropy, intact blob, other scope: only the key differs, so success here would mean that
  // the scopes share one.
  EXPECT_FALSE(platform::UnprotectData(ProtectScope::LocalMachine, *user_blob, "e"));
  EXPECT_FALSE(platform::UnprotectData(ProtectScope::CurrentUser, *machine_blob, "e"));
}

}  // namespace
