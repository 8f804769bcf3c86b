#include "features/feature.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <date/tz.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <boost/json.hpp>

#include "core/core_common.h"
#include "core/files.h"
#include "core/secrets.h"
#include "features/exprt_files.h"
#include "features/exprt_odbc.h"
#include "features/exprt_program.h"
#include "features/exprt_syslog.h"
#include "features/profiles.h"
#include "storage/index.h"
#include "storage/index_schema.h"
#include "storage/reader.h"
#include "storage/storage_files.h"
#include "storage/writer.h"
#include "tests/storage/storage_test_util.h"
#include "tests/support/files.h"
#include "tests/support/log_capture.h"
#include "tests/support/render_shapes.h"
#include "tests/support/odbc_sqlite.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/processes.h"
#include "tests/support/run_tool.h"
#include "tests/support/sanitizers.h"
#include "tests/support/time_bounds.h"
#include "tests/support/scripted_exporter.h"
#include "tests/support/short_wait.h"
#include "tests/support/storage_index.h"
#include "tests/support/tcp_sink.h"
#include "tests/support/test_pki.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;
using brd_test::ExportScript;
using brd_test::ScriptedBatchExporter;
using brd_test::ScriptedExporter;

// The storage reader, slowed before every read: reaching the first message of a pass takes
// longer than a short pass limit.
class SlowReader {
 public:
  using Query = strg::Reader::Query;
  SlowReader(strg::Reader::Handler handler, spdlog::logger* logger, std::string name)
      : reader_(std::move(handler), logger, std::move(name)) {}
  bool Open(const fs::path& folder, const date::time_zone* tz) { return reader_.Open(folder, tz); }
  void Close() { reader_.Close(); }
  boost::system::result<strg::Reader::ReadResult> Read(const Query& query) {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    return reader_.Read(query);
  }

 private:
  strg::Reader reader_;
};

// The storage reader, pausing 2 ms after every 100 messages it hands over: a backlog takes long
// enough for a stop to come in the middle of it.
class PacedReader {
 public:
  using Query = strg::Reader::Query;
  PacedReader(strg::Reader::Handler handler, spdlog::logger* logger, std::string name)
      : reader_(
            [this, handler = std::move(handler)](strg::Message& m) {
              if (++handed_ % 100 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
              return handler(m);
            },
            logger, std::move(name)) {}
  bool Open(const fs::path& folder, const date::time_zone* tz) { return reader_.Open(folder, tz); }
  void Close() { reader_.Close(); }
  boost::system::result<strg::Reader::ReadResult> Read(const Query& query) {
    return reader_.Read(query);
  }

 private:
  std::int64_t handed_ = 0;
  strg::Reader reader_;
};

// The storage reader, holding the worker inside a pass just before the message numbered
// `hold_at` (counted from 1 over the reader's life) until the test opens the gate: the
// feature's exporter then has messages taken and not yet flushed while the test changes the
// destination. One gate for the whole test program; a test closes it before it starts a
// feature and opens it before it ends.
struct ReaderGate {
  std::mutex mutex;
  std::condition_variable changed;
  std::int64_t hold_at = 0;  // 0: never holds
  bool holding = false;
  bool open = true;

  void Close(std::int64_t at) {
    std::lock_guard lock(mutex);
    hold_at = at;
    open = false;
  }
  void Open() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
  bool WaitHolding(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [this] { return holding; });
  }
};
ReaderGate& Gate() {
  static ReaderGate gate;
  return gate;
}

class GatedReader {
 public:
  using Query = strg::Reader::Query;
  GatedReader(strg::Reader::Handler handler, spdlog::logger* logger, std::string name)
      : reader_(
            [this, handler = std::move(handler)](strg::Message& m) {
              ReaderGate& gate = Gate();
              std::unique_lock lock(gate.mutex);
              if (++handed_ == gate.hold_at) {
                gate.holding = true;
                gate.changed.notify_all();
                gate.changed.wait(lock, [&gate] { return gate.open; });
                gate.holding = false;
              }
              lock.unlock();
              return handler(m);
            },
            logger, std::move(name)) {}
  bool Open(const fs::path& folder, const date::time_zone* tz) { return reader_.Open(folder, tz); }
  void Close() { reader_.Close(); }
  boost::system::result<strg::Reader::ReadResult> Read(const Query& query) {
    return reader_.Read(query);
  }

 private:
  std::int64_t handed_ = 0;
  strg::Reader reader_;
};

using TestFeature = feature::Feature<strg::Reader, ScriptedExporter>;
using BatchFeature = feature::Feature<strg::Reader, ScriptedBatchExporter>;
using PassFeature = feature::Feature<strg::Reader, brd_test::ScriptedPassExporter>;

struct NoProcess {
  boost::system::result<void> Init(const json::value&, syslog::Enclosure&) { return {}; }
};
struct NotDefaultConstructible {
  explicit NotDefaultConstructible(int) {}
  boost::system::result<void> Init(const json::value&, syslog::Enclosure&) { return {}; }
  boost::system::result<bool> Process() { return true; }
};
static_assert(feature::Exporter<ScriptedExporter>);
static_assert(feature::Exporter<ScriptedBatchExporter>);
static_assert(feature::Exporter<brd_test::ScriptedPassExporter>);
static_assert(!feature::Exporter<NoProcess>);
static_assert(!feature::Exporter<NotDefaultConstructible>);
static_assert(!feature::Exporter<int>);

constexpr std::int64_t kSecond = 1'000'000;

std::int64_t NowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Polls `pred` every 10 ms until it holds or `limit` passes.
template <class Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

std::size_t CountLines(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

class FeatureTest : public brd_test::StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    ASSERT_TRUE(strg::CreateStorage(folder_, "UTC"));
    ASSERT_TRUE(store_.Open(folder_, date::locate_zone("UTC")));
    // Parser 1 is the standard parser every new index holds.
    alpha_ = brd_test::AddOriginator(store_, "10.0.0.1", 1, true);
    beta_ = brd_test::AddOriginator(store_, "10.0.0.2", 1, true);
    off_ = brd_test::AddOriginator(store_, "10.0.0.3", 1, false);
    state_folder_ = brd_test::DataDir() / "features" / "store";
    fs::create_directories(state_folder_);
    script_name_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    script_ = brd_test::Script(script_name_);
    base_ = (NowMicros() / strg::kMicrosPerHour - 3) * strg::kMicrosPerHour;
    timings_.poll_interval_ms = 50;
    timings_.first_retry_delay_ms = 100;
    timings_.later_retry_delay_ms = 400;
    timings_.originator_refresh_ms = 100;
  }

  template <class F = TestFeature>
  std::unique_ptr<F> Make(std::int64_t id = 7) {
    auto f = std::make_unique<F>(id, state_folder_, store_);
    f->SetTimings(timings_);
    return f;
  }
  json::object File(json::object filter = {}, const std::string& script = "") const {
    return {{"name", "F"},
            {"kind", "EO"},
            {"active", true},
            {"suspended", false},
            {"filter", std::move(filter)},
            {"exp", {{"script", script.empty() ? script_name_ : script}}}};
  }
  fs::path StatePath(std::int64_t id = 7) const {
    return state_folder_ / (std::to_string(id) + ".json");
  }
  void PutState(const std::string& text, std::int64_t id = 7) {
    ASSERT_TRUE(core::WriteFileData(StatePath(id), text, core::WriteMode::Overwrite));
  }
  json::object SavedState(std::int64_t id = 7) {
    auto v = core::ReadJsonFile(StatePath(id));
    return v && v->is_object() ? v->get_object() : json::object();
  }
  strg::Message At(std::int64_t time, std::int64_t orig, const std::string& text) {
    return brd_test::StoredMessage(time, orig, text);
  }
  void Write(const std::vector<strg::Message>& messages) {
    brd_test::WriteMessages(folder_, messages);
  }
  // Stores `count` messages "<prefix>0", "<prefix>1", ... a millisecond apart after base_, from
  // the two senders in turn; returns them.
  std::vector<strg::Message> WriteNumbered(const std::string& prefix, int count) {
    std::vector<strg::Message> rows;
    for (int i = 0; i < count; ++i) {
      rows.push_back(
          At(base_ + 1 + i * 1000LL, i % 2 == 0 ? alpha_ : beta_, prefix + std::to_string(i)));
    }
    Write(rows);
    return rows;
  }
  static std::string Lines(const std::vector<strg::Message>& rows) {
    std::string lines;
    for (const strg::Message& m : rows) lines += m.text + "\n";
    return lines;
  }
  // A database-writing feature that inserts every message's text into table t of `db`.
  json::object DatabaseFile(const fs::path& db, int per_transaction) const {
    json::object file = File();
    file["kind"] = "EO";
    file["exp"] = {
        {"connection_string", brd_test::OdbcSqlite::ConnectionString(db)},
        {"per_transaction", per_transaction},
        {"commands", json::array{{{"format", "INSERT INTO t(msg) VALUES ('{MESSAGE}')"}}}}};
    return file;
  }
  fs::path HourFile(std::int64_t time) const {
    const auto hour = static_cast<std::int32_t>(time / strg::kMicrosPerHour);
    const auto day = static_cast<std::int32_t>(time / strg::kMicrosPerDay);
    return folder_ / strg::DayFolderName(day) / strg::HourFileName(hour);
  }
  bool WaitAccepted(std::size_t n, std::chrono::milliseconds limit = 10s) {
    return script_->WaitFor([n](ExportScript& s) { return s.accepted.size() >= n; }, limit);
  }
  static json::object Status(feature::FeatureCore& f) { return f.StatusJson(true); }
  // Forwards a stream through two orderly restarts of a HalfClosingSink (unaccepted as it
  // takes it), over TCP and TLS, and checks that every message arrives (see the tests).
  void ForwardThroughOrderlyRestarts(std::chrono::milliseconds unaccepted);

  strg::Index store_;
  std::int64_t alpha_ = -1, beta_ = -1, off_ = -1;
  fs::path state_folder_;
  std::string script_name_;
  std::shared_ptr<ExportScript> script_;
  std::int64_t base_ = 0;
  feature::Timings timings_;
  feature::Profiles profiles_;
};

