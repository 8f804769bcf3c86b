#pragma once
// Control of an installed service (the collector's in practice) through the service manager.
// Results are Win32 result numbers in the "win32" category (0: success) or system errors; no
// state is kept, any thread may call. The start and stop calls block until the service is
// there or the wait gives up.

#include <chrono>
#include <string_view>

#include <boost/system/error_code.hpp>

#include "platform/service_manager.h"

namespace core {

// True only when the service is installed and RUNNING.
bool QueryCollectorService(std::string_view name);

// Starts the service unless it runs already, then waits for RUNNING (WaitServiceState).
boost::system::error_code StartCollectorService(std::string_view name);

// Sends STOP unless the service is stopped already, then waits for STOPPED.
boost::system::error_code StopCollectorService(std::string_view name);

// Changes only the start type: automatic or on demand.
boost::system::error_code SetCollectorStartup(std::string_view name, bool automatic);

// Polls the service's state every `poll` until it is `wanted` (0). While waiting for RUNNING, a
// service that is STOPPED gives its exit code, or 1062 (not active) when that is 0. After
// `limit` from the first query: 1460 (time-out). A failed query gives its error. A query reads
// the service manager's small state files, so a short poll costs next to nothing and a stop
// (a signal, then the program's own shutdown) is seen soon after it ends.
boost::system::error_code WaitServiceState(
    std::string_view name, platform::ServiceState wanted,
    std::chrono::milliseconds limit = std::chrono::milliseconds(60000),
    std::chrono::milliseconds poll = std::chrono::milliseconds(50));

}  // namespace core
