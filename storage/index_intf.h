#pragma once
// The lookups the message model needs from a storage index. The facade strg::Index implements
// it over storage7.index; a caller may implement it over a single parser without any index.
// Implementations do their own locking: any thread may call.

#include <boost/system/result.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace date {
class time_zone;
}
namespace syslog {
struct Originator;
}

namespace strg {

struct Parser;

class IndexIntf {
 public:
  // The parser, or an empty pointer when its row still has `known_stamp` (-1: no copy held).
  virtual boost::system::result<std::shared_ptr<Parser>> LoadParser(std::int64_t known_stamp,
                                                                    std::int64_t id) = 0;
  // The originator, or an empty pointer when its row still has `known_stamp`.
  virtual boost::system::result<std::shared_ptr<syslog::Originator>> LoadOriginator(
      std::int64_t known_stamp, std::int64_t index) = 0;
  // The blob's change stamp; `content` is filled only when the stamp differs from the known one.
  virtual boost::system::result<std::int64_t> LoadNamedBlob(std::string_view kind,
                                                            std::int64_t known_stamp,
                                                            std::string_view name,
                                                            std::string& content) = 0;
  // The change counter of a table type, -1 when the type has no row.
  virtual boost::system::result<std::int64_t> GetChanges(std::string_view type) = 0;
  // The setting's value, empty when missing.
  virtual boost::system::result<std::string> GetSetting(std::string_view name) = 0;
  // The storage's time zone, or null.
  virtual const date::time_zone* GetTimeZone() = 0;

 protected:
  // Never deleted through this interface.
  ~IndexIntf() = default;
};

}  // namespace strg
