#pragma once
// The rules of the TLS client allow-list dialogs, without windows. The collector records each
// refused client in a listener's known list; an administrator checks the rows to admit. One row
// per known line, in file order (duplicate lines give duplicate rows); a row is checked when an
// allowed line matches it, compared as the collector compares them: fingerprints by algorithm
// and digest bytes (hexadecimal case does not matter), names by type and name (DNS names
// ignoring ASCII case, common names exactly), and both by the parsed client address (equal, or
// both absent). An allowed line that matches no known line (one typed in by hand, or left after
// the known list was cleared) is listed after the known rows as a checked row that was not seen
// yet, so Apply keeps it unless it is unchecked: applying never locks out a client nobody
// unchecked. Lines are parsed by the collector's own parsers. UI thread only.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace console {

enum class TlsListKind { kFingerprints, kNames };

struct TlsAllowRow {
  std::string address;  // the client address as the line gives it, "*" for any
  std::string type;     // "sha256" / "sha1", or "CN" / "DNS"
  std::string value;    // the fingerprint as written, or the name
  std::string line;     // the line without comment and surrounding blanks: what Apply writes
  bool checked = false;
  bool seen = true;     // false: from the allowed list only, the collector has not met it
};

// The rows of a listener from its known and allowed list texts.
std::vector<TlsAllowRow> BuildTlsAllowRows(TlsListKind kind, std::string_view known,
                                           std::string_view allowed);

// The new allowed list: the line of every checked row, in row order, each ended by LF.
std::string TlsAllowApplyText(const std::vector<TlsAllowRow>& rows);

// "<title> [<checked> / <rows>]", then " (Read Only)" when read-only.
std::string TlsAllowTitle(TlsListKind kind, const std::vector<TlsAllowRow>& rows, bool read_only);

// The check states in row order: what the discard test compares.
std::vector<bool> TlsAllowStates(const std::vector<TlsAllowRow>& rows);

// The dialog's texts: its title (and error title), the error text shown in local mode and its
// window-size key and help id.
struct TlsListTexts {
  std::string title;
  std::string local_error;
  std::string key;
  std::string value_column;  // "Fingerprint" or "Name"
  std::string type_column;   // "Algorithm" or "Type"
};
TlsListTexts TlsAllowTexts(TlsListKind kind);

// The mark of a row that is allowed but was not seen yet.
inline constexpr char kNotSeenYet[] = "not seen yet";

}  // namespace console