TEST_F(FeatureTest, StartPositionFollowsTheStateFile) {
  Write({At(base_, alpha_, "m0"), At(base_ + kSecond, alpha_, "m1"),
         At(base_ + 2 * kSecond, alpha_, "m2"), At(base_ + 3 * kSecond, alpha_, "m3")});
  struct Case {
    const char* name;
    std::string state;  // empty: no state file
    std::vector<std::string> old;
    std::int64_t saved_msg;  // "msg" after the run
    std::int64_t start_count;  // "c" right after the start
  };
  const Case cases[] = {
      {"after ll", R"({"ll":)" + std::to_string(base_ + kSecond) + R"(,"msg":40})", {"m2", "m3"},
       43, 40},
      {"at fit whatever ll says",
       R"({"ll":)" + std::to_string(base_ + 3 * kSecond) +
           R"(,"fit":)" + std::to_string(base_ + kSecond) + "}",
       {"m1", "m2", "m3"}, 5, 0},
      {"now without a state file", "", {}, 1, 0},
  };
  std::vector<std::string> news;  // messages stored after an earlier case started
  std::int64_t id = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++id;
    const std::string script = script_name_ + std::to_string(id);
    if (!c.state.empty()) PutState(c.state, id);
    auto f = Make(id);
    ASSERT_TRUE(f->Configure(File({}, script), profiles_));
    EXPECT_EQ(Status(*f).at("c").as_int64(), c.start_count);
    const std::string fresh = std::string("new ") + c.name;
    const std::int64_t fresh_time = NowMicros() + 1000;
    Write({At(fresh_time, beta_, fresh)});
    std::vector<std::string> want = c.old;
    if (!c.state.empty()) want.insert(want.end(), news.begin(), news.end());
    want.push_back(fresh);
    auto s = brd_test::Script(script);
    ASSERT_TRUE(s->WaitFor([&](ExportScript& x) { return x.accepted.size() >= want.size(); }));
    EXPECT_TRUE(WaitUntil([&] { return Status(*f).at("c").as_int64() == c.saved_msg; }));
    f->Stop();
    EXPECT_EQ(s->Accepted(), want);
    const json::object saved = SavedState(id);
    EXPECT_EQ(saved.at("msg").as_int64(), c.saved_msg);
    EXPECT_EQ(saved.at("lm").as_int64(), fresh_time);
    EXPECT_EQ(saved.at("fit").as_int64(), 0);
    EXPECT_EQ(Status(*f).at("lc").as_int64(), fresh_time / kSecond);
    news.push_back(fresh);
  }
}

// A feature without a position starts at its first configuration and saves that start at once:
// configured again after its first exports failed (the same object, as after a change of its
// file) or by a new object (as after a server restart), it still exports what came after that
// start, not only what comes after the new configuration.
TEST_F(FeatureTest, AStartWithoutAPositionIsKeptUntilTheFirstCommit) {
  std::int64_t id = 40;
  for (const bool same_object : {true, false}) {
    SCOPED_TRACE(same_object ? "configured again" : "a new object");
    ++id;
    const std::string script_name = script_name_ + std::to_string(id);
    auto script = brd_test::Script(script_name);
    const auto refused = boost::system::errc::make_error_code(boost::system::errc::io_error);
    {
      std::lock_guard lock(script->mutex);
      for (int i = 0; i < 100; ++i) script->answers.push_back(ExportScript::Answer::Fail(refused));
    }
    const std::int64_t before = NowMicros();
    auto f = Make(id);
    ASSERT_TRUE(f->Configure(File({}, script_name), profiles_));
    const json::object started = SavedState(id);
    ASSERT_TRUE(started.contains("ll")) << "saved when it starts";
    EXPECT_GE(started.at("ll").as_int64(), before);
    EXPECT_LE(started.at("ll").as_int64(), NowMicros());

    const std::string first = "first " + std::to_string(id);
    Write({At(NowMicros() + 1000, alpha_, first)});
    ASSERT_TRUE(script->WaitFor([](ExportScript& x) { return !x.attempts.empty(); }));
    f->Stop();
    const std::string second = "second " + std::to_string(id);
    Write({At(NowMicros() + 1000, alpha_, second)});
    {
      std::lock_guard lock(script->mutex);
      script->answers.clear();
    }
    if (!same_object) f = Make(id);
    json::object changed = File({}, script_name);
    changed["name"] = "F changed";
    ASSERT_TRUE(f->Configure(changed, profiles_));
    ASSERT_TRUE(script->WaitFor([](ExportScript& x) { return x.accepted.size() >= 2; }))
        << script->AttemptCount();
    f->Stop();
    EXPECT_EQ(script->Accepted(), (std::vector<std::string>{first, second}));
  }
}

TEST_F(FeatureTest, UnknownAndDisabledOriginatorsAreSkipped) {
  PutState(R"({"ll":)" + std::to_string(base_) + "}");
  Write({At(base_ + 1, alpha_, "a1"), At(base_ + 2, off_, "off"), At(base_ + 3, 999, "unknown"),
         At(base_ + 4, beta_, "b1"), At(base_ + 5, off_, "off again")});
  auto f = Make();
  ASSERT_TRUE(f->Configure(File(), profiles_));
  ASSERT_TRUE(WaitAccepted(2));
  // The skipped tail moves the position too, though nothing is committed after it: the next
  // commit saves it.
  EXPECT_TRUE(WaitUntil([&] {
    const json::object state = SavedState();
    return state.contains("lm") && state.at("lm").as_int64() == base_ + 4;
  }));
  f->Stop();
  EXPECT_EQ(script_->Accepted(), (std::vector<std::string>{"a1", "b1"}));
  EXPECT_EQ(SavedState().at("lm").as_int64(), base_ + 4);
}

TEST_F(FeatureTest, OriginatorAndGroupEditsBySqliteTakeEffect) {
  // Writes one message per originator each round until `done` says the edit took effect.
  std::int64_t t = NowMicros();
  int round = 0;
  const auto rounds = [&](const std::vector<std::int64_t>& origs, const std::string& tag,
                          const std::function<bool()>& done) {
    for (int i = 0; i < 100 && !done(); ++i, ++round) {
      // Newer than the start of a feature without a state file.
      t = std::max(t, NowMicros());
      std::vector<strg::Message> batch;
      for (std::size_t k = 0; k < origs.size(); ++k) {
        batch.push_back(At(++t, origs[k], tag + std::to_string(k) + "-" + std::to_string(round)));
      }
      Write(batch);
      WaitUntil(done, 200ms);
    }
    return done();
  };
  const auto accepted_with = [&](const std::string& prefix) {
    const auto a = script_->Accepted();
    return std::count_if(a.begin(), a.end(),
                         [&](const std::string& s) { return s.rfind(prefix, 0) == 0; });
  };

  // By originator id: one that does not exist yet reads nothing until the collector (here the
  // sqlite3 shell) registers it.
  {
    auto f = Make(1);
    ASSERT_TRUE(f->Configure(File({{"originators", json::array{"10.0.0.9"}}}), profiles_));
    brd_test::Sqlite(index_,
                     "INSERT INTO Originators(Id,Name,Parser,Enabled,Changes) "
                     "VALUES('10.0.0.9','nine',1,1,0);");
    const std::int64_t nine =
        std::stoll(brd_test::Sqlite(index_, "SELECT Indx FROM Originators WHERE Id='10.0.0.9';"));
    EXPECT_TRUE(rounds({nine, alpha_}, "id", [&] { return accepted_with("id0-") > 0; }));
    EXPECT_EQ(accepted_with("id1-"), 0);
    f->Stop();
  }

  // By originator name: a list entry matches an originator whose id or name equals it; a name
  // that another originator takes later is followed too.
  {
    auto f = Make(4);
    ASSERT_TRUE(f->Configure(File({{"originators", json::array{"name of 10.0.0.2", "ten"}}}),
                             profiles_));
    EXPECT_TRUE(rounds({beta_, alpha_}, "nm", [&] { return accepted_with("nm0-") > 0; }));
    EXPECT_EQ(accepted_with("nm1-"), 0);
    brd_test::Sqlite(index_, "UPDATE Originators SET Name='ten' WHERE Id='10.0.0.1';");
    EXPECT_TRUE(rounds({alpha_}, "nt", [&] { return accepted_with("nt0-") > 0; }));
    f->Stop();
  }

  // By group: the member list is read again at every refresh.
  strg::Group group;
  group.name = "g";
  group.originators = {alpha_};
  ASSERT_TRUE(store_.AddGroup(group));
  {
    auto f = Make(2);
    ASSERT_TRUE(f->Configure(File({{"group", "g"}}), profiles_));
    EXPECT_TRUE(rounds({alpha_, beta_}, "g1", [&] { return accepted_with("g10-") > 0; }));
    EXPECT_EQ(accepted_with("g11-"), 0);
    brd_test::Sqlite(index_, "UPDATE Groups SET Originators='[" + std::to_string(beta_) +
                                 "]' WHERE Name='g';");
    EXPECT_TRUE(rounds({alpha_, beta_}, "g2", [&] { return accepted_with("g21-") > 0; }));
    // One query reads each round: once beta's message came through, alpha's of the same round
    // and later rounds are not read.
    const auto a = script_->Accepted();
    const auto first_b = std::find_if(a.begin(), a.end(),
                                      [](const std::string& s) { return s.rfind("g21-", 0) == 0; });
    ASSERT_NE(first_b, a.end());
    const std::string round_of_b = first_b->substr(4);
    EXPECT_TRUE(rounds({alpha_, beta_}, "g3", [&] { return accepted_with("g31-") > 0; }));
    EXPECT_EQ(accepted_with("g30-"), 0);
    EXPECT_EQ(std::count(a.begin(), a.end(), "g20-" + round_of_b), 0);
    f->Stop();
  }

  // Disabling an originator: its messages are skipped once the enclosure sees the change.
  {
    auto f = Make(3);
    ASSERT_TRUE(f->Configure(File(), profiles_));
    EXPECT_TRUE(rounds({alpha_, beta_}, "d1", [&] { return accepted_with("d10-") > 0; }));
    brd_test::Sqlite(index_, "UPDATE Originators SET Enabled=0 WHERE Id='10.0.0.1';");
    // Done when a round's beta message came through without alpha's.
    std::string last_b;
    EXPECT_TRUE(rounds({alpha_, beta_}, "d2", [&] {
      const auto a = script_->Accepted();
      for (auto it = a.rbegin(); it != a.rend(); ++it) {
        if (it->rfind("d21-", 0) != 0) continue;
        const std::string r = it->substr(4);
        if (std::count(a.begin(), a.end(), "d20-" + r) == 0) return true;
        break;
      }
      return false;
    }));
    EXPECT_TRUE(rounds({alpha_, beta_}, "d3", [&] { return accepted_with("d31-") > 0; }));
    EXPECT_EQ(accepted_with("d30-"), 0);
    f->Stop();
  }
}

