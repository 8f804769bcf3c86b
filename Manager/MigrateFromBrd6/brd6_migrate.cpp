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
#include "platform/instance_lock.h"
#include "storage/index.h"
#include "storage/index_legacy.h"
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

// A run that was killed leaves its undo record; the next run and the dry run put back what it
// changed before they go on.
constexpr std::string_view kInterrupted =
    "WARNING: A migration run that was interrupted (process {}, started {}) left its undo "
    "record {}. Putting back what it changed first.";
constexpr std::string_view kInterruptedUndone =
    "\tWhat the interrupted run changed is put back as it was before it.";
constexpr std::string_view kInterruptedNotUndone =
    "ERROR: What the interrupted migration run changed could not all be put back. Put back or "
    "remove by hand what the lines above name, then remove {} and run again.";
constexpr std::string_view kNotAllPutBack =
    "ERROR: Not all that this run changed could be put back (the lines above name it). Its undo "
    "record {} stays, and the next run or dry run tries again first; or put those back by hand "
    "and remove the record.";
constexpr std::string_view kRecordUnreadable =
    "ERROR: Cannot read the undo record {} of an interrupted migration run. {}. Restore the data "
    "folder from a backup, or remove by hand what that run wrote (server.config.json, "
    "collector.config.json, storage.config.json, the secrets, certificates and features it "
    "added, and storage7.index in the Brd6 storage folder); then remove {} and run again.";
constexpr std::string_view kRunGoingOn =
    "ERROR: Another migration run is going on (process {}). Wait for it to end.";
constexpr std::string_view kCannotKeepUndo = "ERROR: Cannot keep the migration's undo record {}. {}";
// An index that is there without a completed migration and without an undo record.
constexpr std::string_view kIndexLeftOver =
    "\tNo migration completed on this computer ({} is missing): the index was left by a run "
    "that stopped before it kept an undo record, or made by a Brd7 server that used this "
    "folder. If no Brd7 server used it, remove {} and run again.";
constexpr std::string_view kNoPreviousIndex =
    "\tWARNING: The Brd6 storage index {} is missing: its parsers, originators and groups are "
    "not carried over.";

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

// The files of a storage index that step 7 creates in the storage folder.
constexpr std::string_view kIndexFiles[] = {"", "-journal", "-wal", "-shm"};

fs::path UndoRecordFile() { return core::GetDataDir() / "brd6_migration.undo"; }
fs::path RunLockFile() { return core::GetDataDir() / "brd6_migration.lock"; }

// The run's lock, held for the whole run so that a second run or a dry run never takes its
// undo record for a killed run's; the lock file goes with the run. A data folder that cannot
// hold the file leaves the run unlocked: the run then fails where it first writes there.
class RunLock {
 public:
  // False (after the ERROR line) when another run holds it.
  bool Take(const LogSink& log) {
    platform::InstanceLock::Held held;
    auto lock = platform::InstanceLock::Acquire(RunLockFile(), &held);
    if (lock) {
      lock_ = std::move(*lock);
      return true;
    }
    if (lock.error() != boost::system::errc::operation_would_block) return true;
    log(fmt::format(fmt::runtime(kRunGoingOn), held.pid));
    return false;
  }
  ~RunLock() {
    if (!lock_.Locked()) return;
    std::error_code ignored;
    fs::remove(RunLockFile(), ignored);
  }

 private:
  platform::InstanceLock lock_;
};

