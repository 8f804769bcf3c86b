#pragma once
// Reading a whole file in tests that look at what a program or a component wrote.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace brd_test {

// The file's bytes as they are; empty when it is missing or cannot be opened.
inline std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace brd_test