// Modifiers that grow text compound (each EscSQL doubles the quotes): a message whose filter
// would ask for gigabytes breaks the rendering bounds, is not exported and is named in one
// warning; the feature goes on with the next messages.
TEST_F(FeatureTest, AMessageWhoseFilterBreaksTheRenderingBoundsIsSkippedWithAWarning) {
  PutState(R"({"ll":)" + std::to_string(base_) + "}");
  std::string quotes;
  for (int i = 0; i < 33; ++i) quotes += "it's ";
  Write({At(base_ + 1, alpha_, "a1"), At(base_ + 2, alpha_, quotes), At(base_ + 3, beta_, "b1")});
  std::string doubling = "{MESSAGE";
  for (int i = 0; i < 28; ++i) doubling += "|EscSQL";
  doubling += "}";
  brd_test::LogCapture log;
  auto f = Make();
  // The bounds end the rendering long before its time limit (5 s) would: bounded in processor
  // time, which the rendering spends while a busy machine makes the rest of the run wait.
  const auto cpu0 = brd_test::ProcessCpuTime(::getpid());
  ASSERT_TRUE(
      f->Configure(File({{"filter", doubling + R"( DOES_NOT_CONTAIN "zz")"}}), profiles_));
  ASSERT_TRUE(WaitAccepted(2));
  EXPECT_LT(brd_test::ProcessCpuTime(::getpid()) - cpu0, 4s * brd_test::kTimingSlowdown);
  f->Stop();
  EXPECT_EQ(script_->Accepted(), (std::vector<std::string>{"a1", "b1"}));
  EXPECT_EQ(brd_test::CountContaining(
                log.Lines(), "[F] Message " + std::to_string(base_ + 2) +
                                 ": a template renders more than 16777216 bytes; it was not "
                                 "exported."),
            1u)
      << log.Text();
}

// The shapes that cost far more than their text (a dictionary entry fanning out through its
// own dictionary, many terms over one message's budget, compounding chains), in a feature's
// filter and in its export template: the message breaks a bound, named in the warning; the
// feature goes on with the next message.
TEST_F(FeatureTest, EveryCostlyShapeInAFilterOrExportTemplateStopsAtItsBound) {
  const std::vector<brd_test::RenderShape> shapes = brd_test::RenderShapes();
  std::vector<strg::Message> rows;
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    const std::int64_t at = base_ + 10 * static_cast<std::int64_t>(i);
    rows.push_back(At(at + 1, alpha_, shapes[i].message));
    rows.push_back(At(at + 2, alpha_, "after" + std::to_string(i)));
  }
  Write(rows);
  ASSERT_TRUE(store_.AddNamedBlob("FD", {brd_test::kShapeDictionary, "fan-out", 1},
                                  shapes.front().dictionary));
  const fs::path out = brd_test::DataDir() / "shapes-out";
  using FilesFeature = feature::Feature<strg::Reader, feature::ExprtFiles>;
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    const brd_test::RenderShape& shape = shapes[i];
    SCOPED_TRACE(shape.name);
    const std::int64_t at = base_ + 10 * static_cast<std::int64_t>(i);
    // Every message from this shape's on: two for each shape left.
    const std::int64_t left = 2 * static_cast<std::int64_t>(shapes.size() - i);
    const std::string warned = "[F] Message " + std::to_string(at + 1) + ": ";
    {  // The filter: the message is not exported; the next one, taken before the shape's
       // terms are tested, is.
      const std::int64_t id = 100 + static_cast<std::int64_t>(i);
      PutState(R"({"ll":)" + std::to_string(at) + "}", id);
      brd_test::LogCapture log;
      auto f = Make(id);
      ASSERT_TRUE(f->Configure(
          File({{"filter", "{MESSAGE} STARTS_WITH \"after\" or (" + shape.filter + ")"}}),
          profiles_));
      // Each run takes this shape's "after" message and those of the shapes after it.
      const std::string last = "after" + std::to_string(shapes.size() - 1);
      const auto taken = [&](const std::string& text) {
        const std::vector<std::string> accepted = script_->Accepted();
        return std::count(accepted.begin(), accepted.end(), text);
      };
      const auto runs = static_cast<std::ptrdiff_t>(i + 1);
      EXPECT_TRUE(WaitUntil([&] { return taken(last) == runs; }, 120s));
      f->Stop();
      EXPECT_EQ(taken("after" + std::to_string(i)), runs);
      EXPECT_EQ(taken(shape.message), 0);
      EXPECT_EQ(brd_test::CountContaining(log.Lines(), warned), 1u) << log.Text();
      for (const std::string& line : log.Lines()) {
        if (line.find(warned) == std::string::npos) continue;
        EXPECT_NE(line.find(shape.bound), std::string::npos) << line;
        EXPECT_NE(line.find("it was not exported."), std::string::npos) << line;
      }
    }
    {  // The export template: the message is exported cut there, and so are the others.
      const std::int64_t id = 200 + static_cast<std::int64_t>(i);
      PutState(R"({"ll":)" + std::to_string(at) + "}", id);
      json::object file = File();
      file["kind"] = "WF";
      file["exp"] = {{"dir", out.string()},
                     {"filename", "shape" + std::to_string(i) + ".log"},
                     {"line_endings", "\n"},
                     {"formatters", json::array{{{"format", "[" + shape.tmpl + "]"}}}}};
      brd_test::LogCapture log;
      auto f = Make<FilesFeature>(id);
      ASSERT_TRUE(f->Configure(file, profiles_));
      EXPECT_TRUE(WaitUntil([&] { return Status(*f).at("c").as_int64() == left; }, 120s));
      f->Stop();
      EXPECT_EQ(brd_test::CountContaining(log.Lines(), warned), 1u) << log.Text();
      for (const std::string& line : log.Lines()) {
        if (line.find(warned) == std::string::npos) continue;
        EXPECT_NE(line.find(shape.bound), std::string::npos) << line;
        EXPECT_NE(line.find("its export text was cut there."), std::string::npos) << line;
      }
      // Every message is a line of its own (the "after" ones too break a bound when the shape
      // fans out for every message): a cut one holds its text up to the cut and the line
      // ending, so the next message's line follows.
      std::vector<std::string> lines;
      {
        std::ifstream in(out / ("shape" + std::to_string(i) + ".log"), std::ios::binary);
        for (std::string line; std::getline(in, line);) lines.push_back(std::move(line));
      }
      EXPECT_EQ(lines.size(), static_cast<std::size_t>(left));
      for (const std::string& line : lines)
        EXPECT_TRUE(line.starts_with("[") && !line.starts_with("[[[")) << line.substr(0, 80);
    }
    {  // A program's command line cut there would run another command than written: the
       // message is passed over, the next one runs.
      const std::int64_t id = 300 + static_cast<std::int64_t>(i);
      PutState(R"({"ll":)" + std::to_string(at) + "}", id);
      const fs::path dir = brd_test::DataDir() / ("shape-program" + std::to_string(i));
      // The command line's words, whatever the message's spaces split it into.
      brd_test::WriteText(dir / "run.sh", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"$0.ran\"\n");
      fs::permissions(dir / "run.sh", fs::perms::owner_all);
      json::object file = File();
      file["kind"] = "EC";
      file["exp"] = {{"file", (dir / "run.sh").string()},
                     {"work_dir", dir.string()},
                     {"timeout", 60000},
                     {"parameters", json::array{{{"format", "[" + shape.tmpl + "]"}}}}};
      brd_test::LogCapture log;
      auto f = Make<feature::Feature<strg::Reader, feature::ExprtProc>>(id);
      ASSERT_TRUE(f->Configure(file, profiles_));
      EXPECT_TRUE(WaitUntil([&] { return Status(*f).at("c").as_int64() == left; }, 120s));
      f->Stop();
      // Only whole command lines ran, those of the messages that broke no bound: each ends
      // with the parameter's closing "]", which a cut one lacks.
      std::istringstream ran(brd_test::ReadText(dir / "run.sh.ran"));
      for (std::string line; std::getline(ran, line);)
        EXPECT_TRUE(line.starts_with("[") && line.ends_with("]")) << line.substr(0, 80);
      EXPECT_EQ(brd_test::CountContaining(log.Lines(), warned), 1u) << log.Text();
      for (const std::string& line : log.Lines()) {
        if (line.find(warned) == std::string::npos) continue;
        EXPECT_NE(line.find(shape.bound), std::string::npos) << line;
        EXPECT_NE(line.find("it was not exported."), std::string::npos) << line;
      }
    }
  }
}

