/*
 * Checks how an Extractor turns the named groups of a pattern into fields of a Message. A test
 * usually compiles a pattern, loads a text whose cursor covers all of it, calls Apply with a name
 * prefix and reads the fields back. Apply searches the part under msg.message and not the whole
 * buffer, so extractors applied in turn to one message affect each other through that cursor.
 * Patterns that are refused, empty or too costly must leave the message without new fields.
 */
#include "syslog/extractor.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace syslog {
namespace {

// GetField leaves its output alone when the field is unset, so the marker survives and tells an
// unset field from one that holds an empty value.
std::string Field(const Message& msg, std::string_view name) {
  std::string out = "<unset>";
  msg.GetField(FieldKey(name), name, out);
  return out;
}

// Reset points both raw and message at the whole text, so the first Apply searches everything.
Message Load(std::string_view text) {
  Message msg;
  msg.Reset(text, 0, 0, 0);
  return msg;
}

constexpr std::string_view kLogin = "login user=bob from 10.1.2.3 ok";
constexpr std::string_view kUserSrc = R"(user=(?<user>\w+) from (?<src>\S+))";

TEST(Extractor, NamedGroupsBecomeFields) {
  Extractor ex(kUserSrc);
  EXPECT_EQ(ex.Error(), "");
  EXPECT_TRUE(ex.HasExpression());
  Message msg = Load(kLogin);
  ex.Apply(msg, "");
  EXPECT_EQ(Field(msg, "user"), "bob");
  EXPECT_EQ(Field(msg, "src"), "10.1.2.3");
  // The values are parts of the stored text, not copies.
  EXPECT_EQ(msg.fields.size(), 2u);
  EXPECT_EQ(msg.FindField(FieldKey("user"), "user")->value, (MessagePart{11, 3}));
}

TEST(Extractor, PrefixBuildsTheFieldNames) {
  Extractor ex(kUserSrc);
  Message msg = Load(kLogin);
  ex.Apply(msg, "coll.");
  EXPECT_EQ(Field(msg, "coll.user"), "bob");
  EXPECT_EQ(Field(msg, "coll.src"), "10.1.2.3");
  EXPECT_EQ(Field(msg, "user"), "<unset>");
}

// Putters follow the order of the named groups, not their group numbers. With one name in the
// list, its putter reads group 1, which is "login", although the named group itself matched "bob".
TEST(Extractor, GroupsAreAssignedByPosition) {
  // The unnamed capturing group is group 1, so the putter of "user" receives it.
  Extractor ex(R"((\w+) user=(?<user>\w+))");
  Message msg = Load(kLogin);
  ex.Apply(msg, "");
  EXPECT_EQ(Field(msg, "user"), "login");
}

TEST(Extractor, MessageGroupMovesTheCursorOnly) {
  Extractor ex(R"(from (?<MESSAGE>.*) (?<tail>ok))");
  Message msg = Load(kLogin);
  ex.Apply(msg, "");
  // The greedy group takes bytes 20 to 27 and gives back " ok" for the rest of the pattern. Only
  // the cursor shrinks to that part; raw still covers all 31 bytes.
  EXPECT_EQ(msg.View(msg.message), "10.1.2.3");
  EXPECT_EQ(msg.raw, (MessagePart{0, static_cast<std::uint32_t>(kLogin.size())}));
  EXPECT_EQ(Field(msg, "tail"), "ok");
  EXPECT_EQ(Field(msg, "MESSAGE"), "<unset>");

  // A second extractor searches only the narrowed part: anchors see its start.
  Extractor next(R"(^(?<first>\d+))");
  next.Apply(msg, "");
  EXPECT_EQ(Field(msg, "first"), "10");
}

TEST(Extractor, EmptyOrAbsentGroupsSetNothing) {
  Message msg = Load(kLogin);
  msg.SetFieldText(FieldKey("opt"), "opt", "before");
  msg.SetFieldText(FieldKey("empty"), "empty", "before");
  Extractor ex(R"((?<opt>zzz)?user=(?<empty>\d*)(?<user>\w+))");
  // A putter exists for each named group whether or not it takes part in a match. Here "opt" is
  // skipped and "empty" matches zero digits before "bob", so both old values must survive.
  EXPECT_EQ(ex.Putters().size(), 3u);
  ex.Apply(msg, "");
  EXPECT_EQ(Field(msg, "opt"), "before");
  EXPECT_EQ(Field(msg, "empty"), "before");
  EXPECT_EQ(Field(msg, "user"), "bob");
}

TEST(Extractor, EmptyGroupNameIsIgnoredAndRepeatedNameTakesTheLater) {
  Extractor ex(R"((?<>\w+) user=(?<who>\w+) from (?<who>\S+))");
  Message msg = Load(kLogin);
  ex.Apply(msg, "");
  // The nameless group still uses up position 1. If it were left out of the list, the two "who"
  // putters would read groups 1 and 2 and the field would end as "bob".
  EXPECT_EQ(Field(msg, "who"), "10.1.2.3");
  EXPECT_EQ(msg.fields.size(), 1u);
}

// The named groups are the engine's own list: a lookbehind "(?<=" or "(?<!" before a named
// group is a lookbehind, never taken for a group named "=user=)(?<name" that shifts the rest.
TEST(Extractor, LookbehindsAreNotNamedGroups) {
  struct Case {
    const char* pattern;
    const char* text;
    std::size_t putters;
    std::vector<std::pair<const char*, const char*>> fields;  // all that are set
  };
  const Case cases[] = {
      {R"((?<=user=)(?<name>\w+))", "login user=alice", 1, {{"name", "alice"}}},
      {R"((?<=id=)(?<id>\d+))", "no match here id=x 42", 1, {}},  // the lookbehind excludes 42
      {R"((?<=<)(?<tag>[^>]+)>)", "text <b> more", 1, {{"tag", "b"}}},
      {R"((?<a>\d+)-(?<=\d-)(?<b>\w+))", "x 12-ab", 2, {{"a", "12"}, {"b", "ab"}}},
      {R"((?<!x)(?<w>y+))", "xyy yyy", 1, {{"w", "y"}}},  // the "y" after a "y"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    Extractor ex(c.pattern);
    EXPECT_EQ(ex.Error(), "");
    EXPECT_EQ(ex.Putters().size(), c.putters);
    Message msg = Load(c.text);
    ex.Apply(msg, "");
    // The loop below looks only at expected names, so this count is what catches an additional
    // field made from a misread lookbehind.
    EXPECT_EQ(msg.fields.size(), c.fields.size());
    for (const auto& [name, value] : c.fields) EXPECT_EQ(Field(msg, name), value) << name;
  }
}

TEST(Extractor, PatternLengthIsCountedAfterRewriting) {
  // "(?<n>a)" rewrites to "(a)": three bytes shorter than written.
  const std::string at_limit = "(?<n>a)" + std::string(Extractor::kMaxPattern - 3, 'a');
  // After rewriting, the pattern is "(a)" plus kMaxPattern - 3 letters, exactly kMaxPattern bytes.
  // The written form is longer and must still be accepted; one more letter crosses the limit.
  Extractor ok(at_limit);
  EXPECT_EQ(ok.Error(), "");
  EXPECT_TRUE(ok.HasExpression());
  EXPECT_EQ(ok.Putters().size(), 1u);

  Extractor too_long(at_limit + "a");
  EXPECT_EQ(too_long.Error(), "Regular expression is too long.");
  EXPECT_FALSE(too_long.HasExpression());
  EXPECT_TRUE(too_long.Putters().empty());
  Message msg = Load(std::string(20000, 'a'));
  too_long.Apply(msg, "");
  EXPECT_TRUE(msg.fields.empty());
}

TEST(Extractor, InvalidPatternsKeepTheEngineError) {
  const char* cases[] = {"x(?<name>abc",  // no ")" after ">": not rewritten, engine refuses
                         "(?<a>[b)", "(?<a>b)+*"};
  for (const char* pattern : cases) {
    SCOPED_TRACE(pattern);
    Extractor ex(pattern);
    EXPECT_FALSE(ex.HasExpression());
    // The wording belongs to the regex engine, so the test asks only that some text is there.
    // Putters must be empty as well, so that nothing is assigned without an expression.
    EXPECT_FALSE(ex.Error().empty());
    EXPECT_TRUE(ex.Putters().empty());
    Message msg = Load("abc [b) bb");
    ex.Apply(msg, "");
    EXPECT_TRUE(msg.fields.empty());
  }
}

TEST(Extractor, SubjectLengthLimit) {
  Extractor ex(R"((?<last>z)$)");
  // The text is exactly kMaxSubject bytes with its only "z" last, so a match shows that the search
  // reached the final byte. The second message is one byte longer and is not searched.
  std::string text(Extractor::kMaxSubject - 1, 'a');
  text += 'z';
  Message at_limit = Load(text);
  ex.Apply(at_limit, "");
  EXPECT_EQ(Field(at_limit, "last"), "z");

  Message over = Load("a" + text);
  ex.Apply(over, "");
  EXPECT_EQ(Field(over, "last"), "<unset>");
}

TEST(Extractor, EmptyPatternDoesNothing) {
  Extractor ex("");
  // An empty pattern has neither an error nor an expression, so an empty Error() alone does not
  // mean that Apply will extract something.
  EXPECT_EQ(ex.Error(), "");
  EXPECT_FALSE(ex.HasExpression());
  Message msg = Load(kLogin);
  ex.Apply(msg, "");
  EXPECT_TRUE(msg.fields.empty());
}

TEST(Extractor, EmptyCursorAndNoMatchLeaveTheMessage) {
  Extractor ex(kUserSrc);
  Message msg = Load(kLogin);
  // The stored text would still match; only the cursor is null. No fields therefore shows that
  // Apply does not fall back to raw.
  msg.message = kNullPart;
  ex.Apply(msg, "");
  EXPECT_TRUE(msg.fields.empty());

  Message other = Load("nothing to see");
  ex.Apply(other, "");
  EXPECT_TRUE(other.fields.empty());
  // Storing a new field appends its name to the text, so an unchanged text shows that no field was
  // begun.
  EXPECT_EQ(other.text, "nothing to see");
}

TEST(Extractor, EngineGivingUpCountsAsNoMatch) {
  // Nested quantifiers over a long non-matching text exceed the engine's complexity bound.
  Extractor ex(R"((?<x>(?:a+)+)b)");
  // A pattern that failed to compile would also leave no fields, so the test stops here unless the
  // matcher really gets to run.
  ASSERT_TRUE(ex.HasExpression());
  Message msg = Load(std::string(60000, 'a'));
  ex.Apply(msg, "");
  EXPECT_TRUE(msg.fields.empty());
}

}  // namespace
}  // namespace syslog
