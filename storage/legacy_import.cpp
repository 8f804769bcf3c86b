#include "storage/legacy_import.h"

namespace strg {

boost::system::result<void> ImportLegacyIndex(sqlite3*, const std::filesystem::path&,
                                              std::string_view) {
  return boost::system::errc::make_error_code(boost::system::errc::not_supported);
}

}  // namespace strg
