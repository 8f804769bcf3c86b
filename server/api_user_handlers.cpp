// The management API's handlers of the accounts in users.db.
// Rules: (1) every handler opens its own connection (read-only for the GET handlers) and lets it
// close on return; validation comes before the open; (2) POST and PUT "user" and PUT "self" may
// derive a password hash and are registered to run on the login pool, never on an I/O thread;
// (3) POST, PUT and DELETE "user" hold admin_mutex_ from before the open until after the change;
// (4) a session keeps the rights it got at login, so deleting an account or changing its role
// ends the account's open sessions at once; (5) a new password ends every other session of the
// account (a stolen session must not outlive the password it was opened with), and a user who
// changes their own password through "self" proves the current one ("old_password").

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json.hpp>

#include "core/core_common.h"
#include "server/api_query.h"
#include "server/body_shape.h"
#include "storage/sqlite_stmt.h"
#include "server/server.h"
#include "users_db/user_json.h"
#include "users_db/users_database.h"

namespace core {

namespace json = boost::json;
namespace errc = boost::system::errc;
using boost::system::result;
using Context = ui::Server::Context;

namespace {

boost::system::error_code InvalidArgument() {
  return errc::make_error_code(errc::invalid_argument);
}

// The body of the changing handlers: {"user": {...}, "password": "..."}. A body or a member of
// another JSON type reads as empty texts.
struct AccountBody {
  users::User user;
  std::string password;
  std::optional<std::string> old_password;  // "old_password" when it is a text
};

AccountBody ReadAccountBody(const json::value& body) {
  AccountBody out;
  if (const json::object* o = body.if_object()) {
    if (const json::value* user = o->if_contains("user"))
      out.user = json::value_to<users::User>(*user);
    if (const json::value* password = o->if_contains("password"); password && password->is_string())
      out.password = password->get_string();
    if (const json::value* old = o->if_contains("old_password"); old && old->is_string())
      out.old_password = std::string(old->get_string());
  }
  return out;
}

constexpr FieldRule kAccountFields[] = {{"user", FieldKind::kObject, true},
                                        {"password", FieldKind::kText},
                                        {"old_password", FieldKind::kText}};
constexpr FieldRule kUserFields[] = {{"username", FieldKind::kName, true},
                                     {"full_name", FieldKind::kText},
                                     {"role", FieldKind::kText}};
// An account's profile folder is named by its user name in hex, two characters per byte, and a
// file name holds at most 255 bytes: a longer name could log in but never keep a tab or a
// preference.
constexpr std::size_t kMaxUserNameBytes = 127;

// The members of a changing body, each of the type it must have.
std::optional<boost::system::error_code> CheckAccountBody(const Context& context,
                                                          const json::value& body) {
  if (auto refused = CheckBodyShape(context, body, kAccountFields)) return refused;
  const json::value& user = body.get_object().at("user");
  if (auto refused = CheckBodyShape(context, user, kUserFields, "user")) return refused;
  if (user.get_object().at("username").get_string().size() > kMaxUserNameBytes)
    return BadField(context, "user.username",
                    "a name of at most " + std::to_string(kMaxUserNameBytes) + " bytes is required.");
  return std::nullopt;
}

result<void> OpenAccounts(users::Database& db, bool writable) {
  return db.Open(GetUsersDbFile(false), writable);
}

// A role users.db gives rights to: an account of any other role could log in and do nothing,
// which is never what an Administrator meant.
bool KnownRole(users::Database& db, std::string_view role) {
  return !db.LoadRoleRights(role).empty();
}

boost::system::error_code UnknownRole(const Context& context, std::string_view role) {
  return ui::Server::Refuse(context, InvalidArgument(),
                            "Unknown role \"" + std::string(role) +
                                "\" in \"user.role\": the roles are \"Admin\", "
                                "\"Operator\" and \"Observer\".");
}

// The first member of a changing body that is missing: "user"."username", "user"."full_name",
// "user"."role" (when `role` is required), "password" (when required); empty when none is.
std::string MissingAccountField(const AccountBody& account, bool role, bool password) {
  if (account.user.username.empty()) return "user.username";
  if (account.user.full_name.empty()) return "user.full_name";
  if (role && account.user.role.empty()) return "user.role";
  if (password && account.password.empty()) return "password";
  return {};
}

}  // namespace

void Server::AddUserHandlers(ui::Server& web) {
  using Thread = ui::Server::HandlerThread;
  web.AddGetHandler("users", [this](const Context& c) { return APIGetUsers(c); });
  web.AddGetHandler("users-exist", [this](const Context& c) { return APIGetUsersExist(c); });
  web.AddPostHandler(
      "user", [this](const Context& c, const json::value& b) { return APIPostUser(c, b); },
      Thread::kLoginPool);
  web.AddDeleteHandler("user", [this](const Context& c) { return APIDeleteUser(c); });
  web.AddPutHandler(
      "user", [this](const Context& c, const json::value& b) { return APIPutUser(c, b); },
      Thread::kLoginPool);
  web.AddGetHandler("self", [this](const Context& c) { return APIGetSelf(c); });
  web.AddPutHandler(
      "self", [this](const Context& c, const json::value& b) { return APIPutSelf(c, b); },
      Thread::kLoginPool);
}

result<std::string> Server::APIGetUsers(const Context& /*context*/) {
  users::Database db;
  if (auto opened = OpenAccounts(db, false); !opened) return opened.error();
  auto list = db.LoadUsers();
  if (!list) return list.error();
  return json::serialize(json::value_from(*list));
}

result<std::string> Server::APIGetUsersExist(const Context& /*context*/) {
  users::Database db;
  if (auto opened = OpenAccounts(db, false); !opened) return opened.error();
  return std::string(db.UsersExist() ? "true" : "false");
}

result<std::string> Server::APIPostUser(const Context& context, const json::value& body) {
  if (auto refused = CheckAccountBody(context, body)) return *refused;
  const AccountBody account = ReadAccountBody(body);
  if (const std::string missing = MissingAccountField(account, true, true); !missing.empty())
    return BadField(context, missing, "a text that is not empty is required.");
  std::lock_guard lock(admin_mutex_);
  users::Database db;
  if (auto opened = OpenAccounts(db, true); !opened) return opened.error();
  if (!KnownRole(db, account.user.role)) return UnknownRole(context, account.user.role);
  if (auto added = db.AddUser(account.user, account.password); !added) return added.error();
  return std::string();
}

result<void> Server::APIDeleteUser(const Context& context) {
  auto name = RequireQueryText(context, "username");
  if (!name) return name.error();
  std::lock_guard lock(admin_mutex_);
  users::Database db;
  if (auto opened = OpenAccounts(db, true); !opened) return opened.error();
  if (auto deleted = db.DeleteUser(*name); !deleted) return deleted.error();
  web_server_->DropUserSessions(*name);
  return {};
}

result<void> Server::APIPutUser(const Context& context, const json::value& body) {
  auto name = RequireQueryText(context, "username");
  if (!name) return name.error();
  if (auto refused = CheckAccountBody(context, body)) return *refused;
  const AccountBody account = ReadAccountBody(body);
  if (const std::string missing = MissingAccountField(account, false, false); !missing.empty())
    return BadField(context, missing, "a text that is not empty is required.");
  if (*name != account.user.username)
    return BadField(context, "user.username", "it must equal the \"username\" parameter.");
  // An empty role would keep the stored one behind a success reply: leaving "role" out does.
  if (const json::value* role = body.at("user").as_object().if_contains("role");
      role != nullptr && role->is_string() && role->get_string().empty())
    return BadField(context, "user.role",
                    "\"Admin\", \"Operator\" or \"Observer\" is required (leave \"role\" out to "
                    "keep the account's role); it is an empty text.");
  std::lock_guard lock(admin_mutex_);
  users::Database db;
  if (auto opened = OpenAccounts(db, true); !opened) return opened.error();
  if (!account.user.role.empty() && !KnownRole(db, account.user.role))
    return UnknownRole(context, account.user.role);
  // The database's edit of a name it does not hold changes nothing and reports success.
  auto stored = db.LoadUser(account.user.username);
  if (!stored && stored.error() == strg::MakeSqliteError(12))
    return ui::Server::Refuse(context, stored.error(),
                              "There is no account \"" + account.user.username +
                                  "\"; POST user adds one.",
                              boost::beast::http::status::not_found);
  // A role that may change: unless the stored one is known to be the same, the account's
  // sessions go, since they hold the rights of the old role.
  const bool role_changes =
      !account.user.role.empty() && (!stored || stored->role != account.user.role);
  if (auto edited = db.EditUser(account.user, account.password); !edited) return edited.error();
  if (role_changes) {
    web_server_->DropUserSessions(account.user.username);
  } else if (!account.password.empty()) {
    // An Administrator changing their own password keeps the session that does it.
    web_server_->DropUserSessions(account.user.username, context.sid);
  }
  return {};
}

result<std::string> Server::APIGetSelf(const Context& context) {
  users::Database db;
  if (auto opened = OpenAccounts(db, false); !opened) return opened.error();
  auto user = db.LoadUser(context.user);
  if (!user) return user.error();
  return json::serialize(json::value_from(*user));
}

result<void> Server::APIPutSelf(const Context& context, const json::value& body) {
  if (auto refused = CheckAccountBody(context, body)) return *refused;
  AccountBody account = ReadAccountBody(body);
  if (account.user.username != context.user)
    return BadField(context, "user.username", "the session's own user name is required.");
  if (account.user.full_name.empty())
    return BadField(context, "user.full_name", "a text that is not empty is required.");
  // The caller changes only the display name and the password: an empty role keeps the stored
  // one, whatever the body says.
  account.user.role.clear();
  users::Database db;
  if (auto opened = OpenAccounts(db, true); !opened) return opened.error();
  if (!account.password.empty()) {
    // A session left open on a shared desk must not be enough to take the account over, nor to
    // guess its password faster than a login could.
    const ui::Server::PasswordCheck checked =
        !account.old_password
            ? ui::Server::PasswordCheck::kWrong
            : web_server_->CheckPasswordThrottled(context, context.user, [&] {
                return db.CheckLogin(context.user, *account.old_password).has_value();
              });
    if (checked == ui::Server::PasswordCheck::kLockedOut)
      return ui::Server::Forbid(context, "old_password",
                                "Too many wrong passwords from this address or for this "
                                "account: password checks are refused for a while; try again "
                                "later.");
    if (checked != ui::Server::PasswordCheck::kRight)
      return ui::Server::Forbid(context, "old_password",
                                "Changing the password needs the current password in "
                                "\"old_password\", and it must be right.");
  }
  if (auto edited = db.EditUser(account.user, account.password); !edited) return edited.error();
  if (!account.password.empty()) web_server_->DropUserSessions(context.user, context.sid);
  return {};
}

}  // namespace core
