#pragma once
// The comparison of the console's version with the connected server's, made after every
// connection: a server of another build of the same major and minor version gets a hint, one
// of another major or minor version a warning. Pure functions; any thread.

#include <cstdint>
#include <string>
#include <string_view>

namespace console {

// The console's own version.
inline constexpr char kManagerVersion[] = "7.0.2";

// "major.minor.build" as one number, ((major << 8 | minor) << 16) | build: at most the first 8
// characters count, digits build the current part, a dot starts the next one, and the third
// dot ends the examination (a fourth part is ignored). Any other character, a letter or a
// hyphen, makes the whole value 0 (not comparable).
std::uint32_t VersionValue(std::string_view version);

enum class VersionMismatch {
  kNone,       // equal, the server's version unknown or not comparable: nothing to say
  kSameLine,   // same major and minor version, another build: an information box
  kOtherLine,  // another major or minor version: a warning box
};

VersionMismatch CompareVersions(std::string_view manager_version, std::string_view server_version);

// The text of the box for a mismatch other than kNone.
std::string VersionMismatchText(std::string_view manager_version, std::string_view server_version,
                                VersionMismatch mismatch);

}  // namespace console
