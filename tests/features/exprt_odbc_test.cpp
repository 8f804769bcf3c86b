// The database exporter against the SQLite ODBC driver, registered in a private odbcinst.ini:
// rows are read back with the sqlite3 shell. Transactions of per_transaction messages, the
// replay of a transaction lost to a refused statement, message text bound as parameters (never
// spliced into SQL), the connection-string rules and the teardown rollback.

#include "features/exprt_odbc.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/core_common.h"
#include "core/secrets.h"
#include "core/text.h"
#include "features/detail_odbc.h"
#include "features/feature_odbc_cfg_json.h"
#include "storage/message.h"
#include "syslog/enclosure.h"
#include "tests/support/data_root.h"
#include "tests/support/log_capture.h"
#include "tests/support/memory_index.h"
#include "tests/support/odbc_sqlite.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/processes.h"
#include "tests/support/run_tool.h"
#include "tests/support/short_wait.h"
#include "tests/support/sqlite_peer.h"
#include "tests/support/time_bounds.h"

namespace feature {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using brd_test::OdbcSqlite;
using brd_test::RunSqlite;

constexpr char kInsert[] = "INSERT INTO t(msg) VALUES ('{MESSAGE}');";

class ExprtOdbcTest : public brd_test::DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    const std::string why = OdbcSqlite::Register();
    ASSERT_TRUE(why.empty()) << why;
    ASSERT_EQ(RunSqlite(Db(), "CREATE TABLE t(msg TEXT, sev INTEGER);").exit_code, 0);
  }

  fs::path Db() const { return brd_test::ProgramDataDir() / "export.db"; }
  // From now on the table refuses the text "bad" ("refused by trigger").
  void RefuseBad() const {
    ASSERT_EQ(RunSqlite(Db(), "CREATE TRIGGER refuse BEFORE INSERT ON t WHEN NEW.msg = 'bad' "
                              "BEGIN SELECT RAISE(ABORT, 'refused by trigger'); END;")
                  .exit_code,
              0);
  }
  std::string Conn() const { return OdbcSqlite::ConnectionString(Db()); }

  // Settings with the test database and one command (`format`).
  json::value Exp(int per_transaction, const std::string& format = kInsert) const {
    return json::object{{"connection_string", Conn()},
                        {"per_transaction", per_transaction},
                        {"commands", json::array{json::object{{"format", format}}}}};
  }

  boost::system::result<void> Init(const json::value& exp) {
    exporter_ = std::make_unique<ExprtOdbc>();
    return exporter_->Init(exp, enclosure_);
  }

  void Load(const std::string& text, int severity = 6) {
    strg::Message m;
    m.time = ++time_;
    m.text = text;
    m.originator = 1;
    m.severity = severity;
    m.facility = 1;
    enclosure_.Load(m);
  }

  // Loads `text` and exports it; the answer of Process (the test fails on an error).
  bool Export(const std::string& text) {
    Load(text);
    auto r = exporter_->Process();
    EXPECT_TRUE(r.has_value()) << r.error().message() << " " << exporter_->error_text;
    return r.has_value() && *r;
  }

  std::string Rows(const std::string& column = "msg") const {
    return RunSqlite(Db(), "SELECT " + column + " FROM t ORDER BY rowid;").out;
  }

  // Gives the exporter a new stop token and a wait report that, when `stop_on_wait`, requests
  // the stop. The answer says when the report requested it (empty until then).
  const std::optional<std::chrono::steady_clock::time_point>& StopOnWaitReport(bool stop_on_wait) {
    stop_ = std::stop_source();
    stopped_at_.reset();
    exporter_->SetStopToken(stop_.get_token());
    exporter_->SetWaitReport([this, stop_on_wait](const std::string&) {
      if (!stop_on_wait) return;
      std::lock_guard lock(stop_mutex_);
      stopped_at_ = std::chrono::steady_clock::now();
      stop_.request_stop();
    });
    return stopped_at_;
  }

  brd_test::MemoryIndex index_;
  syslog::Enclosure enclosure_{&index_};
  // Before exporter_: the wait report of the exporter uses them until it goes.
  std::stop_source stop_;
  std::mutex stop_mutex_;
  std::optional<std::chrono::steady_clock::time_point> stopped_at_;  // set under stop_mutex_
  std::unique_ptr<ExprtOdbc> exporter_;
  std::int64_t time_ = 1709647629000000;
};

TEST(OdbcExporterCfg, Reader) {
  struct Case {
    const char* name;
    const char* json;
    std::string connection_string;
    std::int32_t per_transaction;
    std::size_t commands;
  };
  const Case cases[] = {
      {"defaults", "{}", "", 10000, 0},
      {"all keys", R"({"connection_string":"DSN=x","per_transaction":5,
                       "commands":[{"format":"a"},{"filter":"b"}]})", "DSN=x", 5, 2},
      {"integral double", R"({"per_transaction":2.0})", "", 2, 0},
      {"fraction keeps default", R"({"per_transaction":2.5})", "", 10000, 0},
      {"beyond 32 bits keeps default", R"({"per_transaction":3000000000})", "", 10000, 0},
      {"negative kept", R"({"per_transaction":-1})", "", -1, 0},
      {"wrong types", R"({"connection_string":1,"per_transaction":"5","commands":{}})", "", 10000,
       0},
      {"not an object", "[1]", "", 10000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto cfg = json::value_to<OdbcExporterCfg>(json::parse(c.json));
    EXPECT_EQ(cfg.connection_string, c.connection_string);
    EXPECT_EQ(cfg.per_transaction, c.per_transaction);
    EXPECT_EQ(cfg.commands.size(), c.commands);
  }
}

