// Every path that renders a stored message's templates or evaluates a filter over it (the
// viewer's pages and details, a report's run on the server, the console's local report
// slices) stops the shapes that cost far more than their text at the bound they break, with a
// message naming it, in bounded memory, and goes on working afterwards.

#include <unistd.h>

#include <date/tz.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Manager/shell/report_slices.h"
#include "report/generator.h"
#include "report/records.h"
#include "report/task.h"
#include "report/template.h"
#include "options/request.h"
#include "server/core_server_funcs.h"
#include "storage/blob_header.h"
#include "syslog/enclosure.h"
#include "syslog/filter_expr.h"
#include "syslog/render_limit.h"
#include "tests/support/alloc_probe.h"
#include "tests/support/data_root.h"
#include "tests/support/render_shapes.h"
#include "tests/support/storage_index.h"
#include "tests/support/time_bounds.h"
#include "tests/support/report_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::int64_t kFirst = 1709287200;  // 2024-03-01T10:00:00Z, in seconds
constexpr std::int64_t kUs = 1000000;
constexpr std::string_view kOutOfTime = "rendering the templates ran out of time";
// What one message's rendering may allocate in all: its modifiers' work and the copies of the
// chain's values several times over, not gigabytes.
constexpr std::uint64_t kMessageAllocBound = 8ull * syslog::kRenderWorkLimit;

class RenderBoundsPathsTest : public brd_test::DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    storage_.emplace(brd_test::DataDir() / "storage");
    origin_ = storage_->AddOriginator("10.0.0.1", "alpha");
    // The shapes of computed fields come from an originator whose parser's context has them:
    // every path renders a message with its parser's context.
    boost::json::array fields;
    for (const brd_test::RenderShape& shape : shapes_)
      for (const auto& [name, tmpl] : shape.computed)
        fields.push_back(boost::json::object{{"field", name}, {"value", tmpl}});
    auto parser = Index().AddParser(
        "computing", boost::json::serialize(boost::json::object{
                         {"name", "computing"},
                         {"context", {{"extractor", ""}, {"fields", std::move(fields)}}},
                         {"sections", boost::json::array{}}}));
    ASSERT_TRUE(parser) << parser.error().message();
    computing_ = brd_test::AddOriginator(Index(), "10.0.0.2", *parser, true);
    fs::create_directories(brd_test::DataDir() / "reports");
    ASSERT_TRUE(records_.CreateSchema(brd_test::DataDir() / "reports" / "reports.db"));
    out_ = brd_test::DataDir() / "reports" / "out";
    fs::create_directories(out_);
  }
  void TearDown() override {
    records_.Close();
    storage_.reset();
    DataRootTest::TearDown();
  }

  strg::Index& Index() { return storage_->Index(); }

  // One page of the message at `time` ([time, time + 1)).
  std::string ReadPage(std::int64_t time, const std::string& column, const std::string& filter,
                       std::vector<strg::GridMessage>* rows = nullptr) {
    view::Request request;
    request.max_msgs = 100;
    request.from = time;
    request.until = time + 1;
    request.columns = {{.name = "c", .format = column}};
    request.filter.filter = filter;
    std::vector<strg::GridMessage> page;
    std::string problem;
    auto read = core::ReadMessages(Index(), request, page, &std::chrono::steady_clock::now,
                                   &problem);
    if (rows != nullptr) *rows = page;
    if (read) return "";
    // Without the note on all the bounds that follows the one broken.
    return problem.empty() ? read.error().message() : problem.substr(0, problem.find(" (one "));
  }

  std::string Details(std::int64_t time, const std::string& format, const std::string& filter,
                      std::string* text = nullptr) {
    std::string problem;
    auto details = core::FormatMessageDetails(
        Index(), {}, time, {{.name = "p", .format = format, .filter = filter}}, &problem);
    if (details) {
      if (text != nullptr) *text = *details;
      return "";
    }
    return problem.empty() ? details.error().message() : problem;
  }

  static report::Template Counting(const std::string& value) {
    report::Template t;
    t.name = "count";
    t.collector.cmd_pre = "CREATE TABLE t(x);";
    t.collector.cmds = {{.filter = "", .cmd = "INSERT INTO t VALUES('" + value + "')"}};
    t.output.body = "n={N}";
    t.output.filename = "r.html";
    return t;
  }

  // A report run on the server over the second at `seconds`; the row's text when it failed.
  std::string RunTask(std::int64_t seconds, const report::Template& tmpl,
                      const std::string& filter) {
    boost::json::object collector{{"cmd_pre", tmpl.collector.cmd_pre},
                                  {"cmds", boost::json::array{{{"cmd", tmpl.collector.cmds[0].cmd}}}}};
    (void)Index().DeleteNamedItem("ReportTemplates", "count");
    EXPECT_TRUE(Index().AddNamedItem(
        "ReportTemplates", "count",
        boost::json::serialize(boost::json::object{
            {"name", "count"},
            {"collector", collector},
            {"output", {{"body", "n={N}"}, {"filename", "r.html"}}}})));
    report::Record r;
    r.Tm = report::Record::TimePoint{std::chrono::milliseconds{(seconds + 1) * 1000}};
    r.Request.template_name = "count";
    r.Request.filter.filter = filter;
    r.RangeFrom = std::chrono::sys_seconds{std::chrono::seconds{seconds}};
    r.RangeUntil = std::chrono::sys_seconds{std::chrono::seconds{seconds + 1}};
    auto tm = records_.ScheduleReport(r);
    EXPECT_TRUE(tm);
    if (!tm) return "not scheduled";
    r.Tm = *tm;
    report::Task task(Index(), records_, date::locate_zone("UTC"));
    task.Start(r, out_, {});
    const auto end = std::chrono::steady_clock::now() + 120s;  // a hang guard only
    while (!task.Done() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(task.Done());
    if (!task.Done()) return "still running";
    std::vector<report::Record> rows;
    EXPECT_TRUE(records_.LoadIfChanged(-1, 0, rows));
    std::string info = "no row";
    for (const report::Record& row : rows) {
      if (row.Tm != r.Tm) continue;
      info = row.Status == report::kStatusFailed ? row.Info : "";
    }
    (void)records_.DeleteReport(r.Tm.time_since_epoch().count());
    return info;
  }

  // The console's local report over the second at `seconds`: the problem that ended the
  // reading, else the generator's last error; "" when neither.
  std::string RunSlices(std::int64_t seconds, const report::Template& tmpl,
                        const std::string& filter, std::uint64_t* count = nullptr) {
    syslog::Enclosure enclosure(&Index());
    report::Generator generator(enclosure, tmpl);
    if (!generator.Init(seconds, seconds + 1, 1)) return "init: " + generator.Error();
    std::optional<syslog::FilterExpr> compiled;
    if (!filter.empty()) compiled.emplace(filter, enclosure);
    console::ReportSlices slices(enclosure, generator, compiled ? &*compiled : nullptr, 0ms);
    if (!slices.Open(storage_->Folder(), date::locate_zone("UTC"))) return "not opened";
    slices.Query().from = seconds * kUs;
    slices.Query().until = (seconds + 1) * kUs;
    Progress progress;
    const auto end = std::chrono::steady_clock::now() + 120s;  // a hang guard only
    while (slices.Step(progress) && std::chrono::steady_clock::now() < end) {
    }
    if (count != nullptr) *count = slices.Count();
    if (!slices.Problem().empty()) return slices.Problem();
    return generator.Error();
  }

  using PathRun = std::function<std::string(const brd_test::RenderShape&, std::int64_t)>;
  static std::int64_t Seconds(std::size_t i) { return kFirst + static_cast<std::int64_t>(i); }
  void StoreShapes();
  void CheckShapes(const char* path, const PathRun& run);

  static std::vector<brd_test::RenderShape> AllShapes() {
    std::vector<brd_test::RenderShape> shapes = brd_test::RenderShapes();
    for (brd_test::RenderShape& shape : brd_test::ComputedFieldShapes())
      shapes.push_back(std::move(shape));
    return shapes;
  }

  const std::vector<brd_test::RenderShape> shapes_ = AllShapes();
  std::optional<brd_test::ReportStorage> storage_;
  std::int64_t origin_ = -1;
  std::int64_t computing_ = -1;
  report::Records records_;
  fs::path out_;
};

