/*
 * Maps stored file and program exporter records to editor rows and back, and reads and writes the
 * whole documents of the file, HTTP, program and database features. Every read goes through one
 * template that takes the common record from the document itself and the other two records from
 * its "fwd" and "exp" members. Writing builds a fresh document from the editor's common and
 * exporter records plus a default forwarder record. An import first merges the older settings into
 * a copy of the current document, then uses the same read path. The remaining functions compose
 * connection strings, find a clear password in one and name the secret that is to keep it; no
 * state is shared between calls.
 */
#include "Manager/Settings/feature_exporter_rules.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <utility>

#include <boost/json.hpp>

#include "Manager/Settings/value_items.h"
#include "Manager/common/console_text.h"
#include "Manager/local/cert_import.h"
#include "core/configuration_v6/forwarder_conversion.h"
#include "features/feature_cfg_json.h"
#include "features/feature_files_exporter_cfg_json.h"
#include "features/feature_forwarder_cfg_json.h"
#include "features/feature_http_cfg_json.h"
#include "features/feature_odbc_cfg_json.h"
#include "features/feature_proc_exporter_cfg_json.h"

namespace sets {

namespace json = boost::json;

namespace {

// The clamp runs while the value is still 64 bits wide, so the cast cannot wrap: with a range of 1
// to 3600, 5000000000 gives 3600. `min` must not exceed `max`.
std::int32_t ClampToInt32(std::int64_t value, std::int32_t min, std::int32_t max) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, min, max));
}

// `Record` needs the members cfg, fwd and exp. A "fwd" or "exp" that is missing or not an object
// leaves the default in place. Exceptions from the conversions are not caught here, which
// ReadProcDocument relies on for its second attempt.
template <class Record, class Exporter>
Record ReadFeatureRecord(const json::value& document) {
  Record record;
  record.cfg = json::value_to<feature::Cfg>(document);
  const json::object* o = document.if_object();
  if (o == nullptr) return record;
  if (const json::value* v = o->if_contains("fwd"); v != nullptr && v->is_object())
    record.fwd = json::value_to<feature::ForwarderCfg>(*v);
  if (const json::value* v = o->if_contains("exp"); v != nullptr && v->is_object())
    record.exp = json::value_to<Exporter>(*v);
  return record;
}

}  // namespace

FilesRows FilesRowsOf(const feature::FilesExporterCfg& exp) {
  FilesRows rows;
  rows.dir = exp.dir.string();
  rows.subdir = exp.subdir;
  rows.filename = exp.filename;
  rows.header = exp.header;
  rows.line_endings = exp.line_endings == "\n" ? kLineEndingsLf : kLineEndingsCrLf;
  // A size beyond what the row holds shows as its largest value rather than wrapping.
  const std::uint64_t kb = exp.max_file_size / 1024;
  rows.size_kb = kb > static_cast<std::uint64_t>(kFileSizeKbMax)
                     ? kFileSizeKbMax
                     : static_cast<std::int32_t>(kb);
  // Decided after rounding down and capping, so a stored size of 1 to 1023 bytes shows as no
  // limit, just as 0 does, while 1536 bytes shows as a limit of 1 KB.
  rows.limit_size = rows.size_kb > 0;
  rows.max_open_files = exp.max_open_files;
  // Only fits the number into the row's type. The range of 1 to 3600 seconds is applied by
  // FilesExporterOf on saving.
  rows.idle_seconds = ClampToInt32(exp.idle_timeout, std::numeric_limits<std::int32_t>::min(),
                                   std::numeric_limits<std::int32_t>::max());
  return rows;
}

// Only an exact 0 is replaced, so a size the row already holds, such as 250, survives switching
// the limit on.
std::int32_t FileSizeKbWhenLimitOn(std::int32_t size_kb) {
  return size_kb == 0 ? kFileSizeKbDefault : size_kb;
}

