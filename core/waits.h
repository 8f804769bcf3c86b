#pragma once
// The fixed waits of the programs in one place: each has a name and its production value here,
// and the code reads the value in force with Wait(). A test shortens a wait so that it runs the
// same path without waiting the production time, and checks the production value itself
// against the table below.
// Rules: (1) production never overrides a wait: the value in force is the production value
// unless a test set another; (2) an override reaches a program the test starts through the
// environment variable BRD_TEST_WAITS ("name=milliseconds,name=milliseconds"), read once per
// process, at its first Wait() or SetWait(); unknown names and malformed items are ignored;
// (3) SetWait() in the test's own process wins over the environment.

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace core {

enum class WaitId : unsigned {
  TestJobShutdown,    // how long a shutdown (server or console) waits for running test jobs
  ReportProgress,     // a report run stores its progress, and notices a cancel, this often
  HttpExportStep,     // the HTTP exporter's limit for each step of a request
  OriginatorReload,   // the collector rereads its originator map this often (whole seconds)
  FeatureLaterRetry,  // a feature retries a failed export after this from the second failure on
  LogWatcherCycle,    // the diagnostic log watcher mails new error lines this often
  StreamStopDrain,    // a stopping stream listener reads its clients' last bytes for at most this
  StreamStopQuiet,    // ... and ends a client's session sooner once it has sent nothing this long
  ForwardUnreadRisk,  // a syslog forwarder still takes back what its server acknowledged this long
  ReportSqlStep,      // the longest one SQL step of a report may run (cmd_pre, a message, ...)
  OdbcWait,           // the database exporter's bound on each wait: login, statement, a lock
  RemotePhase,        // the console's limit for each phase of a management API or web request
  Count
};

struct WaitInfo {
  WaitId id;
  std::string_view name;  // the name in BRD_TEST_WAITS
  std::chrono::milliseconds production;
};

inline constexpr std::array<WaitInfo, static_cast<std::size_t>(WaitId::Count)> kWaits{{
    {WaitId::TestJobShutdown, "test_job_shutdown", std::chrono::seconds(20)},
    {WaitId::ReportProgress, "report_progress", std::chrono::seconds(5)},
    {WaitId::HttpExportStep, "http_export_step", std::chrono::seconds(15)},
    {WaitId::OriginatorReload, "originator_reload", std::chrono::seconds(5)},
    {WaitId::FeatureLaterRetry, "feature_later_retry", std::chrono::seconds(10)},
    {WaitId::LogWatcherCycle, "log_watcher_cycle", std::chrono::seconds(10)},
    {WaitId::StreamStopDrain, "stream_stop_drain", std::chrono::seconds(2)},
    {WaitId::StreamStopQuiet, "stream_stop_quiet", std::chrono::milliseconds(200)},
    {WaitId::ForwardUnreadRisk, "forward_unread_risk", std::chrono::seconds(10)},
    {WaitId::ReportSqlStep, "report_sql_step", std::chrono::seconds(300)},
    {WaitId::OdbcWait, "odbc_wait", std::chrono::seconds(30)},
    {WaitId::RemotePhase, "remote_phase", std::chrono::seconds(5)},
}};

inline constexpr char kTestWaitsVariable[] = "BRD_TEST_WAITS";

// The production value of `id`.
constexpr std::chrono::milliseconds ProductionWait(WaitId id) {
  return kWaits[static_cast<std::size_t>(id)].production;
}
// The value in force: a test's override, else the production value. Any thread.
std::chrono::milliseconds Wait(WaitId id);
// For tests: overrides `id` in this process (negative values count as 0); nullopt goes back
// to the production value. Any thread; code that already read the wait keeps its value.
void SetWait(WaitId id, std::optional<std::chrono::milliseconds> value);
// The wait's id by its name in BRD_TEST_WAITS.
std::optional<WaitId> FindWait(std::string_view name);
// The items of a BRD_TEST_WAITS value in their order, without the ones rule (2) ignores.
std::vector<std::pair<WaitId, std::chrono::milliseconds>> ParseTestWaits(std::string_view text);
// A duration as log lines show it: "20 s" for whole seconds, else "250 ms".
std::string WaitText(std::chrono::milliseconds wait);

}  // namespace core