TEST_F(ExprtOdbcTest, TemplatesBecomePreparedStatementsWithTheirReferencesBound) {
  struct Case {
    const char* name;
    std::string format;
    SqlBatch batch;
  };
  const Case cases[] = {
      {"quoted reference", "INSERT INTO t VALUES ('{MESSAGE}')",
       {{"INSERT INTO t VALUES (?)", {"it's; {x}"}}}},
      {"literal with text and references is one value",
       "INSERT INTO t VALUES ('sev {SEVERITY_NUM}: {MESSAGE} it''s', 'plain;text', {SEVERITY_NUM})",
       {{"INSERT INTO t VALUES (?, 'plain;text', ?)", {"sev 3: it's; {x} it's", "3"}}}},
      {"semicolons outside literals separate statements", "A {SEVERITY_NUM}; ; B;\n",
       {{"A ?", {"3"}}, {" B", {}}}},
      {"doubled braces", "SELECT '{{x}}', {{y}}", {{"SELECT '{x}', {y}", {}}}},
      {"references in comments are dropped", "SELECT 1 -- {MESSAGE}; still comment\n/* {x}; */",
       {{"SELECT 1 -- ; still comment\n/* ; */", {}}}},
      {"quoted names stay", "SELECT \"a;b\" FROM t", {{"SELECT \"a;b\" FROM t", {}}}},
      {"an open reference is text", "SELECT '{MESSAGE'", {{"SELECT '{MESSAGE'", {}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Init(Exp(0, c.format)).has_value());
    Load("it's; {x}", 3);
    EXPECT_EQ(exporter_->Render(), c.batch);
  }
  // A name cannot be a parameter.
  auto r = Init(Exp(0, "SELECT \"{MESSAGE}\" FROM t"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), ExprtOdbcErr::NameWithReference);
}

TEST_F(ExprtOdbcTest, CommandsJoinInOrderAndFiltersChooseThem) {
  const json::value exp = {
      {"connection_string", Conn()},
      {"commands", json::array{json::object{{"format", "INSERT INTO t VALUES ('{MESSAGE}', "}},
                               json::object{{"filter", "{SEVERITY_NUM} = 3"}, {"format", "3);"}},
                               json::object{{"filter", "{SEVERITY_NUM} = 6"}, {"format", "6);"}},
                               json::object{{"format", ""}}}}};
  ASSERT_TRUE(Init(exp).has_value());
  Load("a", 3);
  EXPECT_EQ(exporter_->Render(), (SqlBatch{{"INSERT INTO t VALUES (?, 3)", {"a"}}}));
  ASSERT_TRUE(Export("b"));
  ASSERT_TRUE(exporter_->Commit().has_value());
  EXPECT_EQ(Rows("msg || '/' || sev"), "b/6\n");

  // A message no command takes runs nothing.
  const json::value only3 = {
      {"connection_string", "DRIVER=none"},
      {"commands", json::array{json::object{{"filter", "{SEVERITY_NUM} = 3"}, {"format", "X"}}}}};
  ASSERT_TRUE(Init(only3).has_value());
  EXPECT_TRUE(Export("not 3"));
  EXPECT_TRUE(exporter_->error_text.empty());
}

TEST_F(ExprtOdbcTest, InitErrors) {
  struct Case {
    const char* name;
    json::value exp;
    int code;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"no connection string", {{"commands", json::array{json::object{{"format", "x"}}}}}, 1,
       "Connection string is blank."},
      {"only the prefix",
       {{"connection_string", "ODBC;"}, {"commands", json::array{json::object{{"format", "x"}}}}},
       1, "Connection string is blank."},
      {"no commands", {{"connection_string", Conn()}}, 2, "No valid SQL commands."},
      {"only empty formats",
       {{"connection_string", Conn()}, {"commands", json::array{json::object{{"filter", "x"}}}}},
       2, "No valid SQL commands."},
      {"bad filter",
       {{"connection_string", Conn()},
        {"commands", json::array{json::object{{"filter", "((("}, {"format", "x"}}}}},
       4, "Invalid filter."},
      {"a table named by a field reference",
       {{"connection_string", Conn()},
        {"commands", json::array{json::object{{"format", "INSERT INTO \"{APPNAME}\" VALUES (1)"}}}}},
       5, "Invalid SQL command: a name in double quotes holds a field reference."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Init(c.exp);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().value(), c.code);
    EXPECT_STREQ(r.error().category().name(), "Export to DB (ODBC)");
    EXPECT_EQ(r.error().message(), c.message);
  }
}

TEST_F(ExprtOdbcTest, TheOdbcPrefixIsRemovedOnlyAsWritten) {
  // The registration the exporter relies on, seen by the driver manager's own shell.
  const brd_test::ToolResult isql =
      brd_test::RunTool({"isql", "-b", "-k", Conn()}, std::chrono::seconds(30),
                        "SELECT count(*) FROM t;\n");
  EXPECT_EQ(isql.exit_code, 0) << isql.out;

  json::value exp = Exp(0);
  exp.as_object()["connection_string"] = "ODBC;" + Conn();
  ASSERT_TRUE(Init(exp).has_value());
  EXPECT_EQ(exporter_->ConnectionString(), core::Utf8ToWide(Conn()));
  EXPECT_TRUE(Export("with prefix"));
  EXPECT_EQ(Rows(), "with prefix\n");

  exp.as_object()["connection_string"] = "odbc;" + Conn();
  ASSERT_TRUE(Init(exp).has_value());
  EXPECT_EQ(exporter_->ConnectionString(), core::Utf8ToWide("odbc;" + Conn()));
}

TEST_F(ExprtOdbcTest, RowsAppearAtTheCommitOfEachTransaction) {
  ASSERT_TRUE(Init(Exp(2)).has_value());
  EXPECT_TRUE(Export("one"));
  EXPECT_EQ(Rows(), "");
  EXPECT_FALSE(Export("two")) << "the second statement fills the transaction";
  EXPECT_EQ(Rows(), "");
  ASSERT_TRUE(exporter_->Commit().has_value());
  EXPECT_EQ(Rows(), "one\ntwo\n");
  EXPECT_FALSE(exporter_->InTransaction());
  EXPECT_TRUE(Export("three"));
  EXPECT_TRUE(exporter_->InTransaction());
  ASSERT_TRUE(exporter_->Commit().has_value());
  EXPECT_EQ(Rows(), "one\ntwo\nthree\n");
}

TEST_F(ExprtOdbcTest, WithoutTransactionsRowsAppearAtOnce) {
  ASSERT_TRUE(Init(Exp(0)).has_value());
  for (const char* text : {"a", "b", "c"}) EXPECT_TRUE(Export(text));
  EXPECT_EQ(Rows(), "a\nb\nc\n");
  EXPECT_FALSE(exporter_->InTransaction());
  EXPECT_TRUE(exporter_->Commit().has_value());
}

TEST_F(ExprtOdbcTest, ARefusedStatementRollsBackAndTheNextCommitReplaysTheRest) {
  ASSERT_NO_FATAL_FAILURE(RefuseBad());
  ASSERT_TRUE(Init(Exp(10)).has_value());
  EXPECT_TRUE(Export("first"));
  EXPECT_TRUE(Export("second"));
  Load("bad");
  auto failed = exporter_->Process();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().category(), ExprtOdbcErrCat());
  EXPECT_EQ(failed.error().value(), -1);
  EXPECT_NE(exporter_->error_text.find("refused by trigger"), std::string::npos)
      << exporter_->error_text;
  EXPECT_EQ(exporter_->detail_text, "INSERT INTO t(msg) VALUES (?) ['bad']");
  EXPECT_FALSE(exporter_->InTransaction());
  EXPECT_EQ(Rows(), "") << "the first two were rolled back";
  ASSERT_EQ(exporter_->KeptStatements().size(), 2u);

  ASSERT_TRUE(exporter_->Commit().has_value()) << exporter_->error_text;
  EXPECT_EQ(Rows(), "first\nsecond\n");
  EXPECT_TRUE(exporter_->KeptStatements().empty());
  ASSERT_TRUE(exporter_->Commit().has_value());
  EXPECT_EQ(Rows(), "first\nsecond\n") << "nothing runs twice";
}

TEST_F(ExprtOdbcTest, KeptStatementsRunWithoutATransactionOnceTransactionsAreOff) {
  ASSERT_NO_FATAL_FAILURE(RefuseBad());
  ASSERT_TRUE(Init(Exp(10)).has_value());
  EXPECT_TRUE(Export("first"));
  Load("bad");
  ASSERT_FALSE(exporter_->Process().has_value());
  exporter_->SwitchOffTransactionsForTest();
  ASSERT_TRUE(exporter_->Commit().has_value()) << exporter_->error_text;
  EXPECT_EQ(Rows(), "first\n");
  EXPECT_TRUE(exporter_->KeptStatements().empty());
  EXPECT_TRUE(exporter_->Commit().has_value());
  EXPECT_EQ(Rows(), "first\n");
}

