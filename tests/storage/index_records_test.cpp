/*
 * Tests the record operations of the storage index: groups, parsers, originators, named items and
 * named blobs. The fixture opens a new index for each test, and direct SQL or a second process
 * reads or changes the same file alongside it. Loaders share a protocol: the caller passes the
 * counter or stamp of the copy it holds and gets the current one back, with its copy refilled when
 * the two differ and usually left alone when they match. Group and parser ids are rising clock
 * values, so tests compare them rather than expect fixed numbers, except where a fake clock is
 * plugged in.
 */
#include <date/tz.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/json.hpp>
#include <functional>
#include <string>
#include <vector>

#include "storage/index.h"
#include "storage/index_schema.h"
#include "storage/index_v7.h"
#include "storage/parser_json.h"
#include "storage/sqlite_stmt.h"
#include "tests/support/sqlite_peer.h"
#include "tests/storage/storage_test_util.h"

namespace {

namespace errc = boost::system::errc;
namespace json = boost::json;
using boost::system::error_code;
using std::int64_t;

error_code Generic(errc::errc_t e) { return errc::make_error_code(e); }
// SQLite's own result codes: 12, SQLITE_NOTFOUND, is what single-row loaders give for a missing
// row, and 19, SQLITE_CONSTRAINT, comes from a taken unique name or a refusing trigger.
const error_code kNotFound = strg::MakeSqliteError(12);
const error_code kConstraint = strg::MakeSqliteError(19);

std::vector<std::string> GroupNames(const std::vector<strg::Group>& groups) {
  std::vector<std::string> names;
  for (const auto& g : groups) names.push_back(g.name);
  return names;
}

class IndexRecordsTest : public brd_test::StorageTest {
 protected:
  void SetUp() override {
    // The base SetUp runs first, before folder_ is used. If an ASSERT fails here, GoogleTest skips
    // the test body, so tests can take an open index for granted.
    StorageTest::SetUp();
    ASSERT_TRUE(strg::CreateStorage(folder_, "UTC"));
    ASSERT_TRUE(idx_.Open(folder_, date::locate_zone("UTC")));
  }
  // Works on the index file outside idx_, so it sees only committed data, and what it writes must
  // be noticed through the counters. Columns come back joined by | and each row ends with a
  // newline.
  std::string Sql(const std::string& sql) { return brd_test::Sqlite(index_, sql); }
  // Runs `sql` in the sqlite3 shell as a second process and waits until it has finished.
  void Peer(const std::string& sql) {
    brd_test::SqlitePeer peer(index_);
    ASSERT_TRUE(peer.Running());
    ASSERT_TRUE(peer.Send(sql));
    ASSERT_TRUE(peer.Finish());
  }
  // Returns the new id, or -1 after recording a failure; the test then goes on, so later checks
  // may fail as a consequence.
  int64_t AddGroup(const std::string& name, std::set<int64_t> members) {
    strg::Group g;
    g.name = name;
    g.description = name + " devices";
    g.originators = std::move(members);
    auto id = idx_.AddGroup(g);
    EXPECT_TRUE(id) << id.error().message();
    return id ? *id : -1;
  }
  int64_t AddOriginator(const std::string& id, int64_t parser = 1, bool enabled = true) {
    strg::Originator o;
    o.id = id;
    o.name = "name of " + id;
    o.parser = parser;
    o.enabled = enabled;
    o.description = "d";
    auto index = idx_.AddOriginator(o);
    EXPECT_TRUE(index) << index.error().message();
    return index ? *index : -1;
  }

  strg::Index idx_;
};

// ---- Groups ----

TEST_F(IndexRecordsTest, GroupsStoreSortedCompactMemberListsAndFollowTheCounter) {
  const auto before = strg::NextTicks();
  // The members are passed out of order; the stored text is sorted and has no spaces, [3,7,12].
  // The id is a tick taken after the one in before, and a new row carries it in both Id and
  // Changes, hence the 1 at the end of each printed row.
  const int64_t routers = AddGroup("routers", {12, 3, 7});
  const int64_t empty = AddGroup("empty", {});
  EXPECT_GT(routers, before);
  EXPECT_GT(empty, routers);
  EXPECT_EQ(Sql("SELECT Name, Originators, Id = Changes FROM Groups ORDER BY Id;"),
            "routers|[3,7,12]|1\nempty|[]|1\n");

  std::vector<strg::Group> groups;
  // -1 stands for having no copy yet and so differs from the real counter, 2 after two inserts.
  auto counter = idx_.LoadGroups(-1, groups);
  ASSERT_TRUE(counter);
  EXPECT_EQ(*counter, 2);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].id, routers);
  EXPECT_EQ(groups[0].description, "routers devices");
  EXPECT_EQ(groups[0].originators, (std::set<int64_t>{3, 7, 12}));

  // The caller's current copy is left exactly as passed.
  std::vector<strg::Group> mine(1);
  mine[0].name = "sentinel";
  EXPECT_EQ(idx_.LoadGroups(*counter, mine).value(), 2);
  EXPECT_EQ(GroupNames(mine), std::vector<std::string>{"sentinel"});
  // Any difference causes a refill, not just an older counter: the caller's 9 against the current
  // 2 replaces the sentinel.
  EXPECT_EQ(idx_.LoadGroups(*counter + 7, mine).value(), 2);
  EXPECT_EQ(GroupNames(mine), (std::vector<std::string>{"routers", "empty"}));

  strg::Group changed = groups[0];
  changed.name = "core routers";
  changed.originators = {1};
  ASSERT_TRUE(idx_.UpdateGroup(changed));
  EXPECT_NE(idx_.LoadGroups(*counter, mine).value(), *counter);
  EXPECT_EQ(GroupNames(mine), (std::vector<std::string>{"core routers", "empty"}));
  EXPECT_EQ(mine[0].originators, std::set<int64_t>{1});
  EXPECT_EQ(idx_.EnumGroupNames().value(), (std::vector<std::string>{"core routers", "empty"}));

  ASSERT_TRUE(idx_.DeleteGroup(empty));
  ASSERT_TRUE(idx_.DeleteGroup(123456));  // no such row: nothing to do
  EXPECT_EQ(idx_.EnumGroupNames().value(), std::vector<std::string>{"core routers"});
}

