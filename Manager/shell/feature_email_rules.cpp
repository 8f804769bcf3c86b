/*
 * Holds the email feature editor's logic: alert naming, the consolidation switch, value limits and
 * captions, conversion between JSON and records, and the text of a test email's result. A stored
 * document passes through ReadEmailDocument, and its count through LoadedConsolidation, which
 * replays the switch in loading mode; WriteEmailDocument builds the document again. An older
 * configuration is first converted and then read by the same path. The functions keep no state, so
 * the caller carries the consolidation state and alert list from call to call.
 */
#include "Manager/shell/feature_email_rules.h"

#include <algorithm>
#include <utility>

#include <boost/json.hpp>

#include "Manager/common/res_strings.h"
#include "Manager/shell/expression_editors.h"
#include "Manager/shell/view_tabs_impl.h"
#include "core/configuration_v6/forwarder_conversion.h"
#include "features/feature_cfg_json.h"
#include "features/feature_email_cfg_json.h"
#include "features/feature_forwarder_cfg_json.h"

namespace console {

namespace json = boost::json;

namespace {

// Naming and numbering share this prefix, trailing space included; if they differed, new names
// would not match the captions the numbering looks at.
std::string EmailAlertPrefix() { return LoadResString(15061) + " "; }

// A member's text; empty when it is missing or not a string.
std::string MemberText(const json::object& object, std::string_view key) {
  const json::value* member = object.if_contains(key);
  return member != nullptr && member->is_string() ? std::string(member->get_string())
                                                  : std::string();
}

// The multi-line box breaks at LF: CR LF pairs and lone CRs become one LF each.
std::string ToBoxLines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // For example, "a", CR LF, CR, "b" becomes "a", LF, LF, "b": the pair is consumed as one break
  // and the lone CR gives another.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

std::int32_t NextEmailAlertNumber(const std::vector<std::string>& captions) {
  return NextTabNumber(EmailAlertPrefix(), captions);
}

feature::EmailExporterCfg::Alert NewEmailAlert(const std::vector<std::string>& captions) {
  feature::EmailExporterCfg::Alert alert;
  alert.name = EmailAlertPrefix() + std::to_string(NextEmailAlertNumber(captions));
  alert.subject = "{MESSAGE|80}";
  alert.body = "{RAW_MESSAGE}";
  return alert;
}

ConsolidationStep SwitchConsolidation(EmailConsolidation current, bool has_children, bool want,
                                      bool loading, std::size_t alert_count) {
  ConsolidationStep step;
  step.state = current;
  if (!want) {
    // With two or more alerts consolidation cannot be switched off by the user; the current state
    // is returned unchanged with `refused` set. Loading skips this test because
    // LoadedConsolidation settles the conflict itself.
    if (!loading && alert_count >= 2) {
      step.refused = true;
      return step;
    }
    step.state.on = false;
    step.state.alerts_per_email = 1;
    step.remove_children = has_children;
    return step;
  }
  // A count of 1 means no merging, so switching on raises it to the default, while a larger count
  // is kept.
  if (step.state.alerts_per_email <= 1) step.state.alerts_per_email = kMergedEmailsDefault;
  // Children are requested only when they are absent, so switching on twice does not add them
  // again.
  if (!current.on || !has_children) {
    step.state.on = true;
    step.add_children = !has_children;
  }
  return step;
}

EmailConsolidation LoadedConsolidation(std::int32_t alerts_per_email, std::size_t alert_count) {
  EmailConsolidation state;
  ConsolidationStep step = SwitchConsolidation(state, false, alerts_per_email > 1, true,
                                               alert_count);
  // The stored count replaces whatever the switch chose, within the limits.
  if (alerts_per_email > 1) step.state.alerts_per_email = ClampMergedEmails(alerts_per_email);
  // Several alerts force consolidation on: a stored count of 1 with 3 alerts first comes out as
  // off, and this second pass turns it on with the default count.
  if (alert_count > 1 && !step.state.on)
    step = SwitchConsolidation(step.state, step.add_children, true, true, alert_count);
  return step.state;
}

std::int32_t ClampMergedEmails(std::int64_t typed) {
  // Limited in 64 bits before narrowing, so a typed 5000000000 cannot wrap to 705032704 first.
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(typed, kMergedEmailsMin, kMergedEmailsMax));
}

std::int64_t ClampEmailDelay(std::int64_t typed) {
  return std::clamp<std::int64_t>(typed, 0, kEmailDelayMax);
}

std::string EmailDelayText(std::int64_t seconds) {
  if (seconds == 0) return LoadResString(31107);
  return std::to_string(seconds) + " " + LoadResString(seconds == 1 ? 31051 : 31052);
}

std::string EmailAlertCaption(std::string_view name) {
  return name.empty() ? LoadResString(31014) : std::string(name);
}

std::string EmailAlertValueText(std::string_view filter) {
  std::string state;
  if (filter.empty())
    state = LoadResString(31013);
  else if (ValidateFilter(filter))
    state = std::string(filter);
  else
    state = LoadResString(31026) + " (" + LoadResString(31027) + ")";
  return LoadResString(15069) + ": " + state;
}

// The general settings are read from the root itself. A missing "fwd" or "exp", or one that is not
// an object, leaves that part at its defaults.
feature::EmailCfg ReadEmailDocument(const json::value& document) {
  feature::EmailCfg record;
  record.cfg = json::value_to<feature::Cfg>(document);
  if (const json::object* root = document.if_object()) {
    if (const json::value* fwd = root->if_contains("fwd"); fwd != nullptr && fwd->is_object())
      record.fwd = json::value_to<feature::ForwarderCfg>(*fwd);
    if (const json::value* exp = root->if_contains("exp"); exp != nullptr && exp->is_object())
      record.exp = json::value_to<feature::EmailExporterCfg>(*exp);
  }
  return record;
}

json::value WriteEmailDocument(const feature::Cfg& cfg, const feature::EmailExporterCfg& exp) {
  feature::EmailCfg document;
  document.cfg = cfg;
  document.fwd = feature::ForwarderCfg{};  // not shown: always the defaults
  document.exp = exp;
  return json::value_from(document);
}

feature::EmailCfg ImportPreviousEmail(json::value current, const json::value& document) {
  // `current` is this function's own value, so the conversion edits it without touching the
  // caller's document.
  core::v6::ConvertEmailAlertsConfig(current, document);
  return ReadEmailDocument(current);
}

// All or nothing: one element that is not an object, or one listed member that is not a string
// (null included), rejects the whole list. A missing member becomes empty text, and an empty array
// gives an empty list, not nullopt.
std::optional<std::vector<feature::EmailExporterCfg::Alert>> EmailAlertsFromJson(
    const json::value& list) {
  const json::array* array = list.if_array();
  if (array == nullptr) return std::nullopt;
  std::vector<feature::EmailExporterCfg::Alert> alerts;
  for (const json::value& element : *array) {
    const json::object* object = element.if_object();
    if (object == nullptr) return std::nullopt;
    for (const char* key : {"name", "filter", "subject", "body"}) {
      const json::value* member = object->if_contains(key);
      if (member != nullptr && !member->is_string()) return std::nullopt;
    }
    alerts.push_back({MemberText(*object, "name"), MemberText(*object, "filter"),
                      MemberText(*object, "subject"), MemberText(*object, "body")});
  }
  return alerts;
}

json::value EmailAlertsToJson(const std::vector<feature::EmailExporterCfg::Alert>& alerts) {
  json::array array;
  for (const auto& alert : alerts) array.push_back(json::value_from(alert));
  return array;
}

TestEmailPollOutcome ReadTestEmailResult(const json::value& result) {
  TestEmailPollOutcome outcome;
  static const json::object kEmpty;
  // A result that is not an object is read as an empty one: it is not pending and has no kind, so
  // it ends as a finished failure with an empty message. The static object gives the reference
  // something to bind to.
  const json::object& object = result.is_object() ? result.get_object() : kEmpty;
  if (MemberText(object, "status") == "pending") return outcome;
  outcome.finished = true;
  if (MemberText(object, "kind") != "email") {
    outcome.text = TestEmailFailureText(MemberText(object, "message"));
    return outcome;
  }
  const std::string text = ToBoxLines(MemberText(object, "result"));
  const std::string transcript = ToBoxLines(MemberText(object, "transcript"));
  // Any result text selects the heading that TestEmailFailureText also uses; an empty one selects
  // the other. The transcript follows in both cases.
  outcome.text = LoadResString(text.empty() ? 11385 : 11386) + "\n\n";
  outcome.text += text;
  if (!transcript.empty()) {
    // Without result text the heading's own blank line already separates the transcript.
    if (!text.empty()) outcome.text += "\n\n";
    outcome.text += transcript;
  }
  return outcome;
}

std::string TestEmailFailureText(std::string_view message) {
  return LoadResString(11386) + "\n\n" + ToBoxLines(message);
}

}  // namespace console
