// The parsers, originators and groups interfaces: one table per interface, run locally on the
// data folder the real Brd7Server made and remotely against the real server object with its
// API on; the storage folder view; originators that the real collector registers for
// `logger`; and the odd replies of a scripted peer.

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json.hpp>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Manager/shell/manager_impl.h"
#include "core/core_common.h"
#include "storage/parser_json.h"
#include "storage/sqlite_stmt.h"
#include "tests/support/api_server.h"
#include "tests/support/data_root.h"
#include "tests/support/files.h"
#include "tests/support/processes.h"
#include "tests/support/run_tool.h"
#include "tests/support/two_programs.h"
#include "tests/support/udp_peer.h"
#include "tests/support/result_checks.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
namespace errc = boost::system::errc;
using namespace std::chrono_literals;
using boost::system::error_code;
using brd_test::TwoPrograms;
using console::ItemId;

using brd_test::kInvalid;
// Writes on a storage folder opened only for viewing are expected to give exactly this error. It
// is compared as a whole `error_code`, so the category must match as well as the number.
const error_code kReadOnly = errc::make_error_code(errc::read_only_file_system);
// Expected when a parser cannot be deleted because an originator uses it or because it is the
// default.
const error_code kBusy = errc::make_error_code(errc::device_or_resource_busy);
using brd_test::kNoSuchFile;

// The message example of a new parser.
constexpr char kRfc5424Sample[] =
    "<165>1 2003-08-24T05:14:15.000003-07:00 192.0.2.1 myproc 8710 - -% %It's time to make the "
    "do-nuts.";

// The same table rows run both ways. The mode is passed on only for the few results that differ:
// the error for a taken name or id, the caller's copy when nothing has changed, and empty
// originator lists.
enum class Mode { kLocal, kRemote };

// One named scenario. The rows of a table run in order on one `ManagerImpl` and one storage, so
// what a row adds is still there for the later rows. A new row therefore needs parser names, group
// names and originator ids that no other row of its table uses.
struct ItemRow {
  const char* name;
  std::function<void(ManagerImpl&, Mode)> run;
};

// The parser's `id` is left alone here: `AddParser` returns the new one, and a caller that goes on
// to edit must copy it into the struct first.
strg::Parser RfcParser(std::string name) {
  strg::Parser p;
  p.name = std::move(name);
  p.sections = {{"header-rfc", ""}};
  p.message_example = kRfc5424Sample;
  return p;
}

// `index` stays 0 because storage hands out the real one through `AddOriginator`. `id` is the
// sender's address and must be unique; `parser` is the id of the parser for this sender's
// messages.
strg::Originator MakeOriginator(std::string id, std::int64_t parser) {
  strg::Originator o;
  o.index = 0;
  o.id = id;
  o.name = "host " + id;
  o.parser = parser;
  return o;
}

// The index of the server's own storage. Reading it directly lets a test check what was really
// stored, without going through the interface it is testing.
fs::path IndexFile() { return TwoPrograms::StorageDir() / "storage7.index"; }

// One column of the index's rows, through the sqlite3 shell, which waits while the server or
// the collector writes.
std::string Sqlite(const std::string& query) {
  // A dot command of the sqlite3 shell ends at the line break, so the query has to start on a line
  // of its own. The timeout is in milliseconds, which makes it ten seconds.
  const auto r = brd_test::RunSqlite(IndexFile(), ".timeout 10000\n" + query);
  // `ASSERT_EQ` cannot be used in a function that returns a value. After a failure the output is
  // still returned, and the caller's comparison then normally fails too.
  EXPECT_EQ(r.exit_code, 0) << query;
  return r.out;
}

// A taken name or id: SQLite's constraint error locally; remotely the server's refusal.
void ExpectTaken(const error_code& ec, Mode mode) {
  // This much holds in both modes. The exact code is compared only locally, where 19 is SQLite's
  // general constraint code.
  EXPECT_TRUE(ec);
  if (mode == Mode::kLocal) {
    EXPECT_EQ(ec, strg::MakeSqliteError(19)) << ec.message();
  }
}

// Parsers.