TEST_F(ExprtOdbcTest, MessageTextIsStoredVerbatimAndNeverRunAsSql) {
  ASSERT_TRUE(Init(Exp(0, "INSERT INTO t(msg, sev) VALUES ('{MESSAGE}', {SEVERITY_NUM});"))
                  .has_value());
  const std::vector<std::string> texts = {
      "x'); DROP TABLE t; --",
      "'; DELETE FROM t; SELECT '",
      "Gr\xC3\xBC\xC3\x9F" "e \xE2\x98\x83 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80",
      "quote \" and backslash \\ and ? marker",
      // Plain ASCII goes to the driver as it is and anything else as UTF-16, on the same
      // prepared statement: the edges of that choice.
      "",
      "del \x7F last ASCII",
      "\xC2\x80 first two-byte",
      std::string(3000, 'a'),
  };
  std::string expected;
  for (const std::string& text : texts) {
    EXPECT_TRUE(Export(text));
    for (unsigned char c : text) {
      static const char kHex[] = "0123456789ABCDEF";
      expected += kHex[c >> 4];
      expected += kHex[c & 15];
    }
    expected += "|6\n";
  }
  EXPECT_EQ(Rows("hex(msg), sev"), expected);
}

TEST_F(ExprtOdbcTest, AFailedConnectionKeepsItsStringOutOfTheLog) {
  brd_test::LogCapture log;
  json::value exp = Exp(10);
  exp.as_object()["connection_string"] = "DRIVER=No Such Driver;PWD=hunter2;";
  ASSERT_TRUE(Init(exp).has_value());
  Load("m");
  auto r = exporter_->Process();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().category(), ExprtOdbcErrCat());
  EXPECT_EQ(r.error().message(), "");
  EXPECT_FALSE(exporter_->error_text.empty());
  EXPECT_EQ(exporter_->error_text.find("hunter2"), std::string::npos);
  EXPECT_EQ(log.Text().find("hunter2"), std::string::npos) << log.Text();
}

TEST_F(ExprtOdbcTest, TeardownRollsBackWithAWarning) {
  brd_test::LogCapture log;
  ASSERT_TRUE(Init(Exp(10)).has_value());
  EXPECT_TRUE(Export("uncommitted"));
  exporter_.reset();
  EXPECT_EQ(Rows(), "");
  const auto lines = log.Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "W [ODBC] Rolling back uncommitted work on teardown."),
            lines.end())
      << log.Text();

  // Nothing open, nothing said.
  brd_test::LogCapture quiet;
  ASSERT_TRUE(Init(Exp(10)).has_value());
  EXPECT_TRUE(Export("committed"));
  ASSERT_TRUE(exporter_->Commit().has_value());
  exporter_.reset();
  EXPECT_EQ(quiet.Text().find("Rolling back"), std::string::npos);
  EXPECT_EQ(Rows(), "committed\n");
}


