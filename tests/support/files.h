#pragma once
// Reading a whole file in tests that look at what a program or a component wrote, the modes it
// gave its files and folders, and writing a file whole as the console does.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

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
