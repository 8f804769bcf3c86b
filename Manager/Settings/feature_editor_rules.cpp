/*
 * Holds the decisions of the feature editors apart from their windows. For a syslog feature,
 * SyslogRowsOf turns the exporter record into row values, and SyslogExporterOf builds a new record
 * from the rows and the separately passed formatter parts. WriteSyslogDocument joins that record
 * with the common part from MakeFeatureCfg into one document. On loading, DecideFeatureLoad tells
 * whether a document is applied, ignored or offered for import. The only state is the list of
 * expanded categories, which is shared by all callers and not locked.
 */
#include "Manager/Settings/feature_editor_rules.h"

#include <algorithm>
#include <limits>
#include <utility>

#include <boost/json.hpp>

#include "core/configuration_v6/forwarder_conversion.h"
#include "features/feature_syslog_cfg_json.h"

namespace sets {

namespace json = boost::json;

namespace {

// Shared by every feature editor of the process: the console runs one UI thread.
std::vector<bool>& TrackedExpansion() {
  // Empty until the first save and then kept until the process ends. The reference returned lets
  // SaveTrackedExpansion replace the list in place.
  static std::vector<bool> state;
  return state;
}

}  // namespace

feature::Cfg MakeFeatureCfg(const std::string& kind, const FeatureCommonValues& values) {
  feature::Cfg cfg;
  cfg.name = values.name;
  cfg.description = values.description;
  cfg.kind = kind;
  cfg.context = values.context;
  cfg.filter = values.filter;
  // The five timings are fixed here and not taken from the values passed in, so a feature built
  // this way gets them whatever an earlier record held.
  cfg.poll_interval_ms = 2000;
  cfg.first_retry_delay_ms = 1000;
  cfg.later_retry_delay_ms = 10000;
  cfg.read_pass_limit_ms = 1000;
  cfg.originator_refresh_ms = 5000;
  cfg.active = values.active;
  cfg.suspended = values.suspended;
  return cfg;
}

FeatureLoadAction DecideFeatureLoad(const json::value& document, std::string_view loaded_kind,
                                    std::string_view editor_kind, std::string_view previous_key) {
  // A matching kind decides at once, without a look at the document. Otherwise import is offered
  // only if the editor names a previous key and the document holds an object under it; nothing is
  // converted here.
  if (loaded_kind == editor_kind) return FeatureLoadAction::kApply;
  if (previous_key.empty()) return FeatureLoadAction::kKeep;
  const json::object* root = document.if_object();
  if (root == nullptr) return FeatureLoadAction::kKeep;
  const json::value* previous = root->if_contains(previous_key);
  if (previous == nullptr || !previous->is_object()) return FeatureLoadAction::kKeep;
  return FeatureLoadAction::kAskImport;
}

bool TrackedCategoryStartsExpanded(std::size_t index) {
  const std::vector<bool>& state = TrackedExpansion();
  // An index past the saved list counts as expanded, so everything starts open before the first
  // save. After saving {true, false}, index 1 starts closed and index 2 open.
  return index >= state.size() || state[index];
}

void SaveTrackedExpansion(std::vector<bool> expanded) { TrackedExpansion() = std::move(expanded); }

std::int32_t StreamModeOf(bool octet_count, std::string_view separator) {
  // Octet counting wins over whatever separator is stored with it. An empty or unlisted separator
  // falls through to the last mode.
  if (octet_count) return kStreamOctetCount;
  if (separator == "\r\n") return kStreamCrLf;
  if (separator == "\n") return kStreamLf;
  return kStreamNul;
}

void ApplyStreamMode(std::int32_t mode, bool& octet_count, std::string& separator) {
  octet_count = mode == kStreamOctetCount;
  switch (mode) {
    case kStreamCrLf:
      separator = "\r\n";
      break;
    case kStreamLf:
      separator = "\n";
      break;
    // Octet count and NUL both leave the separator empty; only the flag tells them apart when
    // StreamModeOf reads them back.
    default:
      separator.clear();
      break;
  }
}

SyslogVisibility ComputeSyslogVisibility(std::int32_t protocol, std::int32_t format_type,
                                         bool verify) {
  SyslogVisibility v;
  v.stream = protocol != 1;
  v.tls = protocol == 3;
  v.templates = format_type == 0;
  // The CA row depends on two other rows, so the visibility has to be computed again when either
  // the protocol or the verify choice changes.
  v.ca = protocol == 3 && verify;
  return v;
}

SyslogRows SyslogRowsOf(const feature::SyslogExporterCfg& exp) {
  SyslogRows rows;
  rows.format_type = exp.format_type;
  rows.protocol = static_cast<std::int32_t>(exp.protocol);
  rows.port = exp.port;
  rows.server = exp.server;
  rows.local_ip = exp.local_ip;
  rows.stream_mode = StreamModeOf(exp.octet_count, exp.separator);
  rows.tls_version = exp.tls.version;
  rows.verify = exp.tls.verify_peer;
  rows.ca_certificate = exp.tls.ca_certificate;
  const std::int64_t timeout = exp.tls.timeout;
  // Zero or less shows as 2000. The minimum is taken in 64 bits before the cast, so 3000000000
  // shows as 2147483647 instead of a negative number.
  rows.timeout = timeout <= 0 ? 2000
                              : static_cast<std::int32_t>(std::min<std::int64_t>(
                                    timeout, std::numeric_limits<std::int32_t>::max()));
  rows.certificate = exp.tls.certificate;
  rows.key_password = exp.tls.private_key_pwd;
  return rows;
}

feature::SyslogExporterCfg SyslogExporterOf(const SyslogRows& rows, std::vector<FmtPart> parts) {
  // Because the record starts fresh, a number that fails its range test below ends up as the
  // default, not as the value loaded earlier.
  feature::SyslogExporterCfg exp;  // the defaults of a document without "exp"
  exp.tls.default_workarounds = true;
  if (rows.format_type >= 0 && rows.format_type <= 3) exp.format_type = rows.format_type;
  exp.formatters = std::move(parts);
  if (rows.protocol >= 1 && rows.protocol <= 3)
    exp.protocol = static_cast<feature::SyslogProtocol>(rows.protocol);
  // The test must precede the cast: 70000 would otherwise wrap to port 4464.
  if (rows.port >= 1 && rows.port <= 65535) exp.port = static_cast<std::uint16_t>(rows.port);
  exp.server = rows.server;
  exp.local_ip = rows.local_ip;
  ApplyStreamMode(rows.stream_mode, exp.octet_count, exp.separator);
  if (rows.tls_version >= 10 && rows.tls_version <= 13) exp.tls.version = rows.tls_version;
  exp.tls.verify_peer = rows.verify;
  exp.tls.ca_certificate = rows.ca_certificate;
  exp.tls.certificate = rows.certificate;
  exp.tls.private_key_pwd = rows.key_password;
  exp.tls.timeout = rows.timeout;
  return exp;
}

bool HasSyslogServer(const SyslogRows& rows) { return !rows.server.empty(); }

json::value WriteSyslogDocument(const feature::Cfg& cfg, const feature::SyslogExporterCfg& exp) {
  feature::SyslogCfg document;
  document.cfg = cfg;
  document.fwd = feature::ForwarderCfg{};  // no rows: always the defaults
  document.exp = exp;
  return json::value_from(document);
}

// The current document is taken by value, so the conversion writes into a copy and the caller's
// document stays as it was. A result that does not convert to the record throws.
feature::SyslogCfg ImportPreviousSyslog(json::value current, const json::value& document) {
  core::v6::ConvertSyslogForwarderConfig(current, document);
  return json::value_to<feature::SyslogCfg>(current);
}

std::optional<std::string> PreviousSyslogRefusal(const json::value& document) {
  return core::v6::SyslogForwarderRefusal(document);
}

}  // namespace sets