TEST(MultiRowInsertTest, OnlyPlainOneRowInsertsGetSeveralRows) {
  struct Case {
    const char* sql;
    std::optional<std::string> two_rows;
  };
  const std::vector<Case> cases = {
      {"INSERT INTO t(msg) VALUES (?)", "INSERT INTO t(msg) VALUES (?), (?)"},
      {"  insert or ignore into \"my \"\"t\"\"\" (a, [b c], `d`) values ( ?, 'x''y', -1.5e+3, "
       "NULL ) \n",
       "  insert or ignore into \"my \"\"t\"\"\" (a, [b c], `d`) values ( ?, 'x''y', -1.5e+3, "
       "NULL ), ( ?, 'x''y', -1.5e+3, NULL )"},
      {"INSERT INTO t(\"values\") VALUES (?,0x1F)", "INSERT INTO t(\"values\") VALUES (?,0x1F), (?,0x1F)"},
      {"INSERT INTO t SELECT ?", std::nullopt},
      {"INSERT INTO t DEFAULT VALUES", std::nullopt},
      // A row whose key is taken is skipped alone, in several rows as row by row.
      {"INSERT INTO t(msg) VALUES (?) ON CONFLICT DO NOTHING",
       "INSERT INTO t(msg) VALUES (?), (?) ON CONFLICT DO NOTHING"},
      {"insert into t(a, b) values (?, ?) on conflict ( a, \"b\" ) do nothing ",
       "insert into t(a, b) values (?, ?), (?, ?) on conflict ( a, \"b\" ) do nothing "},
      {"INSERT INTO t(msg) VALUES (?) ON CONFLICT (msg) DO UPDATE SET n = n + 1", std::nullopt},
      {"INSERT INTO t(msg) VALUES (?) ON CONFLICT (msg) WHERE msg <> '' DO NOTHING",
       std::nullopt},
      {"INSERT INTO t(msg) VALUES (?) ON CONFLICT DO NOTHING RETURNING id", std::nullopt},
      {"INSERT INTO t(msg) VALUES (?) ON CONFLICT (msg DO NOTHING", std::nullopt},
      {"INSERT INTO t(msg) VALUES (?) ON DUPLICATE KEY UPDATE msg = msg", std::nullopt},
      {"INSERT INTO t VALUES (datetime('now'), ?)", std::nullopt},
      {"INSERT INTO t VALUES ((SELECT max(id) FROM t), ?)", std::nullopt},
      {"INSERT INTO t VALUES (?), (?)", std::nullopt},
      {"INSERT INTO t VALUES (?) -- a note", std::nullopt},
      {"INSERT /* hint */ INTO t VALUES (?)", std::nullopt},
      {"INSERT INTO t VALUES ()", std::nullopt},
      {"INSERT INTO t VALUES (? ?)", std::nullopt},
      {"INSERT INTO t VALUES ('open", std::nullopt},
      {"WITH x AS (SELECT 1) INSERT INTO t VALUES (?)", std::nullopt},
      {"REPLACE INTO t VALUES (?)", std::nullopt},
      {"UPDATE t SET msg = ?", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(feature::MultiRowInsert(c.sql, 2), c.two_rows) << c.sql;
  }
  EXPECT_EQ(feature::MultiRowInsert("INSERT INTO t VALUES (?)", 1), "INSERT INTO t VALUES (?)");
  EXPECT_EQ(feature::MultiRowInsert("INSERT INTO t VALUES (?)", 0), std::nullopt);
}

TEST_F(ExprtOdbcTest, WholeGroupsRunAsOneStatementAndEveryRowKeepsItsPlace) {
  // The second command joins messages of severity 3, so theirs is a batch of two statements
  // that cannot wait in a group: what is held runs before it.
  const json::value exp = {
      {"connection_string", Conn()},
      {"per_transaction", 1000},
      {"commands",
       json::array{json::object{{"format", "INSERT INTO t(msg, sev) VALUES ('{MESSAGE}', 6);"}},
                   json::object{{"filter", "{SEVERITY_NUM} = 3"},
                                {"format", "INSERT INTO t(msg, sev) VALUES ('{MESSAGE}', 3);"}}}}};
  ASSERT_TRUE(Init(exp).has_value());
  std::string want;
  const auto export_row = [&](int i, int severity) {
    const std::string text = "r" + std::to_string(i);
    Load(text, severity);
    auto r = exporter_->Process();
    ASSERT_TRUE(r.has_value()) << exporter_->error_text;
    want += text + "/6\n";
    if (severity == 3) want += text + "/3\n";
  };
  const int group = static_cast<int>(ExprtOdbc::kGroupRows);
  for (int i = 0; i < group - 1; ++i) export_row(i, 6);
  EXPECT_TRUE(exporter_->KeptStatements().empty()) << "one row short of a whole group";
  export_row(group - 1, 6);
  EXPECT_EQ(exporter_->KeptStatements().size(), ExprtOdbc::kGroupRows);
  for (int i = group; i < group + 8; ++i) export_row(i, 6);
  export_row(group + 8, 3);
  EXPECT_EQ(exporter_->KeptStatements().size(), ExprtOdbc::kGroupRows + 9)
      << "the held rows ran before the pair";
  // 39 held at the commit: they run as statements of 32, 4 and 2 rows and one row.
  for (int i = group + 9; i < group + 48; ++i) export_row(i, 6);
  EXPECT_EQ(exporter_->KeptStatements().size(), ExprtOdbc::kGroupRows + 9);
  EXPECT_EQ(Rows(), "") << "all inside one transaction";
  ASSERT_TRUE(exporter_->Commit().has_value()) << exporter_->error_text;
  EXPECT_EQ(Rows("msg || '/' || sev"), want);
  EXPECT_TRUE(exporter_->KeptStatements().empty());
}

TEST_F(ExprtOdbcTest, ARefusedRowOfAGroupIsFoundAndTheMessagesFromItAreTakenBack) {
  ASSERT_NO_FATAL_FAILURE(RefuseBad());
  ASSERT_TRUE(Init(Exp(1000)).has_value());
  std::string want;
  const int group = static_cast<int>(ExprtOdbc::kGroupRows);
  for (int i = 0; i < group + 12; ++i) {
    want += "g" + std::to_string(i) + "\n";
    ASSERT_TRUE(Export("g" + std::to_string(i)));
  }
  // The second group: 12 rows, "bad", then more and the one that completes it.
  ASSERT_TRUE(Export("bad"));
  for (int i = 0; i < group - 14; ++i) ASSERT_TRUE(Export("after" + std::to_string(i)));
  Load("last");
  auto failed = exporter_->Process();
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(exporter_->error_text.find("refused by trigger"), std::string::npos)
      << exporter_->error_text;
  EXPECT_EQ(exporter_->detail_text, "INSERT INTO t(msg) VALUES (?) ['bad']");
  EXPECT_EQ(exporter_->TakenBack(), ExprtOdbc::kGroupRows - 13)
      << "\"bad\" and the ones after it; \"last\" is the current";
  EXPECT_EQ(exporter_->KeptStatements().size(), ExprtOdbc::kGroupRows + 12);

  // The feature commits what came before and hands "bad" over again: it runs on its own and
  // its refusal is its own.
  ASSERT_TRUE(exporter_->Commit().has_value()) << exporter_->error_text;
  EXPECT_EQ(Rows(), want);
  Load("bad");
  failed = exporter_->Process();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(exporter_->TakenBack(), 0u);
  ASSERT_EQ(RunSqlite(Db(), "DROP TRIGGER refuse;").exit_code, 0);
  Load("bad");
  ASSERT_TRUE(exporter_->Process().has_value()) << exporter_->error_text;
  EXPECT_EQ(exporter_->KeptStatements().size(), 1u) << "the retry ran at once";
  ASSERT_TRUE(exporter_->Commit().has_value());
  EXPECT_EQ(Rows(), want + "bad\n");
}

TEST_F(ExprtOdbcTest, ARowRefusedWhileTheCommitRunsTheHeldOnesIsTakenBack) {
  ASSERT_NO_FATAL_FAILURE(RefuseBad());
  ASSERT_TRUE(Init(Exp(1000)).has_value());
  for (const char* text : {"a", "b", "bad", "c"}) ASSERT_TRUE(Export(text));
  auto failed = exporter_->Commit();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(exporter_->TakenBack(), 2u);
  EXPECT_EQ(Rows(), "");
  ASSERT_TRUE(exporter_->Commit().has_value()) << "the second commit stores a and b";
  EXPECT_EQ(Rows(), "a\nb\n");
}


// A multi-row statement refused because another process held the database, with the lock gone
// by the time its rows run again one at a time: that passing refusal keeps the groups, and so
// does another one after a group that went through. Only the same refusal twice in a row
// switches to one row per statement.
TEST_F(ExprtOdbcTest, OnlyARefusalOfTheRowGroupTwiceInARowSwitchesToSingleRows) {
  const brd_test::ShortWait bound(core::WaitId::OdbcWait, std::chrono::seconds(1));
  ASSERT_TRUE(Init(Exp(1000)).has_value());
  ASSERT_TRUE(Export("warm"));
  ASSERT_TRUE(exporter_->Commit().has_value()) << exporter_->error_text;
  brd_test::LogCapture log;
  std::string want = "warm\n";
  int next = 0;
  // One whole group; with `locked` the sqlite3 shell holds the database until the group's
  // statement is refused.
  const auto group = [&](bool locked) {
    std::unique_ptr<brd_test::SqlitePeer> holder;
    if (locked) {
      holder = std::make_unique<brd_test::SqlitePeer>(Db());
      ASSERT_TRUE(holder->Send("BEGIN EXCLUSIVE;\n"));
      ASSERT_TRUE(brd_test::WaitForReadLock(Db()));
      log.OnLine("refused a statement with 256 rows", [&] { holder->Finish(); });
    }
    for (std::size_t i = 0; i < ExprtOdbc::kGroupRows; ++i) {
      const std::string text = "m" + std::to_string(next++);
      want += text + "\n";
      ASSERT_TRUE(Export(text));
    }
    log.OnLine(std::string(), {});  // the holder goes now
    ASSERT_TRUE(exporter_->Commit().has_value()) << exporter_->error_text;
  };
  const std::string switched = "rows are sent one at a time from now on";
  ASSERT_NO_FATAL_FAILURE(group(true));
  const auto lines = log.Lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) {
                            return line.find("refused a statement with 256 rows") !=
                                   std::string::npos;
                          }),
            1)
      << log.Text();
  EXPECT_NE(log.Text().find("database is locked"), std::string::npos) << log.Text();
  EXPECT_TRUE(exporter_->Grouping()) << log.Text();
  ASSERT_NO_FATAL_FAILURE(group(false));
  ASSERT_NO_FATAL_FAILURE(group(true));
  EXPECT_TRUE(exporter_->Grouping()) << "a group went through between the two refusals";
  EXPECT_EQ(log.Text().find(switched), std::string::npos) << log.Text();
  EXPECT_EQ(Rows(), want);

  ASSERT_NO_FATAL_FAILURE(group(true));
  EXPECT_FALSE(exporter_->Grouping()) << "the second refusal in a row";
  EXPECT_NE(log.Text().find(switched), std::string::npos) << log.Text();
  EXPECT_EQ(Rows(), want);
}

