/*
 * Checks the object that turns stored messages into parsed ones. Load looks up the message's
 * originator and then its parser in the index, and takes over the text only when the originator
 * exists and is enabled. Originators, parsers, named blobs and the severity and facility names are
 * cached; a change in the index takes effect on them only after Refresh, so the tests change a row
 * from outside, call Refresh and then load or fetch again. A counting wrapper around the index
 * shows which records were asked for, and further tests run without an index.
 */
#include "syslog/enclosure.h"

#include <date/tz.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <string>

#include "storage/blob_header.h"
#include "storage/context_cfg.h"
#include "storage/index.h"
#include "storage/index_schema.h"
#include "storage/message.h"
#include "syslog/field_collection.h"
#include "syslog/field_dictionary.h"
#include "syslog/filter_list.h"
#include "syslog/originator.h"
#include "syslog/parser.h"
#include "tests/storage/storage_test_util.h"
#include "tests/support/storage_index.h"

namespace syslog {
namespace {

namespace json = boost::json;
using std::int64_t;

// Forwards to the real index and counts the record lookups, so a test sees which rows the
// enclosure read again.
class CountingIndex final : public strg::IndexIntf {
 public:
  explicit CountingIndex(strg::Index& index) : index_(index) {}

  // The count goes up before the call is forwarded, so it covers lookups answered with "unchanged"
  // or an error as well. It tells how often the index was asked, not how often a new record came
  // back.
  boost::system::result<std::shared_ptr<strg::Parser>> LoadParser(int64_t known_stamp,
                                                                  int64_t id) override {
    ++parser_loads;
    return index_.LoadParser(known_stamp, id);
  }
  boost::system::result<std::shared_ptr<Originator>> LoadOriginator(int64_t known_stamp,
                                                                    int64_t index) override {
    ++originator_loads;
    return index_.LoadOriginator(known_stamp, index);
  }
  // The text comes back through content and the blob's stamp as the result, so both must be passed
  // on untouched.
  boost::system::result<int64_t> LoadNamedBlob(std::string_view kind, int64_t known_stamp,
                                               std::string_view name,
                                               std::string& content) override {
    ++blob_loads;
    return index_.LoadNamedBlob(kind, known_stamp, name, content);
  }
  // Not counted, because asking for a change counter reads no record; counting it would blur the
  // numbers the tests compare.
  boost::system::result<int64_t> GetChanges(std::string_view type) override {
    return index_.GetChanges(type);
  }
  boost::system::result<std::string> GetSetting(std::string_view name) override {
    return index_.GetSetting(name);
  }
  const date::time_zone* GetTimeZone() override { return index_.GetTimeZone(); }

  // Lets a test count from a chosen point on, leaving out the lookups that first filled the cache.
  void Reset() { parser_loads = originator_loads = blob_loads = 0; }

  int parser_loads = 0;
  int originator_loads = 0;
  int blob_loads = 0;

 private:
  // Not owned: the real index must outlive this object. In the tests it is a member of the
  // fixture, while the wrapper is a local of the test body.
  strg::Index& index_;
};

// Gives each test a new storage with two parsers and three originators: alpha_ and off_ use the
// user pattern, beta_ the host pattern, and off_ is disabled. Which field appears after a Load
// therefore tells which parser ran.
class EnclosureTest : public brd_test::StorageTest {
 protected:
  void SetUp() override {
    // folder_ belongs to the base class, so the base's SetUp runs before folder_ is used. When an
    // ASSERT below fails, gtest skips the test body.
    StorageTest::SetUp();
    ASSERT_TRUE(strg::CreateStorage(folder_, "UTC"));
    ASSERT_TRUE(index_store_.Open(folder_, date::locate_zone("UTC")));
    user_parser_ = AddParser("users", R"(user=(?<user>\w+))");
    host_parser_ = AddParser("hosts", R"(host=(?<host>\S+))");
    alpha_ = AddOriginator("10.0.0.1", user_parser_, true);
    beta_ = AddOriginator("10.0.0.2", host_parser_, true);
    off_ = AddOriginator("10.0.0.3", user_parser_, false);
  }

