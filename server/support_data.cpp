// The support archive: a zip of the services' data folders that is meant to leave the machine.
// Rules: (1) no secret leaves in clear: literal password values of configuration files are
// masked, and secret stores and private keys stay out; (2) a database this process may hold
// open enters as a copy made with SQLite's backup, because reading it with plain file I/O would
// drop SQLite's locks on Linux; (3) hour files and SQLite side files stay out, so the reply
// stays bounded; (4) nothing the collection creates outlives the request; (5) a file enters
// through the descriptor opened when it was listed, without following a link, and is checked
// on that descriptor: a name swapped meanwhile for a link (to a key elsewhere) is never read
// through. A file that cannot be taken so is skipped and named in the archive's list of
// skipped files.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>
#include <cstdio>
#include <fstream>
#include <stop_token>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <boost/json.hpp>
#include <fmt/format.h>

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

// The archive member that names the files skipped, with the reason for each.
constexpr char kSkippedList[] = "support-data-skipped.txt";

// The private-key marker of PEM text.
constexpr std::string_view kKeyMarker = "PRIVATE KEY-----";

struct Descriptor {
  int fd = -1;
  Descriptor() = default;
  explicit Descriptor(int f) : fd(f) {}
  Descriptor(Descriptor&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  Descriptor& operator=(Descriptor&&) = delete;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// `file` opened for reading without following a link in its last part and checked on the
// descriptor: a regular file, and the very file of that path (no folder on the way swapped for
// a link). The reason otherwise.
result<Descriptor> OpenMember(const fs::path& file, std::string& reason) {
  Descriptor d(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (d.fd < 0) {
    const int e = errno;
    reason = e == ELOOP ? "it is a link now" : std::string("it cannot be opened: ") + strerror(e);
    return boost::system::error_code(e, boost::system::generic_category());
  }
  struct stat st {};
  if (::fstat(d.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    reason = "it is not a regular file now";
    return errc::make_error_code(errc::not_supported);
  }
  std::error_code ec;
  const fs::path opened = fs::read_symlink("/proc/self/fd/" + std::to_string(d.fd), ec);
  if (ec || opened != file) {
    reason = "it is not where it was listed";
    return errc::make_error_code(errc::not_supported);
  }
  return d;
}

// Copies the descriptor's file from its start into `copy` (created, the owner's alone). False
// when it holds a private key (`holds_key` set; the copy is removed) or on a read or write
// error (`reason` set).
bool CopyMember(int fd, const fs::path& copy, bool& holds_key, std::string& reason) {
  Descriptor out(
      ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.fd < 0) {
    reason = std::string("no copy could be made: ") + strerror(errno);
    return false;
  }
  std::string buffer(64 * 1024, '\0');
  std::string tail;  // the last bytes of the previous read, for a marker cut between reads
  off_t offset = 0;
  bool ok = true;
  for (;;) {
    const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      reason = std::string("it cannot be read: ") + strerror(errno);
      ok = false;
      break;
    }
    if (n == 0) break;
    offset += n;
    const std::string_view got(buffer.data(), static_cast<std::size_t>(n));
    std::string seam = tail;
    seam.append(got.substr(0, std::min(got.size(), kKeyMarker.size())));
    if (got.find(kKeyMarker) != std::string_view::npos ||
        seam.find(kKeyMarker) != std::string::npos) {
      holds_key = true;
      ok = false;
      break;
    }
    tail.assign(got.substr(got.size() - std::min(got.size(), kKeyMarker.size() - 1)));
    for (std::size_t done = 0; done < got.size();) {
      const ssize_t w = ::write(out.fd, got.data() + done, got.size() - done);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        reason = std::string("no copy could be made: ") + strerror(errno);
        ok = false;
        break;
      }
      done += static_cast<std::size_t>(w);
    }
    if (!ok) break;
  }
  if (ok && ::fsync(out.fd) != 0) ok = false;
  if (!ok) {
    std::error_code ignored;
    fs::remove(copy, ignored);
  }
  return ok;
}

// The first `size` bytes of the descriptor's file (fewer when it is shorter).
std::string HeadOf(int fd, std::size_t size) {
  std::string head(size, '\0');
  const ssize_t n = ::pread(fd, head.data(), size, 0);
  head.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return head;
}

// Whether `file` still names the descriptor's file, not followed through a link.
bool StillTheSame(int fd, const fs::path& file) {
  struct stat opened {}, named {};
  return ::fstat(fd, &opened) == 0 && ::lstat(file.c_str(), &named) == 0 &&
         S_ISREG(named.st_mode) && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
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
  std::vector<std::pair<std::string, std::string>> skipped;  // name, reason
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

      std::string reason;
      auto opened = OpenMember(file, reason);
      if (!opened) {
        if (opened.error() != errc::no_such_file_or_directory) skipped.emplace_back(name, reason);
        continue;  // gone meanwhile: nothing to name
      }
      const int fd = opened->fd;
      const fs::path copy = copy_name();
      if (HeadOf(fd, 16) == std::string_view("SQLite format 3\0", 16)) {
        // Read by SQLite itself, which does not follow a link either; then checked to be the
        // file that was opened.
        if (!strg::BackupStorageFile(file, copy, std::stop_token(), true) ||
            !StillTheSame(fd, file)) {
          fs::remove(copy, ec);
          ec.clear();
          skipped.emplace_back(name, "no consistent copy could be made");
          continue;
        }
        members.emplace_back(copy, name);
        continue;
      }
      bool holds_key = false;
      if (!CopyMember(fd, copy, holds_key, reason)) {
        if (!holds_key) skipped.emplace_back(name, reason);
        else if (!EndsWithNoCase(name, ".pem")) skipped.emplace_back(name, "it holds a private key");
        continue;
      }
      if (EndsWithNoCase(name, ".json")) {
        // Configuration that does not parse cannot be masked, so it stays behind.
        std::optional<std::string> masked;
        if (auto text = ReadFileData(copy)) masked = MaskConfigPasswords(*text);
        fs::remove(copy, ec);
        ec.clear();
        if (!masked) continue;
        if (auto w = WriteFileData(copy, *masked, WriteMode::CreateNew); !w) return w.error();
      }
      members.emplace_back(copy, name);
    }
    if (ec) return ec;
  }

  if (!skipped.empty()) {
    std::string list;
    for (const auto& [name, why] : skipped) list += fmt::format("{}: {}\n", name, why);
    const fs::path copy = copy_name();
    if (auto w = WriteFileData(copy, list, WriteMode::CreateNew); !w) return w.error();
    members.emplace_back(copy, kSkippedList);
  }

  strg::Archiver zipper{fs::path(), std::string()};
  if (!zipper.CreateZip(zip_path, members, std::stop_token())) {
    fs::remove(zip_path, ec);
    return errc::make_error_code(errc::io_error);
  }
  return {};
}

}  // namespace core