const std::vector<ItemRow>& ParserRows() {
  // Built on the first call and shared by the local and the remote test. The lambdas capture
  // nothing, so no state passes from one run to the next except through the `ManagerImpl` they are
  // given.
  static const std::vector<ItemRow> rows = {
      {"add, load, edit and the change counter",
       [](ManagerImpl& impl, Mode) {
         // The calls go through the interface, as the console's windows would see it, and not
         // through the members of `ManagerImpl`.
         IParsers& p = impl;
         EXPECT_TRUE(p.CanEditParsers());
         strg::Parser parser = RfcParser("counted");
         auto id = p.AddParser(parser);
         ASSERT_TRUE(id) << id.error().message();
         auto loaded = p.LoadParser(*id);
         ASSERT_TRUE(loaded) << loaded.error().message();
         EXPECT_EQ(loaded->name, "counted");
         EXPECT_EQ(loaded->sections, parser.sections);
         // The edit finds its row by this id. Without it the struct would still carry the id it
         // had before it was stored.
         parser.id = *id;
         parser.description = "edited";
         ASSERT_TRUE(p.EditParser(parser));
         std::vector<strg::Parser> all;
         // -1 stands for "no copy yet" and brings the full list along with the current counter.
         // Passing that counter back later asks only for changes since then.
         auto ch = p.LoadParsers(-1, all);
         ASSERT_TRUE(ch) << ch.error().message();
         // Looked up by id and not by position or list size, because the storage also holds the
         // default parser and whatever other rows have added.
         auto it = std::find_if(all.begin(), all.end(), [&](auto& x) { return x.id == *id; });
         ASSERT_NE(it, all.end());
         EXPECT_EQ(it->description, "edited");
         // The current counter brings "ch" only: the caller's copy stays as it was.
         std::vector<strg::Parser> kept(1);
         // A marker that no load could bring. If the list were filled again or emptied, the size
         // or the name below would differ.
         kept[0].name = "mine";
         EXPECT_EQ(*p.LoadParsers(*ch, kept), *ch);
         // Parsers keep the caller's copy in both modes, unlike originators and groups, whose copy
         // comes back empty in remote mode.
         ASSERT_EQ(kept.size(), 1u);
         EXPECT_EQ(kept[0].name, "mine");
         auto names = p.EnumParserNames();
         ASSERT_TRUE(names) << names.error().message();
         EXPECT_EQ(names->at(*id), "counted");
         // A missing parser is SQLite's "not found" (remotely the server's error of that code).
         auto missing = p.LoadParser(987654);
         ASSERT_FALSE(missing);
         EXPECT_EQ(missing.error().value(), 12);
         // The category is checked too, so that a 12 from another category, such as a system
         // error, does not pass for SQLite's code.
         EXPECT_STREQ(missing.error().category().name(), "SQLite Error");
       }},
      {"a taken name",
       [](ManagerImpl& impl, Mode mode) {
         IParsers& p = impl;
         ASSERT_TRUE(p.AddParser(RfcParser("twice")));
         auto again = p.AddParser(RfcParser("twice"));
         ASSERT_FALSE(again);
         ExpectTaken(again.error(), mode);
       }},
      {"use counts, and deletes that leave the parser in place",
       [](ManagerImpl& impl, Mode) {
         IParsers& p = impl;
         IOriginators& o = impl;
         auto used = p.AddParser(RfcParser("used"));
         auto spare = p.AddParser(RfcParser("spare"));
         ASSERT_TRUE(used && spare);
         // This one originator makes the use count of `used` 1, while `spare` stays free and can
         // be deleted at the end of the row.
         ASSERT_TRUE(o.AddOriginator(MakeOriginator("192.0.2.40", *used)));
         std::map<ItemId, std::int32_t> use;
         auto ch = p.EnumParsersInUse(-1, use);
         ASSERT_TRUE(ch) << ch.error().message();
         EXPECT_EQ(use[*used], 1);
         // Nothing has changed since `ch`, so this made-up entry must survive the call. A map that
         // had been refilled would hold the real count for `*used` in its place.
         std::map<ItemId, std::int32_t> kept{{99, 9}};
         EXPECT_EQ(*p.EnumParsersInUse(*ch, kept), *ch);
         EXPECT_EQ(kept, (std::map<ItemId, std::int32_t>{{99, 9}}));

         auto in_use = p.DeleteParser(*used);
         ASSERT_FALSE(in_use);
         EXPECT_EQ(in_use.error(), kBusy);
         EXPECT_TRUE(p.LoadParser(*used));
         auto def = p.GetDefaultParser();
         ASSERT_TRUE(def) << def.error().message();
         auto is_default = p.DeleteParser(*def);
         ASSERT_FALSE(is_default);
         EXPECT_EQ(is_default.error(), kBusy);
         // Asked of the index itself: the refusal must leave the row in place, and not merely
         // report an error after removing it.
         EXPECT_EQ(Sqlite("SELECT COUNT(*) FROM Parsers WHERE Id=" + std::to_string(*def) + ";"),
                   "1\n");
         // Neither used by an originator nor the default, so nothing blocks this delete. It shows
         // that the two refusals above come from those conditions and not from deleting as such.
         ASSERT_TRUE(p.DeleteParser(*spare));
         EXPECT_FALSE(p.LoadParser(*spare));
         EXPECT_EQ(Sqlite("SELECT COUNT(*) FROM Parsers WHERE Id=" + std::to_string(*spare) + ";"),
                   "0\n");
       }},
      {"the default parser",
       [](ManagerImpl& impl, Mode) {
         IParsers& p = impl;
         // Remembered so that it can be put back at the end of the row, since the rows that follow
         // work on the same storage.
         auto before = p.GetDefaultParser();
         ASSERT_TRUE(before) << before.error().message();
         auto id = p.AddParser(RfcParser("next default"));
         ASSERT_TRUE(id);
         ASSERT_TRUE(p.SetDefaultParser(*id));
         EXPECT_EQ(*p.GetDefaultParser(), *id);
         // 0 is the id of no parser. The call must fail and also leave the default chosen just
         // before it in place.
         EXPECT_FALSE(p.SetDefaultParser(0));
         EXPECT_EQ(*p.GetDefaultParser(), *id);
         ASSERT_TRUE(p.SetDefaultParser(*before));
       }},
      {"installed parsers: UTF-16 order, exact names, one read per session",
       [](ManagerImpl& impl, Mode) {
         const fs::path folder = core::GetInstallDir() / "Parsers";
         const std::string body = R"({"version":"7","sections":[{"type":"header-rfc"}]})";
         // U+1F600 sorts before U+FF21 by UTF-16 code units, after it by UTF-8 bytes.
         for (const char* name : {"b", "A", "a", "Standard", "\xEF\xBC\xA1", "\xF0\x9F\x98\x80"})
           brd_test::WriteText(folder / (std::string(name) + ".parser"), body);
         // Two files that must not be listed: one has the right extension but holds an array where
         // an object is expected, the other has good content but a different extension. That
         // leaves the six names written by the loop.
         brd_test::WriteText(folder / "broken.parser", "[1,2]");
         brd_test::WriteText(folder / "other.json", body);
         IParsers& p = impl;
         auto names = p.EnumInstalledParserNames();
         ASSERT_TRUE(names) << names.error().message();
         // Order goes by code unit and not by the alphabet: "A" (0x41) and "Standard" (0x53) come
         // before "a" (0x61) and "b" (0x62). The pair starting with 0xD83D follows, and 0xFF21 is
         // last.
         EXPECT_EQ(*names, (std::vector<std::string>{"A", "Standard", "a", "b",
                                                     "\xF0\x9F\x98\x80", "\xEF\xBC\xA1"}));
         auto standard = p.LoadInstalledParser("Standard");
         ASSERT_TRUE(standard) << standard.error().message();
         EXPECT_EQ(standard->name, "Standard");
         ASSERT_EQ(standard->sections.size(), 1u);
         EXPECT_EQ(standard->sections[0].type, "header-rfc");
         // Names are matched with case, even though "Standard" is in the list.
         EXPECT_EQ(p.LoadInstalledParser("standard").error(), kNoSuchFile);
         // The second load reads nothing: the folder is gone, the list stays.
         fs::remove_all(folder);
         ASSERT_TRUE(p.LoadInstalledParsers());
         EXPECT_EQ(p.EnumInstalledParserNames()->size(), 6u);
         EXPECT_TRUE(p.LoadInstalledParser("b"));
       }},
      {"a parse test of the RFC 5424 sample",
       [](ManagerImpl& impl, Mode) {
         IParsers& p = impl;
         // The parser is passed by value of its fields and was never added, so a parse test works
         // for a parser that is still being edited.
         auto text = p.ParseMessage(RfcParser("test"), kRfc5424Sample);
         ASSERT_TRUE(text) << text.error().message();
         EXPECT_NE(text->find("{MESSAGE}="), std::string::npos) << *text;
         // The raw message must come back whole and unchanged, including the percent signs, which
         // would suffer if the text were ever used as a format string.
         EXPECT_NE(text->find(std::string("{RAW_MESSAGE}=") + kRfc5424Sample), std::string::npos)
             << *text;
         EXPECT_NE(text->find("myproc"), std::string::npos) << *text;
       }},
  };
  return rows;
}

