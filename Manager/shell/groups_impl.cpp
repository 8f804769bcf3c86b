// The groups interface over the session: the remote API, else the open storage index.

#include "Manager/shell/groups_impl.h"

#include <boost/json/array.hpp>
#include <boost/json/error.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value_from.hpp>
#include <boost/json/value_to.hpp>

#include "Manager/shell/item_access.h"
#include "Manager/shell/shell_detail.h"
#include "storage/group_json.h"

namespace json = boost::json;
using boost::system::error_code;
using console::detail::Int64Member;
using console::detail::LocalWriteError;
using console::detail::NotAvailable;
using console::detail::ParseBody;
using console::detail::ParseListBody;
using console::detail::WaitCursor;

namespace {

// Editing needs all three methods. A server that allows only some of them counts as read-only,
// hence the comparison with the whole mask in CanEditGroups.
constexpr std::uint8_t kEditBits = kAllowPost | kAllowPut | kAllowDelete;

std::string GroupQuery(std::int64_t id) { return "group?id=" + std::to_string(id); }

}  // namespace

// Locally the answer comes from the same LocalWriteError check that the write methods make, so the
// offer to edit and the outcome of a write agree on it.
bool GroupsImpl::CanEditGroups() {
  if (session_.IsRemoteMode()) {
    // A failed OPTIONS only answers no: it does not end the session.
    auto bits = session_.Remote().GetAllowedMethods("group");
    return bits && (*bits & kEditBits) == kEditBits;
  }
  return !LocalWriteError(session_);
}

// Remotely the new id is read from the "id" member of the reply, so a reply that cannot be parsed
// is an error even though the request itself went through.
GroupsImpl::Result<GroupsImpl::ItemId> GroupsImpl::AddGroup(const strg::Group& group) {
  WaitCursor wait(session_.Hooks().wait_cursor);
  if (session_.IsRemoteMode()) {
    auto reply = session_.ApiSend("POST", "group", json::serialize(json::value_from(group)));
    if (!reply) return reply.error();
    auto v = ParseBody(*reply);
    if (!v) return v.error();
    return Int64Member(*v, "id");
  }
  // A closed index is reported before the write check, so without any storage the caller gets
  // NotAvailable and not a write error.
  if (!session_.IsIndexOpen()) return NotAvailable();
  if (error_code ec = LocalWriteError(session_)) return ec;
  return session_.StorageIndex().AddGroup(group);
}

// The id in the query names the group to change and the body carries the whole record, so the
// caller passes a complete group, not just the changed fields. The reply's body is ignored.
GroupsImpl::Result<void> GroupsImpl::EditGroup(const strg::Group& group) {
  WaitCursor wait(session_.Hooks().wait_cursor);
  if (session_.IsRemoteMode()) {
    auto reply =
        session_.ApiSend("PUT", GroupQuery(group.id), json::serialize(json::value_from(group)));
    if (!reply) return reply.error();
    return {};
  }
  if (!session_.IsIndexOpen()) return NotAvailable();
  if (error_code ec = LocalWriteError(session_)) return ec;
  return session_.StorageIndex().UpdateGroup(group);
}

// As in EditGroup, success remotely means only that the request did not fail; nothing is read from
// the reply.
GroupsImpl::Result<void> GroupsImpl::DeleteGroup(ItemId id) {
  WaitCursor wait(session_.Hooks().wait_cursor);
  if (session_.IsRemoteMode()) {
    auto reply = session_.ApiDelete(GroupQuery(id));
    if (!reply) return reply.error();
    return {};
  }
  if (!session_.IsIndexOpen()) return NotAvailable();
  if (error_code ec = LocalWriteError(session_)) return ec;
  return session_.StorageIndex().DeleteGroup(id);
}

// The caller passes the counter it got last time and keeps the returned one for the next call.
GroupsImpl::Result<GroupsImpl::Counter> GroupsImpl::LoadGroups(Counter known,
                                                               std::vector<strg::Group>& out) {
  WaitCursor wait(session_.Hooks().wait_cursor);
  if (session_.IsRemoteMode()) {
    auto reply = session_.ApiGet("groups?ch=" + std::to_string(known));
    if (!reply) return reply.error();
    // The second argument goes with the expected root: false here, where get_object follows, and
    // true in EnumGroupNames, where get_array follows. Neither getter reports a wrong kind as an
    // error, so argument and getter must change together.
    auto v = ParseListBody(*reply, false);
    if (!v) return v.error();
    std::vector<strg::Group> list;  // stays empty without "groups"
    if (const json::value* g = v->get_object().if_contains("groups"); g && g->is_array())
      list = json::value_to<std::vector<strg::Group>>(*g);  // the reader never fails
    // The counter is read before out is touched, so a reply whose counter cannot be read leaves
    // the caller's list as it was.
    auto counter = Int64Member(*v, "ch");
    if (!counter) return counter.error();
    out = std::move(list);
    return *counter;
  }
  if (!session_.IsIndexOpen()) return NotAvailable();
  return session_.StorageIndex().LoadGroups(known, out);
}

GroupsImpl::Result<console::Names> GroupsImpl::EnumGroupNames() {
  WaitCursor wait(session_.Hooks().wait_cursor);
  if (session_.IsRemoteMode()) {
    auto reply = session_.ApiGet("group-names");
    if (!reply) return reply.error();
    auto v = ParseListBody(*reply, true);
    if (!v) return v.error();
    console::Names names;
    for (const json::value& e : v->get_array()) {
      // One element that is not a string fails the whole call, so a partial list is never
      // returned. The test must precede get_string, which does not check the kind.
      if (!e.is_string()) return error_code(json::error::not_string);
      names.emplace_back(e.get_string());
    }
    return names;
  }
  if (!session_.IsIndexOpen()) return NotAvailable();
  return session_.StorageIndex().EnumGroupNames();
}
