#pragma once
// Where the report engine's output files are, as the management API finds them: the output
// folder named by "/reports/out_dir" of server.config.json, read anew on every call (not the
// value the engine applied), and the check that a stored output path lies inside it. Any
// thread; nothing is logged.

#include <cstdint>
#include <filesystem>
#include <string>

#include <boost/system/result.hpp>

namespace core {

// The weakly canonical output folder: "/reports/out_dir" when it is a non-empty text, the
// default report folder (where the engine writes then) when the key is missing, empty or not a
// text; empty when server.config.json cannot be read or parsed, or the folder cannot be made
// canonical.
std::filesystem::path GetReportsDir();

// The weakly canonical form of `name` (relative names are taken inside the output folder) when
// it lies strictly inside the output folder. An empty name or no output folder is the generic
// error 2; a path that cannot be made canonical, the folder itself, or anything outside it
// (".." that climbs out, another root, a link that leads out) is the generic error 22.
boost::system::result<std::filesystem::path> GetReportFolder(const std::filesystem::path& name);

// The file of the generated report `tm` whose row names `info`: the file when it lies directly
// in the run folder of `tm` of the present output folder or of one the engine wrote into before
// (the list beside reports.db), so reports made before an out_dir change stay reachable.
// Anything else is the generic error 22.
boost::system::result<std::filesystem::path> GetReportFile(std::int64_t tm,
                                                           const std::string& info);

// Removes the output of the generated report `tm` whose row names `info`, as GetReportFile finds
// it: the file, the copy of its data beside it (".sqlite"), and its run folder once that is
// empty. A file that is already gone counts as removed; a row whose file GetReportFile does not
// find has nothing to remove. Another failure to delete the file is returned (the caller may
// then keep the row); the data copy and the folder are best effort.
boost::system::result<void> DeleteReportOutput(std::int64_t tm, const std::string& info);

}  // namespace core
