#include "core/process.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

#include "platform/win32_errors.h"

namespace core {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;
using platform::WaitStatus;

// A stop request is seen at most this late.
constexpr milliseconds kStopSlice{100};
// How long a killed process group gets to disappear before we give up waiting for it.
constexpr milliseconds kKillWait{5000};
// How long a program may take to end after SIGTERM before it is killed.
constexpr milliseconds kTermGrace{2000};
constexpr std::uint32_t kInvalidParameter = 22;

std::string_view Trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

std::uint32_t Number(const boost::system::error_code& ec) {
  return static_cast<std::uint32_t>(ec.value());
}

std::uint32_t StartAndWait(std::string_view command_line, const std::filesystem::path& folder,
                           const platform::Account* run_as, std::uint32_t timeout_ms,
                           std::stop_token stop) {
  const std::vector<std::string> argv = platform::SplitCommandLine(command_line);
  if (argv.empty() || argv[0].empty()) return kInvalidParameter;
  auto started = platform::Process::Start(argv, folder, run_as);
  if (!started) return Number(started.error());
  auto code = Process(std::move(*started)).Wait(timeout_ms, std::move(stop));
  return code ? *code : Number(code.error());
}

}  // namespace

AccountName ParseAccountName(std::string_view account) {
  const std::string_view text = Trim(account);
  if (text.empty()) return {};
  if (const std::size_t slash = text.find('\\'); slash != std::string_view::npos) {
    const std::string_view domain = Trim(text.substr(0, slash));
    return {std::string(Trim(text.substr(slash + 1))), std::string(domain.empty() ? "." : domain),
            false};
  }
  const std::size_t at = text.find('@');
  if (at != std::string_view::npos && at != 0 && at != text.size() - 1)
    return {std::string(text), "", true};
  return {std::string(text), ".", false};
}

AccountName SplitAccountName(std::string_view user, std::string_view domain) {
  user = Trim(user);
  domain = Trim(domain);
  if (user.find_first_of("\\@") != std::string_view::npos) return ParseAccountName(user);
  if (domain.empty() || domain == ".") return ParseAccountName(user);
  return {std::string(user), std::string(domain), false};
}

boost::system::result<WaitStatus> WaitWithStop(int handle, std::uint32_t timeout_ms,
                                               std::stop_token stop) {
  const bool infinite = timeout_ms == kInfinite;
  const milliseconds timeout(timeout_ms);
  if (!stop.stop_possible())
    return platform::WaitHandle(handle, infinite ? milliseconds(-1) : timeout);

  const Clock::time_point start = Clock::now();
  for (;;) {
    if (stop.stop_requested()) return WaitStatus::TimedOut;
    milliseconds slice = kStopSlice;
    if (!infinite) {
      const auto left = timeout - std::chrono::duration_cast<milliseconds>(Clock::now() - start);
      slice = std::clamp(left, milliseconds(0), kStopSlice);
    }
    auto status = platform::WaitHandle(handle, slice);
    if (!status || *status == WaitStatus::Signalled) return status;
    if (!infinite && Clock::now() - start >= timeout) return WaitStatus::TimedOut;
  }
}

boost::system::result<std::uint32_t> Process::Wait(std::uint32_t timeout_ms,
                                                   std::stop_token stop) && {
  platform::Process process = std::move(process_);  // gone, and reaped, when this returns
  auto status = WaitWithStop(process.Handle(), timeout_ms == 0 ? kInfinite : timeout_ms, stop);
  if (!status) return status.error();  // the process object kills and reaps it on its way out
  if (*status == WaitStatus::Signalled) return process.Reap();
  // The group, not just the program: a shell's children would otherwise run on unseen. First
  // the polite request, so a program can remove its temporary files; then, after a short
  // grace, the kill that cannot be refused.
  process.TerminateGroup();
  auto ended = platform::WaitHandle(process.Handle(), kTermGrace);
  if (ended && *ended == WaitStatus::TimedOut) {
    process.KillGroup();
    ended = platform::WaitHandle(process.Handle(), kKillWait);
  }
  if (!ended) return ended.error();
  if (*ended == WaitStatus::Signalled) (void)process.Reap();
  if (stop.stop_requested()) return platform::Win32Err::Cancelled;
  return platform::Win32Err::Timeout;
}

std::uint32_t RunProcess(std::string_view command_line, std::uint32_t timeout_ms,
                         [[maybe_unused]] bool no_window, std::stop_token stop,
                         const std::filesystem::path& working_folder) {
  // no_window hides a console program's window; on Linux a program started here has no
  // window of its own, and its output goes where ours goes either way.
  return StartAndWait(command_line, working_folder, nullptr, timeout_ms, std::move(stop));
}

boost::system::result<Process> StartProcessAsUser(std::string_view command_line,
                                                  std::string_view user, std::string_view domain,
                                                  std::string_view password,
                                                  const std::filesystem::path& working_folder) {
  const AccountName name = SplitAccountName(user, domain);
  std::optional<platform::Account> account;
  if (!name.user.empty()) {
    if (!platform::CanRunAsOtherAccounts()) return platform::Win32Err::PrivilegeNotHeld;
    // Linux accounts have no domain part. The domain of "DOMAIN\user" is not used: the
    // account is "user". A principal name stays whole, "user@domain", which is how
    // directory-backed accounts (SSSD, winbind) are named on Linux.
    auto found = platform::LookupAccount(name.user);
    if (!found) return platform::Win32Err::LogonFailure;
    if (!platform::VerifyPassword(found->name, password)) return platform::Win32Err::LogonFailure;
    account = std::move(*found);
  }
  const std::vector<std::string> argv = platform::SplitCommandLine(command_line);
  if (argv.empty() || argv[0].empty())
    return boost::system::error_code(static_cast<int>(kInvalidParameter),
                                     boost::system::system_category());
  auto started = platform::Process::Start(argv, working_folder, account ? &*account : nullptr);
  if (!started) return started.error();
  return Process(std::move(*started));
}

std::uint32_t RunProcessAsUser(std::string_view command_line, std::string_view user,
                               std::string_view domain, std::string_view password,
                               std::uint32_t timeout_ms, std::stop_token stop,
                               const std::filesystem::path& working_folder) {
  auto started = StartProcessAsUser(command_line, user, domain, password, working_folder);
  if (!started) return Number(started.error());
  auto code = std::move(*started).Wait(timeout_ms, std::move(stop));
  return code ? *code : Number(code.error());
}

}  // namespace core