TEST_F(IndexRecordsTest, GroupNamesAreUniqueAndComparedByteForByte) {
  AddGroup("Servers", {9, 4});
  EXPECT_EQ(idx_.AddGroup(strg::Group{0, "Servers", "", {}}).error(), kConstraint);
  AddGroup("servers", {});  // differs only in case: a different group
  EXPECT_EQ(idx_.GetGroupOriginators("Servers").value(), (std::vector<int64_t>{4, 9}));
  // An unknown name is a success with no members, and SERVERS is unknown because case counts.
  EXPECT_TRUE(idx_.GetGroupOriginators("SERVERS").value().empty());
  EXPECT_TRUE(idx_.GetGroupOriginators("missing").value().empty());
}

TEST_F(IndexRecordsTest, MissingCounterRowReloadsAndCopiesOnEveryCall) {
  AddGroup("a", {1});
  // Without its row the counter reads as -1, the same value that a caller without a copy passes.
  // Equality must not mean "up to date" here, so the cache and the caller's list are both
  // refilled, and the row added by SQL below shows up in the next call.
  Sql("DELETE FROM Changes WHERE Type='Groups';");
  std::vector<strg::Group> mine(3);
  EXPECT_EQ(idx_.LoadGroups(-1, mine).value(), -1);
  EXPECT_EQ(GroupNames(mine), std::vector<std::string>{"a"});
  Sql("INSERT INTO Groups(Id,Name,Originators,Changes) VALUES(5,'b','[]',5);");
  EXPECT_EQ(idx_.LoadGroups(-1, mine).value(), -1);
  EXPECT_EQ(GroupNames(mine), (std::vector<std::string>{"b", "a"}));  // by Id
}

TEST_F(IndexRecordsTest, StoredMemberListsAreReadStrictlyWithoutThrowing) {
  struct Case {
    const char* name;
    const char* stored;  // SQL literal
    bool listed;         // appears in LoadGroups when the list is the only odd one
    bool members_ok;     // GetGroupOriginators succeeds
    std::vector<int64_t> members;
  };
  // The two readers differ. A list that is NULL, empty or an object makes LoadGroups skip that
  // group, whereas GetGroupOriginators fails for the first two and gives no members for the
  // object. It also returns the stored order with repeats, 7, 3, 3, where a loaded group holds a
  // set.
  const Case cases[] = {
      {"null", "NULL", false, false, {}},
      {"empty text", "''", false, false, {}},
      {"object", "'{\"a\":1}'", false, true, {}},
      {"stored order kept", "'[7,3,3]'", true, true, {7, 3, 3}},
      {"exact doubles and large unsigned",
       "'[2.0,-5e0,9223372036854775807]'",
       true,
       true,
       {2, -5, 9223372036854775807}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sql("DELETE FROM Groups;");
    AddGroup("good", {1, 2});
    Sql(std::string("INSERT INTO Groups(Id,Name,Originators,Changes) VALUES(9,'odd',") + c.stored +
        ",9);");
    std::vector<strg::Group> groups;
    ASSERT_TRUE(idx_.LoadGroups(-1, groups));
    EXPECT_EQ(GroupNames(groups).size(), c.listed ? 2u : 1u);
    auto members = idx_.GetGroupOriginators("odd");
    ASSERT_EQ(members.has_value(), c.members_ok);
    if (c.members_ok) {
      EXPECT_EQ(*members, c.members);
    }
  }
}

TEST_F(IndexRecordsTest, MemberThatIsNotAnExactIntegerIsAnErrorAndTheCacheStays) {
  AddGroup("good", {1, 2});
  std::vector<strg::Group> groups;
  const int64_t counter = idx_.LoadGroups(-1, groups).value();

  // Unlike a list that is NULL or empty, one wrong element makes the whole load fail.
  // 9223372036854775808 is one above the signed 64-bit maximum and 9.3e18 lies beyond it too;
  // neither may be rounded or wrapped into a valid index.
  for (const char* bad : {"[1.5]", "[\"7\"]", "[9223372036854775808]", "[9.3e18]", "[true]"}) {
    SCOPED_TRACE(bad);
    Sql(std::string("DELETE FROM Groups WHERE Name='bad';"
                    "INSERT INTO Groups(Id,Name,Originators,Changes) VALUES(9,'bad','") +
        bad + "',9);");
    std::vector<strg::Group> mine(1);
    // The caller holds an older counter, so a load is due, and its failure must leave mine with
    // its one element.
    auto loaded = idx_.LoadGroups(counter, mine);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().category(), json::make_error_code(json::error::not_number).category());
    EXPECT_EQ(mine.size(), 1u);
    EXPECT_FALSE(idx_.EnumGroupNames());
    EXPECT_FALSE(idx_.GetGroupOriginators("bad"));
  }
  // The failed loads kept the old counter entry: once repaired, the next call reloads.
  Sql("UPDATE Groups SET Originators='[4]' WHERE Name='bad';");
  EXPECT_EQ(idx_.EnumGroupNames().value(), (std::vector<std::string>{"bad", "good"}));
}

