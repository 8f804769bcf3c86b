/*
 * Collects the texts of matching alerts into one pending email and sends it through an SMTP
 * account. Init must succeed first: it checks the configuration and builds each alert's filter and
 * printers over the caller's enclosure, which is why Process takes no message of its own. Process
 * appends to the pending subject, body and count; Flush sends them and empties them only after a
 * successful send.
 */
#include "features/exprt_email.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include <boost/json.hpp>

#include "core/log.h"
#include "core/text.h"
#include "email/send_email.h"
#include "features/feature_email_cfg_json.h"
#include "features/profiles.h"
#include "syslog/enclosure.h"

namespace feature {

namespace json = boost::json;
using boost::system::error_code;

namespace {

constexpr std::size_t kMaxSubjectBytes = 256;

class ExprtEmailErrCatImpl final : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "Send Emails"; }
  // Codes outside 1 to 8, zero included, read "Unknown".
  std::string message(int ev) const override {
    switch (ev) {
      case 1: return "Invalid configuration: no email recipients.";
      case 2: return "Invalid configuration: blank email account.";
      case 3: return "Invalid configuration: no email account.";
      case 4: return "Invalid email account: blank 'From' address.";
      case 5: return "Invalid email account: blank email server address.";
      case 6: return "No valid email alerts.";
      case 7: return "Failed to send email.";
      case 8: return "Invalid filter.";
      default: return "Unknown";
    }
  }
};

// A steady clock, so that setting the system time neither shortens nor stretches the gap between
// emails.
std::int64_t SteadySeconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

const boost::system::error_category& ExprtEmailErrCat() noexcept {
  // Error codes compare their category by address, so there has to be a single instance.
  static const ExprtEmailErrCatImpl category;
  return category;
}

ExprtEmail::ExprtEmail() : clock_(&SteadySeconds) {}
ExprtEmail::~ExprtEmail() = default;

// The first failed check decides the answer, and the account must be found before its 'From' and
// server can be looked at.
std::optional<StartRefusal> ExprtEmail::StartRefusalOf(const EmailExporterCfg& cfg,
                                                       const Profiles& profiles) {
  if (cfg.emailer.empty()) return StartRefusal{"emailer", ExprtEmailErr::BlankAccount};
  std::optional<SmtpProfile> account = profiles.FindSmtpProfile(cfg.emailer);
  if (!account) return StartRefusal{"emailer", ExprtEmailErr::NoAccount, true};
  if (SplitRecipients(cfg.to).empty()) return StartRefusal{"to", ExprtEmailErr::NoRecipients};
  if (ParseMailbox(account->from).address.empty())
    return StartRefusal{"emailer", ExprtEmailErr::BlankFrom};
  if (account->server.empty()) return StartRefusal{"emailer", ExprtEmailErr::BlankServer};
  // Also true for an empty list, so a configuration without alerts is refused here too.
  if (std::all_of(cfg.alerts.begin(), cfg.alerts.end(), [](const EmailExporterCfg::Alert& a) {
        return a.subject.empty() && a.body.empty();
      }))
    return StartRefusal{"alerts", ExprtEmailErr::NoAlerts};
  return std::nullopt;
}

error_code ExprtEmail::Init(const json::value& exp, syslog::Enclosure& enclosure,
                            const Profiles& profiles) {
  cfg_ = json::value_to<EmailExporterCfg>(exp);
  if (auto refusal = StartRefusalOf(cfg_, profiles)) return refusal->why;
  // Dereferenced without a test because StartRefusalOf has just found the same name; keep this
  // after that call.
  account_ = *profiles.FindSmtpProfile(cfg_.emailer);
  alerts_.clear();
  for (const EmailExporterCfg::Alert& a : cfg_.alerts) {
    if (a.subject.empty() && a.body.empty()) continue;
    try {
      syslog::Printer body(a.body, enclosure);
      syslog::Printer subject(a.subject, enclosure);
      syslog::FilterExpr filter(a.filter, enclosure);
      alerts_.push_back(Alert{std::move(filter), std::move(subject), std::move(body)});
    } catch (...) {
      return ExprtEmailErr::InvalidFilter;
    }
  }
  if (alerts_.empty()) return ExprtEmailErr::NoAlerts;
  for (const std::string& warning : AccountWarnings(account_)) core::LogWarningLine(warning);
  return {};
}

// Answers true while the email has room. One message can match several alerts, so the count may
// pass the limit: with a limit of 1 and two matches it ends at 2, and the answer is false.
boost::system::result<bool> ExprtEmail::Process() {
  for (Alert& alert : alerts_) {
    if (!alert.filter.Passes()) continue;
    // Without a consolidated subject, the first alert names the email and later subjects become
    // body lines. A subject that prints empty leaves the place to the next alert.
    if (cfg_.consolidated_subject.empty() && pending_subject_.empty()) {
      pending_subject_ = alert.subject.Print();
    } else {
      pending_body_ += alert.subject.Print();
      pending_body_ += "\r\n";
    }
    pending_body_ += alert.body.Print();
    pending_body_ += "\r\n";
    ++alert_count_;
  }
  return alert_count_ < cfg_.alerts_per_email;
}

// Answers the milliseconds still to wait, or nullopt when nothing is pending or the email went
// out. With a gap of 60 s, a last send at 100 and now at 130, it answers 30000. A forced call
// skips the wait.
boost::system::result<std::optional<std::int64_t>> ExprtEmail::Flush(bool forced) {
  if (alert_count_ == 0) return std::optional<std::int64_t>();
  const std::int64_t now = clock_();
  if (!forced && last_send_) {
    const std::int64_t elapsed = now - *last_send_;
    if (elapsed < cfg_.between_emails) {
      // Capped so that the product stays a number; a delay that long never ends anyway.
      const std::int64_t wait = std::min<std::int64_t>(cfg_.between_emails - elapsed,
                                                       std::int64_t{1} << 40);
      return std::optional<std::int64_t>(wait * 1000);
    }
  }
  if (!cfg_.consolidated_subject.empty()) {
    pending_subject_ = cfg_.consolidated_subject;
    // Only the first {N} is replaced. The subject is rebuilt from the configuration at each
    // attempt, so a retry shows the current count.
    if (const std::size_t n = pending_subject_.find("{N}"); n != std::string::npos)
      pending_subject_.replace(n, 3, std::to_string(alert_count_));
  }
  if (pending_subject_.size() > kMaxSubjectBytes) {
    // Cut on a character boundary: half a UTF-8 sequence would arrive as a broken character.
    pending_subject_.resize(core::Utf8FloorBoundary(pending_subject_, kMaxSubjectBytes));
  }
  const SendEmailResult sent =
      SendEmail(account_, cfg_.to, pending_subject_, pending_body_, false);
  error_text = sent.error_text;
  // The batch and last_send_ stay as they were, so the next Flush tries again at once, with
  // whatever alerts Process has added since.
  if (!error_text.empty()) return error_code(ExprtEmailErr::SendFailed);
  alert_count_ = 0;
  pending_subject_.clear();
  pending_body_.clear();
  last_send_ = now;
  return std::optional<std::int64_t>();
}

}  // namespace feature
