#include "core/log_reader.h"

#include <fmt/format.h>

#include "core/core_common.h"
#include "core/files.h"

namespace core {

std::size_t SplitLines(std::string_view text, std::vector<std::string>& lines) {
  std::size_t last_break = 0;
  std::size_t run_start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    if (i > run_start) lines.emplace_back(text.substr(run_start, i - run_start));
    run_start = i + 1;
    last_break = i;
  }
  return last_break;
}

}  // namespace core

namespace logs {
namespace {

boost::system::result<std::uint64_t> Load(const std::filesystem::path& file,
                                          std::vector<std::string>& lines,
                                          std::uint64_t offset) {
  auto text = core::ReadFileData(file, offset);
  if (!text) return text.error();
  return offset + core::SplitLines(*text, lines);
}

}  // namespace

boost::system::result<std::uint64_t> LoadServerLog(std::vector<std::string>& lines,
                                                   std::int64_t file, std::uint64_t offset) {
  const auto name = fmt::format("{:04}-{:02}-{:02}.log", file / 10000 % 10000, file / 100 % 100,
                                file % 100);
  return Load(core::GetServerLogsDir(false) / name, lines, offset);
}

boost::system::result<std::uint64_t> LoadCollectorLog(std::vector<std::string>& lines,
                                                      std::int64_t file, std::uint64_t offset) {
  return Load(core::GetCollectorLogsDir(false) / (std::to_string(file) + ".log"), lines, offset);
}

}  // namespace logs
