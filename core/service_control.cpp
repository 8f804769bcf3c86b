/*
 * Turns requests to the service manager into blocking calls with one error code as their result.
 * Start and stop first query the state, return early when it is already reached, else send the
 * request and poll in WaitServiceState.
 */
#include "core/service_control.h"

#include <thread>

#include "platform/win32_errors.h"

namespace core {

using boost::system::error_code;
using platform::ServiceState;
using platform::Win32Err;

bool QueryCollectorService(std::string_view name) {
  auto status = platform::QueryServiceStatus(name);
  // A failed query also gives false, so false does not prove that the service is stopped.
  return status && status->state == ServiceState::Running;
}

error_code StartCollectorService(std::string_view name) {
  auto status = platform::QueryServiceStatus(name);
  if (!status) return status.error();
  if (status->state == ServiceState::Running) return {};
  if (auto r = platform::StartService(name); !r) return r.error();
  return WaitServiceState(name, ServiceState::Running);
}

error_code StopCollectorService(std::string_view name) {
  auto status = platform::QueryServiceStatus(name);
  if (!status) return status.error();
  if (status->state == ServiceState::Stopped) return {};
  if (auto r = platform::ControlService(name, platform::ServiceControl::Stop); !r)
    return r.error();
  return WaitServiceState(name, ServiceState::Stopped);
}

error_code SetCollectorStartup(std::string_view name, bool automatic) {
  platform::ServiceConfigChange change;
  change.start_type =
      automatic ? platform::ServiceStartType::Auto : platform::ServiceStartType::Demand;
  if (auto r = platform::ChangeServiceConfig(name, change); !r) return r.error();
  return {};
}

error_code WaitServiceState(std::string_view name, ServiceState wanted,
                            std::chrono::milliseconds limit, std::chrono::milliseconds poll) {
  // The steady clock keeps the limit right when the system time is changed.
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    auto status = platform::QueryServiceStatus(name);
    if (!status) return status.error();
    if (status->state == wanted) return {};
    // Tested only when waiting for RUNNING, so a service that died ends the wait at once instead
    // of using up the limit.
    if (wanted == ServiceState::Running && status->state == ServiceState::Stopped) {
      // Code 0 would read as success in an error_code, so it is replaced; an exit code of 1064 is
      // returned as 1064.
      if (status->exit_code == 0) return Win32Err::ServiceNotActive;
      // Our own numbers stay in our category; other exit codes are the service's own.
      return {static_cast<int>(status->exit_code), platform::Win32ErrCat()};
    }
    // Checked after the query, so even a zero limit looks at the state once.
    if (std::chrono::steady_clock::now() - start >= limit) return Win32Err::Timeout;
    std::this_thread::sleep_for(poll);
  }
}

}  // namespace core
