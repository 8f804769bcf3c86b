#pragma once
// Files with the sharing rules the services rely on. A writer that appends or creates a file
// holds an exclusive advisory lock on it while it writes; readers and deletes take the lock
// shared or exclusive and retry while another of our processes holds it (the "sharing
// violation" of the original design). Whole-file replacements go through a temporary file and
// a rename, so no reader ever sees half a file and a crash leaves the old one.
// Modes: a new file gets 0666 less the process's umask, except in a folder closed to group and
// others (mode xx00, such as the secrets, certificates and users folders), where it is the
// owner's alone (0600) whatever the umask. An existing file keeps its mode, also when it is
// replaced whole.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <boost/system/result.hpp>

namespace platform {

// Owns one file descriptor; closes it once (never retried on EINTR: the descriptor is gone).
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int Get() const noexcept { return fd_; }
  int Release() noexcept { return std::exchange(fd_, -1); }
  explicit operator bool() const noexcept { return fd_ >= 0; }
  // Closes now and reports a failed close (which can mean lost data on some file systems).
  boost::system::error_code Close() noexcept;

 private:
  int fd_ = -1;
};

enum class FileErr {
  NotRegularFile = 1,  // "Not a regular file"
  // "A symbolic link in a folder other accounts may write": see OpenFile.
  PlantedLink = 2,
};

// Category "file": 1 "Not a regular file", 2 "A symbolic link in a folder other accounts may
// write", any other "Unknown".
const boost::system::error_category& FileErrCat() noexcept;

inline boost::system::error_code make_error_code(FileErr e) noexcept {
  return {static_cast<int>(e), FileErrCat()};
}

enum class OpenMode {
  Read,              // existing file, read only
  Write,             // existing file, write only; nothing is created or truncated
  CreateNew,         // fails with EEXIST when the file exists
  Append,            // created when missing; every write goes to the end
  CreateNewPrivate,  // as CreateNew, and the file is the owner's alone (0600) wherever it is
  AppendPrivate,     // as Append, and a file it creates is the owner's alone (0600)
};

// Who may open a file that a whole-file write creates or replaces.
enum class FileAccess {
  Inherit,  // as the folder allows (see the modes above); a replaced file keeps its mode
  // The owner's alone (0600) from the moment it exists, wherever it lies, for files that hold
  // keys or passwords in clear: a replaced file loses any group and other bits it had, and no
  // wider temporary file ever exists, so no later chmod is needed to close a window.
  Private,
};

// Opens a regular file (a symbolic link to one included). The open never waits: a FIFO,
// socket, device or folder in the file's place is FileErr::NotRegularFile (a FIFO without a
// writer would otherwise block the caller in open() for good).
// A link that another account may have planted is never followed (FileErr::PlantedLink): the
// file's own name when its folder is writable by group or others or owned by another account
// (OthersMayWrite), and a
// folder on the way that is a link in such a folder unless root or this process's user owns
// the link (a link cannot be changed in place, only replaced, and the replacement would be
// the other account's). So a member of the data folder's group cannot make the services read
// or write a file of a folder closed to that group through a name in a folder open to it.
boost::system::result<UniqueFd> OpenFile(const std::filesystem::path& path, OpenMode mode);

// Takes the advisory lock without waiting. False when another opener holds a conflicting one.
boost::system::result<bool> TryLock(const UniqueFd& fd, bool exclusive);

boost::system::result<void> WriteAll(const UniqueFd& fd, std::string_view data);
boost::system::result<std::uint64_t> FileSize(const UniqueFd& fd);
// The open file once more, for reading, whatever its name has become (removed or renamed
// included); for a descriptor opened for writing only.
boost::system::result<UniqueFd> ReopenForReading(const UniqueFd& fd);
// Whether the open file is still the file at `path`: false when it has been removed (no name
// links to it any more) or when `path` names another file or nothing (it was renamed, or
// replaced); the system's error when the file or the path cannot be examined otherwise.
boost::system::result<bool> StillAtPath(const UniqueFd& fd, const std::filesystem::path& path);
// Exactly `length` bytes from `offset`; fewer (the file shrank) is an input/output error.
boost::system::result<std::string> ReadAt(const UniqueFd& fd, std::uint64_t offset,
                                          std::uint64_t length);
boost::system::result<void> Sync(const UniqueFd& fd);

// Replaces `target` whole with `data`: a temporary file in the same folder (same mode and owner
// as the file it replaces), written and synced, then renamed over the target and the folder
// synced. On any failure the target is unchanged and the temporary file removed. A symbolic
// link as target is followed, so the link stays, unless another account may have planted it
// (see OpenFile): then the write is refused (FileErr::PlantedLink) as a read is, and the link
// and the file it named stay untouched.
boost::system::result<void> ReplaceFile(const std::filesystem::path& target,
                                        std::string_view data,
                                        FileAccess access = FileAccess::Inherit);

// Creates `target` holding `data` when no file of that name exists (EEXIST otherwise, and the
// existing file stays as it is). The file appears whole: it is written and synced under a
// temporary name in the same folder, then moved to its name, so a reader never sees it empty or
// partly written. On any failure no file is left behind.
boost::system::result<void> CreateWholeFile(const std::filesystem::path& target,
                                            std::string_view data,
                                            FileAccess access = FileAccess::Inherit);

// Creates the folder for its owner alone (0700, whatever the umask), its missing parents as
// usual. A folder that exists already is success and keeps its mode.
boost::system::result<void> CreatePrivateDirectory(const std::filesystem::path& path);

// True when accounts other than this process's may create, replace or delete names in the
// folder (a link to one followed): it is writable by its group or by others, or an account
// other than root and this process's user owns it (and may open it to itself at any time);
// false when none of that holds or the folder cannot be examined.
bool OthersMayWrite(const std::filesystem::path& folder);

// FileErr::PlantedLink when a component of `path` is a link another account may have planted
// (see OpenFile), the system's error when a name on the way cannot be examined; nothing
// otherwise, a missing file included. For openers that do not go through OpenFile.
boost::system::error_code CheckPlantedLinks(const std::filesystem::path& path);

// Syncs an existing file (a finished archive before its source goes).
boost::system::result<void> SyncFile(const std::filesystem::path& path);

boost::system::result<void> RemoveFile(const std::filesystem::path& path);

// True when `path` is an existing folder (a link to one included) in which this process, with
// its effective user and groups, may create and delete files: write and search access as the
// kernel grants them (a read-only mount says no). Anything else, or a failed check, is false.
bool MayWriteFolder(const std::filesystem::path& path);

// Sleeps the calling thread.
void SleepMs(unsigned ms);

}  // namespace platform

template <>
struct boost::system::is_error_code_enum<platform::FileErr> : std::true_type {};