TEST_F(FeatureTest, ExportErrorRetriesTheSameMessageFirstSoonThenLater) {
  timings_.later_retry_delay_ms = 1500;
  PutState(R"({"ll":)" + std::to_string(base_) + "}");
  const auto error = make_error_code(boost::system::errc::connection_refused);
  script_->answers = {ExportScript::Answer::Fail(error, "remote said no"),
                      ExportScript::Answer::Fail(error, "remote said no")};
  Write({At(base_ + 10, alpha_, "m1"), At(base_ + 20, alpha_, "m2")});
  brd_test::LogCapture log;
  auto f = Make();
  ASSERT_TRUE(f->Configure(File(), profiles_));

  ASSERT_TRUE(script_->WaitFor([](ExportScript& s) { return s.attempts.size() >= 2; }));
  {
    const json::object st = Status(*f);
    EXPECT_EQ(st.at("em").as_string(), "remote said no");
    EXPECT_EQ(st.at("e").as_int64(), 1);
    EXPECT_EQ(st.at("r").as_int64(), 0);
    EXPECT_GT(st.at("et").as_int64(), 0);
    // No position past the message that was not exported.
    const json::object saved = SavedState();
    EXPECT_TRUE(saved.empty() || saved.at("ll").as_int64() < base_ + 10);
  }
  ASSERT_TRUE(WaitAccepted(2));
  f->Stop();

  std::vector<ExportScript::Attempt> attempts;
  {
    std::lock_guard lock(script_->mutex);
    attempts = script_->attempts;
  }
  ASSERT_EQ(attempts.size(), 4u);
  EXPECT_EQ(attempts[0].text, "m1");
  EXPECT_EQ(attempts[1].text, "m1");
  EXPECT_EQ(attempts[2].text, "m1");
  EXPECT_EQ(attempts[3].text, "m2");
  const auto first_gap = attempts[1].at - attempts[0].at;
  const auto second_gap = attempts[2].at - attempts[1].at;
  EXPECT_GE(first_gap, 100ms);
  EXPECT_LT(first_gap, 1400ms);
  EXPECT_GE(second_gap, 1500ms);
  EXPECT_EQ(script_->Accepted(), (std::vector<std::string>{"m1", "m2"}));

  const json::object st = Status(*f);
  EXPECT_EQ(st.at("em").as_string(), "");
  EXPECT_EQ(st.at("e").as_int64(), 1);
  EXPECT_EQ(st.at("r").as_int64(), 1);
  EXPECT_EQ(st.at("et").as_int64(), 0);
  const auto lines = log.Lines();
  EXPECT_EQ(CountLines(lines, "E [F] Error occurred: remote said no"), 1u);
  EXPECT_EQ(CountLines(lines, "D [F] exchange of m1"), 1u);
  EXPECT_EQ(CountLines(lines, "I [F] Processing resumed."), 1u);
}

// The exporter keeps the text of its last failure until it exports again; a storage error
// that follows is shown as itself, not under that old text.
TEST_F(FeatureTest, StorageErrorAfterAnExportErrorIsShownAsItself) {
  timings_.first_retry_delay_ms = 300;
  timings_.later_retry_delay_ms = 300;
  PutState(R"({"ll":)" + std::to_string(base_) + "}");
  const auto error = make_error_code(boost::system::errc::connection_refused);
  for (int i = 0; i < 20; ++i)
    script_->answers.push_back(ExportScript::Answer::Fail(error, "remote said no"));
  Write({At(base_ + 10, alpha_, "m1")});
  brd_test::LogCapture log;
  auto f = Make();
  ASSERT_TRUE(f->Configure(File(), profiles_));
  ASSERT_TRUE(script_->WaitFor([](ExportScript& s) { return s.attempts.size() >= 1; }));
  ASSERT_TRUE(WaitUntil([&] { return Status(*f).at("em").as_string() == "remote said no"; }));

  store_.Close();
  EXPECT_TRUE(WaitUntil(
      [&] { return Status(*f).at("em").as_string() == "Syslog storage is not open."; }, 5s))
      << Status(*f).at("em").as_string();
  f->Stop();
  EXPECT_EQ(CountLines(log.Lines(), "E [F] Error occurred: Syslog storage is not open."), 1u);
}

TEST_F(FeatureTest, FailedMessageIsExportedAgainAfterARestart) {
  timings_.later_retry_delay_ms = 60000;
  PutState(R"({"ll":)" + std::to_string(base_) + "}");
  const auto error = make_error_code(boost::system::errc::io_error);
  script_->answers = {ExportScript::Answer::Accept(), ExportScript::Answer::Fail(error),
                      ExportScript::Answer::Fail(error)};
  Write({At(base_ + 10, alpha_, "m1"), At(base_ + 20, alpha_, "m2"), At(base_ + 30, beta_, "m3")});
  {
    auto f = Make<BatchFeature>();
    ASSERT_TRUE(f->Configure(File(), profiles_));
    // m1 taken, m2 failed twice: the batch before m2 was committed when m2 failed first.
    ASSERT_TRUE(script_->WaitFor([](ExportScript& s) { return s.attempts.size() >= 3; }));
    EXPECT_EQ(f->State(), feature::WorkerState::ExportError);
    // The worker waits a minute before the next retry; a stop ends that wait at once.
    const auto before = std::chrono::steady_clock::now();
    f->Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, brd_test::BusyBound(1s));
  }
  const json::object saved = SavedState();
  EXPECT_EQ(saved.at("lm").as_int64(), base_ + 10);
  EXPECT_LT(saved.at("ll").as_int64(), base_ + 20);
  EXPECT_EQ(saved.at("msg").as_int64(), 1);

  auto f = Make<BatchFeature>();
  ASSERT_TRUE(f->Configure(File(), profiles_));
  ASSERT_TRUE(WaitAccepted(3));
  EXPECT_TRUE(WaitUntil([&] { return Status(*f).at("c").as_int64() == 3; }));
  f->Stop();
  EXPECT_EQ(script_->Accepted(), (std::vector<std::string>{"m1", "m2", "m3"}));
  std::lock_guard lock(script_->mutex);
  EXPECT_EQ(script_->committed, (std::vector<std::string>{"m1", "m2", "m3"}));
}

// A message fails, and the flush that commits the batch before it then fails too, losing the
// batch's last messages (the exporter takes them back); the flush of what it kept may fail
// again before it succeeds. The feature goes on at the first message taken back, and every
// message is committed once.
TEST_F(FeatureTest, AFailedFlushAfterAFailedMessageGoesOnAtWhatItTookBack) {
  const auto error = make_error_code(boost::system::errc::io_error);
  struct Case {
    std::deque<boost::system::error_code> flush_answers;
    std::deque<std::size_t> flush_taken_back;
  };
  // m1 to m4 taken, m5 refused; the flush before m5's retry loses m3 and m4.
  const std::vector<Case> cases = {
      {{error}, {2}},            // the flush of m1 and m2 then succeeds
      {{error, error}, {2, 0}},  // it fails once, keeping them, and succeeds at its retry
  };
  std::vector<strg::Message> rows;
  std::vector<std::string> texts;
  for (int i = 1; i <= 6; ++i) {
    texts.push_back("m" + std::to_string(i));
    rows.push_back(At(base_ + 10 * i, alpha_, texts.back()));
  }
  Write(rows);
  for (std::size_t n = 0; n < cases.size(); ++n) {
    SCOPED_TRACE("case " + std::to_string(n));
    const auto id = static_cast<std::int64_t>(100 + n);
    const std::string name = script_name_ + "-" + std::to_string(n);
    const std::shared_ptr<ExportScript> script = brd_test::Script(name);
    script->answers = {ExportScript::Answer::Accept(), ExportScript::Answer::Accept(),
                       ExportScript::Answer::Accept(), ExportScript::Answer::Accept(),
                       ExportScript::Answer::Fail(error)};
    script->flush_answers = cases[n].flush_answers;
    script->flush_taken_back = cases[n].flush_taken_back;
    PutState(R"({"ll":)" + std::to_string(base_) + "}", id);
    auto f = Make<BatchFeature>(id);
    ASSERT_TRUE(f->Configure(File({}, name), profiles_));
    EXPECT_TRUE(WaitUntil([&] { return Status(*f).at("c").as_int64() == 6; })) << Status(*f);
    // Time for a pass that would hand something over again.
    std::this_thread::sleep_for(300ms);
    f->Stop();
    std::lock_guard lock(script->mutex);
    EXPECT_EQ(script->committed, texts);
  }
}

// An exporter that flushes after every read pass keeps the last messages it wrote unsettled;
// the flush after the next pass, which found nothing new, finds them lost (a reset) and takes
// them back. They are handed over again, as after any other failed flush (before, the
// position stayed behind them and the next flush committed them).
TEST_F(FeatureTest, MessagesTakenBackByTheFlushAfterAnEmptyPassAreHandedOverAgain) {
  std::vector<strg::Message> rows;
  std::vector<std::string> texts;
  for (int i = 1; i <= 5; ++i) {
    texts.push_back("m" + std::to_string(i));
    rows.push_back(At(base_ + 10 * i, alpha_, texts.back()));
  }
  Write(rows);
  script_->flush_answers = {{}, make_error_code(boost::system::errc::connection_reset)};
  script_->flush_taken_back = {5};
  script_->flush_unsettled = {5};
  PutState(R"({"ll":)" + std::to_string(base_) + "}");
  auto f = Make<PassFeature>();
  ASSERT_TRUE(f->Configure(File({}, script_name_), profiles_));
  EXPECT_TRUE(WaitUntil([&] { return Status(*f).at("c").as_int64() == 5; })) << Status(*f);
  EXPECT_TRUE(script_->WaitFor([](ExportScript& s) { return s.accepted.size() >= 10; }, 5s));
  f->Stop();
  std::lock_guard lock(script_->mutex);
  std::vector<std::string> twice = texts;
  twice.insert(twice.end(), texts.begin(), texts.end());
  EXPECT_EQ(script_->accepted, twice);
  EXPECT_EQ(script_->committed, twice);
}

