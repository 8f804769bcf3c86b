/*
 * Runs report templates over a small message storage and compares the page, file name, counts,
 * error text and scratch database that come out. Generate is the common path: it stores messages,
 * builds a fresh enclosure and generator, then calls Init, OnMessage for each stored message and
 * Finalize; Page wraps it for templates that need no messages. Tests that set limits or a stop
 * test build the generator themselves, before Init. The storage lives for a whole test, so
 * messages of one case are still there for the next, and cases stay apart by their time ranges.
 */
#include "report/generator.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/core_common.h"
#include "report/template_json.h"
#include "syslog/enclosure.h"
#include "tests/support/data_root.h"
#include "tests/support/files.h"
#include "tests/support/log_capture.h"
#include "tests/support/report_fixture.h"
#include "tests/support/run_tool.h"
#include "tests/support/short_wait.h"
#include "tests/report/report_times.h"

namespace {

namespace fs = std::filesystem;
using report::Template;
using std::int64_t;

// 2024-03-01T10:00:00 UTC; the storage's zone is UTC, so local seconds are UTC seconds here.
using brd_test::kT0;
// kT0 is 36000 s later, so the day that starts here holds the messages Msg places from 10:00 on.
constexpr int64_t kDay0 = 1709251200;  // 2024-03-01T00:00:00
// Ranges given to the generator are in seconds, while stored messages and the storage's Read
// bounds are in microseconds.
constexpr int64_t kMicros = 1000000;

// Missing parent folders are made first, since an ofstream does not create them. The temporary
// stream closes at the end of its statement, so the text is on disk before a generator reads it.
void WriteTestFile(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The other fields keep the defaults of Template, so tests add commands, cmd_post, a file name or
// the dump flag to the value this returns.
Template WithBody(std::string body, std::string cmd_pre = {}) {
  Template t;
  t.output.body = std::move(body);
  t.collector.cmd_pre = std::move(cmd_pre);
  return t;
}

class GeneratorTest : public brd_test::DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    storage_ = std::make_unique<brd_test::ReportStorage>(brd_test::DataDir() / "storage");
    alpha_ = storage_->AddOriginator("10.0.0.1", "alpha");
    beta_ = storage_->AddOriginator("10.0.0.2", "beta");
  }
  // Goes in reverse order of construction: the generator was built on the enclosure, and the
  // enclosure on the storage's index.
  void TearDown() override {
    gen_.reset();
    enc_.reset();
    storage_.reset();
    DataRootTest::TearDown();
  }

  // Stores `messages`, then runs a report of `t` over [from, until) as the report task does:
  // Init, the stored messages through the enclosure, Finalize. False at the first failing step.
  bool Generate(const Template& t, int64_t from, int64_t until,
                const std::vector<strg::Message>& messages = {},
                const std::vector<fs::path>& includes = {}, int64_t generated = kT0) {
    // An empty list leaves the storage as it is, so a test can write its messages once and then
    // run several templates or ranges over them.
    if (!messages.empty()) storage_->Write(messages);
    enc_ = std::make_unique<syslog::Enclosure>(&storage_->Index());
    gen_ = std::make_unique<report::Generator>(*enc_, t);
    // The third argument is the length of the range, which decides the sampling unit. After a
    // false return the reason is in gen_->Error(), and gen_ stays alive so that a test can still
    // look at its counts and database.
    if (!gen_->Init(from, until, until - from)) return false;
    // Open range ends read everything (the task resolves them before it reads).
    auto micros = [](int64_t s) {
      // The limit is 9223372036854, the largest number of seconds whose microseconds fit in 64
      // bits. Beyond it the product would overflow, so an open upper end becomes the maximum and
      // an open lower end becomes 0; kT0 simply becomes 1709287200000000.
      constexpr int64_t kLimit = std::numeric_limits<int64_t>::max() / kMicros;
      return s > kLimit ? std::numeric_limits<int64_t>::max() : s < -kLimit ? 0 : s * kMicros;
    };
    for (const strg::Message& m : storage_->Read(micros(from), micros(until))) {
      // OnMessage takes no argument: it works on what the enclosure holds, so Load has to come
      // first. After a failure the remaining messages are neither loaded nor counted, and Finalize
      // is not reached.
      enc_->Load(m);
      if (!gen_->OnMessage()) return false;
    }
    return gen_->Finalize(generated, includes);
  }
  // The page of a template over one day without messages.
  std::string Page(const Template& t, const std::vector<fs::path>& includes = {}) {
    // A failure comes back as text, so a comparison with an expected page prints the generator's
    // error, and a test can expect an error by its "failed: " prefix.
    if (!Generate(t, kDay0, kDay0 + 86400, {}, includes)) return "failed: " + gen_->Error();
    return gen_->OutputBody();
  }
  // The second is an offset from kT0, not a time of its own: 5 gives 10:00:05 and 3700 gives
  // 11:01:40.
  strg::Message Msg(int64_t second, int64_t originator, int severity, std::string text) {
    return brd_test::StoredMessage((kT0 + second) * kMicros, originator, severity,
                                   std::move(text));
  }

  std::unique_ptr<brd_test::ReportStorage> storage_;
  std::unique_ptr<syslog::Enclosure> enc_;
  std::unique_ptr<report::Generator> gen_;
  int64_t alpha_ = -1;
  int64_t beta_ = -1;
};

