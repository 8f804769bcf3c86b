// Where a feature of the real Brd7Server continues after a change, with Brd7Collector storing
// what `logger` sends and a database feature writing through unixODBC's SQLite driver: a
// feature whose first exports failed (a driver that does not exist) and that is then corrected
// through the management API exports every message that waited, also when the server was
// restarted in between; a new "from" given to a running feature applies at once; and a database
// that another process holds locked ends every wait of the feature within its bound, the stop of
// the server's included.

#include <chrono>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "core/core_common.h"
#include "tests/support/files.h"
#include "tests/support/http_client.h"
#include "tests/support/odbc_sqlite.h"
#include "tests/support/processes.h"
#include "tests/support/run_tool.h"
#include "tests/support/short_wait.h"
#include "tests/support/sqlite_peer.h"
#include "tests/support/time_bounds.h"
#include "tests/support/two_programs.h"
#include "tests/support/udp_peer.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;
using brd_test::RunTool;
using brd_test::TwoPrograms;
using brd_test::WaitUntil;

class FeaturePositionTest : public brd_test::TwoProgramsTest {
 protected:
  void SetUp() override {
    TwoProgramsTest::SetUp();
    const std::string odbc = brd_test::OdbcSqlite::Register();
    if (!odbc.empty()) GTEST_SKIP() << odbc;
    db_ = brd_test::ProgramDataDir() / "exported.db";
    const auto made = RunTool({"sqlite3", db_.string(), "CREATE TABLE t(msg TEXT);"}, 10s);
    ASSERT_EQ(made.exit_code, 0) << made.out;
  }

  // The server with its API and a status record every 200 ms, the collector on a UDP port, and
  // an administrator's session.
  void StartPrograms() {
    api_port_ = brd_test::FreeLoopbackPort();
    programs_.StartServerWithApi(api_port_,
                                 json::object{{"status", json::object{{"update_interval", 200}}}});
    ASSERT_FALSE(HasFatalFailure());
    syslog_port_ = brd_test::FreeLoopbackPort();
    programs_.StartCollector(TwoPrograms::CollectorConfig(TwoPrograms::UdpEntry(syslog_port_)));
    programs_.WaitListener("UDP/127.0.0.1/" + std::to_string(syslog_port_));
    ASSERT_FALSE(HasFatalFailure());
    LogIn();
  }
  void LogIn() {
    jar_ = std::make_unique<brd_test::CookieJar>(
        api_port_, (brd_test::TestRoot() / "cookies.txt").string());
    ASSERT_TRUE(WaitUntil([&] { return jar_->Login("admin", "admin-pw") == 200; }, 30s))
        << programs_.server->Output();
  }

  // A database feature writing each message's text into table t of the test's database through
  // `connection_string`.
  json::object Feature(const std::string& connection_string) const {
    return json::object{
        {"active", true},
        {"suspended", false},
        {"name", "to db"},
        {"kind", "EO"},
        {"exp", json::object{{"connection_string", connection_string},
                             {"commands", json::array{json::object{
                                              {"format",
                                               "INSERT INTO t(msg) VALUES ('{MESSAGE}');"}}}}}}};
  }
  std::string Good() const { return brd_test::OdbcSqlite::ConnectionString(db_); }
  std::string Wrong() const {
    return "DRIVER=Brindle No Such Driver;Database=" + db_.string() + ";";
  }

  std::int64_t Add(const json::object& feature) {
    const brd_test::HttpResult r = jar_->Call("POST", "/api/feature", json::serialize(feature));
    EXPECT_EQ(r.status, 200) << r.body;
    if (r.status != 200) return 0;
    return json::parse(r.body).at("id").as_int64();
  }
  void Change(std::int64_t id, const json::object& feature) {
    const brd_test::HttpResult r =
        jar_->Call("PUT", "/api/feature?id=" + std::to_string(id), json::serialize(feature));
    EXPECT_EQ(r.status, 204) << r.body;
  }

