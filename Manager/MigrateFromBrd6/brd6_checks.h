#pragma once
// Checks before and around the migration: that neither the previous server nor this machine's
// collector runs while the migration changes files, which services it would stop, and whether
// each target folder and file can be written; and the entry counts of converted knowledge-base
// and filter-list texts. Each check writes its own line to the log and returns a boolean; the
// caller decides what false means. Only EnsureServiceStopped changes anything (it stops the
// service). UI thread; EnsureServiceStopped blocks up to its limit per service.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string_view>

#include "Manager/MigrateFromBrd6/log_sink.h"

namespace brd6 {

// The previous version's service. Its installation was on the old Windows computer, so here it
// is normally absent, which is no error.
inline constexpr std::string_view kBrd6ServiceName = "TarvikServer";

// This machine's collector. Besides our service manager, a systemd unit or "Brd7Collector run"
// may run it; whichever runs it holds its instance lock, which is how such a collector is found.
inline constexpr std::string_view kCollectorServiceName = "Brd7Collector";

inline constexpr std::chrono::milliseconds kServiceStopLimit{60000};

// True when the service is not running afterwards. A service that runs or is starting or
// stopping is stopped and waited for until STOPPED, at most `limit`; a failure logs the step's
// code (1460 when the wait ran out). A service that is not installed is an error, except the
// previous version's own service and the collector, for which "not installed" means "not run
// by our service manager": a collector that nothing runs counts as stopped, and one that runs
// outside the service manager is named with the command that stops it (its systemd unit's when
// a unit runs it); the check waits up to `limit` for it to end and is false when it still runs.
bool EnsureServiceStopped(std::string_view name, const LogSink& log,
                          std::chrono::milliseconds limit = kServiceStopLimit);

// Dry run: false only when the service is not installed (the previous version's service and a
// collector that nothing runs excepted); says whether the migration would stop it, or, for a
// collector running outside the service manager, how to stop it. Changes nothing.
bool CheckServiceRunning(std::string_view name, const LogSink& log);

// Whether the migration may write the folder (`is_folder`) or the file. A folder that does not
// exist is judged by its nearest existing ancestor, which must be a writable folder. A file is
// judged as the run's whole-file write will meet it: the name itself (a folder there cannot be
// replaced; a link is followed or replaced as the write does it), its folder (the write renames
// a new file into it), no other of our processes holding its lock, and the mode and owner the
// written file will have, which the server's account must be able to read. A file that does not
// exist is judged by its folder, and the line then names the folder.
bool CheckWritable(const std::filesystem::path& path, bool is_folder, const LogSink& log);

// After the run wrote `file`: whether the account the server runs as (the owner of the data
// folder, with its groups) can read it and reach it. False after an ERROR line naming the file,
// its mode and the account.
bool CheckServerCanRead(const std::filesystem::path& file, const LogSink& log);

// Lines (split at CR and LF, blanks stripped) that begin with "#": the sections of a
// knowledge-base text.
std::size_t CountKeywordSections(std::string_view text);

// Lines (split and stripped as above) that are not empty: the entries of a filter list.
std::size_t CountFilterListEntries(std::string_view text);

}  // namespace brd6
