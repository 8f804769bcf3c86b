/*
 * Reads and writes size-limited configuration files, lists the machine's addresses and finds the
 * per-user folder. EnumLocalAddresses only fetches the interface texts; ListLocalAddresses does
 * the filtering and sorting on plain strings, so it works on any given list. File errors come back
 * as results, and a folder that cannot be had as an empty path.
 */
#include "Manager/common/console_files.h"

#include <algorithm>

#include <boost/json/value.hpp>

#include "Manager/common/console_text.h"
#include "core/files.h"
#include "platform/file.h"
#include "platform/known_folders.h"
#include "platform/local_addresses.h"

namespace core {

boost::system::result<void> WriteConfigText(const std::filesystem::path& path,
                                            std::string_view text) {
  // Exactly 65536 bytes still pass. The test comes before the writer so that a refused text leaves
  // the old file in place.
  if (text.size() > kMaxConfigTextBytes)
    return boost::system::error_code(static_cast<int>(std::errc::file_too_large),
                                     boost::system::generic_category());
  return WriteFileData(path, text, WriteMode::Overwrite);
}

boost::system::result<boost::json::value> ReadJsonConfigFile(const std::filesystem::path& path) {
  // Keeps the reader's limit and the writer's equal; if they drifted apart, a file written here
  // could be too large to read back.
  static_assert(kMaxJsonFileBytes == kMaxConfigTextBytes);
  return ReadJsonFile(path);
}

bool CanWriteFolder(const std::filesystem::path& folder) {
  return platform::MayWriteFolder(folder);
}

std::vector<std::string> EnumLocalAddresses() {
  return ListLocalAddresses(platform::LocalInterfaceAddresses());
}

std::vector<std::string> ListLocalAddresses(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  for (const std::string& text : texts) {
    // The zone goes before the repeat check, so "fd00::1%eth0" and "fd00::1%eth1" count as one
    // address. Without "%", substr takes the whole text.
    std::string address = ToValidUtf8(std::string_view(text).substr(0, text.find('%')));
    if (address.starts_with("fe80:")) continue;
    if (std::find(out.begin(), out.end(), address) != out.end()) continue;
    out.push_back(std::move(address));
  }
  std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
    return CompareAddresses(a, b);
  });
  return out;
}

bool CompareAddresses(std::string_view a, std::string_view b) {
  const bool a6 = a.find(':') != std::string_view::npos;
  const bool b6 = b.find(':') != std::string_view::npos;
  if (a6 != b6) return !a6;
  // char_traits<char> compares as unsigned char: UTF-8 byte order is code-point order.
  return a < b;
}

}  // namespace core

std::filesystem::path GetAppDataFolder(std::string_view sub) {
  // A leading "/" would make the join below discard the base folder, and ".." would leave it.
  if (sub.empty() || sub == "." || sub == ".." || sub.find('/') != std::string_view::npos ||
      sub.find('\0') != std::string_view::npos)
    return {};
  const std::filesystem::path base = platform::RoamingAppDataDir();
  if (base.empty()) return {};
  std::filesystem::path folder = base / "Brindle7" / std::string(sub);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return {};
  return folder;
}
