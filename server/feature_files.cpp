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

// Microseconds since 1970 of "%FT%T" read as UTC.
std::optional<std::int64_t> ParseFrom(std::string_view text) {
  std::istringstream in{std::string(text)};
  date::sys_time<std::chrono::microseconds> tp;
  in >> date::parse("%FT%T", tp);
  if (in.fail()) return std::nullopt;
  return tp.time_since_epoch().count();
}

}  // namespace

fs::path FeatureFile(const fs::path& folder, std::int64_t id) {
  return folder / (std::to_string(id) + ".json");
}

result<std::int64_t> AddFeature(const fs::path& folder, const json::value& document) {
  const std::string text = json::serialize(document);
  for (int attempt = 1;; ++attempt) {
    const std::int64_t id = NewObjectId();
    auto written = WriteFileData(FeatureFile(folder, id), text, WriteMode::CreateNew);
    if (written) return id;
    if (written.error() != errc::make_error_code(errc::file_exists) || attempt == kNewIdAttempts)
      return written.error();
  }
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
    if (id <= 0 || features.count(id) != 0) continue;
    auto value = ReadJson(FeatureFile(folder, id));
    if (!value || !value->is_object()) continue;
    features.emplace(id, json::value_to<feature::Cfg>(*value));
  }
  if (ec) throw fs::filesystem_error("directory_iterator::operator++", folder, ec);
  return {};
}

result<void> SuspendFeature(std::int64_t id) {
  const fs::path path = FeatureFile(GetFeatureConfigsDir(false), id);
  auto config = ReadJson(path);
  if (!config) return config.error();
  if (!config->is_object()) return {};
  config->get_object()["suspended"] = true;
  return WriteJson(path, *config);
}

result<void> ResumeFeature(std::int64_t id, std::optional<std::string_view> from) {
  if (from) {
    const fs::path state_path = FeatureFile(GetFeatureStoreDir(true), id);
    if (!from->empty()) {
      const auto t = ParseFrom(*from);
      if (!t) return Invalid();
      if (auto r = WriteJson(state_path, json::object{{"ll", *t - 1}}); !r) return r;
    } else if (auto text = ReadFileData(state_path); !text && text.error().value() != ENOENT) {
      return text.error();
    } else if (text) {
      boost::system::error_code ec;
      json::value state = json::parse(*text, ec);
      if (ec) return ec;
      if (!state.is_object()) return Invalid();
      state.get_object().stable_erase("ll");
      if (auto r = WriteJson(state_path, state); !r) return r;
    }
  }
  const fs::path path = FeatureFile(GetFeatureConfigsDir(false), id);
  auto config = ReadJson(path);
  if (!config) return config.error();
  if (!config->is_object()) return Invalid();
  config->get_object()["suspended"] = false;
  return WriteJson(path, *config);
}

}  // namespace core