// Puts back what a killed run changed, when it left its undo record. False (after its ERROR
// line) when the run cannot go on: another run is going, the record cannot be read, or not all
// could be put back (the record then stays for the next try). `locked`: the caller holds the
// run lock (the run); the dry run only looks whether a run holds it.
bool RecoverInterruptedRun(const LogSink& log, bool locked) {
  const fs::path record = UndoRecordFile();
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(record, ec))) return true;
  if (!locked) {
    if (const int holder = platform::InstanceLock::Holder(RunLockFile()); holder != 0) {
      log(fmt::format(fmt::runtime(kRunGoingOn), holder));
      return false;
    }
  }
  auto undo = RunUndo::Load(record);
  if (!undo) {
    log(fmt::format(fmt::runtime(kRecordUnreadable), record.string(), undo.error().message(),
                    record.string()));
    return false;
  }
  log(fmt::format(fmt::runtime(kInterrupted), undo->pid(), undo->started(), record.string()));
  const std::vector<std::string> failures = undo->Restore();
  for (const std::string& line : failures) log(line);
  if (!failures.empty()) {
    log(fmt::format(fmt::runtime(kInterruptedNotUndone), record.string()));
    return false;
  }
  if (const boost::system::error_code discarded = undo->Discard()) {
    log(fmt::format(fmt::runtime(kInterruptedNotUndone), record.string()));
    return false;
  }
  log(std::string(kInterruptedUndone));
  return true;
}

// The lines after "index already exists": what the index may be, and what to remove.
void TellIndexLeftOver(const fs::path& storage, const LogSink& log) {
  std::error_code ec;
  if (fs::exists(fs::symlink_status(MigrationLogFile(), ec))) return;
  std::string files;
  const fs::path index = storage / strg::kIndexFileName;
  for (std::string_view suffix : kIndexFiles) {
    const fs::path file = index.string() + std::string(suffix);
    if (!fs::exists(fs::symlink_status(file, ec))) continue;
    if (!files.empty()) files += ", ";
    files += file.string();
  }
  log(fmt::format(fmt::runtime(kIndexLeftOver), MigrationLogFile().string(), files));
}

// The previous index that the new one takes over: when there is none, its parsers,
// originators and groups are an item the run leaves out.
bool PreviousIndexMissing(const fs::path& storage, const LogSink& log) {
  const fs::path previous = storage / strg::kLegacyIndexFileName;
  std::error_code ec;
  if (fs::exists(fs::symlink_status(previous, ec))) return false;
  log(fmt::format(fmt::runtime(kNoPreviousIndex), previous.string()));
  return true;
}

const date::time_zone* SystemZone() {
  try {
    return date::current_zone();
  } catch (...) {
    return nullptr;
  }
}

