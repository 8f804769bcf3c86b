/*
 * Turns dotted version texts into numbers, grades the difference between two of them and builds
 * the text for the message box. CompareVersions parses both sides with VersionValue; its result is
 * what a caller passes on to VersionMismatchText.
 */
#include "Manager/shell/version_check.h"

#include <algorithm>

#include "Manager/common/res_strings.h"

namespace console {

std::uint32_t VersionValue(std::string_view version) {
  std::uint32_t parts[3] = {0, 0, 0};
  std::size_t part = 0;
  // The cut can fall inside a part: "12.34.567" has nine characters and is read as 12.34.56.
  const std::size_t length = std::min<std::size_t>(version.size(), 8);
  for (std::size_t i = 0; i < length; ++i) {
    const char c = version[i];
    if (c == '.') {
      if (++part == 3) break;
    } else if (c >= '0' && c <= '9') {
      parts[part] = parts[part] * 10 + static_cast<std::uint32_t>(c - '0');
    } else {
      return 0;
    }
  }
  // "7.0.2" gives 0x07000002: major in the top byte, minor in the next, build in the low 16 bits.
  return (((parts[0] << 8) | parts[1]) << 16) | parts[2];
}

VersionMismatch CompareVersions(std::string_view manager_version,
                                std::string_view server_version) {
  const std::uint32_t server = VersionValue(server_version);
  const std::uint32_t manager = VersionValue(manager_version);
  if (server == 0 || server == manager) return VersionMismatch::kNone;
  // The mask drops the build: 7.0.2 and 7.0.5 are the same line, 7.0.2 and 7.1.2 are not.
  return (server & 0xFFFF0000u) == (manager & 0xFFFF0000u) ? VersionMismatch::kSameLine
                                                             : VersionMismatch::kOtherLine;
}

std::string VersionMismatchText(std::string_view manager_version, std::string_view server_version,
                                VersionMismatch mismatch) {
  std::string text = LoadResString(12051);
  text += manager_version;
  text += LoadResString(12053);
  text += server_version;
  text += ". ";
  text += LoadResString(mismatch == VersionMismatch::kSameLine ? 12054 : 12052);
  return text;
}

}  // namespace console
