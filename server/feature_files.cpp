/*
 * Keeps each feature as a JSON configuration file named by its id and, under the same name in the
 * store folder, a state file whose "ll" marks how far the export has come. AddFeature creates the
 * files, SuspendFeature and ResumeFeature flip "suspended", and EnumFeatures loads a folder into a
 * map. Where a feature is about to run, its state is written before its configuration, so that a
 * configuration that runs does not appear without a starting point. MarkFeatureStart supplies that
 * point when it is missing.
 */
#include "server/feature_files.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <system_error>

#include <boost/json.hpp>
#include <date/date.h>

#include "core/core_common.h"
#include "core/files.h"
#include "features/feature_cfg_json.h"
#include "server/object_ids.h"

namespace core {

namespace fs = std::filesystem;
namespace json = boost::json;
namespace errc = boost::system::errc;
using boost::system::result;

namespace {

boost::system::error_code Invalid() { return errc::make_error_code(errc::invalid_argument); }

// Attempts at a new id when a file of the id exists already (another process made it).
constexpr int kNewIdAttempts = 100;

// The text of a file parsed; the parse error is the result.
result<json::value> ReadJson(const fs::path& path) {
  auto text = ReadFileData(path);
  if (!text) return text.error();
  boost::system::error_code ec;
  json::value value = json::parse(*text, ec);
  if (ec) return ec;
  return value;
}

result<void> WriteJson(const fs::path& path, const json::value& value) {
  return WriteFileData(path, json::serialize(value), WriteMode::Overwrite);
}

std::int64_t NowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The feature manager runs a feature whose configuration has "active" true and "suspended"
// false (a missing "suspended" counts as true).
bool Runs(const json::value& config) {
  const json::object* o = config.if_object();
  if (o == nullptr) return false;
  const json::value* active = o->if_contains("active");
  const json::value* suspended = o->if_contains("suspended");
  // Both flags must be present and boolean; a value of another kind, such as "active": 1, counts
  // as not running.
  return active != nullptr && active->is_bool() && active->get_bool() && suspended != nullptr &&
         suspended->is_bool() && !suspended->get_bool();
}

// {"ll": start - 1} for a new state file: the feature exports the messages from `start` on.
json::object StartState(std::int64_t start) { return json::object{{"ll", start - 1}}; }

// Microseconds since 1970 of "%FT%T" read as UTC.
std::optional<std::int64_t> ParseFrom(std::string_view text) {
  std::istringstream in{std::string(text)};
  date::sys_time<std::chrono::microseconds> tp;
  in >> date::parse("%FT%T", tp);
  // Only the fail bit counts, so reaching the end of the text is no error. "1970-01-01T00:00:01"
  // gives 1000000.
  if (in.fail()) return std::nullopt;
  return tp.time_since_epoch().count();
}

}  // namespace

bool FeatureRuns(const json::value& config) { return Runs(config); }

bool IsFeatureResumeTime(std::string_view text) { return ParseFrom(text).has_value(); }

bool IsFutureResumeTime(std::string_view text) {
  const auto t = ParseFrom(text);
  const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  // A text that does not parse also gives false; IsFeatureResumeTime tells the two cases apart.
  return t && *t > now.count();
}

fs::path FeatureFile(const fs::path& folder, std::int64_t id) {
  return folder / (std::to_string(id) + ".json");
}

result<std::int64_t> AddFeature(const fs::path& folder, const json::value& document,
                                bool mark_start) {
  // Both texts are made once, before the loop, so a retry changes only the id and the start stays
  // the moment of the call.
  const std::string text = json::serialize(document);
  const bool with_state = mark_start && Runs(document);
  const std::string state = json::serialize(StartState(NowMicros()));
  const auto exists = errc::make_error_code(errc::file_exists);
  // The loop has no condition of its own: it ends with the id, with an error other than an
  // existing file, or with that error at attempt 100.
  for (int attempt = 1;; ++attempt) {
    const std::int64_t id = NewObjectId();
    // The state goes first, so the server never starts the feature without it; a state file
    // of the id that is there already belongs to another feature: the next id is taken.
    const fs::path state_path = FeatureFile(GetFeatureStoreDir(true), id);
    if (with_state) {
      // CreateNew fails on an existing file instead of replacing it, which keeps the progress of
      // the feature that owns it.
      auto started = WriteFileData(state_path, state, WriteMode::CreateNew);
      if (!started && (started.error() != exists || attempt == kNewIdAttempts))
        return started.error();
      if (!started) continue;
    }
    auto written = WriteFileData(FeatureFile(folder, id), text, WriteMode::CreateNew);
    if (written) return id;
    // This state file was made by the same attempt, so it can be removed; left behind, it would
    // belong to no feature. The result is ignored so that the configuration's error is the one
    // reported.
    if (with_state) (void)DeleteFileWithRetry(state_path);
    if (written.error() != exists || attempt == kNewIdAttempts) return written.error();
  }
}

result<void> MarkFeatureStart(std::int64_t id, const json::value& config) {
  // A feature that does not run gets no start yet; ResumeFeature calls this again once "suspended"
  // is false.
  if (!Runs(config)) return {};
  const fs::path state_path = FeatureFile(GetFeatureStoreDir(true), id);
  auto text = ReadFileData(state_path);
  if (!text) {
    if (text.error().value() != ENOENT) return {};  // the server reports it when it loads it
    return WriteJson(state_path, StartState(NowMicros()));
  }
  boost::system::error_code ec;
  json::value state = json::parse(*text, ec);
  if (ec || !state.is_object()) return {};  // likewise
  const json::value* ll = state.get_object().if_contains("ll");
  // An existing integer is kept, so a feature that has already exported goes on where it stopped.
  if (ll != nullptr && ll->is_int64()) return {};
  // Only "ll" is set, and the other members of the state survive.
  state.get_object()["ll"] = NowMicros() - 1;
  return WriteJson(state_path, state);
}

result<void> WriteFeatureFile(const fs::path& folder, std::int64_t id,
                              const json::value& document) {
  return WriteJson(FeatureFile(folder, id), document);
}

result<void> EnumFeatures(const fs::path& folder, std::map<std::int64_t, feature::Cfg>& features) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return boost::system::error_code(ec.value(), boost::system::system_category());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string stem = it->path().stem().string();
    const std::int64_t id = std::strtoll(stem.c_str(), nullptr, 10);
    // A name that does not start with a number gives 0 and is skipped. An id already in the map
    // keeps its entry, so features collected by an earlier call win over those of this folder.
    if (id <= 0 || features.count(id) != 0) continue;
    // The path is built anew from the id, so a stray "7.bak" leads to "7.json" and counts only if
    // that file can be read.
    auto value = ReadJson(FeatureFile(folder, id));
    // One unreadable file is passed over so that it does not hide the others.
    if (!value || !value->is_object()) continue;
    features.emplace(id, json::value_to<feature::Cfg>(*value));
  }
  // A failed step of the iteration is thrown, unlike a failure to open the folder, which is
  // returned; the features read so far stay in the map.
  if (ec) throw fs::filesystem_error("directory_iterator::operator++", folder, ec);
  return {};
}

