// The connection properties as JSON: the reader's type and range rules, the key order, and the
// remembered password sealed under the user's key in the per-user folder.

#include "Manager/RemoteConnection/conn_props_json.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <filesystem>
#include <string>

#include "platform/protect.h"
#include "tests/support/data_root.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

// Checks how connection properties travel to JSON and back: Read parses a text and converts it, so
// the tests see the reader's rules for wrong types and ranges as well as the sealed password. The
// password depends on a key file in the per-user folder, which the fixture's data root provides
// and which one test removes to stand for another user.
ConnProps Read(std::string_view text) { return json::value_to<ConnProps>(json::parse(text)); }

class ConnPropsJson : public brd_test::DataRootTest {};

// Compares the whole text, so the order of the keys counts. The empty password is left out instead
// of being written as an empty string.
TEST_F(ConnPropsJson, WritesKeysInOrderWithoutAnEmptyPassword) {
  ConnProps props;
  props.server = "logs.example";
  props.port = 8443;
  props.secure = true;
  props.username = "ops";
  EXPECT_EQ(json::serialize(json::value_from(props)),
            R"({"server":"logs.example","port":8443,"secure":true,"username":"ops",)"
            R"("allow_self_signed":false})");
}

TEST_F(ConnPropsJson, ReaderKeepsDefaultsOnMismatch) {
  struct Case {
    const char* text;
    std::uint16_t port;
  };
  // A port is taken only as a whole number from 1 to 65535. Anything else leaves the default of
  // 8005 and is not cut to 16 bits, which would turn 65536 into 0.
  const Case cases[] = {
      {R"({"port":0})", 8005},    {R"({"port":65536})", 8005},  {R"({"port":70000})", 8005},
      {R"({"port":"81"})", 8005}, {R"({"port":81.5})", 8005},   {R"({"port":-1})", 8005},
      {R"({"port":1})", 1},       {R"({"port":65535})", 65535},
  };
  for (const Case& c : cases) EXPECT_EQ(Read(c.text).port, c.port) << c.text;

  const ConnProps odd = Read(
      R"({"server":5,"secure":"yes","username":null,"allow_self_signed":1,"password":7,"x":1})");
  EXPECT_EQ(odd.server, "");
  EXPECT_FALSE(odd.secure);
  EXPECT_EQ(odd.username, "");
  EXPECT_FALSE(odd.allow_self_signed);
  EXPECT_EQ(odd.password, "");
  // A document that is not an object gives the defaults as well, without an exception.
  EXPECT_EQ(json::value_to<ConnProps>(json::value(json::array{1})).port, 8005);

  const ConnProps kept = Read(R"({"allow_self_signed":true,"secure":true,"server":"h"})");
  EXPECT_TRUE(kept.allow_self_signed);
  EXPECT_TRUE(kept.secure);
  EXPECT_EQ(kept.server, "h");
}

TEST_F(ConnPropsJson, PasswordIsSealedAndOpensOnlyWithTheSameUserKey) {
  ConnProps props;
  props.server = "h";
  props.username = "u";
  props.password = "s3cret-Pässword";
  const std::string text = json::serialize(json::value_from(props));
  EXPECT_EQ(text.find("s3cret"), std::string::npos);
  const json::object stored = json::parse(text).as_object();
  ASSERT_TRUE(stored.contains("password"));
  const std::string hex(stored.at("password").as_string());
  EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
  // The password is the last key.
  EXPECT_EQ(std::prev(stored.end())->key(), "password");

  EXPECT_EQ(Read(text).password, "s3cret-Pässword");

  // Another user's key (a fresh key file) cannot open it, nor can damaged or odd hex.
  const fs::path key = platform::ProtectKeyFile(platform::ProtectScope::CurrentUser);
  ASSERT_TRUE(fs::exists(key));
  // The sealed text stays the same while the key goes, so reading it must give an empty password.
  fs::remove(key);
  EXPECT_EQ(Read(text).password, "");
  ASSERT_FALSE(ProtectConnPassword("other").empty());  // makes a new key
  const ConnProps other = Read(text);
  EXPECT_EQ(other.password, "");
  // A password that cannot be opened does not spoil the other properties.
  EXPECT_EQ(other.server, "h");

  // An odd number of digits, characters that are not hex and an empty text all give an empty
  // password and no error.
  EXPECT_EQ(UnprotectConnPassword("abc"), "");
  EXPECT_EQ(UnprotectConnPassword("zz"), "");
  EXPECT_EQ(UnprotectConnPassword(""), "");
  std::string damaged = ProtectConnPassword("pw");
  EXPECT_EQ(UnprotectConnPassword(damaged), "pw");
  // Changes the last digit to one that surely differs, so the text is still valid hex and only the
  // check of the sealed data can refuse it.
  damaged[damaged.size() - 1] = damaged.back() == '0' ? '1' : '0';
  EXPECT_EQ(UnprotectConnPassword(damaged), "");
}

}  // namespace
