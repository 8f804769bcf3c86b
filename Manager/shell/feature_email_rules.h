#pragma once
// The rules of the e-mail alert feature editor and of the test e-mail dialog, kept apart from their
// windows (Manager/app/server/feature_email_editor.h, test_smtp_profile_dlg.h) so they are tested
// without a display: the names of new alerts, the consolidation switch, the delay text, the alert's
// summary, the documents the editor reads, writes and imports, a pasted list of alerts, and what a
// test e-mail job's poll shows. UI thread only (no shared state).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/fwd.hpp>

#include "Manager/shell/test_job_poll.h"
#include "features/feature_email_cfg.h"

namespace console {

inline constexpr char kEmailKind[] = "SE";
inline constexpr char kEmailPreviousKey[] = "destination_email";

// An alert list holds at most this many alerts: "Add Email" does nothing beyond.
inline constexpr std::size_t kMaxEmailAlerts = 100;

// The number of the next new alert ("Email N") among the alert captions shown.
std::int32_t NextEmailAlertNumber(const std::vector<std::string>& captions);
// The new alert that "Add Email" appends: "Email N", no filter, the default templates.
feature::EmailExporterCfg::Alert NewEmailAlert(const std::vector<std::string>& captions);

// ---- consolidation ----

// Consolidation is on exactly when more than one alert may go into one e-mail.
inline constexpr std::int32_t kMergedEmailsMin = 2;
inline constexpr std::int32_t kMergedEmailsMax = 10000;
inline constexpr std::int32_t kMergedEmailsDefault = 100;
inline constexpr std::int32_t kEmailDelayMax = 3600;

struct EmailConsolidation {
  bool on = false;
  std::int32_t alerts_per_email = 1;
};

// What a request to switch consolidation to `want` leads to.
struct ConsolidationStep {
  EmailConsolidation state;
  bool refused = false;       // turning off with two or more alerts: the warning is shown
  bool add_children = false;  // the two rows of the merged e-mail appear
  bool remove_children = false;
};
// `loading`: the request comes from a loaded document (never refused, never warned).
// `has_children`: whether the two rows are shown now.
ConsolidationStep SwitchConsolidation(EmailConsolidation current, bool has_children, bool want,
                                      bool loading, std::size_t alert_count);

// The state a loaded exporter record shows: off for 0 or 1 (then written as 1), and switched
// on with the default maximum when it holds two or more alerts while off.
EmailConsolidation LoadedConsolidation(std::int32_t alerts_per_email, std::size_t alert_count);

// "Maximum merged emails" and "Delay between emails" as typed, moved into their ranges.
std::int32_t ClampMergedEmails(std::int64_t typed);
std::int64_t ClampEmailDelay(std::int64_t typed);
// "no delay", "1 second", "N seconds".
std::string EmailDelayText(std::int64_t seconds);

// The alert row's caption (its name, "<unnamed>" when empty) and value ("Send for: " and the
// filter, "ALL MESSAGES" when empty, "NO MESSAGES (invalid filter)" when it does not compile).
std::string EmailAlertCaption(std::string_view name);
std::string EmailAlertValueText(std::string_view filter);

// ---- documents ----

// A feature document as the editor reads it: the common part always, "fwd" and "exp" only when
// they are objects (else their defaults).
feature::EmailCfg ReadEmailDocument(const boost::json::value& document);
// The document the editor writes: "fwd" is always the defaults {5, 30, 600}.
boost::json::value WriteEmailDocument(const feature::Cfg& cfg,
                                      const feature::EmailExporterCfg& exp);
// The previous version's alert settings of `document` merged into `current` (the editor's
// document as it stands) and read back.
feature::EmailCfg ImportPreviousEmail(boost::json::value current,
                                      const boost::json::value& document);

// A pasted list: every element must be an object whose known keys, when present, are texts;
// otherwise nothing (the list stays as it is).
std::optional<std::vector<feature::EmailExporterCfg::Alert>> EmailAlertsFromJson(
    const boost::json::value& list);
boost::json::value EmailAlertsToJson(const std::vector<feature::EmailExporterCfg::Alert>& alerts);

// ---- test e-mail ----

// What one poll of a test e-mail job shows.
struct TestEmailPollOutcome {
  bool finished = false;  // false: "pending", polling goes on
  std::string text;       // the result box's text once finished (lines end in LF)
};
TestEmailPollOutcome ReadTestEmailResult(const boost::json::value& result);
// The text of a failed start or of the poll failure that ends polling.
std::string TestEmailFailureText(std::string_view message);

// Consecutive failed polls: polling ends at the fifth in a row; a reply resets the count.
using TestEmailPollCount = TestJobPollCount;

}  // namespace console
