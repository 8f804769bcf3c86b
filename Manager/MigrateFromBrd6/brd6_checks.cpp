#include "Manager/MigrateFromBrd6/brd6_checks.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>
#include <string>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "Manager/common/console_files.h"
#include "Manager/common/res_strings.h"
#include "core/core_common.h"
#include "core/service_control.h"
#include "platform/file.h"
#include "platform/instance_lock.h"
#include "platform/process.h"
#include "platform/service_manager.h"
#include "platform/win32_errors.h"

namespace brd6 {
namespace {

namespace fs = std::filesystem;
using platform::ServiceState;

constexpr std::uint32_t kNotInstalled = 21456;
constexpr std::uint32_t kAlreadyStopped = 21457;
constexpr std::uint32_t kStopping = 21458;
constexpr std::uint32_t kFailedToStop = 21459;
constexpr std::uint32_t kStopped = 21460;
constexpr std::uint32_t kWritable = 21468;
constexpr std::uint32_t kNotWritable = 21469;
constexpr std::uint32_t kWouldStop = 21470;

constexpr std::string_view kBrd6ServiceAbsent = "\tService {} is not installed on this computer.";
constexpr std::string_view kCollectorNotRunning =
    "\tService {} is not installed and no collector is running.";
constexpr std::string_view kRunsOutside =
    "\t{} is running outside the service manager (process {}{}). Stop it with: {}";
constexpr std::string_view kOutsideWouldWait =
    "\t{} is running outside the service manager (process {}{}); the migration waits for it "
    "to be stopped. Stop it with: {}";
constexpr std::string_view kOutsideEnded = "\t{} has stopped.";
constexpr std::string_view kOutsideStillRuns = "ERROR: {} is still running (process {}).";
constexpr std::chrono::milliseconds kOutsidePoll{250};

// The process of a collector that runs without our service manager (a systemd unit, "run"):
// the holder of the collector's instance lock; 0 when there is none. Only the collector has a
// lock the migration must look for.
int RunningOutside(std::string_view name) {
  if (name != kCollectorServiceName) return 0;
  return platform::InstanceLock::Holder(core::GetCollectorLockFile());
}

struct OutsideInstance {
  std::string unit_note;  // ", systemd unit x.service" or empty
  std::string stop_command;
};

OutsideInstance Describe(std::string_view name, int pid) {
  const std::string unit = platform::SystemdUnitOf(pid);
  if (!unit.empty()) return {", systemd unit " + unit, "systemctl stop " + unit};
  return {"", fmt::format("kill -TERM {} (Ctrl+C where \"{} run\" runs in a terminal)", pid, name)};
}

// Tells how to stop the collector running outside the service manager and waits up to `limit`
// for it to end. The lines never claim a stop this process did not see.
bool AwaitOutsideStop(std::string_view name, int pid, const LogSink& log,
                      std::chrono::milliseconds limit) {
  const OutsideInstance outside = Describe(name, pid);
  log(fmt::format(fmt::runtime(kRunsOutside), name, pid, outside.unit_note, outside.stop_command));
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const int holder = RunningOutside(name);
    if (holder == 0) {
      log(fmt::format(fmt::runtime(kOutsideEnded), name));
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      log(fmt::format(fmt::runtime(kOutsideStillRuns), name, holder));
      return false;
    }
    std::this_thread::sleep_for(kOutsidePoll);
  }
}

// The service's state, or nothing when it is not installed (or its record cannot be read,
// which the service manager would answer the same way).
std::optional<ServiceState> InstalledState(std::string_view name) {
  auto status = platform::QueryServiceStatus(name);
  if (!status) return std::nullopt;
  return status->state;
}

// Logs the line for a service that is not installed; true when that is no error.
bool ReportNotInstalled(std::string_view name, const LogSink& log) {
  if (name == kBrd6ServiceName) {
    log(fmt::format(fmt::runtime(kBrd6ServiceAbsent), name));
    return true;
  }
  log(FormatResString(kNotInstalled, name));
  return false;
}

bool Result(bool writable, const fs::path& shown, const LogSink& log) {
  log(FormatResString(writable ? kWritable : kNotWritable, shown.string()));
  return writable;
}

constexpr std::string_view kServerCannotRead =
    "ERROR: The server's account {} cannot read {} ({}, mode {:04o}, owner {}:{}). Give that "
    "account read access to it (or remove it, so that the migration creates it).";
constexpr std::string_view kServerWouldNotRead =
    "\tERROR: not readable by the server's account {} once written \u2014 {} (mode {:04o}, "
    "owner {}:{})";

// The account the server runs as: the owner of the data folder, which the services create and
// write (the installation guide hands it to the service account), with that account's groups.
struct ServerAccount {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
  std::string name;
};

ServerAccount TheServerAccount() {
  ServerAccount account;
  struct stat st {};
  if (::stat(core::GetDataDir().c_str(), &st) != 0) return account;  // root: reads everything
  account.uid = st.st_uid;
  account.gid = st.st_gid;
  account.groups.push_back(st.st_gid);
  std::vector<char> buffer(16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(st.st_uid, &pw, buffer.data(), buffer.size(), &found) == 0 && found) {
    account.name = found->pw_name;
    int count = 64;
    std::vector<gid_t> groups(count);
    if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0 && count > 64) {
      groups.resize(count);
      ::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count);
    }
    groups.resize(std::max(count, 0));
    account.groups.insert(account.groups.end(), groups.begin(), groups.end());
  } else {
    account.name = "uid " + std::to_string(st.st_uid);
  }
  return account;
}

