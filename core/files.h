#pragma once
// Whole-file input and output and folder pruning for every server part. Writers and deletes
// wait for another of our processes that holds the file (10 attempts, 20 ms apart), readers
// likewise (10 attempts, 25 ms apart); then the result is error 32 in the win32 category.
// Nothing here logs: callers log with their own texts. Any thread may call; calls block.

#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>
#include <boost/system/result.hpp>

#include "platform/file.h"

namespace core {

enum class WriteMode : int {
  Overwrite = 0,  // create or replace
  Truncate = 1,   // replace; the file must exist (else system error 2)
  CreateNew = 2,  // create; an existing file is generic error 17
  Append = 3,     // create when missing, write at the end
};

// Writes `data` to the file. Overwrite and truncate replace the file whole through a
// temporary file and a rename: a reader sees the old or the new content, never a mix, and a
// failed write leaves the old content. CreateNew writes a temporary file too and moves it to its
// name only where no file is, so a new file never appears empty or partly written. 4294967296 bytes or more: error 27, the file is not
// touched; a mode outside the enumeration: error 22. With FileAccess::Private a file the call
// creates or replaces is the owner's alone (0600) from its creation on (keys, passwords).
boost::system::result<void> WriteFileData(
    const std::filesystem::path& path, std::string_view data, WriteMode mode,
    platform::FileAccess access = platform::FileAccess::Inherit);

// Up to `max_length` bytes from `offset`. An offset at or past the end gives an empty string
// and success. A file of 4294967296 bytes or more is error 27.
boost::system::result<std::string> ReadFileData(
    const std::filesystem::path& path, std::uint64_t offset = 0,
    std::uint64_t max_length = std::numeric_limits<std::uint64_t>::max());

// The size limit of a configuration file; the default of the JSON readers below.
inline constexpr std::uintmax_t kMaxJsonFileBytes = 65536;

// The bytes of a JSON file of at most `max_bytes` bytes (0: no limit but ReadFileData's);
// a larger file is error 27 without reading. For a caller that looks at the text before
// parsing it.
boost::system::result<std::string> ReadJsonFileText(const std::filesystem::path& path,
                                                    std::uintmax_t max_bytes = kMaxJsonFileBytes);

// Reads and parses a JSON file of at most `max_bytes` bytes (0: no limit but ReadFileData's);
// a larger file is error 27, refused before it is read or parsed. A parse error comes back
// with the JSON library's error code.
boost::system::result<boost::json::value> ReadJsonFile(
    const std::filesystem::path& path, std::uintmax_t max_bytes = kMaxJsonFileBytes);

// Deletes a file; a missing file is system error 2.
boost::system::result<void> DeleteFileWithRetry(const std::filesystem::path& path);

// Keeps the `keep` regular files with the greatest names in the folder and deletes the others
// (failed deletes are ignored). Sub-folders and links are left alone. A folder that cannot be
// opened is nothing to do; an error while listing it is returned.
boost::system::error_code TrimFolder(const std::filesystem::path& folder, std::size_t keep);

// Why this process cannot write files into `folder`, as a feature or a report run would: the
// folder is created where missing (its parents too), as their start does, and must then be a
// folder this process may create files in. Nothing when it can.
std::optional<std::string> WritableFolderProblem(const std::filesystem::path& folder);

}  // namespace core
