/*
 * Checks how named secrets are kept as sealed files in one folder: how a name becomes a file name
 * and back, what bytes a file holds, and which calls succeed, refuse or give nothing. The name
 * tests work on strings alone; the storage tests share a fixture that makes the folder, write
 * through Secrets, then read back through it or inspect and damage the raw file. Write, List and
 * Remove report a failure as an error code to compare, while Read gives an empty optional for the
 * failures tried here. Tests that damage or copy a file write a good one first, since its bytes
 * are their starting point.
 */
#include "core/secrets.h"

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "core/random.h"
#include "platform/protect.h"
#include "tests/support/data_root.h"
#include "tests/support/log_capture.h"
#include "tests/core/log_test_util.h"

namespace {

namespace fs = std::filesystem;
namespace errc = boost::system::errc;
using core::Secrets;
using NameList = std::vector<std::pair<std::string, std::string>>;

// What sealing adds to a value: 1 version byte, a 12-byte nonce before the ciphertext and a
// 16-byte tag after it, 29 bytes in all.
constexpr std::size_t kBlobOverhead = 1 + 12 + 16;

using brd_test::ReadAll;

// The stream is a temporary, so it is flushed and closed when the statement ends and the caller
// can read the file at once. An existing file is cut to nothing first.
void WriteAll(const fs::path& path, std::string_view data) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

// Takes its list by value, so the caller's stays as it was. The tests compare sorted lists so that
// they do not depend on the order in which List meets the files.
NameList Sorted(NameList list) {
  std::sort(list.begin(), list.end());
  return list;
}

// Gives each test a secrets folder under the data directory. The base class sets up first, because
// DataDir() is asked for only after it.
class SecretsTest : public brd_test::DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    dir_ = brd_test::DataDir() / "secrets";
    fs::create_directories(dir_);
  }
  // Goes through EncodeName, so a test opens the very file that Write made for the name, in
  // whichever of the two spellings its length calls for.
  fs::path File(std::string_view name) const { return dir_ / Secrets::EncodeName(name); }
  fs::path dir_;
};

TEST(SecretNames, EncodeAndDecode) {
  EXPECT_EQ(Secrets::EncodeName("a"), "61.secret");
  EXPECT_EQ(Secrets::EncodeName("A"), "41.secret");
  // The length is given because the name holds a NUL byte, at which a plain C string would end.
  EXPECT_EQ(Secrets::EncodeName(std::string("\x00\xff/", 3)), "00ff2f.secret");
  // Hex while it fits 255 bytes (124 name bytes); longer names, cut to 128 bytes, in base64url.
  std::string hex;
  for (int i = 0; i < 124; ++i) hex += "7a";
  EXPECT_EQ(Secrets::EncodeName(std::string(124, 'z')), hex + ".secret");
  // One underscore marks the base64url form, and 7 bytes are the extension. 125 bytes are 41
  // groups of three (164 characters) and two bytes over (3 more), so 167 without padding.
  EXPECT_EQ(Secrets::EncodeName(std::string(125, 'z')).native().size(), 1 + 167 + 7);
  EXPECT_EQ(Secrets::EncodeName(std::string(200, 'z')), Secrets::EncodeName(std::string(128, 'z')));
  // The 200 bytes are cut to 128: 42 groups of three give 168 characters and the two bytes over
  // give 3, so 171.
  EXPECT_EQ(Secrets::EncodeName(std::string(200, 'z')).native().size(), 1 + 171 + 7);
  // Bytes of 0xff make six-bit groups of 63, which base64url writes as an underscore; the first of
  // the five is the marker.
  EXPECT_EQ(Secrets::EncodeName(std::string(126, '\xff')).native().substr(0, 5), "_____");
  const std::string bytes_126 = "\xfb\xef" + std::string(124, 'a');
  // The bytes fb ef 61 split into the six-bit values 62, 62, 61 and 33. The first three are
  // written as two hyphens and a 9, where plain base64 would use plus signs.
  EXPECT_EQ(Secrets::EncodeName(bytes_126).native().substr(0, 4), "_--9");

  struct Case {
    const char* stem;
    std::string name;
  };
  // Hex digits of either case decode, so 4A and 4a both give J (0x4a). An odd number of digits, a
  // character that is no hex digit and an empty stem all give an empty name.
  const Case cases[] = {{"61", "a"},  {"4A", "J"},        {"4a", "J"},
                        {"6", ""},    {"6g", ""},         {"", ""},
                        {"00ff", std::string("\0\xff", 2)}, {"616", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stem);
    EXPECT_EQ(Secrets::DecodeName(c.stem), c.name);
  }
}