  int64_t AddParser(const std::string& name, const std::string& extractor) {
    return brd_test::AddParser(index_store_, name, extractor);
  }
  int64_t AddOriginator(const std::string& id, int64_t parser, bool enabled) {
    return brd_test::AddOriginator(index_store_, id, parser, enabled);
  }
  // Changes the index from a second process, as the console or the collector would.
  std::string Sql(const std::string& sql) { return brd_test::Sqlite(index_, sql); }

  // LoadParsesWithTheOriginatorsParser expects exactly the severity and facility set here, so
  // change them together.
  static strg::Message Stored(int64_t originator, std::string text, int64_t time = 1000) {
    strg::Message m;
    m.time = time;
    m.text = std::move(text);
    m.originator = originator;
    m.severity = 3;
    m.facility = 16;
    return m;
  }
  static std::string Field(const Enclosure& e, std::string_view name) {
    std::string out = "<unset>";
    e.Msg().GetField(FieldKey(name), name, out);
    return out;
  }
  // The view refers to the text held by the enclosure's message; use it before the next Load.
  static std::string_view Raw(const Enclosure& e) { return e.Msg().View(e.Msg().raw); }
  // A current originator alone is not enough, since a disabled one becomes current too. The null
  // test has to come before the look at enabled.
  static bool Parsed(const Enclosure& e) {
    return e.CurrentOriginator() && e.CurrentOriginator()->enabled && e.CurrentParser();
  }

