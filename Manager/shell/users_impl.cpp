// The users interface over the two back ends: the API's account resources and users.db.

#include "Manager/shell/users_impl.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value_from.hpp>
#include <boost/json/value_to.hpp>
#include <sqlite3.h>

#include "Manager/RemoteConnection/remote_connection.h"
#include "Manager/shell/session.h"
#include "Manager/shell/shell_detail.h"
#include "core/core_common.h"
#include "storage/sqlite_stmt.h"
#include "users_db/user_json.h"
#include "users_db/users_database.h"

namespace json = boost::json;
using boost::system::error_code;
using console::Result;
using console::detail::NotAvailable;

namespace {

// Adding, editing and deleting all go through "user", so the right to edit needs all three
// methods.
constexpr std::uint8_t kEditBits = kAllowPost | kAllowPut | kAllowDelete;
constexpr int kHttpForbidden = 403;

// A reply that is empty or not of the JSON kind the operation reads.
error_code NotFound() { return strg::MakeSqliteError(SQLITE_NOTFOUND); }

bool RemoteAllows(console::Session& session, const std::string& resource, std::uint8_t bits) {
  // A failed OPTIONS request is a plain no; it does not end the session.
  auto allowed = session.Remote().GetAllowedMethods(resource);
  // Compared with the whole mask, not with zero: for kEditBits a server that grants POST and PUT
  // but not DELETE gives false.
  return allowed && (*allowed & bits) == bits;
}

// Uses the error_code overload of parse, so malformed or empty text comes back as an error in the
// Result and not as an exception.
Result<json::value> ParseText(std::string_view text) {
  error_code ec;
  json::value v = json::parse(text, ec);
  if (ec) return ec;
  return v;
}

// The name goes into a query string, where an unescaped '&' or '#' would cut it short and address
// another account.
std::string UserPath(const std::string& name) { return "user?username=" + UrlEscape(name); }

// Names the error side outright: an error_code can itself be turned into a bool, so with
// Result<bool> a plain conversion could not be relied on to pick the error.
Result<bool> Failed(const error_code& ec) { return {boost::system::in_place_error, ec}; }

// Drops the body of a successful reply and keeps the error, for the operations whose callers need
// no more than success or failure.
Result<void> Ignored(const Result<std::string>& reply) {
  if (!reply) return reply.error();
  return {};
}

}  // namespace

bool UsersImpl::CanEditUsers() {
  if (session_.IsRemoteMode()) return RemoteAllows(session_, "user", kEditBits);
  if (!session_.IsLocalMode()) return false;
  users::Database db;
  // SQLite opens a file it may not write for reading only, without an error.
  return db.Open(core::GetUsersDbFile(false), true) && !db.IsReadOnly();
}

// PUT alone is asked for because that is the method with which EditUser changes "self". The mode
// test comes first, so no request is made outside remote mode.
bool UsersImpl::CanEditSelf() {
  return session_.IsRemoteMode() && RemoteAllows(session_, "self", kAllowPut);
}

bool UsersImpl::AnyUsersExist() {
  console::detail::WaitCursor wait(session_.Hooks().wait_cursor);
  if (session_.IsRemoteMode()) {
    auto reply = session_.ApiGet("users-exist");
    // Compared as text without parsing, so even "true" followed by a line break counts as no.
    return reply && *reply == "true";
  }
  if (!session_.IsLocalMode()) return false;
  users::Database db;
  // Passes false to Open where the other local calls pass true. A database that does not open
  // gives the same false as one without users.
  return db.Open(core::GetUsersDbFile(false), false) && db.UsersExist();
}

Result<void> UsersImpl::AddUser(const users::User& user, const std::string& password) {
  console::detail::WaitCursor wait(session_.Hooks().wait_cursor);
  if (session_.IsRemoteMode()) {
    // The password stands beside the user record, not in it: {"user": {...}, "password": "..."}.
    // It is sent even when empty, whereas EditUser leaves an empty one out.
    const json::object body{{"user", json::value_from(user)}, {"password", password}};
    return Ignored(session_.ApiSend("POST", "user", json::serialize(body)));
  }
  if (!session_.IsLocalMode()) return NotAvailable();
  users::Database db;
  if (auto opened = db.Open(core::GetUsersDbFile(false), true); !opened) return opened.error();
  return db.AddUser(user, password);
}