  // Sends `text` and waits until the collector has stored it; its receive time.
  std::int64_t Send(const std::string& text) {
    EXPECT_EQ(RunTool({"logger", "--udp", "-n", "127.0.0.1", "-P", std::to_string(syslog_port_),
                       "-p", "user.notice", text})
                  .exit_code,
              0);
    const auto stored = TwoPrograms::WaitText(text);
    EXPECT_TRUE(stored.has_value()) << text;
    return stored ? stored->time : 0;
  }

  // The feature's status record from the server's status file; null until it is there.
  static json::value FeatureStatus() {
    boost::system::error_code ec;
    const json::value status = json::parse(
        brd_test::ReadText(brd_test::DataDir() / "server" / "status" / "server.status.json"), ec);
    if (ec || !status.is_object()) return nullptr;
    const json::array* f = status.as_object().if_contains("f")
                               ? status.as_object().at("f").if_array()
                               : nullptr;
    return f != nullptr && !f->empty() ? (*f)[0] : json::value(nullptr);
  }
  // Starts both programs with the database feature over `connection`, waits for its row of a
  // first message, then has the sqlite3 shell take the database with BEGIN EXCLUSIVE.
  void StartThenLock(const std::string& connection, std::optional<brd_test::SqlitePeer>& holder) {
    StartPrograms();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_NE(Add(Feature(connection)), 0);
    Send("before");
    const std::map<std::string, int> want = {{"before", 1}};
    ASSERT_EQ(WaitRows(1), want) << programs_.server->Output();
    holder.emplace(db_);
    ASSERT_TRUE(holder->Send("BEGIN EXCLUSIVE;\n"));
    ASSERT_TRUE(brd_test::WaitForReadLock(db_));
  }
  // Waits until the feature has failed on a message (its first exports go to a missing driver).
  void WaitFailing() {
    ASSERT_TRUE(WaitUntil(
        [] {
          const json::value f = FeatureStatus();
          return f.is_object() && f.at("e").to_number<std::int64_t>() > 0;
        },
        30s))
        << json::serialize(FeatureStatus()) << programs_.server->Output();
  }

  // The rows of table t, each text with how often it is there.
  std::map<std::string, int> Rows() const {
    // The shell waits while the exporter's transaction holds the database.
    const auto r =
        RunTool({"sqlite3", "-cmd", ".timeout 5000", db_.string(), "SELECT msg FROM t;"}, 10s);
    std::map<std::string, int> rows;
    std::size_t at = 0;
    while (at < r.out.size()) {
      const std::size_t end = r.out.find('\n', at);
      const std::string line = r.out.substr(at, end == std::string::npos ? end : end - at);
      if (!line.empty()) ++rows[line];
      if (end == std::string::npos) break;
      at = end + 1;
    }
    return rows;
  }
  // Waits until the table holds `count` rows; the rows then.
  std::map<std::string, int> WaitRows(int count) {
    std::map<std::string, int> rows;
    WaitUntil(
        [&] {
          rows = Rows();
          int n = 0;
          for (const auto& [text, times] : rows) n += times;
          return n >= count;
        },
        60s);
    return rows;
  }