// A database another process holds locked (a sqlite3 shell in BEGIN EXCLUSIVE) for longer than
// the bound: each wait on it ends by the bound (the SQLite driver's own busy time-out is set so
// that its real wait is the bound; before, it waited twice the bound), and each says how long
// it waited. Here two waits: the group's statement, then its first row run on its own. Then
// the lock goes and the messages are written once.
TEST_F(ExprtOdbcTest, AWaitOnALockedDatabaseEndsAtTheBound) {
  constexpr std::chrono::seconds kBound(3);
  const brd_test::ShortWait bound(core::WaitId::OdbcWait, kBound);
  ASSERT_TRUE(Init(Exp(1000)).has_value());
  ASSERT_TRUE(Export("warm"));
  ASSERT_TRUE(exporter_->Commit().has_value()) << exporter_->error_text;
  brd_test::LogCapture log;
  auto holder = std::make_unique<brd_test::SqlitePeer>(Db());
  ASSERT_TRUE(holder->Send("BEGIN EXCLUSIVE;\n"));
  ASSERT_TRUE(brd_test::WaitForReadLock(Db()));
  const auto since = std::chrono::steady_clock::now();
  // A whole group of rows: its statement is refused, and its rows run again one at a time.
  boost::system::result<bool> processed = true;
  for (std::size_t i = 0; i < ExprtOdbc::kGroupRows && processed; ++i) {
    Load("during the lock " + std::to_string(i));
    processed = exporter_->Process();
  }
  auto committed = processed ? exporter_->Commit() : boost::system::result<void>(processed.error());
  const auto waited = std::chrono::steady_clock::now() - since;
  std::printf("the wait on a locked database with a bound of %lld s ended after %lld ms: %s\n",
              static_cast<long long>(kBound.count()),
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()),
              exporter_->error_text.c_str());
  EXPECT_FALSE(committed.has_value()) << "the lock was held throughout";
  // Each of the two waits past the bound by no more than a busy machine's delay, and the new
  // connection between them, which waits for the driver's busy time-out once (half the
  // bound, measured 1.5 s) and then succeeds; before, each wait lasted twice as long.
  EXPECT_LT(waited, 2 * kBound + kBound / 2 + brd_test::BusyBound(std::chrono::milliseconds(150)))
      << log.Text();
  EXPECT_EQ(exporter_->error_text,
            "After waiting 3 s for the data source: [SQLite]database is locked (5) (HY000)");
  EXPECT_NE(log.Text().find("they run again one at a time: After waiting 3 s for the data "
                            "source: [SQLite]database is locked"),
            std::string::npos)
      << log.Text();
  EXPECT_EQ(log.Text().find("failed during disconnect"), std::string::npos)
      << "the wait was said once; its disconnect is no error of its own\n"
      << log.Text();
  ASSERT_TRUE(holder->Finish());
  holder.reset();
  ASSERT_TRUE(Export("after the lock"));
  ASSERT_TRUE(exporter_->Commit().has_value()) << exporter_->error_text;
  EXPECT_EQ(Rows(), "warm\nafter the lock\n") << "the refused ones are the feature's to retry";
}

// A stop while the database is locked: the wait in progress ends by the bound (a cancel does
// not end the SQLite driver's wait, its own time-out does), and no new connection starts
// another wait, so the stop ends within the bound plus a busy machine's delay, far inside a
// service manager's stop limit. Nothing is written; the feature hands the messages over again.
TEST_F(ExprtOdbcTest, AStopDuringAWaitEndsWithinTheBound) {
  constexpr std::chrono::seconds kBound(3);
  const brd_test::ShortWait bound(core::WaitId::OdbcWait, kBound);
  ASSERT_TRUE(Init(Exp(1000)).has_value());
  std::stop_source stop;
  exporter_->SetStopToken(stop.get_token());
  ASSERT_TRUE(Export("warm"));
  ASSERT_TRUE(exporter_->Commit().has_value()) << exporter_->error_text;
  brd_test::SqlitePeer holder(Db());
  ASSERT_TRUE(holder.Send("BEGIN EXCLUSIVE;\n"));
  ASSERT_TRUE(brd_test::WaitForReadLock(Db()));
  // The stop comes first: the whole group still runs into the lock once (the statement was
  // under way), and nothing after it waits again.
  stop.request_stop();
  const auto since = std::chrono::steady_clock::now();
  boost::system::result<bool> processed = true;
  for (std::size_t i = 0; i < ExprtOdbc::kGroupRows && processed; ++i) {
    Load("during the lock " + std::to_string(i));
    processed = exporter_->Process();
  }
  const auto committed =
      processed ? exporter_->Commit() : boost::system::result<void>(processed.error());
  const auto took = std::chrono::steady_clock::now() - since;
  std::printf("a stop during a wait on a locked database (bound %lld s) ended after %lld ms\n",
              static_cast<long long>(kBound.count()),
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  EXPECT_FALSE(committed.has_value());
  EXPECT_LT(took, kBound + brd_test::BusyBound(std::chrono::milliseconds(150)))
      << exporter_->error_text;
  ASSERT_TRUE(holder.Finish());
  EXPECT_EQ(Rows(), "warm\n");
}

// A wait that goes past the bound (here the connection string sets the SQLite driver's own
// time-out, so the driver waits longer than the bound and a cancel does not end it) is
// reported while it lasts, once the bound has passed, not only when it ends.
TEST_F(ExprtOdbcTest, AWaitPastTheBoundIsReportedWhileItLasts) {
  constexpr std::chrono::seconds kBound(1);
  const brd_test::ShortWait bound(core::WaitId::OdbcWait, kBound);
  json::value exp = Exp(0);
  exp.as_object()["connection_string"] = Conn() + ";Timeout=2000";
  ASSERT_TRUE(Init(exp).has_value());
  std::mutex m;
  std::vector<std::pair<std::chrono::steady_clock::duration, std::string>> reports;
  std::chrono::steady_clock::time_point since;
  exporter_->SetWaitReport([&](const std::string& text) {
    std::lock_guard lock(m);
    reports.emplace_back(std::chrono::steady_clock::now() - since, text);
  });
  ASSERT_TRUE(Export("warm"));
  brd_test::SqlitePeer holder(Db());
  ASSERT_TRUE(holder.Send("BEGIN EXCLUSIVE;\n"));
  ASSERT_TRUE(brd_test::WaitForReadLock(Db()));
  since = std::chrono::steady_clock::now();
  Load("during the lock");
  const auto processed = exporter_->Process();
  const auto took = std::chrono::steady_clock::now() - since;
  EXPECT_FALSE(processed.has_value());
  std::lock_guard lock(m);
  ASSERT_EQ(reports.size(), 1u) << "once per wait";
  std::printf("reported after %lld ms of a wait of %lld ms: %s\n",
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(reports[0].first).count()),
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(took).count()),
              reports[0].second.c_str());
  EXPECT_GE(reports[0].first, kBound);
  EXPECT_LT(reports[0].first, took) << "while the wait lasted";
  EXPECT_EQ(reports[0].second,
            "Waiting for the data source for 1 s, past the bound of 1 s; the wait goes on.");
  ASSERT_TRUE(holder.Finish());
}

