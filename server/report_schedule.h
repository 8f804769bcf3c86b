#pragma once
// The first history row of a report request: when it runs and which messages it covers. The
// server schedules through it and so does the console beside a local server, so both put the
// same request at the same time. Any thread; pure.

#include <chrono>

#include "report/report_request.h"

namespace date {
class time_zone;
}

namespace core {

// The row of `request` at the present time `now`: its run time and message range from the
// request's type, "at", repeat fields and range, local times taken in `zone`. A null zone
// throws std::runtime_error.
report::Record MakeReportRecord(const report::Request& request, const date::time_zone* zone,
                                std::chrono::system_clock::time_point now);

}  // namespace core
