#pragma once
// Whether an hour file of the storage can be read, for every path that answers for an hour
// (message pages, both counters, the file list, reports, exporters): an hour the storage lists
// and cannot read is named as unreadable, never answered as empty or as full.
//
// Two records, process-wide, any thread may use them: (1) the hours of the storage folder that
// the server watches, as its walks have seen them, so that a file removed by hand while the
// server runs is named "removed" rather than passed as an hour without messages (retention
// forgets an hour before it deletes the file; other folders, and a process that watches none,
// remember nothing); (2) the outcome of the last full check of each file (SQLite's quick check
// of every page), kept while the file's size and last-write time stay the same, so that a
// finished hour is read through once however often it is counted.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace strg {

// Starts remembering the hours of `folder` (forgetting any other folder's); an empty path
// stops remembering.
void WatchStorageHours(const std::filesystem::path& folder);
// Notes `listed`, the new-style hours a walk of `folder` found in [first, until), and returns
// the remembered hours in that range that it did not find, ascending.
std::vector<std::int32_t> NoteListedHours(const std::filesystem::path& folder,
                                          const std::vector<std::int32_t>& listed,
                                          std::int64_t first, std::int64_t until);
// Whether `hour` of `folder` is remembered (its file was seen).
bool StorageHourRemembered(const std::filesystem::path& folder, std::int32_t hour);
// Forgets one hour (its file is about to be deleted on purpose).
void ForgetStorageHour(const std::filesystem::path& folder, std::int32_t hour);

// The text that names a removed hour file.
std::string RemovedFileText();

// Why the file cannot be read, or empty when it can: missing, not readable by its mode, cut
// off, a head that is no SQLite database, or (with `full`) any page SQLite's quick check finds
// damaged. Without `full` only a full check already made for the file as it is now counts.
std::string HourFileProblem(const std::filesystem::path& path, bool full);

// Remembers that a read of the file as it is now failed with `problem` (a damaged page).
void NoteHourFileProblem(const std::filesystem::path& path, const std::string& problem);

}  // namespace strg