TEST_F(FeatureTest, BacklogIsReadInCutPassesWhileTheWriterAppends) {
  timings_.read_pass_limit_ms = 20;
  PutState(R"({"ll":)" + std::to_string(base_) + "}");
  constexpr int kCount = 20000;
  const auto text = [](int i) { return "msg " + std::to_string(i); };
  // Each message costs the exporter a little, so no pass of 20 ms takes the whole backlog.
  script_->process_cost = 10us;
  auto f = Make<BatchFeature>();
  ASSERT_TRUE(f->Configure(File(), profiles_));
  std::thread writer([&] {
    strg::Writer w;
    w.Open(folder_);
    // Half a second apart: the backlog spans about three hour files.
    for (int i = 0; i < kCount; ++i) {
      if (!w.Write(At(base_ + 1 + i * 500'000LL, i % 2 == 0 ? alpha_ : beta_, text(i)))) break;
      if (i % 500 == 499) {
        w.Commit(true);
        // Let the feature read while the writer goes on.
        std::this_thread::sleep_for(5ms);
      }
    }
    w.Commit(true);
    w.Close();
  });
  writer.join();
  ASSERT_TRUE(WaitAccepted(kCount, 60s));
  EXPECT_TRUE(WaitUntil([&] { return Status(*f).at("c").as_int64() == kCount; }));
  f->Stop();
  std::vector<std::string> want;
  for (int i = 0; i < kCount; ++i) want.push_back(text(i));
  EXPECT_EQ(script_->Accepted(), want);
  std::lock_guard lock(script_->mutex);
  EXPECT_EQ(script_->committed, want);
  // Passes of 20 ms cannot take 20000 messages at once: each cut pass ended with a commit.
  EXPECT_GT(script_->commits, 2);
}

TEST_F(FeatureTest, EveryPassTakesAMessageHoweverSlowTheReadStarts) {
  timings_.read_pass_limit_ms = 10;
  PutState(R"({"ll":)" + std::to_string(base_) + "}");
  Write({At(base_ + 1, alpha_, "m1"), At(base_ + 2, alpha_, "m2"), At(base_ + 3, beta_, "m3")});
  auto f = Make<feature::Feature<SlowReader, ScriptedBatchExporter>>();
  ASSERT_TRUE(f->Configure(File(), profiles_));
  ASSERT_TRUE(WaitAccepted(3));
  EXPECT_TRUE(WaitUntil([&] { return Status(*f).at("c").as_int64() == 3; }));
  f->Stop();
  EXPECT_EQ(script_->Accepted(), (std::vector<std::string>{"m1", "m2", "m3"}));
  // Each pass was cut after its one message and committed it.
  std::lock_guard lock(script_->mutex);
  EXPECT_GE(script_->commits, 3);
}

TEST_F(FeatureTest, StopMidPassCommitsWhatWasTakenAndTheNextRunContinues) {
  PutState(R"({"ll":)" + std::to_string(base_) + "}");
  constexpr int kCount = 20000;
  std::vector<strg::Message> rows;
  std::vector<std::string> want;
  for (int i = 0; i < kCount; ++i) {
    want.push_back("row " + std::to_string(i));
    rows.push_back(At(base_ + 1 + i * 1000LL, alpha_, want.back()));
  }
  Write(rows);
  script_->process_cost = 100us;
  {
    auto f = Make<BatchFeature>();
    ASSERT_TRUE(f->Configure(File(), profiles_));
    ASSERT_TRUE(WaitAccepted(500));
    const auto before = std::chrono::steady_clock::now();
    f->Stop();
    // A stop waits for the running pass at most: its limit plus the exporter's time.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
  }
  std::size_t first_run = 0;
  {
    std::lock_guard lock(script_->mutex);
    first_run = script_->accepted.size();
    EXPECT_EQ(script_->committed.size(), first_run);  // the forced flush took everything
    script_->process_cost = 0us;
  }
  ASSERT_LT(first_run, static_cast<std::size_t>(kCount)) << "the stop came after the backlog";
  EXPECT_EQ(SavedState().at("msg").as_int64(), static_cast<std::int64_t>(first_run));

  auto f = Make<BatchFeature>();
  ASSERT_TRUE(f->Configure(File(), profiles_));
  ASSERT_TRUE(WaitAccepted(kCount, 60s));
  EXPECT_TRUE(WaitUntil([&] { return Status(*f).at("c").as_int64() == kCount; }));
  f->Stop();
  EXPECT_EQ(script_->Accepted(), want);
}

// Rows stored while a feature idles reach its exporter without waiting for the poll: of a
// burst of 100,000 messages committed piece by piece, no stored message waits long without
// the exporter taking one (pauses of the writer itself do not count). "Long" is a step a busy
// machine may take (BusyBound of 200 ms), and the poll is far longer than that, so a wait for
// it shows whatever the load.
TEST_F(FeatureTest, ABurstIsExportedWithoutPollPauses) {
  const std::chrono::milliseconds gap_bound = brd_test::BusyBound(200ms);
  timings_.poll_interval_ms = 10 * gap_bound.count();
  constexpr int kCount = 100000;
  {
    // Growing the script's records would pause the exporter itself.
    std::lock_guard lock(script_->mutex);
    script_->attempts.reserve(kCount);
    script_->accepted.reserve(kCount);
    script_->committed.reserve(kCount);
  }
  auto f = Make();
  ASSERT_TRUE(f->Configure(File(), profiles_));
  // The first pass finds nothing: the worker idles on its poll.
  ASSERT_TRUE(WaitUntil([&] { return f->State() == feature::WorkerState::Idle; }));
  std::this_thread::sleep_for(300ms);
  // {messages committed, when}, in commit order.
  std::vector<std::pair<int, std::chrono::steady_clock::time_point>> commits;
  std::thread writer([&] {
    strg::Writer w;
    w.Open(folder_);
    std::int64_t last = 0;
    for (int i = 0; i < kCount; ++i) {
      last = std::max(last + 1, NowMicros());
      if (!w.Write(At(last, i % 2 == 0 ? alpha_ : beta_, "burst " + std::to_string(i)))) break;
      if (i % 2000 == 1999 || i == kCount - 1) {
        w.Commit(true);
        commits.emplace_back(i + 1, std::chrono::steady_clock::now());
        std::this_thread::sleep_for(20ms);
      }
    }
    w.Close();
  });
  writer.join();
  ASSERT_TRUE(WaitAccepted(kCount, 60s));
  f->Stop();
  std::lock_guard lock(script_->mutex);
  ASSERT_EQ(script_->accepted.size(), static_cast<std::size_t>(kCount));
  ASSERT_EQ(commits.back().first, kCount);
  // Message i waits from its commit, or from the take before it when it was stored by then.
  const auto committed_at = [&](int i) {
    return std::upper_bound(commits.begin(), commits.end(), i,
                            [](int n, const auto& c) { return n < c.first; })
        ->second;
  };
  std::chrono::milliseconds longest{0};
  for (int i = 0; i < kCount; ++i) {
    auto since = committed_at(i);
    if (i > 0) since = std::max(since, script_->attempts[i - 1].at);
    longest = std::max(longest, std::chrono::duration_cast<std::chrono::milliseconds>(
                                    script_->attempts[i].at - since));
  }
  EXPECT_LT(longest, gap_bound);
}

// A stop in the middle of a backlog, with the file exporter's buffered writes: after the
// restart every message is in the file exactly once.
TEST_F(FeatureTest, FileExportStoppedMidBacklogDeliversEveryMessageOnce) {
  timings_.read_pass_limit_ms = 50;
  PutState(R"({"ll":)" + std::to_string(base_) + "}");
  constexpr int kCount = 30000;
  const std::string want = Lines(WriteNumbered("line ", kCount));
  const fs::path out = brd_test::DataDir() / "wf-out";
  json::object file = File();
  file["kind"] = "WF";
  file["exp"] = {{"dir", out.string()},
                 {"filename", "all.log"},
                 {"line_endings", "\n"},
                 {"formatters", json::array{{{"format", "{MESSAGE}"}}}}};
  using FilesFeature = feature::Feature<PacedReader, feature::ExprtFiles>;
  {
    auto f = Make<FilesFeature>();
    ASSERT_TRUE(f->Configure(file, profiles_));
    ASSERT_TRUE(WaitUntil([&] { return Status(*f).at("c").as_int64() > 0; }));
    f->Stop();
  }
  const std::int64_t first_run = SavedState().at("msg").as_int64();
  ASSERT_LT(first_run, kCount) << "the stop came after the backlog";
  // The clean stop wrote and committed what it had taken: the file holds exactly that.
  EXPECT_EQ(brd_test::ReadText(out / "all.log").size(),
            want.find("line " + std::to_string(first_run) + "\n"));
  auto f = Make<FilesFeature>();
  ASSERT_TRUE(f->Configure(file, profiles_));
  EXPECT_TRUE(WaitUntil([&] { return Status(*f).at("c").as_int64() == kCount; }, 60s));
  f->Stop();
  EXPECT_TRUE(brd_test::ReadText(out / "all.log") == want);
}

// The same with the syslog forwarder's batched TCP frames: after the restart (on a new
// connection) the receiver holds every message exactly once, each frame whole.
TEST_F(FeatureTest, ForwardingStoppedMidBacklogDeliversEveryMessageOnce) {
  // Commits follow the acknowledgements closely, so the stop comes within the backlog.
  brd_test::ShortWait unread_risk(core::WaitId::ForwardUnreadRisk, 100ms);
  timings_.read_pass_limit_ms = 50;
  PutState(R"({"ll":)" + std::to_string(base_) + "}");
  constexpr int kCount = 30000;
  std::string want;
  for (const strg::Message& m : WriteNumbered("frame ", kCount))
    want += std::to_string(m.text.size()) + " " + m.text;
  brd_test::TcpSink sink;
  ASSERT_NE(sink.Port(), 0);
  json::object file = File();
  file["kind"] = "FS";
  file["exp"] = {{"server", "127.0.0.1"},
                 {"port", sink.Port()},
                 {"protocol", "TCP"},
                 {"formatters", json::array{{{"format", "{MESSAGE}"}}}}};
  using ForwardFeature = feature::Feature<PacedReader, feature::ExprtSyslog>;
  {
    auto f = Make<ForwardFeature>();
    ASSERT_TRUE(f->Configure(file, profiles_));
    ASSERT_TRUE(WaitUntil([&] { return Status(*f).at("c").as_int64() > 0; }));
    f->Stop();
  }
  const std::int64_t first_run = SavedState().at("msg").as_int64();
  ASSERT_LT(first_run, kCount) << "the stop came after the backlog";
  const std::string cut = "frame " + std::to_string(first_run);
  const std::size_t first_bytes = want.find(std::to_string(cut.size()) + " " + cut);
  EXPECT_TRUE(WaitUntil([&] { return sink.Bytes().size() >= first_bytes; }));
  auto f = Make<ForwardFeature>();
  ASSERT_TRUE(f->Configure(file, profiles_));
  EXPECT_TRUE(WaitUntil([&] { return Status(*f).at("c").as_int64() == kCount; }, 60s));
  f->Stop();
  // A clean stop settles only what the receiver was seen to read past: the first connection
  // delivered whole frames up to at least the committed point, and the restart sends again
  // from that point to the end, so what the stop left unsettled arrives twice, never lost.
  const std::size_t resent = want.size() - first_bytes;
  EXPECT_TRUE(WaitUntil([&] { return sink.Bytes().size() >= want.size(); }));
  const std::string all = sink.Bytes();
  ASSERT_GE(all.size(), want.size());
  const std::size_t first_connection = all.size() - resent;
  EXPECT_GE(first_connection, first_bytes);
  EXPECT_TRUE(all.compare(0, first_connection, want, 0, first_connection) == 0)
      << "the first connection's frames are not the messages in their order";
  EXPECT_TRUE(all.compare(first_connection, resent, want, first_bytes, resent) == 0)
      << "the restart did not send every message from the committed one on";
}

// The complete octet-counted frames ("LEN text") at the start of `bytes`; a frame cut off at
// the end is left out.
std::vector<std::string> SplitOctetFrames(std::string_view bytes) {
  std::vector<std::string> frames;
  for (;;) {
    const std::size_t space = bytes.find(' ');
    if (space == std::string_view::npos) break;
    const std::size_t length = std::stoul(std::string(bytes.substr(0, space)));
    if (bytes.size() < space + 1 + length) break;
    frames.emplace_back(bytes.substr(space + 1, length));
    bytes.remove_prefix(space + 1 + length);
  }
  return frames;
}

// A receiver that dies while the forwarder's last bytes wait unacknowledged in its send queue:
// the forwarder takes back what the receiver may not have got, the feature hands it over
// again, and the next connection carries it. Every message arrives (the first ones the dead
// receiver held, the rest on the new connection), some twice, each counted.
TEST_F(FeatureTest, ForwardingResendsWhatADeadReceiverDidNotAcknowledge) {
  PutState(R"({"ll":)" + std::to_string(base_) + "}");
  constexpr int kCount = 3000;
  WriteNumbered("frame ", kCount);
  brd_test::StallingSink sink;
  ASSERT_NE(sink.Port(), 0);
  brd_test::LogCapture log;
  json::object file = File();
  file["kind"] = "FS";
  file["exp"] = {{"server", "127.0.0.1"},
                 {"port", sink.Port()},
                 {"protocol", "TCP"},
                 {"tls", {{"timeout", 500}}},
                 {"formatters", json::array{{{"format", "{MESSAGE}"}}}}};
  using ForwardFeature = feature::Feature<strg::Reader, feature::ExprtSyslog>;
  auto f = Make<ForwardFeature>();
  ASSERT_TRUE(f->Configure(file, profiles_));
  ASSERT_TRUE(WaitUntil([&] { return sink.Reset(); }, 20s));
  EXPECT_TRUE(WaitUntil([&] { return Status(*f).at("c").as_int64() == kCount; }, 30s))
      << Status(*f);
  const std::uint64_t resent = f->ExporterForTest()->Resent();
  f->Stop();
  std::vector<int> seen(kCount, 0);
  const std::vector<std::string> first = SplitOctetFrames(sink.FirstBytes());
  const std::vector<std::string> later = SplitOctetFrames(sink.LaterBytes());
  for (const auto* part : {&first, &later})
    for (const std::string& text : *part) ++seen.at(std::stoi(text.substr(6)));
  for (int i = 0; i < kCount; ++i) ASSERT_GE(seen[i], 1) << "frame " << i << " is missing";
  // The dead receiver held only the first few KiB: most went on the second connection, and
  // the messages sent twice are among those taken back.
  EXPECT_LT(first.size(), later.size());
  EXPECT_GT(resent, 0u);
  EXPECT_LE(first.size() + later.size() - kCount, resent);
  EXPECT_NE(log.Text().find("they are sent again and may arrive twice"), std::string::npos);
}

// A receiver restarted cleanly in the middle of a backlog, at a moment when the forwarder has
// written everything it had and the receiver has taken it all: the next full batch finds the
// connection ended and the receiver not yet back, so the batch waits in the forwarder and
// goes out on the next connection. The end of the stream does not show that the receiver read
// what its system acknowledged (a stopping server may discard it), so those messages go again
// too: every message arrives, and only those counted as sent again come twice; in particular
// not the messages of that batch that the new receiver has not acknowledged yet when the
// feature commits.
TEST_F(FeatureTest, ForwardingToACleanlyRestartedReceiverSendsTwiceOnlyWhatItCounts) {
  timings_.read_pass_limit_ms = 0;  // one pass takes the whole backlog
  PutState(R"({"ll":)" + std::to_string(base_) + "}");
  constexpr int kCount = 1500;
  // About 300 frames of 216 bytes fill one send batch.
  const std::string padding(200, 'x');
  std::vector<strg::Message> rows;
  for (int i = 0; i < kCount; ++i)
    rows.push_back(
        At(base_ + 1 + i * 1000LL, alpha_, "frame " + std::to_string(i) + " " + padding));
  Write(rows);
  brd_test::RestartingSink sink(1, 200ms, 500ms);
  ASSERT_NE(sink.Port(), 0);
  brd_test::LogCapture log;
  json::object file = File();
  file["kind"] = "FS";
  file["exp"] = {{"server", "127.0.0.1"},
                 {"port", sink.Port()},
                 {"protocol", "TCP"},
                 {"formatters", json::array{{{"format", "{MESSAGE}"}}}}};
  using ForwardFeature = feature::Feature<GatedReader, feature::ExprtSyslog>;
  // Held in the middle of the second batch: the first one is written and taken.
  Gate().Close(450);
  struct Opener {
    ~Opener() { Gate().Open(); }
  } opener;
  auto f = Make<ForwardFeature>();
  ASSERT_TRUE(f->Configure(file, profiles_));
  ASSERT_TRUE(Gate().WaitHolding(20s));
  ASSERT_TRUE(WaitUntil([&] { return sink.WentDown(); }, 20s));
  Gate().Open();
  ASSERT_TRUE(WaitUntil([&] { return sink.CameBack(); }, 20s));
  EXPECT_TRUE(WaitUntil([&] { return Status(*f).at("c").as_int64() == kCount; }, 30s))
      << Status(*f);
  const std::uint64_t resent = f->ExporterForTest()->Resent();
  f->Stop();
  std::vector<int> seen(kCount, 0);
  const std::vector<std::string> first = SplitOctetFrames(sink.FirstBytes());
  const std::vector<std::string> later = SplitOctetFrames(sink.LaterBytes());
  for (const auto* part : {&first, &later})
    for (const std::string& text : *part) ++seen.at(std::stoi(text.substr(6)));
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(later.empty());
  std::vector<int> twice;
  for (int i = 0; i < kCount; ++i) {
    ASSERT_GE(seen[i], 1) << "frame " << i << " is missing";
    if (seen[i] > 1) twice.push_back(i);
  }
  std::printf("%zu of %d frames came twice, %llu counted as sent again\n", twice.size(), kCount,
              static_cast<unsigned long long>(resent));
  EXPECT_LE(twice.size(), resent) << "the first twice: " << (twice.empty() ? -1 : twice.front());
  // What went twice is what the first connection had carried: none of the later batch.
  EXPECT_LE(resent, first.size());
  EXPECT_EQ(log.Text().find("they are sent again and may arrive twice") != std::string::npos,
            resent != 0);
}

// A receiver restarted in order twice while messages keep arriving (4,000 a second), over
// TCP and TLS: each time it stops listening, half-closes the forwarder's connection, reads it
// to its end, closes it and refuses connections for 2 s. Whatever reached the forwarder around
// the end of the stream waits and goes out on the next connection: every message arrives, and
// only as many twice as the forwarder counted as sent again.
TEST_F(FeatureTest, ForwardingThroughOrderlyReceiverRestartsLosesNothing) {
  ForwardThroughOrderlyRestarts(0ms);
}

// The same with a receiver that stops accepting and closes its listening socket only at the end
// of its stop: the forwarder's next connection, made the moment the old one ended, is taken by
// the receiver's system, which acknowledges what is written to it, and then reset unread. What
// went into it is sent again on the next connection (before, the whole batch was lost).
TEST_F(FeatureTest, ForwardingThroughAReceiverThatClosesItsListenerLastLosesNothing) {
  ForwardThroughOrderlyRestarts(200ms);
}

void FeatureTest::ForwardThroughOrderlyRestarts(std::chrono::milliseconds unaccepted) {
  // Long enough for a reset that comes at the end of the receiver's stop, short for the test.
  brd_test::ShortWait unread_risk(core::WaitId::ForwardUnreadRisk, 3s);
  const brd_test::TestPki& pki = brd_test::GetTestPki();
  ASSERT_TRUE(pki.Ok());
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> server_tls(SSL_CTX_new(TLS_server_method()),
                                                               &SSL_CTX_free);
  ASSERT_EQ(SSL_CTX_use_certificate_chain_file(server_tls.get(), pki.server_cert.c_str()), 1);
  ASSERT_EQ(SSL_CTX_use_PrivateKey_file(server_tls.get(), pki.server_key.c_str(),
                                        SSL_FILETYPE_PEM),
            1);
  constexpr int kCount = 20000;
  constexpr int kPerTick = 40;  // every 10 ms: 4,000 a second
  std::int64_t id = 60;
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "TLS" : "TCP");
    ++id;
    brd_test::HalfClosingSink sink(tls ? server_tls.get() : nullptr, 2000ms, 5000ms, unaccepted);
    ASSERT_NE(sink.Port(), 0);
    const std::int64_t start = NowMicros();
    PutState(R"({"ll":)" + std::to_string(start) + "}", id);
    json::object file = File();
    file["kind"] = "FS";
    file["exp"] = {{"server", "127.0.0.1"},
                   {"port", sink.Port()},
                   {"protocol", tls ? "TLS" : "TCP"},
                   {"format_type", 3}};
    using ForwardFeature = feature::Feature<strg::Reader, feature::ExprtSyslog>;
    auto f = Make<ForwardFeature>(id);
    ASSERT_TRUE(f->Configure(file, profiles_));
    std::atomic<int> written{0};
    std::jthread writer([&] {
      std::int64_t t = start;
      auto next = std::chrono::steady_clock::now();
      for (int i = 0; i < kCount;) {
        std::vector<strg::Message> rows;
        for (int k = 0; k < kPerTick && i < kCount; ++k, ++i) {
          t = std::max(t + 1, NowMicros());
          rows.push_back(At(t, alpha_, "seq " + std::to_string(i)));
        }
        Write(rows);
        written = i;
        next += 10ms;
        std::this_thread::sleep_until(next);
      }
    });
    // Each restart comes while the forwarder streams into a connection of the running
    // receiver.
    const auto streaming = [&] {
      const std::vector<std::string> c = sink.Connections();
      return c.size() > static_cast<std::size_t>(sink.Restarts()) && c.back().size() > 1000;
    };
    ASSERT_TRUE(WaitUntil([&] { return written.load() >= kCount * 3 / 10 && streaming(); }, 60s));
    sink.Restart();
    ASSERT_TRUE(WaitUntil([&] { return sink.Restarts() == 1; }, 30s));
    ASSERT_TRUE(WaitUntil([&] { return written.load() >= kCount * 6 / 10 && streaming(); }, 60s));
    sink.Restart();
    writer.join();
    ASSERT_TRUE(WaitUntil([&] { return sink.Restarts() == 2; }, 30s));
    ASSERT_TRUE(sink.Healthy());
    EXPECT_TRUE(WaitUntil([&] { return Status(*f).at("c").as_int64() == kCount; }, 60s))
        << Status(*f);
    const std::uint64_t resent = f->ExporterForTest()->Resent();
    f->Stop();
    const std::vector<std::string> connections = sink.Connections();
    EXPECT_GE(connections.size(), 3u);
    std::vector<int> seen(kCount, 0);
    std::size_t frames = 0;
    for (const std::string& bytes : connections) {
      for (const std::string& text : SplitOctetFrames(bytes)) {
        ++frames;
        const std::size_t at = text.find("seq ");
        ASSERT_NE(at, std::string::npos) << text;
        ++seen.at(std::stoi(text.substr(at + 4)));
      }
    }
    std::vector<int> missing;
    for (int i = 0; i < kCount; ++i)
      if (seen[i] == 0) missing.push_back(i);
    EXPECT_TRUE(missing.empty()) << missing.size() << " missing, from " << missing.front()
                                 << " to " << missing.back();
    EXPECT_LE(frames + missing.size() - kCount, resent);
  }
}

// The same with the database exporter's transactions (SQLite through the ODBC driver): the
// stop commits the open transaction with the position, and the restart stores the rest.
TEST_F(FeatureTest, DatabaseExportStoppedMidBacklogStoresEveryMessageOnce) {
  const std::string why = brd_test::OdbcSqlite::Register();
  ASSERT_TRUE(why.empty()) << why;
  const fs::path db = brd_test::DataDir() / "eo-out.db";
  ASSERT_EQ(brd_test::RunSqlite(db, "CREATE TABLE t(msg TEXT);").exit_code, 0);
  timings_.read_pass_limit_ms = 50;
  PutState(R"({"ll":)" + std::to_string(base_) + "}");
  constexpr int kCount = 20000;
  const std::string want = Lines(WriteNumbered("row ", kCount));
  const json::object file = DatabaseFile(db, 700);
  const auto stored = [&] { return brd_test::RunSqlite(db, "SELECT msg FROM t ORDER BY rowid;").out; };
  using OdbcFeature = feature::Feature<PacedReader, feature::ExprtOdbc>;
  {
    auto f = Make<OdbcFeature>();
    ASSERT_TRUE(f->Configure(file, profiles_));
    ASSERT_TRUE(WaitUntil([&] { return Status(*f).at("c").as_int64() > 0; }));
    f->Stop();
  }
  const std::int64_t first_run = SavedState().at("msg").as_int64();
  ASSERT_LT(first_run, kCount) << "the stop came after the backlog";
  EXPECT_EQ(stored(), want.substr(0, want.find("row " + std::to_string(first_run) + "\n")));
  auto f = Make<OdbcFeature>();
  ASSERT_TRUE(f->Configure(file, profiles_));
  EXPECT_TRUE(WaitUntil([&] { return Status(*f).at("c").as_int64() == kCount; }, 60s));
  f->Stop();
  EXPECT_TRUE(stored() == want);
}

TEST_F(FeatureTest, ARowRefusedInsideAGroupStopsTheDatabaseExportAtItsOwnMessage) {
  // Rows go to the database several per statement; a refused one must still stop the export at
  // its own message, with everything before it stored, and go out once it is accepted.
  const std::string why = brd_test::OdbcSqlite::Register();
  ASSERT_TRUE(why.empty()) << why;
  const fs::path db = brd_test::DataDir() / "eo-refused.db";
  ASSERT_EQ(brd_test::RunSqlite(db, "CREATE TABLE t(msg TEXT); CREATE TRIGGER refuse BEFORE "
                                    "INSERT ON t WHEN NEW.msg = 'row 77' BEGIN "
                                    "SELECT RAISE(ABORT, 'row 77 is refused'); END;")
                .exit_code,
            0);
  PutState(R"({"ll":)" + std::to_string(base_) + "}");
  constexpr int kCount = 200;
  const std::vector<strg::Message> rows = WriteNumbered("row ", kCount);
  const std::string want = Lines(rows);
  const json::object file = DatabaseFile(db, 1000);
  const auto stored = [&] { return brd_test::RunSqlite(db, "SELECT msg FROM t ORDER BY rowid;").out; };
  brd_test::LogCapture log;
  auto f = Make<feature::Feature<strg::Reader, feature::ExprtOdbc>>();
  ASSERT_TRUE(f->Configure(file, profiles_));
  ASSERT_TRUE(WaitUntil([&] { return f->State() == feature::WorkerState::ExportError; }));
  ASSERT_TRUE(WaitUntil([&] { return f->ConsecutiveFailures() >= 2; }));
  {
    const json::object st = Status(*f);
    EXPECT_NE(std::string(st.at("em").as_string()).find("row 77 is refused"), std::string::npos)
        << st;
    EXPECT_EQ(st.at("c").as_int64(), 77);
    EXPECT_EQ(stored(), want.substr(0, want.find("row 77\n")));
    EXPECT_EQ(SavedState().at("lm").as_int64(), rows[76].time);
    EXPECT_EQ(CountLines(log.Lines(), "I [F] Processing resumed."), 0u)
        << "a retry of the refused row is refused at once, not after a group";
  }
  ASSERT_EQ(brd_test::RunSqlite(db, "DROP TRIGGER refuse;").exit_code, 0);
  EXPECT_TRUE(WaitUntil([&] { return Status(*f).at("c").as_int64() == kCount; }));
  f->Stop();
  EXPECT_EQ(stored(), want);
}

TEST_F(FeatureTest, PostgreSqlGetsABacklogOnceAndByteExact) {
  // The database example of the documentation against a real PostgreSQL server: a DSN-less
  // connection string whose password, a stored secret, holds the characters that end an
  // attribute; texts that break naive quoting; rows several per statement.
  if (const std::string missing = brd_test::PgCluster::Unavailable(); !missing.empty())
    GTEST_SKIP() << missing;
  const std::string password = "pg;pass}wo{rd= 'x\"";
  brd_test::PgCluster pg;
  const std::string why = pg.Start(password);
  ASSERT_TRUE(why.empty()) << why;
  ASSERT_TRUE(core::Secrets::Write(core::GetSecretsDir(true), "pg-logs", "", password));
  ASSERT_EQ(pg.Psql("CREATE TABLE syslog(id BIGSERIAL PRIMARY KEY, host TEXT, sev INTEGER, "
                    "msg TEXT);")
                .exit_code,
            0);
  std::string long_text;
  while (long_text.size() < 3300) long_text += "it's; a \\long\\ text \xE2\x82\xAC \xF0\x9F\x98\x80 ";
  const std::vector<std::string> kinds = {
      "it's \"quoted\" ''twice''",
      "semi; colon; DROP TABLE syslog; --",
      "back\\slash \\\\ \\n \\0 \\'",
      "four bytes \xF0\x9F\x98\x80 \xF0\x9D\x84\x9E and two \xC3\xBC",
      "markers ? $1 %pg-logs% {MESSAGE} {{x}}",
      "tab\there",
      long_text,
  };
  constexpr int kCount = 30000;
  std::vector<strg::Message> rows;
  std::string want;
  for (int i = 0; i < kCount; ++i) {
    const std::string text = "n" + std::to_string(i) + " " + kinds[i % kinds.size()];
    rows.push_back(At(base_ + 1 + i * 1000LL, i % 2 == 0 ? alpha_ : beta_, text));
    for (const unsigned char c : text) {
      static const char kHex[] = "0123456789abcdef";
      want += kHex[c >> 4];
      want += kHex[c & 15];
    }
    want += '\n';
  }
  Write(rows);
  PutState(R"({"ll":)" + std::to_string(base_) + "}");
  json::object file = File();
  file["exp"] = {
      {"connection_string", pg.ConnectionString() + "PWD=%pg-logs%;"},
      {"per_transaction", 10000},
      {"commands",
       json::array{{{"format",
                     "INSERT INTO syslog(host, sev, msg) VALUES ('{ORIGINATOR_NAME}', "
                     "{SEVERITY_NUM}, '{MESSAGE}');"}}}}};
  auto f = Make<feature::Feature<strg::Reader, feature::ExprtOdbc>>();
  ASSERT_TRUE(f->Configure(file, profiles_));
  EXPECT_TRUE(WaitUntil([&] { return Status(*f).at("c").as_int64() == kCount; }, 120s))
      << Status(*f);
  f->Stop();
  const brd_test::ToolResult stored =
      pg.Psql("SELECT encode(convert_to(msg, 'UTF8'), 'hex') FROM syslog ORDER BY id;",
              std::chrono::seconds(120));
  ASSERT_EQ(stored.exit_code, 0);
  EXPECT_EQ(stored.out.size(), want.size());
  EXPECT_TRUE(stored.out == want) << "every message once, in order, byte for byte";
  EXPECT_EQ(pg.Psql("SELECT count(DISTINCT host), count(sev) FROM syslog;").out,
            "2|" + std::to_string(kCount) + "\n");
}

TEST_F(FeatureTest, DamagedHourFileIsRetriedThenSkipped) {
  // Long enough between the attempts for the checks of the retrying state below.
  timings_.first_retry_delay_ms = 50;
  timings_.later_retry_delay_ms = 500;
  const std::int64_t h1 = base_ + kSecond;
  const std::int64_t h2 = h1 + strg::kMicrosPerHour;
  const std::int64_t h3 = h2 + strg::kMicrosPerHour;
  PutState(R"({"ll":)" + std::to_string(base_) + "}");
  Write({At(h1, alpha_, "first hour"), At(h2, alpha_, "second hour"), At(h3, alpha_, "third")});
  brd_test::DamageMessageFile(HourFile(h2));
  brd_test::LogCapture log;
  auto f = Make();
  ASSERT_TRUE(f->Configure(File(), profiles_));
  ASSERT_TRUE(WaitAccepted(1));
  // Retries of the failing read wait the later delay from the second one on; the file is a
  // storage error while they last.
  ASSERT_TRUE(WaitUntil([&] { return f->ConsecutiveFailures() >= 2; }));
  const json::object st = Status(*f);
  const std::string em(st.at("em").as_string());
  EXPECT_FALSE(em.empty());
  EXPECT_EQ(st.at("e").as_int64(), 1);
  EXPECT_EQ(script_->Accepted(), (std::vector<std::string>{"first hour"}));

  // After the last attempt it is passed over with an error line, and the next hour goes out.
  ASSERT_TRUE(WaitAccepted(2));
  const std::string skipped = "E [F] Error occurred: Skipped unreadable storage file " +
                              HourFile(h2).string() + " after " +
                              std::to_string(feature::kDamagedFileAttempts) + " attempts: ";
  const std::vector<std::string> lines = log.Lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [&](const std::string& l) { return l.rfind(skipped, 0) == 0; }),
            1)
      << ::testing::PrintToString(lines);
  EXPECT_TRUE(WaitUntil([&] { return SavedState().contains("ll") &&
                                     SavedState().at("ll").as_int64() >= h3; }));
  EXPECT_EQ(CountLines(log.Lines(), "I [F] Processing resumed."), 1u);

  // The file readable again: it lies behind the saved position and is not exported, now or
  // after a restart.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::error_code ec;
    fs::remove(HourFile(h2).string() + suffix, ec);
  }
  Write({At(h2, alpha_, "second hour")});
  f->Stop();
  f = Make();
  ASSERT_TRUE(f->Configure(File(), profiles_));
  Write({At(h3 + kSecond, alpha_, "fourth")});
  ASSERT_TRUE(WaitAccepted(3));
  f->Stop();
  EXPECT_EQ(script_->Accepted(), (std::vector<std::string>{"first hour", "third", "fourth"}));
}

