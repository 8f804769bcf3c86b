// The session's shared state and the remote branch of the dispatch rule.

#include "Manager/shell/session.h"

#include "Manager/shell/shell_detail.h"

namespace json = boost::json;
using boost::system::error_code;

namespace console {

// Closes the handles directly, so ending the object never runs the session_lost hook.
Session::~Session() {
  remote_.Close();
  index_.Close();
  records_.Close();
}

// mode_ stays kRemote here, so later failures can come through again before Detach has run;
// closing is repeated then, but the hook is not.
error_code Session::CheckConnectionLost(const error_code& ec) {
  if (!IsConnectionError(ec) || mode_ != Mode::kRemote) return ec;
  // The handles close here; the session's members are reset by Detach on the UI thread, which
  // the window side runs when it hears of the loss.
  remote_.Close();
  // The flag is set before the hook runs, so a hook whose own request fails cannot be called a
  // second time from inside itself.
  if (!session_lost_told_) {
    session_lost_told_ = true;
    if (hooks_.session_lost) hooks_.session_lost(ec);
  }
  return ec;
}

Session::Result<std::string> Session::ApiGet(const std::string& path) {
  detail::WaitCursor wait(hooks_.wait_cursor);
  auto reply = remote_.Get(path);
  // The wait cursor is still shown while session_lost runs, because wait is destroyed only after
  // the return value is built.
  if (!reply) return CheckConnectionLost(reply.error());
  return reply;
}

Session::Result<std::string> Session::ApiSend(const char* verb, const std::string& path,
                                                      const std::string& body) {
  detail::WaitCursor wait(hooks_.wait_cursor);
  auto reply = remote_.Request(verb, path, body);
  if (!reply) return CheckConnectionLost(reply.error());
  return reply;
}

Session::Result<std::string> Session::ApiDelete(const std::string& path) {
  detail::WaitCursor wait(hooks_.wait_cursor);
  auto reply = remote_.Delete(path);
  if (!reply) return CheckConnectionLost(reply.error());
  return reply;
}

Session::Result<json::value> Session::ApiGetJson(const std::string& path) {
  auto text = ApiGet(path);
  if (!text) return text.error();
  // A malformed body is returned as a parse error without passing CheckConnectionLost, so it
  // leaves the connection open.
  return detail::ParseReply(*text);
}

Session::Result<void> Session::PollRemote() {
  if (mode_ != Mode::kRemote) return {};
  auto reply = remote_.Get("general");
  if (!reply) return CheckConnectionLost(reply.error());
  return {};
}

std::uint8_t Session::ApiAllowed(const std::string& resource) {
  auto bits = remote_.GetAllowedMethods(resource);
  if (!bits) {
    // The caller sees only 0, but a lost connection still ends the session.
    CheckConnectionLost(bits.error());
    return 0;
  }
  return *bits;
}

bool Session::ApiAllows(const std::string& resource, std::uint8_t bits) {
  // Every requested bit must be present: allowed 5 with bits 6 gives 4, so false.
  return (ApiAllowed(resource) & bits) == bits;
}

}  // namespace console