feature::FilesExporterCfg FilesExporterOf(const FilesRows& rows, std::vector<FmtPart> parts) {
  feature::FilesExporterCfg exp;
  exp.dir = rows.dir;
  exp.subdir = rows.subdir;
  exp.filename = rows.filename;
  exp.header = rows.header;
  exp.formatters = std::move(parts);
  exp.line_endings = rows.line_endings == kLineEndingsLf ? "\n" : "\r\n";
  // Clamping to at least 1 KB keeps a limit that is on from being written as 0, the value for no
  // limit. The widening to 64 bits must come before the multiplication, because 1000000000 x 1024
  // does not fit in 32 bits.
  exp.max_file_size =
      rows.limit_size
          ? static_cast<std::uint64_t>(ClampToInt32(rows.size_kb, kFileSizeKbMin, kFileSizeKbMax)) *
                1024u
          : 0u;
  // The clamp to at most 999 is what makes the narrowing to 16 bits lossless.
  exp.max_open_files =
      static_cast<std::uint16_t>(ClampToInt32(rows.max_open_files, kOpenFilesMin, kOpenFilesMax));
  exp.idle_timeout = ClampToInt32(rows.idle_seconds, kIdleSecondsMin, kIdleSecondsMax);
  return exp;
}

feature::FilesCfg ReadFilesDocument(const json::value& document) {
  return ReadFeatureRecord<feature::FilesCfg, feature::FilesExporterCfg>(document);
}

json::value WriteFilesDocument(const feature::Cfg& cfg, const feature::FilesExporterCfg& exp) {
  feature::FilesCfg document;
  document.cfg = cfg;
  document.fwd = feature::ForwarderCfg{};  // no rows: always the defaults
  document.exp = exp;
  return json::value_from(document);
}

// `current` is taken by value, so the converter merges into this function's own copy and the
// result reaches the caller only as the returned record.
feature::FilesCfg ImportPreviousFiles(json::value current, const json::value& document) {
  core::v6::ConvertFileForwarderConfig(current, document);
  return ReadFilesDocument(current);
}

// Without endpoints `chosen` is not looked at, so a server that has none leads to a warning and
// never to a refusal.
HttpEndpointCheck CheckHttpEndpoint(bool has_endpoints, bool chosen) {
  if (!has_endpoints) return HttpEndpointCheck::kWarnNoEndpoints;
  return chosen ? HttpEndpointCheck::kOk : HttpEndpointCheck::kChooseEndpoint;
}

// Names are compared byte for byte, letter case included, and the first match wins.
int HttpEndpointIndex(const std::vector<std::string>& names, const std::string& endpoint) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == endpoint) return static_cast<int>(i);
  }
  return -1;
}

feature::HttpCfg ReadHttpDocument(const json::value& document) {
  return ReadFeatureRecord<feature::HttpCfg, feature::HttpExporterCfg>(document);
}

json::value WriteHttpDocument(const feature::Cfg& cfg, const feature::HttpExporterCfg& exp) {
  feature::HttpCfg document;
  document.cfg = cfg;
  document.fwd = feature::ForwarderCfg{};  // no rows: always the defaults
  document.exp = exp;
  return json::value_from(document);
}

ProcRows ProcRowsOf(const feature::ProcExporterCfg& exp) {
  ProcRows rows;
  rows.file = exp.file;
  rows.work_dir = exp.work_dir;
  rows.account = core::JoinAccountName(exp.username, exp.domain);
  rows.password = exp.password;
  rows.success_exit = exp.success_exit;
  return rows;
}

feature::ProcExporterCfg ProcExporterOf(const ProcRows& rows, std::vector<FmtPart> parameters) {
  feature::ProcExporterCfg exp;
  exp.file = rows.file;
  exp.parameters = std::move(parameters);
  exp.work_dir = rows.work_dir;
  exp.username = rows.account;
  exp.domain.clear();  // the account text carries it
  exp.password = rows.password;
  exp.success_exit = rows.success_exit;
  // The rows carry no timeout, so whatever a loaded record held is replaced by the fixed value on
  // saving.
  exp.timeout = kProcTimeoutMs;
  return exp;
}