// The unit is checked in three places: the sampled timestamp a command stores, the interval put
// into cmd_pre, and the interval tag in the body.
TEST_F(GeneratorTest, SamplingUnitFollowsTheRangeLength) {
  Template t = WithBody(
      "{{EXECUTE SELECT t FROM s ORDER BY rowid LIMIT 1}}{0}{{END}}|"
      "{{EXECUTE SELECT v FROM i}}{0}{{END}}|{SAMPLING_INTERVAL}",
      "CREATE TABLE s(t TEXT); CREATE TABLE i AS SELECT '{SAMPLING_INTERVAL}' AS v;");
  // The command adds a row for each message, so ranges that reach past 200 s give the table two
  // rows. The body reads the lowest rowid, which belongs to the message at 77 s.
  t.collector.cmds = {{"", "INSERT INTO s VALUES('{SAMPLED_TIMESTAMP}')"}};
  // 10:01:17.25: the sample of a second holds no fraction.
  storage_->Write({brd_test::StoredMessage((kT0 + 77) * kMicros + 250000, alpha_, 3, "first"),
                   Msg(200, alpha_, 3, "later")});
  struct Case {
    int64_t length;
    std::string page;
  };
  // The lengths sit on both sides of the limits 120 s, 7200 s (two hours) and 432000 s (five
  // days). A length equal to a limit keeps the finer unit and one second more takes the next:
  // 10:01:17 is cut to 10:01:00, then to 10:00:00, then to midnight.
  const Case cases[] = {
      {120, "2024-03-01T10:01:17|+00:00:01|+00:00:01"},
      {121, "2024-03-01T10:01:00|+00:01:00|+00:01:00"},
      {7200, "2024-03-01T10:01:00|+00:01:00|+00:01:00"},
      {7201, "2024-03-01T10:00:00|+01:00:00|+01:00:00"},
      {432000, "2024-03-01T10:00:00|+01:00:00|+01:00:00"},
      {432001, "2024-03-01T00:00:00|+1 day|+1 day"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    ASSERT_TRUE(Generate(t, kT0, kT0 + c.length)) << gen_->Error();
    EXPECT_EQ(gen_->OutputBody(), c.page);
    // The accessor has to agree with the tag, so it is compared with the text after the last bar,
    // such as "+1 day" in the last case.
    EXPECT_EQ(gen_->SamplingInterval(), c.page.substr(c.page.rfind('|') + 1));
  }
}

TEST_F(GeneratorTest, TimeTags) {
  struct Case {
    const char* body;
    std::string page;
  };
  // The range is the second day of 1970, so FROM is 86400 and TO is 172800. "%Q" prints
  // microseconds, hence 86400000000. A tag with no format, an empty one or stray letters after its
  // name falls back to the default format, while a tag without its closing brace stays as written.
  // One day is longer than two hours, so the sampling interval is an hour.
  const Case cases[] = {
      {"{FROM|%Q}", "86400000000"},
      {"{FROM}", "1970-01-02T00:00:00"},
      {"{FROM|}", "1970-01-02T00:00:00"},
      {"{FROMX}", "1970-01-02T00:00:00"},
      {"{FROM|%d.%m.%Y}", "02.01.1970"},
      {"{FROM|%d", "{FROM|%d"},
      {"a{FROM}b{FROM|%Y}c", "a1970-01-02T00:00:00b1970c"},
      {"{TO|%Y-%m-%d %H:%M}", "1970-01-03 00:00"},
      {"{GENERATED|%Q} {GENERATED}", "1709287200000000 2024-03-01T10:00:00"},
      {"{N} {BYTES} {SAMPLING_INTERVAL}", "0 0 +01:00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Template t = WithBody(c.body);
    t.output.filename = "r-{GENERATED|%Y%m%d}-{FROM}.html";
    ASSERT_TRUE(Generate(t, 86400, 2 * 86400)) << gen_->Error();
    EXPECT_EQ(gen_->OutputBody(), c.page);
    // The file name takes only the time of generation.
    EXPECT_EQ(gen_->OutputFilename(), "r-20240301-{FROM}.html");
  }
}

TEST_F(GeneratorTest, TimeTagThatCannotBeFormattedFails) {
  ASSERT_FALSE(Generate(WithBody("{FROM|%z}"), kT0, kT0 + 60));
  EXPECT_TRUE(gen_->Error().starts_with("Failed to format time tag: ")) << gen_->Error();
  // An open range end has no calendar text; "%Q" still gives its number.
  ASSERT_FALSE(Generate(WithBody("{TO}"), kT0, std::numeric_limits<int64_t>::max()));
  EXPECT_EQ(gen_->Error(), "Failed to format time tag: the time is outside the years 1 to 9999");
  ASSERT_TRUE(Generate(WithBody("{FROM|%Q}"), std::numeric_limits<int64_t>::min(), kT0));
  // The expected number is the seconds with six zeros behind them. The microseconds of this open
  // start do not fit in 64 bits, so a plain int64_t product could not print it.
  EXPECT_EQ(gen_->OutputBody(), "-9223372036854775808000000");
  // A tag in cmd_pre fails with the same prefix as one in the body, not with "Failed to initialize
  // (SQL)", which is kept for errors of the SQL itself.
  Template pre = WithBody("", "SELECT '{TO|%Z}';");
  ASSERT_FALSE(Generate(pre, kT0, kT0 + 60));
  EXPECT_TRUE(gen_->Error().starts_with("Failed to format time tag: ")) << gen_->Error();
}

// A block is replaced by its inner text once per row, with {0}, {1} and so on filled from the
// columns and escaped for HTML. The two kinds of failure differ: a query that does not prepare
// stays in the page together with everything after it, even a good block, while one that fails
// during a step is replaced by the rows it gave until then. Neither makes Finalize fail.
TEST_F(GeneratorTest, QueryBlocks) {
  const std::string pre =
      "CREATE TABLE t(a, b); INSERT INTO t VALUES(1, 'one'), (2, NULL), (3, 2.5);";
  struct Case {
    const char* name;
    const char* body;
    std::string page;
  };
  // In the case of inserted rows, char(125, 125) makes "}}" at run time; written out, it would end
  // the tag in the middle of its own query. The value it builds looks like a block and must reach
  // the page untouched. In the last case abs gets the smallest 64-bit integer, which has no
  // positive counterpart, so SQLite reports an overflow while stepping.
  const Case cases[] = {
      {"html escape, backslashes as stored",
       R"({{EXECUTE SELECT 'a\b', '<x>'}}[{0}|{1}]{{END}})", R"([a\b|&lt;x&gt;])"},
      {"rows in order, NULL empty, numbers as text",
       "<{{EXECUTE SELECT a, b FROM t ORDER BY a}}({0}:{1}){{END}}>", "<(1:one)(2:)(3:2.5)>"},
      {"quotes", R"({{EXECUTE SELECT 'a"b''c'}}{0}{{END}})", "a&quot;b&#39;c"},
      {"no rows remove the block", "A{{EXECUTE SELECT a FROM t WHERE a > 9}}row{{END}}B", "AB"},
      {"a value is not scanned again", "{{EXECUTE SELECT '{1}', 'z'}}{0}{1}{{END}}", "{1}z"},
      {"inserted rows are not expanded again",
       "{{EXECUTE SELECT '{{EXECUTE SELECT 1' || char(125, 125) || 'x{{END' || "
       "char(125, 125)}}{0}{{END}}",
       "{{EXECUTE SELECT 1}}x{{END}}"},
      {"unknown placeholders stay", "{{EXECUTE SELECT 5}}{0}{1}{00}{x}{}{{END}}",
       "5{1}{00}{x}{}"},
      {"one leading CR LF dropped", "{{EXECUTE \r\nSELECT 7}}{0}{{END}}", "7"},
      {"one leading LF dropped", "{{EXECUTE \nSELECT 8}}{0}{{END}}", "8"},
      {"counters expand first", "{{EXECUTE SELECT '{N}', '{FROM|%Y}'}}{0}/{1}{{END}}",
       "0/2024"},
      {"a block that does not prepare stays with the rest",
       "{{EXECUTE SELECT 1}}{0}{{END}}|{{EXECUTE SELEC 1}}r{{END}}|"
       "{{EXECUTE SELECT 2}}{0}{{END}}",
       "1|{{EXECUTE SELEC 1}}r{{END}}|{{EXECUTE SELECT 2}}{0}{{END}}"},
      {"a block without its end stays", "{{EXECUTE SELECT 1}}{0}", "{{EXECUTE SELECT 1}}{0}"},
      {"a block without its closing braces stays", "{{EXECUTE SELECT 1{0}{{END",
       "{{EXECUTE SELECT 1{0}{{END"},
      {"a failing step ends the rows", "[{{EXECUTE SELECT abs(-9223372036854775807 - 1)}}x{{END}}]",
       "[]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Page(WithBody(c.body, pre)), c.page);
  }
}

TEST_F(GeneratorTest, CollectorCommandsCountEveryMessage) {
  Template t = WithBody(
      "{N}/{BYTES}/{{EXECUTE SELECT group_concat(m, ';') FROM errs}}{0}{{END}}/"
      "{{EXECUTE SELECT n, b, s FROM post}}{0},{1},{2}{{END}}",
      "CREATE TABLE errs(m TEXT);");
  // Severity 6 fails the filter, so errs gets two rows out of three messages. EscSQL doubles the
  // quote in "it's bad", which would otherwise end the literal early; the page then shows that
  // quote as &#39;.
  t.collector.cmds = {{"{SEVERITY_NUM} <= 3", "INSERT INTO errs VALUES('{RAW_MESSAGE|EscSQL}')"}};
  // cmd_post runs after the last message, so {N} and {BYTES} already hold the totals, 3 and 19.
  // The range of 3600 s samples by minute.
  t.collector.cmd_post =
      "CREATE TABLE post AS SELECT {N} AS n, {BYTES} AS b, '{SAMPLING_INTERVAL}' AS s;";
  // Three messages, 9 + 2 + 8 bytes; the second passes no command and still counts.
  ASSERT_TRUE(Generate(t, kT0, kT0 + 3600,
                       {Msg(1, alpha_, 3, "disk full"), Msg(2, alpha_, 6, "ok"),
                        Msg(3, beta_, 2, "it's bad")}))
      << gen_->Error();
  EXPECT_EQ(gen_->Count(), 3u);
  EXPECT_EQ(gen_->Bytes(), 19u);
  EXPECT_EQ(gen_->OutputBody(), "3/19/disk full;it&#39;s bad/3,19,+00:01:00");
}

// The rows of a one-column query on the generator's scratch database, ";"-joined.
std::string Rows(sqlite3* db, const std::string& sql) {
  std::string out;
  // The callback runs once per row and returns 0 to let the query go on. No error text is asked
  // for: a failing query gives a shorter or empty string, which then shows up in the caller's
  // comparison.
  sqlite3_exec(
      db, sql.c_str(),
      [](void* p, int, char** values, char**) {
        auto* text = static_cast<std::string*>(p);
        if (!text->empty()) *text += ";";
        *text += values[0] != nullptr ? values[0] : "NULL";
        return 0;
      },
      &out, nullptr);
  return out;
}

TEST_F(GeneratorTest, FailingCommandStopsTheMessage) {
  Template t = WithBody("", "CREATE TABLE seen(x);");
  t.collector.cmds = {{"", "INSERT INTO seen VALUES('first')"},
                      {"", "INSERT INTO nope VALUES(1)"},
                      {"", "INSERT INTO seen VALUES('third')"}};
  // The second command fails, so the third is not run. The row of the first stays, since the
  // failure does not undo what came before it, and the message is not counted because not all its
  // commands succeeded.
  ASSERT_FALSE(Generate(t, kT0, kT0 + 60, {Msg(1, alpha_, 3, "m")}));
  EXPECT_EQ(gen_->Error(), "Failed to execute SQL command: no such table: nope");
  EXPECT_EQ(gen_->Count(), 0u);
  EXPECT_EQ(Rows(gen_->Database(), "SELECT x FROM seen"), "first");
}

// Modifiers that grow text compound (each EscSQL doubles the quotes): a command or filter that
// would ask for gigabytes ends the run at the rendering bounds, quickly, with a text that says
// so; one within the bounds runs as written.
TEST_F(GeneratorTest, CompoundingModifiersEndTheRunAtTheRenderingBounds) {
  std::string quotes;
  for (int i = 0; i < 33; ++i) quotes += "it's ";
  storage_->Write({Msg(1, alpha_, 3, quotes)});
  // The message holds 33 quotes, and 28 doublings would make 33 * 2^28 of them, about 8.9 billion
  // bytes against a bound of 16777216.
  std::string doubling = "{MESSAGE";
  for (int i = 0; i < 28; ++i) doubling += "|EscSQL";
  doubling += "}";
  const std::string too_much =
      "Failed to render an SQL command: a template renders more than 16777216 bytes";
  struct Case {
    const char* name;
    std::string filter;
    std::string cmd;
    std::string result;  // the error, or the stored row when the run completes
  };
  // In the last case two EscSQL turn "it's " into eight bytes with four quotes, and |16 keeps
  // exactly two such pieces. The cut falls outside a run of quotes, so the literal stays closed;
  // reading it, SQLite halves the quotes again, which leaves two per piece.
  const Case cases[] = {
      {"in a command", "", "INSERT INTO seen VALUES('" + doubling + "')", too_much},
      {"in a filter", doubling + R"( CONTAINS "zz")", "INSERT INTO seen VALUES('x')", too_much},
      {"within the bounds", "", "INSERT INTO seen VALUES('{MESSAGE|EscSQL|EscSQL|16}')",
       "it''s it''s "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Template t = WithBody("", "CREATE TABLE seen(x);");
    t.collector.cmds = {{c.filter, c.cmd}};
    const auto t0 = std::chrono::steady_clock::now();
    const bool ok = Generate(t, kT0, kT0 + 60);
    // The time is part of the check: rendering has to stop when it meets the bound, not build the
    // whole text and measure it afterwards.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    if (c.result == too_much) {
      EXPECT_FALSE(ok);
      EXPECT_EQ(gen_->Error(), c.result);
    } else {
      EXPECT_TRUE(ok) << gen_->Error();
      EXPECT_EQ(Rows(gen_->Database(), "SELECT x FROM seen"), c.result);
    }
  }
}

TEST_F(GeneratorTest, ErrorTexts) {
  struct Case {
    const char* name;
    int64_t from;
    int64_t until;
    Template t;
    std::string error;
  };
  Template bad_pre = WithBody("", "CREATE TABLE a(x); CREAT TABLE b(x);");
  Template bad_post;
  bad_post.collector.cmd_post = "INSERT INTO missing VALUES(1);";
  // The end of a range is exclusive, so equal ends hold nothing and are refused like reversed
  // ones. The SQL errors name the step first and then carry SQLite's own message.
  const Case cases[] = {
      {"empty range", kT0, kT0, Template{}, "Invalid time range"},
      {"reversed range", kT0, kT0 - 1, Template{}, "Invalid time range"},
      {"cmd_pre", kT0, kT0 + 60, bad_pre, "Failed to initialize (SQL): near \"CREAT\": syntax error"},
      {"cmd_post", kT0, kT0 + 60, bad_post, "Failed to finalize (SQL): no such table: missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(Generate(c.t, c.from, c.until));
    EXPECT_EQ(gen_->Error(), c.error);
  }
  // A range that is no range opens no database.
  EXPECT_FALSE(Generate(Template{}, kT0, kT0));
  EXPECT_EQ(gen_->Database(), nullptr);
}

TEST_F(GeneratorTest, EmptyTemplateGivesTheDefaultPage) {
  // An object without members is a valid template, so the values below are the ones the loader
  // leaves in place: the default body, the default file name and no dump. A message still counts
  // though there is no command to run on it.
  ASSERT_TRUE(storage_->Index().AddNamedItem("ReportTemplates", "empty", "{}"));
  auto t = report::LoadTemplate("empty", storage_->Index());
  ASSERT_TRUE(t);
  ASSERT_TRUE(Generate(*t, kT0, kT0 + 60, {Msg(1, alpha_, 3, "abc")})) << gen_->Error();
  EXPECT_EQ(gen_->OutputBody(), Template::Output::kDefaultBody);
  EXPECT_EQ(gen_->OutputFilename(), "report.html");
  EXPECT_EQ(gen_->Count(), 1u);
  EXPECT_FALSE(gen_->DumpData());
}

TEST_F(GeneratorTest, FilterThatDoesNotCompileThrows) {
  Template t;
  t.collector.cmds = {{"{SEVERITY_NUM} <=", "SELECT 1"}};
  // Built by hand because the call under test is Init alone. Filters are compiled there, before a
  // message is read, and a broken one throws instead of making Init return false, so a caller has
  // to be ready for both.
  syslog::Enclosure enc(&storage_->Index());
  report::Generator gen(enc, t);
  EXPECT_THROW(gen.Init(kT0, kT0 + 60, 60), std::runtime_error);
}

// Collector SQL is built from message text: whatever a message smuggles in changes the scratch
// database and nothing else.
TEST_F(GeneratorTest, MessagesCannotReachFiles) {
  const fs::path attached = brd_test::TestRoot() / "p";
  const fs::path vacuumed = brd_test::TestRoot() / "v";
  struct Case {
    const char* name;
    std::string text;
    fs::path file;
  };
  // Each text closes the literal and the INSERT, adds a statement of its own, and turns the
  // template's remaining "')" into a comment. The command becomes INSERT INTO t VALUES('x');
  // ATTACH ...; --') and is valid SQL up to the added statement.
  const Case cases[] = {
      {"attach", "x'); ATTACH DATABASE '" + attached.string() + "' AS p; --", attached},
      {"vacuum into", "x'); VACUUM INTO '" + vacuumed.string() + "'; --", vacuumed},
  };
  int64_t second = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Template t = WithBody("", "CREATE TABLE t(m TEXT);");
    t.collector.cmds = {{"", "INSERT INTO t VALUES('{RAW_MESSAGE}')"}};  // no EscSQL
    // Each case has a second of its own and reads a range one second long, so the messages of
    // earlier cases, which are still stored, stay out.
    ++second;
    EXPECT_FALSE(Generate(t, kT0 + second, kT0 + second + 1, {Msg(second, beta_, 3, c.text)}));
    EXPECT_TRUE(gen_->Error().starts_with("Failed to execute SQL command: ")) << gen_->Error();
    EXPECT_FALSE(fs::exists(c.file));

    // With EscSQL the same text is only data.
    t.collector.cmds = {{"", "INSERT INTO t VALUES('{RAW_MESSAGE|EscSQL}')"}};
    // No messages are passed this time: the one written by the run above is still in the storage,
    // and a second copy would give two rows.
    ASSERT_TRUE(Generate(t, kT0 + second, kT0 + second + 1)) << gen_->Error();
    EXPECT_EQ(Rows(gen_->Database(), "SELECT m FROM t"), c.text);
    EXPECT_FALSE(fs::exists(c.file));
  }
}

TEST_F(GeneratorTest, TemplateSqlCannotReachFiles) {
  const fs::path root = brd_test::TestRoot();
  // Each script runs alone as cmd_pre, so one refusal cannot hide that another statement went
  // through. A refused statement has to fail Init with an error, not be skipped in silence.
  const std::string scripts[] = {
      "ATTACH DATABASE '" + (root / "a.db").string() + "' AS a;",
      "VACUUM INTO '" + (root / "v.db").string() + "';",
      "PRAGMA temp_store_directory = '" + root.string() + "';",
      "PRAGMA main.journal_mode = WAL;",
      "SELECT load_extension('" + (root / "x.so").string() + "');",
      "DETACH DATABASE temp;",
  };
  for (const std::string& sql : scripts) {
    SCOPED_TRACE(sql);
    EXPECT_FALSE(Generate(WithBody("", sql), kT0, kT0 + 60));
    EXPECT_TRUE(gen_->Error().starts_with("Failed to initialize (SQL): ")) << gen_->Error();
  }
  // The error text alone would not show that nothing was created before it, so the files are
  // looked for as well.
  EXPECT_FALSE(fs::exists(root / "a.db"));
  EXPECT_FALSE(fs::exists(root / "v.db"));
  // Harmless pragmas still work.
  EXPECT_EQ(Page(WithBody("{{EXECUTE SELECT name FROM pragma_table_info('t')}}{0}{{END}}",
                          "CREATE TABLE t(col); PRAGMA foreign_keys = ON;")),
            "col");
}

TEST_F(GeneratorTest, Includes) {
  const fs::path resources = core::GetInstallDir() / "ReportResources";
  const fs::path extra = brd_test::TestRoot() / "inc";
  WriteTestFile(resources / "style.css", "S{N}");
  WriteTestFile(resources / "nest.html", "[{{INCLUDE extra.txt}}]");
  WriteTestFile(extra / "extra.txt", "E");
  WriteTestFile(resources / "both.txt", "first");
  WriteTestFile(extra / "both.txt", "second");
  fs::create_directories(resources / "sub");
  // The two files hold different words, so a wrong page shows which folder was reached.
  WriteTestFile(brd_test::InstallBaseDir() / "secrets" / "x", "LEAK");
  WriteTestFile(brd_test::DataDir() / "secrets" / "x", "SECRET");
  fs::create_symlink("/etc/passwd", resources / "link");
  // Folders are searched in this order: both.txt exists in each and the first wins, while
  // extra.txt is found in the second although the file that includes it lies in the first.
  const std::vector<fs::path> folders = {resources, extra};
  struct Case {
    const char* body;
    std::string page;
  };
  // A name that is missing, absolute, or leads out of the folders, also through "../" or a link,
  // leaves nothing in the page. Something that is found but cannot be read as a file, such as a
  // folder, leaves FILE_READ_ERROR. A tag without its closing braces is ordinary text.
  const Case cases[] = {
      {"<{{INCLUDE style.css}}>", "<S0>"},  // included text takes part in later steps
      {"<{{INCLUDE   style.css \t}}>", "<S0>"},
      {"{{INCLUDE nest.html}}", "[E]"},
      {"{{INCLUDE both.txt}}", "first"},
      {"<{{INCLUDE missing.css}}>", "<>"},
      {"<{{INCLUDE sub}}>", "<FILE_READ_ERROR>"},
      {"<{{INCLUDE /etc/passwd}}>", "<>"},
      {"<{{INCLUDE ../../secrets/x}}>", "<>"},
      {"<{{INCLUDE ../../../programdata/Brindle7/secrets/x}}>", "<>"},
      {"<{{INCLUDE link}}>", "<>"},
      {"<{{INCLUDE }}>", "<>"},
      {"<{{INCLUDE style.css>", "<{{INCLUDE style.css>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(Page(WithBody(c.body), folders), c.page);
  }
}

TEST_F(GeneratorTest, IncludeFoldersNeverShowTheDataFolder) {
  WriteTestFile(brd_test::DataDir() / "secrets" / "x", "SECRET");
  WriteTestFile(brd_test::DataDir() / "inc" / "a.txt", "A");
  brd_test::LogCapture log;
  // A folder inside the data folder is not used; a folder holding it gives none of its files.
  EXPECT_EQ(Page(WithBody("<{{INCLUDE a.txt}}|{{INCLUDE Brindle7/secrets/x}}>"),
                 {brd_test::DataDir() / "inc", brd_test::ProgramDataDir()}),
            "<|>");
  int warnings = 0;
  for (const std::string& line : log.Lines())
    if (line.starts_with("W [Reports] Include folder ")) ++warnings;
  // Both includes come out empty, yet there is a single warning of this kind, so a refused file
  // does not add another.
  EXPECT_EQ(warnings, 1);
}

TEST_F(GeneratorTest, SelfIncludeStopsAtTheDepthLimit) {
  const fs::path resources = core::GetInstallDir() / "ReportResources";
  // Each level adds one letter, so the length of the page tells how many includes were expanded.
  // With self.html that is the depth; twice.html would double the number of tags at each level, so
  // a depth limit alone would let it grow as a power of two. Tags past a limit are removed and the
  // page is still made.
  WriteTestFile(resources / "self.html", "x{{INCLUDE self.html}}");
  WriteTestFile(resources / "twice.html", "y{{INCLUDE twice.html}}{{INCLUDE twice.html}}");
  brd_test::LogCapture log;
  EXPECT_EQ(Page(WithBody("<{{INCLUDE self.html}}>"), {resources}),
            "<" + std::string(report::Generator::kMaxIncludeDepth, 'x') + ">");
  // A file that includes itself twice is cut by the count of includes, not only the depth.
  const std::string page = Page(WithBody("{{INCLUDE twice.html}}"), {resources});
  EXPECT_EQ(page, std::string(report::Generator::kMaxIncludes, 'y'));
  int warnings = 0;
  for (const std::string& line : log.Lines())
    if (line.starts_with("W [Reports] Includes nest deeper")) ++warnings;
  EXPECT_EQ(warnings, 2);  // one per page
}

TEST_F(GeneratorTest, DumpDatabaseWritesAnSqliteCopy) {
  Template t = WithBody("", "CREATE TABLE counts(orig TEXT, n INTEGER);");
  t.collector.cmds = {{"", "INSERT INTO counts VALUES('{ORIGINATOR_NAME|EscSQL}', 1)"}};
  t.collector.dump_data = true;
  ASSERT_TRUE(Generate(t, kT0, kT0 + 60, {Msg(1, alpha_, 3, "a"), Msg(2, beta_, 3, "b")}))
      << gen_->Error();
  EXPECT_TRUE(gen_->DumpData());
  const fs::path out = brd_test::TestRoot() / "out";
  fs::create_directories(out);
  // The path given is the page's; the dump goes beside it with the extension replaced by
  // ".sqlite", or added if there is none. The page itself is not written by this call.
  report::DumpDatabase(out / "report.html", gen_->Database());
  report::DumpDatabase(out / "plain", gen_->Database());
  for (const fs::path& file : {out / "report.sqlite", out / "plain.sqlite"}) {
    SCOPED_TRACE(file.string());
    // A separate program opens the copies, which shows that they are complete databases
    // independent of the generator's connection.
    auto tables = brd_test::RunSqlite(file, ".tables\n");
    EXPECT_EQ(tables.exit_code, 0);
    EXPECT_NE(tables.out.find("counts"), std::string::npos) << tables.out;
    auto rows = brd_test::RunSqlite(file, "SELECT group_concat(orig, ',') FROM counts;\n");
    EXPECT_EQ(rows.out, "alpha,beta\n");
  }
  EXPECT_FALSE(fs::exists(out / "report.html"));
}

// SQLite literals have no backslash escape: EscSQL in a collector command doubles only the
// quote, and the page shows each value exactly as the message had it, grouped under itself.
TEST_F(GeneratorTest, BackslashesShowAsStored) {
  Template t = WithBody("{{EXECUTE SELECT v, n FROM c ORDER BY v}}[{0}={1}]{{END}}",
                        "CREATE TABLE c(v TEXT PRIMARY KEY, n INTEGER);");
  // v is the primary key, so a text seen again raises n instead of adding a row: two equal paths
  // give one row with 2. If a backslash were doubled or dropped on the way in, texts would be
  // shown wrongly or merge under one key.
  t.collector.cmds = {{"", "INSERT INTO c VALUES('{RAW_MESSAGE|EscSQL}', 1) "
                           "ON CONFLICT(v) DO UPDATE SET n = n + 1;"}};
  struct Case {
    const char* name;
    std::vector<std::string> texts;
    std::string page;
  };
  // In the second case the text with two backslashes sorts first: at the third byte a backslash
  // (0x5C) is compared with "b" (0x62).
  const Case cases[] = {
      {"a path", {"C:\\Temp\\x", "C:\\Temp\\x"}, "[C:\\Temp\\x=2]"},
      {"one and two backslashes stay apart", {"a\\b", "a\\\\b"}, "[a\\\\b=1][a\\b=1]"},
      {"a quote after a backslash", {"it\\'s"}, "[it\\&#39;s=1]"},
      {"a trailing backslash", {"end\\"}, "[end\\=1]"},
      {"a share name", {"\\\\srv\\share"}, "[\\\\srv\\share=1]"},
  };
  int64_t second = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<strg::Message> messages;
    // Remembers where the case starts, so that its range covers just its own messages: the first
    // case writes seconds 1 and 2 and reads [1, 3), the second writes 3 and 4 and reads [3, 5).
    const int64_t first = second;
    for (const std::string& text : c.texts) messages.push_back(Msg(++second, alpha_, 3, text));
    ASSERT_TRUE(Generate(t, kT0 + first + 1, kT0 + second + 1, messages)) << gen_->Error();
    EXPECT_EQ(gen_->OutputBody(), c.page);
  }
}

// A command's texts are compiled once and then only executed: a script of two statements
// whose second uses the table the first makes, and a failure met on a text that ran before,
// behave as a fresh run of the text does, with SQLite's own message.
TEST_F(GeneratorTest, RepeatedCommandTextsRunAsFreshOnes) {
  Template t = WithBody("{{EXECUTE SELECT group_concat(x, ',') FROM seen}}{0}{{END}}");
  // On the first message the INSERT cannot be compiled until the CREATE before it has run, so the
  // script has to be prepared statement by statement. The comment at the end leaves text that
  // holds no statement, which must not count as an error.
  t.collector.cmds = {{"", "CREATE TABLE IF NOT EXISTS seen(x TEXT); "
                           "INSERT INTO seen VALUES('{RAW_MESSAGE|EscSQL}'); -- trailing"}};
  ASSERT_TRUE(Generate(t, kT0, kT0 + 60,
                       {Msg(1, alpha_, 3, "a"), Msg(2, alpha_, 3, "b"), Msg(3, alpha_, 3, "a")}))
      << gen_->Error();
  EXPECT_EQ(gen_->OutputBody(), "a,b,a");

  Template u = WithBody("", "CREATE TABLE once(x TEXT UNIQUE);");
  u.collector.cmds = {{"", "INSERT INTO once VALUES('{RAW_MESSAGE|EscSQL}')"}};
  // The range starts at 100 s to leave out the three messages stored above. The third message
  // repeats the text of the first, so a command that succeeded before now breaks the UNIQUE rule;
  // the two messages before it stay counted.
  ASSERT_FALSE(Generate(u, kT0 + 100, kT0 + 160,
                        {Msg(101, alpha_, 3, "x"), Msg(102, alpha_, 3, "y"),
                         Msg(103, alpha_, 3, "x")}));
  EXPECT_EQ(gen_->Error(), "Failed to execute SQL command: UNIQUE constraint failed: once.x");
  EXPECT_EQ(gen_->Count(), 2u);
}

// Messages are stored in batches of transactions; a command that runs its own transactions
// keeps doing so. Either way every message's rows are there, across batch boundaries.
TEST_F(GeneratorTest, CommandsWithAndWithoutTheirOwnTransactions) {
  std::vector<strg::Message> messages;
  for (int i = 0; i < 2500; ++i) messages.push_back(Msg(i, alpha_, 3, "m"));
  storage_->Write(messages);
  struct Case {
    const char* name;
    const char* cmd;
  };
  // SQLite refuses a BEGIN inside an open transaction, so a batch of the generator's own must not
  // be open when the second and fourth commands run. The sum is read as well as the count to catch
  // a lost rollback: the last case would then give 7500/10000 instead of 2500/2500.
  const Case cases[] = {
      {"plain insert", "INSERT INTO seen VALUES(1)"},
      {"its own transaction", "BEGIN; INSERT INTO seen VALUES(1); COMMIT;"},
      {"a savepoint", "SAVEPOINT s; INSERT INTO seen VALUES(1); RELEASE s;"},
      {"a rolled back one", "BEGIN; INSERT INTO seen VALUES(1); INSERT INTO seen VALUES(2); "
                            "ROLLBACK; INSERT INTO seen VALUES(1);"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Template t = WithBody("{{EXECUTE SELECT count(*), sum(x) FROM seen}}{0}/{1}{{END}}",
                          "CREATE TABLE seen(x);");
    t.collector.cmds = {{"", c.cmd}};
    ASSERT_TRUE(Generate(t, kT0, kT0 + 3600)) << gen_->Error();
    EXPECT_EQ(gen_->OutputBody(), "2500/2500");
  }
}

// The scratch database stops at its size limit with a text that says so; below it, data past
// the memory share goes to a temporary file and the report completes.
TEST_F(GeneratorTest, ScratchDatabaseSizeLimit) {
  Template t = WithBody("{{EXECUTE SELECT count(*), sum(length(b)) FROM big}}{0}/{1}{{END}}",
                        "CREATE TABLE big(b BLOB);");
  // Forty blobs make 8000000 bytes, which is past the 1 MB memory share and the 4 MB limit but
  // well inside 64 MB. With 4 MB, or 4194304 bytes, the 21st blob can no longer fit.
  t.collector.cmds = {{"", "INSERT INTO big VALUES(randomblob(200000))"}};
  std::vector<strg::Message> messages;
  for (int i = 1; i <= 40; ++i) messages.push_back(Msg(i, alpha_, 3, "m"));
  storage_->Write(messages);

  struct Case {
    const char* name;
    std::int64_t max_mb;
    std::int64_t memory_mb;
    bool ok;
    std::string result;
  };
  const Case cases[] = {
      {"over the limit", 4, 1, false,
       "Failed to execute SQL command: the report's data reached its size limit of 4 MB"},
      {"past the memory share, inside the limit", 64, 1, true, "40/8000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    enc_ = std::make_unique<syslog::Enclosure>(&storage_->Index());
    gen_ = std::make_unique<report::Generator>(*enc_, t);
    // The limits are set between construction and Init, which Generate leaves no room for. The
    // shift by 20 turns megabytes into bytes.
    gen_->SetLimits({c.max_mb << 20, c.memory_mb << 20});
    ASSERT_TRUE(gen_->Init(kT0, kT0 + 60, 60)) << gen_->Error();
    bool ok = true;
    for (const strg::Message& m : storage_->Read(kT0 * kMicros, (kT0 + 60) * kMicros)) {
      enc_->Load(m);
      // The result is kept in ok, so a failed message skips Finalize below and its error text is
      // the one compared.
      if (!(ok = gen_->OnMessage())) break;
    }
    if (ok) ok = gen_->Finalize(kT0, {});
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(ok ? gen_->OutputBody() : gen_->Error(), c.result);
  }
}

// The shipped daily template names its sampling unit and titles the page after its range.
TEST_F(GeneratorTest, InstalledDailySummaryFollowsItsRange) {
  brd_test::InstallShippedItems();
  auto t = report::LoadTemplate("#daily", storage_->Index());
  ASSERT_TRUE(t) << t.error().message();
  struct Case {
    const char* name;
    int64_t from, until;
    bool by_hour;
    std::vector<std::string> parts;
  };
  // The ranges reach each sampling unit: 86400 s gives hours, 3600 s minutes, 120 s seconds and
  // 604800 s days. The single message at 10:00:05 lies in all of them, so the same row appears
  // under 10:00:00, 10:00:05 or midnight depending on the unit.
  const Case cases[] = {
      {"one day by hour", kDay0, kDay0 + 86400, true,
       {"<title>Daily Syslog Summary 2024-03-01</title>",
        "<h1>Daily Syslog Summary 2024-03-01</h1>", "<h2>Messages per hour</h2>",
        "<th>Hour</th>", "<td>2024-03-01 10:00:00</td>"}},
      {"one hour by minute", kT0, kT0 + 3600, false,
       {"<title>Syslog Summary 2024-03-01 10:00 to 2024-03-01 11:00</title>",
        "<h2>Messages per minute</h2>", "<th>Minute</th>", "<td>2024-03-01 10:00:00</td>"}},
      {"two minutes by second", kT0, kT0 + 120, false,
       {"<h2>Messages per second</h2>", "<th>Second</th>", "<td>2024-03-01 10:00:05</td>"}},
      {"a week by day", kDay0, kDay0 + 7 * 86400, false,
       {"<title>Syslog Summary 2024-03-01 00:00 to 2024-03-08 00:00</title>",
        "<h2>Messages per day</h2>", "<th>Day</th>", "<td>2024-03-01 00:00:00</td>"}},
  };
  storage_->Write({Msg(5, alpha_, 3, "disk full")});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Generate(*t, c.from, c.until, {}, {core::GetInstallDir() / "ReportResources"}))
        << gen_->Error();
    const std::string& page = gen_->OutputBody();
    for (const std::string& part : c.parts)
      EXPECT_NE(page.find(part), std::string::npos) << part << "\n" << page;
    // Checked in both directions, so a page that kept the hour heading for another unit would fail
    // too.
    EXPECT_EQ(page.find("<th>Hour</th>") != std::string::npos, c.by_hour) << page;
  }
}

TEST_F(GeneratorTest, InstalledDailySummaryIsValidHtml) {
  brd_test::InstallShippedItems();
  auto t = report::LoadTemplate("#daily", storage_->Index());
  ASSERT_TRUE(t) << t.error().message();
  // The name holds the characters that HTML reserves, so a value put into the page without
  // escaping would show below.
  const int64_t gamma = storage_->AddOriginator("10.0.0.3", "<gamma & co>");
  // The texts have 9 + 9 + 2 + 5 + 5 = 30 bytes. The report is generated a minute past the
  // following midnight, which is why its file name carries March 2 while its content is about
  // March 1.
  ASSERT_TRUE(Generate(*t, kDay0, kDay0 + 86400,
                       {Msg(5, alpha_, 3, "disk full"), Msg(6, alpha_, 3, "disk full"),
                        Msg(7, alpha_, 6, "ok"), Msg(3700, beta_, 0, "panic"),
                        Msg(3800, gamma, 7, "debug")},
                       {core::GetInstallDir() / "ReportResources"}, kDay0 + 86400 + 60))
      << gen_->Error();
  const std::string& page = gen_->OutputBody();
  EXPECT_EQ(gen_->OutputFilename(), "daily-2024-03-02.html");
  EXPECT_NE(page.find("5 messages (30 bytes) received from 2024-03-01 00:00 to 2024-03-02 00:00"),
            std::string::npos)
      << page;
  // Between the name and the total there is one cell for each severity from 0 to 7, empty where
  // there was nothing: two messages at 3, one at 6, three in all.
  EXPECT_NE(page.find("<tr><td>alpha</td><td></td><td></td><td></td><td>2</td><td></td><td></td>"
                      "<td>1</td><td></td><td class=total>3</td></tr>"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("<td>&lt;gamma &amp; co&gt;</td>"), std::string::npos) << page;
  // Seconds 3700 and 3800 are 11:01:40 and 11:03:20, so both fall into the hour from 11:00.
  EXPECT_NE(page.find("<tr><td>2024-03-01 11:00:00</td><td>2</td></tr>"), std::string::npos)
      << page;
  EXPECT_NE(page.find("border-collapse"), std::string::npos);  // the shipped style sheet
  // Braces left over would mean a block or include that was not expanded, for example a query that
  // does not prepare.
  EXPECT_EQ(page.find("{{"), std::string::npos) << page;

  const fs::path file = brd_test::TestRoot() / gen_->OutputFilename();
  WriteTestFile(file, page);
  auto lint = brd_test::RunTool({"xmllint", "--html", "--noout", file.string()},
                                std::chrono::seconds(30), std::nullopt, true);
  EXPECT_EQ(lint.exit_code, 0);
  EXPECT_EQ(lint.out, "");
}

TEST_F(GeneratorTest, SaveWritesThePageAndTheDumpWhenAsked) {
  Template t = WithBody("<p>{N}</p>", "CREATE TABLE hits(n INTEGER);");
  t.collector.cmds = {{"", "INSERT INTO hits VALUES(1)"}};
  const fs::path out = brd_test::DataDir() / "out";
  fs::create_directories(out);
  // The round without a dump runs first and stores the message; the second passes none and reads
  // the stored one. Passing it again would store it twice, and the page would say 2.
  for (const bool dump : {false, true}) {
    SCOPED_TRACE(dump);
    t.collector.dump_data = dump;
    const fs::path page = out / (dump ? "with.html" : "without.html");
    ASSERT_TRUE(Generate(t, kDay0, kDay0 + 86400, dump ? std::vector<strg::Message>{}
                                                        : std::vector<strg::Message>{
                                                              Msg(1, alpha_, 3, "one")}))
        << gen_->Error();
    ASSERT_TRUE(gen_->Save(page)) << gen_->Error();
    EXPECT_EQ(brd_test::ReadText(page), "<p>1</p>");
    std::error_code ec;
    EXPECT_EQ(fs::exists(fs::path(page).replace_extension(".sqlite"), ec), dump);
  }
  const auto tables = brd_test::RunSqlite(out / "with.sqlite", "select count(*) from hits;");
  EXPECT_EQ(tables.out, "1\n");

  // A page that cannot be written (a folder is in its place): the write error's text.
  const fs::path blocked = out / "blocked.html";
  // A folder under the page's name makes the write fail whatever the permissions of the user
  // running the test are.
  fs::create_directories(blocked);
  EXPECT_FALSE(gen_->Save(blocked));
  EXPECT_FALSE(gen_->Error().empty());
}

// Every SQL step a report runs is bounded in time: a query that would run for ever fails its
// step with a text naming the step and the limit (shortened here; the production value is
// checked with the other waits in tests/core).
TEST_F(GeneratorTest, EverySqlStepRunsWithinItsTime) {
  const brd_test::ShortWait limit(core::WaitId::ReportSqlStep, std::chrono::milliseconds(300));
  // The recursion has no end condition, and count(*) has to read all its rows before it can return
  // one. The query therefore never comes back from its first step, and the limit has to interrupt
  // it from within.
  const std::string endless =
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c";
  struct Case {
    const char* name;
    Template t;
    std::string error;
  };
  Template pre = WithBody("x", endless);
  Template command = WithBody("x");
  command.collector.cmds = {{"", endless}};
  Template post = WithBody("x");
  post.collector.cmd_post = endless;
  // Unlike an ordinary error during a step, which merely ends the block's rows, running out of
  // time fails Finalize, so no page with missing rows is made.
  Template block = WithBody("a{{EXECUTE " + endless + "}}{0}{{END}}b");
  const Case cases[] = {
      {"cmd_pre", pre,
       "Failed to initialize (SQL): cmd_pre ran longer than the 300 ms one SQL step of a report "
       "may take"},
      {"a command", command,
       "Failed to execute SQL command: the commands of one message ran longer than the 300 ms "
       "one SQL step of a report may take"},
      {"cmd_post", post,
       "Failed to finalize (SQL): cmd_post ran longer than the 300 ms one SQL step of a report "
       "may take"},
      {"query block", block,
       "Failed to expand the page's query block 1: a query block of the page ran longer than the "
       "300 ms one SQL step of a report may take"},
  };
  // The command case needs a message to run at all; one is enough, since its first execution does
  // not end.
  storage_->Write({Msg(1, alpha_, 3, "one")});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Generate(c.t, kDay0, kDay0 + 86400));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(gen_->Error(), c.error);
    // Separates a run cut by the time limit from one that its caller stopped, which the error text
    // alone would tell only in words.
    EXPECT_EQ(gen_->Interrupted(), report::Generator::Interrupt::TimeLimit);
  }
}

// The caller's stop test interrupts the SQL that runs: set from another thread while cmd_pre
// runs, it ends Init within moments.
TEST_F(GeneratorTest, StopTestInterruptsTheRunningSql) {
  Template t = WithBody(
      "x", "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) "
           "FROM c");
  enc_ = std::make_unique<syslog::Enclosure>(&storage_->Index());
  gen_ = std::make_unique<report::Generator>(*enc_, t);
  // Written by the stopper thread and read by the test thread from within the running SQL, so it
  // has to be atomic.
  std::atomic<bool> stop{false};
  // Set before Init, because cmd_pre runs inside Init and the stop must already be able to reach
  // it.
  gen_->SetStopTest([&stop] { return stop.load(); });
  std::thread stopper([&stop] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop = true;
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(gen_->Init(kDay0, kDay0 + 86400, 86400));
  // Measured before the join, so the time counts Init alone. The join still comes before the
  // checks, since the thread holds a reference to the local flag.
  const auto took = std::chrono::steady_clock::now() - start;
  stopper.join();
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_EQ(gen_->Interrupted(), report::Generator::Interrupt::Stopped);
  EXPECT_EQ(gen_->Error(), "Failed to initialize (SQL): the report was stopped");
}

// The page is bounded like one rendered template: a page past 16 MiB, from a query block's rows,
// an included file or the template's own tags, fails Finalize with a text naming the bound; so
// does a query block past its row bound, even when its rows add nothing. A page at the bound
// is made.
TEST_F(GeneratorTest, PageAndBlockBounds) {
  const fs::path res = brd_test::TestRoot() / "res";
  const std::size_t limit = report::Generator::kMaxPageBytes;
  // The body puts a bracket on each side of the include, two bytes in all, so this file makes a
  // page one byte past the bound and the next one a page exactly at it.
  WriteTestFile(res / "big.txt", std::string(limit + 1 - 2, 'i'));
  WriteTestFile(res / "fits.txt", std::string(limit - 2, 'i'));
  // Builds a block whose query returns the numbers 1 to n and whose inner text is the given row,
  // so rows(2, "x") becomes "xx".
  auto rows = [](std::uint64_t n, std::string_view row) {
    return "{{EXECUTE WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " +
           std::to_string(n) + ") SELECT x FROM c}}" + std::string(row) + "{{END}}";
  };
  struct Case {
    const char* name;
    std::string body;
    std::string error;  // empty: the page is made
    std::size_t size = 0;
  };
  const std::string kPast = "the page grows past 16777216 bytes with ";
  const std::string kHold = ", more than a report's page may hold";
  // 524,288 rows of 32 bytes are the bound exactly.
  const std::string row32 = "0123456789abcdef0123456789abcde\n";
  // A million rows of the second block would take 26888896 bytes and are just within the row
  // bound, so the byte bound is what ends them. The "!" after the first block is counted with its
  // rows, so the error names that block. Two includes of fits.txt pass singly and fail together.
  // The time tag expands to 19 characters after limit - 10 others, 9 past the bound.
  const Case cases[] = {
      {"rows up to the bound", rows(524288, row32), "", limit},
      {"rows and one byte after the block", rows(524288, row32) + "!",
       kPast + "the rows of its query block 1" + kHold},
      {"rows of the second block", "a" + rows(2, "x") + rows(1000000, "{0}-0123456789abcdefghij"),
       kPast + "the rows of its query block 2" + kHold},
      {"block rows past their bound", rows(report::Generator::kMaxBlockRows + 1, ""),
       "the page's query block 1 returns more than 1000000 rows, more than a report's query "
       "block may repeat"},
      {"block rows at their bound", rows(report::Generator::kMaxBlockRows, ""), "", 0},
      {"an include at the bound", "[{{INCLUDE fits.txt}}]", "", limit},
      {"an include past the bound", "[{{INCLUDE big.txt}}]", kPast + "its included files" + kHold},
      {"includes past the bound together", "{{INCLUDE fits.txt}}{{INCLUDE fits.txt}}",
       kPast + "its included files" + kHold},
      {"a time tag past the bound", std::string(limit - 10, 'x') + "{FROM|%Y-%m-%dT%H:%M:%S}",
       kPast + "its text, includes and tags" + kHold},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string page = Page(WithBody(c.body), {res});
    if (c.error.empty()) {
      // Shows just the start of the page on a mismatch, which may be 16 MiB long.
      EXPECT_EQ(page.size(), c.size) << page.substr(0, 200);
    } else {
      EXPECT_EQ(page, "failed: " + c.error);
    }
  }
}

}  // namespace