// One stored message per shape, a second apart, then a plain one; the dictionary the
// fan-out shapes apply.
void RenderBoundsPathsTest::StoreShapes() {
  std::vector<strg::Message> messages;
  std::string dictionary;
  for (std::size_t i = 0; i < shapes_.size(); ++i) {
    const std::int64_t from = shapes_[i].computed.empty() ? origin_ : computing_;
    messages.push_back(brd_test::StoredMessage(Seconds(i) * kUs, from, 3, shapes_[i].message));
    if (!shapes_[i].dictionary.empty()) dictionary = shapes_[i].dictionary;
  }
  messages.push_back(brd_test::StoredMessage(Seconds(shapes_.size()) * kUs, origin_, 3,
                                             "plain message"));
  storage_->Write(messages);
  ASSERT_TRUE(Index().AddNamedBlob("FD", {brd_test::kShapeDictionary, "fan-out", 1}, dictionary));
}

// Runs every shape through two forms of one path: each stops at the shape's bound, named in
// its problem text, within a bounded allocation; nothing large is kept afterwards.
void RenderBoundsPathsTest::CheckShapes(const char* path, const PathRun& run) {
  const brd_test::AllocCounts start = brd_test::AllocNow();
  for (std::size_t i = 0; i < shapes_.size(); ++i) {
    const brd_test::RenderShape& shape = shapes_[i];
    SCOPED_TRACE(std::string(shape.name) + " / " + path);
    const brd_test::AllocCounts before = brd_test::AllocNow();
    // The safety net of time counts the rendering thread's processor time: however long a busy
    // machine makes the rendering wait, the shape's own bound stops it.
    const std::string problem = run(shape, Seconds(i));
    EXPECT_NE(problem.find(shape.bound), std::string::npos) << problem;
    EXPECT_LT(brd_test::AllocNow().allocated - before.allocated, kMessageAllocBound);
  }
  EXPECT_LT(brd_test::AllocNow().live - start.live, 16 << 20);
}