  enum class LockEnd { Release, Stop, Kill };
  struct LockRow {
    const char* name;
    bool reader;                     // a read transaction (else BEGIN EXCLUSIVE)
    bool long_driver_wait;           // Timeout=60000 in the connection string
    std::chrono::milliseconds lock;  // how long the shell holds the database (Release)
    LockEnd end;
  };
  static constexpr auto kTableBound = 2s;
  // The rows of a locked-database table (below), one after another on one pair of programs.
  void LockTable(const std::vector<LockRow>& rows) {
    const brd_test::ShortWait bound(core::WaitId::OdbcWait, kTableBound);
    // A retry comes soon after a failure: the messages are stored soon after the lock goes.
    const brd_test::ShortWait retry(core::WaitId::FeatureLaterRetry, 200ms);
    const auto seconds = [](auto d) { return std::chrono::duration<double>(d).count(); };
    const auto episodes = [] {
      const json::value f = FeatureStatus();
      return f.is_object() ? f.at("e").to_number<std::int64_t>() : std::int64_t{-1};
    };
    const json::object status{{"status", json::object{{"update_interval", 200}}}};
    StartPrograms();
    ASSERT_FALSE(HasFatalFailure());
    const std::int64_t id = Add(Feature(Good()));
    ASSERT_NE(id, 0);
    Send("before");
    std::map<std::string, int> want = {{"before", 1}};
    int total = 1;
    ASSERT_EQ(WaitRows(total), want) << programs_.server->Output();
    bool long_driver_wait = false;
    for (const LockRow& row : rows) {
      SCOPED_TRACE(row.name);
      if (row.long_driver_wait != long_driver_wait) {
        long_driver_wait = row.long_driver_wait;
        if (!jar_) LogIn();  // again after a restart
        Change(id, Feature(Good() + (long_driver_wait ? ";Timeout=60000" : "")));
        const std::string text = std::string("changed before: ") + row.name;
        Send(text);
        want[text] = 1;
        ASSERT_EQ(WaitRows(++total), want) << programs_.server->Output();
      }
      ASSERT_TRUE(WaitUntil([&] { return episodes() >= 0; }, 30s));
      const std::int64_t e_before = episodes();
      std::optional<brd_test::SqlitePeer> holder;
      holder.emplace(db_);
      if (row.reader) {
        ASSERT_TRUE(holder->Send("BEGIN; SELECT COUNT(*) FROM t;\n"));
        ASSERT_TRUE(brd_test::WaitForCommitLock(db_));
      } else {
        ASSERT_TRUE(holder->Send("BEGIN EXCLUSIVE;\n"));
        ASSERT_TRUE(brd_test::WaitForReadLock(db_));
      }
      const auto locked = std::chrono::steady_clock::now();
      for (int i = 1; i <= 3; ++i) {
        const std::string text = std::string(row.name) + " " + std::to_string(i);
        Send(text);
        want[text] = 1;
        ++total;
      }
      const auto sent = std::chrono::steady_clock::now();
      if (row.end == LockEnd::Release && row.lock < kTableBound) {
        // Held for less than the bound: the wait outlasts the lock, and nothing is an error.
        std::this_thread::sleep_until(locked + row.lock);
        EXPECT_TRUE(holder->Finish());
        EXPECT_EQ(WaitRows(total), want) << programs_.server->Output();
        std::printf("%s (%.2f s): every message stored %.1f s after the lock began\n", row.name,
                    seconds(row.lock), seconds(std::chrono::steady_clock::now() - locked));
        EXPECT_EQ(episodes(), e_before) << json::serialize(FeatureStatus());
        EXPECT_EQ(programs_.server->Output().find("database is locked"), std::string::npos)
            << programs_.server->Output();
      } else if (row.end == LockEnd::Release) {
        ASSERT_TRUE(WaitUntil([&] { return episodes() > e_before; }, 30s))
            << json::serialize(FeatureStatus());
        const auto shown = std::chrono::steady_clock::now() - sent;
        const std::string em = FeatureStatus().at("em").as_string().c_str();
        std::printf("%s (%.1f s): the error shown %.1f s after the messages: %s\n", row.name,
                    seconds(row.lock), seconds(shown), em.c_str());
        // The status record is written every 200 ms.
        EXPECT_LT(shown, kTableBound + brd_test::BusyBound(1500ms)) << em;
        EXPECT_TRUE(em.find("database is locked") != std::string::npos ||
                    em.find("Waiting for the data source") != std::string::npos)
            << em;
        std::this_thread::sleep_until(locked + row.lock);
        EXPECT_TRUE(holder->Finish());
        const auto released = std::chrono::steady_clock::now();
        EXPECT_EQ(WaitRows(total), want) << programs_.server->Output();
        std::printf("%s: every message stored %.1f s after the lock went\n", row.name,
                    seconds(std::chrono::steady_clock::now() - released));
      } else {
        // Inside the first wait, a third of the bound into it; the lock goes after the end.
        std::this_thread::sleep_until(sent + std::chrono::milliseconds(kTableBound) / 3);
        if (row.end == LockEnd::Stop) {
          const auto asked = std::chrono::steady_clock::now();
          ASSERT_TRUE(programs_.server->Signal(SIGTERM));
          EXPECT_EQ(programs_.server->WaitExit(150s), 0);
          const auto took = std::chrono::steady_clock::now() - asked;
          std::printf("%s: asked %.1f s into the lock, ended after %.1f s\n", row.name,
                      seconds(asked - locked), seconds(took));
          EXPECT_LT(took, kTableBound + 5s) << programs_.server->Output();
        } else {
          programs_.server->Kill();
        }
        EXPECT_TRUE(holder->Finish());
        // On a new port: the one freed may have gone to a test running beside this one.
        api_port_ = brd_test::FreeLoopbackPort();
        programs_.RestartServerWithApi(api_port_, status);
        ASSERT_FALSE(HasFatalFailure());
        jar_.reset();
        EXPECT_EQ(WaitRows(total), want) << programs_.server->Output();
      }
      std::fflush(stdout);
    }
    // Nothing comes later, or twice.
    Send("after the table");
    want["after the table"] = 1;
    EXPECT_EQ(WaitRows(total + 1), want) << programs_.server->Output();
  }

