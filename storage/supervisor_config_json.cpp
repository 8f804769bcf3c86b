/*
 * Converts between the "/storage/supervisor" JSON section and SupervisorConfig. Reading starts
 * from a default-built config and overwrites members one key at a time, so a missing section or
 * archive object simply returns the defaults. Integers pass through ReadInteger, the one source of
 * errors here: its error travels up through ReadRanged or directly, and ends the read at the first
 * refused key, discarding what was read before. Other unusable values leave the member alone.
 * Writing builds the same nested object from a config, without checking ranges.
 */
#include "storage/supervisor_config_json.h"

#include <array>

#include <boost/json.hpp>

#include "core/json_read.h"
#include "core/key_ranges.h"
#include "core/text.h"

namespace strg {
namespace json = boost::json;
using core::json_read::ReadBool;
using core::json_read::ReadString;

// The table must stay in ascending order, because the last entry not above `hours` wins: 5 gives
// 4, 7 gives 6 and 100 gives 24. For 0 or a negative number no entry matches and the initial 1
// remains.
std::uint32_t SyncPeriodHours(std::int64_t hours) {
  static constexpr std::array<std::uint32_t, 8> kPeriods = {1, 2, 3, 4, 6, 8, 12, 24};
  std::uint32_t period = 1;
  for (std::uint32_t p : kPeriods) {
    if (static_cast<std::int64_t>(p) <= hours) period = p;
  }
  return period;
}

namespace {

// A number key: only a JSON integer held as a signed 64-bit value counts. A fraction, an
// exponent or a value above 2^63 - 1 is an error of the whole read, so that such a typo is
// reported instead of silently replaced by a default.
boost::system::result<std::optional<std::int64_t>> ReadInteger(const json::object& o,
                                                               std::string_view key,
                                                               core::RefusedKey* refused) {
  // Callers must tell three outcomes apart: an error, an empty optional for a missing key or a
  // value that is not a number, and a number. A 0 in the file is a number, not an empty optional.
  core::AskKey(key, core::KeyKind::kInteger);
  const json::value* v = o.if_contains(key);
  if (v == nullptr) return std::optional<std::int64_t>();
  if (!v->is_number()) {
    core::NoteWrongKey(key, core::KeyKind::kInteger, *v);
    return std::optional<std::int64_t>();
  }
  if (!v->is_int64()) {
    core::NoteWrongKey(key, core::KeyKind::kInteger, *v);
    if (refused != nullptr) {
      // The pointer is relative to the section, so a "cmd_timeout" of 1.5 is reported as
      // "/archive/cmd_timeout". Without `refused` the read fails with the same error code.
      refused->pointer = "/archive/" + std::string(key);
      refused->reason = core::json_read::NumberText(*v) +
                        " is not an integer (written without fraction or exponent, at most "
                        "9223372036854775807)";
    }
    return boost::system::error_code(json::error::not_exact);
  }
  return std::optional<std::int64_t>(v->get_int64());
}

// Compared as unsigned, so a negative value is out of range and keeps the default.
template <class T>
boost::system::result<void> ReadRanged(const json::object& o, std::string_view key,
                                       std::uint64_t min, std::uint64_t max, T& out,
                                       core::RefusedKey* refused) {
  auto value = ReadInteger(o, key, refused);
  // The first test is for a failed read, the next for an absent value; only the first stops the
  // caller.
  if (!value) return value.error();
  if (!*value) return {};
  const auto u = static_cast<std::uint64_t>(**value);
  // For "at_minute", -1 turns into 18446744073709551615 and fails the upper bound of 59, just as
  // 60 does. The cast to T loses nothing as long as `max` fits T, which a new caller must ensure.
  if (u >= min && u <= max) out = static_cast<T>(u);
  else
    core::NoteKey(key, core::KeyKindText(core::KeyKind::kInteger, static_cast<std::int64_t>(min),
                                         static_cast<std::int64_t>(max)) +
                           " is required; it is " + core::ValueKindText(*o.if_contains(key)) +
                           ".");
  return {};
}

// A present string replaces `out` even when it is empty; any other case leaves `out` untouched.
void ReadPath(const json::object& o, std::string_view key, std::filesystem::path& out) {
  std::string text;
  ReadString(o, key, text);
  if (const json::value* v = o.if_contains(key); v && v->is_string())
    out = std::filesystem::path(std::move(text));
}

}  // namespace

boost::system::result<SupervisorConfig> tag_invoke(json::try_value_to_tag<SupervisorConfig>,
                                                   const json::value& jv) {
  return ReadSupervisorConfig(jv, nullptr);
}

boost::system::result<SupervisorConfig> ReadSupervisorConfig(const json::value& jv,
                                                             core::RefusedKey* refused) {
  SupervisorConfig config;
  const json::object* section = jv.if_object();
  if (section == nullptr) return config;
  core::AskKey("archive", core::KeyKind::kObject);
  const json::value* archive_value = section->if_contains("archive");
  if (archive_value == nullptr) return config;
  if (!archive_value->is_object()) {
    core::NoteWrongKey("archive", core::KeyKind::kObject, *archive_value);
    return config;
  }
  const json::object& o = archive_value->get_object();
  // A named local, so it lives until the function returns and spans every key read below.
  core::ReadPlace place("archive");
  ArchiveConfig& a = config.archive;

  ReadBool(o, "enable", a.enable);
  ReadPath(o, "location", a.location);
  ReadPath(o, "work_dir", a.work_dir);
  if (auto r = ReadRanged(o, "keep_period", 1, kMaxKeepHours, a.keep_period, refused); !r)
    return r.error();
  if (auto r = ReadRanged(o, "at_minute", 0, 59, a.at_minute, refused); !r) return r.error();
  // Not read through ReadRanged, since an out-of-range number is mapped to a period rather than
  // dropped: 0 becomes 1 and 30 becomes 24.
  auto sync_every = ReadInteger(o, "sync_every", refused);
  if (!sync_every) return sync_every.error();
  // A write must give one of the hours as they are, not a value the mapping below changes.
  if (const core::KeyRange& range = core::RangeOf("/storage/supervisor/archive/sync_every");
      core::Noting() && *sync_every && (**sync_every < range.low || **sync_every > range.high))
    core::NoteWrongKey("sync_every", core::KeyKind::kInteger, *o.if_contains("sync_every"),
                       range.low, range.high);
  // The cut keeps the low 32 bits, so 4294967302 (2^32 + 6) gives 6.
  if (*sync_every) {
    // Cut to 32 bits first, as the setting is a 32-bit value.
    a.sync_every = SyncPeriodHours(static_cast<std::int32_t>(static_cast<std::uint32_t>(
        static_cast<std::uint64_t>(**sync_every))));
  }
  ReadString(o, "password", a.password);
  ReadString(o, "cmd", a.cmd);
  if (auto r = ReadRanged(o, "cmd_timeout", 1, 86400, a.cmd_timeout, refused); !r)
    return r.error();
  ReadString(o, "cmd_username", a.cmd_username);
  ReadString(o, "cmd_domain", a.cmd_domain);
  ReadString(o, "cmd_password", a.cmd_password);
  std::string work_dir;
  ReadString(o, "cmd_work_dir", work_dir);
  if (const json::value* v = o.if_contains("cmd_work_dir");
      v && v->is_string() && !v->get_string().empty()) {
    a.cmd_work_dir = std::filesystem::path(std::string(v->get_string()));
  }
  return config;
}

void tag_invoke(boost::json::value_from_tag, boost::json::value& jv, const SupervisorConfig& c) {
  namespace json = boost::json;
  const ArchiveConfig& a = c.archive;
  // Built on the storage of `jv`, as is `section`, so the moves at the end hand over the contents;
  // with different storage Boost.JSON would copy them.
  json::object o(jv.storage());
  o.emplace("enable", a.enable);
  o.emplace("location", core::AnsiToUtf8(a.location.native()));
  o.emplace("work_dir", core::AnsiToUtf8(a.work_dir.native()));
  o.emplace("keep_period", a.keep_period);
  o.emplace("at_minute", a.at_minute);
  o.emplace("sync_every", a.sync_every);
  o.emplace("password", a.password);
  o.emplace("cmd", a.cmd);
  o.emplace("cmd_timeout", a.cmd_timeout);
  o.emplace("cmd_username", a.cmd_username);
  o.emplace("cmd_domain", a.cmd_domain);
  o.emplace("cmd_password", a.cmd_password);
  o.emplace("cmd_work_dir", core::AnsiToUtf8(a.cmd_work_dir.native()));
  json::object section(jv.storage());
  section.emplace("archive", std::move(o));
  jv = std::move(section);
}

}  // namespace strg
