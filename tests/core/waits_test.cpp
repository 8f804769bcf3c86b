// The named waits: their production values (the tests of the code that waits run with short
// values, so these are the checks of the real numbers), the test overrides and their text form.

#include "core/waits.h"

#include <chrono>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/short_wait.h"

namespace {

using namespace std::chrono_literals;
using core::WaitId;

TEST(Waits, ProductionValues) {
  struct Case {
    WaitId id;
    const char* name;
    std::chrono::milliseconds production;
  };
  const Case cases[] = {
      // The server's and the console's shutdown wait for a test job still running.
      {WaitId::TestJobShutdown, "test_job_shutdown", 20s},
      // A report run stores its progress (and notices a cancel) every 5 s.
      {WaitId::ReportProgress, "report_progress", 5s},
      // Each step of the HTTP exporter's request (resolve, connect, handshake, write, read).
      {WaitId::HttpExportStep, "http_export_step", 15s},
      // The collector rereads its originator map (and so sees an originator disabled) every 5 s.
      {WaitId::OriginatorReload, "originator_reload", 5s},
      // A feature whose export failed twice or more in a row tries again after 10 s.
      {WaitId::FeatureLaterRetry, "feature_later_retry", 10s},
      // The diagnostic log watcher collects and mails new error lines every 10 s.
      {WaitId::LogWatcherCycle, "log_watcher_cycle", 10s},
      // A stopping TCP or TLS listener reads its clients' last messages for at most 2 s, and
      // ends a client's session after 200 ms in which it sent nothing.
      {WaitId::StreamStopDrain, "stream_stop_drain", 2s},
      {WaitId::StreamStopQuiet, "stream_stop_quiet", 200ms},
      // A syslog forwarder takes back, when its connection is reset, the frames its server
      // acknowledged in the last 10 s.
      {WaitId::ForwardUnreadRisk, "forward_unread_risk", 10s},
      // One SQL step of a report (cmd_pre, the commands of one message, cmd_post, one query
      // block of the page) runs for at most 300 s.
      {WaitId::ReportSqlStep, "report_sql_step", 300s},
      // The database exporter waits at most 30 s for a login, a statement or a locked
      // database.
      {WaitId::OdbcWait, "odbc_wait", 30s},
      // The console gives each phase of a request to a server (resolution, connect, TLS
      // handshake, send, the reply's header, a wait for more of the body) 5 s.
      {WaitId::RemotePhase, "remote_phase", 5s},
  };
  ASSERT_EQ(std::size(cases), core::kWaits.size()) << "a wait without its production check";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(core::ProductionWait(c.id), c.production);
    EXPECT_EQ(core::kWaits[static_cast<std::size_t>(c.id)].name, c.name);
    EXPECT_EQ(core::FindWait(c.name), c.id);
    // Nothing overrides a wait unless a test does.
    EXPECT_EQ(core::Wait(c.id), c.production);
  }
}

TEST(Waits, ShortWaitOverridesHereAndForChildrenAndPutsBothBack) {
  ASSERT_EQ(std::getenv(core::kTestWaitsVariable), nullptr);
  {
    brd_test::ShortWait progress(WaitId::ReportProgress, 250ms);
    EXPECT_EQ(core::Wait(WaitId::ReportProgress), 250ms);
    EXPECT_EQ(core::Wait(WaitId::TestJobShutdown), 20s);
    {
      brd_test::ShortWait job(WaitId::TestJobShutdown, 1s);
      EXPECT_EQ(core::Wait(WaitId::TestJobShutdown), 1s);
      ASSERT_NE(std::getenv(core::kTestWaitsVariable), nullptr);
      EXPECT_STREQ(std::getenv(core::kTestWaitsVariable),
                   "report_progress=250,test_job_shutdown=1000");
    }
    EXPECT_EQ(core::Wait(WaitId::TestJobShutdown), 20s);
    EXPECT_STREQ(std::getenv(core::kTestWaitsVariable), "report_progress=250");
    {
      // The same wait again: the later item wins in a child, the newer value here.
      brd_test::ShortWait shorter(WaitId::ReportProgress, 100ms);
      EXPECT_EQ(core::Wait(WaitId::ReportProgress), 100ms);
      const auto items = core::ParseTestWaits(std::getenv(core::kTestWaitsVariable));
      ASSERT_EQ(items.size(), 2u);
      EXPECT_EQ(items.back().second, 100ms);
    }
    EXPECT_EQ(core::Wait(WaitId::ReportProgress), 250ms);
  }
  EXPECT_EQ(std::getenv(core::kTestWaitsVariable), nullptr);
  EXPECT_EQ(core::Wait(WaitId::ReportProgress), 5s);
  core::SetWait(WaitId::ReportProgress, -5ms);
  EXPECT_EQ(core::Wait(WaitId::ReportProgress), 0ms);
  core::SetWait(WaitId::ReportProgress, std::nullopt);
  EXPECT_EQ(core::Wait(WaitId::ReportProgress), 5s);
}

TEST(Waits, ParseTestWaitsKeepsWellFormedItemsOnly) {
  using Items = std::vector<std::pair<WaitId, std::chrono::milliseconds>>;
  struct Case {
    const char* name;
    const char* text;
    Items items;
  };
  const Case cases[] = {
      {"empty", "", {}},
      {"one", "report_progress=300", {{WaitId::ReportProgress, 300ms}}},
      {"two in order",
       "test_job_shutdown=0,http_export_step=2000",
       {{WaitId::TestJobShutdown, 0ms}, {WaitId::HttpExportStep, 2000ms}}},
      {"unknown name passed over", "nap=5,report_progress=7", {{WaitId::ReportProgress, 7ms}}},
      {"no equals sign", "report_progress", {}},
      {"negative", "report_progress=-1", {}},
      {"unit written", "report_progress=5s", {}},
      {"no number", "report_progress=", {}},
      {"spaces are not trimmed", " report_progress=5", {}},
      {"empty items between commas", ",,report_progress=5,", {{WaitId::ReportProgress, 5ms}}},
      {"beyond 64 bits", "report_progress=99999999999999999999", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(core::ParseTestWaits(c.text), c.items);
  }
}

TEST(Waits, TextShowsWholeSecondsElseMilliseconds) {
  EXPECT_EQ(core::WaitText(20s), "20 s");
  EXPECT_EQ(core::WaitText(2500ms), "2500 ms");
  EXPECT_EQ(core::WaitText(0ms), "0 s");
}

}  // namespace
