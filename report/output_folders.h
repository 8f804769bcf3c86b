#pragma once
// Where generated reports lie. A run writes its file into its own folder <out>/<Tm>/ of the
// output folder of that moment; when `out_dir` changes, the files of earlier runs stay where
// they were written. The engine therefore keeps every output folder it has written into in a
// small list beside reports.db, and whoever removes or serves a report's file (expiry, the
// management API) finds it through the row's own path, checked against that list, never
// through the present output folder alone. Any thread; nothing is logged.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include <boost/system/result.hpp>

namespace report {

// The list's file beside `reports_db`.
std::filesystem::path OutputFoldersFile(const std::filesystem::path& reports_db);

// The folders of the list, weakly canonical; empty when the file is missing or unreadable.
std::vector<std::filesystem::path> LoadOutputFolders(const std::filesystem::path& list_file);

// Adds `folder` (made weakly canonical) to the list unless it is there; the file is replaced
// whole. Errors are returned for the caller to log.
boost::system::result<void> RememberOutputFolder(const std::filesystem::path& list_file,
                                                 const std::filesystem::path& folder);

// The weakly canonical file of a generated report: `info` when it names a file directly inside
// the run folder of `tm` (the folder named by its decimal value) of one of `folders`; none for
// anything else (a path that climbs out, another folder, a link leading elsewhere).
std::optional<std::filesystem::path> RunFileOf(std::string_view info, std::int64_t tm,
                                               const std::vector<std::filesystem::path>& folders);

}  // namespace report