TEST(SecretNames, FileStemsOfEveryNameLength) {
  // Every name the rule allows round-trips through its file name, and the name fits it.
  for (std::size_t length = 1; length <= Secrets::kMaxNameBytes; ++length) {
    std::string name(length, 'n');
    // The bytes run from 0x80 to 0xFE and then start again, so none is a slash, a backslash or a
    // dot, which names are restricted in. They also check that bytes with the high bit set survive
    // the round trip.
    for (std::size_t i = 0; i < length; ++i) name[i] = static_cast<char>(0x80 + i % 0x7F);
    const fs::path file = Secrets::EncodeName(name);
    SCOPED_TRACE(length);
    EXPECT_LE(file.native().size(), 255u);
    EXPECT_EQ(file.extension(), ".secret");
    EXPECT_EQ(Secrets::DecodeFileStem(file.stem().native()), name);
  }
  // A stem that is neither spelling names nothing.
  for (const char* stem : {"_", "_a", "_ab*c", "zz", "_abcde"}) {
    SCOPED_TRACE(stem);
    EXPECT_EQ(Secrets::DecodeFileStem(stem), "");
  }
  EXPECT_EQ(Secrets::DecodeFileStem("6162"), "ab");
}

TEST(RandomEngine, EnginesDiffer) {
  std::mt19937 a = core::MakeRandomEngine();
  std::mt19937 b = core::MakeRandomEngine();
  // Eight values are compared and not one, since two engines seeded differently can still agree on
  // a single 32-bit value by chance.
  std::vector<std::uint32_t> from_a(8), from_b(8);
  std::generate(from_a.begin(), from_a.end(), std::ref(a));
  std::generate(from_b.begin(), from_b.end(), std::ref(b));
  EXPECT_NE(from_a, from_b);
}

TEST_F(SecretsTest, WriteReadListAndReplace) {
  ASSERT_TRUE(Secrets::Write(dir_, "smtp", "Mail account", "pa55word"));
  ASSERT_TRUE(Secrets::Write(dir_, "archive", "", std::string(40, 'k')));
  EXPECT_EQ(Secrets::Read(dir_, "smtp"), "pa55word");
  EXPECT_EQ(Secrets::Read(dir_, "archive"), std::string(40, 'k'));
  EXPECT_EQ(Secrets::Read(dir_, "unknown"), std::nullopt);

  // The key file beside the secrets is not a secret.
  EXPECT_TRUE(fs::exists(dir_ / "machine.key"));
  // Without descriptions the second half of each pair is left empty, even for smtp, which has one.
  auto names = Secrets::List(dir_, false);
  ASSERT_TRUE(names);
  EXPECT_EQ(Sorted(*names), (NameList{{"archive", ""}, {"smtp", ""}}));
  auto described = Secrets::List(dir_, true);
  ASSERT_TRUE(described);
  EXPECT_EQ(Sorted(*described), (NameList{{"archive", ""}, {"smtp", "Mail account"}}));

  // An existing secret is never replaced by a write; it is removed first.
  const std::string before = ReadAll(File("smtp"));
  auto again = Secrets::Write(dir_, "smtp", "other", "new value");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), errc::file_exists);
  EXPECT_EQ(ReadAll(File("smtp")), before);
  EXPECT_EQ(Secrets::Read(dir_, "smtp"), "pa55word");

  ASSERT_TRUE(Secrets::Remove(dir_, "smtp"));
  ASSERT_TRUE(Secrets::Write(dir_, "smtp", "Mail account", "new value"));
  EXPECT_EQ(Secrets::Read(dir_, "smtp"), "new value");
  // Removing an unknown name is an error, unlike reading one, which just gives nothing.
  auto removed = Secrets::Remove(dir_, "gone");
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error(), errc::no_such_file_or_directory);
}

