/*
 * Checks that password hashes are written in one fixed text form, that verification accepts other
 * round counts, salt lengths and key lengths of that form, and that it refuses malformed text.
 * Keys come from Python's PBKDF2 as well as from the code under test, so an error shared by
 * hashing and verifying would still show. The last tests hold the dummy hash and the fixture
 * accounts' hashes to the same form.
 */
#include "users_db/password.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <regex>
#include <string>

#include "tests/support/test_accounts.h"
#include "tests/users_db/users_test_util.h"

namespace {

// The whole text must match: 13 characters of tag, 6 of count, 32 of salt, 64 of key and three
// separators make 118.
const std::regex kStoredForm(R"(pbkdf2_sha256\$600000\$[0-9a-f]{32}\$[0-9a-f]{64})");

// Fields count from 0. The last one has no closing '$': find gives npos, and substr cuts the huge
// length at the end of the text. The index must not exceed the number of '$', or begin wraps round
// to 0 and an earlier field comes back.
std::string Field(const std::string& stored, int index) {
  std::size_t begin = 0;
  for (int i = 0; i < index; ++i) begin = stored.find('$', begin) + 1;
  return stored.substr(begin, stored.find('$', begin) - begin);
}

std::string Upper(std::string text) {
  // toupper is undefined for negative values, so each character passes through unsigned char.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

TEST(HashPassword, WritesTheStoredFormThatAnIndependentPbkdf2Confirms) {
  const std::string password = "Pässwörd with spaces & $";
  const auto hash = users::HashPassword(password);
  ASSERT_TRUE(hash);
  EXPECT_EQ(hash->size(), 118u);
  EXPECT_TRUE(std::regex_match(*hash, kStoredForm));
  EXPECT_EQ(brd_test::PythonPbkdf2(password, Field(*hash, 2), 600000, 32), Field(*hash, 3));

  EXPECT_TRUE(users::VerifyPassword(password, *hash));
  // Differs from the right password in the last character only.
  EXPECT_FALSE(users::VerifyPassword("Pässwörd with spaces & %", *hash));
  EXPECT_FALSE(users::VerifyPassword("", *hash));

  // A fresh salt every time: the same password never gives the same text twice.
  const auto again = users::HashPassword(password);
  ASSERT_TRUE(again);
  EXPECT_NE(Field(*again, 2), Field(*hash, 2));
}

TEST(VerifyPassword, AcceptsOtherParametersOfTheSameForm) {
  struct Case {
    const char* name;
    unsigned iterations;
    const char* salt;
    unsigned key_bytes;
    bool upper;
  };
  const Case cases[] = {
      {"1000 rounds", 1000, "00112233445566778899aabbccddeeff", 32, false},
      {"4-byte salt", 2000, "deadbeef", 32, false},
      {"20-byte key", 1000, "0f1e2d3c4b5a69788796a5b4c3d2e1f0", 20, false},
      {"upper-case digits", 1000, "a1b2c3d4e5f60718", 32, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string key = brd_test::PythonPbkdf2("secret", c.salt, c.iterations, c.key_bytes);
    // PythonPbkdf2 returns "" when the tool fails; the length check stops the test before such a
    // key is used. For 20 bytes it expects 40 digits.
    ASSERT_EQ(key.size(), c.key_bytes * 2u);
    // Only the stored digits change case. The key was derived from the same salt bytes, so the
    // right password must still match.
    std::string stored = "pbkdf2_sha256$" + std::to_string(c.iterations) + "$" +
                         (c.upper ? Upper(c.salt) : c.salt) + "$" + (c.upper ? Upper(key) : key);
    EXPECT_TRUE(users::VerifyPassword("secret", stored));
    EXPECT_FALSE(users::VerifyPassword("Secret", stored));
  }
}

TEST(VerifyPassword, RefusesMalformedHashes) {
  const std::string salt = "00112233445566778899aabbccddeeff";
  const std::string key = brd_test::PythonPbkdf2("pw", salt, 1, 32);
  ASSERT_EQ(key.size(), 64u);
  // The unaltered text must pass first, so that each refusal below comes from that case's own
  // change.
  ASSERT_TRUE(users::VerifyPassword("pw", "pbkdf2_sha256$1$" + salt + "$" + key));

  struct Case {
    const char* name;
    std::string stored;
  };
  // The counts sit on overflow edges: 4294967296 is 2^32 and would wrap to 0 in 32 bits,
  // 2147483648 is 2^31 and would turn negative if signed. The non-hex salt keeps its 32
  // characters, so its length cannot be the reason for refusal.
  const Case cases[] = {
      {"count 0", "pbkdf2_sha256$0$" + salt + "$" + key},
      {"count with sign", "pbkdf2_sha256$+1$" + salt + "$" + key},
      {"count with space", "pbkdf2_sha256$ 1$" + salt + "$" + key},
      {"count empty", "pbkdf2_sha256$$" + salt + "$" + key},
      {"count beyond 32 bits", "pbkdf2_sha256$4294967296$" + salt + "$" + key},
      {"count beyond signed 32 bits", "pbkdf2_sha256$2147483648$" + salt + "$" + key},
      {"upper-case tag", "PBKDF2_SHA256$1$" + salt + "$" + key},
      {"other tag", "pbkdf2_sha1$1$" + salt + "$" + key},
      {"fifth field", "pbkdf2_sha256$1$" + salt + "$" + key + "$00"},
      {"three fields", "pbkdf2_sha256$1$" + salt + key},
      {"odd salt digits", "pbkdf2_sha256$1$" + salt.substr(1) + "$" + key},
      {"non-hex salt", "pbkdf2_sha256$1$" + salt.substr(2) + "zz$" + key},
      {"empty salt", "pbkdf2_sha256$1$$" + key},
      {"empty key", "pbkdf2_sha256$1$" + salt + "$"},
      {"empty text", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(users::VerifyPassword("pw", c.stored));
  }
}

TEST(DummyPasswordHash, HasTheFullCostFormAndMatchesNothingObvious) {
  const std::string& dummy = users::DummyPasswordHash();
  EXPECT_TRUE(std::regex_match(dummy, kStoredForm));
  // Repeated calls must return the same object, not a newly made hash.
  EXPECT_EQ(&dummy, &users::DummyPasswordHash());
  EXPECT_FALSE(users::VerifyPassword("", dummy));
}

// The test fixtures' accounts are stored with hashes made ahead of time: each has the form and
// the round count of a new hash and matches its password.
TEST(KnownAccountHash, HasTheStoredFormAndMatchesItsPassword) {
  for (const std::string user : {"admin", "operator", "observer"}) {
    SCOPED_TRACE(user);
    const std::string stored(brd_test::KnownAccountHash(user));
    EXPECT_TRUE(std::regex_match(stored, kStoredForm)) << stored;
    EXPECT_TRUE(users::VerifyPassword(user + "-pw", stored));
  }
  // An unknown name gives empty text, not a failure.
  EXPECT_TRUE(brd_test::KnownAccountHash("nobody").empty());
}

}  // namespace
