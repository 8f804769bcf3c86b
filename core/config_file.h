#pragma once
// server.config.json and storage.config.json as files: reading with the size limit and the
// unchanged-text check, writing, and the storage folder's one-member file. Nothing here logs;
// any thread may call.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <type_traits>

#include <boost/json/fwd.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/result.hpp>

namespace core {

enum class ConfigFileErr {
  NotObject = 1,  // "Configuration file is not a JSON object."
};

// Category "config file": 1 "Configuration file is not a JSON object.", any other "Unknown".
const boost::system::error_category& ConfigFileErrCat() noexcept;

inline boost::system::error_code make_error_code(ConfigFileErr e) noexcept {
  return {static_cast<int>(e), ConfigFileErrCat()};
}

// The content of storage.config.json: the storage folder ("dir").
struct StorageConfig {
  std::filesystem::path dir;
};

// Reader: a value that is not an object, or a "dir" that is missing or not a string, gives an
// empty folder. Writer: {"dir": folder}.
StorageConfig tag_invoke(boost::json::value_to_tag<StorageConfig>, const boost::json::value& jv);
void tag_invoke(boost::json::value_from_tag, boost::json::value& jv, const StorageConfig& cfg);

// A place in a text: 1-based line and column, the column counted in characters (UTF-8
// sequences), a tab as one.
struct TextPosition {
  std::size_t line = 0;  // 0: no position known
  std::size_t column = 0;
};

// The line and column of byte `offset` of `text` (an offset past the end: the end).
TextPosition PositionInText(std::string_view text, std::size_t offset);

// Where the JSON parser stops on `text`: the position of the first byte it cannot take, or the
// end for a text that ends too early. {0, 0} when the text parses.
TextPosition JsonErrorPosition(std::string_view text);

// Reads a configuration file of at most 65536 bytes (larger: generic 27, nothing read). When
// `last_text` is not empty and the file holds exactly those bytes, returns a JSON null: the
// configuration is unchanged. Otherwise parses it (the JSON library's error code on failure;
// ConfigFileErr::NotObject for another JSON type) and, on success only, stores the bytes in
// `last_text`. On a parse error, `error_at` (when given) receives where the text went wrong.
boost::system::result<boost::json::value> LoadServerConfigFile(const std::filesystem::path& path,
                                                               std::string& last_text,
                                                               TextPosition* error_at = nullptr);

// The error text of a failed load for the log: the error's message, preceded by "line L,
// column C: " when the position is known.
std::string ConfigLoadErrorText(const boost::system::error_code& ec, const TextPosition& at);

// Serialises the value compactly and writes it whole (overwrite); a text of more than 65536
// bytes is generic 27 and nothing is written.
boost::system::result<void> WriteJsonFile(const std::filesystem::path& path,
                                          const boost::json::value& value);

// The storage folder from storage.config.json (`create`: its folder is created when missing).
// A file that is missing, too large, unreadable or not JSON is an error (with `error_at`, when
// given, set to where the JSON went wrong); a file without a usable "dir" gives an empty folder.
boost::system::result<std::filesystem::path> LoadStorageConfig(bool create,
                                                               TextPosition* error_at = nullptr);

// Writes storage.config.json with the one member "dir" (its folder is created when missing).
boost::system::result<void> SaveStorageConfig(const std::filesystem::path& folder);

}  // namespace core

template <>
struct boost::system::is_error_code_enum<core::ConfigFileErr> : std::true_type {};