TEST_F(SecretsTest, NamesOfEveryAllowedLengthAreStored) {
  // Secrets stored before under hex names (every name up to 124 bytes) keep their files.
  const std::string hex_file = "6f6c64.secret";
  ASSERT_TRUE(Secrets::Write(dir_, "old", "", "before"));
  ASSERT_TRUE(fs::exists(dir_ / hex_file));
  const std::string name_124(124, 'h');
  ASSERT_TRUE(Secrets::Write(dir_, name_124, "", "hex"));
  // 124 bytes make 248 hex digits, and with the 7 bytes of the extension that is exactly 255.
  EXPECT_EQ(File(name_124).filename().native().size(), 255u);

  NameList expected{{"old", ""}, {name_124, ""}};
  for (std::size_t length : {125, 127, 128}) {
    // The name ends in the last digit of its length, so the 128-byte one ends in 8. If the
    // encoding lost the last byte, the list compared below would show a different name.
    const std::string name = std::string(length - 1, 'L') + std::to_string(length % 10);
    SCOPED_TRACE(length);
    ASSERT_TRUE(Secrets::Write(dir_, name, "long " + std::to_string(length), "v" + name));
    // Each value contains its own name, so a read that opened another name's file would be
    // noticed.
    EXPECT_EQ(Secrets::Read(dir_, name), "v" + name);
    expected.emplace_back(name, "");
  }
  EXPECT_EQ(Secrets::Read(dir_, "old"), "before");
  EXPECT_EQ(Secrets::Read(dir_, name_124), "hex");
  auto listed = Secrets::List(dir_, false);
  ASSERT_TRUE(listed);
  EXPECT_EQ(Sorted(*listed), Sorted(expected));

  // One secret per name: a 128-byte name is kept once, and a second spelling of its file is
  // not listed.
  const std::string name_128 = std::string(127, 'L') + "8";
  EXPECT_EQ(Secrets::Write(dir_, name_128, "", "again").error(), errc::file_exists);
  // The marker is taken off and put back, and an A is added to the 171 characters. That completes
  // the last group of four, so the stem now spells the 128-byte name followed by a zero byte and
  // is not what EncodeName gives for any stored name.
  fs::copy_file(File(name_128), dir_ / ("_" + File(name_128).stem().native().substr(1) + "A.secret"));
  listed = Secrets::List(dir_, false);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), expected.size());

  ASSERT_TRUE(Secrets::Remove(dir_, name_128));
  EXPECT_FALSE(fs::exists(File(name_128)));
  EXPECT_EQ(Secrets::Read(dir_, name_128), std::nullopt);
}

TEST_F(SecretsTest, FileLayout) {
  // Short values are padded to 32 bytes before sealing; longer ones carry only their NUL.
  struct Case {
    const char* name;
    std::string value;
    std::size_t sealed;
  };
  // With its NUL, 5 characters take 6 bytes and are padded to 32, 31 characters fill 32 exactly,
  // and 40 characters take 41.
  const Case cases[] = {{"five", "12345", 32},
                        {"thirty-one", std::string(31, 'v'), 32},
                        {"forty", std::string(40, 'v'), 41}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Secrets::Write(dir_, c.name, "d", c.value));
    const std::string content = ReadAll(File(c.name));
    // The description field has a fixed 1024 bytes and the sealed blob follows it. For the
    // five-character value the file is 1024 + 29 + 32 = 1085 bytes.
    EXPECT_EQ(content.size(), 1024 + kBlobOverhead + c.sealed);
    EXPECT_EQ(content.substr(0, 2), std::string("d\0", 2));
    EXPECT_EQ(content.find(c.value), std::string::npos);
    EXPECT_EQ(Secrets::Read(dir_, c.name), c.value);
  }
}

TEST_F(SecretsTest, LongDescriptionIsCut) {
  ASSERT_TRUE(Secrets::Write(dir_, "d", std::string(2000, 'x'), "v"));
  // A description that fills its 1024 bytes has no NUL after it: the next byte, 0x01, is already
  // the version of the blob. Whoever reads the field must stop at its size and not look for a NUL.
  EXPECT_EQ(ReadAll(File("d")).substr(0, 1025), std::string(1024, 'x') + '\x01');
  auto list = Secrets::List(dir_, true);
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, (NameList{{"d", std::string(1024, 'x')}}));
}

