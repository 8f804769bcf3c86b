/*
 * Moves the two configuration files between disk and JSON values, and turns parse failures into a
 * line and column for the log. Reading goes through a size-limited text read and a plain parse;
 * only when that parse fails is the text run through a second, streaming parser to find the place.
 * The server configuration also keeps its last accepted text with the caller, so that repeated
 * loads can tell an unchanged file.
 */
#include "core/config_file.h"

#include <algorithm>

#include <boost/json.hpp>

#include <fmt/format.h>

#include "core/core_common.h"
#include "core/files.h"
#include "core/text.h"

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
  // One instance for the whole program, because error codes are equal only when their categories
  // are, and a category is normally identified by its address.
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
  // A braced list made up of key and value pairs becomes a JSON object, hence the double braces.
  jv = {{"dir", cfg.dir.string()}};
}

TextPosition PositionInText(std::string_view text, std::size_t offset) {
  TextPosition at{1, 1};
  offset = std::min(offset, text.size());
  for (std::size_t i = 0; i < offset; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      ++at.line;
      at.column = 1;
    } else if ((c & 0xC0) != 0x80) {  // continuation bytes belong to the character before
      ++at.column;
    }
  }
  return at;
}

TextPosition JsonErrorPosition(std::string_view text) {
  // The stream parser reports how far it got, which json::parse does not.
  json::stream_parser parser;
  boost::system::error_code ec;
  const std::size_t used = parser.write(text.data(), text.size(), ec);
  // A text that merely ends too early is no error to write(), which expects more input; finish()
  // turns it into one, with `used` then at the end of the text.
  if (!ec) parser.finish(ec);
  if (!ec) return {};
  return PositionInText(text, used);
}

std::string ConfigLoadErrorText(const boost::system::error_code& ec, const TextPosition& at) {
  if (at.line == 0) return ErrorMessage(ec);
  return fmt::format("line {}, column {}: {}", at.line, at.column, ErrorMessage(ec));
}

result<json::value> LoadServerConfigFile(const fs::path& path, std::string& last_text,
                                         TextPosition* error_at) {
  auto text = ReadJsonFileText(path);
  if (!text) return text.error();
  // JSON null is free to mean "unchanged" because a file that really holds null is refused below
  // as not an object. An empty `last_text` forces a full load.
  if (!last_text.empty() && *text == last_text) return json::value();
  boost::system::error_code ec;
  json::value value = json::parse(*text, ec);
  if (ec) {
    if (error_at != nullptr) *error_at = JsonErrorPosition(*text);
    return ec;
  }
  if (!value.is_object()) return ConfigFileErr::NotObject;
  // Reached only on success, so a broken file is parsed and reported again on each call instead of
  // passing for unchanged.
  last_text = std::move(*text);
  return value;
}

result<void> WriteJsonFile(const fs::path& path, const json::value& value) {
  const std::string text = json::serialize(value);
  // Measured on the serialised text before the file is touched, so a refusal leaves the existing
  // file as it was.
  if (text.size() > kMaxJsonFileBytes) return errc::make_error_code(errc::file_too_large);
  return WriteFileData(path, text, WriteMode::Overwrite);
}

result<fs::path> LoadStorageConfig(bool create, TextPosition* error_at) {
  // The file's cached path creates the folder only on its first use.
  GetStorageConfigDir(create);
  auto text = ReadJsonFileText(GetStorageConfigFile(create));
  if (!text) return text.error();
  boost::system::error_code ec;
  const json::value value = json::parse(*text, ec);
  if (ec) {
    if (error_at != nullptr) *error_at = JsonErrorPosition(*text);
    return ec;
  }
  // The conversion accepts any JSON value, so a file holding [] gives an empty folder and no
  // error.
  return json::value_to<StorageConfig>(value).dir;
}

result<void> SaveStorageConfig(const fs::path& folder) {
  const fs::path& file = GetStorageConfigFile(true);
  // The folder has to exist before the file can be written into it.
  EnsureDirectory(file.parent_path(), true);
  return WriteFileData(file, json::serialize(json::value_from(StorageConfig{folder})),
                       WriteMode::Overwrite);
}

}  // namespace core
