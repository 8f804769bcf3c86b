/*
 * Checks how client certificates are admitted from allow lists on disk: the parsing of single
 * lines, then whole lists working against real files. The line tests call static parsers and touch
 * no files. The list tests share a fixture directory: a test writes an allowed file, starts a list
 * with Init, asks it about made-up digests or names, and reads back the known file, where refused
 * clients are recorded. Files meant for the first load must be written before Init; later changes
 * count only if the refresh interval is not zero.
 */
#include "syslog/receiver/tls_client_verify.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/core_common.h"
#include "tests/support/data_root.h"
#include "tests/support/log_capture.h"
#include "tests/support/processes.h"

namespace {

namespace fs = std::filesystem;
namespace ip = boost::asio::ip;
using namespace std::chrono_literals;
using syslog::FingerprintsFile;
using syslog::IdentityFile;
using syslog::Sha1Digest;
using syslog::Sha256Digest;

// DigestHex puts a colon between byte pairs, so n bytes give 3n - 1 characters: 20 bytes give 59,
// and "sha1:" in front makes 64, the length the 63 and 65 character rows are built around.
std::string Hex(std::uint8_t fill, std::size_t count) {
  std::vector<std::uint8_t> bytes(count, fill);
  return syslog::DigestHex(bytes.data(), bytes.size());
}

// A file that cannot be opened reads as an empty string, the same as an empty file, so existence
// needs its own check.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Binary mode keeps "\r\n" as written, and the stream closes on return, so the text is in the file
// before the next call on a list.
void WriteAll(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// A final line feed adds no empty element: "a\n" gives one line, so the size equals the number of
// records in a known file.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Sha256Of(n) is the digest that the text "sha256:" + Hex(n, 32) stands for, which ties a line in
// a file to a client in a check.
Sha256Digest Sha256Of(std::uint8_t fill) {
  Sha256Digest d;
  d.fill(fill);
  return d;
}
Sha1Digest Sha1Of(std::uint8_t fill) {
  Sha1Digest d;
  d.fill(fill);
  return d;
}

TEST(DataFileLine, NormalisesBlanksAndComments) {
  // The '#' drops the rest with its carriage return, the run of blanks, tab and '\r' between a and
  // b becomes one space, and the ends are trimmed.
  EXPECT_EQ(hvxcpp::DataFile::NormaliseLine(" \t a \t\r  b  # note\r"), "a b");
  EXPECT_EQ(hvxcpp::DataFile::NormaliseLine("# only a comment"), "");
  EXPECT_EQ(hvxcpp::DataFile::NormaliseLine("\r"), "");
}

TEST(FingerprintLine, Table) {
  const std::string sha1 = "sha1:" + Hex(0xAB, 20);
  const std::string sha256 = "sha256:" + Hex(0x0c, 32);
  std::string missing_colon = sha256;
  // Index 7 is the first character after "sha256:", so 7 + 2 is the first separator. Overwriting
  // it keeps the length right, and only the missing colon can cause the refusal.
  missing_colon[7 + 2] = '0';
  std::string not_hex = sha256;
  not_hex[7] = 'G';
  struct Case {
    const char* name;
    std::string line;
    bool ok;
    // Stays false for "*" as well as for a line without an address: both parse to an entry with no
    // address, which matches clients from anywhere.
    bool has_address = false;
  };
  const Case cases[] = {
      {"sha1 alone", sha1, true},
      {"sha256 alone", sha256, true},
      {"lower-case hex", "sha256:" + std::string(Hex(0xab, 32)), true},
      {"any address", "* " + sha256, true},
      {"ipv4 address", "10.0.0.1 " + sha256, true, true},
      {"ipv6 address", "fe80::1 " + sha1, true, true},
      {"63 characters", sha1.substr(0, 63), false},
      {"65 characters", sha1 + "0", false},
      {"missing colon", missing_colon, false},
      {"non-hex digit", not_hex, false},
      {"other prefix", "md5:" + Hex(1, 16), false},
      {"upper-case prefix", "SHA256:" + Hex(1, 32), false},
      {"bad address", "10.0.0.300 " + sha256, false},
      {"text after", sha256 + " x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto entry = FingerprintsFile::Parse(c.line);
    // Must be an ASSERT: a row that wrongly failed to parse would otherwise be dereferenced below.
    ASSERT_EQ(entry.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(entry->address.has_value(), c.has_address);
    }
  }
}

TEST(NameLine, Table) {
  // Unlike a fingerprint line, a name line needs its address field, so "dns host" is refused. The
  // name is the whole rest of the line, blanks included.
  struct Case {
    const char* name;
    const char* line;
    bool ok;
    bool dns = false;
    const char* value = "";
  };
  const Case cases[] = {
      {"dns any", "* dns host.example.com", true, true, "host.example.com"},
      {"cn with blanks", "10.1.1.1 CN Syslog Client 7", true, false, "Syslog Client 7"},
      {"kind in any case", "* DnS a", true, true, "a"},
      {"no address", "dns host", false},
      {"empty name", "* cn", false},
      {"unknown kind", "* uri x", false},
      {"bad address", "host dns x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto entry = IdentityFile::Parse(c.line);
    ASSERT_EQ(entry.has_value(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(entry->dns, c.dns);
    EXPECT_EQ(entry->name, c.value);
  }
}

TEST(KnownName, ControlCharactersAndHashAreStrippedAndLengthCapped) {
  // Without its line feed and '#', a name taken from a certificate stays on one line of the known
  // file and cannot form a rule or a comment of its own.
  EXPECT_EQ(syslog::SanitizeKnownName("evil\n* dns trusted# x\r"), "evil* dns trusted x");
  EXPECT_EQ(syslog::SanitizeKnownName(std::string(5000, 'a')).size(), syslog::kMaxKnownNameBytes);
  // A multi-byte character cut by the cap goes whole.
  const std::string cut = syslog::SanitizeKnownName(std::string(255, 'a') + "\xC3\xA9");
  // The input is 257 bytes; keeping the first half of the two-byte character would have given 256.
  EXPECT_EQ(cut, std::string(255, 'a'));
  EXPECT_EQ(syslog::SanitizeKnownName("\x01\x02#"), "");
}

class AllowListTest : public brd_test::DataRootTest {
 protected:
  fs::path Dir() { return *core::GetTlsClientDir("127.0.0.1", 6514, false); }
  const ip::address client_ = ip::make_address("127.0.0.1");
  const ip::address other_ = ip::make_address("10.0.0.9");
};

TEST_F(AllowListTest, InitCreatesAnEmptyAllowedFile) {
  FingerprintsFile list("TLS/127.0.0.1/6514");
  list.Init("127.0.0.1", 6514, 0s);
  EXPECT_TRUE(fs::is_regular_file(Dir() / "fingerprints-allowed.txt"));
  EXPECT_EQ(list.Count(), 0u);
  EXPECT_FALSE(fs::exists(Dir() / "fingerprints-known.txt"));
}

TEST_F(AllowListTest, FingerprintAddressRules) {
  ASSERT_TRUE(core::GetTlsClientDir("127.0.0.1", 6514, true));
  WriteAll(Dir() / "fingerprints-allowed.txt",
           "# administrators' list\r\n"
           "* sha256:" + Hex(1, 32) + "\r\n" +
           "sha256:" + Hex(2, 32) + "\n" +
           "10.0.0.9   sha256:" + Hex(3, 32) + "  # only from there\n" +
           "::ffff:127.0.0.1 sha1:" + Hex(4, 20) + "\n" +
           "sha256:" + Hex(5, 31) + "\n");
  // Has to exist before Init, which logs the discarded line while loading.
  brd_test::LogCapture log;
  FingerprintsFile list("L");
  list.Init("127.0.0.1", 6514, 0s);
  // Of six lines, the comment is neither counted nor reported as invalid, and the last has 31
  // bytes instead of 32, which leaves four.
  EXPECT_EQ(list.Count(), 4u);
  bool warned = false;
  for (const std::string& line : log.Lines())
    warned |= line.find("1 invalid lines have been discarded") != std::string::npos;
  EXPECT_TRUE(warned);

  EXPECT_TRUE(list.IsAllowed(client_, std::nullopt, Sha256Of(1)));
  EXPECT_TRUE(list.IsAllowed(client_, std::nullopt, Sha256Of(2)));
  EXPECT_TRUE(list.IsAllowed(other_, std::nullopt, Sha256Of(3)));
  EXPECT_FALSE(list.IsAllowed(client_, std::nullopt, Sha256Of(3)));
  // A mapped address in the file and a mapped client both stand for the IPv4 address.
  EXPECT_TRUE(list.IsAllowed(ip::make_address("::ffff:127.0.0.1"), Sha1Of(4), Sha256Of(9)));
  EXPECT_FALSE(list.IsAllowed(ip::make_address("::1"), Sha1Of(4), Sha256Of(9)));
}

TEST_F(AllowListTest, RefusedFingerprintIsRecordedOncePerAddress) {
  FingerprintsFile list("L");
  list.Init("127.0.0.1", 6514, 0s);
  EXPECT_FALSE(list.IsAllowed(client_, Sha1Of(7), Sha256Of(7)));
  EXPECT_FALSE(list.IsAllowed(client_, Sha1Of(7), Sha256Of(7)));
  EXPECT_FALSE(list.IsAllowed(other_, Sha1Of(7), Sha256Of(7)));
  const fs::path known = Dir() / "fingerprints-known.txt";
  EXPECT_EQ(ReadAll(known), "127.0.0.1 sha256:" + Hex(7, 32) + "\n" +
                                "10.0.0.9 sha256:" + Hex(7, 32) + "\n");
  // Deleted by an administrator: the next refusal is recorded again.
  fs::remove(known);
  EXPECT_FALSE(list.IsAllowed(client_, Sha1Of(7), Sha256Of(7)));
  EXPECT_EQ(Lines(ReadAll(known)).size(), 1u);
  // A new list reads what is known and adds nothing for the same client.
  FingerprintsFile again("L");
  again.Init("127.0.0.1", 6514, 0s);
  EXPECT_FALSE(again.IsAllowed(client_, Sha1Of(7), Sha256Of(7)));
  EXPECT_EQ(Lines(ReadAll(known)).size(), 1u);
}

TEST_F(AllowListTest, KnownFileStopsGrowingAtItsCap) {
  FingerprintsFile list("L");
  list.Init("127.0.0.1", 6514, 0s);
  const fs::path known = Dir() / "fingerprints-known.txt";
  // Leaves 10 bytes below the cap, while the record would take 113: 10 for the address and blank,
  // 7 for the prefix, 95 for the digest and 1 for the line feed.
  WriteAll(known, std::string(syslog::kMaxKnownFileBytes - 10, '#'));
  EXPECT_FALSE(list.IsAllowed(client_, Sha1Of(7), Sha256Of(7)));
  EXPECT_EQ(fs::file_size(known), syslog::kMaxKnownFileBytes - 10);
}

TEST_F(AllowListTest, ChangedAllowedFileIsReadAfterTheInterval) {
  FingerprintsFile list("L");
  // Taken before Init, whose check time starts the interval: a clock read after it could be
  // late by however long the machine kept this thread waiting.
  const auto loaded = std::chrono::steady_clock::now();
  list.Init("127.0.0.1", 6514, 1s);
  WriteAll(Dir() / "fingerprints-allowed.txt", "sha256:" + Hex(6, 32) + "\n");
  bool allowed = list.IsAllowed(client_, std::nullopt, Sha256Of(6));
  // On a slow machine the second may already have passed, and then either answer is right, so the
  // refusal is only demanded with 100 ms to spare.
  if (std::chrono::steady_clock::now() - loaded < 900ms) {
    EXPECT_FALSE(allowed);  // not yet due
  }
  EXPECT_TRUE(brd_test::WaitUntil(
      [&] { return list.IsAllowed(client_, std::nullopt, Sha256Of(6)); }, 5s));
  EXPECT_GE(std::chrono::steady_clock::now() - loaded, 1s);
}

// A FIFO in place of either file must not hold the listener's start or refresh thread: it is
// an error of that file, logged, and the list is empty.
TEST_F(AllowListTest, FifoInPlaceOfAListFileDoesNotBlock) {
  ASSERT_TRUE(core::GetTlsClientDir("127.0.0.1", 6514, true));
  const fs::path allowed = Dir() / "fingerprints-allowed.txt";
  const fs::path known = Dir() / "fingerprints-known.txt";
  // Nothing opens the other end, so a plain blocking open for reading would wait forever.
  for (const fs::path& p : {allowed, known}) ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0) << p;
  brd_test::LogCapture log;
  FingerprintsFile list("L");
  // Runs on its own thread so that a blocked Init shows up as a timeout here instead of hanging
  // the test.
  auto init = std::async(std::launch::async, [&] { list.Init("127.0.0.1", 6514, 1s); });
  if (init.wait_for(5s) != std::future_status::ready) {
    ADD_FAILURE() << "Init blocked on a FIFO";
    // Release the blocked open so the test can end.
    for (const fs::path& p : {allowed, known}) {
      // A non-blocking open for writing fails while no reader waits. Once it succeeds, the blocked
      // reader wakes, and the close gives it the end of the file. Without this, the future's
      // destructor would wait forever.
      for (int i = 0; i < 50 && init.wait_for(100ms) != std::future_status::ready; ++i) {
        const int fd = ::open(p.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
      }
    }
    init.wait();
    return;
  }
  EXPECT_EQ(list.Count(), 0u);
  bool logged = false;
  for (const std::string& line : log.Lines())
    logged |= line.find("Failed to load") != std::string::npos &&
              line.find(allowed.string()) != std::string::npos;
  EXPECT_TRUE(logged) << ::testing::PrintToString(log.Lines());
  // A refresh after the interval does not block either.
  auto refused = std::async(std::launch::async, [&] {
    // Just past the 1 s interval given to Init, so the check finds a refresh due. The refusal also
    // concerns the known file, which is a FIFO too.
    std::this_thread::sleep_for(1100ms);
    return list.IsAllowed(client_, std::nullopt, Sha256Of(6));
  });
  ASSERT_EQ(refused.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(refused.get());
}

TEST_F(AllowListTest, IntervalZeroNeverRereads) {
  FingerprintsFile list("L");
  list.Init("127.0.0.1", 6514, 0s);
  WriteAll(Dir() / "fingerprints-allowed.txt", "sha256:" + Hex(6, 32) + "\n");
  std::this_thread::sleep_for(1100ms);  // past any interval a refresh would use
  EXPECT_FALSE(list.IsAllowed(client_, std::nullopt, Sha256Of(6)));
}

TEST_F(AllowListTest, NameRulesAndKnownNames) {
  ASSERT_TRUE(core::GetTlsClientDir("127.0.0.1", 6514, true));
  WriteAll(Dir() / "names-allowed.txt",
           "* dns Host.Example.com\n"
           "* cn Exact Name\n"
           "10.0.0.9 cn Far\n");
  IdentityFile list("L");
  EXPECT_FALSE(list.Check(client_, "Exact Name", {}));  // not started yet
  list.Init("127.0.0.1", 6514, 0s);
  EXPECT_EQ(list.Count(), 3u);
  // One matching DNS name among several is enough, and case is ignored; the common name below must
  // match exactly.
  EXPECT_TRUE(list.Check(client_, "x", {"other", "host.example.COM"}));
  EXPECT_TRUE(list.Check(client_, "Exact Name", {}));
  EXPECT_FALSE(list.Check(client_, "exact name", {}));
  EXPECT_FALSE(list.Check(client_, "Far", {}));
  EXPECT_TRUE(list.Check(other_, "Far", {}));

  const fs::path known = Dir() / "names-known.txt";
  // The refusals above can have left records here; starting without the file lets the comparison
  // below cover its full content.
  fs::remove(known);
  // With DNS names present, each of them is recorded and the common name "cn1" is not; the common
  // name is recorded only for a client without DNS names.
  EXPECT_FALSE(list.Check(client_, "cn1", {"a.example", "b.example"}));
  EXPECT_FALSE(list.Check(client_, "cn1", {"A.example"}));  // known, ignoring case
  // Cleaned before it is written: the line feed and '#' go, and so does the blank left at the end,
  // which gives the single last line expected below.
  EXPECT_FALSE(list.Check(client_, "evil\n* cn Exact Name #", {}));
  EXPECT_EQ(ReadAll(known),
            "127.0.0.1 dns a.example\n"
            "127.0.0.1 dns b.example\n"
            "127.0.0.1 cn evil* cn Exact Name\n");
}

}  // namespace
