#include "server/report_files.h"

#include <string>
#include <system_error>
#include <vector>

#include <boost/json.hpp>

#include "core/core_common.h"
#include "core/files.h"
#include "report/output_folders.h"

namespace core {

namespace fs = std::filesystem;
namespace errc = boost::system::errc;

fs::path GetReportsDir() {
  auto config = ReadJsonFile(GetServerConfigDir(false) / "server.config.json");
  if (!config) return {};
  fs::path dir;
  boost::system::error_code pointer_ec;
  if (const boost::json::value* v = config->find_pointer("/reports/out_dir", pointer_ec))
    if (const boost::json::string* s = v->if_string()) dir = fs::path(std::string(*s));
  // The engine writes into the default folder when the setting is blank, so its files must be
  // found there too.
  if (dir.empty()) dir = GetDefaultReportsDir();
  std::error_code ec;
  fs::path canonical = fs::weakly_canonical(dir, ec);
  if (ec) return {};
  return canonical;
}

boost::system::result<fs::path> GetReportFolder(const fs::path& name) {
  if (name.empty()) return errc::make_error_code(errc::no_such_file_or_directory);
  const fs::path dir = GetReportsDir();
  if (dir.empty()) return errc::make_error_code(errc::no_such_file_or_directory);
  std::error_code ec;
  const fs::path base = fs::weakly_canonical(dir, ec);
  if (ec) return errc::make_error_code(errc::invalid_argument);
  const fs::path candidate = fs::weakly_canonical(name.is_absolute() ? name : dir / name, ec);
  if (ec) return errc::make_error_code(errc::invalid_argument);
  // Both sides are canonical, so ".." and links are resolved: a relative path that is empty,
  // "." or climbs is the folder itself or outside it.
  const fs::path rel = candidate.lexically_relative(base);
  if (rel.empty() || rel == ".") return errc::make_error_code(errc::invalid_argument);
  for (const fs::path& element : rel)
    if (element == "..") return errc::make_error_code(errc::invalid_argument);
  return candidate;
}

boost::system::result<fs::path> GetReportFile(std::int64_t tm, const std::string& info) {
  std::vector<fs::path> folders =
      report::LoadOutputFolders(report::OutputFoldersFile(GetReportsDbFile()));
  if (fs::path dir = GetReportsDir(); !dir.empty()) folders.push_back(std::move(dir));
  if (auto file = report::RunFileOf(info, tm, folders)) return *file;
  return errc::make_error_code(errc::invalid_argument);
}

boost::system::result<void> DeleteReportOutput(std::int64_t tm, const std::string& info) {
  if (info.empty()) return {};
  auto file = GetReportFile(tm, info);
  if (!file) return {};
  if (auto deleted = DeleteFileWithRetry(*file); !deleted) {
    const boost::system::error_code& ec = deleted.error();
    if (ec != errc::no_such_file_or_directory && ec != errc::not_a_directory) return ec;
  }
  std::error_code ec;
  fs::path dump = *file;
  fs::remove(dump.replace_extension(".sqlite"), ec);
  // GetReportFile vouches that the parent is the run folder of `tm`, never the output folder;
  // remove() leaves a folder that still holds anything.
  fs::remove(file->parent_path(), ec);
  return {};
}

}  // namespace core