// ---- Parsers ----

TEST_F(IndexRecordsTest, ParsersAreNamedByTheirColumnsAndLoadByStamp) {
  // The text claims id 99 and the name "json name", yet the loaded parser must show the values of
  // the row's columns. The text itself is stored unchanged, as the query below shows.
  const std::string text =
      R"({"id":99,"name":"json name","description":"d","sections":[{"type":"kv","params":"{}"}],)"
      R"j("context":{"extractor":"(?<a>x)"}})j";
  const int64_t id = idx_.AddParser("firewall", text).value();
  EXPECT_EQ(Sql("SELECT Id = Changes, Parser FROM Parsers WHERE Name='firewall';"),
            "1|" + text + "\n");

  std::vector<strg::Parser> parsers;
  const int64_t counter = idx_.LoadParsers(-1, parsers).value();
  ASSERT_EQ(parsers.size(), 2u);  // the standard parser of a new index, then ours
  EXPECT_EQ(parsers[0].id, 1);
  EXPECT_EQ(parsers[1].id, id);
  EXPECT_EQ(parsers[1].name, "firewall");
  EXPECT_EQ(parsers[1].stamp, id);
  ASSERT_EQ(parsers[1].sections.size(), 1u);
  EXPECT_EQ(parsers[1].sections[0].type, "kv");
  EXPECT_EQ(parsers[1].context.extractor, "(?<a>x)");
  EXPECT_EQ(idx_.EnumParserNames().value(),
            (std::map<int64_t, std::string>{{1, "Standard IETF/BSD format"}, {id, "firewall"}}));

  auto loaded = idx_.LoadParser(-1, id).value();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->id, id);
  EXPECT_EQ(loaded->name, "firewall");
  EXPECT_EQ(loaded->description, "d");
  // A current stamp gives a success holding a null pointer, which callers must tell apart from the
  // error for a missing row.
  EXPECT_EQ(idx_.LoadParser(loaded->stamp, id).value(), nullptr);

  // The stored text is replaced as a whole: the new one has no sections, so the old ones are gone,
  // and its name is overruled by the argument.
  ASSERT_TRUE(idx_.UpdateParser(id, "fw", R"({"name":"ignored"})"));
  auto updated = idx_.LoadParser(loaded->stamp, id).value();
  ASSERT_TRUE(updated);
  EXPECT_GT(updated->stamp, loaded->stamp);
  EXPECT_EQ(updated->name, "fw");
  EXPECT_TRUE(updated->sections.empty());
  std::vector<strg::Parser> mine;
  EXPECT_NE(idx_.LoadParsers(counter, mine).value(), counter);
  EXPECT_EQ(mine.size(), 2u);

  EXPECT_EQ(idx_.LoadParser(-1, 424242).error(), kNotFound);
  EXPECT_EQ(idx_.AddParser("fw", "{}").error(), kConstraint);
}

TEST_F(IndexRecordsTest, MalformedParserTextIsLeftOutOrReported) {
  // Two different defects: '{no' is not JSON, while '[1]' is JSON but not an object. The list
  // leaves out both; the single loader reports the first as a syntax error and turns the second
  // into a parser with little more than its column values.
  Sql("INSERT INTO Parsers(Id,Name,Parser,Changes) VALUES(10,'broken','{no',10),"
      "(11,'array','[1]',11);");
  std::vector<strg::Parser> parsers;
  ASSERT_TRUE(idx_.LoadParsers(-1, parsers));
  ASSERT_EQ(parsers.size(), 1u);
  EXPECT_EQ(parsers[0].id, 1);

  auto broken = idx_.LoadParser(-1, 10);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().category(), json::make_error_code(json::error::syntax).category());
  auto array = idx_.LoadParser(-1, 11).value();
  ASSERT_TRUE(array);
  EXPECT_EQ(array->id, 11);
  EXPECT_EQ(array->name, "array");
  EXPECT_EQ(array->stamp, 11);
  EXPECT_TRUE(array->sections.empty());
}