// Originators.

const std::vector<ItemRow>& OriginatorRows() {
  static const std::vector<ItemRow> rows = {
      {"add, edit and the change counter",
       [](ManagerImpl& impl, Mode mode) {
         IOriginators& o = impl;
         EXPECT_TRUE(o.CanEditOriginators());
         strg::Originator a = MakeOriginator("198.51.100.1", 1);
         auto index = o.AddOriginator(a);
         ASSERT_TRUE(index) << index.error().message();
         EXPECT_GT(*index, 0);
         // The edit needs the index that storage has just given out; the struct still holds the 0
         // from `MakeOriginator`.
         a.index = *index;
         a.name = "renamed";
         a.description = "edge router";
         ASSERT_TRUE(o.EditOriginator(a));
         std::vector<strg::Originator> all;
         auto ch = o.LoadOriginators(-1, all);
         ASSERT_TRUE(ch) << ch.error().message();
         auto it = std::find_if(all.begin(), all.end(), [&](auto& x) { return x.index == *index; });
         ASSERT_NE(it, all.end());
         EXPECT_EQ(it->name, "renamed");
         EXPECT_EQ(it->description, "edge router");
         // The current counter: locally the copy stays, remotely it comes back empty.
         std::vector<strg::Originator> kept(1);
         EXPECT_EQ(*o.LoadOriginators(*ch, kept), *ch);
         // A caller in remote mode must therefore compare the returned counter with its own before
         // it takes the list as the new state. An empty list with an unchanged counter does not
         // mean that there are no originators.
         EXPECT_EQ(kept.size(), mode == Mode::kLocal ? 1u : 0u);
         std::vector<strg::OriginatorIdName> short_list;
         ASSERT_TRUE(o.EnumOrigIdNames(-1, short_list));
         auto s = std::find_if(short_list.begin(), short_list.end(),
                               [&](auto& x) { return x.index == *index; });
         ASSERT_NE(s, short_list.end());
         EXPECT_EQ(s->id, "198.51.100.1");
         EXPECT_EQ(s->name, "renamed");
       }},
      {"a taken id",
       [](ManagerImpl& impl, Mode mode) {
         IOriginators& o = impl;
         ASSERT_TRUE(o.AddOriginator(MakeOriginator("198.51.100.2", 1)));
         auto again = o.AddOriginator(MakeOriginator("198.51.100.2", 1));
         ASSERT_FALSE(again);
         ExpectTaken(again.error(), mode);
       }},
      {"changes of many originators",
       [](ManagerImpl& impl, Mode mode) {
         IOriginators& o = impl;
         IParsers& p = impl;
         auto parser = p.AddParser(RfcParser("bulk"));
         auto a = o.AddOriginator(MakeOriginator("198.51.100.3", 1));
         auto b = o.AddOriginator(MakeOriginator("198.51.100.4", 1));
         ASSERT_TRUE(parser && a && b);
         // The indexes are given in reverse on purpose, as the order of the list must not matter.
         // The query below sorts by `Indx`, and both lines carry the same value: for parser 5 the
         // shell prints "5\n5\n".
         ASSERT_TRUE(o.SetParserForOriginators(*parser, {*b, *a}));
         const std::string rows = std::to_string(*a) + "," + std::to_string(*b);
         EXPECT_EQ(Sqlite("SELECT Parser FROM Originators WHERE Indx IN (" + rows +
                          ") ORDER BY Indx;"),
                   std::to_string(*parser) + "\n" + std::to_string(*parser) + "\n");
         ASSERT_TRUE(o.EnableOriginators(false, {*a, *b}));
         EXPECT_EQ(Sqlite("SELECT Enabled FROM Originators WHERE Indx IN (" + rows +
                          ") ORDER BY Indx;"),
                   "0\n0\n");
         // An empty list goes on as it is; the server refuses it.
         if (mode == Mode::kRemote) {
           EXPECT_FALSE(o.EnableOriginators(true, {}));
           EXPECT_FALSE(o.SetParserForOriginators(*parser, {}));
         }
       }},
      {"a deleted originator leaves every group",
       [](ManagerImpl& impl, Mode) {
         IOriginators& o = impl;
         IGroups& g = impl;
         auto a = o.AddOriginator(MakeOriginator("198.51.100.5", 1));
         auto b = o.AddOriginator(MakeOriginator("198.51.100.6", 1));
         ASSERT_TRUE(a && b);
         strg::Group both;
         both.name = "both";
         // Two groups cover both outcomes when `*a` is deleted: this one must keep `*b`, and the
         // other one, which had no other member, must end up with an empty set.
         both.originators = {*a, *b};
         strg::Group one;
         one.name = "one";
         one.originators = {*a};
         auto both_id = g.AddGroup(both);
         auto one_id = g.AddGroup(one);
         ASSERT_TRUE(both_id && one_id);
         ASSERT_TRUE(o.DeleteOriginator(*a));
         std::vector<strg::Group> groups;
         ASSERT_TRUE(g.LoadGroups(-1, groups));
         for (const strg::Group& group : groups) {
           if (group.id == *both_id) {
             EXPECT_EQ(group.originators, std::set<ItemId>{*b});
           }
           if (group.id == *one_id) {
             EXPECT_TRUE(group.originators.empty());
           }
         }
         std::vector<strg::Originator> all;
         ASSERT_TRUE(o.LoadOriginators(-1, all));
         EXPECT_TRUE(std::none_of(all.begin(), all.end(), [&](auto& x) { return x.index == *a; }));
       }},
  };
  return rows;
}

