#include "Manager/MigrateFromBrd6/brd6_forwarders.h"

#include <exception>
#include <optional>
#include <string>

#include <boost/json.hpp>

#include "Manager/common/res_strings.h"
#include "core/configuration_v6/forwarder_conversion.h"
#include "core/configuration_v6/json_pointer.h"
#include "features/feature_email_cfg.h"
#include "features/feature_email_cfg_json.h"
#include "features/feature_files_exporter_cfg.h"
#include "features/feature_files_exporter_cfg_json.h"
#include "features/feature_odbc_cfg.h"
#include "features/feature_odbc_cfg_json.h"
#include "features/feature_syslog_cfg.h"
#include "features/feature_syslog_cfg_json.h"
#include "server/feature_files.h"

namespace brd6 {
namespace json = boost::json;
namespace {

constexpr std::uint32_t kFeatureFailed = 21436;  // "\tWARNING: Failed to migrate feature {}: {}"
constexpr std::string_view kPasswordPrefix = "brd6-fwd";
constexpr std::string_view kSyslogList = "/forwarders/syslog";

std::string FeatureName(const json::value& feature) {
  const json::value* name = core::v6::FindPointer(feature, "/name");
  return name != nullptr && name->is_string() ? std::string(name->get_string()) : std::string();
}

// Steps shared by both runs: the default record, the conversion, the forwarder's client
// certificate (syslog only) and its passwords. The feature's name, "" when it has none.
std::string Convert(ForwarderStepContext& context, std::string_view list, bool dry_run,
                    const json::value& element, FeatureBuilder build, ForwarderConverter convert,
                    json::value& feature) {
  feature = build();
  convert(feature, element);
  if (list == kSyslogList)
    ImportForwarderTlsCertificate(feature, element, dry_run, context.log, context.certificates);
  std::string name = FeatureName(feature);
  DecryptBrd6SecretPasswords(feature, name.empty() ? std::string("forwarder") : name, "",
                             kPasswordPrefix, context.passwords);
  return FeatureName(feature);
}

// A previous forwarder that cannot be carried over is named in the log with the reason: only a
// syslog forwarder with a protocol of no current name is refused.
bool Refused(ForwarderStepContext& context, std::string_view list, const json::value& element) {
  if (list != kSyslogList) return false;
  const std::optional<std::string> refusal = core::v6::SyslogForwarderRefusal(element);
  if (!refusal) return false;
  const json::value* name = core::v6::FindPointer(element, "/name");
  context.log(FormatResString(kFeatureFailed,
                              name != nullptr && name->is_string() ? std::string(name->get_string())
                                                                   : std::string("?"),
                              *refusal));
  return true;
}

const json::array* PreviousList(const json::value& previous, std::string_view list) {
  const json::value* found = core::v6::FindPointer(previous, list);
  return found != nullptr && found->is_array() ? &found->get_array() : nullptr;
}

template <class Record>
json::value Written(Record record, std::string_view kind) {
  record.cfg.kind = std::string(kind);
  return json::value_from(record);
}

}  // namespace

json::value MakeFilesFeature() { return Written(feature::FilesCfg{}, "WF"); }
json::value MakeOdbcFeature() { return Written(feature::OdbcCfg{}, "EO"); }
json::value MakeEmailFeature() { return Written(feature::EmailCfg{}, "SE"); }
json::value MakeSyslogFeature() { return Written(feature::SyslogCfg{}, "FS"); }

void MigrateForwarderKind(ForwarderStepContext& context, std::string_view list,
                          FeatureBuilder build, ForwarderConverter convert) {
  const json::array* elements = PreviousList(context.previous, list);
  if (elements == nullptr) return;
  for (const json::value& element : *elements) {
    if (!element.is_object()) continue;
    if (Refused(context, list, element)) {
      ++context.failed;
      continue;
    }
    json::value feature;
    const std::string name = Convert(context, list, false, element, build, convert, feature);
    if (name.empty()) continue;
    if (auto id = core::AddFeature(context.features_dir, feature); id) {
      ++context.migrated;
    } else {
      ++context.failed;
      context.log(FormatResString(kFeatureFailed, name, id.error().message()));
    }
  }
}

void DryRunForwarderKind(ForwarderStepContext& context, std::string_view list,
                         FeatureBuilder build, ForwarderConverter convert) {
  const json::array* elements = PreviousList(context.previous, list);
  if (elements == nullptr) return;
  for (const json::value& element : *elements) {
    if (!element.is_object()) continue;
    if (Refused(context, list, element)) {
      ++context.invalid;
      context.ok = false;
      continue;
    }
    try {
      json::value feature;
      if (Convert(context, list, true, element, build, convert, feature).empty()) {
        ++context.invalid;
        context.ok = false;
      } else {
        ++context.convertible;
      }
    } catch (const std::exception& e) {
      ++context.invalid;
      context.ok = false;
      context.log(FormatResString(kFeatureFailed, "?", e.what()));
    }
  }
}

void WriteStepLine(std::int32_t& step, std::uint32_t text_id, const LogSink& log) {
  ++step;
  log(FormatResString(text_id, step));
}

}  // namespace brd6
