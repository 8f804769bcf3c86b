/*
 * Reads, writes, deletes and prunes files that several processes share, and hands failures back as
 * results. Append, read and delete go through OpenLocked, which retries for a held lock a fixed
 * number of times; the modes that write a whole file leave the work to platform routines. The JSON
 * readers add a size limit on top of ReadFileData, and TrimFolder deletes through
 * DeleteFileWithRetry.
 */
#include "core/files.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include <boost/json/parse.hpp>

#include "platform/file.h"
#include "platform/win32_errors.h"

namespace core {
namespace {

namespace fs = std::filesystem;
using boost::system::error_code;
namespace errc = boost::system::errc;

constexpr std::uint64_t kMaxFileBytes = 0xFFFFFFFFull;  // the whole-file routines' limit
// The pause follows the tenth try too, so a file that stays locked costs a writer about 10 x 20 =
// 200 ms and a reader about 250 ms before the error.
constexpr int kAttempts = 10;
constexpr unsigned kWriteWaitMs = 20;
constexpr unsigned kReadWaitMs = 25;

// Opens the file and takes its lock, waiting while another opener holds it.
boost::system::result<platform::UniqueFd> OpenLocked(const fs::path& path, platform::OpenMode mode,
                                                     bool exclusive, unsigned wait_ms) {
  for (int attempt = 1;; ++attempt) {
    // Opened anew on each try, so that a file replaced by a rename during the pause is locked
    // itself, not its unlinked predecessor. Errors other than a held lock return at once.
    auto fd = platform::OpenFile(path, mode);
    if (!fd) return fd.error();
    auto locked = platform::TryLock(*fd, exclusive);
    if (!locked) return locked.error();
    if (*locked) return std::move(*fd);
    // A file we created for nobody else must not stay behind while we wait.
    if (mode == platform::OpenMode::CreateNew || mode == platform::OpenMode::CreateNewPrivate)
      (void)platform::RemoveFile(path);
    platform::SleepMs(wait_ms);
    if (attempt == kAttempts) return platform::Win32Err::SharingViolation;
  }
}

}  // namespace

boost::system::result<void> WriteFileData(const fs::path& path, std::string_view data,
                                          WriteMode mode, platform::FileAccess access) {
  const bool private_file = access == platform::FileAccess::Private;
  if (data.size() > kMaxFileBytes) return errc::make_error_code(errc::file_too_large);
  switch (mode) {
    case WriteMode::Overwrite:
      return platform::ReplaceFile(path, data, access);
    case WriteMode::Truncate: {
      std::error_code ec;
      if (!fs::exists(path, ec)) {
        // A plainly missing file sets no error in `ec` and is given ENOENT here; a check that
        // failed, as in a folder that may not be searched, keeps its own code.
        return error_code(ec ? ec.value() : ENOENT, boost::system::system_category());
      }
      return platform::ReplaceFile(path, data, access);
    }
    case WriteMode::CreateNew: {
      auto created = platform::CreateWholeFile(path, data, access);
      // Compared by condition, so a system-category "exists" error matches as well and leaves in
      // the generic category; other errors pass unchanged.
      if (!created && created.error() == std::errc::file_exists)
        return errc::make_error_code(errc::file_exists);
      return created;
    }
    case WriteMode::Append: {
      const platform::OpenMode open_mode =
          private_file ? platform::OpenMode::AppendPrivate : platform::OpenMode::Append;
      auto fd = OpenLocked(path, open_mode, true, kWriteWaitMs);
      if (!fd) return fd.error();
      if (auto r = platform::WriteAll(*fd, data); !r) return r.error();
      // Closed explicitly so that an error on close reaches the caller.
      if (auto ec = fd->Close()) return ec;
      return {};
    }
  }
  return errc::make_error_code(errc::invalid_argument);
}

boost::system::result<std::string> ReadFileData(const fs::path& path, std::uint64_t offset,
                                                std::uint64_t max_length) {
  auto fd = OpenLocked(path, platform::OpenMode::Read, false, kReadWaitMs);
  if (!fd) return fd.error();
  auto size = platform::FileSize(*fd);
  if (!size) return size.error();
  if (*size > kMaxFileBytes) return errc::make_error_code(errc::file_too_large);
  // Limiting the start first keeps the subtraction from wrapping. In a 100-byte file, offset 90
  // with max_length 50 reads 10 bytes; offset 150 gives start 100 and length 0.
  const std::uint64_t start = std::min(*size, offset);
  const std::uint64_t length = std::min(*size - start, max_length);
  if (length == 0) return std::string();
  return platform::ReadAt(*fd, start, length);
}

boost::system::result<std::string> ReadJsonFileText(const fs::path& path,
                                                    std::uintmax_t max_bytes) {
  const std::uintmax_t limit = max_bytes == 0 ? kMaxFileBytes : max_bytes;
  std::error_code size_ec;
  const std::uintmax_t size = fs::file_size(path, size_ec);
  // A failed size query is not reported here; the read below decides the result.
  if (!size_ec && size > limit) return errc::make_error_code(errc::file_too_large);
  // One byte more than allowed makes growth visible: with a limit of 65536, a text of 65537 bytes
  // is refused instead of being cut silently.
  auto text = ReadFileData(path, 0, limit + 1);
  if (!text) return text.error();
  // Checked again on what was read: the file may have grown since its size was taken.
  if (text->size() > limit) return errc::make_error_code(errc::file_too_large);
  return text;
}

boost::system::result<boost::json::value> ReadJsonFile(const fs::path& path,
                                                       std::uintmax_t max_bytes) {
  auto text = ReadJsonFileText(path, max_bytes);
  if (!text) return text.error();
  error_code ec;
  // An empty file is a parse error, not a null value.
  boost::json::value v = boost::json::parse(*text, ec);
  if (ec) return ec;
  return v;
}

boost::system::result<void> DeleteFileWithRetry(const fs::path& path) {
  // Waits for a writer of ours to finish: unlinking under it would lose what it writes.
  // A file we may not read can still be ours to delete: only a held lock stops the delete.
  auto fd = OpenLocked(path, platform::OpenMode::Read, true, kWriteWaitMs);
  if (!fd && fd.error() != std::errc::permission_denied) return fd.error();
  // `fd` is still in scope, so a lock that was obtained is held during the removal.
  return platform::RemoveFile(path);
}

error_code TrimFolder(const fs::path& folder, std::size_t keep) {
  std::vector<fs::path> names;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return {};
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    // Examines the entry itself, so a link to a regular file is not collected.
    const fs::file_status status = it->symlink_status(ec);
    if (ec) break;
    if (fs::is_regular_file(status)) names.push_back(it->path().filename());
  }
  // Returns before anything is deleted, since an incomplete list could not tell which names are
  // the greatest.
  if (ec) return {ec.value(), boost::system::system_category()};
  if (names.size() <= keep) return {};
  std::sort(names.begin(), names.end());
  // The order is by name, not by age: with `keep` 2, "a", "b" and "c" lose "a", and "10" sorts
  // before "9".
  for (std::size_t i = 0; i < names.size() - keep; ++i) (void)DeleteFileWithRetry(folder / names[i]);
  return {};
}

std::optional<std::string> WritableFolderProblem(const fs::path& folder) {
  if (folder.empty()) return std::string("no folder is named.");
  std::error_code ec;
  const fs::file_status status = fs::status(folder, ec);
  if (ec || !fs::exists(status)) {
    fs::create_directories(folder, ec);
    if (ec)
      return "the folder " + folder.string() + " cannot be created: " + ec.message() + ".";
  } else if (!fs::is_directory(status)) {
    return "the path " + folder.string() + " is not a folder.";
  }
  // Also reached for a folder created just above.
  if (!platform::MayWriteFolder(folder))
    return "this service's account may not create files in the folder " + folder.string() + ".";
  return std::nullopt;
}

}  // namespace core
