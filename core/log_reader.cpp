/*
 * Reads a log file from a byte offset, splits the bytes into lines and returns the offset for the
 * next read. Both public loaders only build the file name and leave the work to Load, which relies
 * on SplitLines. No position is kept here, so the caller must hand back the returned offset for
 * the same file.
 */
#include "core/log_reader.h"

#include <limits>

#include <fmt/format.h>

#include "core/core_common.h"
#include "core/files.h"

namespace core {

std::size_t SplitLines(std::string_view text, std::vector<std::string>& lines) {
  std::size_t last_break = 0;
  std::size_t run_start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    // Skipping empty runs makes CR LF count as one line end. It also keeps appended lines
    // non-empty, which the log watcher needs because it takes line.front() unchecked.
    if (i > run_start) lines.emplace_back(text.substr(run_start, i - run_start));
    run_start = i + 1;
    // For "ab\ncd\nef" the result is 5, the break itself; the next read starts on it, skips the
    // empty run and gets "ef" once that line is ended.
    last_break = i;
  }
  return last_break;
}

}  // namespace core

namespace logs {
namespace {

boost::system::result<std::uint64_t> Load(const std::filesystem::path& file,
                                          std::vector<std::string>& lines,
                                          std::uint64_t offset, std::uint64_t max_bytes) {
  auto text = core::ReadFileData(file, offset, max_bytes);
  if (!text) return text.error();
  const std::size_t last_break = core::SplitLines(*text, lines);
  if (last_break == 0 && max_bytes > 0 && text->size() >= max_bytes) {
    // No line ends within the limit (after any leading breaks): waiting for its end would read
    // the same bytes forever, so the piece read is one line of its own.
    const std::size_t start = text->find_first_not_of("\r\n");
    // With max_bytes 8, "\nabcdefg" yields "abcdefg" and moves the offset by 8. The rest of that
    // line comes back later as a separate line.
    if (start != std::string::npos) lines.emplace_back(text->substr(start));
    return offset + text->size();
  }
  return offset + last_break;
}

}  // namespace

boost::system::result<std::uint64_t> LoadServerLog(std::vector<std::string>& lines,
                                                   std::int64_t file, std::uint64_t offset,
                                                   std::uint64_t max_bytes) {
  // The number 12340506 becomes "1234-05-06.log".
  const auto name = fmt::format("{:04}-{:02}-{:02}.log", file / 10000 % 10000, file / 100 % 100,
                                file % 100);
  return Load(core::GetServerLogsDir(false) / name, lines, offset, max_bytes);
}

boost::system::result<std::uint64_t> LoadCollectorLog(std::vector<std::string>& lines,
                                                      std::int64_t file, std::uint64_t offset,
                                                      std::uint64_t max_bytes) {
  return Load(core::GetCollectorLogsDir(false) / (std::to_string(file) + ".log"), lines, offset,
              max_bytes);
}

boost::system::result<std::uint64_t> LoadServerLog(std::vector<std::string>& lines,
                                                   std::int64_t file, std::uint64_t offset) {
  // This overload has the signature the log watcher's Loader pointer expects.
  return LoadServerLog(lines, file, offset, std::numeric_limits<std::uint64_t>::max());
}

boost::system::result<std::uint64_t> LoadCollectorLog(std::vector<std::string>& lines,
                                                      std::int64_t file, std::uint64_t offset) {
  return LoadCollectorLog(lines, file, offset, std::numeric_limits<std::uint64_t>::max());
}

}  // namespace logs