// The connection string sets the SQLite driver's own busy time-out (60 s) far past the bound
// (3 s), and a cancel does not end the driver's wait: the exporter lets the connection go
// 2 s after the cancel (the driver frees it when it returns, rolled back) and answers the
// error, so no wait of the exporter lasts past the bound by more than that, and a stop during
// the wait ends within the bound plus 5 s. Once the lock goes, every message is written once:
// the rows of the connection let go are rolled back when its driver returns.
TEST_F(ExprtOdbcTest, AWaitTheDriverKeepsPastTheBoundIsLetGoAndAStopEndsSoon) {
  constexpr std::chrono::seconds kBound(3);
  const brd_test::ShortWait bound(core::WaitId::OdbcWait, kBound);
  json::value exp = Exp(1000);
  exp.as_object()["connection_string"] = Conn() + ";Timeout=60000";
  brd_test::LogCapture log;
  std::string want;
  struct Case {
    const char* name;
    bool connected;  // the wait is a statement's (else the connect's)
    bool stop;
  };
  for (const Case& c : {Case{"a statement", true, false}, Case{"a connect", false, false},
                        Case{"a stop during a statement", true, true},
                        Case{"a stop during a connect", false, true}}) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Init(exp).has_value());
    const auto& stopped_at = StopOnWaitReport(c.stop);
    if (c.connected) {
      const std::string warm = std::string("before the lock, ") + c.name;
      want += warm + "\n";
      ASSERT_TRUE(Export(warm));
      ASSERT_TRUE(exporter_->Commit().has_value()) << exporter_->error_text;
    }
    auto holder = std::make_unique<brd_test::SqlitePeer>(Db());
    ASSERT_TRUE(holder->Send("BEGIN EXCLUSIVE;\n"));
    ASSERT_TRUE(brd_test::WaitForReadLock(Db()));
    const std::string text = std::string("during the lock, ") + c.name;
    const auto since = std::chrono::steady_clock::now();
    Load(text);
    auto processed = exporter_->Process();
    const auto committed =
        processed ? exporter_->Commit() : boost::system::result<void>(processed.error());
    const auto ended = std::chrono::steady_clock::now();
    const auto ms = [](auto d) {
      return static_cast<long long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
    };
    std::printf("%s: a wait the driver keeps for 120 s (bound %lld s) ended after %lld ms%s: %s\n",
                c.name, static_cast<long long>(kBound.count()), ms(ended - since),
                stopped_at ? (", " + std::to_string(ms(ended - *stopped_at)) +
                              " ms after the stop").c_str()
                           : "",
                exporter_->error_text.c_str());
    EXPECT_FALSE(committed.has_value()) << "the lock was held throughout";
    EXPECT_NE(exporter_->error_text.find("the connection was let go"), std::string::npos)
        << exporter_->error_text;
    EXPECT_LT(ended - since, kBound + std::chrono::seconds(5) +
                                 brd_test::BusyBound(std::chrono::milliseconds(300)));
    if (c.stop) {
      ASSERT_TRUE(stopped_at.has_value()) << "the wait was reported past the bound";
      EXPECT_LT(ended - *stopped_at,
                detail_odbc::Database::kAbandonGrace +
                    brd_test::BusyBound(std::chrono::milliseconds(300)));
    }
    ASSERT_TRUE(holder->Finish());
    holder.reset();
    // The feature hands the message over again, to this exporter or, after a stop, the next.
    if (c.stop) {
      ASSERT_TRUE(Init(exp).has_value());
    }
    want += text + "\n";
    ASSERT_TRUE(Export(text));
    ASSERT_TRUE(exporter_->Commit().has_value()) << exporter_->error_text;
    EXPECT_EQ(Rows(), want);
  }
  // The connections let go ended when their driver returned; what they held was rolled back.
  exporter_.reset();
  EXPECT_EQ(log.Text().find("Rolling back uncommitted work on teardown"), std::string::npos)
      << "the transaction of a connection let go went with it\n"
      << log.Text();
  ASSERT_EQ(RunSqlite(Db(), "BEGIN EXCLUSIVE; COMMIT;").exit_code, 0);
  EXPECT_EQ(Rows(), want);
}

// A reader holds the database (a sqlite3 shell inside a read transaction) when the exporter
// commits: the commit waits on it as a statement waits on a lock, and the driver's own busy
// time-out in the string is far past the bound, so the commit is let go 4 s past the bound (2 s
// after a stop). Whether the data source committed is then unknown until the driver answers:
// meanwhile every commit fails at once, without a wait, and writes nothing again. The answer
// settles it: a commit the driver completes once the reader goes is the transaction's commit,
// one it refuses is replayed; each message is written once. An exporter torn down before the
// answer (a stop) names the messages the next start hands over again, which stand twice if the
// commit was completed after all. Before, the commit waited for the driver's own time-out.
TEST_F(ExprtOdbcTest, ACommitTheDriverKeepsPastTheBoundIsLetGoAndSettledByItsAnswer) {
  constexpr std::chrono::seconds kBound(1);
  const brd_test::ShortWait bound(core::WaitId::OdbcWait, kBound);
  const auto ms = [](auto d) {
    return static_cast<long long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
  };
  struct Case {
    const char* name;
    const char* timeout;  // the driver's own busy time-out, waited twice
    enum { ReaderGoes, DriverRefuses, Stop } end;
  };
  brd_test::LogCapture log;
  std::string want;
  for (const Case& c : {Case{"the exporter's own time-out", nullptr, Case::DriverRefuses},
                        Case{"the reader goes", "60000", Case::ReaderGoes},
                        Case{"the driver refuses", "4000", Case::DriverRefuses},
                        Case{"a stop", "60000", Case::Stop}}) {
    SCOPED_TRACE(c.name);
    // A connection the case before let go may still hold its lock until its driver returns:
    // the reader's lock would then not be taken, and the lock seen below would be that one's.
    ASSERT_TRUE(brd_test::WaitForNoLock(Db()));
    json::value exp = Exp(1000);
    if (c.timeout != nullptr)
      exp.as_object()["connection_string"] = Conn() + ";Timeout=" + c.timeout;
    ASSERT_TRUE(Init(exp).has_value());
    const auto& stopped_at = StopOnWaitReport(c.end == Case::Stop);
    ASSERT_TRUE(Export(std::string("warm, ") + c.name));
    ASSERT_TRUE(exporter_->Commit().has_value()) << exporter_->error_text;
    want += std::string("warm, ") + c.name + "\n";
    auto reader = std::make_unique<brd_test::SqlitePeer>(Db());
    ASSERT_TRUE(reader->Send("BEGIN; SELECT COUNT(*) FROM t;\n"));
    ASSERT_TRUE(brd_test::WaitForCommitLock(Db()));
    const std::vector<std::string> texts = {std::string("one, ") + c.name,
                                            std::string("two, ") + c.name};
    for (const std::string& text : texts) ASSERT_TRUE(Export(text));
    const auto since = std::chrono::steady_clock::now();
    auto committed = exporter_->Commit();
    const auto took = std::chrono::steady_clock::now() - since;
    std::printf("%s: a commit the driver keeps (Timeout=%s, bound %lld s) ended after %lld ms%s: "
                "%s\n",
                c.name, c.timeout != nullptr ? c.timeout : "half the bound", static_cast<long long>(kBound.count()), ms(took),
                stopped_at ? (", " + std::to_string(ms(since + took - *stopped_at)) +
                              " ms after the stop").c_str()
                           : "",
                exporter_->error_text.c_str());
    ASSERT_FALSE(committed.has_value()) << "the reader held the database throughout";
    if (c.timeout == nullptr) {
      // The driver ends the wait at the bound and refuses the commit: no outcome to wait for.
      EXPECT_EQ(exporter_->error_text,
                "After waiting 1 s for the data source: [SQLite]database is locked (HY000)");
      EXPECT_LT(took, kBound + brd_test::BusyBound(std::chrono::milliseconds(300)));
      EXPECT_EQ(log.Text().find("failed after commit error"), std::string::npos) << log.Text();
      // Rolled back and closed: the reader's lock is the only one left, and once it goes the
      // next commit writes the messages again, once. Before, the refused commit was committed
      // again when automatic commit went back on, the rollback did nothing, and the connection,
      // refusing to close, kept its lock for the life of the process.
      ASSERT_TRUE(reader->Finish());
      reader.reset();
      ASSERT_TRUE(exporter_->Commit().has_value()) << exporter_->error_text << log.Text();
      want += texts[0] + "\n" + texts[1] + "\n";
      EXPECT_EQ(Rows(), want);
      continue;
    }
    EXPECT_NE(exporter_->error_text.find("neither at the time-out of 1 s nor at a cancel; the "
                                         "connection was let go, and whether the data source "
                                         "committed is known when the driver returns"),
              std::string::npos)
        << exporter_->error_text;
    EXPECT_LT(took, kBound + std::chrono::seconds(4) +
                        brd_test::BusyBound(std::chrono::milliseconds(300)));
    if (c.end == Case::Stop) {
      ASSERT_TRUE(stopped_at.has_value()) << "the wait was reported past the bound";
      EXPECT_LT(since + took - *stopped_at,
                detail_odbc::Database::kAbandonGrace +
                    brd_test::BusyBound(std::chrono::milliseconds(300)));
      // The feature is stopped; the commit it let go is still the driver's.
      exporter_.reset();
      EXPECT_NE(log.Text().find("[ODBC] The commit of 2 messages that was let go after waiting"),
                std::string::npos)
          << log.Text();
      EXPECT_NE(log.Text().find("they are handed over again at the next start and stand twice "
                                "if the data source commits them."),
                std::string::npos)
          << log.Text();
      // The reader goes: the driver still completes the commit (the server's process lives on
      // after a feature's stop), and the next start writes the messages again, as named.
      ASSERT_TRUE(reader->Finish());
      ASSERT_TRUE(brd_test::WaitUntil(
          [&] { return Rows() == want + texts[0] + "\n" + texts[1] + "\n"; },
          std::chrono::seconds(30)))
          << Rows();
      ASSERT_TRUE(Init(exp).has_value());
      for (const std::string& text : texts) ASSERT_TRUE(Export(text));
      ASSERT_TRUE(exporter_->Commit().has_value()) << exporter_->error_text;
      want += texts[0] + "\n" + texts[1] + "\n" + texts[0] + "\n" + texts[1] + "\n";
      EXPECT_EQ(Rows(), want);
      continue;
    }
    if (c.end == Case::ReaderGoes) {
      // Unknown (the driver waits 120 s): a commit asked for now fails at once, says so and
      // writes nothing; nor does a message join the transaction.
      const auto again = std::chrono::steady_clock::now();
      committed = exporter_->Commit();
      EXPECT_FALSE(committed.has_value());
      EXPECT_LT(std::chrono::steady_clock::now() - again,
                brd_test::BusyBound(std::chrono::milliseconds(100)));
      EXPECT_NE(exporter_->error_text.find("the driver has not answered whether the data "
                                           "source committed them"),
                std::string::npos)
          << exporter_->error_text;
      Load("not before the answer");
      EXPECT_FALSE(exporter_->Process().has_value()) << "nothing joins an unknown transaction";
    } else {
      // The driver gives up while the reader still holds the database: the commit is known to
      // have failed (rolled back), and the next commit writes the messages again, into the same
      // lock (let go again), until the reader goes.
      ASSERT_TRUE(brd_test::WaitUntil(
          [&] {
            (void)exporter_->Commit();
            return log.Text().find("did not complete the commit of 2 messages") !=
                   std::string::npos;
          },
          std::chrono::seconds(60)))
          << log.Text();
      std::printf("the driver's refusal was known %lld ms after the commit began\n",
                  ms(std::chrono::steady_clock::now() - since));
    }
    ASSERT_TRUE(reader->Finish());
    reader.reset();
    ASSERT_TRUE(brd_test::WaitUntil([&] { return exporter_->Commit().has_value(); },
                                    std::chrono::seconds(60)))
        << exporter_->error_text << "\n"
        << log.Text();
    want += texts[0] + "\n" + texts[1] + "\n";
    EXPECT_EQ(Rows(), want);
    ASSERT_TRUE(Export(std::string("after, ") + c.name));
    ASSERT_TRUE(exporter_->Commit().has_value()) << exporter_->error_text;
    want += std::string("after, ") + c.name + "\n";
    EXPECT_EQ(Rows(), want) << "each once";
  }
  EXPECT_NE(log.Text().find("The data source completed the commit of 2 messages that was let "
                            "go; they are stored once."),
            std::string::npos)
      << log.Text();
}