// The normal read comes first, and only std::invalid_argument leads to the second one. That one
// works on a copy because `document` is const, and anything it throws goes to the caller.
feature::ProcCfg ReadProcDocument(const json::value& document) {
  try {
    return ReadFeatureRecord<feature::ProcCfg, feature::ProcExporterCfg>(document);
  } catch (const std::invalid_argument&) {
    // A success exit number the reader cannot take (a fraction, or beyond 64 bits): the rest
    // of the document still loads, with the success exit left empty.
    json::value copy = document;
    copy.as_object()["exp"].as_object().erase("success_exit");
    return ReadFeatureRecord<feature::ProcCfg, feature::ProcExporterCfg>(copy);
  }
}

json::value WriteProcDocument(const feature::Cfg& cfg, const feature::ProcExporterCfg& exp) {
  feature::ProcCfg document;
  document.cfg = cfg;
  document.fwd = feature::ForwarderCfg{};  // no rows: always the defaults
  document.exp = exp;
  return json::value_from(document);
}

// Takes 64 bits so that a large typed number is still seen as large: 5000000000 gives 1000000, and
// -3 gives 0.
std::int32_t ClampPerTransaction(std::int64_t typed) {
  return ClampToInt32(typed, kPerTransactionMin, kPerTransactionMax);
}

// One part with text is enough. Text made only of blanks counts as a command, and an empty list
// does not.
bool HasOdbcCommand(const std::vector<FmtPart>& commands) {
  return std::any_of(commands.begin(), commands.end(),
                     [](const FmtPart& part) { return !part.format.empty(); });
}

feature::OdbcCfg ReadOdbcDocument(const json::value& document) {
  return ReadFeatureRecord<feature::OdbcCfg, feature::OdbcExporterCfg>(document);
}

json::value WriteOdbcDocument(const feature::Cfg& cfg, const feature::OdbcExporterCfg& exp) {
  feature::OdbcCfg document;
  document.cfg = cfg;
  document.fwd = feature::ForwarderCfg{};  // no rows: always the defaults
  document.exp = exp;
  return json::value_from(document);
}

feature::OdbcCfg ImportPreviousOdbc(json::value current, const json::value& document) {
  core::v6::ConvertDbForwarderConfig(current, document);
  return ReadOdbcDocument(current);
}

namespace {

// Quotes a value for a connection string only where needed, unless `always_brace` asks for it as
// the driver does: `logs` stays as it is, `a;b` becomes `{a;b}` and `a}b` becomes `{a}}b}`.
std::string OdbcValue(const std::string& value, bool always_brace) {
  const bool outer_space = !value.empty() && (value.front() == ' ' || value.back() == ' ');
  if (!always_brace && !outer_space && value.find_first_of(";{}=") == std::string::npos)
    return value;
  std::string braced = "{";
  for (char c : value) {
    braced += c;
    // Without the doubling, a '}' inside the value would be read as its end and the rest could act
    // as further items.
    if (c == '}') braced += '}';
  }
  return braced + "}";
}

// Strips semicolons along with white space at both ends, so the caller can add exactly one ";"
// itself: "; UID=app; " becomes "UID=app". Separators between items stay, and text made only of
// separators becomes empty.
std::string TrimOdbcAttributes(const std::string& text) {
  const std::size_t begin = text.find_first_not_of(" \t\r\n;");
  if (begin == std::string::npos) return {};
  const std::size_t end = text.find_last_not_of(" \t\r\n;");
  return text.substr(begin, end - begin + 1);
}

}  // namespace

// The data source wins if both it and a driver are set, and attributes alone give an empty string.
// The attributes are added as typed, without bracing, since they are meant to hold several items:
// data source "Logs" with "UID=app;" gives "DSN=Logs;UID=app;".
std::string ComposeOdbcConnectionString(const OdbcPick& pick) {
  std::string text;
  if (!pick.data_source.empty()) text = "DSN=" + OdbcValue(pick.data_source, false) + ";";
  else if (!pick.driver.empty()) text = "DRIVER=" + OdbcValue(pick.driver, true) + ";";
  else return {};
  const std::string attributes = TrimOdbcAttributes(pick.attributes);
  if (!attributes.empty()) text += attributes + ";";
  return text;
}

namespace {

// The result is a view into the caller's text and is valid only as long as that text.
std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Lowers ASCII letters only, independent of the locale, and compares the whole name, so "MyPwd"
// does not match.
bool IsPasswordItemName(std::string_view name) {
  std::string lower(name);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower == "pwd" || lower == "password";
}

}  // namespace

