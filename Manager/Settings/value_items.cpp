/*
 * Turns stored setting values into the texts and choices the grid's rows show, and typed input
 * back into values. Most functions are independent and work only on their arguments. The
 * certificate functions follow one another: a listing gives the entries, their count picks the
 * placeholder text, and a later listing decides whether the choice stays. SessionNow reads the
 * machine's time zone when it is given none.
 */
#include "Manager/Settings/value_items.h"

#include <algorithm>
#include <ctime>
#include <limits>

#include <date/date.h>
#include <date/tz.h>

#include "Manager/local/cert_import.h"
#include "core/text.h"

namespace sets {

std::string AddressDisplayText(std::string_view value) {
  if (value == "0.0.0.0") return "All local IPv4 addresses (0.0.0.0)";
  if (value == "::0") return "All local IPv6 addresses (::0)";
  return std::string(value);
}

std::vector<std::string> AddressChoices(bool remote, const std::vector<std::string>& local) {
  std::vector<std::string> choices{"0.0.0.0", "::0"};
  if (!remote) choices.insert(choices.end(), local.begin(), local.end());
  return choices;
}

std::int32_t ParseLeadingInteger(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Accumulated as a negative number, so that the smallest 32-bit value fits.
  constexpr std::int64_t kLow = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t kHigh = std::numeric_limits<std::int32_t>::max();
  std::int64_t value = 0;
  // Holding the value at kLow - 1 stops overflow however many digits follow, while still marking
  // it as out of range. "2147483648" accumulates to -2147483648, is negated and clamps to
  // 2147483647; "-99999999999" stops at -2147483649 and clamps to -2147483648.
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    value = std::max(value * 10 - (text[i] - '0'), kLow - 1);
  value = negative ? value : -value;
  return static_cast<std::int32_t>(std::clamp(value, kLow, kHigh));
}

std::int32_t ClampNumber(std::int64_t value, const NumberRange& range) {
  if (range.set) {
    if (value < range.min) value = range.min;
    if (value > range.max) value = range.max;
  }
  // Without a set range the value is still limited to 32 bits, so the cast cannot change it.
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

std::vector<std::string> SecretReferences(const std::vector<std::string>& names) {
  std::vector<std::string> refs;
  refs.reserve(names.size());
  for (const std::string& name : names) refs.push_back("%" + name + "%");
  // The percent signs take part in the order: "%a b%" comes before "%a%", because a space sorts
  // below "%".
  std::sort(refs.begin(), refs.end(), [](const std::string& a, const std::string& b) {
    return core::CompareUtf16Units(a, b) < 0;
  });
  return refs;
}

bool IsSecretReference(std::string_view text) {
  // Three characters are the least, which rules out "%" and "%%"; the inner search rejects
  // "%a%b%".
  return text.size() >= 3 && text.front() == '%' && text.back() == '%' &&
         text.substr(1, text.size() - 2).find('%') == std::string_view::npos;
}

bool IsClearPassword(std::string_view text) {
  return !text.empty() && !IsSecretReference(text) && text != kCredentialMask;
}

std::string PasswordSecretName(std::string_view kind, std::string_view owner,
                               const std::vector<std::string>& taken) {
  const std::string name =
      core::SanitizeCertificateName(std::string(kind) + std::string(owner.substr(0, 100)));
  // The fallback covers a kind and owner of which nothing is left after sanitizing.
  return core::MakeUniquePasswordSecretName(name.empty() ? "password" : name, taken);
}

CertificateChoices ListCertificateChoices(const std::vector<core::CertificateInfo>* listed,
                                          bool required, bool ca) {
  CertificateChoices choices;
  if (!required) choices.entries.emplace_back();
  bool added = false;
  if (listed != nullptr) {
    for (const core::CertificateInfo& info : *listed) {
      // Only certificates of the wanted kind count, so a store holding just the other kind acts
      // like an empty one.
      if (info.ca != ca) continue;
      choices.entries.push_back(info.name);
      added = true;
    }
  }
  // An optional chooser always drops down, since its empty entry lets the user clear the value.
  choices.drop_down = !required || added;
  choices.red = !choices.drop_down;
  return choices;
}

std::string CertificateDisplayText(std::string_view value, bool required,
                                   std::size_t entry_count) {
  if (required && value.empty())
    return entry_count == 0 ? "No certificates" : "<select certificate>";
  return std::string(value);
}

std::string ReselectCertificate(const std::string& current,
                                const std::vector<core::CertificateInfo>* listed, bool ca) {
  if (current.empty() || listed == nullptr) return current;
  const bool present = std::any_of(listed->begin(), listed->end(), [&](const auto& info) {
    // The kind must match too: a certificate of the same name but the other kind does not keep the
    // choice.
    return info.name == current && info.ca == ca;
  });
  return present ? current : std::string();
}

std::string PasswordReference(std::string_view certificate,
                              const std::vector<std::string>& secret_names) {
  if (certificate.empty()) return {};
  const std::optional<std::string> name = core::FindPasswordSecretName(certificate, secret_names);
  return name ? "%" + *name + "%" : std::string();
}

std::string FormatFieldDisplayText(std::string_view value) {
  return value.empty() ? std::string("System settings") : std::string(value);
}

std::string KeywordFilterDisplayText(std::string_view value) {
  std::string shown;
  shown.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    // Only a full pair is replaced, and the extra step skips its "\n": "a\r\nb" shows as "a; b",
    // while a lone "\r" or "\n" is copied.
    if (value[i] == '\r' && i + 1 < value.size() && value[i + 1] == '\n') {
      shown += "; ";
      ++i;
    } else {
      shown += value[i];
    }
  }
  return shown;
}

std::string LinesFromControl(std::string_view text) {
  std::string lines;
  lines.reserve(text.size() + text.size() / 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Looks back in the input, so an existing pair is not doubled: "a\nb\r\nc" becomes
    // "a\r\nb\r\nc".
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) lines += '\r';
    lines += text[i];
  }
  return lines;
}

