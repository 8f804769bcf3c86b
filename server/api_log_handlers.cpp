// The log lists and log tails of the management API. The lists come from the shared listing
// routines (log_lists.cpp), which the console's local back end calls too.
// Invariant: a tail reply holds at most kMaxTailBytes of the file.

#include <string>
#include <system_error>
#include <vector>

#include <boost/json.hpp>

#include "core/core_common.h"
#include "core/log_reader.h"
#include "core/text.h"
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

// Bounds one reply; the client goes on from the returned offset.
constexpr std::uint64_t kMaxTailBytes = 4u << 20;

boost::system::error_code InvalidArgument() {
  return errc::make_error_code(errc::invalid_argument);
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
  auto ch = QueryNumber(context, "ch");
  if (!ch) return ch.error();
  if (*ch < 0) return InvalidArgument();
  return *ch;
}

using LoadLog = result<std::uint64_t> (*)(std::vector<std::string>&, std::int64_t,
                                          std::uint64_t, std::uint64_t);

result<std::string> TailReply(const Context& context, LoadLog load) {
  std::int64_t offset = 0;
  if (QueryText(context.query, "offset")) {
    auto n = QueryNumber(context, "offset");
    if (!n) return n.error();
    offset = *n;
  }
  auto stamp = QueryNumber(context, "timestamp");
  if (!stamp) return stamp.error();
  if (offset < 0 || *stamp <= 0) return InvalidArgument();
  std::vector<std::string> lines;
  auto next = load(lines, *stamp, static_cast<std::uint64_t>(offset), kMaxTailBytes);
  if (!next) return next.error();
  json::object reply;
  reply["offset"] = *next;
  json::array& records = reply["records"].emplace_array();
  records.reserve(lines.size());
  // A log line may hold bytes that are not UTF-8 (text from the network); as they stand they
  // would make the whole reply unreadable, and the client would ask for the same lines forever.
  for (const std::string& line : lines) records.emplace_back(json::string(AnsiToUtf8(line)));
  return json::serialize(reply);
}

}  // namespace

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
