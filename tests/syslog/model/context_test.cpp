/*
 * Checks what a template yields for names that come from a context and not from the message. A
 * context holds computed fields, which are templates themselves, and collections, each naming a
 * blob and a selector template that picks its section. The context tests put blobs into an
 * in-memory index, attach a context, load a message and render. A rendered value is stored in the
 * message, so later renderings see it until the next load, and a test that changes its input must
 * load again to get a new value.
 */
#include "syslog/context.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/context_cfg.h"
#include "syslog/enclosure.h"
#include "syslog/field_dictionary.h"
#include "syslog/printer.h"
#include "tests/support/memory_index.h"

namespace syslog {
namespace {

using Cfg = strg::ContextCfg;

class ContextTest : public ::testing::Test {
 protected:
  // Builds a new Printer for each call, so what one call leaves for the next is only what enc_ and
  // its message hold.
  std::string Render(std::string_view tmpl) { return Printer(tmpl, enc_).Print(); }
  std::string Field(std::string_view name) const {
    std::string out = "<unset>";
    enc_.Msg().GetField(FieldKey(name), name, out);
    return out;
  }

  // Must stay declared before enc_, which takes its address: members are constructed in this order
  // and destroyed in reverse.
  brd_test::MemoryIndex index_;
  Enclosure enc_{&index_};
};

TEST_F(ContextTest, FirstComputedFieldAndLastCollectionWin) {
  index_.SetBlob("FC", "A", "#\nuser=(?<who>\\w+)");
  index_.SetBlob("FC", "B", "#\nhost=(?<who>\\w+)");
  Cfg cfg;
  // The reference to f inside g follows the same rule as one in the outer template: the first f
  // wins, so g becomes "one!".
  cfg.fields = {{"f", "one"}, {"g", "{f}!"}, {"f", "two"}};
  // Both blobs set c.who, A to bob and B to h1; h1 in the result shows that the later collection
  // of the same name is used.
  cfg.collections = {{"c", "A", ""}, {"c", "B", ""}};
  enc_.SetContext(cfg);
  brd_test::LoadMessage(enc_, "user=bob host=h1");
  EXPECT_EQ(Render("{f} {g} {c.who}"), "one one! h1");
}

TEST_F(ContextTest, ComputedFieldIsRenderedOncePerMessage) {
  Cfg cfg;
  cfg.fields = {{"c", "[{x}]"}};
  enc_.SetContext(cfg);
  brd_test::LoadMessage(enc_, "text", {{"x", "1"}});
  EXPECT_EQ(Render("{c}"), "[1]");
  EXPECT_EQ(Field("c"), "[1]");  // stored in the message
  enc_.Msg().SetFieldText(FieldKey("x"), "x", "2");
  EXPECT_EQ(Render("{c}{c}"), "[1][1]");  // read back, not rendered again
  brd_test::LoadMessage(enc_, "text", {{"x", "3"}});
  EXPECT_EQ(Render("{c}"), "[3]");  // a new message renders afresh
}

TEST_F(ContextTest, SelfReferenceEndsAtTheDepthLimit) {
  Cfg cfg;
  cfg.fields = {{"loop", "<{loop}>"}, {"ping", "p{pong}"}, {"pong", "q{ping}"}};
  enc_.SetContext(cfg);
  brd_test::LoadMessage(enc_, "text");
  // Four nested renderings: the innermost reference reaches depth 1 and is empty.
  EXPECT_EQ(Render("{loop}"), "<<<>>>");
  // Fields that name each other share one depth count: ping gives p, pong gives q, ping gives p
  // again, and the next reference is empty.
  EXPECT_EQ(Render("{ping}"), "pqp");
}

TEST_F(ContextTest, CollectionFieldAppliesTheCollection) {
  index_.SetBlob("FC", "users", "#sshd\nuser=(?<user>\\w+)\n#\nhost=(?<host>\\w+)");
  Cfg cfg;
  // The selector is a template too. With APP set to sshd it picks the section that extracts user,
  // so host is not set although the text has it.
  cfg.collections = {{"coll", "users", "{APP}"}};
  cfg.fields = {{"plain.name", "computed"}, {"coll.extra", "never"}};
  enc_.SetContext(cfg);
  brd_test::LoadMessage(enc_, "user=bob host=h1", {{"APP", "sshd"}});
  EXPECT_EQ(Render("{coll.user}"), "bob");
  EXPECT_EQ(Field("coll.user"), "bob");
  EXPECT_EQ(Render("[{coll.host}]"), "[]");       // the chosen extractor does not set it
  EXPECT_EQ(Render("[{coll.extra}]"), "[]");      // a collection name wins over computed fields
  EXPECT_EQ(Render("{plain.name}"), "computed");  // not a collection: computed fields
  // A new load makes the selector render again: APP is now other, which has no section of its own.
  brd_test::LoadMessage(enc_, "user=bob host=h1", {{"APP", "other"}});
  EXPECT_EQ(Render("{coll.host}/[{coll.user}]"), "h1/[]");  // the default entry
}

TEST_F(ContextTest, MissingCollectionBlobSetsNothing) {
  Cfg cfg;
  // A blob that does not exist acts like one without sections: the reference renders as empty text
  // and the rest of the template goes on.
  cfg.collections = {{"coll", "absent", "x"}};
  enc_.SetContext(cfg);
  brd_test::LoadMessage(enc_, "user=bob");
  EXPECT_EQ(Render("[{coll.user}]"), "[]");
}

TEST_F(ContextTest, CsvCollectionNamesColumns) {
  index_.SetBlob("FC", "cols", "  !CSV \n#fw\nhost,,app");
  Cfg cfg;
  cfg.collections = {{"c", "cols", "fw"}};
  enc_.SetContext(cfg);
  // The row "host,,app" gives 001 to c.host and 003 to c.app; the empty name in the middle leaves
  // 002 unused.
  brd_test::LoadMessage(enc_, "x", {{"001", "h1"}, {"002", "mid"}, {"003", "sshd"}});
  EXPECT_EQ(Render("{c.host} {c.app}"), "h1 sshd");
}

TEST_F(ContextTest, SelectorReadingItsOwnCollectionEnds) {
  index_.SetBlob("FC", "users", "#\nuser=(?<user>\\w+)");
  Cfg cfg;
  // Finding coll.user needs the selector, which asks for coll.user again. Whatever that inner
  // reference gives, the blob has only a default section, so the outer one still extracts bob.
  cfg.collections = {{"coll", "users", "{coll.user}"}};
  enc_.SetContext(cfg);
  brd_test::LoadMessage(enc_, "user=bob");
  EXPECT_EQ(Render("{coll.user}"), "bob");
}

TEST_F(ContextTest, AttachedContextBeforeParserContext) {
  index_.SetBlob("FC", "users", "#\nuser=(?<user>\\w+)");
  index_.SetBlob("FC", "hosts", "#\nhost=(?<user>\\w+)");
  index_.ParserDefinition().context.fields = {{"f", "parser"}, {"g", "only parser"}};
  // The name both exists in the two contexts with different blobs: bob comes from the attached
  // one, while h1 would mean that the parser's was asked first.
  index_.ParserDefinition().context.collections = {{"p", "hosts", ""}, {"both", "hosts", ""}};
  Cfg cfg;
  cfg.fields = {{"f", "attached"}};
  cfg.collections = {{"both", "users", ""}};
  enc_.SetContext(cfg);
  brd_test::LoadMessage(enc_, "user=bob host=h1");
  EXPECT_EQ(Render("{f}|{g}|{both.user}|{p.user}"), "attached|only parser|bob|h1");
}

TEST_F(ContextTest, ComputeContextFieldsOncePerMessage) {
  index_.SetBlob("FC", "users", "#\nuser=(?<user>\\w+)");
  index_.ParserDefinition().context.fields = {{"pf", "P{x}"}};
  Cfg cfg;
  // The field all lists every field, itself included, so computing it leads back to the listing
  // that is under way.
  cfg.fields = {{"af", "A{x}"}, {"all", "{*|{FIELD_NAME};}"}};
  cfg.collections = {{"coll", "users", ""}};
  enc_.SetContext(cfg);
  brd_test::LoadMessage(enc_, "user=bob", {{"x", "1"}});
  EXPECT_FALSE(enc_.AllFieldsComputed());
  // One call fills the attached context's fields, the parser's fields and the collections.
  enc_.ComputeContextFields();
  EXPECT_TRUE(enc_.AllFieldsComputed());
  EXPECT_EQ(Field("af"), "A1");
  EXPECT_EQ(Field("pf"), "P1");
  EXPECT_EQ(Field("coll.user"), "bob");
  EXPECT_NE(Field("all"), "<unset>");  // listing all fields from inside ends
  brd_test::LoadMessage(enc_, "user=bob", {{"x", "2"}});
  EXPECT_FALSE(enc_.AllFieldsComputed());
  // ComputeContextFields was not called for this message, so the listing has to compute the fields
  // itself to show af.
  EXPECT_EQ(Render("{*|{FIELD_NAME}={FIELD_VALUE};}").find("af=A2;") != std::string::npos, true);
}

TEST_F(ContextTest, ContextKeepsTheCollectionItGotFirst) {
  index_.SetBlob("FC", "users", "#\nuser=(?<user>\\w+)");
  Cfg cfg;
  cfg.collections = {{"coll", "users", ""}};
  enc_.SetContext(cfg);
  brd_test::LoadMessage(enc_, "user=bob host=h1");
  EXPECT_EQ(Render("{coll.user}"), "bob");
  // The new pattern would set coll.user to h1. The result stays bob even after a Refresh and a new
  // message, because the context holds on to the collection it has already fetched.
  index_.SetBlob("FC", "users", "#\nhost=(?<user>\\w+)");
  enc_.Refresh();
  brd_test::LoadMessage(enc_, "user=bob host=h1");
  EXPECT_EQ(Render("{coll.user}"), "bob");
}

TEST_F(ContextTest, DictionaryRender) {
  FieldDictionary dict("#err\nE:{x}\n#\ndefault {x}");
  FieldDictionary no_default("#err\nE");
  brd_test::LoadMessage(enc_, "text", {{"x", "1"}});
  EXPECT_EQ(dict.Render("err", enc_), "E:1");
  EXPECT_EQ(dict.Render("other", enc_), "default 1");
  // Without a matching section or a default the result is empty text.
  EXPECT_EQ(no_default.Render("other", enc_), "");
  brd_test::LoadMessage(enc_, "text", {{"x", "2"}});
  EXPECT_EQ(dict.Render("err", enc_), "E:2");  // compiled once, rendered per message
  EXPECT_EQ(dict.Render("err", enc_, 1), "");  // at the depth limit nothing renders
}

}  // namespace
}  // namespace syslog
