#include "core/config_file.h"

#include <boost/json.hpp>

#include "core/core_common.h"
#include "core/files.h"

namespace core {

namespace fs = std::filesystem;
namespace json = boost::json;
namespace errc = boost::system::errc;
using boost::system::result;

namespace {

class ConfigFileErrCatImpl final : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "config file"; }
  std::string message(int ev) const override {
    return ev == static_cast<int>(ConfigFileErr::NotObject)
               ? "Configuration file is not a JSON object."
               : "Unknown";
  }
};

}  // namespace

const boost::system::error_category& ConfigFileErrCat() noexcept {
  static const ConfigFileErrCatImpl cat;
  return cat;
}

StorageConfig tag_invoke(json::value_to_tag<StorageConfig>, const json::value& jv) {
  StorageConfig c;
  if (const json::object* o = jv.if_object())
    if (const json::value* v = o->if_contains("dir"); v && v->is_string())
      c.dir = fs::path(std::string(v->get_string()));  // paths hold UTF-8 bytes
  return c;
}

void tag_invoke(json::value_from_tag, json::value& jv, const StorageConfig& cfg) {
  jv = {{"dir", cfg.dir.string()}};
}

result<json::value> LoadServerConfigFile(const fs::path& path, std::string& last_text) {
  auto text = ReadJsonFileText(path);
  if (!text) return text.error();
  if (!last_text.empty() && *text == last_text) return json::value();
  boost::system::error_code ec;
  json::value value = json::parse(*text, ec);
  if (ec) return ec;
  if (!value.is_object()) return ConfigFileErr::NotObject;
  last_text = std::move(*text);
  return value;
}

result<void> WriteJsonFile(const fs::path& path, const json::value& value) {
  const std::string text = json::serialize(value);
  if (text.size() > kMaxJsonFileBytes) return errc::make_error_code(errc::file_too_large);
  return WriteFileData(path, text, WriteMode::Overwrite);
}

result<fs::path> LoadStorageConfig(bool create) {
  // The file's cached path creates the folder only on its first use.
  GetStorageConfigDir(create);
  auto value = ReadJsonFile(GetStorageConfigFile(create));
  if (!value) return value.error();
  return json::value_to<StorageConfig>(*value).dir;
}

result<void> SaveStorageConfig(const fs::path& folder) {
  const fs::path& file = GetStorageConfigFile(true);
  EnsureDirectory(file.parent_path(), true);
  return WriteFileData(file, json::serialize(json::value_from(StorageConfig{folder})),
                       WriteMode::Overwrite);
}

}  // namespace core
