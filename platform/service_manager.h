#pragma once
// The service manager: installed services, their start and stop, and the side of a service
// program that talks to it. One JSON record per service ("NAME.service.json") lies in the
// "services" folder of the data folder, with the state file its supervisor keeps
// ("NAME.state.json": state, pids, exit code) and the program's output ("NAME.log").
//
// A start launches the program detached (own session, no terminal, output to its log) with
// the argument kServiceModeArg and the service name. RunServiceDispatcher in that process
// becomes the service's supervisor: it starts the program again as the service proper, keeps
// the state file, passes the STOP control on as SIGTERM and applies the failure actions when
// the service ends without having reported SERVICE_STOPPED. Result numbers are Win32Err values
// (1060 not installed, 1062 not active, 1073 exists, ...) or system errors.
// Any thread may call the management functions; none keeps state in this process.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/system/result.hpp>

namespace platform {

enum class ServiceState : std::uint32_t {
  Stopped = 1,
  StartPending = 2,
  StopPending = 3,
  Running = 4,
};

enum class ServiceStartType : std::uint32_t { Auto = 2, Demand = 3, Disabled = 4 };

enum class ServiceActionType : std::uint32_t { None = 0, Restart = 1 };

struct ServiceAction {
  ServiceActionType type = ServiceActionType::None;
  std::uint32_t delay_ms = 0;
};

// The n-th failure within the reset period takes actions[n-1]; later failures repeat the last
// action. The failure count starts again after reset_period_s seconds without a failure
// (0: never).
struct ServiceFailureActions {
  std::uint32_t reset_period_s = 0;
  std::vector<ServiceAction> actions;
};

struct ServiceConfig {
  std::string name;  // 1 to 256 bytes, no "/", "\", control character or leading "."
  std::string display_name;
  std::string description;
  std::filesystem::path program;  // absolute
  ServiceStartType start_type = ServiceStartType::Demand;
  ServiceFailureActions failure_actions;
};

// What ChangeServiceConfig changes; empty members stay as they are.
struct ServiceConfigChange {
  std::optional<std::string> display_name;
  std::optional<std::string> description;
  std::optional<std::filesystem::path> program;
  std::optional<ServiceStartType> start_type;
  std::optional<ServiceFailureActions> failure_actions;
};

struct ServiceStatus {
  ServiceState state = ServiceState::Stopped;
  // The code the service reported with SERVICE_STOPPED; 1067 when it ended without reporting.
  std::uint32_t exit_code = 0;
  int pid = 0;  // the service process while it runs, else 0
};

enum class ServiceControl : std::uint32_t { Stop = 1 };

// "services" in the data folder; not created here.
std::filesystem::path ServicesDir();

// InvalidName for a bad name, ServiceExists when installed; the program path must be absolute
// (EINVAL).
boost::system::result<void> CreateService(const ServiceConfig& config);
boost::system::result<ServiceConfig> QueryServiceConfig(std::string_view name);
boost::system::result<void> ChangeServiceConfig(std::string_view name,
                                                const ServiceConfigChange& change);
// Removes the record with the state and output of the service. ServiceAlreadyRunning while it
// is not stopped: stop it first.
boost::system::result<void> DeleteService(std::string_view name);

// A service never started is STOPPED with exit code 0. A state file left by a supervisor that
// no longer runs (crash, reboot) reads as STOPPED with exit code 1067.
boost::system::result<ServiceStatus> QueryServiceStatus(std::string_view name);

// Starts a STOPPED service and returns once its supervisor has taken over (state
// START_PENDING). ServiceAlreadyRunning when it is not stopped, ServiceDisabled for the
// disabled start type, ServiceRequestTimeout when the supervisor does not come up in 10 s,
// the errno of a program that cannot be executed.
boost::system::result<void> StartService(std::string_view name);

// Stop: SIGTERM through the supervisor to the service. ServiceNotActive when STOPPED,
// ServiceCannotAcceptCtrl while STOP_PENDING.
boost::system::result<void> ControlService(std::string_view name, ServiceControl control);

// The file that receives the service's standard output and error (the services folder's
// NAME.log), appended to by every run.
std::filesystem::path ServiceLogFile(std::string_view name);

// ---- The service program's side ----

inline constexpr char kServiceModeArg[] = "--service-mode";
inline constexpr std::uint32_t kServiceControlStop = 1;

using ServiceMainFn = std::function<void()>;
using ServiceCtrlHandler = std::function<void(std::uint32_t control)>;

// Call first in main, before any thread starts. When argv is "PROGRAM --service-mode NAME"
// the process serves the service manager and this returns only after the service has
// stopped: in the supervisor process after the last run, in the service process after
// `service_main` has returned. Otherwise (started by hand) FailedServiceControllerConnect,
// and the program goes on as a command-line tool.
boost::system::result<void> RunServiceDispatcher(int argc, char** argv,
                                                 const ServiceMainFn& service_main);

// Registers the control handler; it runs on the dispatcher's thread. A stop that arrived
// before registration is delivered at once.
void SetServiceCtrlHandler(ServiceCtrlHandler handler);

// Reports the service's state to its supervisor; exit_code counts with SERVICE_STOPPED.
// EBADF outside service mode.
boost::system::result<void> ReportServiceStatus(ServiceState state, std::uint32_t exit_code = 0);

}  // namespace platform
