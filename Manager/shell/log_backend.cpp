/*
 * Lists the logs of the collector or server service and reads one log's records from a given
 * offset. A remote session sends a management API request and decodes the JSON reply; a local one
 * calls the core and logs readers directly; any other mode gets NotAvailable. Callers pass back
 * what they received last, a change counter for the list or an offset for a log, and an unchanged
 * value in a remote reply ends the call before the output is touched.
 */
#include "Manager/shell/log_backend.h"

#include <boost/json/value.hpp>
#include <boost/json/value_to.hpp>
#include <limits>

#include "Manager/shell/shell_detail.h"
#include "core/log_reader.h"
#include "server/api_admin.h"

namespace json = boost::json;
using boost::system::error_code;

namespace console::detail {

namespace {

const char* ResourceName(LogService service) {
  return service == LogService::kCollector ? "collector" : "server";
}

// The member `key` of a reply object as T; the JSON library's error when it is missing or does
// not convert.
template <class T>
Result<T> NumberMember(const json::value& reply, const char* key) {
  const json::object* o = reply.if_object();
  if (o == nullptr) return error_code(json::error::not_object);
  const json::value* v = o->if_contains(key);
  if (v == nullptr) return error_code(json::error::not_found);
  // The conversion is range checked for T: -1 is an error when T is unsigned, as for "offset", but
  // valid for the signed "ch".
  auto n = json::try_value_to<T>(*v);
  if (!n) return n.error();
  return *n;
}

}  // namespace

// Lines that ParseLine rejects are skipped, so out can grow by fewer entries than there are lines.
// Existing entries stay.
void AppendRecords(const std::vector<std::string>& lines, std::vector<logs::Record>& out) {
  logs::Record record;
  for (const std::string& line : lines)
    if (logs::ParseLine(line, record)) out.push_back(std::move(record));
}

Result<Counter> EnumLogs(Session& session, LogService service, Counter known,
                         std::vector<std::int64_t>& keys) {
  if (session.IsRemoteMode()) {
    auto text = session.ApiGet(std::string(ResourceName(service)) +
                               "-logs?ch=" + std::to_string(known));
    if (!text) return text.error();
    auto reply = ParseBody(*text);
    if (!reply) return reply.error();
    auto ch = NumberMember<std::int64_t>(*reply, "ch");
    if (!ch) return ch.error();
    if (*ch == known) return *ch;
    // as_object cannot fail here, because NumberMember has already returned an error for a reply
    // that is not an object.
    const json::value* stamps = reply->as_object().if_contains("timestamps");
    if (stamps == nullptr || !stamps->is_array()) return *ch;
    // Filled apart from keys, so one stamp that does not convert fails the call and leaves the
    // caller's list as it was.
    std::vector<std::int64_t> list;
    list.reserve(stamps->as_array().size());
    for (const json::value& stamp : stamps->as_array()) {
      auto n = json::try_value_to<std::int64_t>(stamp);
      if (!n) return n.error();
      list.push_back(*n);
    }
    keys = std::move(list);
    return *ch;
  }
  if (!session.IsLocalMode()) return NotAvailable();
  return service == LogService::kCollector ? core::EnumCollectorLogs(known, keys)
                                           : core::EnumServerLogs(known, keys);
}

Result<std::int64_t> LoadLog(Session& session, LogService service, std::vector<logs::Record>& out,
                             std::int64_t key, std::int64_t offset) {
  if (!session.IsRemoteMode() && !session.IsLocalMode()) return NotAvailable();
  // Both paths need this: the local readers take an unsigned offset, where -1 would become
  // 18446744073709551615.
  if (offset < 0) return NotAvailable();
  if (session.IsRemoteMode()) {
    auto text = session.ApiGet(std::string(ResourceName(service)) + "-log?timestamp=" +
                               std::to_string(key) + "&offset=" + std::to_string(offset));
    if (!text) return text.error();
    auto reply = ParseBody(*text);
    if (!reply) return reply.error();
    auto next = NumberMember<std::uint64_t>(*reply, "offset");
    if (!next) return next.error();
    // The interface carries offsets signed; a server never sends one that large.
    if (*next > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return error_code(json::error::not_exact);
    const auto result = static_cast<std::int64_t>(*next);
    // An offset that has not moved means nothing new to add, so the records are not looked at.
    if (result == offset) return result;
    const json::value* records = reply->as_object().if_contains("records");
    if (records == nullptr || !records->is_array()) return result;
    logs::Record record;
    for (const json::value& line : records->as_array()) {
      // The server sends only strings; anything else is not a line and is passed over.
      const json::string* s = line.if_string();
      // A line that does not parse is dropped, yet the returned offset is still the server's, so a
      // caller continuing from it does not request that line again.
      if (s != nullptr && logs::ParseLine(*s, record)) out.push_back(std::move(record));
    }
    return result;
  }
  // Raw lines are collected first and parsed only after the read succeeded, so a failed read adds
  // nothing to out.
  std::vector<std::string> lines;
  auto next = service == LogService::kCollector
                  ? logs::LoadCollectorLog(lines, key, static_cast<std::uint64_t>(offset))
                  : logs::LoadServerLog(lines, key, static_cast<std::uint64_t>(offset));
  if (!next) return next.error();
  AppendRecords(lines, out);
  return static_cast<std::int64_t>(*next);
}

}  // namespace console::detail