// Walks the items from left to right and stops at the first password in clear; an empty value, a
// reference or the mask is passed over and the search goes on. In "DSN=a;PWD=x;" the second item
// has its '=' at 9, so the result is start 10, size 1.
std::optional<OdbcClearPassword> FindOdbcClearPassword(std::string_view s) {
  constexpr auto npos = std::string_view::npos;
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::size_t eq = s.find('=', pos);
    const std::size_t semi = s.find(';', pos);
    // No '=' from here on means that no later item can have a value.
    if (eq == npos) return std::nullopt;
    if (semi != npos && semi < eq) {  // an item without a value
      pos = semi + 1;
      continue;
    }
    const std::string_view name = TrimBlanks(s.substr(pos, eq - pos));
    const std::size_t value_start = eq + 1;
    // `semi` was searched from the start of the item but is known to lie after '=', so it ends an
    // unbraced value. A further '=' belongs to the value: "PWD=a=b" holds "a=b".
    std::size_t value_end = semi == npos ? s.size() : semi;
    if (value_start < s.size() && s[value_start] == '{') {
      // A braced value may hold ';' and writes '}' as "}}".
      std::size_t i = value_start + 1;
      // A doubled brace is stepped over as a pair, so in "{a;b}}c}" only the last '}' ends the
      // value.
      while (i < s.size() && !(s[i] == '}' && (i + 1 >= s.size() || s[i + 1] != '}')))
        i += s[i] == '}' ? 2 : 1;
      // With an unclosed brace `i` stops at the end of the text and i + 1 would lie beyond it,
      // hence the minimum.
      value_end = std::min(s.size(), i + 1);
    }
    if (IsPasswordItemName(name)) {
      // Blanks and one pair of braces are removed only for the tests below, so "{%db%}" is
      // recognised as a reference. The returned range still covers the value as written.
      std::string_view bare = TrimBlanks(s.substr(value_start, value_end - value_start));
      if (bare.size() >= 2 && bare.front() == '{' && bare.back() == '}')
        bare = bare.substr(1, bare.size() - 2);
      // The inner search for '%' limits this to a single reference: "%a%" is one, "%a%b%" is
      // treated as a clear password.
      const bool reference = bare.size() >= 3 && bare.front() == '%' && bare.back() == '%' &&
                             bare.substr(1, bare.size() - 2).find('%') == npos;
      // The mask the server shows other roles instead of a password stands for the stored one.
      if (!bare.empty() && !reference && bare != kOdbcCredentialMask)
        return OdbcClearPassword{value_start, value_end - value_start};
    }
    // Searching from the end of the value keeps a ';' inside braces from being taken for the start
    // of the next item.
    const std::size_t next = s.find(';', value_end);
    if (next == npos) break;
    pos = next + 1;
  }
  return std::nullopt;
}

namespace {

// "PWD_" + `kind_prefix` + the feature's name as a store name, unique among `taken`.
std::string FeaturePasswordSecretName(std::string_view kind_prefix,
                                      std::string_view feature_name,
                                      const std::vector<std::string>& taken) {
  // Short enough that the prefix and a number keep it within a secret name's 128 bytes.
  std::string base = core::SanitizeCertificateName(feature_name).substr(0, 100);
  // A feature name that leaves nothing after sanitizing still needs a base for its secret's name.
  if (base.empty()) base = "feature";
  return core::MakeUniquePasswordSecretName(std::string(kind_prefix) + base, taken);
}

}  // namespace

std::string OdbcPasswordSecretName(std::string_view feature_name,
                                   const std::vector<std::string>& taken) {
  return FeaturePasswordSecretName("ODBC_", feature_name, taken);
}

// The password stands alone here, so it is tested whole, without the removal of blanks and braces
// that FindOdbcClearPassword does for an item's value.
bool IsClearProcPassword(std::string_view password) {
  return !password.empty() && !IsSecretReference(password) && password != kOdbcCredentialMask;
}

std::string ProcPasswordSecretName(std::string_view feature_name,
                                   const std::vector<std::string>& taken) {
  return FeaturePasswordSecretName("PROC_", feature_name, taken);
}

}  // namespace sets