// Groups.

const std::vector<ItemRow>& GroupRows() {
  static const std::vector<ItemRow> rows = {
      {"add, edit, names, delete and the change counter",
       [](ManagerImpl& impl, Mode mode) {
         IGroups& g = impl;
         EXPECT_TRUE(g.CanEditGroups());
         strg::Group group;
         group.name = "web servers";
         auto id = g.AddGroup(group);
         ASSERT_TRUE(id) << id.error().message();
         group.id = *id;
         group.description = "front";
         // A group lists senders that exist.
         IOriginators& o = impl;
         auto first = o.AddOriginator(MakeOriginator("203.0.113.61", 1));
         auto second = o.AddOriginator(MakeOriginator("203.0.113.62", 1));
         ASSERT_TRUE(first && second);
         // Given as second, first, but the field is a set, so the comparison after loading does
         // not depend on the order in which they were listed.
         group.originators = {*second, *first};
         ASSERT_TRUE(g.EditGroup(group));
         std::vector<strg::Group> all;
         auto ch = g.LoadGroups(-1, all);
         ASSERT_TRUE(ch) << ch.error().message();
         auto it = std::find_if(all.begin(), all.end(), [&](auto& x) { return x.id == *id; });
         ASSERT_NE(it, all.end());
         EXPECT_EQ(it->description, "front");
         EXPECT_EQ(it->originators, (std::set<ItemId>{*first, *second}));
         std::vector<strg::Group> kept(1);
         EXPECT_EQ(*g.LoadGroups(*ch, kept), *ch);
         EXPECT_EQ(kept.size(), mode == Mode::kLocal ? 1u : 0u);
         auto names = g.EnumGroupNames();
         ASSERT_TRUE(names) << names.error().message();
         EXPECT_NE(std::find(names->begin(), names->end(), "web servers"), names->end());
         ASSERT_TRUE(g.DeleteGroup(*id));
         // Emptied so that the check below sees only what the new load brings and not the group
         // left from the earlier one.
         all.clear();
         ASSERT_TRUE(g.LoadGroups(-1, all));
         EXPECT_TRUE(std::none_of(all.begin(), all.end(), [&](auto& x) { return x.id == *id; }));
       }},
      {"a taken name",
       [](ManagerImpl& impl, Mode mode) {
         IGroups& g = impl;
         strg::Group group;
         group.name = "taken";
         ASSERT_TRUE(g.AddGroup(group));
         auto again = g.AddGroup(group);
         ASSERT_FALSE(again);
         ExpectTaken(again.error(), mode);
       }},
  };
  return rows;
}

