#include "platform/file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace platform {
namespace {

namespace fs = std::filesystem;
using boost::system::error_code;

error_code Errno(int e = errno) { return {e, boost::system::system_category()}; }

std::string RandomSuffix() {
  unsigned char bytes[6];
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    const auto t = std::chrono::steady_clock::now().time_since_epoch().count();
    for (std::size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<unsigned char>(t >> (8 * i));
  }
  char text[sizeof bytes * 2 + 1];
  for (std::size_t i = 0; i < sizeof bytes; ++i) std::snprintf(text + 2 * i, 3, "%02x", bytes[i]);
  return text;
}

// The mode to create a new file in `folder` with (the umask still applies): group and others
// get nothing where the folder shuts them out, so a file written there stays private even if
// the folder is opened later.
mode_t NewFileMode(const fs::path& folder) {
  struct stat st {};
  if (::stat(folder.empty() ? "." : folder.c_str(), &st) == 0 && (st.st_mode & 077) == 0)
    return 0600;
  return 0666;
}

error_code SyncFolder(const fs::path& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Errno();
  UniqueFd owned(fd);
  if (::fsync(fd) != 0) return Errno();
  return {};
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

error_code UniqueFd::Close() noexcept {
  if (fd_ < 0) return {};
  return ::close(std::exchange(fd_, -1)) == 0 ? error_code{} : Errno();
}

const boost::system::error_category& FileErrCat() noexcept {
  static const class : public boost::system::error_category {
   public:
    const char* name() const noexcept override { return "file"; }
    std::string message(int ev) const override {
      if (ev == static_cast<int>(FileErr::NotRegularFile)) return "Not a regular file";
      if (ev == static_cast<int>(FileErr::PlantedLink))
        return "A symbolic link in a folder other accounts may write";
      return "Unknown";
    }
  } category;
  return category;
}

// Besides a folder writable by group or others, a folder that another account than root and
// this process's user owns counts: its owner may open it to itself whenever it likes, so a
// member of the data folder's group who replaced a group folder by one of its own (0755 under
// its umask) could plant links there. Links in such a folder are treated as planted.
bool OthersMayWrite(const fs::path& folder) {
  struct stat st {};
  if (::stat(folder.empty() ? "." : folder.c_str(), &st) != 0) return false;
  // A folder of another account is that account's to change, whatever its mode says now.
  return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 || (st.st_uid != 0 && st.st_uid != ::geteuid());
}

namespace {

// CheckPlantedLinks, with the file's own name looked at only when `name_too`.
error_code PlantedLinks(const fs::path& path, bool name_too) {
  std::error_code ec;
  const fs::path full = fs::absolute(path, ec);
  if (ec) return Errno(ec.value());
  const uid_t self = ::geteuid();
  // The file itself first, then every folder above it up to the root.
  bool own_name = true;
  for (fs::path at = full; at.has_relative_path(); at = at.parent_path(), own_name = false) {
    if (own_name && !name_too) continue;
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) continue;
      return Errno();
    }
    if (!S_ISLNK(st.st_mode)) continue;
    if (!own_name && (st.st_uid == 0 || st.st_uid == self)) continue;
    if (OthersMayWrite(at.parent_path())) return FileErr::PlantedLink;
  }
  return {};
}

}  // namespace

error_code CheckPlantedLinks(const fs::path& path) { return PlantedLinks(path, true); }