// The preamble's first lines; false (after its line) when the run cannot start. What a killed
// run changed is put back first.
bool Preamble(const LogSink& log, std::uint32_t title, bool locked,
              const date::time_zone*& zone) {
  Line(log, title);
  Line(log, kLegend);
  if (!RecoverInterruptedRun(log, locked)) return false;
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

// A configuration file that could not be kept (it could not be read) is not replaced: the run
// could not put it back. False after the step's ERROR line (`error`: its text).
bool KeptToPutBack(const RunUndo& undo, const fs::path& file, std::uint32_t error,
                   const LogSink& log) {
  const std::string why = undo.WhyNotKept(file);
  if (why.empty()) return true;
  log(FormatResString(error, file.string() + " cannot be read to be put back if the run stops: " +
                                 why));
  return false;
}


// Step 7 of the run: the storage index in the previous storage folder, with its retention.
bool CreateIndex(const fs::path& folder, const date::time_zone* zone, const json::value& previous,
                 const LogSink& log) {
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
  if (!Preamble(log, kTitle, true, zone)) return failed;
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
  if (const boost::system::error_code saved = undo.Save()) {
    log(fmt::format(fmt::runtime(kCannotKeepUndo), UndoRecordFile().string(), saved.message()));
    return failed;
  }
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
  if (!KeptToPutBack(undo, ServerConfigFile(), kCannotWriteConfig, log)) return failed;
  if (auto written = core::WriteConfigText(ServerConfigFile(), json::serialize(server)); !written) {
    log(FormatResString(kCannotWriteConfig, written.error().message()));
    return failed;
  }
  if (!CheckServerCanRead(ServerConfigFile(), log)) return failed;

  WriteStepLine(step, kStepLocateStorage, log);
  const fs::path storage = StorageFolderFromBrd6Config(previous);
  if (storage.empty()) {
    Line(log, kNoStorage);
    return failed;
  }
  log("\t" + storage.string());
  if (strg::HasIndexV7(storage)) {
    Line(log, kIndexExists);
    TellIndexLeftOver(storage, log);
    return failed;
  }
  const fs::path index = storage / strg::kIndexFileName;
  for (std::string_view suffix : kIndexFiles) undo.KeepAbsence(index.string() + std::string(suffix));
  if (const boost::system::error_code saved = undo.Save()) {
    log(fmt::format(fmt::runtime(kCannotKeepUndo), UndoRecordFile().string(), saved.message()));
    return failed;
  }
  const std::int32_t previous_index_missing = PreviousIndexMissing(storage, log) ? 1 : 0;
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
  if (!KeptToPutBack(undo, core::GetCollectorConfigFile(), kCannotWriteConfig, log)) return failed;
  if (auto written =
          core::WriteConfigText(core::GetCollectorConfigFile(), json::serialize(collector));
      !written) {
    log(FormatResString(kCannotWriteConfig, written.error().message()));
    return failed;
  }
  if (!CheckServerCanRead(core::GetCollectorConfigFile(), log)) return failed;

  WriteStepLine(step, kStepStoragePath, log);
  if (!KeptToPutBack(undo, core::GetStorageConfigFile(false), kCannotSetStoragePath, log))
    return failed;
  if (auto saved = core::SaveStorageConfig(storage); !saved) {
    log(FormatResString(kCannotSetStoragePath, saved.error().message()));
    return failed;
  }
  if (!CheckServerCanRead(core::GetStorageConfigFile(false), log)) return failed;
  return {true, forwarders.failed + items.failed + certificates.skipped + reenter +
                    previous_index_missing};
}

bool DryRun(const LogSink& log) {
  const date::time_zone* zone = nullptr;
  if (!Preamble(log, kDryRunTitle, false, zone)) {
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
  // The run keeps its undo record in the data folder before its first change.
  if (!core::CanWriteFolder(UndoRecordFile().parent_path())) {
    log(fmt::format(fmt::runtime(kCannotKeepUndo), UndoRecordFile().string(),
                    std::generic_category().message(EACCES)));
    ok = false;
  }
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
    TellIndexLeftOver(storage, log);
  } else if (!CheckWritable(storage, true, log)) {
    ok = false;
  } else if (auto created = strg::CheckStorageCreation(storage, zone->name()); !created) {
    // The run's index takes over the previous index of the folder: read it as the run will.
    log(FormatResString(kCannotCreateIndex, created.error().message()));
    ok = false;
  } else {
    Line(log, kStorageReady);
  }
  if (PreviousIndexMissing(storage, log)) ok = false;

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
  RunLock lock;
  if (!lock.Take(log)) return {};
  RunUndo undo(UndoRecordFile());
  MigrationResult result;
  try {
    result = Migrate(log, undo);
  } catch (const std::exception& e) {
    log(fmt::format(fmt::runtime(kUnexpected), e.what()));
    result = {};
  }
  if (result.completed) {
    // The last change is made: the record goes. A failure to remove it is told; the next run
    // would otherwise take the completed migration for a killed one and put it all back.
    if (const boost::system::error_code discarded = undo.Discard())
      log(fmt::format(fmt::runtime(kCannotKeepUndo), UndoRecordFile().string(),
                      discarded.message()));
    return result;
  }
  const std::vector<std::string> failures = undo.Restore();
  for (const std::string& line : failures) log(line);
  if (failures.empty()) {
    (void)undo.Discard();
  } else {
    log(fmt::format(fmt::runtime(kNotAllPutBack), UndoRecordFile().string()));
  }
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
