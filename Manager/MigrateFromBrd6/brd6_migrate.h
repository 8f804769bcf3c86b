#pragma once
// The migration of a previous-version (6) installation and its dry run. The run is sixteen
// numbered steps: stop the services, merge the previous configuration into the server's, carry
// the passwords into the secrets store, create the storage index in the previous storage folder
// (the message files stay where they are), turn the forwarders into features, import the
// knowledge base, filter lists, view layouts and report templates, merge the collector's
// configuration and finally point the server at the storage folder. Every line goes to the sink.
// The run stops at its first "ERROR:" line and undoes nothing; the dry run reads and converts
// the same way, tells what the run would do in the run's own lines (its totals, its skipped
// items, its password totals in the same place), checks where the run would write, and goes on
// past errors to report them all.
// Both block the calling thread (the wizard runs them on a worker thread of its own); one run
// at a time.

#include <filesystem>
#include <string>
#include <string_view>

#include <boost/system/error_code.hpp>

#include "Manager/MigrateFromBrd6/log_sink.h"

namespace brd6 {

// True when all sixteen steps succeeded.
bool Brd6Migrate(const LogSink& log);

// True when a migration would succeed; the last line says the same. Changes nothing on disk.
bool Brd6DryRun(const LogSink& log);

// The log of a migration that is done with: "brd6_migration.log" in the data folder. The wizard
// writes it when its migration succeeded or the user skipped it, brd7-migrate when its run
// succeeded; while it exists the console offers no migration and brd7-migrate runs none.
std::filesystem::path MigrationLogFile();
// Writes `text` as the whole log, replacing an earlier one at once (never half written).
boost::system::error_code WriteMigrationLog(std::string_view text);

// The line that ends a migration as the wizard shows it: "Migration completed SUCCESSFULLY."
// with the reminder to start the collector, or "Migration finished with ERRORS." (each after
// an empty line).
std::string FormatMigrationEnd(bool succeeded);

// "\tWARNING: Failed to migrate feature ?: " + reason.
std::string FormatFeatureFailure(std::string_view reason);

// "ERROR: Cannot set syslog storage path in Brd7. not writable"
std::string FormatStoragePathNotWritable();

}  // namespace brd6