// A feature stop while its program runs ends the program (SIGTERM to its group) instead of
// waiting out the run's time-out, logs no error, and the message runs again at the next start.
TEST_F(FeatureTest, StopEndsARunningProgramAtOnce) {
  const fs::path dir = brd_test::ProgramDataDir() / "run";
  fs::create_directories(dir);
  brd_test::WriteText(dir / "run.sh",
                      "#!/bin/sh\necho $$ > pid\necho \"$1\" >> ran\n"
                      "if [ ! -f quick ]; then sleep 60 & wait; fi\n");
  fs::permissions(dir / "run.sh", fs::perms(0755));
  const json::object file{
      {"name", "F"},
      {"kind", "EC"},
      {"active", true},
      {"suspended", false},
      {"exp",
       {{"file", (dir / "run.sh").string()},
        {"work_dir", dir.string()},
        {"timeout", 60000},
        {"parameters", json::array{json::object{{"format", "{MESSAGE}"}}}}}}};
  PutState(R"({"ll":)" + std::to_string(base_) + "}");
  Write({At(base_ + kSecond, alpha_, "slow-one")});
  brd_test::LogCapture log;
  using ProgramFeature = feature::Feature<strg::Reader, feature::ExprtProc>;
  auto f = std::make_unique<ProgramFeature>(7, state_folder_, store_);
  f->SetTimings(timings_);
  ASSERT_TRUE(f->Configure(file, profiles_));
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(dir / "pid"); }));
  const pid_t group = std::stoi(brd_test::ReadText(dir / "pid"));
  const auto start = std::chrono::steady_clock::now();
  f->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_TRUE(WaitUntil([&] { return brd_test::LiveProcessesInGroup(group).empty(); }, 3s));
  for (const std::string& line : log.Lines()) EXPECT_EQ(line.rfind("E ", 0), std::string::npos) << line;

  brd_test::WriteText(dir / "quick", "");
  f = std::make_unique<ProgramFeature>(7, state_folder_, store_);
  f->SetTimings(timings_);
  ASSERT_TRUE(f->Configure(file, profiles_));
  EXPECT_TRUE(WaitUntil([&] { return brd_test::ReadText(dir / "ran") == "slow-one\nslow-one\n"; }));
  f->Stop();
}

