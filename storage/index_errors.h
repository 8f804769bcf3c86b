#pragma once
// Errors of the storage index besides the generic values (2 no index file, 13 index file not
// removable, 22 invalid path, schema, version or time zone, or no index open, 30 index not
// writable) and the SQLite codes of the "SQLite Error" category.

#include <boost/system/error_code.hpp>
#include <type_traits>

namespace strg {

enum class IndexErr {
  VersionMissing = 1,  // "Storage index version is missing": the server recreates the index
};

// Category "storage-index": 1 "Storage index version is missing", every other value
// "Storage index error".
const boost::system::error_category& StorageIndexErrCat() noexcept;

inline boost::system::error_code make_error_code(IndexErr e) noexcept {
  return {static_cast<int>(e), StorageIndexErrCat()};
}

}  // namespace strg

template <>
struct boost::system::is_error_code_enum<strg::IndexErr> : std::true_type {};
