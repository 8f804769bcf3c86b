// The originators interface over the session: the open storage index, else the remote API.

#include "Manager/shell/originators_impl.h"

#include <boost/json/array.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value_from.hpp>
#include <boost/json/value_to.hpp>

#include "Manager/shell/item_access.h"
#include "Manager/shell/shell_detail.h"
#include "storage/originator_json.h"

namespace json = boost::json;
using boost::system::error_code;
using console::detail::Int64Member;
using console::detail::LocalWriteError;
using console::detail::NotAvailable;
using console::detail::ParseBody;
using console::detail::WaitCursor;

namespace {

// The editing right needs all three methods: CanEditOriginators compares the masked bits with the
// whole mask, so a server that allows only POST and PUT counts as read-only.
constexpr std::uint8_t kEditBits = kAllowPost | kAllowPut | kAllowDelete;

std::string IndexQuery(std::int64_t index) {
  return "originator?index=" + std::to_string(index);
}

// An originator's body. A record without a parser (none chosen, or one read without it) leaves
// "parser" out: the server then gives a new originator the default parser and keeps an edited
// one's own, where a parser of 0 or below would be refused.
std::string OriginatorBody(const strg::Originator& o) {
  json::value v = json::value_from(o);
  if (o.parser <= 0) v.as_object().erase("parser");
  return json::serialize(v);
}

// The body of a change of many originators: the change's key first, then the indexes.
std::string BulkBody(const char* key, json::value value, const std::vector<std::int64_t>& list) {
  // A JSON object keeps insertion order, so parser 5 for originators 1 and 2 becomes
  // {"parser":5,"originators":[1,2]}.
  json::object body;
  body.emplace(key, std::move(value));
  body.emplace("originators", json::value_from(list));
  return json::serialize(body);
}

// A {"ch": n, "originators": [...]} reply: `out` is cleared and takes the list when there is
// one (elements read leniently); the result is "ch".
template <class T>
boost::system::result<std::int64_t> ReadList(std::string_view text, std::vector<T>& out) {
  // A reply that does not parse or is no object returns before the clear below, so the caller's
  // list survives such an error. A reply without "originators" leaves `out` empty.
  auto v = ParseBody(text);
  if (!v) return v.error();
  if (!v->is_object()) return console::detail::WrongReplyKind();
  out.clear();
  if (const json::value* list = v->get_object().if_contains("originators");
      list && list->is_array())
    out = json::value_to<std::vector<T>>(*list);
  return Int64Member(*v, "ch");
}

}  // namespace

// Local mode is decided by LocalWriteError alone, without a request; a remote session is asked
// again on each call, as no answer is kept here.
bool OriginatorsImpl::CanEditOriginators() {
  if (session_.IsIndexOpen()) return !LocalWriteError(session_);
  if (session_.Remote().IsOpen()) {
    // A failed OPTIONS only answers no: it does not end the session.
    auto bits = session_.Remote().GetAllowedMethods("originator");
    return bits && (*bits & kEditBits) == kEditBits;
  }
  return false;
}

// The order of the branches is shared by the other calls: an open storage index wins over a remote
// session, and NotAvailable is left for when neither is open. The result is the new originator's
// id, from the index or from the reply's "id" member.
OriginatorsImpl::Result<OriginatorsImpl::ItemId> OriginatorsImpl::AddOriginator(
    const strg::Originator& o) {
  // Held until the method returns, so it spans the whole blocking call and ends on the error
  // returns too.
  WaitCursor wait(session_.Hooks().wait_cursor);
  if (session_.IsIndexOpen()) {
    // An error_code tests true when it holds an error, so a storage that refuses writes returns
    // here before the index is touched.
    if (error_code ec = LocalWriteError(session_)) return ec;
    return session_.StorageIndex().AddOriginator(o);
  }
  if (session_.Remote().IsOpen()) {
    auto reply = session_.ApiSend("POST", "originator", OriginatorBody(o));
    if (!reply) return reply.error();
    auto v = ParseBody(*reply);
    if (!v) return v.error();
    return Int64Member(*v, "id");
  }
  return NotAvailable();
}