result<void> SuspendFeature(std::int64_t id) {
  const fs::path path = FeatureFile(GetFeatureConfigsDir(false), id);
  auto config = ReadJson(path);
  if (!config) return config.error();
  // Such a configuration does not count as running, so there is nothing to suspend.
  if (!config->is_object()) return {};
  config->get_object()["suspended"] = true;
  return WriteJson(path, *config);
}

result<void> ResumeFeature(std::int64_t id, std::optional<std::string_view> from) {
  // Without `from` the stored position stays. A time replaces it, and an empty text removes it, so
  // that MarkFeatureStart below sets a running feature to start from now.
  if (from) {
    const fs::path state_path = FeatureFile(GetFeatureStoreDir(true), id);
    if (!from->empty()) {
      const auto t = ParseFrom(*from);
      if (!t) return Invalid();
      // For "1970-01-01T00:00:01" this stores 999999, so the message stamped 1000000 is the first
      // one exported. The whole state is replaced, not just "ll".
      if (auto r = WriteJson(state_path, json::object{{"ll", *t - 1}}); !r) return r;
    } else if (auto text = ReadFileData(state_path); !text && text.error().value() != ENOENT) {
      return text.error();
    } else if (text) {
      boost::system::error_code ec;
      json::value state = json::parse(*text, ec);
      if (ec) return ec;
      if (!state.is_object()) return Invalid();
      // Only the position goes, and the remaining members keep their order. A missing state file
      // needs no such step, since MarkFeatureStart creates one.
      state.get_object().stable_erase("ll");
      if (auto r = WriteJson(state_path, state); !r) return r;
    }
  }
  const fs::path path = FeatureFile(GetFeatureConfigsDir(false), id);
  auto config = ReadJson(path);
  if (!config) return config.error();
  if (!config->is_object()) return Invalid();
  // Must be set before MarkFeatureStart, which does nothing for a configuration that is still
  // suspended.
  config->get_object()["suspended"] = false;
  // If the state cannot be written, the configuration file stays as it was and the feature remains
  // suspended.
  if (auto started = MarkFeatureStart(id, *config); !started) return started;
  return WriteJson(path, *config);
}

}  // namespace core