  strg::Index index_store_;
  int64_t user_parser_ = -1;
  int64_t host_parser_ = -1;
  int64_t alpha_ = -1;
  int64_t beta_ = -1;
  int64_t off_ = -1;
};

TEST_F(EnclosureTest, LoadParsesWithTheOriginatorsParser) {
  Enclosure enc(&index_store_);
  // The time zone is there from construction on, before a message is loaded.
  EXPECT_EQ(enc.TimeZone(), date::locate_zone("UTC"));
  enc.Load(Stored(alpha_, "login user=bob ok", 5555));
  ASSERT_TRUE(Parsed(enc));
  EXPECT_EQ(Field(enc, "user"), "bob");
  EXPECT_EQ(enc.Msg().View(enc.Msg().raw), "login user=bob ok");
  EXPECT_EQ(enc.Msg().time, 5555);
  EXPECT_EQ(enc.Msg().severity, 3);
  EXPECT_EQ(enc.Msg().facility, 16);
  // The part covers the whole text: "login user=bob ok" has 5 + 1 + 8 + 1 + 2 = 17 bytes.
  EXPECT_EQ(enc.Msg().raw, (MessagePart{0, 17}));
  EXPECT_EQ(enc.OriginatorId(), "10.0.0.1");
  EXPECT_EQ(enc.OriginatorName(), "name of 10.0.0.1");
  EXPECT_EQ(enc.ParserIdText(), std::to_string(user_parser_));
  EXPECT_EQ(enc.ParserName(), "users");

  // The next message empties the field table.
  enc.Load(Stored(beta_, "host=web1"));
  ASSERT_TRUE(Parsed(enc));
  EXPECT_EQ(Field(enc, "host"), "web1");
  EXPECT_EQ(Field(enc, "user"), "<unset>");
}

TEST_F(EnclosureTest, UnknownOriginatorLeavesThePreviousMessage) {
  Enclosure enc(&index_store_);
  enc.Load(Stored(alpha_, "user=bob"));
  ASSERT_TRUE(Parsed(enc));
  // No originator has this number. Load clears the current originator and parser but leaves the
  // message as it was, so a caller must look at CurrentOriginator before it uses Msg(), or it
  // takes bob's message for the new one.
  enc.Load(Stored(9999, "user=eve"));
  EXPECT_FALSE(enc.CurrentOriginator());
  EXPECT_FALSE(enc.CurrentParser());
  EXPECT_EQ(Raw(enc), "user=bob");
  // The texts derived from the originator and the parser go empty with them and do not keep the
  // old names.
  EXPECT_EQ(enc.OriginatorId(), "");
  EXPECT_EQ(enc.ParserIdText(), "");
  EXPECT_EQ(enc.ParserName(), "");
}

TEST_F(EnclosureTest, DisabledOriginatorStopsBeforeCopyingTheText) {
  Enclosure enc(&index_store_);
  enc.Load(Stored(alpha_, "user=bob", 1));
  // Unlike an unknown originator, a disabled one does become current. The times 1 and 2 differ so
  // that the test also notices if only the numbers of the refused message were taken over.
  enc.Load(Stored(off_, "user=eve", 2));
  ASSERT_TRUE(enc.CurrentOriginator());
  EXPECT_FALSE(enc.CurrentOriginator()->enabled);
  EXPECT_FALSE(Parsed(enc));
  EXPECT_EQ(Raw(enc), "user=bob");
  EXPECT_EQ(enc.Msg().time, 1);
  EXPECT_EQ(Field(enc, "user"), "bob");
}

TEST_F(EnclosureTest, MovedOriginatorCounterReloadsOnlyChangedRows) {
  CountingIndex counting(index_store_);
  Enclosure enc(&counting);
  enc.Load(Stored(alpha_, "user=bob"));
  enc.Load(Stored(beta_, "host=web1"));
  // Each originator and each parser is asked for once, when its first message comes.
  EXPECT_EQ(counting.originator_loads, 2);
  EXPECT_EQ(counting.parser_loads, 2);

  // Cached and valid: no index call at all, even after a Refresh that saw nothing move.
  counting.Reset();
  enc.Refresh();
  enc.Load(Stored(alpha_, "user=ann"));
  EXPECT_TRUE(Parsed(enc));
  EXPECT_EQ(counting.originator_loads + counting.parser_loads, 0);

  // The change counter stands for the whole table, so changing beta_ puts the cached alpha_ in
  // doubt as well.
  Sql("UPDATE Originators SET Name='renamed' WHERE Indx=" + std::to_string(beta_) + ";");
  enc.Refresh();
  counting.Reset();
  // Costs one lookup with the stamp already known. The parser is not asked for, because the
  // counter of its table did not move.
  enc.Load(Stored(alpha_, "user=carl"));
  ASSERT_TRUE(Parsed(enc));
  EXPECT_EQ(Field(enc, "user"), "carl");
  EXPECT_EQ(counting.originator_loads, 1);  // answered "unchanged"
  EXPECT_EQ(counting.parser_loads, 0);
  // The address is kept to show that the cached object itself stays in use and is not replaced by
  // an equal copy.
  const Originator* alpha_copy = enc.CurrentOriginator().get();
  enc.Load(Stored(alpha_, "user=dora"));
  EXPECT_EQ(counting.originator_loads, 1);  // valid again
  EXPECT_EQ(enc.CurrentOriginator().get(), alpha_copy);

  enc.Load(Stored(beta_, "host=web2"));
  ASSERT_TRUE(Parsed(enc));
  // One lookup for alpha_ above and one for beta_ here. This row did change, so a new copy with
  // the new name replaces the cached one.
  EXPECT_EQ(counting.originator_loads, 2);
  EXPECT_EQ(counting.parser_loads, 0);
  EXPECT_EQ(enc.OriginatorName(), "renamed");
  EXPECT_EQ(Field(enc, "host"), "web2");
}

TEST_F(EnclosureTest, DisablingAnOriginatorReachesTheCacheAfterRefresh) {
  Enclosure enc(&index_store_);
  enc.Load(Stored(alpha_, "user=bob"));
  ASSERT_TRUE(Parsed(enc));
  Sql("UPDATE Originators SET Enabled=0 WHERE Indx=" + std::to_string(alpha_) + ";");
  enc.Load(Stored(alpha_, "user=eve"));
  EXPECT_TRUE(Parsed(enc));  // until Refresh the cached copy stands
  enc.Refresh();
  enc.Load(Stored(alpha_, "user=fay"));
  EXPECT_FALSE(Parsed(enc));
  // The last text let in is that of the second Load; the third stopped at the disabled originator,
  // before the copy.
  EXPECT_EQ(Raw(enc), "user=eve");
}

TEST_F(EnclosureTest, ChangedParserIsRecompiledAfterRefresh) {
  CountingIndex counting(index_store_);
  Enclosure enc(&counting);
  // The text suits both the old and the new pattern, so the field that is set shows which parser
  // ran.
  enc.Load(Stored(alpha_, "user=bob id=7"));
  EXPECT_EQ(Field(enc, "user"), "bob");
  const Parser* before = enc.CurrentParser().get();

  const std::string definition = brd_test::ParserJson("users", R"(id=(?<id>\d+))");
  // The definition stands between single quotes in the SQL statement, so it must not contain one
  // itself.
  Sql("UPDATE Parsers SET Parser='" + definition + "' WHERE Id=" + std::to_string(user_parser_) +
      ";");
  enc.Refresh();
  counting.Reset();
  enc.Load(Stored(alpha_, "user=bob id=8"));
  ASSERT_TRUE(Parsed(enc));
  EXPECT_EQ(counting.parser_loads, 1);
  EXPECT_NE(enc.CurrentParser().get(), before);
  EXPECT_EQ(Field(enc, "id"), "8");
  EXPECT_EQ(Field(enc, "user"), "<unset>");

  // Another originator of the same parser reuses the recompiled one without asking again.
  const int64_t gamma = AddOriginator("10.0.0.4", user_parser_, true);
  enc.Refresh();
  enc.Load(Stored(gamma, "id=9"));
  ASSERT_TRUE(Parsed(enc));
  // Still the one lookup from above: adding an originator moves the counter of the originators,
  // and the parser stays valid.
  EXPECT_EQ(counting.parser_loads, 1);
  EXPECT_EQ(Field(enc, "id"), "9");
}

TEST_F(EnclosureTest, AttachedContextExtractsAfterTheParser) {
  Enclosure enc(&index_store_);
  strg::ContextCfg cfg;
  // The group MESSAGE sets the message's own part, read below through Msg().message, while rest
  // becomes an ordinary field. For "user=bob and more" they are "bob" and "and more". The parser's
  // field user stays beside them.
  cfg.extractor = R"(user=(?<MESSAGE>\w+) (?<rest>.*))";
  enc.SetContext(cfg);
  enc.Load(Stored(alpha_, "user=bob and more"));
  ASSERT_TRUE(Parsed(enc));
  EXPECT_EQ(Field(enc, "user"), "bob");
  EXPECT_EQ(Field(enc, "rest"), "and more");
  EXPECT_EQ(enc.Msg().View(enc.Msg().message), "bob");
}

TEST_F(EnclosureTest, SeverityNamesFollowTheSettings) {
  Enclosure enc(&index_store_);
  EXPECT_EQ(enc.SeverityName(0), "Emergency");
  // The setting names two severities only; from the third on, the built-in names remain.
  Sql(R"(REPLACE INTO Settings(Name,Value) VALUES('Severities','["Zero","One"]');)");
  Sql(R"(REPLACE INTO Settings(Name,Value) VALUES('Facilities','["kern"]');)");
  EXPECT_EQ(enc.SeverityName(0), "Emergency");  // only Refresh reads the settings
  enc.Refresh();
  EXPECT_EQ(enc.SeverityName(0), "Zero");
  EXPECT_EQ(enc.SeverityName(1), "One");
  EXPECT_EQ(enc.SeverityName(2), "Critical");
  EXPECT_EQ(enc.SeverityName(7), "Debug");
  EXPECT_EQ(enc.FacilityName(0), "kern");
  EXPECT_EQ(enc.FacilityName(23), "local7");

  // Not an array of strings: ignored.
  Sql(R"(REPLACE INTO Settings(Name,Value) VALUES('Severities','{"a":"b"}');)");
  enc.Refresh();
  EXPECT_EQ(enc.SeverityName(0), "Zero");
  // One element that is not a string rejects the whole array, so even the valid "x" is not taken.
  // The names already in use stay, not the built-in ones.
  Sql(R"(REPLACE INTO Settings(Name,Value) VALUES('Severities','["x",1]');)");
  enc.Refresh();
  EXPECT_EQ(enc.SeverityName(0), "Zero");

  // An empty setting restores every default.
  Sql("REPLACE INTO Settings(Name,Value) VALUES('Severities','');");
  enc.Refresh();
  for (int i = 0; i < Enclosure::kSeverityCount; ++i)
    EXPECT_EQ(enc.SeverityName(i), DefaultSeverityNames()[i]);
  // Emptying one setting does not touch the other: the Facilities row is still there.
  EXPECT_EQ(enc.FacilityName(0), "kern");

  // A new enclosure reads the current settings at construction.
  Enclosure fresh(&index_store_);
  EXPECT_EQ(fresh.FacilityName(0), "kern");
  EXPECT_EQ(fresh.SeverityName(0), "Emergency");
}

TEST(EnclosureNames, SettingTexts) {
  struct Case {
    const char* name;
    std::string_view text;
    std::array<std::string_view, 3> first;  // severities 0-2 afterwards
  };
  const Case cases[] = {
      {"two strings", R"(["A","B"])", {"A", "B", "Critical"}},
      {"empty text restores", "", {"Emergency", "Alert", "Critical"}},
      {"empty array restores", "[]", {"Emergency", "Alert", "Critical"}},
      {"too many elements", R"(["0","1","2","3","4","5","6","7","8","9"])", {"0", "1", "2"}},
      {"object ignored", R"({"0":"x"})", {"P", "Q", "Critical"}},
      {"number ignored", R"(["x",2])", {"P", "Q", "Critical"}},
      {"bad json ignored", R"(["x")", {"P", "Q", "Critical"}},
      {"string ignored", R"("x")", {"P", "Q", "Critical"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Enclosure enc(nullptr);
    // Sets names that differ from the built-in ones first. Afterwards P and Q mean that the text
    // was ignored, while Emergency and Alert mean that the defaults were restored.
    enc.SetSeverityNames(R"(["P","Q"])");
    // An accepted array replaces the whole list and does not merge with the earlier one; names it
    // leaves out fall back to the defaults, as Critical shows.
    enc.SetSeverityNames(c.text);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(enc.SeverityName(i), c.first[i]);
  }
  Enclosure enc(nullptr);
  // Ten names for eight severities: the surplus ones are dropped, so 7 is the last number with a
  // name. Numbers outside the range, negative ones included, give empty text, and so does facility
  // 24, one past the last.
  enc.SetSeverityNames(R"(["0","1","2","3","4","5","6","7","8","9"])");
  EXPECT_EQ(enc.SeverityName(7), "7");
  EXPECT_EQ(enc.SeverityName(8), "");
  EXPECT_EQ(enc.SeverityName(-1), "");
  EXPECT_EQ(enc.FacilityName(24), "");
  EXPECT_EQ(enc.FacilityName(10), "security/authorization");
  EXPECT_EQ(enc.FacilityName(15), "clock daemon");
}

TEST_F(EnclosureTest, NamedBlobsFollowTheirStamps) {
  CountingIndex counting(index_store_);
  Enclosure enc(&counting);
  ASSERT_TRUE(index_store_.AddNamedBlob("FL", strg::BlobHeader{"hosts", "", 2}, "a\nb"));

  // Callers share the cached object, so the same pointer on the next call means that nothing was
  // loaded anew.
  auto list = enc.GetFilterList("hosts");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->Text(), "a\nb");
  EXPECT_TRUE(list->valid);
  EXPECT_NE(list->stamp, -1);
  EXPECT_EQ(enc.GetFilterList("hosts"), list);  // unchanged: the same object

  Sql("UPDATE FL SET Content='c' WHERE Name='hosts';");
  enc.Refresh();
  // Refresh clears the flag in the shared object itself, so a caller that still holds it can see
  // that it has to fetch the list again.
  EXPECT_FALSE(list->valid);
  auto changed = enc.GetFilterList("hosts");
  // A changed blob gets a new object and the old one is not updated in place. The old one
  // therefore stays invalid for good, as the check on list below shows.
  EXPECT_NE(changed, list);
  EXPECT_EQ(changed->Text(), "c");
  EXPECT_TRUE(changed->valid);
  EXPECT_FALSE(list->valid);

  // Another FL row moves the counter; this blob's stamp did not, so it is valid again.
  ASSERT_TRUE(index_store_.AddNamedBlob("FL", strg::BlobHeader{"other", "", 0}, "x"));
  enc.Refresh();
  EXPECT_FALSE(changed->valid);
  // The lookup finds the stamp unchanged, so the same object is kept and its flag set again; a
  // pointer taken earlier becomes usable without a new fetch.
  EXPECT_EQ(enc.GetFilterList("hosts"), changed);
  EXPECT_TRUE(changed->valid);
}

TEST_F(EnclosureTest, MissingBlobIsEmptyAndAskedForEveryTime) {
  CountingIndex counting(index_store_);
  Enclosure enc(&counting);
  // A missing blob gives an empty object, not null, and stamp -1 marks it as not found.
  auto first = enc.GetFieldCollection("nope");
  auto second = enc.GetFieldCollection("nope");
  ASSERT_TRUE(first);
  EXPECT_EQ(first, second);
  EXPECT_TRUE(first->valid);
  EXPECT_EQ(first->stamp, -1);
  EXPECT_EQ(first->Text(), "");
  // Valid as it is, the empty object does not spare the lookup: each call asks the index again,
  // yet both return the same object.
  EXPECT_EQ(counting.blob_loads, 2);

  // Kinds are separate tables: a dictionary of the same name is its own object.
  ASSERT_TRUE(index_store_.AddNamedBlob("FD", strg::BlobHeader{"nope", "", 1}, "#\ntext"));
  EXPECT_EQ(enc.GetFieldDictionary("nope")->Text(), "#\ntext");
  EXPECT_EQ(enc.GetFieldCollection("nope")->Text(), "");
}

TEST(EnclosureWithoutIndex, HoldsAMessageOnly) {
  Enclosure enc(nullptr);
  enc.Refresh();
  EXPECT_EQ(enc.TimeZone(), nullptr);
  // Without an index no originator can be found, so Load ends as it does for an unknown one and
  // the text stays out of the message.
  enc.Load(strg::Message{1, "user=bob", "", 1, 1, 1});
  EXPECT_FALSE(enc.CurrentOriginator());
  EXPECT_FALSE(enc.CurrentParser());
  EXPECT_TRUE(enc.Msg().text.empty());
  // The blob getters return empty objects here too, so code that uses them needs no special case
  // for a missing index.
  auto list = enc.GetFilterList("x");
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->valid);
  EXPECT_EQ(list->Text(), "");
  EXPECT_TRUE(enc.GetFieldCollection("x"));
  EXPECT_TRUE(enc.GetFieldDictionary("x"));
}

}  // namespace
}  // namespace syslog
