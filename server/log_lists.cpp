// The log lists of the services' diagnostic logs: answered by the management API and by the
// console's local back end alike. Each list keeps one cache for the whole process, rebuilt only
// after a name in its folder changed (seen through a folder notification read without waiting),
// so any number of polling clients cost one rescan per change.
// Invariants: (1) a list's cache, counter, folder and notification are touched only under its
// mutex; (2) the counter is the largest number plus 10,000,000,000 times the number of entries,
// so adding or removing a file moves it and a growing file does not; (3) the cache describes the
// folder it was scanned from: another folder (a new data folder) is scanned afresh.

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/core_common.h"
#include "platform/dir_notify.h"
#include "server/api_admin.h"

namespace core {

namespace fs = std::filesystem;
using boost::system::result;

namespace {

constexpr std::int64_t kCountWeight = 10'000'000'000;

struct LogList {
  std::mutex mutex;
  fs::path dir;  // the folder the cache was scanned from
  std::vector<std::int64_t> cache;
  std::int64_t counter = 0;
  std::optional<platform::DirNotify> notify;  // empty: rescan at the next call
};

// A listing's error as the API reports it: the errno value in the system category, not
// boost's wrapper of a standard error code (whose value is a hash of its category).
boost::system::error_code FromStd(const std::error_code& ec) {
  return {ec.value(), boost::system::system_category()};
}

// The collector's start-time logs: "<unix seconds>.log" with a whole positive number. A folder
// that is missing or not a folder is an error, as for the server's logs: the collector's
// installation makes it, and a listing that made it again would hide the fault under a folder
// of the lister's own mode and owner.
void ScanCollectorLogs(const fs::path& dir, std::vector<std::int64_t>& out,
                       boost::system::error_code& ec) {
  std::error_code sec;
  fs::directory_iterator it(dir, sec);
  for (; !sec && it != fs::directory_iterator(); it.increment(sec)) {
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec) || type_ec) continue;
    const fs::path& p = it->path();
    if (p.extension() != ".log") continue;
    const std::string stem = p.stem().string();
    std::int64_t n = 0;
    auto [end, err] = std::from_chars(stem.data(), stem.data() + stem.size(), n);
    if (err == std::errc() && end == stem.data() + stem.size() && n > 0) out.push_back(n);
  }
  if (sec) ec = FromStd(sec);
}

// The server's day logs: "yyyy-mm-dd.<any extension>", read as the number yyyymmdd.
void ScanServerLogs(const fs::path& dir, std::vector<std::int64_t>& out,
                    boost::system::error_code& ec) {
  std::error_code sec;
  fs::directory_iterator it(dir, sec);
  for (; !sec && it != fs::directory_iterator(); it.increment(sec)) {
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec) || type_ec) continue;
    const std::string stem = it->path().stem().string();
    if (stem.size() != 10 || stem[4] != '-' || stem[7] != '-') continue;
    const std::string digits = stem.substr(0, 4) + stem.substr(5, 2) + stem.substr(8, 2);
    // strtoll's reading: other characters shorten the number or make it 0.
    out.push_back(std::strtoll(digits.c_str(), nullptr, 10));
  }
  if (sec) ec = FromStd(sec);
}

template <class Scan>
result<std::int64_t> EnumLogs(LogList& list, const fs::path& dir, Scan scan, std::int64_t ch,
                              std::vector<std::int64_t>& numbers) {
  std::lock_guard lock(list.mutex);
  bool rescan = false;
  if (!list.notify || list.dir != dir) {
    rescan = true;
    list.notify.reset();
    list.dir = dir;
    if (auto n = platform::DirNotify::Create(); n && n->AddNameWatch(dir))
      list.notify.emplace(std::move(*n));
  } else if (auto events = list.notify->Read(); !events) {
    list.notify.reset();
    rescan = true;
  } else if (!events->changed.empty() || !events->lost.empty() || events->overflow) {
    // A lost watch (folder removed or moved) is set up again at the next call.
    if (!events->lost.empty()) list.notify.reset();
    rescan = true;
  }
  if (rescan) {
    list.cache.clear();
    list.counter = 0;
    boost::system::error_code ec;
    scan(dir, list.cache, ec);
    if (ec) {
      list.cache.clear();
      list.notify.reset();  // the folder must be looked at again next time
      return ec;
    }
    std::sort(list.cache.begin(), list.cache.end());
    if (!list.cache.empty())
      list.counter =
          list.cache.back() + kCountWeight * static_cast<std::int64_t>(list.cache.size());
  }
  if (ch != list.counter) numbers = list.cache;
  return list.counter;
}

}  // namespace

result<std::int64_t> EnumCollectorLogs(std::int64_t ch, std::vector<std::int64_t>& numbers) {
  static LogList list;
  return EnumLogs(list, GetCollectorLogsDir(false), ScanCollectorLogs, ch, numbers);
}

result<std::int64_t> EnumServerLogs(std::int64_t ch, std::vector<std::int64_t>& numbers) {
  static LogList list;
  return EnumLogs(list, GetServerLogsDir(false), ScanServerLogs, ch, numbers);
}

}  // namespace core