TEST_F(IndexRecordsTest, DefaultParserAndParsersInUseAreNotDeleted) {
  const int64_t used = idx_.AddParser("used", "{}").value();
  const int64_t unused = idx_.AddParser("unused", "{}").value();
  AddOriginator("10.0.0.1", used);

  // DeleteParser reports success whether or not it removes anything: 1 is the default, used has an
  // originator and 777 has no row, so only unused goes. A caller learns the outcome by listing the
  // parsers.
  for (int64_t id : {int64_t{1}, used, unused, int64_t{777}}) {
    EXPECT_TRUE(idx_.DeleteParser(id)) << id;
  }
  EXPECT_EQ(idx_.EnumParserNames().value(),
            (std::map<int64_t, std::string>{{1, "Standard IETF/BSD format"}, {used, "used"}}));

  // The setting, not the id 1, protects the default parser.
  ASSERT_TRUE(idx_.SetSettingInt("DefaultParser", used));
  // Moves the originator over to parser 1, so the two protections swap: used is now kept by the
  // setting alone, and 1 by its originator alone.
  Sql("UPDATE Originators SET Parser=1;");
  ASSERT_TRUE(idx_.DeleteParser(used));
  ASSERT_TRUE(idx_.DeleteParser(1));
  EXPECT_EQ(Sql("SELECT Id FROM Parsers;"), "1\n" + std::to_string(used) + "\n");
  // With the setting back on 1, nothing refers to used any more and it can go.
  ASSERT_TRUE(idx_.SetSettingInt("DefaultParser", 1));
  Sql("UPDATE Originators SET Parser=1;");
  ASSERT_TRUE(idx_.DeleteParser(used));
  EXPECT_EQ(Sql("SELECT Id FROM Parsers;"), "1\n");
}

// A NULL in either list made "NOT IN" unknown, so nothing was ever deleted.
TEST_F(IndexRecordsTest, NullDefaultParserSettingDoesNotKeepEveryParser) {
  const int64_t unused = idx_.AddParser("unused", "{}").value();
  const int64_t used = idx_.AddParser("used", "{}").value();
  AddOriginator("10.0.0.1", used);
  Sql("INSERT INTO Settings(Name,Value) VALUES('DefaultParser',NULL) "
      "ON CONFLICT(Name) DO UPDATE SET Value=NULL;");

  ASSERT_TRUE(idx_.DeleteParser(unused));
  ASSERT_TRUE(idx_.DeleteParser(used));
  // Parser 1 is still there because no delete asked for it; used is there because of its
  // originator.
  EXPECT_EQ(Sql("SELECT Id FROM Parsers ORDER BY Id;"),
            "1\n" + std::to_string(used) + "\n");
}

TEST_F(IndexRecordsTest, ParserUseIsCountedWhenTheOriginatorsCounterMoves) {
  AddOriginator("a", 1);
  // No parser 5 was added: use is counted from the originator rows, whether or not the parser
  // exists.
  AddOriginator("b", 5);
  AddOriginator("c", 5);
  // The filler entry must disappear on a refill, since the map is replaced, not added to.
  std::map<int64_t, std::int32_t> use{{42, 42}};
  const int64_t counter = idx_.CountParserUse(-1, use).value();
  EXPECT_EQ(use, (std::map<int64_t, std::int32_t>{{1, 1}, {5, 2}}));
  std::map<int64_t, std::int32_t> mine{{42, 42}};
  EXPECT_EQ(idx_.CountParserUse(counter, mine).value(), counter);
  EXPECT_EQ(mine, (std::map<int64_t, std::int32_t>{{42, 42}}));

  // A missing counter row does not force a refill here as it does for groups: -1 equals the
  // caller's -1 and the map stays.
  Sql("DELETE FROM Changes WHERE Type='Originators';");
  EXPECT_EQ(idx_.CountParserUse(-1, mine).value(), -1);
  EXPECT_EQ(mine, (std::map<int64_t, std::int32_t>{{42, 42}}));
}

// ---- Originators ----