void RunRows(const std::vector<ItemRow>& rows, ManagerImpl& impl, Mode mode) {
  // A failed ASSERT returns only from the row's lambda, so the loop goes on with the next row. The
  // trace adds the row's name to each failure message, without which the failing scenario would be
  // hard to tell.
  for (const ItemRow& row : rows) {
    SCOPED_TRACE(row.name);
    row.run(impl, mode);
  }
}

// Local mode beside the real server.
class ItemsLocalTest : public brd_test::DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    programs_.StartServer();
    // A fatal failure inside `StartServer` only leaves that function, so it has to be asked for
    // here. Attaching needs the storage that the running server has made.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(impl_.AttachLocal()) << "local attach";
  }
  void TearDown() override {
    // Taken down in reverse: the console lets go of the storage first, then the collector stops,
    // then the server, and only then does the base class clean up the data folder they were all
    // using.
    impl_.Detach();
    programs_.collector.reset();
    programs_.server.reset();
    DataRootTest::TearDown();
  }

  ManagerImpl impl_;
  // Creating this starts nothing. `SetUp` starts the server, and only the test with `logger`
  // senders starts the collector as well.
  TwoPrograms programs_{BRD_SERVER_PROGRAM, BRD_COLLECTOR_PROGRAM};
};

TEST_F(ItemsLocalTest, ParsersTable) { RunRows(ParserRows(), impl_, Mode::kLocal); }
TEST_F(ItemsLocalTest, OriginatorsTable) { RunRows(OriginatorRows(), impl_, Mode::kLocal); }
TEST_F(ItemsLocalTest, GroupsTable) { RunRows(GroupRows(), impl_, Mode::kLocal); }