// Remotely the body holds just what is to change. Editing "ann" with an empty password and `self`
// false sends a PUT to "user?username=ann" with "user" alone. The local branch uses neither `self`
// nor `old_password`.
Result<void> UsersImpl::EditUser(const users::User& user, const std::string& password, bool self,
                                 const std::string& old_password) {
  console::detail::WaitCursor wait(session_.Hooks().wait_cursor);
  if (session_.IsRemoteMode()) {
    json::object body{{"user", json::value_from(user)}};
    // An empty role is "keep the account's own" (one the console does not know): the server
    // keeps it when "role" is left out.
    if (user.role.empty()) body["user"].as_object().erase("role");
    if (!password.empty()) body["password"] = password;
    // Tied to a new password, so a change of one's own other fields carries no password at all.
    if (self && !password.empty()) body["old_password"] = old_password;
    // The server takes only the session user's own name on "self" and refuses any other.
    const std::string path = self ? "self" : UserPath(user.username);
    return Ignored(session_.ApiSend("PUT", path, json::serialize(body)));
  }
  if (!session_.IsLocalMode()) return NotAvailable();
  users::Database db;
  if (auto opened = db.Open(core::GetUsersDbFile(false), true); !opened) return opened.error();
  return db.EditUser(user, password);
}

// Just the remote path needs the name escaped; the database gets it as it stands.
Result<void> UsersImpl::DeleteUser(const std::string& name) {
  console::detail::WaitCursor wait(session_.Hooks().wait_cursor);
  if (session_.IsRemoteMode()) return Ignored(session_.ApiDelete(UserPath(name)));
  if (!session_.IsLocalMode()) return NotAvailable();
  users::Database db;
  if (auto opened = db.Open(core::GetUsersDbFile(false), true); !opened) return opened.error();
  return db.DeleteUser(name);
}

// The bool is no success flag: both values are successes and tell whether the list is complete. A
// failure leaves `out` as the caller passed it, but `self_index` is already cleared.
Result<bool> UsersImpl::LoadUsers(std::vector<users::User>& out,
                                  std::optional<std::uint64_t>& self_index) {
  console::detail::WaitCursor wait(session_.Hooks().wait_cursor);
  self_index.reset();
  if (session_.IsRemoteMode()) {
    // Read before the list because both outcomes below need it: its name finds the session user's
    // row, and its record stands in for a list that is refused.
    auto self_text = session_.ApiGet("self");
    if (!self_text) return Failed(self_text.error());
    auto self_value = ParseText(*self_text);
    if (!self_value) return Failed(self_value.error());
    if (!self_value->is_object()) return Failed(NotFound());
    const auto me = json::value_to<users::User>(*self_value);

    // A role that may not list the accounts still sees its own.
    auto text = session_.ApiGet("users");
    // Just this status falls back to the own account; another error, such as a broken connection,
    // fails the load.
    if (!text && text.error() == MakeHttpError(kHttpForbidden)) {
      // Appends to `out`, so the index 0 presumes that the caller passes an empty vector.
      out.push_back(me);
      self_index = 0;
      return true;
    }
    if (!text) return Failed(text.error());
    if (text->empty()) return Failed(NotFound());
    auto parsed = ParseText(*text);
    if (!parsed) return Failed(parsed.error());
    const json::array* a = parsed->if_array();
    if (a == nullptr) return Failed(NotFound());
    // Filled aside and moved to `out` after the last entry is converted, so the caller does not
    // see half a list.
    std::vector<users::User> list;
    list.reserve(a->size());
    for (const json::value& e : *a) list.push_back(json::value_to<users::User>(e));
    // Exact comparison of names: with ann, bob, cy and the session user bob the index becomes 1.
    // If the name is not in the list, it stays empty.
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (list[i].username == me.username) {
        self_index = i;
        break;
      }
    }
    out = std::move(list);
    return false;
  }
  if (!session_.IsLocalMode()) return Failed(NotAvailable());
  users::Database db;
  if (auto opened = db.Open(core::GetUsersDbFile(false), true); !opened)
    return Failed(opened.error());
  auto list = db.LoadUsers();
  if (!list) return Failed(list.error());
  out = std::move(*list);
  // The list is complete, and `self_index` stays empty because local access has no logged-in
  // account.
  return false;
}