TEST_F(IndexRecordsTest, OriginatorsLoadListedAndSingle) {
  const int64_t a = AddOriginator("10.0.0.1", 1, true);
  const int64_t b = AddOriginator("10.0.0.2", 1, false);
  // Originator indexes are consecutive row numbers, not clock values like group and parser ids.
  EXPECT_EQ(b, a + 1);
  strg::Originator duplicate;
  duplicate.id = "10.0.0.1";
  EXPECT_EQ(idx_.AddOriginator(duplicate).error(), kConstraint);
  // Enabled 2 is treated in two ways: the list shows the originator as disabled, but the index
  // map, which gives -1 for a stored 0, still holds its real index. That index is b + 1, so the
  // refused duplicate used up no number.
  Sql("INSERT INTO Originators(Id,Name,Parser,Enabled,Changes) VALUES('two','t',1,2,1);");

  std::vector<strg::Originator> list;
  const int64_t counter = idx_.LoadOriginators(-1, list).value();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].index, a);
  EXPECT_EQ(list[0].id, "10.0.0.1");
  EXPECT_EQ(list[0].name, "name of 10.0.0.1");
  EXPECT_EQ(list[0].description, "d");
  EXPECT_TRUE(list[0].enabled);
  EXPECT_TRUE(list[0].valid);
  EXPECT_FALSE(list[1].enabled);
  EXPECT_FALSE(list[2].enabled);  // only a stored 1 is enabled

  strg::OriginatorIndexMap map;
  idx_.LoadOriginatorIndexes(-1, map).value();
  EXPECT_EQ(map, (strg::OriginatorIndexMap{{"10.0.0.1", a}, {"10.0.0.2", -1}, {"two", b + 1}}));

  std::vector<strg::OriginatorIdName> names(5);
  EXPECT_EQ(idx_.EnumOrigIdNames(counter, names).value(), counter);
  ASSERT_EQ(names.size(), 3u);  // refilled even for the current counter
  EXPECT_EQ(names[1].index, b);
  EXPECT_EQ(names[1].id, "10.0.0.2");
  EXPECT_EQ(names[1].name, "name of 10.0.0.2");

  auto one = idx_.LoadOriginator(-1, a).value();
  ASSERT_TRUE(one);
  EXPECT_EQ(one->index, a);
  EXPECT_EQ(one->id, "10.0.0.1");
  EXPECT_EQ(one->parser, 1);
  EXPECT_TRUE(one->enabled);
  EXPECT_TRUE(one->valid);
  EXPECT_EQ(idx_.LoadOriginator(one->stamp, a).value(), nullptr);
  EXPECT_FALSE(idx_.LoadOriginator(-1, b + 1).value()->enabled);
  EXPECT_EQ(idx_.LoadOriginator(-1, 999).error(), kNotFound);

  strg::Originator changed = list[0];
  // The update finds its row by index and leaves the stored Id alone, so this text must not turn
  // up later.
  changed.id = "never stored";
  changed.name = "edge";
  changed.parser = 5;
  changed.enabled = false;
  ASSERT_TRUE(idx_.UpdateOriginator(changed));
  auto reloaded = idx_.LoadOriginator(one->stamp, a).value();
  ASSERT_TRUE(reloaded);
  EXPECT_GT(reloaded->stamp, one->stamp);
  EXPECT_EQ(reloaded->id, "10.0.0.1");
  EXPECT_EQ(reloaded->name, "edge");
  EXPECT_EQ(reloaded->parser, 5);
  EXPECT_FALSE(reloaded->enabled);
  std::vector<strg::Originator> mine;
  EXPECT_NE(idx_.LoadOriginators(counter, mine).value(), counter);
  EXPECT_EQ(mine.size(), 3u);
}

TEST_F(IndexRecordsTest, CollectorInsertMovesTheCounterForTheNextLoad) {
  AddOriginator("10.0.0.1");
  std::vector<strg::Originator> list;
  const int64_t counter = idx_.LoadOriginators(-1, list).value();
  strg::OriginatorIndexMap map;
  // The list and the map are separate loads under the same Originators counter, so both must
  // notice the second process's insert.
  ASSERT_EQ(idx_.LoadOriginatorIndexes(-1, map).value(), counter);

  // The collector registers originators on its own connection, as this second process does.
  Peer(
      "INSERT INTO Originators(Id,Name,Parser,Changes) SELECT '192.0.2.7','gw',Value,1 "
      "FROM Settings WHERE Name='DefaultParser';\n");

  auto moved = idx_.LoadOriginators(counter, list);
  ASSERT_TRUE(moved);
  EXPECT_NE(*moved, counter);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].id, "192.0.2.7");
  EXPECT_EQ(list[1].parser, 1);
  EXPECT_EQ(idx_.LoadOriginatorIndexes(counter, map).value(), *moved);
  EXPECT_EQ(map.at("192.0.2.7"), list[1].index);
}

TEST_F(IndexRecordsTest, BulkSettersChangeAllRowsOrNone) {
  const int64_t a = AddOriginator("a");
  const int64_t b = AddOriginator("b");
  const int64_t c = AddOriginator("c");
  // 999 has no row and is passed over without an error. An empty list, two lines below, is a
  // success too and changes nothing.
  ASSERT_TRUE(idx_.SetOriginatorsParser({a, c, 999}, 7));
  ASSERT_TRUE(idx_.SetOriginatorsEnabled({b, c}, false));
  ASSERT_TRUE(idx_.SetOriginatorsEnabled({}, true));
  EXPECT_EQ(Sql("SELECT Parser, Enabled FROM Originators ORDER BY Indx;"), "7|1\n1|0\n7|0\n");

  // A row that refuses the update halfway: the rows before it must not change either.
  Sql("CREATE TRIGGER refuse BEFORE UPDATE ON Originators WHEN OLD.Indx=" + std::to_string(b) +
      " BEGIN SELECT RAISE(ABORT,'refused'); END;");
  // a comes before the refused b in the list, so the unchanged rows below show that its update was
  // rolled back. RAISE(ABORT) reports itself as a constraint error.
  EXPECT_EQ(idx_.SetOriginatorsParser({a, b, c}, 9).error(), kConstraint);
  EXPECT_EQ(idx_.SetOriginatorsEnabled({a, b, c}, true).error(), kConstraint);
  EXPECT_EQ(Sql("SELECT Parser, Enabled FROM Originators ORDER BY Indx;"), "7|1\n1|0\n7|0\n");
  // No transaction was left open: a later write commits and another process sees it.
  ASSERT_TRUE(idx_.SetOriginatorsEnabled({a}, false));
  EXPECT_EQ(Sql("SELECT Enabled FROM Originators WHERE Indx=" + std::to_string(a) + ";"), "0\n");
}

