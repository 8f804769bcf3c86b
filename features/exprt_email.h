#pragma once
// feature::ExprtEmail: the exporter of e-mail features ("SE"). For every message it renders the
// subject and body of each alert whose filter matches into one pending e-mail; the feature's
// flush sends it through the configured e-mail account, at most one e-mail per
// `between_emails` seconds (a forced flush does not wait).
//
// Rules: (1) a pending e-mail is cleared only by a successful send: a failed one stays, with
// its alert count, and goes out at a later flush; (2) Process and Flush run on the feature's
// worker thread only; the exporter has no lock; (3) the account is copied at Init, its
// password expanded at every send.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/fwd.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/result.hpp>

#include "email/smtp_profile.h"
#include "features/start_refusal.h"
#include "features/feature_email_cfg.h"
#include "syslog/filter_expr.h"
#include "syslog/printer.h"

namespace syslog {
class Enclosure;
}

namespace feature {

struct Profiles;

enum class ExprtEmailErr {
  NoRecipients = 1,   // "Invalid configuration: no email recipients."
  BlankAccount = 2,   // "Invalid configuration: blank email account."
  NoAccount = 3,      // "Invalid configuration: no email account."
  BlankFrom = 4,      // "Invalid email account: blank 'From' address."
  BlankServer = 5,    // "Invalid email account: blank email server address."
  NoAlerts = 6,       // "No valid email alerts."
  SendFailed = 7,     // "Failed to send email."
  InvalidFilter = 8,  // "Invalid filter."
};

// Category "Send Emails".
const boost::system::error_category& ExprtEmailErrCat() noexcept;

inline boost::system::error_code make_error_code(ExprtEmailErr e) noexcept {
  return {static_cast<int>(e), ExprtEmailErrCat()};
}

class ExprtEmail {
 public:
  // Seconds of a monotonic clock; tests replace it.
  using Clock = std::int64_t (*)();

  ExprtEmail();
  ~ExprtEmail();
  ExprtEmail(const ExprtEmail&) = delete;
  ExprtEmail& operator=(const ExprtEmail&) = delete;

  // Reads the settings, copies the account named by "emailer" and compiles the alerts against
  // `enclosure`. Errors: ExprtEmailErr 1-6 and 8. Logs the account's warnings.
  boost::system::error_code Init(const boost::json::value& exp, syslog::Enclosure& enclosure,
                                 const Profiles& profiles);
  // What the start refuses of `cfg` before compiling anything; Init fails with it first.
  static std::optional<StartRefusal> StartRefusalOf(const EmailExporterCfg& cfg, const Profiles& profiles);
  // Adds the alerts that match the loaded message; false when the e-mail holds
  // `alerts_per_email` alerts and should be sent now.
  boost::system::result<bool> Process();
  // Sends the pending e-mail. Nothing pending: no delay. Not forced and within
  // `between_emails` of the last send: the delay in ms after which to flush again, nothing
  // sent. A failed send: SendFailed, with the reason in `error_text`.
  boost::system::result<std::optional<std::int64_t>> Flush(bool forced);

  const EmailExporterCfg& Config() const { return cfg_; }
  std::int32_t AlertCount() const { return alert_count_; }
  const std::string& PendingSubject() const { return pending_subject_; }
  const std::string& PendingBody() const { return pending_body_; }
  void SetClockForTest(Clock clock) { clock_ = clock; }

  std::string error_text;   // the last send's failure; empty after a success
  std::string detail_text;  // never set

 private:
  struct Alert {
    syslog::FilterExpr filter;
    syslog::Printer subject;
    syslog::Printer body;
  };

  EmailExporterCfg cfg_;
  SmtpProfile account_;
  std::vector<Alert> alerts_;
  std::string pending_subject_;
  std::string pending_body_;
  std::int32_t alert_count_ = 0;
  std::optional<std::int64_t> last_send_;
  Clock clock_;
};

}  // namespace feature

template <>
struct boost::system::is_error_code_enum<feature::ExprtEmailErr> : std::true_type {};