TEST_F(FeatureTest, StateWriteBlockedByAFolderSucceedsOnceTheFolderIsGone) {
  fs::create_directories(StatePath() / "in the way");
  brd_test::LogCapture log;
  auto f = Make();
  ASSERT_TRUE(f->Configure(File(), profiles_));
  const std::int64_t t1 = NowMicros() + 1000;
  Write({At(t1, alpha_, "m1")});
  ASSERT_TRUE(WaitAccepted(1));
  // The start position is stored (and fails) when the feature is configured, and again after
  // the commit of m1: wait for the second failure, so the folder goes only after both.
  const std::string failed = "E [F] Failed to store feature state: " + StatePath().string();
  ASSERT_TRUE(WaitUntil([&] {
    const auto lines = log.Lines();
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& l) { return l.rfind(failed, 0) == 0; }) >= 2;
  })) << ::testing::PrintToString(log.Lines());
  EXPECT_EQ(Status(*f).at("c").as_int64(), 1);  // the commit stands; only the file is missing

  fs::remove_all(StatePath());
  const std::int64_t t2 = NowMicros() + 1000;
  Write({At(t2, beta_, "m2")});
  ASSERT_TRUE(WaitAccepted(2));
  EXPECT_TRUE(WaitUntil([&] {
    const json::object state = SavedState();
    return state.contains("lm") && state.at("lm").as_int64() == t2;
  }));
  f->Stop();
  const json::object saved = SavedState();
  EXPECT_EQ(saved.at("lm").as_int64(), t2);
  EXPECT_EQ(saved.at("msg").as_int64(), 2);
}

