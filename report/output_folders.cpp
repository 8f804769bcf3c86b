/*
 * Keeps a JSON array of the output folders reports were written to, and decides whether a given
 * path is a report's file inside one of them. RememberOutputFolder reads the array back, appends a
 * new folder and rewrites the file; RunFileOf takes the folders from its caller and reads no list
 * itself. Paths are compared only after Canonical has resolved them, so different spellings of one
 * folder match.
 */
#include "report/output_folders.h"

#include <string>
#include <system_error>

#include <boost/json.hpp>

#include "core/files.h"

namespace report {

namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

// An error becomes an empty path, which the callers take as unusable; the path itself need not
// exist.
fs::path Canonical(const fs::path& p) {
  std::error_code ec;
  fs::path out = fs::weakly_canonical(p, ec);
  return ec ? fs::path() : out;
}

}  // namespace

fs::path OutputFoldersFile(const fs::path& reports_db) {
  return reports_db.parent_path() / "output-folders.json";
}

std::vector<fs::path> LoadOutputFolders(const fs::path& list_file) {
  std::vector<fs::path> out;
  auto doc = core::ReadJsonFile(list_file);
  if (!doc || !doc->is_array()) return out;
  for (const json::value& v : doc->get_array()) {
    if (const json::string* s = v.if_string(); s != nullptr && !s->empty()) {
      if (fs::path p = Canonical(fs::path(std::string(*s))); !p.empty()) out.push_back(p);
    }
  }
  return out;
}

boost::system::result<void> RememberOutputFolder(const fs::path& list_file,
                                                 const fs::path& folder) {
  const fs::path canonical = Canonical(folder);
  if (canonical.empty()) return {};
  std::vector<fs::path> known = LoadOutputFolders(list_file);
  for (const fs::path& k : known)
    if (k == canonical) return {};
  json::array list;
  for (const fs::path& k : known) list.emplace_back(k.string());
  // The newest folder stands last, and the size loop stops at one entry, so this one is never
  // trimmed.
  list.emplace_back(canonical.string());
  // The list stays far below the 64 KiB a JSON file may have; the oldest folders go first.
  while (list.size() > 1 && json::serialize(list).size() > core::kMaxJsonFileBytes / 2)
    list.erase(list.begin());
  return core::WriteFileData(list_file, json::serialize(list), core::WriteMode::Overwrite);
}

std::optional<fs::path> RunFileOf(std::string_view info, std::int64_t tm,
                                  const std::vector<fs::path>& folders) {
  if (info.empty()) return std::nullopt;
  const fs::path given{std::string(info)};
  if (!given.is_absolute()) return std::nullopt;
  // Resolved before the parents are taken: with `tm` 5, /out/5/../x becomes /out/x, whose parent
  // is not named 5, and is refused.
  const fs::path file = Canonical(given);
  if (file.empty() || !file.has_filename()) return std::nullopt;
  const fs::path run_folder = file.parent_path();
  if (run_folder.filename() != std::to_string(tm)) return std::nullopt;
  const fs::path out = run_folder.parent_path();
  for (const fs::path& f : folders) {
    if (!f.empty() && Canonical(f) == out) return file;
  }
  return std::nullopt;
}

}  // namespace report
