#pragma once
// Reading a whole file in tests that look at what a program or a component wrote, the modes it
// gave its files and folders, and writing a file whole as the console does.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <system_error>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/files.h"

namespace brd_test {

// The file's bytes as they are; empty when it is missing or cannot be opened.
inline std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes the way the console does: the whole file replaced at once (a temporary file renamed
// over it), so a watching program never reads half a file.
inline void WriteText(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  ASSERT_TRUE(core::WriteFileData(path, text, core::WriteMode::Overwrite));
}

// The permission bits in octal as `stat -c %a` prints them ("660", "2770"); "missing" when the
// path cannot be read. Links are not followed.
inline std::string ModeText(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "missing";
  return fmt::format("{:o}", st.st_mode & 07777);
}

// Every entry below `root` (links not followed) with its kind, mode and, for a file, its size
// and a hash of its bytes; for a link, its target. Two states compare equal when nothing below
// the root was added, removed or changed.
inline std::map<std::filesystem::path, std::string> TreeState(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::map<fs::path, std::string> state;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::path& path = it->path();
    std::error_code type_ec;
    std::string& entry = state[path];
    if (it->is_symlink(type_ec)) {
      entry = "link -> " + fs::read_symlink(path, type_ec).string();
    } else if (it->is_directory(type_ec)) {
      entry = "folder " + ModeText(path);
    } else {
      const std::string bytes = ReadText(path);
      entry = fmt::format("file {} {} bytes {:016x}", ModeText(path), bytes.size(),
                          std::hash<std::string>{}(bytes));
    }
  }
  if (ec) state[root] = "not listed: " + ec.message();
  return state;
}

// The entries that differ between two tree states, one line each ("" when none).
inline std::string TreeChanges(const std::map<std::filesystem::path, std::string>& before,
                               const std::map<std::filesystem::path, std::string>& after) {
  std::string changes;
  for (const auto& [path, entry] : before) {
    const auto now = after.find(path);
    if (now == after.end())
      changes += "removed " + path.string() + " (" + entry + ")\n";
    else if (now->second != entry)
      changes += "changed " + path.string() + ": " + entry + " -> " + now->second + "\n";
  }
  for (const auto& [path, entry] : after)
    if (!before.contains(path)) changes += "added " + path.string() + " (" + entry + ")\n";
  return changes;
}

// Sets the process's umask for the scope: only where no other thread creates files.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

}  // namespace brd_test
