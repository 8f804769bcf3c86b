/*
 * Converts the `/server` section between JSON and ServerCfg through the tag_invoke overloads that
 * Boost.JSON's value_to and value_from find by argument-dependent lookup. Reading starts from a
 * default-constructed ServerCfg and lets each key replace only its own member, so a partial
 * section still gives a complete configuration. Writing uses the same keys, so a key renamed on
 * one side alone would lose its setting on the next round trip.
 */
#include "server/server_cfg_json.h"

#include <algorithm>

#include <boost/json.hpp>

#include "core/json_read.h"
#include "core/status_cfg_json.h"
#include "core/text.h"

namespace core {

namespace json = boost::json;
using json_read::ReadBool;
using json_read::ReadNumberIf;
using json_read::ReadString;

namespace {

// Adds no condition of its own to ReadNumberIf, leaving the exact conversion as the only test.
constexpr auto kAny = [](auto) { return true; };

}  // namespace

ServerCfg tag_invoke(json::value_to_tag<ServerCfg>, const json::value& jv) {
  ServerCfg c;
  const json::object* o = jv.if_object();
  if (o == nullptr) return c;
  // Numbers go through the exact conversion: 5.0 is 5, while 5.5, -1 or 2^32 keep the default.
  ReadNumberIf(*o, "max_config_backups", c.max_config_backups, kAny);
  ReadString(*o, "timezone", c.timezone);
  json_read::ReadRecord(*o, "status", c.status);
  std::string reports_dir;
  ReadString(*o, "reports_dir", reports_dir);
  c.reports_dir = std::filesystem::path(reports_dir);  // paths hold UTF-8 bytes
  ReadBool(*o, "send_errors", c.send_errors);
  ReadString(*o, "send_errors_account", c.send_errors_account);
  ReadString(*o, "send_errors_to", c.send_errors_to);
  ReadBool(*o, "send_reports", c.send_reports);
  ReadString(*o, "send_reports_account", c.send_reports_account);
  ReadString(*o, "send_reports_to", c.send_reports_to);
  // Read through 64 bits so that an integer beyond the int32 range is taken too; starting from the
  // member's value preserves the default when the key is absent.
  std::int64_t send_at = c.send_reports_at;
  ReadNumberIf(*o, "send_reports_at", send_at, kAny);
  // Keeps the low 32 bits: 4294967301 becomes 5 and 4294967295 becomes -1.
  c.send_reports_at = static_cast<std::int32_t>(static_cast<std::uint32_t>(send_at));
  (void)json_read::ReadNumberInRange(*o, "dir_watch_poll_interval", c.dir_watch_poll_interval,
                                     RangeOf("/server/dir_watch_poll_interval"));
  // Holds the struct's own bounds whatever range the lookup gives: 0 would become 1 and 7200 would
  // become 3600.
  c.dir_watch_poll_interval = std::clamp(c.dir_watch_poll_interval,
                                         ServerCfg::kMinDirWatchPollInterval,
                                         ServerCfg::kMaxDirWatchPollInterval);
  return c;
}

void tag_invoke(json::value_from_tag, json::value& jv, const ServerCfg& c) {
  // Shares the target's memory resource, so the final move hands the contents over; with a
  // different resource it would copy them.
  json::object o(jv.storage());
  o.emplace("max_config_backups", c.max_config_backups);
  o.emplace("timezone", c.timezone);
  o.emplace("status", json::value_from(c.status, jv.storage()));
  o.emplace("reports_dir", AnsiToUtf8(c.reports_dir.native()));
  o.emplace("send_errors", c.send_errors);
  o.emplace("send_errors_account", c.send_errors_account);
  o.emplace("send_errors_to", c.send_errors_to);
  o.emplace("send_reports", c.send_reports);
  o.emplace("send_reports_account", c.send_reports_account);
  o.emplace("send_reports_to", c.send_reports_to);
  o.emplace("send_reports_at", c.send_reports_at);
  o.emplace("dir_watch_poll_interval", c.dir_watch_poll_interval);
  jv = std::move(o);
}

}  // namespace core