// Whether the account is granted `bit` (4 read, 1 search) by a mode and owner (root always is).
bool Grants(const ServerAccount& account, mode_t mode, uid_t uid, gid_t gid, mode_t bit) {
  if (account.uid == 0) return true;
  if (account.uid == uid) return (mode & (bit << 6)) != 0;
  if (std::find(account.groups.begin(), account.groups.end(), gid) != account.groups.end())
    return (mode & (bit << 3)) != 0;
  return (mode & bit) != 0;
}

// Whether the account may search every folder from `folder` up to the root. Folders the run
// has yet to create are not judged (they get the services' modes).
bool ReachesFolder(const ServerAccount& account, const fs::path& folder) {
  for (fs::path p = folder; !p.empty();) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) {
      if (errno != ENOENT) return false;
    } else if (!Grants(account, st.st_mode, st.st_uid, st.st_gid, 1)) {
      return false;
    }
    fs::path parent = p.parent_path();
    if (parent == p) break;
    p = std::move(parent);
  }
  return true;
}

mode_t CurrentUmask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// The mode and owner the run's whole-file write gives a file in `folder` (`old`: the file it
// replaces, null for a new one): a replaced file keeps its mode, and its owner when the run is
// root; a new one gets the folder's new-file mode under the umask; a new owner's group is the
// folder's when that has the setgid bit.
struct Outcome {
  mode_t mode;
  uid_t uid;
  gid_t gid;
};
Outcome WrittenFile(const fs::path& folder, const struct stat* old) {
  struct stat dir {};
  const bool dir_known = ::stat(folder.c_str(), &dir) == 0;
  const gid_t new_gid = dir_known && (dir.st_mode & S_ISGID) ? dir.st_gid : ::getegid();
  if (old != nullptr) {
    if (::geteuid() == 0) return {static_cast<mode_t>(old->st_mode & 0666), old->st_uid, old->st_gid};
    return {static_cast<mode_t>(old->st_mode & 0666), ::geteuid(), new_gid};
  }
  const mode_t base = dir_known && (dir.st_mode & 077) == 0 ? 0600 : 0666;
  return {static_cast<mode_t>(base & ~CurrentUmask()), ::geteuid(), new_gid};
}