  fs::path db_;
  std::uint16_t api_port_ = 0;
  std::uint16_t syslog_port_ = 0;
  std::unique_ptr<brd_test::CookieJar> jar_;
};

// Corrected through the API after its first exports failed, the feature exports what waited:
// it keeps the start it had when it was created.
TEST_F(FeaturePositionTest, CorrectedAfterFailedExportsSendsEverythingThatWaited) {
  StartPrograms();
  ASSERT_FALSE(HasFatalFailure());
  const std::int64_t id = Add(Feature(Wrong()));
  ASSERT_NE(id, 0);
  Send("waiting-1");
  WaitFailing();
  ASSERT_FALSE(HasFatalFailure());
  Send("waiting-2");
  Send("waiting-3");

  Change(id, Feature(Good()));
  const std::map<std::string, int> want = {{"waiting-1", 1}, {"waiting-2", 1}, {"waiting-3", 1}};
  EXPECT_EQ(WaitRows(3), want) << programs_.server->Output();
  Send("after-1");
  auto rows = want;
  rows["after-1"] = 1;
  EXPECT_EQ(WaitRows(4), rows);
}

// The same across a restart of the server: messages stored before the restart and while the
// server was down are exported once the feature is corrected.
TEST_F(FeaturePositionTest, CorrectedAfterAServerRestartSendsEverythingThatWaited) {
  StartPrograms();
  ASSERT_FALSE(HasFatalFailure());
  const std::int64_t id = Add(Feature(Wrong()));
  ASSERT_NE(id, 0);
  Send("waiting-1");
  WaitFailing();
  ASSERT_FALSE(HasFatalFailure());

  EXPECT_EQ(programs_.server->Stop(), 0);
  Send("waiting-2");  // stored while the server is down
  programs_.StartServer();
  ASSERT_FALSE(HasFatalFailure());
  LogIn();
  ASSERT_FALSE(HasFatalFailure());
  Send("waiting-3");
  WaitFailing();
  ASSERT_FALSE(HasFatalFailure());

  Change(id, Feature(Good()));
  const std::map<std::string, int> want = {{"waiting-1", 1}, {"waiting-2", 1}, {"waiting-3", 1}};
  EXPECT_EQ(WaitRows(3), want) << programs_.server->Output();
}

