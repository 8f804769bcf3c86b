/*
 * Turns the known and allowed lists of a listener into one set of dialog rows, and the rows back
 * into list text. BuildTlsAllowRows picks the entry type from the kind; from there the templates
 * ParseList and BuildRows do the same work for both kinds, with overloads of Matches and RowOf
 * supplying the differences. The title, the states and the applied text are all computed from the
 * rows alone, so they follow the current check marks.
 */
#include "Manager/shell/tls_allow_list.h"

#include <algorithm>
#include <optional>
#include <type_traits>

#include <fmt/format.h>

#include "Manager/common/res_strings.h"
#include "syslog/receiver/data_file.h"
#include "syslog/receiver/tls_client_verify.h"

namespace console {

namespace {

// A line that is empty after normalising, or that the parser rejects, gives no entry and so no
// row.
template <class Entry>
std::vector<Entry> ParseList(std::string_view text) {
  std::vector<Entry> entries;
  hvxcpp::DataFile::ForEachLine(text, [&entries](std::string_view line) {
    const std::string normalised = hvxcpp::DataFile::NormaliseLine(line);
    if (normalised.empty()) return;
    std::optional<Entry> entry;
    // The two parsers return different types, so the branch must be settled at compile time; with
    // a plain `if` the other assignment would not compile.
    if constexpr (std::is_same_v<Entry, syslog::FingerprintEntry>)
      entry = syslog::FingerprintsFile::Parse(normalised);
    else
      entry = syslog::IdentityFile::Parse(normalised);
    if (entry) entries.push_back(std::move(*entry));
  });
  return entries;
}

// Folds only A to Z, independent of the locale; other bytes must be equal. The size test comes
// first because std::equal reads as many characters from `b` as `a` has.
bool AsciiEqualIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

bool Matches(const syslog::FingerprintEntry& known, const syslog::FingerprintEntry& allowed) {
  return known.sha256 == allowed.sha256 && known.digest == allowed.digest &&
         known.address == allowed.address;
}

// Once the types are known to be equal, `known.dns` speaks for both entries when the name
// comparison is chosen.
bool Matches(const syslog::IdentityEntry& known, const syslog::IdentityEntry& allowed) {
  if (known.dns != allowed.dns || known.address != allowed.address) return false;
  return known.dns ? AsciiEqualIgnoringCase(known.name, allowed.name) : known.name == allowed.name;
}

std::string AddressText(const std::optional<boost::asio::ip::address>& address) {
  return address ? address->to_string() : std::string("*");
}

TlsAllowRow RowOf(const syslog::FingerprintEntry& e) {
  return {AddressText(e.address), e.sha256 ? "sha256" : "sha1", e.hex, e.line};
}

TlsAllowRow RowOf(const syslog::IdentityEntry& e) {
  return {AddressText(e.address), e.dns ? "DNS" : "CN", e.name, e.line};
}

// Example: known A, B and allowed B, C give A unchecked, B checked, and C checked but not seen.
// The title then counts 2 / 3, and applying writes B and C.
template <class Entry>
std::vector<TlsAllowRow> BuildRows(std::string_view known_text, std::string_view allowed_text) {
  const std::vector<Entry> known = ParseList<Entry>(known_text);
  const std::vector<Entry> allowed = ParseList<Entry>(allowed_text);
  std::vector<TlsAllowRow> rows;
  rows.reserve(known.size());
  for (const Entry& k : known) {
    TlsAllowRow row = RowOf(k);
    row.checked = std::any_of(allowed.begin(), allowed.end(),
                              [&k](const Entry& a) { return Matches(k, a); });
    rows.push_back(std::move(row));
  }
  for (const Entry& a : allowed) {
    const bool matched = std::any_of(known.begin(), known.end(),
                                     [&a](const Entry& k) { return Matches(k, a); });
    // Its known row already stands for this entry; a second row would keep the line allowed after
    // the first was unchecked.
    if (matched) continue;
    TlsAllowRow row = RowOf(a);
    row.checked = true;
    row.seen = false;
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

std::vector<TlsAllowRow> BuildTlsAllowRows(TlsListKind kind, std::string_view known,
                                           std::string_view allowed) {
  return kind == TlsListKind::kFingerprints ? BuildRows<syslog::FingerprintEntry>(known, allowed)
                                            : BuildRows<syslog::IdentityEntry>(known, allowed);
}

// For a matched pair this writes the known list's spelling, since the row was built from that
// entry. With no row checked the text is empty.
std::string TlsAllowApplyText(const std::vector<TlsAllowRow>& rows) {
  std::string text;
  for (const TlsAllowRow& row : rows)
    if (row.checked) text += row.line + "\n";
  return text;
}

std::string TlsAllowTitle(TlsListKind kind, const std::vector<TlsAllowRow>& rows,
                          bool read_only) {
  const auto checked = std::count_if(rows.begin(), rows.end(),
                                     [](const TlsAllowRow& r) { return r.checked; });
  std::string title = fmt::format("{} [{} / {}]", TlsAllowTexts(kind).title, checked, rows.size());
  if (read_only) title += " (" + LoadResString(31108) + ")";
  return title;
}

std::vector<bool> TlsAllowStates(const std::vector<TlsAllowRow>& rows) {
  std::vector<bool> states;
  states.reserve(rows.size());
  for (const TlsAllowRow& row : rows) states.push_back(row.checked);
  return states;
}

// The initialisers go by position: title, local_error, key, value_column, type_column. All are
// strings, so a swapped pair would still compile.
TlsListTexts TlsAllowTexts(TlsListKind kind) {
  if (kind == TlsListKind::kFingerprints)
    return {LoadResString(21177), LoadResString(21181), "ui-select-tls-fingerprints",
            LoadResString(21180), LoadResString(21179)};
  return {LoadResString(21187), LoadResString(21189), "ui-select-tls-names", LoadResString(21190),
          LoadResString(21188)};
}

}  // namespace console
