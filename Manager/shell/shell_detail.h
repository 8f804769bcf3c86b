#pragma once
// Small pieces the ManagerImpl files share; not for other users.

#include <boost/json/value.hpp>
#include <boost/system/errc.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/result.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace console::detail {

// The generic error 22: the operation is not possible in the current mode (or not built yet).
inline boost::system::error_code NotAvailable() {
  return boost::system::errc::make_error_code(boost::system::errc::invalid_argument);
}

// Shows the wait cursor for its lifetime (when the hook is set).
class WaitCursor {
 public:
  explicit WaitCursor(const std::function<void(bool)>& hook) : hook_(hook) {
    if (hook_) hook_(true);
  }
  ~WaitCursor() {
    if (hook_) hook_(false);
  }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;

 private:
  const std::function<void(bool)>& hook_;
};

// A reply body as JSON: an empty body (a reply without content) is null; text that does not
// parse is the JSON library's error.
boost::system::result<boost::json::value> ParseReply(std::string_view text);

// A reply body that must be JSON: text that does not parse, the empty text included, is the
// JSON library's error.
boost::system::result<boost::json::value> ParseBody(std::string_view text);

// The local write test of a configuration file: it exists and the effective ids may write it
// (the check never creates the file). Linux has no exclusive opens, so a file that another
// program holds open still passes.
bool MayWriteExistingFile(const std::filesystem::path& file);

// "id" of an {"id": n} reply; 22 when it has none.
boost::system::result<std::int64_t> IdOfReply(std::string_view text);

}  // namespace console::detail