// A resume with "from" of a feature that runs: it continues from that time at once, without a
// suspend, so what it exported since is exported again.
TEST_F(FeaturePositionTest, NewFromOfARunningFeatureAppliesAtOnce) {
  StartPrograms();
  ASSERT_FALSE(HasFatalFailure());
  const std::int64_t id = Add(Feature(Good()));
  ASSERT_NE(id, 0);
  // The feature starts when it is created, so its first message arrives however late the
  // server starts it.
  const std::int64_t first = Send("first");
  Send("second");
  std::map<std::string, int> want = {{"first", 1}, {"second", 1}};
  ASSERT_EQ(WaitRows(2), want) << programs_.server->Output();

  // From the second of the first message on: everything again.
  char from[32];
  const std::time_t seconds = first / 1'000'000;
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  std::strftime(from, sizeof from, "%Y-%m-%dT%H:%M:%S", &tm);
  const brd_test::HttpResult r =
      jar_->Call("PUT", "/api/feature-state?id=" + std::to_string(id),
                 std::string(R"({"suspended":false,"from":")") + from + "\"}");
  EXPECT_EQ(r.status, 204) << r.body;
  want = {{"first", 2}, {"second", 2}};
  EXPECT_EQ(WaitRows(4), want) << programs_.server->Output();
  EXPECT_TRUE(WaitUntil(
      [] {
        const json::value f = FeatureStatus();
        return f.is_object() && f.at("s") == json::value(false);
      },
      10s))
      << "not suspended on the way: " << json::serialize(FeatureStatus());

  // It goes on from there.
  Send("third");
  want["third"] = 1;
  EXPECT_EQ(WaitRows(5), want);
}

// The sqlite3 shell holds the database with BEGIN EXCLUSIVE while messages arrive: the feature
// reports the locked database after its wait bound (2 s here, 30 s in production) in its status
// and log, retries, and the server's stop ends within that bound while the lock lasts. Once the
// lock goes, every message is stored once.
TEST_F(FeaturePositionTest, ALockedDatabaseEndsEveryWaitWithinItsBoundAndSoDoesTheStop) {
  const brd_test::ShortWait bound(core::WaitId::OdbcWait, 2s);
  // From the second failure on the feature tries again at once: it is then nearly always
  // inside a wait on the lock.
  const brd_test::ShortWait retry(core::WaitId::FeatureLaterRetry, 1ms);
  std::optional<brd_test::SqlitePeer> holder;
  StartThenLock(Good(), holder);
  ASSERT_FALSE(HasFatalFailure());
  const auto locked = std::chrono::steady_clock::now();
  Send("during-1");
  WaitFailing();
  ASSERT_FALSE(HasFatalFailure());
  const auto failed_after = std::chrono::steady_clock::now() - locked;
  EXPECT_LT(failed_after, 20s);
  // The wait is shown while it lasts ("Waiting for the data source ..."); the driver's refusal
  // follows it once the wait ends.
  std::string em;
  EXPECT_TRUE(WaitUntil(
      [&] {
        const json::value f = FeatureStatus();
        if (!f.is_object() || !f.at("em").is_string()) return false;
        em = f.at("em").as_string().c_str();
        return em.find("database is locked") != std::string::npos;
      },
      20s))
      << em;
  EXPECT_NE(em.find("After waiting"), std::string::npos) << em;
  EXPECT_TRUE(WaitUntil(
      [&] { return programs_.server->Output().find("database is locked") != std::string::npos; },
      10s))
      << programs_.server->Output();
  Send("during-2");
  // Failed again at least a wait later: the retries run one after another.
  ASSERT_TRUE(WaitUntil(
      [] {
        const json::value f = FeatureStatus();
        return f.is_object() &&
               f.at("el").to_number<std::int64_t>() - f.at("et").to_number<std::int64_t>() >= 3;
      },
      30s))
      << json::serialize(FeatureStatus());

  // A stop while the lock lasts, inside a wait: it ends at the wait's bound.
  const auto stop_started = std::chrono::steady_clock::now();
  EXPECT_EQ(programs_.server->Stop(std::chrono::seconds(120)), 0);
  const auto stop_took = std::chrono::steady_clock::now() - stop_started;
  std::printf("locked database: first error after %.1f s, stop took %.1f s\n",
              std::chrono::duration<double>(failed_after).count(),
              std::chrono::duration<double>(stop_took).count());
  EXPECT_LT(stop_took, 8s) << "the bound is 2 s";
  EXPECT_TRUE(holder->Finish());

  programs_.StartServer();
  ASSERT_FALSE(HasFatalFailure());
  const std::map<std::string, int> want = {{"before", 1}, {"during-1", 1}, {"during-2", 1}};
  EXPECT_EQ(WaitRows(3), want) << programs_.server->Output();
}

