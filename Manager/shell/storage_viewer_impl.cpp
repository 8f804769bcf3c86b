/*
 * Fetches pages of messages and the rendered details of one message. In remote mode the arguments
 * are serialized to JSON and posted, the body goes through Parse, and a reply reader then checks
 * its shape; otherwise the core functions work on the open index. The reply readers take an
 * already parsed value and need no session. A failed request passes through CheckConnectionLost,
 * while parse and shape errors are returned as they are.
 */
#include "Manager/shell/storage_viewer_impl.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value_from.hpp>
#include <boost/json/value_to.hpp>

#include "Manager/shell/shell_detail.h"
#include "options/layout_json.h"
#include "options/request_json.h"
#include "server/core_server_funcs.h"
#include "storage/context_cfg_json.h"
#include "storage/grid_message_json.h"

namespace json = boost::json;
using boost::system::error_code;
using console::detail::NotAvailable;

namespace console {

Result<std::int64_t> ReadMessagesReply(const json::value& reply,
                                       std::vector<strg::GridMessage>& rows) {
  const json::object* o = reply.if_object();
  if (o == nullptr) return error_code(json::error::not_object);
  // A missing "msgs", or one that is not an array, counts as a page without rows; only "tm" is
  // required.
  if (const json::value* msgs = o->if_contains("msgs"); msgs != nullptr && msgs->is_array()) {
    // `rows` may already hold earlier pages, so the new count is added to the present size.
    rows.reserve(rows.size() + msgs->get_array().size());
    for (const json::value& e : msgs->get_array())
      rows.push_back(json::value_to<strg::GridMessage>(e));
  }
  const json::value* tm = o->if_contains("tm");
  if (tm == nullptr) return error_code(json::error::not_found);
  // The try form returns a wrong type or a number outside 64 bits as an error, where value_to
  // would throw.
  return json::try_value_to<std::int64_t>(*tm);
}

Result<std::string> FormatMessageReply(const json::value& reply) {
  if (!reply.is_string()) return error_code(json::error::not_string);
  return std::string(reply.get_string());
}

}  // namespace console

namespace {

// A reply body parsed strictly: an empty body is a parse error too.
boost::system::result<json::value> Parse(const std::string& text) {
  // With an error_code argument the parser reports malformed text through it instead of throwing.
  error_code ec;
  json::value v = json::parse(text, ec);
  if (ec) return ec;
  return v;
}

}  // namespace

console::Result<std::int64_t> StorageViewerImpl::ReadMessages(
    const view::Request& request, std::vector<strg::GridMessage>& rows) {
  if (session_.IsRemoteMode()) {
    auto reply = session_.Remote().Request("POST", "read-messages",
                                           json::serialize(json::value_from(request)));
    if (!reply) return session_.CheckConnectionLost(reply.error());
    auto v = Parse(*reply);
    if (!v) return v.error();
    return console::ReadMessagesReply(*v, rows);
  }
  if (!session_.IsIndexOpen()) return NotAvailable();
  auto tm = core::ReadMessages(session_.StorageIndex(), request, rows);
  if (!tm) return tm.error();
  // The time point is reduced to its raw tick count, because the result is a plain integer as in
  // the remote branch.
  return tm->time_since_epoch().count();
}

console::Result<std::string> StorageViewerImpl::FormatMessageDetails(
    std::int64_t message_id, const strg::ContextCfg& context,
    const std::vector<view::Layout::DetailsPart>& parts) {
  if (session_.IsRemoteMode()) {
    const json::object body{{"id", message_id},
                            {"context", json::value_from(context)},
                            {"parts", json::value_from(parts)}};
    auto reply = session_.Remote().Request("POST", "format-message", json::serialize(body));
    if (!reply) return session_.CheckConnectionLost(reply.error());
    auto v = Parse(*reply);
    if (!v) return v.error();
    return console::FormatMessageReply(*v);
  }
  if (!session_.IsIndexOpen()) return NotAvailable();
  return core::FormatMessageDetails(session_.StorageIndex(), context, message_id, parts);
}
