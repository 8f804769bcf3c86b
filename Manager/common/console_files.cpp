#include "Manager/common/console_files.h"

#include <algorithm>

#include <boost/json/value.hpp>

#include "Manager/common/console_text.h"
#include "core/files.h"
#include "platform/file.h"
#include "platform/local_addresses.h"

namespace core {

boost::system::result<void> WriteConfigText(const std::filesystem::path& path,
                                            std::string_view text) {
  if (text.size() > kMaxConfigTextBytes)
    return boost::system::error_code(static_cast<int>(std::errc::file_too_large),
                                     boost::system::generic_category());
  return WriteFileData(path, text, WriteMode::Overwrite);
}

boost::system::result<boost::json::value> ReadJsonConfigFile(const std::filesystem::path& path) {
  static_assert(kMaxJsonFileBytes == kMaxConfigTextBytes);
  return ReadJsonFile(path);
}

bool CanWriteFolder(const std::filesystem::path& folder) {
  return platform::MayWriteFolder(folder);
}

std::vector<std::wstring> EnumLocalAddresses() {
  return ListLocalAddresses(platform::LocalInterfaceAddresses());
}

std::vector<std::wstring> ListLocalAddresses(const std::vector<std::string>& texts) {
  std::vector<std::wstring> out;
  for (const std::string& text : texts) {
    std::wstring address = Utf8ToWide(text.substr(0, text.find('%')));
    if (address.starts_with(L"fe80:")) continue;
    if (std::find(out.begin(), out.end(), address) != out.end()) continue;
    out.push_back(std::move(address));
  }
  std::sort(out.begin(), out.end(), [](const std::wstring& a, const std::wstring& b) {
    return CompareAddresses(a, b);
  });
  return out;
}

bool CompareAddresses(std::wstring_view a, std::wstring_view b) {
  const bool a6 = a.find(L':') != std::wstring_view::npos;
  const bool b6 = b.find(L':') != std::wstring_view::npos;
  if (a6 != b6) return !a6;
  return a < b;
}

}  // namespace core