TEST_F(ItemsLocalTest, InstalledParsersAreReadAgainInTheNextSession) {
  // An empty object is enough for a file to be listed, since the name comes from the file and not
  // from its content.
  brd_test::WriteText(core::GetInstallDir() / "Parsers" / "Standard.parser", "{}");
  IParsers& p = impl_;
  EXPECT_EQ(*p.EnumInstalledParserNames(), std::vector<std::string>{"Standard"});
  fs::remove_all(core::GetInstallDir() / "Parsers");
  // Ends the session and with it the list that was read. The next call has to look at the folder
  // again, finds it gone, and gives an empty list and not an error.
  impl_.Detach();
  // Without a connection the installation's folder is read all the same.
  EXPECT_TRUE(p.EnumInstalledParserNames()->empty());
}

// A storage folder opened for viewing: everything reads, nothing writes.
TEST_F(ItemsLocalTest, TheStorageFolderViewReadsAndRefusesWrites) {
  IParsers& p = impl_;
  IOriginators& o = impl_;
  IGroups& g = impl_;
  // The items are added while the storage can still be written, so that the view has something to
  // read and each refused edit or delete has a real target.
  auto parser_id = p.AddParser(RfcParser("viewed"));
  auto index = o.AddOriginator(MakeOriginator("203.0.113.9", 1));
  strg::Group group;
  group.name = "viewed";
  auto group_id = g.AddGroup(group);
  ASSERT_TRUE(parser_id && index && group_id);
  impl_.Detach();
  ASSERT_TRUE(impl_.AttachStorageFolder(TwoPrograms::StorageDir()));

  EXPECT_FALSE(p.CanEditParsers());
  EXPECT_FALSE(o.CanEditOriginators());
  EXPECT_FALSE(g.CanEditGroups());
  strg::Parser parser = RfcParser("refused");
  EXPECT_EQ(p.AddParser(parser).error(), kReadOnly);
  // From here on the calls name items that exist. The refusal must then come from the view being
  // read-only and not from a missing row.
  parser.id = *parser_id;
  EXPECT_EQ(p.EditParser(parser).error(), kReadOnly);
  EXPECT_EQ(p.DeleteParser(*parser_id).error(), kReadOnly);
  EXPECT_EQ(p.SetDefaultParser(*parser_id).error(), kReadOnly);
  EXPECT_EQ(o.AddOriginator(MakeOriginator("203.0.113.10", 1)).error(), kReadOnly);
  EXPECT_EQ(o.EnableOriginators(false, {*index}).error(), kReadOnly);
  EXPECT_EQ(o.SetParserForOriginators(1, {*index}).error(), kReadOnly);
  EXPECT_EQ(o.DeleteOriginator(*index).error(), kReadOnly);
  // The name "viewed" is already taken in this storage, yet the expected answer is the read-only
  // error and not the constraint error.
  EXPECT_EQ(g.AddGroup(group).error(), kReadOnly);
  group.id = *group_id;
  EXPECT_EQ(g.EditGroup(group).error(), kReadOnly);
  EXPECT_EQ(g.DeleteGroup(*group_id).error(), kReadOnly);

  auto loaded = p.LoadParser(*parser_id);
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(p.EnumParserNames()->at(*parser_id), "viewed");
  // A parse test stores nothing, so it must work in a view too, here with a parser loaded from
  // that same view.
  auto text = p.ParseMessage(*loaded, kRfc5424Sample);
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_NE(text->find("myproc"), std::string::npos);
  std::vector<strg::Originator> originators;
  ASSERT_TRUE(o.LoadOriginators(-1, originators));
  EXPECT_EQ(originators.size(), 1u);
  std::vector<strg::Group> groups;
  ASSERT_TRUE(g.LoadGroups(-1, groups));
  EXPECT_EQ(groups.size(), 1u);
}

// A previous version's storage folder: its index lists, and takes no change.
class ItemsPreviousVersionTest : public brd_test::DataRootTest {};