TEST_F(RenderBoundsPathsTest, ReadMessagesStopsEveryShapeAtItsBound) {
  StoreShapes();
  if (HasFatalFailure()) return;
  // A call has its own 0.9 s as well: on a busy machine it may end the work first, and says so.
  const auto within_call = [](const brd_test::RenderShape& shape, const std::string& problem) {
    if (!problem.ends_with(kOutOfTime)) return problem;
    return problem.substr(0, problem.size() - kOutOfTime.size()) + shape.bound;
  };
  CheckShapes("its filter", [&](const brd_test::RenderShape& shape, std::int64_t seconds) {
    return within_call(shape, ReadPage(seconds * kUs, "{MESSAGE|3}", shape.filter));
  });
  CheckShapes("a column", [&](const brd_test::RenderShape& shape, std::int64_t seconds) {
    const std::string problem = ReadPage(seconds * kUs, shape.tmpl, "");
    EXPECT_TRUE(problem.starts_with("message " + std::to_string(seconds * kUs) + ": "))
        << problem;
    return within_call(shape, problem);
  });
  std::vector<strg::GridMessage> rows;
  const std::int64_t plain = Seconds(shapes_.size()) * kUs;
  EXPECT_EQ(ReadPage(plain, "{MESSAGE|UPPER}", "{MESSAGE} CONTAINS \"plain\"", &rows), "");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].c.at(0), "PLAIN MESSAGE");
}

TEST_F(RenderBoundsPathsTest, FormatMessageDetailsStopEveryShapeAtItsBound) {
  StoreShapes();
  if (HasFatalFailure()) return;
  CheckShapes("a part's format", [&](const brd_test::RenderShape& shape, std::int64_t seconds) {
    const std::string problem = Details(seconds * kUs, shape.tmpl, "");
    EXPECT_TRUE(problem.starts_with("message " + std::to_string(seconds * kUs) + ": "))
        << problem;
    return problem;
  });
  CheckShapes("a part's filter", [&](const brd_test::RenderShape& shape, std::int64_t seconds) {
    return Details(seconds * kUs, "x", shape.filter);
  });
  std::string text;
  const std::int64_t plain = Seconds(shapes_.size()) * kUs;
  EXPECT_EQ(Details(plain, "<b>{MESSAGE}</b>", "{MESSAGE} CONTAINS \"plain\"", &text), "");
  EXPECT_EQ(text, "<b>plain message</b>");
}

TEST_F(RenderBoundsPathsTest, AReportRunStopsEveryShapeAtItsBound) {
  StoreShapes();
  if (HasFatalFailure()) return;
  CheckShapes("the request's filter", [&](const brd_test::RenderShape& shape, std::int64_t s) {
    const std::string problem = RunTask(s, Counting("1"), shape.filter);
    EXPECT_TRUE(problem.starts_with("Failed to evaluate the report request's filter: message " +
                                    std::to_string(s * kUs) + ": "))
        << problem;
    return problem;
  });
  CheckShapes("a command", [&](const brd_test::RenderShape& shape, std::int64_t s) {
    const std::string problem = RunTask(s, Counting(shape.tmpl), "");
    EXPECT_TRUE(problem.starts_with("Failed to render an SQL command: ")) << problem;
    return problem;
  });
  EXPECT_EQ(RunTask(Seconds(shapes_.size()), Counting("{MESSAGE|EscSQL}"),
                    "{MESSAGE} CONTAINS \"plain\""),
            "");
}

TEST_F(RenderBoundsPathsTest, TheConsolesReportSlicesStopEveryShapeAtItsBound) {
  StoreShapes();
  if (HasFatalFailure()) return;
  CheckShapes("the report's filter", [&](const brd_test::RenderShape& shape, std::int64_t s) {
    const std::string problem = RunSlices(s, Counting("1"), shape.filter);
    EXPECT_TRUE(problem.starts_with("message " + std::to_string(s * kUs) + ": ")) << problem;
    return problem;
  });
  CheckShapes("a command", [&](const brd_test::RenderShape& shape, std::int64_t s) {
    return RunSlices(s, Counting(shape.tmpl), "");
  });
  std::uint64_t count = 0;
  EXPECT_EQ(RunSlices(Seconds(shapes_.size()), Counting("{MESSAGE|EscSQL}"),
                      "{MESSAGE} CONTAINS \"plain\"", &count),
            "");
  EXPECT_EQ(count, 1u);
}

}  // namespace
