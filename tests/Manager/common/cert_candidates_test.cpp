// What the console proposes for a new certificate: generated passwords (their alphabet, an even
// spread over 100,000 of them, the bytes that are drawn again, a failing random source), and
// the computer's names and addresses as the hostname tool and the interfaces give them.

#include "Manager/common/cert_candidates.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Manager/common/console_files.h"
#include "tests/support/run_tool.h"

namespace {

// Folds only the ASCII letters A to Z, whatever the locale; other bytes pass through unchanged.
// The text is taken by value, so the caller's string keeps its spelling.
std::string LowerCertName(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

TEST(GenerateRandomPassword, AlphabetAndEvenSpread) {
  constexpr int kPasswords = 100000;
  std::array<long, 256> counts{};
  for (int i = 0; i < kPasswords; ++i) {
    const std::string password = core::GenerateRandomPassword();
    ASSERT_EQ(password.size(), 12u);
    // A plain char may be signed, so the cast keeps the index within 0 to 255.
    for (char c : password) ++counts[static_cast<unsigned char>(c)];
  }
  // About 21,053 per character. Taking every byte modulo 57 would favour the first 28 characters
  // (five byte values each instead of four) and put counts some 11% off, outside the 5% allowed
  // below.
  const double even = kPasswords * 12.0 / 57.0;
  // Covers every byte value, so a character from outside the alphabet is caught too.
  for (int c = 0; c < 256; ++c) {
    const bool in_alphabet =
        core::kPasswordAlphabet.find(static_cast<char>(c)) != std::string_view::npos;
    if (!in_alphabet) {
      EXPECT_EQ(counts[c], 0) << "character " << c;
      continue;
    }
    EXPECT_NEAR(counts[c], even, even * 0.05) << static_cast<char>(c);
  }
  EXPECT_EQ(core::kPasswordAlphabet.size(), 57u);
  for (char left_out : {'I', 'O', 'l', '0', '1'})
    EXPECT_EQ(core::kPasswordAlphabet.find(left_out), std::string_view::npos) << left_out;
}

// 228 is 4 * 57, so bytes 0 to 227 map evenly by remainder and higher ones are skipped. Here 228,
// 255 and 229 are dropped; 56, 227 and 113 all give index 56, '9', while 0, 57 and 114 give 'A'.
// The remaining twelve bytes fill the password exactly.
TEST(GenerateRandomPassword, BytesAboveTheLastWholeAlphabetAreDrawnAgain) {
  const std::vector<unsigned char> script = {228, 0, 255, 56, 57, 227, 113, 114,
                                             229, 1, 2,   3,  4,  5,   6};
  std::size_t next = 0;
  const std::string password = core::GenerateRandomPassword([&](unsigned char* out, int size) {
    // Returning 0 reports failure, so asking for several bytes at once or for more than the script
    // holds fails the test.
    if (size != 1 || next >= script.size()) return 0;
    *out = script[next++];
    return 1;
  });
  EXPECT_EQ(password, "A9A99ABCDEFG");
}

TEST(GenerateRandomPassword, AFailingSourceThrows) {
  // Fails on the very first draw, then on the sixth, with five characters already made.
  for (int good_bytes : {0, 5}) {
    SCOPED_TRACE(good_bytes);
    int drawn = 0;
    try {
      core::GenerateRandomPassword([&](unsigned char* out, int) {
        *out = 7;
        return drawn++ < good_bytes ? 1 : 0;
      });
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Failed to generate a random password.");
    }
  }
}

// The first spelling wins and the order of adding is kept; the empty name is skipped.
TEST(HostNameCandidates, NamesOnceIgnoringCase) {
  std::vector<std::string> list;
  for (const char* name : {"WEB01", "web01", "", "web01.example.org", "Web01.Example.Org",
                           "example.org", "localhost"})
    core::AddUniqueName(list, name);
  EXPECT_EQ(list, (std::vector<std::string>{"WEB01", "web01.example.org", "example.org",
                                            "localhost"}));
}

TEST(HostNameCandidates, TheComputersNames) {
  const std::vector<std::string>& names = core::GetHostNameCandidates();
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.back(), "localhost");
  EXPECT_EQ(&names, &core::GetHostNameCandidates()) << "built once";
  for (std::size_t i = 0; i < names.size(); ++i)
    for (std::size_t j = i + 1; j < names.size(); ++j)
      EXPECT_NE(LowerCertName(names[i]), LowerCertName(names[j]));

  const brd_test::ToolResult short_name = brd_test::RunTool({"hostname", "-s"});
  ASSERT_EQ(short_name.exit_code, 0);
  const std::string host = short_name.out.substr(0, short_name.out.find_first_of("\r\n"));
  // The first candidate holds at most 15 characters of the host name, whereas DnsHostname below
  // gives it whole.
  EXPECT_EQ(LowerCertName(names.front()), LowerCertName(host.substr(0, 15)));
  EXPECT_EQ(core::GetComputerName(core::ComputerNameFormat::DnsHostname), host);

  const std::string common = core::DefaultCommonName();
  EXPECT_FALSE(common.empty());
  const brd_test::ToolResult full = brd_test::RunTool({"hostname", "-f"});
  // The full name is compared only where the tool can determine one.
  if (full.exit_code == 0) {
    EXPECT_EQ(common, full.out.substr(0, full.out.find_first_of("\r\n")));
  }
  bool listed = false;
  for (const std::string& name : names) listed |= LowerCertName(name) == LowerCertName(common);
  EXPECT_TRUE(listed) << common;
}

TEST(LocalAddressCandidates, TheInterfacesAddresses) {
  const std::vector<std::string>& addresses = core::GetLocalAddressCandidates();
  EXPECT_EQ(addresses, core::EnumLocalAddresses());
  EXPECT_NE(std::find(addresses.begin(), addresses.end(), "127.0.0.1"), addresses.end());
}

}  // namespace