boost::system::result<UniqueFd> OpenFile(const fs::path& path, OpenMode mode) {
  if (const error_code planted = CheckPlantedLinks(path)) return planted;
  // O_NONBLOCK: opening a FIFO waits for its other end; a regular file ignores the flag, which
  // is cleared once the file is known to be one.
  int flags = O_CLOEXEC | O_NONBLOCK;
  // The check above looked at the name; between it and the open another account may still
  // put a link there, which the open then refuses.
  if (OthersMayWrite(path.parent_path())) flags |= O_NOFOLLOW;
  mode_t create_mode = 0;
  switch (mode) {
    case OpenMode::Read: flags |= O_RDONLY; break;
    case OpenMode::Write: flags |= O_WRONLY; break;
    case OpenMode::CreateNew: flags |= O_WRONLY | O_CREAT | O_EXCL; break;
    case OpenMode::Append: flags |= O_WRONLY | O_CREAT | O_APPEND; break;
    case OpenMode::CreateNewPrivate: flags |= O_WRONLY | O_CREAT | O_EXCL; break;
    case OpenMode::AppendPrivate: flags |= O_WRONLY | O_CREAT | O_APPEND; break;
  }
  if (mode == OpenMode::CreateNewPrivate || mode == OpenMode::AppendPrivate) create_mode = 0600;
  else if (flags & O_CREAT) create_mode = NewFileMode(path.parent_path());
  int raw;
  do raw = ::open(path.c_str(), flags, create_mode);
  while (raw < 0 && errno == EINTR);
  if (raw < 0) {
    if (errno == ELOOP && (flags & O_NOFOLLOW)) return FileErr::PlantedLink;
    // A FIFO opened for writing without a reader; a device or socket that cannot be opened.
    if (errno == ENXIO || errno == ENODEV || errno == EISDIR) {
      struct stat st {};
      if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return FileErr::NotRegularFile;
    }
    return Errno();
  }
  UniqueFd fd(raw);
  struct stat st {};
  if (::fstat(raw, &st) != 0) return Errno();
  if (!S_ISREG(st.st_mode)) return FileErr::NotRegularFile;
  const int status = ::fcntl(raw, F_GETFL);
  if (status < 0 || ::fcntl(raw, F_SETFL, status & ~O_NONBLOCK) != 0) return Errno();
  return fd;
}