TEST_F(FeatureTest, FailedStartsSuspendTheFeature) {
  struct Case {
    const char* name;
    json::object file;
    bool init_error;
    bool init_throws;
    std::string em;
    std::string log;
  };
  json::object no_exp = File();
  no_exp.erase("exp");
  const Case cases[] = {
      {"filter does not compile", File({{"filter", "((({A} = 1)"}}), false, false,
       "Mismatched parentheses", "E [F] Failed to initialize feature. Error: Mismatched parentheses"},
      {"no exp", no_exp, false, false, "Invalid configuration.",
       "E [F] Failed to initialize feature."},
      {"init fails", File(), true, false, "Permission denied",
       "E [F] Failed to initialize feature. Error: Permission denied"},
      {"init throws", File(), false, true, "template does not compile",
       "E [F] Failed to initialize feature. Error: template does not compile"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(script_->mutex);
      script_->init_error =
          c.init_error ? make_error_code(boost::system::errc::permission_denied)
                       : boost::system::error_code();
      script_->init_throws = c.init_throws;
    }
    brd_test::LogCapture log;
    auto f = Make();
    EXPECT_FALSE(f->Configure(c.file, profiles_));
    const json::object st = Status(*f);
    EXPECT_EQ(st.at("em").as_string(), c.em);
    EXPECT_TRUE(st.at("s").as_bool());
    EXPECT_GT(st.at("el").as_int64(), 0);
    EXPECT_EQ(st.at("et").as_int64(), 0);
    EXPECT_EQ(st.at("e").as_int64(), 0);
    EXPECT_EQ(f->ExporterForTest(), nullptr);
    EXPECT_EQ(f->State(), feature::WorkerState::Start);
    const auto lines = log.Lines();
    EXPECT_EQ(CountLines(lines, c.log), 1u);
    EXPECT_EQ(CountLines(lines, "I [F] Feature is suspended."), 1u);
  }
}

TEST_F(FeatureTest, SuspendedAndActiveAreLoggedOnChangeAndRestartKeepsTheExporter) {
  json::object suspended = File();
  suspended["suspended"] = true;
  brd_test::LogCapture log;
  auto f = Make();
  ASSERT_TRUE(f->Configure(suspended, profiles_));
  ASSERT_TRUE(f->Configure(suspended, profiles_));
  EXPECT_TRUE(Status(*f).at("s").as_bool());
  EXPECT_EQ(script_->inits, 0);
  ASSERT_TRUE(f->Configure(File(), profiles_));
  const ScriptedExporter* first = f->ExporterForTest();
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(f->Restart(File(), profiles_));
  EXPECT_EQ(f->ExporterForTest(), first);
  EXPECT_EQ(script_->inits, 1);
  f->Stop();
  EXPECT_EQ(f->ExporterForTest(), nullptr);
  ASSERT_TRUE(f->Configure(File(), profiles_));
  EXPECT_EQ(script_->inits, 2);
  f->Stop();
  const auto lines = log.Lines();
  EXPECT_EQ(CountLines(lines, "I [F] Feature is suspended."), 1u);
  EXPECT_EQ(CountLines(lines, "I [F] Feature is active."), 1u);

  const json::object st = Status(*f);
  std::vector<std::string> keys;
  for (const auto& kv : st) keys.emplace_back(kv.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"n", "k", "s", "c", "lc", "x", "e", "r", "et", "el",
                                            "nt", "em"}));
  EXPECT_EQ(st.at("c").as_int64(), 0);
  EXPECT_EQ(st.at("lc").as_int64(), 0);
  EXPECT_TRUE(st.at("x").as_object().empty());
  EXPECT_FALSE(f->StatusJson(false).contains("em"));
}

}  // namespace