TEST_F(SecretsTest, ValueEndsAtNul) {
  // The explicit length of 7 carries the inner NUL into the call; only the three characters before
  // it come back.
  ASSERT_TRUE(Secrets::Write(dir_, "nul", "", std::string("abc\0def", 7)));
  EXPECT_EQ(Secrets::Read(dir_, "nul"), "abc");
}

TEST_F(SecretsTest, InvalidArgumentsWriteNothing) {
  struct Case {
    const char* name;
    std::string secret;
    std::string value;
  };
  const Case cases[] = {
      {"empty name", "", "v"},
      {"empty value", "ok", ""},
      {"129 bytes", std::string(129, 'n'), "v"},
      {"200 bytes", std::string(200, 'n'), "v"},
      {"slash", "a/b", "v"},
      {"backslash", "a\\b", "v"},
      {"dot dot", "..", "v"},
      {"dot dot inside", "x..y", "v"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Secrets::Write(dir_, c.secret, "", c.value);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), errc::invalid_argument);
    EXPECT_EQ(Secrets::Read(dir_, c.secret), std::nullopt);
  }
  // Not even the key file is there, so the arguments are refused before anything in the folder is
  // created.
  EXPECT_TRUE(fs::is_empty(dir_));

  // A name longer than 128 bytes would share the file of its first 128 bytes; 128 bytes fit.
  const std::string name128(128, 'n');
  ASSERT_TRUE(Secrets::Write(dir_, name128, "", "v"));
  EXPECT_EQ(Secrets::Read(dir_, name128), "v");
  auto list = Secrets::List(dir_, false);
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, (NameList{{name128, ""}}));
  // These 200 bytes would be cut to the name stored just above, so Remove has to refuse the length
  // or it would delete another name's secret.
  auto removed = Secrets::Remove(dir_, std::string(200, 'n'));
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error(), errc::invalid_argument);
}

TEST_F(SecretsTest, ListSkipsOtherFiles) {
  ASSERT_TRUE(Secrets::Write(dir_, "a", "kept", "v"));
  const std::string content = ReadAll(File("a"));
  // Each file holds a valid secret, so only its name can keep it off the list. 4A is hex, but not
  // the lower-case spelling that EncodeName writes, and 2e2e spells two dots, a name that Write
  // refuses.
  for (const char* other : {"6.secret", "4A.secret", "zz.secret", "61.txt", "61.secret.bak",
                            "2e2e.secret", ".secret"})
    WriteAll(dir_ / other, content);
  auto list = Secrets::List(dir_, true);
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, (NameList{{"a", "kept"}}));

  // A folder that does not exist is an error and not an empty list.
  auto missing = Secrets::List(dir_ / "missing", false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), errc::no_such_file_or_directory);
}

TEST_F(SecretsTest, ForeignOrDamagedFilesReadAsNothing) {
  ASSERT_TRUE(Secrets::Write(dir_, "s", "desc", "the real value"));
  const std::string content = ReadAll(File("s"));

  // Gives a copy of the good file with the top bit of one byte turned over; the original stays as
  // it is for the next case.
  auto flipped = [&](std::size_t at) {
    std::string c = content;
    c[at] = static_cast<char>(c[at] ^ 0x80);
    return c;
  };
  struct Case {
    const char* name;
    std::string content;
  };
  // The offsets follow the layout: version at 1024, nonce from 1025 to 1036, ciphertext from 1037,
  // tag at the very end. Cutting at 1024 leaves the description field alone.
  const Case cases[] = {
      {"blob version", flipped(1024)},
      {"blob nonce", flipped(1030)},
      {"blob ciphertext", flipped(1024 + 13)},
      {"blob tag", flipped(content.size() - 1)},
      {"cut blob", content.substr(0, content.size() - 5)},
      {"no blob", content.substr(0, 1024)},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteAll(File("s"), c.content);
    EXPECT_EQ(Secrets::Read(dir_, "s"), std::nullopt);
  }

  // The description is not sealed: changing it does not spoil the value.
  WriteAll(File("s"), flipped(0));
  EXPECT_EQ(Secrets::Read(dir_, "s"), "the real value");

  // Other entropy: a blob made for another purpose does not open as a secret, and back.
  WriteAll(File("s"), content);
  EXPECT_EQ(Secrets::Read(dir_, "s", "another entropy!"), std::nullopt);
  ASSERT_TRUE(Secrets::Write(dir_, "t", "", "value", "another entropy!"));
  EXPECT_EQ(Secrets::Read(dir_, "t"), std::nullopt);
  EXPECT_EQ(Secrets::Read(dir_, "t", "another entropy!"), "value");
}

