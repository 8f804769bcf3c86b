#pragma once
// The rules of the grid's common value rows, kept apart from their windows (Manager/app/
// value_items.h, option_item.h, month_cal.h) so they are tested without a display: what a row
// shows, which entries its list offers, how typed numbers are read and clamped, which
// certificate stays chosen, how the option row toggles and moves its focus, and the session's
// current minute. UI thread only (no state of their own).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/core_certificates.h"

namespace date {
class time_zone;
}

namespace sets {

// ---- addresses ----

// "0.0.0.0" and "::0" (exactly, case-sensitive) as the user knows them; any other text as is.
std::string AddressDisplayText(std::string_view value);

// The address row's list: "0.0.0.0", "::0", then `local` (the console machine's addresses) in
// their order. On a remote server the console's addresses are not the server's: the two
// wildcard entries only.
std::vector<std::string> AddressChoices(bool remote, const std::vector<std::string>& local);

// ---- numbers ----

struct NumberRange {
  std::int32_t min = 0;
  std::int32_t max = 0;
  bool set = false;
};

// The leading decimal integer of a typed text: blanks, an optional sign, digits; anything
// after the digits is ignored. 0 when there are no digits; beyond 32 bits it saturates.
std::int32_t ParseLeadingInteger(std::string_view text);

// `value` moved into the range when the range is set.
std::int32_t ClampNumber(std::int64_t value, const NumberRange& range);

// ---- secrets ----

// The secret row's list: "%" + name + "%" for each name, in UTF-16 code-unit order.
std::vector<std::string> SecretReferences(const std::vector<std::string>& names);

// True when the text is one secret reference: "%", a name without "%", "%". A password row
// shows such a text as it is; any other text in it is a typed password.
bool IsSecretReference(std::string_view text);

// What the server shows a role other than Administrator in place of a stored credential.
inline constexpr std::string_view kCredentialMask = "********";

// True when a password row's text is a password in clear: not empty, not one "%name%" secret
// reference and not the server's mask (which stands for the stored value).
bool IsClearPassword(std::string_view text);

// The name of the secret that keeps a password typed into a row: "PWD_", `kind` and `owner`
// made a store name (other bytes "_", the owner cut to 100 bytes), with "_n" when taken.
// ("PWD_SMTP_" + "mail", "PWD_ARCHIVE" + "").
std::string PasswordSecretName(std::string_view kind, std::string_view owner,
                               const std::vector<std::string>& taken);

// ---- certificates ----

// What a certificate chooser offers after a listing. `listed` is null when the listing failed,
// which offers what an empty store does.
struct CertificateChoices {
  std::vector<std::string> entries;  // an empty first entry when the chooser is optional
  bool drop_down = false;            // false: required and nothing to choose
  bool red = false;                  // the value shown in red (the same case)
};
CertificateChoices ListCertificateChoices(const std::vector<core::CertificateInfo>* listed,
                                          bool required, bool ca);

// The chooser's text: for a required chooser without a value "No certificates" when it has no
// entries, else "<select certificate>"; otherwise the value.
std::string CertificateDisplayText(std::string_view value, bool required,
                                   std::size_t entry_count);

// The name that stays chosen after the certificates dialog: `current` when `listed` holds a
// certificate of that name and kind, empty when it does not. A failed listing (null) keeps
// `current`: a passing error must not drop the choice at the next save.
std::string ReselectCertificate(const std::string& current,
                                const std::vector<core::CertificateInfo>* listed, bool ca);

// The key-password reference of `certificate`: "%" + its password secret's name + "%" when
// `secret_names` holds one, else empty (also for an empty certificate name).
std::string PasswordReference(std::string_view certificate,
                              const std::vector<std::string>& secret_names);

// ---- texts ----

// The format field: an empty value shows "System settings".
std::string FormatFieldDisplayText(std::string_view value);

// The keyword filter's value keeps "\r\n" between its lines; its row shows them joined by "; ".
std::string KeywordFilterDisplayText(std::string_view value);
// A text control's lines ("\n", or "\r\n" already) as the stored value's "\r\n" lines.
std::string LinesFromControl(std::string_view text);

// The severity filter's value colour: true (blue, an active filter) unless the value is 7.
bool SeverityFilterActive(std::int64_t value);

// ---- the option row ----

// The check state of an option.
enum OptionState : int { kUnchecked = 0, kChecked = 1, kMixed = 2 };

// The state a toggle leaves: unchecked becomes checked; checked and mixed become unchecked.
int NextOptionState(int state);

// Up and Down: the focus moved by `step`, never past the ends; with no focus the first option.
// -1 without options.
int MoveOptionFocus(int focused, std::size_t count, int step);

// Tab within the row: the option that gets the focus, or nothing when the key leaves the row
// (past the last option forward, the first backward, or no options at all).
std::optional<int> TabOptionFocus(int focused, std::size_t count, bool backward);

// ---- the session's current time ----

struct CivilMinute {
  int year = 0;
  unsigned month = 0;
  unsigned day = 0;
  int hour = 0;
  int minute = 0;
  friend bool operator==(const CivilMinute&, const CivilMinute&) = default;
};

// `now` in `zone` to the minute (seconds dropped, not rounded); without a zone, in the machine's
// local time. Nothing when the time cannot be converted.
std::optional<CivilMinute> SessionNow(const date::time_zone* zone,
                                      std::chrono::system_clock::time_point now);

}  // namespace sets