TEST_F(ItemsPreviousVersionTest, ListsAndRefusesEveryWrite) {
  const fs::path folder = brd_test::ProgramDataDir() / "old-storage";
  fs::create_directories(folder);
  // The old index is made by hand with the sqlite3 shell, which takes the SQL on its standard
  // input. It has another file name and other columns than the current index, and the group keeps
  // its members as text, here '3' for the originator with index 3.
  const auto made = brd_test::RunTool(
      {"sqlite3", "-batch", (folder / "storage.index").string()}, 20s,
      std::string_view(
          "CREATE TABLE Settings(Name TEXT PRIMARY KEY,Value TEXT);"
          "CREATE TABLE Parsers(Indx INTEGER PRIMARY KEY,Type INTEGER,Name TEXT,Regexp TEXT,"
          "Config TEXT);"
          "CREATE TABLE Originators(Indx INTEGER PRIMARY KEY,Id TEXT,Name TEXT,Parser INTEGER,"
          "Description TEXT,Enabled INTEGER);"
          "CREATE TABLE Groups(Indx INTEGER PRIMARY KEY,Name TEXT,Description TEXT,"
          "Originators TEXT);"
          "INSERT INTO Originators VALUES(3,'10.0.0.1','gw',-1,'',1);"
          "INSERT INTO Groups VALUES(2,'G','desc','3');"));
  ASSERT_EQ(made.exit_code, 0);
  ManagerImpl impl;
  ASSERT_TRUE(impl.AttachStorageFolder(folder));
  IParsers& p = impl;
  IOriginators& o = impl;
  IGroups& g = impl;
  EXPECT_FALSE(p.CanEditParsers());
  EXPECT_FALSE(o.CanEditOriginators());
  EXPECT_FALSE(g.CanEditGroups());
  std::vector<strg::Group> groups;
  ASSERT_TRUE(g.LoadGroups(-1, groups));
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].name, "G");
  std::vector<strg::Originator> originators;
  ASSERT_TRUE(o.LoadOriginators(-1, originators));
  ASSERT_EQ(originators.size(), 1u);
  // Even an empty group must get the read-only error, so the refusal comes ahead of any complaint
  // about its content.
  EXPECT_EQ(g.AddGroup(strg::Group{}).error(), kReadOnly);
  EXPECT_EQ(p.AddParser(RfcParser("new")).error(), kReadOnly);
  EXPECT_EQ(o.AddOriginator(MakeOriginator("10.0.0.2", 1)).error(), kReadOnly);
  EXPECT_EQ(o.DeleteOriginator(3).error(), kReadOnly);
  // Parsing needs only the parser that is passed in, so the previous version's `Parsers` table,
  // which is empty here, plays no part.
  EXPECT_TRUE(p.ParseMessage(RfcParser("test"), kRfc5424Sample));
  impl.Detach();
}

// Two senders through the real collector: an IPv4 and an IPv6 loopback listener on one port.
TEST_F(ItemsLocalTest, LoggerSendersBecomeOriginatorsThatChangeTogether) {
  const std::uint16_t port = brd_test::FreeLoopbackPort();
  // 0 means that no free port was found.
  ASSERT_NE(port, 0);
  const std::string p = std::to_string(port);
  // The second listener is appended as text after the first entry, which is why the piece begins
  // with a comma. With port 5514 it reads `,{"type":"udp","addr":"::1","port":5514}`.
  programs_.StartCollector(TwoPrograms::CollectorConfig(
      TwoPrograms::UdpEntry(port) + R"(,{"type":"udp","addr":"::1","port":)" + p + "}"));
  programs_.WaitListener("UDP/127.0.0.1/" + p);
  if (HasFatalFailure()) return;
  // Both listeners must be active before anything is sent, because a UDP datagram that arrives too
  // early is simply lost. On a timeout the collector's status file is printed with the failure.
  ASSERT_TRUE(brd_test::WaitUntil([&] { return TwoPrograms::ListenerActive("UDP/::1/" + p); }, 30s))
      << brd_test::ReadText(TwoPrograms::CollectorStatusFile());
  for (const char* host : {"127.0.0.1", "::1"}) {
    // `-d` sends by UDP, so exit code 0 says only that the datagram went out. Whether it arrived
    // is found out by the wait below.
    const auto sent = brd_test::RunTool({"logger", "--rfc5424", "-d", "-n", host, "-P", p, "-t",
                                         "k02", std::string("hello from ") + host});
    ASSERT_EQ(sent.exit_code, 0) << host;
  }
  // The collector registers a sender some time after its message arrives, so the index is polled
  // for up to 30 seconds until both addresses have a row.
  ASSERT_TRUE(brd_test::WaitUntil(
      [] {
        return TwoPrograms::OriginatorIndex("127.0.0.1") > 0 &&
               TwoPrograms::OriginatorIndex("::1") > 0;
      },
      30s))
      << (programs_.collector ? programs_.collector->Output() : std::string());

  IOriginators& o = impl_;
  std::vector<strg::Originator> all;
  ASSERT_TRUE(o.LoadOriginators(-1, all));
  std::vector<ItemId> senders;
  for (const strg::Originator& x : all)
    if (x.id == "127.0.0.1" || x.id == "::1") senders.push_back(x.index);
  ASSERT_EQ(senders.size(), 2u);

  auto parser = static_cast<IParsers&>(impl_).AddParser(RfcParser("for both"));
  ASSERT_TRUE(parser);
  // One call must change both senders. Each is then read from the index on its own, so a change
  // that reached only the first would show.
  ASSERT_TRUE(o.SetParserForOriginators(*parser, senders));
  const std::string want = std::to_string(*parser) + "\n";
  EXPECT_EQ(Sqlite("SELECT Parser FROM Originators WHERE Id='127.0.0.1';"), want);
  EXPECT_EQ(Sqlite("SELECT Parser FROM Originators WHERE Id='::1';"), want);
}