// Secret references in connection strings, without a driver: what reaches the driver.
TEST_F(ExprtOdbcTest, AWholeValueSecretIsBraceQuotedAndAnyOtherExpandsAsItIs) {
  const fs::path secrets = core::GetSecretsDir(true);
  ASSERT_TRUE(core::Secrets::Write(secrets, "semi", "", "se;cret"));
  ASSERT_TRUE(core::Secrets::Write(secrets, "close", "", "a}b}"));
  ASSERT_TRUE(core::Secrets::Write(secrets, "open", "", "{ab"));
  ASSERT_TRUE(core::Secrets::Write(secrets, "equals", "", "k=v;DSN=other"));
  ASSERT_TRUE(core::Secrets::Write(secrets, "spaces", "", " spaced out "));
  ASSERT_TRUE(core::Secrets::Write(secrets, "plain", "", "plain"));
  struct Case {
    const char* name;
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"semicolon", "DSN=x;PWD=%semi%;", "DSN=x;PWD={se;cret};"},
      {"closing braces doubled", "PWD=%close%", "PWD={a}}b}}}"},
      {"opening brace", "PWD=%open%;UID=u", "PWD={{ab};UID=u"},
      {"equals and a second attribute", "UID=u;PWD=%equals%", "UID=u;PWD={k=v;DSN=other}"},
      {"spaces kept inside", "PWD=%spaces%;", "PWD={ spaced out };"},
      {"plain value quoted too", "PWD=%plain%", "PWD={plain}"},
      {"spaces around the reference", "PWD = %semi% ;", "PWD = {se;cret} ;"},
      {"already braced: left as written", "PWD={%semi%};", "PWD={se;cret};"},
      {"part of a longer value", "PWD=pre%plain%post;", "PWD=preplainpost;"},
      {"missing secret", "PWD=%nosuch%;", "PWD=%nosuch%;"},
      {"two references in one value", "PWD=%plain%%plain%", "PWD=plainplain"},
      {"after a braced driver name", "DRIVER={My;Driver};PWD=%semi%",
       "DRIVER={My;Driver};PWD={se;cret}"},
      {"prefix kept for the caller", "ODBC;DSN=x;PWD=%semi%", "ODBC;DSN=x;PWD={se;cret}"},
      {"key without a value", "%plain%;PWD=%plain%", "plain;PWD={plain}"},
      {"no references", "DRIVER=SQLite3;Database=/tmp/a.db", "DRIVER=SQLite3;Database=/tmp/a.db"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ExpandConnectionSecrets(c.in), c.out);
  }
  // The exporter hands the quoted form to the driver.
  json::value exp = Exp(10);
  exp.as_object()["connection_string"] = "ODBC;" + Conn() + "PWD=%semi%;";
  ASSERT_TRUE(Init(exp).has_value());
  EXPECT_EQ(exporter_->ConnectionString(), core::Utf8ToWide(Conn() + "PWD={se;cret};"));
}

TEST_F(ExprtOdbcTest, ADriverThatTakesTheConnectionTimeoutCausesNoWarning) {
  brd_test::LogCapture log;
  ASSERT_TRUE(Init(Exp(10)).has_value());
  EXPECT_TRUE(Export("one"));
  ASSERT_TRUE(exporter_->Commit().has_value());
  EXPECT_EQ(log.Text().find("Connection timeout"), std::string::npos) << log.Text();
}

