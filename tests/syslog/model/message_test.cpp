/*
 * Checks the Message store, which keeps one growing text buffer and describes the raw text, the
 * cursor and the fields as offset and length parts of it. Setting a field may append its name and
 * value to the buffer, while the entry goes into a list ordered by the key that FieldKey computes
 * from the name. Since views into the buffer die when it grows, several tests pass such views back
 * in on purpose. Others fix what null parts, empty values and colliding keys mean.
 */
#include "syslog/message.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

namespace syslog {
namespace {

// Fixed results keep the hash from changing unnoticed: code that computes a key once and reuses it
// depends on equal names giving equal keys. Letter case counts, so two spellings make two fields.
TEST(FieldKey, KnownFnv1a64Values) {
  struct Case {
    std::string_view name;
    std::uint64_t key;
  };
  const Case cases[] = {
      {"", 0xcbf29ce484222325ull}, {"a", 0xaf63dc4c8601ec8cull}, {"foobar", 0x85944171f73967e8ull}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FieldKey(c.name), c.key);
  }
  EXPECT_NE(FieldKey("HOSTNAME"), FieldKey("hostname"));
}

class MessageTest : public ::testing::Test {
 protected:
  // Offsets used below: "login" is {0, 5}, "user" is {6, 4}, "bob" is {11, 3}, and the text is 31
  // bytes long.
  void SetUp() override { msg_.Reset("login user=bob from 10.1.2.3 ok", 1234, 3, 4); }

  void Set(std::string_view name, std::string_view value) {
    msg_.SetFieldText(FieldKey(name), name, value);
  }
  // The marker comes back only if GetField did not write, which separates an unset field from an
  // empty one.
  std::string Get(std::string_view name) {
    std::string out = "<unset>";
    msg_.GetField(FieldKey(name), name, out);
    return out;
  }

