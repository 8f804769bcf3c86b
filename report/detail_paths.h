#pragma once
// For .cpp files of this folder only: containment of weakly canonical paths.

#include <filesystem>

namespace report::detail {

// True when `path` lies strictly below `folder`; both must be weakly canonical, so ".." and
// symbolic links are already resolved and cannot lead out.
inline bool IsBelow(const std::filesystem::path& path, const std::filesystem::path& folder) {
  const std::filesystem::path rel = path.lexically_relative(folder);
  return !rel.empty() && rel != "." && *rel.begin() != "..";
}

// True when `path` is `folder` or lies below it.
inline bool IsWithin(const std::filesystem::path& path, const std::filesystem::path& folder) {
  const std::filesystem::path rel = path.lexically_relative(folder);
  return !rel.empty() && (rel == "." || *rel.begin() != "..");
}

}  // namespace report::detail