// The originator to change is picked by o.index, which goes into the remote query. The reply's
// body is not read: a request without an error counts as success.
OriginatorsImpl::Result<void> OriginatorsImpl::EditOriginator(const strg::Originator& o) {
  WaitCursor wait(session_.Hooks().wait_cursor);
  if (session_.IsIndexOpen()) {
    if (error_code ec = LocalWriteError(session_)) return ec;
    return session_.StorageIndex().UpdateOriginator(o);
  }
  if (session_.Remote().IsOpen()) {
    auto reply = session_.ApiSend("PUT", IndexQuery(o.index), OriginatorBody(o));
    if (!reply) return reply.error();
    return {};
  }
  return NotAvailable();
}

// One request carries the whole list, so the console does not loop over originators. The storage
// call takes the list first and the parser second, the reverse of this method's order.
OriginatorsImpl::Result<void> OriginatorsImpl::SetParserForOriginators(
    ItemId parser_id, const std::vector<ItemId>& originators) {
  WaitCursor wait(session_.Hooks().wait_cursor);
  if (session_.IsIndexOpen()) {
    if (error_code ec = LocalWriteError(session_)) return ec;
    return session_.StorageIndex().SetOriginatorsParser(originators, parser_id);
  }
  if (session_.Remote().IsOpen()) {
    auto reply = session_.ApiSend("PUT", "originators", BulkBody("parser", parser_id, originators));
    if (!reply) return reply.error();
    return {};
  }
  return NotAvailable();
}

// Uses the same "originators" resource as SetParserForOriginators; the body's first key alone
// tells the two changes apart. `enabled` travels as a JSON boolean, as in
// {"enabled":true,"originators":[3,4]}.
OriginatorsImpl::Result<void> OriginatorsImpl::EnableOriginators(
    bool enabled, const std::vector<ItemId>& originators) {
  WaitCursor wait(session_.Hooks().wait_cursor);
  if (session_.IsIndexOpen()) {
    if (error_code ec = LocalWriteError(session_)) return ec;
    return session_.StorageIndex().SetOriginatorsEnabled(originators, enabled);
  }
  if (session_.Remote().IsOpen()) {
    auto reply = session_.ApiSend("PUT", "originators", BulkBody("enabled", enabled, originators));
    if (!reply) return reply.error();
    return {};
  }
  return NotAvailable();
}

// Unlike the bulk changes this takes a single index, so deleting several originators needs one
// call, and remotely one request, for each.
OriginatorsImpl::Result<void> OriginatorsImpl::DeleteOriginator(ItemId index) {
  WaitCursor wait(session_.Hooks().wait_cursor);
  if (session_.IsIndexOpen()) {
    if (error_code ec = LocalWriteError(session_)) return ec;
    return session_.StorageIndex().DeleteOriginator(index);
  }
  if (session_.Remote().IsOpen()) {
    auto reply = session_.ApiDelete(IndexQuery(index));
    if (!reply) return reply.error();
    return {};
  }
  return NotAvailable();
}

// Reading skips the LocalWriteError check, so the list also loads from a storage opened only for
// viewing. `known` is the counter from the caller's previous load; the returned counter is the one
// to pass next time.
OriginatorsImpl::Result<OriginatorsImpl::Counter> OriginatorsImpl::LoadOriginators(
    Counter known, std::vector<strg::Originator>& out) {
  WaitCursor wait(session_.Hooks().wait_cursor);
  if (session_.IsIndexOpen()) return session_.StorageIndex().LoadOriginators(known, out);
  if (session_.Remote().IsOpen()) {
    auto reply = session_.ApiGet("originators?ch=" + std::to_string(known));
    if (!reply) return reply.error();
    // ReadList clears `out` even when the reply brings no list, so a remote caller must compare
    // the returned counter with `known` before it takes an empty `out` for an empty list.
    return ReadList(*reply, out);
  }
  return NotAvailable();
}

// Follows the same counter protocol as LoadOriginators but asks for the short format; ReadList is
// a template so that both element types share one reply reader.
OriginatorsImpl::Result<OriginatorsImpl::Counter> OriginatorsImpl::EnumOrigIdNames(
    Counter known, std::vector<strg::OriginatorIdName>& out) {
  WaitCursor wait(session_.Hooks().wait_cursor);
  if (session_.IsIndexOpen()) return session_.StorageIndex().EnumOrigIdNames(known, out);
  if (session_.Remote().IsOpen()) {
    auto reply = session_.ApiGet("originators?format=short&ch=" + std::to_string(known));
    if (!reply) return reply.error();
    return ReadList(*reply, out);
  }
  return NotAvailable();
}