// A private PostgreSQL server through its ODBC driver, the password a stored secret.
class ExprtOdbcPgTest : public ExprtOdbcTest {
 protected:
  void SetUp() override {
    brd_test::DataRootTest::SetUp();
    if (const std::string missing = brd_test::PgCluster::Unavailable(); !missing.empty())
      GTEST_SKIP() << missing;
    const std::string why = pg_.Start(kFirstPassword);
    ASSERT_TRUE(why.empty()) << why;
    ASSERT_EQ(pg_.Psql("CREATE TABLE t(id BIGSERIAL PRIMARY KEY, msg TEXT NOT NULL CHECK "
                       "(msg <> 'bad'), sev INTEGER);")
                  .exit_code,
              0);
  }
  void SetPassword(const std::string& password) {
    std::string quoted;
    for (const char c : password) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    const brd_test::ToolResult altered =
        pg_.Psql("ALTER ROLE brindle PASSWORD '" + quoted + "';");
    ASSERT_EQ(altered.exit_code, 0) << altered.out;
    // The stored value changes as an administrator changes it: removed, then stored anew.
    (void)core::Secrets::Remove(core::GetSecretsDir(true), "pg");
    ASSERT_TRUE(core::Secrets::Write(core::GetSecretsDir(true), "pg", "", password));
  }
  json::value PgExp(const std::string& password_attribute, int per_transaction = 10) const {
    json::value exp = Exp(per_transaction);
    exp.as_object()["connection_string"] = pg_.ConnectionString() + password_attribute;
    return exp;
  }
  std::string PgRows() const { return pg_.Psql("SELECT msg FROM t ORDER BY id;").out; }

  static constexpr const char* kFirstPassword = "first;pass}word";
  brd_test::PgCluster pg_;
};

TEST_F(ExprtOdbcPgTest, AnyPasswordConnectsAsAWholeValueSecret) {
  const char* passwords[] = {"se;cret", "a}b}", "{ab", "k=v;UID=nobody", " spaced out ",
                             "all;}{= '\"\\%", "\xC3\xBC\xF0\x9F\x98\x80;x"};
  std::string want;
  for (const char* password : passwords) {
    SCOPED_TRACE(password);
    ASSERT_NO_FATAL_FAILURE(SetPassword(password));
    ASSERT_TRUE(Init(PgExp("PWD=%pg%;")).has_value());
    Load(password);
    auto r = exporter_->Process();
    ASSERT_TRUE(r.has_value()) << exporter_->error_text;
    ASSERT_TRUE(exporter_->Commit().has_value()) << exporter_->error_text;
    want += std::string(password) + "\n";
  }
  EXPECT_EQ(PgRows(), want);

  // Braces written in the configuration stay as they are: the value goes in unchanged.
  ASSERT_NO_FATAL_FAILURE(SetPassword("in;braces"));
  ASSERT_TRUE(Init(PgExp("PWD={%pg%};")).has_value());
  EXPECT_TRUE(Export("braced"));
  ASSERT_TRUE(exporter_->Commit().has_value()) << exporter_->error_text;
  EXPECT_EQ(PgRows(), want + "braced\n");
}

TEST_F(ExprtOdbcPgTest, ARefusedConnectionTimeoutIsLoggedOncePerExporter) {
  ASSERT_NO_FATAL_FAILURE(SetPassword(kFirstPassword));
  brd_test::LogCapture log;
  ASSERT_TRUE(Init(PgExp("PWD=%pg%;")).has_value());
  // Every refused row closes the connection; the commit after it connects again.
  for (int round = 0; round < 3; ++round) {
    EXPECT_TRUE(Export("row " + std::to_string(round)));
    Load("bad");
    ASSERT_FALSE(exporter_->Process().has_value());
    ASSERT_TRUE(exporter_->Commit().has_value()) << exporter_->error_text;
  }
  EXPECT_EQ(PgRows(), "row 0\nrow 1\nrow 2\n");
  const auto lines = log.Lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) {
                            return l.find("Connection timeout was not accepted") !=
                                   std::string::npos;
                          }),
            1)
      << log.Text();
  // A new exporter (the feature configured again) says it again, once.
  ASSERT_TRUE(Init(PgExp("PWD=%pg%;")).has_value());
  EXPECT_TRUE(Export("again"));
  ASSERT_TRUE(exporter_->Commit().has_value());
  const auto after = log.Lines();
  EXPECT_EQ(std::count_if(after.begin(), after.end(),
                          [](const std::string& l) {
                            return l == "W [ODBC] Connection timeout was not accepted (-1).";
                          }),
            2)
      << log.Text();
}

// The table and the command of the PostgreSQL example in docs/exporters.md.
constexpr char kDocTable[] =
    "CREATE TABLE syslog (id BIGSERIAL PRIMARY KEY, received TIMESTAMPTZ NOT NULL, host TEXT "
    "NOT NULL, sev SMALLINT NOT NULL, msg TEXT NOT NULL, UNIQUE (received, host));";
constexpr char kDocCommand[] =
    "INSERT INTO syslog(received, host, sev, msg) VALUES ('{RECEIVED_UTC}', "
    "'{ORIGINATOR_NAME}', {SEVERITY_NUM}, '{MESSAGE}') ON CONFLICT (received, host) DO NOTHING;";

TEST_F(ExprtOdbcPgTest, RepeatedRowsAreSkippedByAUniqueKeyAlsoSeveralPerStatement) {
  // The documented way to make a message exported twice harmless: a unique key and ON
  // CONFLICT DO NOTHING. Repeats inside one multi-row statement and across statements are
  // skipped as they are row by row.
  ASSERT_NO_FATAL_FAILURE(SetPassword(kFirstPassword));
  ASSERT_EQ(pg_.Psql(kDocTable).exit_code, 0);
  json::value exp = PgExp("PWD=%pg%;", 1000);
  exp.as_object()["commands"] = json::array{json::object{{"format", kDocCommand}}};
  ASSERT_TRUE(Init(exp).has_value());
  const std::int64_t start = 1709647629000000;  // 2024-03-05T14:07:09Z
  const auto export_at = [&](int i) {
    strg::Message m;
    m.time = start + i;
    m.text = "m" + std::to_string(i);
    m.originator = 1;
    m.severity = 3;
    m.facility = 1;
    enclosure_.Load(m);
    auto r = exporter_->Process();
    ASSERT_TRUE(r.has_value()) << exporter_->error_text;
  };
  std::string want;
  for (int i = 0; i < 450; ++i) {
    ASSERT_NO_FATAL_FAILURE(export_at(i));
    if (i == 100) {
      ASSERT_NO_FATAL_FAILURE(export_at(i));  // twice in one statement
    }
    want += "m" + std::to_string(i) + "|3\n";
  }
  ASSERT_TRUE(exporter_->Commit().has_value()) << exporter_->error_text;
  // The commit's answer lost: the feature hands the last messages over again, then new ones.
  for (int i = 400; i < 500; ++i) ASSERT_NO_FATAL_FAILURE(export_at(i));
  for (int i = 450; i < 500; ++i) want += "m" + std::to_string(i) + "|3\n";
  ASSERT_TRUE(exporter_->Commit().has_value()) << exporter_->error_text;
  EXPECT_EQ(pg_.Psql("SELECT msg, sev FROM syslog ORDER BY id;").out, want);
  EXPECT_EQ(pg_.Psql("SELECT min(received) = '2024-03-05T14:07:09Z', "
                     "max(received) - min(received) FROM syslog;")
                .out,
            "t|00:00:00.000499\n");
}

}  // namespace
}  // namespace feature