bool SeverityFilterActive(std::int64_t value) { return value != 7; }

int NextOptionState(int state) { return state == kUnchecked ? kChecked : kUnchecked; }

int MoveOptionFocus(int focused, std::size_t count, int step) {
  // Must precede the clamp, whose upper bound would be -1, below its lower bound, which std::clamp
  // does not allow.
  if (count == 0) return -1;
  if (focused < 0) return 0;
  return std::clamp(focused + step, 0, static_cast<int>(count) - 1);
}

std::optional<int> TabOptionFocus(int focused, std::size_t count, bool backward) {
  if (count == 0) return std::nullopt;
  const int last = static_cast<int>(count) - 1;
  // Without a valid focus, Tab enters at the first option and backward Tab at the last.
  if (focused < 0 || focused > last) return backward ? last : 0;
  if (backward ? focused == 0 : focused == last) return std::nullopt;
  return focused + (backward ? -1 : 1);
}

std::optional<CivilMinute> SessionNow(const date::time_zone* zone,
                                      std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  // Rounds down, also for times before 1970, where a plain cast would round towards zero.
  const auto whole = floor<seconds>(now);
  if (zone == nullptr) {
    const std::time_t t = system_clock::to_time_t(whole);
    std::tm local{};
    if (::localtime_r(&t, &local) == nullptr) return std::nullopt;
    // tm_year counts from 1900 and tm_mon from 0, hence the two corrections.
    return CivilMinute{local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                       static_cast<unsigned>(local.tm_mday), local.tm_hour, local.tm_min};
  }
  date::local_seconds local;
  try {
    local = zone->to_local(whole);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  const auto day = date::floor<date::days>(local);
  const date::year_month_day ymd(day);
  // The time since local midnight; as the day was rounded down, it is not negative even before
  // 1970.
  const date::hh_mm_ss<seconds> time(local - day);
  if (!ymd.ok()) return std::nullopt;
  return CivilMinute{static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()), static_cast<int>(time.hours().count()),
                     static_cast<int>(time.minutes().count())};
}

}  // namespace sets
