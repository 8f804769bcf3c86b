// The support archive: a zip of the services' data folders that is meant to leave the machine.
// Rules: (1) no secret leaves in clear: literal password values of configuration files are
// masked, and secret stores and private keys stay out; (2) a database this process may hold
// open enters as a copy made with SQLite's backup, because reading it with plain file I/O would
// drop SQLite's locks on Linux; (3) hour files and SQLite side files stay out, so the reply
// stays bounded; (4) nothing the collection creates outlives the request.

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <stop_token>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <boost/json.hpp>

#include "core/core_common.h"
#include "core/files.h"
#include "server/api_admin.h"
#include "storage/archives.h"

namespace core {

namespace fs = std::filesystem;
namespace json = boost::json;
namespace errc = boost::system::errc;
using boost::system::result;

namespace {

constexpr std::array<const char*, 4> kSupportFolders = {"collector", "features", "storage",
                                                        "server"};

bool EndsWithNoCase(std::string_view text, std::string_view tail) {
  if (text.size() < tail.size()) return false;
  return std::equal(tail.begin(), tail.end(), text.end() - tail.size(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
}

// Files that never enter the archive: secrets and keys (rule 1), hour files and SQLite side
// files (rule 3).
bool LeftOut(const fs::path& relative) {
  for (const fs::path& part : relative)
    if (part == "secrets") return true;
  const std::string name = relative.filename().string();
  for (const char* tail : {".swd", "-wal", "-shm", "-journal", ".secret", ".key", ".p12", ".pfx"})
    if (EndsWithNoCase(name, tail)) return true;
  return false;
}

bool StartsWithBytes(const fs::path& file, std::string_view head) {
  std::ifstream in(file, std::ios::binary);
  std::string got(head.size(), '\0');
  if (!in.read(got.data(), static_cast<std::streamsize>(got.size()))) return false;
  return got == head;
}

bool HoldsPrivateKey(const fs::path& file) {
  auto text = ReadFileData(file, 0, 1 << 20);
  return text && text->find("PRIVATE KEY-----") != std::string::npos;
}

std::string RelativeName(const fs::path& file, const fs::path& root) {
  return file.lexically_relative(root).generic_string();
}

}  // namespace

result<void> CollectSupportData(const fs::path& zip_path) {
  std::error_code ec;
  const fs::path root = fs::weakly_canonical(GetDataDir(), ec);
  if (ec) return ec;
  // Copies (masked configuration, database backups, logs still being written) live beside the
  // zip and go with it.
  const fs::path work = zip_path.parent_path() / (zip_path.stem().string() + ".d");
  struct Cleanup {
    fs::path dir;
    ~Cleanup() {
      std::error_code ignored;
      fs::remove_all(dir, ignored);
    }
  } cleanup{work};
  if (!fs::create_directories(work, ec) && ec) return ec;

  std::vector<std::pair<fs::path, std::string>> members;
  std::size_t copies = 0;
  auto copy_name = [&] { return work / std::to_string(++copies); };

  for (const char* folder : kSupportFolders) {
    const fs::path dir = root / folder;
    if (!fs::is_directory(fs::symlink_status(dir, ec))) continue;
    fs::recursive_directory_iterator it(dir, fs::directory_options::none, ec);
    if (ec) return ec;
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (ec) break;
      // Links are not followed: the archive holds the data folder's own files only.
      const fs::file_status st = it->symlink_status(ec);
      if (ec || !fs::is_regular_file(st)) {
        ec.clear();
        continue;
      }
      const fs::path& file = it->path();
      const std::string name = RelativeName(file, root);
      if (LeftOut(file.lexically_relative(root))) continue;
      if (EndsWithNoCase(name, ".pem") && HoldsPrivateKey(file)) continue;

      if (EndsWithNoCase(name, ".json")) {
        auto text = ReadFileData(file);
        if (!text) continue;  // gone meanwhile
        // Configuration that does not parse cannot be masked, so it stays behind.
        auto masked = MaskConfigPasswords(*text);
        if (!masked) continue;
        const fs::path copy = copy_name();
        if (auto w = WriteFileData(copy, *masked, WriteMode::CreateNew); !w) return w.error();
        members.emplace_back(copy, name);
      } else if (StartsWithBytes(file, std::string_view("SQLite format 3\0", 16))) {
        const fs::path copy = copy_name();
        if (!strg::BackupStorageFile(file, copy, std::stop_token())) continue;
        members.emplace_back(copy, name);
      } else if (EndsWithNoCase(name, ".log")) {
        // A log that grows while the zip is written would change under the zip library.
        auto text = ReadFileData(file);
        if (!text) continue;
        const fs::path copy = copy_name();
        if (auto w = WriteFileData(copy, *text, WriteMode::CreateNew); !w) return w.error();
        members.emplace_back(copy, name);
      } else {
        members.emplace_back(file, name);
      }
    }
    if (ec) return ec;
  }

  strg::Archiver zipper{fs::path(), std::string()};
  if (!zipper.CreateZip(zip_path, members, std::stop_token())) {
    fs::remove(zip_path, ec);
    return errc::make_error_code(errc::io_error);
  }
  return {};
}

}  // namespace core