// The dry run's check that the server's account will read the file the run writes.
bool PredictServerReads(const fs::path& file, const fs::path& folder, const struct stat* old,
                        const LogSink& log) {
  const ServerAccount account = TheServerAccount();
  const Outcome outcome = WrittenFile(folder, old);
  if (Grants(account, outcome.mode, outcome.uid, outcome.gid, 4) && ReachesFolder(account, folder))
    return true;
  log(fmt::format(fmt::runtime(kServerWouldNotRead), account.name, file.string(), outcome.mode,
                  outcome.uid, outcome.gid));
  return false;
}

std::string SystemMessage(int code) { return std::generic_category().message(code); }

// Not writable, with the reason after the path.
bool NotWritable(const fs::path& path, std::string_view reason, const LogSink& log) {
  log(FormatResString(kNotWritable, path.string() + " (" + std::string(reason) + ")"));
  return false;
}

bool CheckFolder(const fs::path& folder, const fs::path& shown, const LogSink& log) {
  std::error_code ec;
  if (fs::is_directory(fs::status(folder, ec)))
    return Result(core::CanWriteFolder(folder), shown, log);
  // The nearest ancestor that exists decides: the migration creates the folders below it.
  for (fs::path candidate = folder; !candidate.empty();) {
    const fs::file_status status = fs::status(candidate, ec);
    if (!ec && fs::exists(status)) return Result(core::CanWriteFolder(candidate), shown, log);
    fs::path parent = candidate.parent_path();
    if (parent == candidate) break;
    candidate = std::move(parent);
  }
  return Result(false, shown, log);
}

template <class Predicate>
std::size_t CountLines(std::string_view text, Predicate counts) {
  constexpr std::string_view kBlanks = " \t\v\f";
  std::size_t n = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    const std::size_t first = line.find_first_not_of(kBlanks);
    line = first == std::string_view::npos
               ? std::string_view{}
               : line.substr(first, line.find_last_not_of(kBlanks) - first + 1);
    if (counts(line)) ++n;
    start = text.find_first_not_of("\r\n", end);
    if (start == std::string_view::npos) break;
  }
  return n;
}

}  // namespace

bool EnsureServiceStopped(std::string_view name, const LogSink& log,
                          std::chrono::milliseconds limit) {
  const auto state = InstalledState(name);
  if (!state || *state == ServiceState::Stopped) {
    if (const int pid = RunningOutside(name); pid != 0)
      return AwaitOutsideStop(name, pid, log, limit);
    if (!state && name == kCollectorServiceName) {
      log(fmt::format(fmt::runtime(kCollectorNotRunning), name));
      return true;
    }
  }
  if (!state) return ReportNotInstalled(name, log);
  if (*state == ServiceState::Stopped) {
    log(FormatResString(kAlreadyStopped, name));
    return true;
  }

  // Starting and stopping count as running: a service half-way through either still holds
  // the files the migration is about to change.
  log(FormatResString(kStopping, name));
  boost::system::error_code ec;
  if (*state != ServiceState::StopPending) {
    if (auto sent = platform::ControlService(name, platform::ServiceControl::Stop); !sent) {
      // It may have begun to stop, or stopped, since its state was read: then wait.
      if (sent.error() != platform::Win32Err::ServiceCannotAcceptCtrl &&
          sent.error() != platform::Win32Err::ServiceNotActive)
        ec = sent.error();
    }
  }
  if (!ec) ec = core::WaitServiceState(name, ServiceState::Stopped, limit);

  bool still_running = false;
  if (!ec) {
    const auto after = InstalledState(name);
    still_running = after && *after != ServiceState::Stopped;
  }
  if (ec || still_running) {
    log(FormatResString(kFailedToStop, name, static_cast<std::int32_t>(ec.value())));
    return false;
  }
  log(FormatResString(kStopped, name));
  return true;
}