// The connection string sets the SQLite driver's own busy time-out to 60 s (the driver waits
// it twice, and no cancel ends the wait): the server shows the error by the bound, a stop
// during the wait ends within the bound plus 5 s (the call the driver keeps is let go), and
// after the lock every message is written once.
TEST_F(FeaturePositionTest, ALockedDatabaseWithALongDriverTimeOutIsShownAndStoppedWithinTheBound) {
  constexpr auto kBound = 2s;
  const brd_test::ShortWait bound(core::WaitId::OdbcWait, kBound);
  const brd_test::ShortWait retry(core::WaitId::FeatureLaterRetry, 1ms);
  std::optional<brd_test::SqlitePeer> holder;
  StartThenLock(Good() + ";Timeout=60000", holder);
  ASSERT_FALSE(HasFatalFailure());
  const auto locked = std::chrono::steady_clock::now();
  Send("during");
  WaitFailing();
  ASSERT_FALSE(HasFatalFailure());
  const auto failed_after = std::chrono::steady_clock::now() - locked;
  const std::string em = FeatureStatus().at("em").as_string().c_str();
  EXPECT_NE(em.find("Waiting for the data source"), std::string::npos) << em;
  // The status file is written once a second.
  EXPECT_LT(failed_after, kBound + brd_test::BusyBound(1500ms)) << em;

  const auto stop_started = std::chrono::steady_clock::now();
  EXPECT_EQ(programs_.server->Stop(std::chrono::seconds(150)), 0);
  const auto stop_took = std::chrono::steady_clock::now() - stop_started;
  std::printf("locked database, driver time-out 60 s: first error after %.1f s, stop took %.1f s\n",
              std::chrono::duration<double>(failed_after).count(),
              std::chrono::duration<double>(stop_took).count());
  EXPECT_LT(stop_took, kBound + 5s) << programs_.server->Output();
  EXPECT_TRUE(holder->Finish());

  programs_.StartServer();
  ASSERT_FALSE(HasFatalFailure());
  const std::map<std::string, int> want = {{"before", 1}, {"during", 1}};
  EXPECT_EQ(WaitRows(2), want) << programs_.server->Output();
}

// A database another process holds while messages arrive, as a table: a sqlite3 shell in BEGIN
// EXCLUSIVE (the statements wait) or in a read transaction (the statements run, the commit
// waits), for shorter than the feature's wait bound, a bit past it and far past it (10, 45 and
// 120 s against the production bound of 30 s; here the bound is 2 s and the locks scaled alike,
// 0.67, 3 and 8 s), and a stop (SIGTERM) and a kill -9 of the server a third of the bound into
// the wait; with the SQLite driver's busy time-out the exporter sets, and with one of 60 s in
// the connection string (the driver then keeps the call past the bound and the exporter lets
// it go, for a commit with an outcome known only when the driver returns). Oracle: a lock past
// the bound is shown as an error in "e"/"em" by the bound; a lock shorter than it is no error
// at all; a stop ends within the bound plus 5 s (the unit's stop limit is 60 s); once the lock
// has gone and the server runs again, every message is in the database exactly once.
TEST_F(FeaturePositionTest, ALockedDatabaseTable) {
  LockTable({
      {"shorter than the bound", false, false, 667ms, LockEnd::Release},
      {"a bit past the bound", false, false, 3000ms, LockEnd::Release},
      {"far past the bound", false, false, 8000ms, LockEnd::Release},
      {"a stop during the wait", false, false, 0ms, LockEnd::Stop},
      {"a kill -9 during the wait", false, false, 0ms, LockEnd::Kill},
  });
}

TEST_F(FeaturePositionTest, ADatabaseReadAtTheCommitTable) {
  LockTable({
      {"a reader at the commit, far past the bound", true, false, 8000ms, LockEnd::Release},
      {"a reader at the commit, driver 60 s, far past the bound", true, true, 8000ms,
       LockEnd::Release},
      {"a reader at the commit, driver 60 s, a stop during the wait", true, true, 0ms,
       LockEnd::Stop},
      {"a reader at the commit, driver 60 s, a kill -9 during the wait", true, true, 0ms,
       LockEnd::Kill},
  });
}

}  // namespace