  Message msg_;
};

TEST(Message, DefaultAndReset) {
  Message m;
  EXPECT_TRUE(m.text.empty());
  EXPECT_TRUE(m.raw.IsNull());
  EXPECT_TRUE(m.message.IsNull());
  EXPECT_EQ(m.time, 0);
  EXPECT_EQ(m.severity, 7);
  EXPECT_EQ(m.facility, 23);

  m.Reset("abc", 99, 1, 2);
  m.SetFieldText(FieldKey("x"), "x", "value");
  // The second Reset must drop the field along with the text, because its parts are offsets into
  // the text being replaced.
  m.Reset("hello", 100, 5, 6);
  EXPECT_EQ(m.text, "hello");
  EXPECT_EQ(m.raw, (MessagePart{0, 5}));
  EXPECT_EQ(m.message, m.raw);
  EXPECT_TRUE(m.fields.empty());
  EXPECT_EQ(m.time, 100);
  EXPECT_EQ(m.severity, 5);
  EXPECT_EQ(m.facility, 6);
}

TEST_F(MessageTest, ViewResolvesNullOffsetAndCutsParts) {
  // A null offset counts as 0 while the length still applies, so this part reads "login".
  // kNullPart reads as empty. A part that runs over the end is cut: {28, 100} keeps the 3 bytes up
  // to 31, and one that starts past the end gives nothing.
  EXPECT_EQ(msg_.View(MessagePart{MessagePart::kNullOffset, 5}), "login");
  EXPECT_EQ(msg_.View(MessagePart{6, 8}), "user=bob");
  EXPECT_EQ(msg_.View(MessagePart{28, 100}), " ok");
  EXPECT_EQ(msg_.View(MessagePart{1000, 2}), "");
  EXPECT_EQ(msg_.View(kNullPart), "");
}

TEST_F(MessageTest, SameNameTwiceKeepsOneEntryWithSecondValue) {
  const std::uint64_t key = FieldKey("user");
  msg_.SetField(key, "user", MessagePart{11, 3});  // "bob"
  // Taken after the name was appended, so the second call may add only the 5 bytes of "alice".
  const std::size_t size_after_first = msg_.text.size();
  msg_.SetFieldText(key, "user", "alice");
  ASSERT_EQ(msg_.fields.size(), 1u);
  EXPECT_EQ(Get("user"), "alice");
  // The first value lies in the stored text; the name was appended once only.
  EXPECT_EQ(msg_.text.size(), size_after_first + 5);
  EXPECT_EQ(msg_.View(msg_.fields[0].name), "user");
}

TEST_F(MessageTest, SetFieldTextAppendsOnlyWhenTheValueChanges) {
  const MessagePart first = msg_.SetFieldText(FieldKey("f"), "f", "same");
  const std::size_t size = msg_.text.size();
  EXPECT_EQ(msg_.SetFieldText(FieldKey("f"), "f", "same"), first);
  EXPECT_EQ(msg_.text.size(), size);
  // An empty value becomes a null part and needs no bytes, but the field stays set: Get returns ""
  // and not the marker.
  EXPECT_TRUE(msg_.SetFieldText(FieldKey("f"), "f", "").IsNull());
  EXPECT_EQ(msg_.text.size(), size);
  EXPECT_EQ(Get("f"), "");
}

TEST_F(MessageTest, EmptyNameIsAFieldWithNullNamePart) {
  msg_.SetField(FieldKey(""), "", MessagePart{0, 5});
  ASSERT_EQ(msg_.fields.size(), 1u);
  EXPECT_EQ(msg_.fields[0].key, 0xcbf29ce484222325ull);
  EXPECT_TRUE(msg_.fields[0].name.IsNull());
  msg_.SetField(FieldKey(""), "", MessagePart{6, 4});
  ASSERT_EQ(msg_.fields.size(), 1u);
  EXPECT_EQ(Get(""), "user");
}

TEST_F(MessageTest, EmptyValueExists) {
  msg_.SetField(FieldKey("e"), "e", MessagePart{3, 0});
  std::string out = "previous";
  EXPECT_TRUE(msg_.GetField(FieldKey("e"), "e", out));
  EXPECT_EQ(out, "");
}

TEST_F(MessageTest, CollidingKeyKeepsTheFirstName) {
  // A hand-picked key given to three different names forces a collision. The first name keeps the
  // entry, both setters drop the later ones, and GetField compares the name too, so "second"
  // cannot read the value of "first".
  const std::uint64_t key = 42;
  msg_.SetField(key, "first", MessagePart{0, 5});
  msg_.SetField(key, "second", MessagePart{6, 4});
  msg_.SetFieldText(key, "third", "x");
  ASSERT_EQ(msg_.fields.size(), 1u);
  std::string out = "untouched";
  EXPECT_FALSE(msg_.GetField(key, "second", out));
  EXPECT_FALSE(msg_.GetField(key, "third", out));
  EXPECT_EQ(out, "untouched");
  EXPECT_TRUE(msg_.GetField(key, "first", out));
  EXPECT_EQ(out, "login");
}

TEST_F(MessageTest, ManyFieldsStayOrderedByKey) {
  std::vector<int> order(1000);
  for (int i = 0; i < 1000; ++i) order[i] = i;
  // The fixed seed gives a repeatable insertion order unrelated to the keys, so new entries land
  // in the middle of the list as well as at its ends.
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  for (int i : order) Set("field" + std::to_string(i), std::to_string(i));
  ASSERT_EQ(msg_.fields.size(), 1000u);
  for (std::size_t i = 1; i < msg_.fields.size(); ++i)
    ASSERT_LT(msg_.fields[i - 1].key, msg_.fields[i].key);
  EXPECT_EQ(Get("field0"), "0");
  EXPECT_EQ(Get("field999"), "999");
  EXPECT_EQ(Get("field1000"), "<unset>");
}

TEST(Message, NameAndValueFromTheBufferSurviveReallocation) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "SetField" : "SetFieldText");
    Message m;
    m.Reset("hostname=alpha", 0, 0, 0);
    // Spare capacity is given up so that the next append has to move the buffer while the name and
    // value views still point into the old one.
    m.text.shrink_to_fit();
    const std::size_t capacity = m.text.capacity();
    const std::string_view name = std::string_view(m.text).substr(0, 8);
    const std::string_view value = std::string_view(m.text).substr(9, 5);
    if (round == 0) {
      m.SetField(FieldKey("hostname"), name, MessagePart{9, 5});
    } else {
      // Name and value both point into the buffer that grows under them.
      m.SetFieldText(FieldKey("hostname"), name, value);
    }
    // Without this growth the test would pass without having exercised a reallocation.
    EXPECT_GT(m.text.capacity(), capacity);
    std::string out;
    ASSERT_TRUE(m.GetField(FieldKey("hostname"), "hostname", out));
    EXPECT_EQ(out, "alpha");
    EXPECT_EQ(m.View(m.fields[0].name), "hostname");
  }
}

TEST_F(MessageTest, UnsetFieldLeavesOutputUntouched) {
  std::string out = "keep me";
  EXPECT_FALSE(msg_.GetField(FieldKey("nope"), "nope", out));
  EXPECT_EQ(out, "keep me");
}

TEST_F(MessageTest, AppendFromInsideTheBuffer) {
  msg_.text.shrink_to_fit();
  // The source view lies in the buffer being appended to, so its 8 bytes must be copied correctly
  // even if the append moves the buffer.
  const MessagePart part = msg_.Append(std::string_view(msg_.text).substr(6, 8));
  EXPECT_EQ(msg_.View(part), "user=bob");
  EXPECT_TRUE(msg_.Append("").IsNull());
}

}  // namespace
}  // namespace syslog