bool CheckServiceRunning(std::string_view name, const LogSink& log) {
  const auto state = InstalledState(name);
  if (!state || *state == ServiceState::Stopped) {
    if (const int pid = RunningOutside(name); pid != 0) {
      const OutsideInstance outside = Describe(name, pid);
      log(fmt::format(fmt::runtime(kOutsideWouldWait), name, pid, outside.unit_note,
                      outside.stop_command));
      return true;
    }
    if (!state && name == kCollectorServiceName) {
      log(fmt::format(fmt::runtime(kCollectorNotRunning), name));
      return true;
    }
  }
  if (!state) return ReportNotInstalled(name, log);
  log(FormatResString(*state == ServiceState::Stopped ? kAlreadyStopped : kWouldStop, name));
  return true;
}

bool CheckWritable(const fs::path& path, bool is_folder, const LogSink& log) {
  if (is_folder) return CheckFolder(path, path, log);
  // The file as the whole-file write (platform::ReplaceFile) meets it.
  // The folders on the way (the file's own name is handled below, as the write does).
  if (const boost::system::error_code planted = platform::CheckPlantedLinks(path.parent_path()))
    return NotWritable(path, planted.message(), log);
  fs::path target = path;
  struct stat st {};
  bool exists = ::lstat(target.c_str(), &st) == 0;
  if (exists && S_ISLNK(st.st_mode)) {
    if (platform::OthersMayWrite(path.parent_path())) {
      // A link another account may have planted: the write refuses it, as a read does.
      const boost::system::error_code planted = platform::FileErr::PlantedLink;
      return NotWritable(path, planted.message(), log);
    } else {
      std::error_code ec;
      target = fs::weakly_canonical(path, ec);  // the write follows it
      if (ec) return NotWritable(path, ec.message(), log);
      exists = ::stat(target.c_str(), &st) == 0;
    }
  }
  const fs::path folder = target.parent_path();
  if (!exists) {
    if (!CheckFolder(folder, folder, log)) return false;
    return PredictServerReads(path, folder, nullptr, log);
  }
  // A folder cannot be replaced by a file.
  if (S_ISDIR(st.st_mode)) return NotWritable(path, SystemMessage(EISDIR), log);
  // The run keeps the file's content to put it back if it stops; what it cannot read it does
  // not replace.
  if (S_ISREG(st.st_mode) && ::faccessat(AT_FDCWD, target.c_str(), R_OK, AT_EACCESS) != 0)
    return NotWritable(path, "cannot be read to be put back if the run stops: " +
                                 SystemMessage(errno), log);
  // The new content is written beside it and renamed over it: the folder decides, not the
  // file's own mode. Our programs lock the files they write; a lock held elsewhere means
  // another program has the file open for writing.
  bool writable = platform::MayWriteFolder(folder);
  if (writable && S_ISREG(st.st_mode)) {
    if (auto file = platform::OpenFile(target, platform::OpenMode::Read)) {
      auto locked = platform::TryLock(*file, true);
      writable = locked && *locked;
    }
  }
  if (!Result(writable, path, log)) return false;
  return PredictServerReads(path, folder, &st, log);
}

bool CheckServerCanRead(const fs::path& file, const LogSink& log) {
  const ServerAccount account = TheServerAccount();
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) {
    log(fmt::format(fmt::runtime(kServerCannotRead), account.name, file.string(),
                    SystemMessage(errno), 0, 0, 0));
    return false;
  }
  const bool reads = S_ISREG(st.st_mode) && Grants(account, st.st_mode, st.st_uid, st.st_gid, 4) &&
                     ReachesFolder(account, file.parent_path());
  if (reads) return true;
  log(fmt::format(fmt::runtime(kServerCannotRead), account.name, file.string(),
                  S_ISREG(st.st_mode) ? "no read access" : "not a regular file",
                  st.st_mode & 07777, st.st_uid, st.st_gid));
  return false;
}

std::size_t CountKeywordSections(std::string_view text) {
  return CountLines(text, [](std::string_view line) { return line.starts_with('#'); });
}

std::size_t CountFilterListEntries(std::string_view text) {
  return CountLines(text, [](std::string_view line) { return !line.empty(); });
}

}  // namespace brd6
