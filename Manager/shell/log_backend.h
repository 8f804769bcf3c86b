#pragma once
// The diagnostic logs of the two services as the log tabs read them, shared by the collector's
// and the server's slots: the list of log files (by key: a collector start in seconds since
// 1970, or a server day as yyyymmdd) with its change counter, and the complete lines that
// follow an offset in one file, parsed into records. Remote through the management API, local
// through the routines that answer that API on the server. UI thread.
//
// After a failure the caller's key list and records are as they were, so the next call repeats
// the same request.

#include <cstdint>
#include <string>
#include <vector>

#include "Manager/common/log_line.h"
#include "Manager/shell/interfaces.h"
#include "Manager/shell/session.h"

namespace console::detail {

// Which service's logs: the API resources and the local routines.
enum class LogService { kCollector, kServer };

// The current change counter; `keys` gets the whole ascending list only when the counter
// differs from `known`. Remote: "<service>-logs?ch=<known>"; local: the shared listing routine;
// otherwise the generic 22. Errors: the request's (after the connection check), the JSON
// library's for a reply that is not JSON or a "ch" or "timestamps" element that is not an
// integer.
Result<Counter> EnumLogs(Session& session, LogService service, Counter known,
                         std::vector<std::int64_t>& keys);

// Appends the records of the complete lines after `offset` in the file `key` and returns the
// offset to pass next time. Lines that are not of the services' form, and reply elements that
// are not strings, are skipped. Remote: "<service>-log?timestamp=<key>&offset=<offset>"; local:
// the shared log reader (a missing file: its system error); otherwise the generic 22. A
// negative offset is the generic 22.
Result<std::int64_t> LoadLog(Session& session, LogService service, std::vector<logs::Record>& out,
                             std::int64_t key, std::int64_t offset);

// The records of the lines that parse, appended to `out` in order.
void AppendRecords(const std::vector<std::string>& lines, std::vector<logs::Record>& out);

}  // namespace console::detail
