#pragma once
// The rules of the feature editors, kept apart from their windows (Manager/app/
// feature_editor.h) so they are tested without a display: the common record every editor
// writes, when a loaded document is applied, kept or offered for import from the previous
// version, the expansion state shared by the editors of one console run, and the syslog
// forwarder's row mapping (visibility, stream mode, range fallbacks). UI thread only.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/fwd.hpp>

#include "features/feature_cfg.h"
#include "features/feature_syslog_cfg.h"
#include "features/multipart_formatter.h"

namespace sets {

// ---- common part ----

// What the common rows of a feature editor hold.
struct FeatureCommonValues {
  std::string name;         // UTF-8
  std::string description;  // UTF-8
  strg::ContextCfg context;
  strg::FilterRules filter;
  bool active = false;
  bool suspended = false;  // not shown: kept from the last loaded record
};

// The common record an editor of `kind` writes: the values, the editor's own kind (a loaded
// kind is never kept) and the fixed worker timings.
feature::Cfg MakeFeatureCfg(const std::string& kind, const FeatureCommonValues& values);

// What an editor of `editor_kind` does with a loaded document whose record has `loaded_kind`.
enum class FeatureLoadAction {
  kApply,      // the kinds match: the record replaces the rows
  kKeep,       // nothing is loaded and nothing is said
  kAskImport,  // a previous-version object under the editor's key: ask before converting
};
// `previous_key`: the editor's previous-version key, empty when its kind has none.
FeatureLoadAction DecideFeatureLoad(const boost::json::value& document,
                                    std::string_view loaded_kind, std::string_view editor_kind,
                                    std::string_view previous_key);

// Whether the tracked category at `index` opens expanded: yes unless the last editor closed in
// this process left it collapsed.
bool TrackedCategoryStartsExpanded(std::size_t index);
// Replaces the remembered state with `expanded` (one entry per tracked category, in order).
void SaveTrackedExpansion(std::vector<bool> expanded);

// ---- syslog forwarder ----

inline constexpr char kSyslogKind[] = "FS";
inline constexpr char kSyslogPreviousKey[] = "syslog_sender";

// "Messages in stream" choices.
enum StreamMode : std::int32_t {
  kStreamOctetCount = 0,
  kStreamNul = 1,
  kStreamLf = 2,
  kStreamCrLf = 3,
};

// The stream mode a stored record shows: octet counting when on; else CR LF or LF when the
// separator is exactly that, any other separator (empty included) the NUL choice.
std::int32_t StreamModeOf(bool octet_count, std::string_view separator);
// What a stream mode saves: octet counting for mode 0, else the separator of the mode (empty
// for NUL, which the exporter sends as one NUL byte).
void ApplyStreamMode(std::int32_t mode, bool& octet_count, std::string& separator);

// The values of the forwarder's rows. Numbers are what the rows hold, unchecked.
struct SyslogRows {
  std::int32_t format_type = 3;
  std::int32_t protocol = 1;
  std::string server;  // UTF-8, untrimmed
  std::int32_t port = 514;
  std::int32_t stream_mode = kStreamOctetCount;
  std::string local_ip;
  std::int32_t tls_version = 12;
  bool verify = false;
  std::string ca_certificate;
  std::int32_t timeout = 2000;
  std::string certificate;
  std::string key_password;
};

struct SyslogVisibility {
  bool stream = false;     // Messages in stream: TCP and TLS
  bool tls = false;        // TLS Options: TLS only
  bool templates = false;  // format templates: custom format only
  bool ca = false;         // CA certificate: TLS with verification on
};
SyslogVisibility ComputeSyslogVisibility(std::int32_t protocol, std::int32_t format_type,
                                         bool verify);

// The rows a stored exporter record shows: a time-out of 0 or less shows as 2000 (larger than
// a row holds: the largest it holds).
SyslogRows SyslogRowsOf(const feature::SyslogExporterCfg& exp);
// The exporter record the rows save, starting from the defaults: a format type, protocol, port
// or TLS version out of range keeps its default; the workarounds are always on; `parts` are
// the format templates as their row gives them.
feature::SyslogExporterCfg SyslogExporterOf(const SyslogRows& rows, std::vector<FmtPart> parts);
// True when the rows may be saved with validation: a target server is given (any protocol).
bool HasSyslogServer(const SyslogRows& rows);

// The whole forwarding document from the editor's common record and exporter record; the
// forwarding policy is always written with its defaults.
boost::json::value WriteSyslogDocument(const feature::Cfg& cfg,
                                       const feature::SyslogExporterCfg& exp);
// The previous version's forwarder settings of `document` merged into `current` (the editor's
// document as it stands) and read back.
feature::SyslogCfg ImportPreviousSyslog(boost::json::value current,
                                        const boost::json::value& document);
// Why the previous version's forwarder of `document` cannot be imported (its protocol names
// none of UDP, TCP and TLS in any letter case), or nothing.
std::optional<std::string> PreviousSyslogRefusal(const boost::json::value& document);

}  // namespace sets
