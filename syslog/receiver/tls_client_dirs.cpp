#include "syslog/receiver/tls_client_dirs.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/core_common.h"

namespace core {
namespace fs = std::filesystem;

void RemoveStaleTlsClientDirs(const std::vector<std::string>& keep) {
  const fs::path& root = GetTlsClientsDir(false);
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(root, ec))) return;
  std::vector<fs::path> stale;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    // symlink_status: a link is not one of our folders, and removing through it could reach
    // files outside the data folder.
    std::error_code entry_ec;
    if (!fs::is_directory(it->symlink_status(entry_ec))) continue;
    const std::string name = it->path().filename().string();
    if (std::find(keep.begin(), keep.end(), name) == keep.end()) stale.push_back(it->path());
  }
  for (const fs::path& dir : stale) {
    std::error_code remove_ec;
    fs::remove_all(dir, remove_ec);
  }
}

}  // namespace core
