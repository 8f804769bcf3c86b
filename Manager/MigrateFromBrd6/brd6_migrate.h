#pragma once
// The migration of a previous-version (6) installation and its dry run. The run is sixteen
// numbered steps: stop the services, merge the previous configuration into the server's, carry
// the passwords into the secrets store, create the storage index in the previous storage folder
// (the message files stay where they are), turn the forwarders into features, import the
// knowledge base, filter lists, view layouts and report templates, merge the collector's
// configuration and finally point the server at the storage folder. Every line goes to the sink.
// The run stops at its first "ERROR:" line and then puts back what it wrote in this version's
// data folder (configurations, secrets, certificates, features) and removes the index it
// created, so a failed run leaves the folders as it found them. The dry run reads, converts and
// checks the same way, every file the run reads through the same code (the previous index the
// new one takes over, sizes and reads included), tells what the run would do in the run's own
// lines and step numbers (its totals, its skipped items, its password totals in the same
// place), checks where the run would write, and goes on past errors to report them all. An item
// either run leaves out makes the dry run end with its warning and the run with its own.
// Both block the calling thread (the wizard runs them on a worker thread of its own); one run
// at a time.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <boost/system/error_code.hpp>

#include "Manager/MigrateFromBrd6/log_sink.h"

namespace brd6 {

// How a run ended: `completed` when all sixteen steps succeeded (the migration is then done and
// is not offered again); `failed_items` counts what a completed run left out with a WARNING or
// ERROR line of its own (forwarders, knowledge-base files, filter lists, layouts, templates,
// certificates, passwords, item steps that could not open the index or list their folder).
struct MigrationResult {
  bool completed = false;
  std::int32_t failed_items = 0;
  explicit operator bool() const { return completed; }
};

MigrationResult Brd6Migrate(const LogSink& log);

// True when a migration would succeed; the last line says the same. Changes nothing on disk.
bool Brd6DryRun(const LogSink& log);

// The log of a migration that is done with: "brd6_migration.log" in the data folder. The wizard
// writes it when its migration succeeded or the user skipped it, brd7-migrate when its run
// succeeded; while it exists the console offers no migration and brd7-migrate runs none.
std::filesystem::path MigrationLogFile();
// Writes `text` as the whole log, replacing an earlier one at once (never half written).
boost::system::error_code WriteMigrationLog(std::string_view text);

// The line that ends a migration as the wizard shows it: "Migration completed SUCCESSFULLY."
// with the reminder to start the collector when nothing was left out, "Migration completed
// with WARNINGS: …" when items were, or "Migration finished with ERRORS." (each after an empty
// line).
std::string FormatMigrationEnd(const MigrationResult& result);

// "\tWARNING: Failed to migrate feature ?: " + reason.
std::string FormatFeatureFailure(std::string_view reason);

// "ERROR: Cannot set syslog storage path in Brd7. not writable"
std::string FormatStoragePathNotWritable();

}  // namespace brd6