TEST_F(IndexRecordsTest, DeletedOriginatorLeavesEveryGroup) {
  const int64_t a = AddOriginator("a");
  const int64_t b = AddOriginator("b");
  AddGroup("one", {a, b});
  AddGroup("two", {b});
  AddGroup("three", {a});
  std::vector<strg::Group> groups;
  const int64_t counter = idx_.LoadGroups(-1, groups).value();

  // Groups hold member indexes inside a text, which SQLite does not follow as references, so the
  // lists have to be rewritten along with the delete: "one" keeps a, "two" becomes [], and the
  // group counter moves so that holders of copies reload.
  ASSERT_TRUE(idx_.DeleteOriginator(b));
  EXPECT_EQ(Sql("SELECT Name, Originators FROM Groups ORDER BY Name;"),
            "one|[" + std::to_string(a) + "]\nthree|[" + std::to_string(a) + "]\ntwo|[]\n");
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM Originators;"), "1\n");
  EXPECT_NE(idx_.LoadGroups(counter, groups).value(), counter);
  EXPECT_EQ(groups[1].originators, std::set<int64_t>{});

  // A malformed member list elsewhere does not make the delete fail; the groups keep the index
  // until the lists can be read again.
  const std::string a_list = "[" + std::to_string(a) + "]";
  Sql("INSERT INTO Groups(Id,Name,Originators,Changes) VALUES(9,'bad','[1.5]',9);");
  ASSERT_TRUE(idx_.DeleteOriginator(a));
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM Originators;"), "0\n");
  EXPECT_EQ(Sql("SELECT Originators FROM Groups WHERE Name='three';"), a_list + "\n");

  // An index without an originator row is still taken out of every group.
  Sql("DELETE FROM Groups WHERE Name='bad';"
      "UPDATE Groups SET Originators='[" +
      std::to_string(a) + ",55]' WHERE Name='one';");
  // 55 is unrelated and must stay; only a goes, from "one" and also from "three", which had kept
  // it while the malformed list was present.
  ASSERT_TRUE(idx_.DeleteOriginator(a));
  EXPECT_EQ(Sql("SELECT Name, Originators FROM Groups ORDER BY Name;"),
            "one|[55]\nthree|[]\ntwo|[]\n");
}

// ---- Ids made from the clock ----

std::atomic<int64_t> g_next_tick{0};
// Returns the value before the step, so a start of 5000 gives 5000, 5001 and so on, and
// g_next_tick afterwards shows how many ids were asked for.
int64_t FakeTicks() { return g_next_tick++; }

TEST_F(IndexRecordsTest, InsertMeetingAnIdOfAnotherProcessTakesANewId) {
  idx_.Close();
  strg::IndexV7Impl impl(FakeTicks);
  ASSERT_TRUE(impl.Open(folder_, date::locate_zone("UTC")));

  Peer(
      "INSERT INTO Groups(Id,Name,Originators,Changes) VALUES(5000,'theirs','[]',5000),"
      "(5001,'theirs too','[]',5001);\n"
      "INSERT INTO Parsers(Id,Name,Parser,Changes) VALUES(7000,'their parser','{}',7000);\n");
  g_next_tick = 5000;
  // 5000 and 5001 are taken by the other process, so the third try succeeds with 5002; for the
  // parser one retry, from 7000 to 7001, is enough. The stamp must follow the id of the final try.
  EXPECT_EQ(impl.AddGroup(strg::Group{-1, "ours", "", {2}}).value(), 5002);
  g_next_tick = 7000;
  EXPECT_EQ(impl.AddParser("our parser", "{}").value(), 7001);
  EXPECT_EQ(Sql("SELECT Id, Name, Changes FROM Groups ORDER BY Id;"),
            "5000|theirs|5000\n5001|theirs too|5001\n5002|ours|5002\n");
  EXPECT_EQ(Sql("SELECT Id, Changes FROM Parsers WHERE Name='our parser';"), "7001|7001\n");

  // A taken name is not an id collision: one attempt, the constraint error.
  g_next_tick = 6000;
  EXPECT_EQ(impl.AddGroup(strg::Group{-1, "theirs", "", {}}).error(), kConstraint);
  // A retry would have left 6002 or more here, and could not help, since the name stays taken
  // whatever the id.
  EXPECT_EQ(g_next_tick.load(), 6001);
}

// ---- Named items ----

