#include "Manager/MigrateFromBrd6/brd6_checks.h"

#include <cstdint>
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
  std::error_code ec;
  if (!fs::is_regular_file(fs::status(path, ec))) {
    const fs::path folder = path.parent_path();
    return CheckFolder(folder, folder, log);
  }
  // Opened for writing without creating or truncating it. Our programs lock the files they
  // write; a lock held elsewhere means another program has the file open for writing.
  auto file = platform::OpenFile(path, platform::OpenMode::Write);
  bool writable = false;
  if (file) {
    auto locked = platform::TryLock(*file, true);
    writable = locked && *locked;
  }
  return Result(writable, path, log);
}

std::size_t CountKeywordSections(std::string_view text) {
  return CountLines(text, [](std::string_view line) { return line.starts_with('#'); });
}

std::size_t CountFilterListEntries(std::string_view text) {
  return CountLines(text, [](std::string_view line) { return !line.empty(); });
}

}  // namespace brd6
