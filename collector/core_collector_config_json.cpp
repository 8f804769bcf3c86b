/*
 * Converts the collector's JSON settings object to a CollectorConfig and back, and supplies the
 * configuration for a first start. A read begins with the defaults and overwrites them key by key;
 * a refused number ends it with an error, while several accepted numbers are then forced into
 * their working range. The nested originators object goes to its own reader, and an error from
 * there gets a longer key path on the way out. While noting is on, the read also reports values it
 * accepts but that would not work as meant.
 */
#include "collector/core_collector_config_json.h"

#include <algorithm>
#include <system_error>
#include <thread>

#include <boost/json.hpp>
#include <spdlog/spdlog.h>

#include "collector/dynamic_extractors_config_json.h"
#include "collector/regex_search.h"
#include "core/core_common.h"
#include "core/files.h"
#include "core/json_read.h"
#include "core/status_cfg_json.h"
#include "core/text.h"
#include "syslog/receiver/receiver_config_json.h"

namespace core {
namespace {

namespace json = boost::json;
using namespace json_read;

// The standard lets hardware_concurrency return 0 when the count is unknown; the clamp makes that
// 1, and the upper bound of 16 keeps the narrowing cast lossless.
std::uint8_t NetThreadLimit() {
  const unsigned hw = std::thread::hardware_concurrency();
  return static_cast<std::uint8_t>(std::clamp(hw, 1u, 16u));
}

}  // namespace

boost::system::result<CollectorConfig> tag_invoke(json::try_value_to_tag<CollectorConfig>,
                                                  const json::value& jv) {
  return ReadCollectorConfig(jv, nullptr);
}

boost::system::result<CollectorConfig> ReadCollectorConfig(const json::value& jv,
                                                           RefusedKey* refused) {
  CollectorConfig cfg;
  const json::object* o = jv.if_object();
  // A value that is not an object is no error: the caller gets a configuration made only of
  // defaults.
  if (o == nullptr) return cfg;

  if (auto ec = ReadNumberInRange(*o, "max_config_backups", cfg.max_config_backups,
                                  RangeOf("/collector/max_config_backups"), refused))
    return ec;
  cfg.max_config_backups = std::clamp(cfg.max_config_backups, 1u, 1000u);

  std::uint8_t threads = cfg.net_thread_count;
  if (auto ec = ReadNumberExact(*o, "net_thread_count", threads, refused)) return ec;
  // 0 selects two threads, and other values are capped by the machine: with 8 hardware threads, 12
  // becomes 8 and 3 stays 3.
  cfg.net_thread_count = threads == 0 ? 2 : std::min(threads, NetThreadLimit());

  if (auto ec = ReadNumberExact(*o, "bind_retry_interval", cfg.bind_retry_interval, refused))
    return ec;

  if (auto ec = ReadNumberInRange(*o, "dir_watch_poll_interval", cfg.dir_watch_poll_interval,
                                  RangeOf("/collector/dir_watch_poll_interval"), refused))
    return ec;
  cfg.dir_watch_poll_interval = std::clamp(cfg.dir_watch_poll_interval, 1u, 3600u);

  ReadRecord(*o, "status", cfg.status);

  if (auto ec = ReadNumberExact(*o, "default_priority", cfg.default_priority, refused))
    return ec;
  // A syslog priority is facility * 8 + severity with facilities 0 to 23, so 191 is the highest. A
  // larger value is replaced, not refused; 135 is facility 16 with severity 7 (16 * 8 + 7).
  if (cfg.default_priority >= 192) cfg.default_priority = 135;

  if (auto ec = ReadNumberExact(*o, "max_severity_level", cfg.max_severity_level, refused))
    return ec;
  // The severity is the low three bits of a priority, so a limit of 7 lets every message through
  // and larger values would add nothing.
  if (cfg.max_severity_level >= 8) cfg.max_severity_level = 7;

  ReadStringList(*o, "blocked_words", cfg.blocked_words);
  ReadStringList(*o, "permitted_words", cfg.permitted_words);
  ReadString(*o, "regexp_filter", cfg.regexp_filter);
  if (Noting()) {
    // What the content filter would do with the write: an empty blocked word is found in every
    // message, and a filter that does not compile is logged and left out.
    for (const auto& [key, words] : {std::pair{"blocked_words", &cfg.blocked_words},
                                     std::pair{"permitted_words", &cfg.permitted_words}}) {
      const auto empty = std::find(words->begin(), words->end(), std::string());
      // The key must be in the input, so defaults are not reported. Only the first empty word of a
      // list is noted: for "a", "", "" that is position 1.
      if (empty == words->end() || !o->contains(key)) continue;
      ReadPlace place(key);
      NoteKey(std::to_string(empty - words->begin()),
              "a word that is not empty is required; an empty word is in every message.");
    }
    std::string why;
    if (o->contains("regexp_filter") && !cfg.regexp_filter.empty() &&
        !CompileRegex(cfg.regexp_filter, &why))
      NoteKey("regexp_filter", "a regular expression that compiles is required: " + why);
  }
  ReadBool(*o, "regexp_accept", cfg.regexp_accept);
  ReadBool(*o, "resolve_ip_addresses", cfg.resolve_ip_addresses);

  AskKey("originators", KeyKind::kObject);
  // A wrong type is only noted; the block below is then skipped and the default originators stay.
  if (const json::value* v = o->if_contains("originators"); v && !v->is_object())
    NoteWrongKey("originators", KeyKind::kObject, *v);
  if (const json::value* v = o->if_contains("originators"); v && v->is_object()) {
    ReadPlace place("originators");
    auto originators = ReadDynamicOriginatorsCfg(*v, refused);
    if (!originators) {
      // The nested reader names the key from its own object down, so "/dynamic_originators/2/type"
      // becomes "/originators/dynamic_originators/2/type" here.
      if (refused != nullptr) refused->Prefix("/originators");
      return originators.error();
    }
    cfg.originators = std::move(*originators);
  }
  return cfg;
}

// Writes the same keys that ReadCollectorConfig reads; a field added to one side needs the other
// too, or its value is lost when a written configuration is read back.
void tag_invoke(json::value_from_tag, json::value& jv, const CollectorConfig& cfg) {
  json::object o;
  o["max_config_backups"] = cfg.max_config_backups;
  o["net_thread_count"] = cfg.net_thread_count;
  o["bind_retry_interval"] = cfg.bind_retry_interval;
  o["dir_watch_poll_interval"] = cfg.dir_watch_poll_interval;
  o["status"] = json::value_from(cfg.status);
  o["default_priority"] = cfg.default_priority;
  o["max_severity_level"] = cfg.max_severity_level;
  o["blocked_words"] = json::value_from(cfg.blocked_words);
  o["permitted_words"] = json::value_from(cfg.permitted_words);
  o["regexp_filter"] = cfg.regexp_filter;
  o["regexp_accept"] = cfg.regexp_accept;
  o["resolve_ip_addresses"] = cfg.resolve_ip_addresses;
  o["originators"] = json::value_from(cfg.originators);
  jv = std::move(o);
}

const char* DefaultCollectorConfigText() {
  // Built once, on the first call; being static, the string keeps the returned pointer valid after
  // the function returns.
  static const std::string text = [] {
    json::object o;
    o["version"] = "7";
    syslog::UdpIntfConfig udp;
    udp.addr = "0.0.0.0";
    o["network"] = json::array{json::value_from(udp)};
    return json::serialize(o);
  }();
  return text.c_str();
}

void WriteDefaultCollectorConfig() {
  const std::filesystem::path file = GetCollectorConfigFile();
  EnsureDirectory(file.parent_path(), true);
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link counts as an existing file and is
  // left alone. When the status cannot be read the type is none, and the write is still tried so
  // that its error gets logged.
  const std::filesystem::file_status status = std::filesystem::symlink_status(file, ec);
  if (status.type() != std::filesystem::file_type::not_found &&
      status.type() != std::filesystem::file_type::none)
    return;
  // Create-new, not overwrite: a file another process wrote meanwhile stays as it is.
  auto r = WriteFileData(file, DefaultCollectorConfigText(), WriteMode::CreateNew);
  if (!r && r.error() != boost::system::errc::file_exists)
    spdlog::error("[Main] Failed to write default configuration: {}", ErrorMessage(r.error()));
}

}  // namespace core