// Restores BRINDLE_PROGRAMDATA when it leaves.
class OtherMachine {
 public:
  // The old value is copied into a string, because the memory getenv points to may change with the
  // setenv below.
  OtherMachine() : saved_(::getenv("BRINDLE_PROGRAMDATA")) {
    root_ = brd_test::TestRoot() / "other-machine";
    fs::create_directories(root_ / "Brindle7" / "secrets");
    ::setenv("BRINDLE_PROGRAMDATA", root_.c_str(), 1);
  }
  ~OtherMachine() {
    ::setenv("BRINDLE_PROGRAMDATA", saved_.c_str(), 1);
    std::error_code ec;
    // The overload with an error code is used because a destructor must not throw.
    fs::remove_all(root_, ec);
  }
  fs::path SecretsDir() const { return root_ / "Brindle7" / "secrets"; }

 private:
  std::string saved_;
  fs::path root_;
};

TEST_F(SecretsTest, FileFromAnotherMachineReadsAsNothing) {
  // Written before the other machine exists, so it is sealed with the key in this test's own
  // folder.
  ASSERT_TRUE(Secrets::Write(dir_, "s", "", "local value"));
  OtherMachine other;
  ASSERT_TRUE(Secrets::Write(other.SecretsDir(), "mine", "", "their value"));
  // If the two keys were equal, the failed read below would say nothing about the machine, so the
  // test ends here.
  ASSERT_NE(ReadAll(other.SecretsDir() / "machine.key"), ReadAll(dir_ / "machine.key"));

  // The file keeps its proper name, which leaves the key as the one thing that does not fit.
  fs::copy_file(File("s"), other.SecretsDir() / Secrets::EncodeName("s"));
  EXPECT_EQ(Secrets::Read(other.SecretsDir(), "s"), std::nullopt);
  EXPECT_EQ(Secrets::Read(other.SecretsDir(), "mine"), "their value");
  auto list = Secrets::List(other.SecretsDir(), false);
  ASSERT_TRUE(list);
  // The copied secret is still listed: names come from the file names, and List does not need to
  // open the value.
  EXPECT_EQ(Sorted(*list), (NameList{{"mine", ""}, {"s", ""}}));
}

TEST_F(SecretsTest, ValueNeverReachesTheLog) {
  // An unusual text, so that finding it in a log line can only mean the value itself was written
  // there.
  const std::string value = "Zq7-unique-secret-value-91";
  // Must stand before the calls below, or their lines would not be captured.
  brd_test::LogCapture log;
  ASSERT_TRUE(Secrets::Write(dir_, "s", "desc", value));
  // The refused calls matter as much as the good ones, since an error message is a likely place
  // for an argument to slip in: a name that exists, a forbidden name, and later the wrong entropy.
  EXPECT_FALSE(Secrets::Write(dir_, "s", "desc", value));
  EXPECT_FALSE(Secrets::Write(dir_, "../s", "desc", value));
  EXPECT_EQ(Secrets::Read(dir_, "s"), value);
  EXPECT_EQ(Secrets::Read(dir_, "s", "wrong entropy"), std::nullopt);
  EXPECT_TRUE(Secrets::List(dir_, true));
  EXPECT_TRUE(Secrets::Remove(dir_, "s"));
  for (const std::string& line : log.Lines()) EXPECT_EQ(line.find(value), std::string::npos);
}

}  // namespace
