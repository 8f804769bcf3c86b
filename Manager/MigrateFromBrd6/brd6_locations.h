#pragma once
// Where the previous version's (6) data is found on this machine. An administrator copies the
// old Windows data folder into "Brindlex" in the common application-data folder
// ($BRINDLE_PROGRAMDATA/Brindlex); the migration reads it there and never writes it. The old
// configuration names Windows paths; MapBrd6Path finds what they name on this machine. Nothing
// here fails loudly or logs: an unusable item is false or an empty path, and the calling step
// reports it. Any thread may call.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/fwd.hpp>
#include <boost/system/result.hpp>

namespace brd6 {

// The copied data folder; computed once per process (an empty path when the common
// application-data folder is unknown, and then every location below is empty too).
const std::filesystem::path& Brd6DataFolder();
std::filesystem::path Brd6ConfigFile();             // "config/config.json"
std::filesystem::path Brd6SecretsFolder();          // "secrets"
std::filesystem::path Brd6KnowledgeBaseFolder();    // "knowledge_base"
std::filesystem::path Brd6FilterListsFolder();      // "filter_lists"
std::filesystem::path Brd6ViewLayoutsFolder();      // "options/view_layouts"
std::filesystem::path Brd6ReportTemplatesFolder();  // "options/report_templates"
// "path-map.json": where the old computer's other folders lie here (see MapBrd6Path).
std::filesystem::path Brd6PathMapFile();

// True only when the copied data folder is a directory (links followed).
bool Brd6DataExists();

// "/storage/folder" of the previous configuration. A Windows path goes through MapBrd6Path;
// any other text is made absolute against the current folder. The result is weakly canonical
// without a trailing separator; empty when the key is missing, not a string, empty, unmapped
// or cannot be normalised. Whether the folder exists is the caller's check.
std::filesystem::path StorageFolderFromBrd6Config(const boost::json::value& config);

// Windows folder prefixes of the old computer and the folders here that hold their copies,
// read from "path-map.json": a JSON object {"D:\\Syslog": "/srv/syslog", ...}. Keys are
// absolute Windows paths (drive or "\\host\share"), compared without regard to case; values
// must be absolute paths here. Entries of another shape are left out.
struct Brd6PathMap {
  struct Entry {
    std::string root;                   // "c:" or "\\host\share", lower case
    std::vector<std::string> elements;  // folder names below the root
    std::filesystem::path target;
  };
  std::vector<Entry> entries;
};

// The map in path-map.json; a missing file is an empty map. Errors: the JSON reader's (27
// for more than 64 KiB, a parse error), 22 when the document is not an object.
boost::system::result<Brd6PathMap> LoadBrd6PathMap();
Brd6PathMap ParseBrd6PathMap(const boost::json::value& document);

// Where a Windows path of the old configuration lies here, or an empty path when it does not:
// - "X:\ProgramData\Brindlex\..." (any drive, any case) lies in the copied data folder, where
//   each name matches an entry whose name equals it without regard to (ASCII) case;
// - otherwise the longest prefix of the map, the rest of the path joined to its folder as is.
// "/" counts as "\"; "." and ".." are resolved by text as Windows did, never above the root.
// A relative, drive-relative or device path is never mapped. The one-argument form reads
// path-map.json on each call (a damaged map maps nothing more than the data folder).
std::filesystem::path MapBrd6Path(std::string_view windows_path, const Brd6PathMap& map);
std::filesystem::path MapBrd6Path(std::string_view windows_path);

// True for a text that reads as an absolute Windows path: "X:\" or "X:/", or a UNC path.
bool IsWindowsAbsolutePath(std::string_view text);

}  // namespace brd6

namespace core {

// The old computer's machine identifier (its cryptography MachineGuid), the key material of
// its password files: $BRINDLE_BRD6_MACHINE_GUID when set and not empty, else the first line
// of "MachineGuid" in the copied data folder. Surrounding blanks and a byte-order mark are
// dropped; the result is empty when neither gives a GUID text. Never this machine's own id.
std::string ReadMachineGuid();

}  // namespace core
