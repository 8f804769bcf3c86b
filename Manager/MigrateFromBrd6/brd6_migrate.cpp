#include "Manager/MigrateFromBrd6/brd6_migrate.h"

#include <date/tz.h>
#include <fmt/format.h>

#include <boost/json.hpp>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

#include "Manager/MigrateFromBrd6/brd6_certificates.h"
#include "Manager/MigrateFromBrd6/brd6_checks.h"
#include "Manager/MigrateFromBrd6/brd6_forwarders.h"
#include "Manager/MigrateFromBrd6/brd6_items.h"
#include "Manager/MigrateFromBrd6/brd6_locations.h"
#include "Manager/MigrateFromBrd6/brd6_secrets.h"
#include "Manager/MigrateFromBrd6/brd6_undo.h"
#include "Manager/common/console_files.h"
#include "Manager/common/res_strings.h"
#include "core/config_file.h"
#include "core/configuration_v6/config_merge.h"
#include "core/configuration_v6/conversion.h"
#include "core/configuration_v6/forwarder_conversion.h"
#include "core/core_common.h"
#include "core/files.h"
#include "storage/index.h"
#include "storage/index_schema.h"
#include "storage/index_v7.h"

namespace brd6 {
namespace json = boost::json;
namespace fs = std::filesystem;
namespace {

constexpr std::uint32_t kSucceeded = 21407;
constexpr std::uint32_t kFinishedWithErrors = 21408;
constexpr std::uint32_t kCompletedWithWarnings = 21489;
constexpr std::uint32_t kTitle = 21410;
constexpr std::uint32_t kTimeZone = 21411;
constexpr std::uint32_t kNoTimeZone = 21412;
constexpr std::uint32_t kBrd6NotFound = 21413;
constexpr std::uint32_t kStepStopBrd6 = 21414;
constexpr std::uint32_t kCannotStopBrd6 = 21415;
constexpr std::uint32_t kStepStopCollector = 21416;
constexpr std::uint32_t kCannotStopCollector = 21417;
constexpr std::uint32_t kStepReadBrd6 = 21422;
constexpr std::uint32_t kCannotReadBrd6 = 21423;
constexpr std::uint32_t kStepReadServer = 21424;
constexpr std::uint32_t kCannotReadServer = 21425;
constexpr std::uint32_t kStepMergeServer = 21426;
constexpr std::uint32_t kNoEmailAccounts = 21427;
constexpr std::uint32_t kStepWriteServer = 21428;
constexpr std::uint32_t kCannotWriteConfig = 21429;
constexpr std::uint32_t kStepLocateStorage = 21430;
constexpr std::uint32_t kNoStorage = 21431;
constexpr std::uint32_t kLegend = 21432;
constexpr std::uint32_t kCannotCreateIndex = 21433;
constexpr std::uint32_t kIndexExists = 21434;
constexpr std::uint32_t kStepForwarders = 21435;
constexpr std::uint32_t kFeatureFailed = 21436;
constexpr std::uint32_t kStepReadCollector = 21450;
constexpr std::uint32_t kCannotReadCollector = 21451;
constexpr std::uint32_t kStepMergeCollector = 21452;
constexpr std::uint32_t kStepWriteCollector = 21453;
constexpr std::uint32_t kStepStoragePath = 21454;
constexpr std::uint32_t kCannotSetStoragePath = 21455;
constexpr std::uint32_t kPasswords = 21461;
constexpr std::uint32_t kFeatures = 21462;
constexpr std::uint32_t kDryRunTitle = 21467;
constexpr std::uint32_t kDryRunSucceeded = 21472;
constexpr std::uint32_t kDryRunFailed = 21473;
constexpr std::uint32_t kStorageReady = 21474;

// Lines of this program's own (no table text): a previous value that has no place here, and an
// unexpected failure inside a step.
constexpr std::string_view kNotCarriedOver =
    "\tWARNING: Brd6 value {} is not carried over; set it up again in Brd7 if it is needed.";
constexpr std::string_view kUnexpected = "ERROR: Migration stopped unexpectedly. {}";

constexpr std::string_view kServerConfigName = "server.config.json";
constexpr std::string_view kCollectorDocument = "collector.config.json";
constexpr std::string_view kServerPasswordPrefix = "brd6-smtp";
constexpr std::string_view kCollectorPasswordPrefix = "brd6-coll";
constexpr std::string_view kCollectorService = kCollectorServiceName;
constexpr std::string_view kKeepHours = "KeepHours";
constexpr std::string_view kKeepGb = "KeepGB";
constexpr std::int64_t kMaxKeepHours = 876000;
constexpr std::int64_t kMaxKeepGb = 1000000;

void Line(const LogSink& log, std::uint32_t id) { log(LoadResString(id)); }

const date::time_zone* SystemZone() {
  try {
    return date::current_zone();
  } catch (...) {
    return nullptr;
  }
}

// The preamble's first lines; false (after its line) when the run cannot start.
bool Preamble(const LogSink& log, std::uint32_t title, const date::time_zone*& zone) {
  Line(log, title);
  Line(log, kLegend);
  zone = SystemZone();
  if (zone == nullptr) {
    Line(log, kNoTimeZone);
    return false;
  }
  log(FormatResString(kTimeZone, std::string(zone->name())));
  if (!Brd6DataExists()) {
    Line(log, kBrd6NotFound);
    return false;
  }
  return true;
}

fs::path ServerConfigFile() { return core::GetServerConfigDir(false) / kServerConfigName; }

// The merges have no place for some previous values; each one is named (those below `under`).
void WarnNotCarriedOver(const json::value& previous, std::string_view under, const LogSink& log) {
  for (const std::string& pointer : core::v6::ValuesNotCarriedOver(previous))
    if (std::string_view(pointer).starts_with(under))
      log(fmt::format(fmt::runtime(kNotCarriedOver), pointer));
}

// A server that never had an e-mail account has no "email_accounts" at all (its default
// configuration leaves the list out), and neither has the merge when the previous version had
// no SMTP profiles: nothing to carry over then, which is no error. Only a member that is not a
// list means the document is not what the migration can work on.
bool EmailAccountsUsable(const json::value& server) {
  const json::value* accounts = server.as_object().if_contains("email_accounts");
  return accounts == nullptr || accounts->is_array();
}

struct ForwarderKind {
  std::string_view list;
  FeatureBuilder build;
  ForwarderConverter convert;
};

constexpr ForwarderKind kForwarderKinds[] = {
    {"/forwarders/files", MakeFilesFeature, core::v6::ConvertFileForwarderConfig},
    {"/forwarders/db", MakeOdbcFeature, core::v6::ConvertDbForwarderConfig},
    {"/forwarders/email", MakeEmailFeature, core::v6::ConvertEmailAlertsConfig},
    {"/forwarders/syslog", MakeSyslogFeature, core::v6::ConvertSyslogForwarderConfig},
};

// Step 3 of both runs: the previous configuration, or null (after the ERROR line).
json::value ReadPreviousConfig(const LogSink& log) {
  auto previous = core::ReadJsonFile(Brd6ConfigFile(), core::kMaxJsonFileBytes);
  if (!previous) {
    log(FormatResString(kCannotReadBrd6, previous.error().message()));
    return nullptr;
  }
  if (previous->is_null()) log(FormatResString(kCannotReadBrd6, ""));
  return std::move(*previous);
}

// Step 4 of both runs: the server configuration, or null (after the ERROR line).
json::value ReadServerConfig(const LogSink& log) {
  auto server = core::ReadJsonFile(ServerConfigFile(), core::kMaxJsonFileBytes);
  if (!server) {
    log(FormatResString(kCannotReadServer, server.error().message()));
    return nullptr;
  }
  if (!server->is_object()) {
    log(FormatResString(kCannotReadServer, ""));
    return nullptr;
  }
  return std::move(*server);
}

// Step 13 of both runs, with no size limit: the collector's configuration may be larger than
// the server's (long listener lists). Null (after the ERROR line) when unusable; the password
// totals, told after step 14 otherwise, come before that line, so that both runs tell them once.
json::value ReadCollectorConfig(const LogSink& log, std::int32_t decrypted,
                                std::int32_t reenter) {
  auto collector = core::ReadJsonFile(core::GetCollectorConfigFile(), 0);
  if (collector && collector->is_object()) return std::move(*collector);
  log(FormatResString(kPasswords, decrypted, reenter));
  log(FormatResString(kCannotReadCollector,
                      collector ? std::string() : collector.error().message()));
  return nullptr;
}

bool SetRetention(strg::Index& index, const json::value& previous, const LogSink& log) {
  const core::v6::Brd6StorageLimits limits = core::v6::ReadBrd6StorageLimits(previous);
  if (limits.keep_hours && *limits.keep_hours >= 1 && *limits.keep_hours <= kMaxKeepHours) {
    if (auto set = index.SetSettingInt(kKeepHours, *limits.keep_hours); !set) {
      log(FormatResString(kCannotCreateIndex, set.error().message()));
      return false;
    }
  }
  if (limits.keep_gb && *limits.keep_gb >= 1 && *limits.keep_gb <= kMaxKeepGb) {
    if (auto set = index.SetSettingInt(kKeepGb, *limits.keep_gb); !set) {
      log(FormatResString(kCannotCreateIndex, set.error().message()));
      return false;
    }
  }
  return true;
}

// What the run may change in this version's data folder, kept before its first write (the
// passwords of step 5).
void KeepDataFolder(RunUndo& undo) {
  undo.KeepFile(ServerConfigFile());
  undo.KeepFile(core::GetCollectorConfigFile());
  undo.KeepFile(core::GetStorageConfigFile(false));
  undo.KeepFolder(core::GetSecretsDir(false));
  undo.KeepFolder(core::GetCertificatesDir(false));
  // The feature files and their start states.
  undo.KeepFolder(core::GetFeaturesDir(false));
}

// The files of a storage index that step 7 creates in the storage folder.
constexpr std::string_view kIndexFiles[] = {"", "-journal", "-wal", "-shm"};

// Step 7 of the run: the storage index in the previous storage folder, with its retention.
bool CreateIndex(const fs::path& folder, const date::time_zone* zone, const json::value& previous,
                 const LogSink& log) {
  if (strg::HasIndexV7(folder)) {
    Line(log, kIndexExists);
    return false;
  }
  if (auto created = strg::CreateStorage(folder, zone->name()); !created) {
    log(FormatResString(kCannotCreateIndex, created.error().message()));
    return false;
  }
  strg::Index index;
  if (auto opened = index.OpenWithLegacyFallback(folder, zone, false); !opened) {
    log(FormatResString(kCannotCreateIndex, opened.error().message()));
    return false;
  }
  const bool set = SetRetention(index, previous, log);
  index.Close();
  return set;
}

MigrationResult Migrate(const LogSink& log, RunUndo& undo) {
  const MigrationResult failed;
  const date::time_zone* zone = nullptr;
  if (!Preamble(log, kTitle, zone)) return failed;
  std::int32_t step = 0;

  WriteStepLine(step, kStepStopBrd6, log);
  if (!EnsureServiceStopped(kBrd6ServiceName, log)) {
    Line(log, kCannotStopBrd6);
    return failed;
  }
  WriteStepLine(step, kStepStopCollector, log);
  if (!EnsureServiceStopped(kCollectorService, log)) {
    Line(log, kCannotStopCollector);
    return failed;
  }

  WriteStepLine(step, kStepReadBrd6, log);
  const json::value previous = ReadPreviousConfig(log);
  if (previous.is_null()) return failed;

  WriteStepLine(step, kStepReadServer, log);
  json::value server = ReadServerConfig(log);
  if (server.is_null()) return failed;

  WriteStepLine(step, kStepMergeServer, log);
  KeepDataFolder(undo);
  core::v6::MergeServerConfig(server, previous);
  WarnNotCarriedOver(previous, "/storage/", log);
  const Brd6SecretReader reader{Brd6SecretsFolder(), core::ReadMachineGuid()};
  std::int32_t decrypted = 0;
  std::int32_t reenter = 0;
  Brd6PwdMigration passwords{true, reader, log, decrypted, reenter};
  CollectSecretNames(passwords.taken);
  if (!EmailAccountsUsable(server)) {
    Line(log, kNoEmailAccounts);
    return failed;
  }
  // The totals over the server's, the forwarders' and the collector's passwords are told once,
  // after step 14 (or before the error of step 13); each password has had its own line.
  DecryptBrd6SecretPasswords(server, kServerConfigName, "", kServerPasswordPrefix, passwords);

  WriteStepLine(step, kStepWriteServer, log);
  if (auto written = core::WriteConfigText(ServerConfigFile(), json::serialize(server)); !written) {
    log(FormatResString(kCannotWriteConfig, written.error().message()));
    return failed;
  }

  WriteStepLine(step, kStepLocateStorage, log);
  const fs::path storage = StorageFolderFromBrd6Config(previous);
  if (storage.empty()) {
    Line(log, kNoStorage);
    return failed;
  }
  log("\t" + storage.string());
  if (!strg::HasIndexV7(storage)) {
    const fs::path index = storage / strg::kIndexFileName;
    for (std::string_view suffix : kIndexFiles)
      undo.KeepAbsence(index.string() + std::string(suffix));
  }
  if (!CreateIndex(storage, zone, previous, log)) return failed;

  WriteStepLine(step, kStepForwarders, log);
  Brd6CertImportState certificates;
  ForwarderStepContext forwarders{previous, log, certificates, passwords,
                                  core::GetFeatureConfigsDir(true)};
  for (const ForwarderKind& kind : kForwarderKinds)
    MigrateForwarderKind(forwarders, kind.list, kind.build, kind.convert);
  log(FormatResString(kFeatures, forwarders.migrated, forwarders.failed));

  ItemImportContext items{log, step, storage, zone};
  ImportKnowledgeBase(items);
  ImportFilterLists(items);
  ImportViewLayouts(items);
  ImportReportTemplates(items);

  WriteStepLine(step, kStepReadCollector, log);
  json::value collector = ReadCollectorConfig(log, decrypted, reenter);
  if (collector.is_null()) return failed;

  WriteStepLine(step, kStepMergeCollector, log);
  core::v6::MergeCollectorConfig(collector, previous);
  WarnNotCarriedOver(previous, "/network/", log);
  ImportCollectorTlsCertificates(collector, previous, false, log, certificates);
  ImportCollectorTlsClientTrust(collector, previous, false, log, certificates);
  DecryptBrd6SecretPasswords(collector, kCollectorDocument, "", kCollectorPasswordPrefix,
                             passwords);
  log(FormatResString(kPasswords, decrypted, reenter));

  WriteStepLine(step, kStepWriteCollector, log);
  if (auto written =
          core::WriteConfigText(core::GetCollectorConfigFile(), json::serialize(collector));
      !written) {
    log(FormatResString(kCannotWriteConfig, written.error().message()));
    return failed;
  }

  WriteStepLine(step, kStepStoragePath, log);
  if (auto saved = core::SaveStorageConfig(storage); !saved) {
    log(FormatResString(kCannotSetStoragePath, saved.error().message()));
    return failed;
  }
  return {true, forwarders.failed + items.failed + certificates.skipped + reenter};
}

bool DryRun(const LogSink& log) {
  const date::time_zone* zone = nullptr;
  if (!Preamble(log, kDryRunTitle, zone)) {
    Line(log, kDryRunFailed);
    return false;
  }
  bool ok = true;
  std::int32_t step = 0;
  auto fail = [&](std::uint32_t id) {
    Line(log, id);
    ok = false;
  };

  WriteStepLine(step, kStepStopBrd6, log);
  if (!CheckServiceRunning(kBrd6ServiceName, log)) fail(kCannotStopBrd6);
  WriteStepLine(step, kStepStopCollector, log);
  if (!CheckServiceRunning(kCollectorService, log)) fail(kCannotStopCollector);

  WriteStepLine(step, kStepReadBrd6, log);
  const json::value previous = ReadPreviousConfig(log);
  if (previous.is_null()) {
    Line(log, kDryRunFailed);
    return false;
  }
  WriteStepLine(step, kStepReadServer, log);
  json::value server = ReadServerConfig(log);
  if (server.is_null()) {
    Line(log, kDryRunFailed);
    return false;
  }

  WriteStepLine(step, kStepMergeServer, log);
  core::v6::MergeServerConfig(server, previous);
  WarnNotCarriedOver(previous, "/storage/", log);
  const Brd6SecretReader reader{Brd6SecretsFolder(), core::ReadMachineGuid()};
  std::int32_t decrypted = 0;
  std::int32_t reenter = 0;
  Brd6PwdMigration passwords{false, reader, log, decrypted, reenter};
  CollectSecretNames(passwords.taken);
  if (EmailAccountsUsable(server))
    DecryptBrd6SecretPasswords(server, kServerConfigName, "", kServerPasswordPrefix, passwords);
  else
    fail(kNoEmailAccounts);

  WriteStepLine(step, kStepWriteServer, log);
  if (!CheckWritable(ServerConfigFile(), false, log)) ok = false;

  WriteStepLine(step, kStepLocateStorage, log);
  const fs::path storage = StorageFolderFromBrd6Config(previous);
  if (storage.empty()) {
    Line(log, kNoStorage);
    Line(log, kDryRunFailed);
    return false;
  }
  log("\t" + storage.string());
  if (strg::HasIndexV7(storage)) {
    fail(kIndexExists);
  } else if (!CheckWritable(storage, true, log)) {
    ok = false;
  } else if (auto created = strg::CheckStorageCreation(storage, zone->name()); !created) {
    // The run's index takes over the previous index of the folder: read it as the run will.
    log(FormatResString(kCannotCreateIndex, created.error().message()));
    ok = false;
  } else {
    Line(log, kStorageReady);
  }

  WriteStepLine(step, kStepForwarders, log);
  Brd6CertImportState certificates;
  ForwarderStepContext forwarders{previous, log, certificates, passwords, fs::path()};
  for (const ForwarderKind& kind : kForwarderKinds)
    DryRunForwarderKind(forwarders, kind.list, kind.build, kind.convert);
  if (!forwarders.ok) ok = false;
  log(FormatResString(kFeatures, forwarders.migrated, forwarders.failed));
  if (!CheckWritable(core::GetFeatureConfigsDir(false), true, log)) ok = false;

  ItemCheckContext items{log, step, ok};
  CheckKnowledgeBase(items);
  CheckFilterLists(items);
  CheckViewLayouts(items);
  CheckReportTemplates(items);

  WriteStepLine(step, kStepReadCollector, log);
  json::value collector = ReadCollectorConfig(log, decrypted, reenter);
  if (collector.is_null()) {
    ok = false;
    // The run stops here; the steps it would take next keep their numbers.
    WriteStepLine(step, kStepMergeCollector, log);
  } else {
    WriteStepLine(step, kStepMergeCollector, log);
    core::v6::MergeCollectorConfig(collector, previous);
    WarnNotCarriedOver(previous, "/network/", log);
    ImportCollectorTlsCertificates(collector, previous, true, log, certificates);
    ImportCollectorTlsClientTrust(collector, previous, true, log, certificates);
    DecryptBrd6SecretPasswords(collector, kCollectorDocument, "", kCollectorPasswordPrefix,
                               passwords);
    log(FormatResString(kPasswords, decrypted, reenter));
  }
  if (!passwords.migrated.empty() && !CheckWritable(core::GetSecretsDir(false), true, log))
    ok = false;
  // A password to enter again is an item the run leaves out.
  if (reenter > 0) ok = false;
  if (certificates.imported > 0 || certificates.skipped > 0) {
    if (!CheckWritable(core::GetCertificatesDir(false), true, log)) ok = false;
    if (certificates.skipped > 0) ok = false;
  }

  WriteStepLine(step, kStepWriteCollector, log);
  if (!CheckWritable(core::GetCollectorConfigFile(), false, log)) ok = false;

  WriteStepLine(step, kStepStoragePath, log);
  if (!CheckWritable(core::GetStorageConfigFile(false), false, log)) {
    log(FormatStoragePathNotWritable());
    ok = false;
  }

  Line(log, ok ? kDryRunSucceeded : kDryRunFailed);
  return ok;
}

}  // namespace

fs::path MigrationLogFile() { return core::GetDataDir() / "brd6_migration.log"; }

boost::system::error_code WriteMigrationLog(std::string_view text) {
  auto written = core::WriteFileData(MigrationLogFile(), text, core::WriteMode::Overwrite);
  if (!written) return written.error();
  return {};
}

// Each step reports its own failures; what escapes one (a converter or a library that throws)
// still ends with an ERROR line in the log instead of leaving the caller without a reason.
// A run that stops puts back what it wrote in this version's data folder (and removes the index
// it created), so that it leaves the folders as it found them; what could not be put back is
// named.
MigrationResult Brd6Migrate(const LogSink& log) {
  RunUndo undo;
  MigrationResult result;
  try {
    result = Migrate(log, undo);
  } catch (const std::exception& e) {
    log(fmt::format(fmt::runtime(kUnexpected), e.what()));
  }
  if (!result.completed)
    for (const std::string& line : undo.Restore()) log(line);
  return result;
}

bool Brd6DryRun(const LogSink& log) {
  try {
    return DryRun(log);
  } catch (const std::exception& e) {
    log(fmt::format(fmt::runtime(kUnexpected), e.what()));
    Line(log, kDryRunFailed);
    return false;
  }
}

std::string FormatMigrationEnd(const MigrationResult& result) {
  if (!result.completed) return LoadResString(kFinishedWithErrors);
  return LoadResString(result.failed_items > 0 ? kCompletedWithWarnings : kSucceeded);
}

std::string FormatFeatureFailure(std::string_view reason) {
  return FormatResString(kFeatureFailed, "?", reason);
}

std::string FormatStoragePathNotWritable() {
  return FormatResString(kCannotSetStoragePath, "not writable");
}

}  // namespace brd6
