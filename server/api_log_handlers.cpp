// The log lists and log tails of the management API. Each list keeps one cache for the whole
// process, rebuilt only after a name in its folder changed (seen through a folder notification
// read without waiting), so any number of polling clients cost one rescan per change.
// Invariants: (1) a list's cache, counter and notification are touched only under its mutex;
// (2) the counter is the largest number plus 10,000,000,000 times the number of entries, so
// adding or removing a file moves it and a growing file does not; (3) a tail reply holds at
// most kMaxTailBytes of the file.

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <boost/json.hpp>

#include "core/core_common.h"
#include "core/log_reader.h"
#include "platform/dir_notify.h"
#include "server/api_admin.h"
#include "server/api_query.h"
#include "server/server.h"

namespace core {

namespace fs = std::filesystem;
namespace json = boost::json;
namespace errc = boost::system::errc;
using boost::system::result;
using Context = ui::Server::Context;

namespace {

constexpr std::int64_t kCountWeight = 10'000'000'000;
// Bounds one reply; the client goes on from the returned offset.
constexpr std::uint64_t kMaxTailBytes = 4u << 20;

boost::system::error_code InvalidArgument() {
  return errc::make_error_code(errc::invalid_argument);
}

struct LogList {
  std::mutex mutex;
  std::vector<std::int64_t> cache;
  std::int64_t counter = 0;
  std::optional<platform::DirNotify> notify;  // empty: rescan at the next call
};

// The collector's start-time logs: "<unix seconds>.log" with a whole positive number.
void ScanCollectorLogs(const fs::path& dir, std::vector<std::int64_t>& out,
                       boost::system::error_code& ec) {
  std::error_code sec;
  if (!fs::is_directory(dir, sec)) return;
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
  if (sec) ec = sec;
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
  if (sec) ec = sec;
}

template <class Scan>
result<std::int64_t> EnumLogs(LogList& list, const fs::path& dir, Scan scan, std::int64_t ch,
                              std::vector<std::int64_t>& numbers) {
  std::lock_guard lock(list.mutex);
  bool rescan = false;
  if (!list.notify) {
    rescan = true;
    if (auto n = platform::DirNotify::Create(); n && n->AddNameWatch(dir)) list.notify.emplace(std::move(*n));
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
      list.counter = list.cache.back() + kCountWeight * static_cast<std::int64_t>(list.cache.size());
  }
  if (ch != list.counter) numbers = list.cache;
  return list.counter;
}

result<std::string> ListReply(result<std::int64_t> counter,
                              const std::vector<std::int64_t>& numbers) {
  if (!counter) return counter.error();
  json::object reply;
  reply["ch"] = *counter;
  json::array& stamps = reply["timestamps"].emplace_array();
  stamps.reserve(numbers.size());
  for (std::int64_t n : numbers) stamps.push_back(n);
  return json::serialize(reply);
}

// "ch": present with a value, read as a number of 0 or more.
result<std::int64_t> ReadCh(const Context& context) {
  auto ch = QueryNumber(context.query, "ch");
  if (!ch) return ch.error();
  if (*ch < 0) return InvalidArgument();
  return *ch;
}

using LoadLog = result<std::uint64_t> (*)(std::vector<std::string>&, std::int64_t,
                                          std::uint64_t, std::uint64_t);

result<std::string> TailReply(const Context& context, LoadLog load) {
  std::int64_t offset = 0;
  if (QueryText(context.query, "offset")) {
    auto n = QueryNumber(context.query, "offset");
    if (!n) return n.error();
    offset = *n;
  }
  auto stamp = QueryNumber(context.query, "timestamp");
  if (!stamp) return stamp.error();
  if (offset < 0 || *stamp <= 0) return InvalidArgument();
  std::vector<std::string> lines;
  auto next = load(lines, *stamp, static_cast<std::uint64_t>(offset), kMaxTailBytes);
  if (!next) return next.error();
  json::object reply;
  reply["offset"] = *next;
  json::array& records = reply["records"].emplace_array();
  records.reserve(lines.size());
  for (std::string& line : lines) records.emplace_back(json::string(line));
  return json::serialize(reply);
}

}  // namespace

result<std::int64_t> EnumCollectorLogs(std::int64_t ch, std::vector<std::int64_t>& numbers) {
  static LogList list;
  return EnumLogs(list, GetCollectorLogsDir(true), ScanCollectorLogs, ch, numbers);
}

result<std::int64_t> EnumServerLogs(std::int64_t ch, std::vector<std::int64_t>& numbers) {
  static LogList list;
  return EnumLogs(list, GetServerLogsDir(false), ScanServerLogs, ch, numbers);
}

result<std::string> Server::APIGetCollectorLogs(const Context& context) {
  auto ch = ReadCh(context);
  if (!ch) return ch.error();
  std::vector<std::int64_t> numbers;
  auto counter = EnumCollectorLogs(*ch, numbers);
  return ListReply(counter, numbers);
}

result<std::string> Server::APIGetServerLogs(const Context& context) {
  auto ch = ReadCh(context);
  if (!ch) return ch.error();
  std::vector<std::int64_t> numbers;
  auto counter = EnumServerLogs(*ch, numbers);
  return ListReply(counter, numbers);
}

result<std::string> Server::APIGetCollectorLog(const Context& context) {
  return TailReply(context, &logs::LoadCollectorLog);
}

result<std::string> Server::APIGetServerLog(const Context& context) {
  return TailReply(context, &logs::LoadServerLog);
}

void Server::AddLogAPIHandlers(ui::Server& web) {
  web.AddGetHandler("collector-logs", [this](const Context& c) { return APIGetCollectorLogs(c); });
  web.AddGetHandler("collector-log", [this](const Context& c) { return APIGetCollectorLog(c); });
  web.AddGetHandler("server-logs", [this](const Context& c) { return APIGetServerLogs(c); });
  web.AddGetHandler("server-log", [this](const Context& c) { return APIGetServerLog(c); });
  web.AddGetHandler("support-data", [this](const Context& c) { return APIGetSupportData(c); });
}

}  // namespace core