// Remote mode against the real server object.
class ItemsRemoteTest : public brd_test::ApiServerTest {
 protected:
  void SetUp() override {
    ApiServerTest::SetUp();
    StartApiServer();
    if (HasFatalFailure()) return;
    ConnProps props;
    props.server = "127.0.0.1";
    props.port = Port();
    props.username = "admin";
    props.password = Password("admin");
    // The server must already be listening at this point, and `Port()` gives the port it runs on.
    // As administrator the console may make all the changes the tables need.
    auto attached = impl_.AttachRemote(props);
    ASSERT_TRUE(attached) << attached.error().message();
  }
  void TearDown() override {
    // The console logs off while the server is still there; the base class takes the server down
    // afterwards.
    impl_.Detach();
    ApiServerTest::TearDown();
  }

  ManagerImpl impl_;
};

TEST_F(ItemsRemoteTest, ParsersTable) { RunRows(ParserRows(), impl_, Mode::kRemote); }
TEST_F(ItemsRemoteTest, OriginatorsTable) { RunRows(OriginatorRows(), impl_, Mode::kRemote); }
TEST_F(ItemsRemoteTest, GroupsTable) { RunRows(GroupRows(), impl_, Mode::kRemote); }

// The parse test gives one text whichever way it runs: the console remotely, the console on the
// same storage locally, and the API asked with curl.
TEST_F(ItemsRemoteTest, TheParseTestIsTheSameTextLocallyRemotelyAndWithCurl) {
  const strg::Parser parser = RfcParser("header");
  auto remote = static_cast<IParsers&>(impl_).ParseMessage(parser, kRfc5424Sample);
  ASSERT_TRUE(remote) << remote.error().message();

  // A second console object, attached locally to the storage that the server has open, while
  // `impl_` stays connected through the API.
  ManagerImpl local;
  ASSERT_TRUE(local.AttachLocal());
  auto here = static_cast<IParsers&>(local).ParseMessage(parser, kRfc5424Sample);
  ASSERT_TRUE(here) << here.error().message();
  EXPECT_EQ(*here, *remote);

  json::object body;
  body["msg"] = kRfc5424Sample;
  // The console's own format constant, so that curl asks for the same output and the texts can be
  // compared character by character.
  body["format"] = ParsersImpl::kParseTestFormat;
  body["parser"] = json::value_from(parser);
  const std::string url = "http://127.0.0.1:" + std::to_string(Port()) + "/api/parse-message";
  // `-f` turns an HTTP error status into a nonzero exit code, so the check below catches a refused
  // request before its reply is parsed as JSON. The `sid` cookie carries the session from `Login`.
  const auto curl = brd_test::RunTool({"curl", "-sS", "-f", "-b", "sid=" + Login("admin"), "-X",
                                       "POST", "-H", "Content-Type: application/json",
                                       "--data-binary", json::serialize(body), url},
                                      60s);
  ASSERT_EQ(curl.exit_code, 0) << curl.out;
  const json::value reply = json::parse(curl.out);
  EXPECT_EQ(json::value_to<std::string>(reply.at("result")), *remote);
}

TEST_F(ItemsRemoteTest, AnObserverMayNotEditButReads) {
  // `SetUp` has attached as administrator, so that session must end before the same object
  // connects as the observer.
  impl_.Detach();
  ConnProps props;
  props.server = "127.0.0.1";
  props.port = Port();
  props.username = "observer";
  props.password = Password("observer");
  ASSERT_TRUE(impl_.AttachRemote(props));
  EXPECT_FALSE(static_cast<IParsers&>(impl_).CanEditParsers());
  EXPECT_FALSE(static_cast<IOriginators&>(impl_).CanEditOriginators());
  EXPECT_FALSE(static_cast<IGroups&>(impl_).CanEditGroups());
  std::vector<strg::Originator> all;
  EXPECT_TRUE(static_cast<IOriginators&>(impl_).LoadOriginators(-1, all));
}

}  // namespace