boost::system::result<bool> TryLock(const UniqueFd& fd, bool exclusive) {
  int rc;
  do rc = ::flock(fd.Get(), (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB);
  while (rc != 0 && errno == EINTR);
  if (rc == 0) return true;
  if (errno == EWOULDBLOCK) return false;
  return {boost::system::in_place_error, Errno()};
}

boost::system::result<void> WriteAll(const UniqueFd& fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd.Get(), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Errno();
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

boost::system::result<std::uint64_t> FileSize(const UniqueFd& fd) {
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) return Errno();
  return static_cast<std::uint64_t>(st.st_size);
}

boost::system::result<UniqueFd> ReopenForReading(const UniqueFd& fd) {
  // The descriptor's link in /proc leads to the open file itself, also once no name does.
  const std::string link = "/proc/self/fd/" + std::to_string(fd.Get());
  const int raw = ::open(link.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (raw < 0) return {boost::system::in_place_error, Errno()};
  return UniqueFd(raw);
}

boost::system::result<bool> StillAtPath(const UniqueFd& fd, const std::filesystem::path& path) {
  struct stat open_st {};
  if (::fstat(fd.Get(), &open_st) != 0) return {boost::system::in_place_error, Errno()};
  if (open_st.st_nlink == 0) return false;
  struct stat path_st {};
  if (::stat(path.c_str(), &path_st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return {boost::system::in_place_error, Errno()};
  }
  return open_st.st_dev == path_st.st_dev && open_st.st_ino == path_st.st_ino;
}

boost::system::result<std::string> ReadAt(const UniqueFd& fd, std::uint64_t offset,
                                          std::uint64_t length) {
  std::string out(static_cast<std::size_t>(length), '\0');
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::pread(fd.Get(), out.data() + done, out.size() - done,
                        static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Errno();
    }
    if (n == 0) return Errno(EIO);
    done += static_cast<std::size_t>(n);
  }
  return out;
}

boost::system::result<void> Sync(const UniqueFd& fd) {
  if (::fsync(fd.Get()) != 0) return Errno();
  return {};
}

namespace {

// A temporary file beside `target` (hidden, never a name the folder's readers take), created
// with `create_mode`, holding `data` written and synced, and closed. Its path, or the error
// after it was removed again.
boost::system::result<fs::path> WriteTemporaryFile(const fs::path& target, std::string_view data,
                                                   mode_t create_mode, const struct stat* keep,
                                                   mode_t keep_mask) {
  const fs::path folder = target.parent_path();
  UniqueFd fd;
  fs::path temp;
  for (int attempt = 0; attempt < 10 && !fd; ++attempt) {
    // At most 1 + 200 + 5 + 12 bytes: the target's name may use the whole 255.
    temp = folder / ("." + target.filename().string().substr(0, 200) + ".tmp-" + RandomSuffix());
    int raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, create_mode);
    if (raw >= 0) fd = UniqueFd(raw);
    else if (errno != EEXIST) return Errno();
  }
  if (!fd) return Errno(EEXIST);

  auto fail = [&](error_code ec) {
    fd = UniqueFd();
    ::unlink(temp.c_str());
    return ec;
  };
  if (keep != nullptr) {
    // Keep what administrators set on the file: its mode and, where we may, its owner.
    if (::fchmod(fd.Get(), keep->st_mode & keep_mask) != 0) return fail(Errno());
    if (::geteuid() == 0) (void)::fchown(fd.Get(), keep->st_uid, keep->st_gid);
  }
  if (auto r = WriteAll(fd, data); !r) return fail(r.error());
  if (auto r = Sync(fd); !r) return fail(r.error());
  if (auto ec = fd.Close()) return fail(ec);
  return temp;
}

}  // namespace

boost::system::result<void> ReplaceFile(const fs::path& target_in, std::string_view data,
                                        FileAccess access) {
  fs::path target = target_in;
  struct stat st {};
  bool exists = ::lstat(target.c_str(), &st) == 0;
  // A link another account may have planted is neither followed nor replaced: the write is
  // refused as a read of it is, and whatever it named is not touched.
  if (const error_code planted = PlantedLinks(target, false)) return planted;
  if (exists && S_ISLNK(st.st_mode) && OthersMayWrite(target.parent_path())) {
    return FileErr::PlantedLink;
  } else if (exists && S_ISLNK(st.st_mode)) {
    std::error_code ec;
    target = fs::weakly_canonical(target_in, ec);
    if (ec) return Errno(ec.value());
    exists = ::stat(target.c_str(), &st) == 0;
  }
  const fs::path folder = target.parent_path();

  // Never more open than the file will be: another account must not open the temporary file
  // while it is wider and read what is written into it later.
  const mode_t keep_mask = access == FileAccess::Private ? 07700 : 07777;
  const mode_t create_mode = access == FileAccess::Private ? 0600
                             : exists                      ? (st.st_mode & 0666)
                                                           : NewFileMode(folder);
  auto temp = WriteTemporaryFile(target, data, create_mode, exists ? &st : nullptr, keep_mask);
  if (!temp) return temp.error();
  if (::rename(temp->c_str(), target.c_str()) != 0) {
    const error_code ec = Errno();
    ::unlink(temp->c_str());
    return ec;
  }
  (void)SyncFolder(folder);  // the data is safe already; only the name could be older
  return {};
}

boost::system::result<void> CreateWholeFile(const fs::path& target, std::string_view data,
                                            FileAccess access) {
  const fs::path folder = target.parent_path();
  const mode_t create_mode = access == FileAccess::Private ? 0600 : NewFileMode(folder);
  auto temp = WriteTemporaryFile(target, data, create_mode, nullptr, 0);
  if (!temp) return temp.error();
  // Renamed only where no file is: an existing one, even one that appeared meanwhile, stays.
  int renamed = ::renameat2(AT_FDCWD, temp->c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
  if (renamed != 0 && (errno == EINVAL || errno == ENOSYS)) {
    // A file system without that rename: a second link fails the same way on an existing name.
    renamed = ::link(temp->c_str(), target.c_str());
  }
  const error_code ec = renamed != 0 ? Errno() : error_code();
  ::unlink(temp->c_str());  // after a link the name stays; after a rename nothing is there
  if (ec) return ec;
  (void)SyncFolder(folder);
  return {};
}

boost::system::result<void> CreatePrivateDirectory(const fs::path& path) {
  std::error_code ec;
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
  if (ec) return Errno(ec.value());
  // mkdir's mode goes through the umask, which only ever takes bits away from 0700.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return Errno();
  return {};
}

boost::system::result<void> SyncFile(const fs::path& path) {
  auto fd = OpenFile(path, OpenMode::Read);
  if (!fd) return fd.error();
  return Sync(*fd);
}

boost::system::result<void> RemoveFile(const fs::path& path) {
  if (::unlink(path.c_str()) != 0) return Errno();
  return {};
}

bool MayWriteFolder(const fs::path& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  // AT_EACCESS: the effective ids decide, as they do when the file is created.
  return ::faccessat(AT_FDCWD, path.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

void SleepMs(unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace platform
