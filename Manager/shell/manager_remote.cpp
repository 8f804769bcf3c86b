// The remote branch of the dispatch rule: one management API request per call, every failure
// passed through CheckConnectionLost before it reaches the caller.

#include <boost/json/parse.hpp>

#include "Manager/shell/manager_impl.h"
#include "Manager/shell/shell_detail.h"

namespace json = boost::json;
using boost::system::error_code;

error_code ManagerImpl::CheckConnectionLost(const error_code& ec) {
  if (!IsConnectionError(ec) || mode_ != console::Mode::kRemote) return ec;
  // The handles close here; the session's members are reset by Detach on the UI thread, which
  // the window side runs when it hears of the loss.
  remote_.Close();
  if (!session_lost_told_) {
    session_lost_told_ = true;
    if (hooks_.session_lost) hooks_.session_lost(ec);
  }
  return ec;
}

ManagerImpl::Result<std::string> ManagerImpl::ApiGet(const std::string& path) {
  console::detail::WaitCursor wait(hooks_.wait_cursor);
  auto reply = remote_.Get(path);
  if (!reply) return CheckConnectionLost(reply.error());
  return reply;
}

ManagerImpl::Result<std::string> ManagerImpl::ApiSend(const char* verb, const std::string& path,
                                                      const std::string& body) {
  console::detail::WaitCursor wait(hooks_.wait_cursor);
  auto reply = remote_.Request(verb, path, body);
  if (!reply) return CheckConnectionLost(reply.error());
  return reply;
}

ManagerImpl::Result<std::string> ManagerImpl::ApiDelete(const std::string& path) {
  console::detail::WaitCursor wait(hooks_.wait_cursor);
  auto reply = remote_.Delete(path);
  if (!reply) return CheckConnectionLost(reply.error());
  return reply;
}

ManagerImpl::Result<json::value> ManagerImpl::ApiGetJson(const std::string& path) {
  auto text = ApiGet(path);
  if (!text) return text.error();
  return console::detail::ParseReply(*text);
}

std::uint8_t ManagerImpl::ApiAllowed(const std::string& resource) {
  auto bits = remote_.GetAllowedMethods(resource);
  if (!bits) {
    CheckConnectionLost(bits.error());
    return 0;
  }
  return *bits;
}

bool ManagerImpl::ApiAllows(const std::string& resource, std::uint8_t bits) {
  return (ApiAllowed(resource) & bits) == bits;
}