TEST_F(IndexRecordsTest, NamedItemsFollowTheCounterProtocol) {
  ASSERT_TRUE(idx_.AddNamedItem("ViewLayouts", "Default", R"({"columns":[]})"));
  ASSERT_TRUE(idx_.AddNamedItem("ViewLayouts", "default", "{}"));
  EXPECT_EQ(idx_.AddNamedItem("ViewLayouts", "Default", "again").error(), kConstraint);

  std::vector<strg::NamedItem> items;
  const int64_t counter = idx_.LoadNamedItems("ViewLayouts", -1, items).value();
  EXPECT_EQ(items,
            (std::vector<strg::NamedItem>{{"Default", R"({"columns":[]})"}, {"default", "{}"}}));
  std::vector<strg::NamedItem> mine{{"sentinel", ""}};
  EXPECT_EQ(idx_.LoadNamedItems("ViewLayouts", counter, mine).value(), counter);
  EXPECT_EQ(mine, (std::vector<strg::NamedItem>{{"sentinel", ""}}));

  ASSERT_TRUE(idx_.UpdateNamedItem("ViewLayouts", "default", "{\"v\":2}"));
  // Updating a missing item is a success that adds no row, as the list of names further down
  // shows.
  ASSERT_TRUE(idx_.UpdateNamedItem("ViewLayouts", "missing", "x"));
  EXPECT_NE(idx_.LoadNamedItems("ViewLayouts", counter, mine).value(), counter);
  EXPECT_EQ(mine[1], (strg::NamedItem{"default", "{\"v\":2}"}));
  EXPECT_EQ(idx_.LoadNamedItem("ViewLayouts", "default").value(), "{\"v\":2}");
  // A missing item reads as an empty text without an error, so it looks the same as an item stored
  // empty. Case counts in the lookup.
  EXPECT_EQ(idx_.LoadNamedItem("ViewLayouts", "DEFAULT").value(), "");
  EXPECT_EQ(idx_.LoadNamedItem("ReportTemplates", "missing").value(), "");

  ASSERT_TRUE(idx_.DeleteNamedItem("ViewLayouts", "Default"));
  EXPECT_EQ(idx_.EnumNamedItems("ViewLayouts").value(), std::vector<std::string>{"default"});
  // Each table keeps its own list: the new index's preset is there.
  EXPECT_EQ(idx_.EnumNamedItems("ViewPresets").value(),
            std::vector<std::string>{"Last 15 Minutes"});
}

TEST_F(IndexRecordsTest, OnlyTheSixNamedTablesAreAccepted) {
  // A table name cannot be bound as an SQL parameter, so it must match a known name exactly; wrong
  // case and a trailing blank are refused as well.
  const std::string bad_names[] = {"Settings", "viewlayouts", "", "FD ",
                                   "ViewLayouts(Name) VALUES('x');DROP TABLE Groups;--"};
  const error_code invalid = Generic(errc::invalid_argument);
  for (const std::string& t : bad_names) {
    SCOPED_TRACE(t);
    std::vector<strg::NamedItem> items;
    std::vector<strg::BlobHeader> headers;
    // Shows that a refused load does not touch the output text.
    std::string content = "kept";
    EXPECT_EQ(idx_.AddNamedItem(t, "n", "v").error(), invalid);
    EXPECT_EQ(idx_.UpdateNamedItem(t, "n", "v").error(), invalid);
    EXPECT_EQ(idx_.DeleteNamedItem(t, "n").error(), invalid);
    EXPECT_EQ(idx_.LoadNamedItem(t, "n").error(), invalid);
    EXPECT_EQ(idx_.LoadNamedItems(t, -1, items).error(), invalid);
    EXPECT_EQ(idx_.EnumNamedItems(t).error(), invalid);
    EXPECT_EQ(idx_.AddNamedBlob(t, {"n", "", 0}, "c").error(), invalid);
    EXPECT_EQ(idx_.EditNamedBlob(t, {"n", "", 0}, "c").error(), invalid);
    EXPECT_EQ(idx_.DeleteNamedBlob(t, "n").error(), invalid);
    EXPECT_EQ(idx_.EnumNamedBlobNames(t).error(), invalid);
    EXPECT_EQ(idx_.EnumNamedBlobs(t, -1, headers).error(), invalid);
    EXPECT_EQ(idx_.LoadNamedBlob(t, -1, "n", content).error(), invalid);
    EXPECT_EQ(content, "kept");
  }
  // Both tables still exist, and Settings still has the 6 rows of a new index although it was
  // itself passed as a table name.
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM sqlite_master WHERE name IN ('Groups','Settings');"), "2\n");
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM Settings;"), "6\n");
  // A name that is a quote or SQL stays a value.
  ASSERT_TRUE(idx_.AddNamedItem("ReportTemplates", "x'); DROP TABLE Groups;--", "v"));
  EXPECT_EQ(idx_.LoadNamedItem("ReportTemplates", "x'); DROP TABLE Groups;--").value(), "v");
}

// ---- Named blobs ----

