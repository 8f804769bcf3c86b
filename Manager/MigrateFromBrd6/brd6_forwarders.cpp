#include "Manager/MigrateFromBrd6/brd6_forwarders.h"

#include <exception>
#include <optional>
#include <string>

#include <boost/json.hpp>
#include <fmt/format.h>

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

// Steps shared by both runs: the default record and the conversion, then, for a forwarder that
// has a name, its client certificate (syslog only) and its passwords. The feature's name, ""
// when it has none: such a forwarder is not migrated, so nothing is stored for it.
std::string Convert(ForwarderStepContext& context, std::string_view list, bool dry_run,
                    const json::value& element, FeatureBuilder build, ForwarderConverter convert,
                    json::value& feature) {
  feature = build();
  convert(feature, element);
  std::string name = FeatureName(feature);
  if (name.empty()) return name;
  if (list == kSyslogList)
    ImportForwarderTlsCertificate(feature, element, dry_run, context.log, context.certificates);
  DecryptBrd6SecretPasswords(feature, name, "", kPasswordPrefix, context.passwords);
  return name;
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

// Both runs' walk over one previous list: the same conversion, the same lines and the same
// counts; only the run writes the feature file. A forwarder the run leaves out (refused, without
// a name, or failing to convert) is named and counted as failed in both.
void WalkForwarderKind(ForwarderStepContext& context, std::string_view list, FeatureBuilder build,
                       ForwarderConverter convert, bool dry_run) {
  const json::array* elements = PreviousList(context.previous, list);
  if (elements == nullptr) return;
  const auto fail = [&context] {
    ++context.failed;
    context.ok = false;
  };
  for (std::size_t i = 0; i < elements->size(); ++i) {
    const json::value& element = (*elements)[i];
    if (!element.is_object()) continue;
    if (Refused(context, list, element)) {
      fail();
      continue;
    }
    json::value feature;
    std::string name;
    try {
      name = Convert(context, list, dry_run, element, build, convert, feature);
    } catch (const std::exception& e) {
      fail();
      context.log(FormatResString(kFeatureFailed, "?", e.what()));
      continue;
    }
    if (name.empty()) {
      fail();
      context.log(FormatResString(kFeatureFailed, "?",
                                  fmt::format("no name ({}/{})", list, i)));
      continue;
    }
    if (dry_run) {
      ++context.migrated;
      continue;
    }
    if (auto id = core::AddFeature(context.features_dir, feature); id) {
      ++context.migrated;
    } else {
      fail();
      context.log(FormatResString(kFeatureFailed, name, id.error().message()));
    }
  }
}

}  // namespace

json::value MakeFilesFeature() { return Written(feature::FilesCfg{}, "WF"); }
json::value MakeOdbcFeature() { return Written(feature::OdbcCfg{}, "EO"); }
json::value MakeEmailFeature() { return Written(feature::EmailCfg{}, "SE"); }
json::value MakeSyslogFeature() { return Written(feature::SyslogCfg{}, "FS"); }

void MigrateForwarderKind(ForwarderStepContext& context, std::string_view list,
                          FeatureBuilder build, ForwarderConverter convert) {
  WalkForwarderKind(context, list, build, convert, false);
}

void DryRunForwarderKind(ForwarderStepContext& context, std::string_view list,
                         FeatureBuilder build, ForwarderConverter convert) {
  WalkForwarderKind(context, list, build, convert, true);
}

void WriteStepLine(std::int32_t& step, std::uint32_t text_id, const LogSink& log) {
  ++step;
  log(FormatResString(text_id, step));
}

}  // namespace brd6