TEST_F(IndexRecordsTest, NamedBlobsLoadByStamp) {
  ASSERT_TRUE(idx_.AddNamedBlob("FL", {"blocked", "bad hosts", 2}, "a\nb"));
  ASSERT_TRUE(idx_.AddNamedBlob("FL", {"allowed", "", 0}, ""));
  EXPECT_EQ(idx_.AddNamedBlob("FL", {"blocked", "other", 9}, "x").error(), kConstraint);
  EXPECT_EQ(Sql("SELECT Description, Count, Content, typeof(Content) FROM FL WHERE "
                "Name='blocked';"),
            "bad hosts|2|a\nb|text\n");

  std::vector<strg::BlobHeader> headers;
  const int64_t counter = idx_.EnumNamedBlobs("FL", -1, headers).value();
  ASSERT_EQ(headers.size(), 2u);
  EXPECT_EQ(headers[0].name, "blocked");
  EXPECT_EQ(headers[0].description, "bad hosts");
  EXPECT_EQ(headers[0].count, 2);
  std::vector<strg::BlobHeader> mine(1);
  EXPECT_EQ(idx_.EnumNamedBlobs("FL", counter, mine).value(), counter);
  EXPECT_EQ(mine.size(), 1u);
  auto names = idx_.EnumNamedBlobNames("FL").value();
  std::sort(names.begin(), names.end());  // the query's order, whichever index SQLite scans
  EXPECT_EQ(names, (std::vector<std::string>{"allowed", "blocked"}));

  std::string content;
  const int64_t stamp = idx_.LoadNamedBlob("FL", -1, "blocked", content).value();
  EXPECT_EQ(content, "a\nb");
  content = "mine";
  // A matching stamp leaves content alone, so a caller must keep its own text and not clear it
  // before the call.
  EXPECT_EQ(idx_.LoadNamedBlob("FL", stamp, "blocked", content).value(), stamp);
  EXPECT_EQ(content, "mine");

  ASSERT_TRUE(idx_.EditNamedBlob("FL", {"blocked", "edited", 3}, "a\nb\nc"));
  ASSERT_TRUE(idx_.EditNamedBlob("FL", {"missing", "", 0}, ""));
  const int64_t edited = idx_.LoadNamedBlob("FL", stamp, "blocked", content).value();
  EXPECT_GT(edited, stamp);
  EXPECT_EQ(content, "a\nb\nc");
  EXPECT_NE(idx_.EnumNamedBlobs("FL", counter, mine).value(), counter);
  EXPECT_EQ(mine[0].count, 3);

  Sql("INSERT INTO FL(Name,Content,Changes) VALUES('binary',X'0102',1);");
  content = "x";
  // Content stored as a BLOB instead of text reads as empty, and the load still succeeds with the
  // row's stamp, 1.
  EXPECT_EQ(idx_.LoadNamedBlob("FL", -1, "binary", content).value(), 1);
  EXPECT_EQ(content, "");

  ASSERT_TRUE(idx_.AddNamedBlob("FC", {"keep", "", 0}, "k"));
  ASSERT_TRUE(idx_.AddNamedBlob("FC", {"drop", "", 0}, "d"));
  ASSERT_TRUE(idx_.DeleteNamedBlob("FC", "drop"));
  // A missing blob is an error, unlike a missing named item, which reads as an empty text.
  EXPECT_EQ(idx_.LoadNamedBlob("FC", -1, "drop", content).error(), kNotFound);
  EXPECT_EQ(idx_.EnumNamedBlobNames("FC").value(), std::vector<std::string>{"keep"});

  Sql("DELETE FROM Changes WHERE Type='FD';");
  // mine still holds the two FL headers from before: with no counter row, -1 matches the caller's
  // -1 and nothing is copied.
  EXPECT_EQ(idx_.EnumNamedBlobs("FD", -1, mine).value(), -1);
  EXPECT_EQ(mine.size(), 2u);
}

// ---- The facade ----

TEST_F(IndexRecordsTest, FacadeRefusesRecordCallsWithoutAnOpenIndex) {
  idx_.Close();
  std::vector<strg::Group> groups;
  std::string content;
  const error_code invalid = Generic(errc::invalid_argument);
  EXPECT_EQ(idx_.LoadGroups(-1, groups).error(), invalid);
  EXPECT_EQ(idx_.AddParser("p", "{}").error(), invalid);
  EXPECT_EQ(idx_.LoadOriginator(-1, 1).error(), invalid);
  EXPECT_EQ(idx_.LoadNamedBlob("FD", -1, "n", content).error(), invalid);

  // Reopened, the caches load again from the file.
  ASSERT_TRUE(idx_.Open(folder_, date::locate_zone("UTC")));
  AddGroup("g", {});
  EXPECT_EQ(idx_.LoadGroups(-1, groups).value(), 1);
  idx_.Close();
  // Changed while the facade is closed, so a cache surviving Close would still list "g". The
  // insert and this delete each move the counter by one, to 2.
  Sql("DELETE FROM Groups;");
  ASSERT_TRUE(idx_.Open(folder_, date::locate_zone("UTC")));
  EXPECT_EQ(idx_.LoadGroups(-1, groups).value(), 2);
  EXPECT_TRUE(groups.empty());
}

}  // namespace
