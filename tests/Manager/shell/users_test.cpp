// The users interface in both modes: locally on the users.db of the real server's data folder
// (read back with the sqlite3 shell), remotely through the API of the real server object (with
// curl logging in as the accounts made), and against a scripted peer for odd replies.

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Manager/shell/manager_impl.h"
#include "core/core_common.h"
#include "storage/sqlite_stmt.h"
#include "tests/Manager/shell/dispatch_fixtures.h"
#include "tests/support/log_capture.h"
#include "tests/support/run_tool.h"
#include "tests/support/unprivileged.h"
#include "users_db/users_database.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;
using boost::system::error_code;
using brd_test::RunTool;


error_code SqliteError(int code) { return strg::MakeSqliteError(code); }

const fs::path& UsersDb() { return core::GetUsersDbFile(false); }

// Local mode on the users.db that the real server prepared.
using ManagerUsersLocalTest = brd_test::ManagerLocalTest;

// Leads one account through add, edit, login check and delete. After each change it reads the file
// back by the sqlite3 shell or a second users::Database, not through the interface alone.
TEST_F(ManagerUsersLocalTest, AccountsAreKeptInTheServersDatabase) {
  ASSERT_TRUE(fs::exists(UsersDb()));
  IUsers& users = impl_;
  EXPECT_TRUE(users.CanEditUsers());
  // Local mode has no logged-in user, so there is no own account to edit, and LoadUsers below
  // clears the index too.
  EXPECT_FALSE(users.CanEditSelf());
  EXPECT_FALSE(users.AnyUsersExist());

  const std::string password = "Very secret 1!";
  ASSERT_TRUE(users.AddUser({"ops", "Operations", "Operator"}, password));
  EXPECT_TRUE(users.AnyUsersExist());
  // The user name alone makes a duplicate: full name and role differ, yet SQLite's constraint
  // error 19 comes back.
  EXPECT_EQ(users.AddUser({"ops", "Other", "Admin"}, "x").error(), SqliteError(19));

  // The database keeps a hash of the password, never the password.
  const auto stored = brd_test::RunSqlite(UsersDb(), "SELECT Password FROM Users WHERE Username='ops';");
  ASSERT_EQ(stored.exit_code, 0);
  EXPECT_TRUE(stored.out.starts_with("pbkdf2_sha256$")) << stored.out;
  EXPECT_EQ(stored.out.find(password), std::string::npos);

  // An empty role and an empty password keep what is stored.
  ASSERT_TRUE(users.EditUser({"ops", "Ops team", ""}, "", true));
  std::vector<users::User> list;
  // Starts with a value so that the check below proves LoadUsers clears it.
  std::optional<std::uint64_t> self_index = 5;
  auto self_only = users.LoadUsers(list, self_index);
  ASSERT_TRUE(self_only) << self_only.error().message();
  EXPECT_FALSE(*self_only);
  EXPECT_FALSE(self_index.has_value());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].full_name, "Ops team");
  EXPECT_EQ(list[0].role, "Operator");
  {
    users::Database db;
    ASSERT_TRUE(db.Open(UsersDb(), false));
    EXPECT_TRUE(db.CheckLogin("ops", password).has_value());
  }
  // The last argument, true in the edit before and false here, makes no difference in local mode:
  // both change the account named.
  ASSERT_TRUE(users.EditUser({"ops", "Ops team", "Observer"}, "New one 2!", false));
  {
    users::Database db;
    ASSERT_TRUE(db.Open(UsersDb(), false));
    EXPECT_FALSE(db.CheckLogin("ops", password).has_value());
    EXPECT_TRUE(db.CheckLogin("ops", "New one 2!").has_value());
  }
  EXPECT_EQ(brd_test::RunSqlite(UsersDb(), "SELECT RoleName FROM Users;").out, "Observer\n");

  ASSERT_TRUE(users.DeleteUser("ops"));
  EXPECT_FALSE(users.AnyUsersExist());
  EXPECT_EQ(brd_test::RunSqlite(UsersDb(), "SELECT COUNT(*) FROM Users;").out, "0\n");
}

TEST_F(ManagerUsersLocalTest, AFileThatTakesNoWritesCannotBeEdited) {
  IUsers& users = impl_;
  ASSERT_TRUE(users.AddUser({"ops", "Operations", "Operator"}, "pw-1"));
  // Mode 444 does not hold back root, so the checks further down run as an unprivileged user.
  ASSERT_EQ(RunTool({"chmod", "444", UsersDb().string()}).exit_code, 0);
  // That user must also be able to pass the folders above the file; otherwise the file would seem
  // to be missing, and AnyUsersExist would be false for the wrong reason.
  brd_test::OpenFoldersToOthers(UsersDb());
  bool can_edit = true;
  bool any = false;
  {
    brd_test::AsNobody nobody;
    can_edit = users.CanEditUsers();
    any = users.AnyUsersExist();
  }
  EXPECT_FALSE(can_edit);
  EXPECT_TRUE(any);
}

TEST_F(ManagerUsersLocalTest, WithoutTheDatabaseNothingOpens) {
  ASSERT_EQ(programs_.server->Stop(), 0);
  fs::remove(UsersDb());
  IUsers& users = impl_;
  EXPECT_FALSE(users.CanEditUsers());
  EXPECT_FALSE(users.AnyUsersExist());
  std::vector<users::User> list;
  std::optional<std::uint64_t> self_index;
  // A missing file gives SQLite's error 14, cannot open, so it is not mistaken for a list without
  // accounts.
  EXPECT_EQ(users.LoadUsers(list, self_index).error(), SqliteError(14));
  // SQLite can create a missing file on opening, hence the check below that even an add leaves
  // none behind.
  EXPECT_EQ(users.AddUser({"a", "b", "Admin"}, "c").error(), SqliteError(14));
  // Nothing made the file.
  EXPECT_FALSE(fs::exists(UsersDb()));
}

// Remote mode against the real server.
using ManagerUsersRemoteTest = brd_test::ManagerRemoteTest;

// `curl` with the cookie jar `jar`; "BODY STATUS".
std::string Curl(std::uint16_t port, const fs::path& jar, const std::string& method,
                 const std::string& target, const std::string& body = "") {
  // Reading and writing the same jar carries the login cookie into later calls. The status follows
  // the body after a blank, so callers compare the end of the text, as in " 200".
  std::vector<std::string> argv = {"curl", "-s", "-b", jar.string(), "-c", jar.string(),
                                   "-X", method, "-w", " %{http_code}",
                                   "http://127.0.0.1:" + std::to_string(port) + target};
  // Inserted before the URL, which stays the last argument. The header is needed since curl's
  // --data alone announces form data.
  if (!body.empty())
    argv.insert(argv.end() - 1, {"-H", "Content-Type: application/json", "--data", body});
  return RunTool(argv, 30s).out;
}

// Makes the account through the console and then logs in as it with curl, a separate client, so
// the rights seen are those the server grants.
TEST_F(ManagerUsersRemoteTest, AnAddedAccountLogsInWithItsRolesRights) {
  Attach("admin");
  IUsers& users = impl_;
  const std::string password = "Watch-only 7";
  {
    brd_test::LogCapture log;
    // The blank and the "&" in the name would break an unescaped query, so the edit and the delete
    // by name also test the escaping.
    ASSERT_TRUE(users.AddUser({"watch er&co", "Watcher", "Observer"}, password));
    ASSERT_TRUE(users.EditUser({"watch er&co", "Watcher 2", "Observer"}, password, false));
    EXPECT_EQ(log.Text().find(password), std::string::npos) << log.Text();
  }
  const fs::path jar = brd_test::ProgramDataDir() / "jar.txt";
  const std::string login = json::serialize(
      json::object{{"username", "watch er&co"}, {"password", password}});
  // The login must come first, as the two requests after it rely on its cookie: an Observer is
  // refused the list but may read its own account.
  EXPECT_TRUE(Curl(Port(), jar, "POST", "/api/login", login).ends_with(" 200"));
  EXPECT_TRUE(Curl(Port(), jar, "GET", "/api/users").ends_with(" 403"));
  EXPECT_TRUE(Curl(Port(), jar, "GET", "/api/self").ends_with(" 200"));

  // Listed by the administrator with its own position, then deleted by its escaped name.
  std::vector<users::User> list;
  std::optional<std::uint64_t> self_index;
  auto self_only = users.LoadUsers(list, self_index);
  ASSERT_TRUE(self_only) << self_only.error().message();
  EXPECT_FALSE(*self_only);
  ASSERT_EQ(list.size(), 4u);
  ASSERT_TRUE(self_index.has_value());
  EXPECT_EQ(list[*self_index].username, "admin");
  const auto watcher = std::find_if(list.begin(), list.end(),
                                    [](const users::User& u) { return u.username == "watch er&co"; });
  ASSERT_NE(watcher, list.end());
  EXPECT_EQ(watcher->full_name, "Watcher 2");
  EXPECT_EQ(watcher->role, "Observer");
  EXPECT_FALSE(users.AddUser({"watch er&co", "Again", "Observer"}, "x"));
  ASSERT_TRUE(users.DeleteUser("watch er&co"));
  list.clear();
  ASSERT_TRUE(users.LoadUsers(list, self_index));
  EXPECT_EQ(list.size(), 3u);
}

TEST_F(ManagerUsersRemoteTest, AnObserverSeesOnlyItself) {
  Attach("observer");
  IUsers& users = impl_;
  EXPECT_FALSE(users.CanEditUsers());
  EXPECT_TRUE(users.AnyUsersExist());
  std::vector<users::User> list;
  std::optional<std::uint64_t> self_index;
  auto self_only = users.LoadUsers(list, self_index);
  ASSERT_TRUE(self_only) << self_only.error().message();
  // For an account without the right to the whole list, LoadUsers yields just its own entry and
  // returns true; its index is then 0.
  EXPECT_TRUE(*self_only);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].username, "observer");
  EXPECT_EQ(list[0].role, "Observer");
  EXPECT_EQ(self_index, std::optional<std::uint64_t>(0));
  EXPECT_FALSE(users.AddUser({"x", "y", "Admin"}, "z"));
}

TEST_F(ManagerUsersRemoteTest, SelfChangesOnlyTheSessionUsersOwnAccount) {
  Attach("operator");
  IUsers& users = impl_;
  EXPECT_TRUE(users.CanEditSelf());
  EXPECT_FALSE(users.CanEditUsers());
  // Asks for Admin on one's own account. The call succeeds and the name changes, but the role
  // stays Operator, as the reload shows.
  ASSERT_TRUE(users.EditUser({"operator", "Night shift", "Admin"}, "", true));
  std::vector<users::User> list;
  std::optional<std::uint64_t> self_index;
  ASSERT_TRUE(users.LoadUsers(list, self_index));
  ASSERT_TRUE(self_index.has_value());
  EXPECT_EQ(list[*self_index].full_name, "Night shift");
  EXPECT_EQ(list[*self_index].role, "Operator");
  // Another name on "self" is refused by the server.
  EXPECT_FALSE(users.EditUser({"admin", "Taken over", ""}, "", true));
}

// Remote mode against a scripted peer.
using ManagerUsersStubTest = brd_test::ManagerStubTest;

TEST_F(ManagerUsersStubTest, OnlyTheTextTrueMeansUsersExist) {
  IUsers& users = impl_;
  struct Case {
    int status;
    const char* body;
    bool exist;
  };
  // The body must equal "true" to the byte, and the status counts as well: 500 with "true" still
  // means no users.
  const Case cases[] = {{200, "true", true},   {200, "True", false}, {200, "true ", false},
                        {200, "false", false}, {200, "", false},     {200, "\"true\"", false},
                        {500, "true", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    recorder_.SetReply(c.status, c.body);
    EXPECT_EQ(users.AnyUsersExist(), c.exist);
    EXPECT_EQ(LastRequest().target, "/api/users-exist");
  }
}

TEST_F(ManagerUsersStubTest, RequestsCarryTheirNamesAndBodies) {
  IUsers& users = impl_;
  recorder_.SetReply(204);
  // With false as the last argument the name goes into the query. An unescaped "&" would end the
  // value after "a b". The empty password leaves no "password" key in the body.
  ASSERT_TRUE(users.EditUser({"a b&c", "Full", "Operator"}, "", false));
  auto last = LastRequest();
  EXPECT_EQ(last.method, "PUT");
  EXPECT_EQ(last.target, "/api/user?username=a%20b%26c");
  EXPECT_EQ(last.body, R"({"user":{"username":"a b&c","full_name":"Full","role":"Operator"}})");

  // No role (one the console does not know, or one's own account): "role" is left out, which
  // keeps the account's.
  ASSERT_TRUE(users.EditUser({"other", "Me", ""}, "p\"w", true, "old one"));
  last = LastRequest();
  // With true the request goes to one's own account, without a query; the name travels in the body
  // alone.
  EXPECT_EQ(last.target, "/api/self");
  EXPECT_EQ(last.body, R"({"user":{"username":"other","full_name":"Me"},"password":"p\"w",)"
                       R"("old_password":"old one"})");

  // Unlike an edit, an add sends the password even when it is empty.
  ASSERT_TRUE(users.AddUser({"n", "", "Observer"}, ""));
  last = LastRequest();
  EXPECT_EQ(last.method, "POST");
  EXPECT_EQ(last.target, "/api/user");
  EXPECT_EQ(last.body, R"({"user":{"username":"n","full_name":"","role":"Observer"},"password":""})");

  ASSERT_TRUE(users.DeleteUser("a b&c"));
  last = LastRequest();
  EXPECT_EQ(last.method, "DELETE");
  EXPECT_EQ(last.target, "/api/user?username=a%20b%26c");
}

TEST_F(ManagerUsersStubTest, OddUserListsFail) {
  IUsers& users = impl_;
  const std::string self = R"({"username":"admin","full_name":"A","role":"Admin"})";
  struct Case {
    const char* name;
    std::string self_reply;
    std::string users_reply;
    bool ok;
    error_code error;  // when not ok and not a parse error
  };
  // 12, SQLite's "not found", stands for a reply of the wrong shape and for an empty body; broken
  // JSON gives some other error whose code is left open.
  const Case cases[] = {
      {"users is an object", self, "{}", false, SqliteError(12)},
      {"users is empty", self, "", false, SqliteError(12)},
      {"users is not JSON", self, "[", false, {}},
      {"self is an array", "[]", "[]", false, SqliteError(12)},
      {"self is not JSON", "{", "[]", false, {}},
      {"odd elements", self, R"([1,{"username":"admin","role":7}])", true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    brd_test::RecorderReply self_reply;
    self_reply.body = c.self_reply;
    brd_test::RecorderReply users_reply;
    users_reply.body = c.users_reply;
    // The script's order matters: LoadUsers asks for the own account first and the list second.
    recorder_.SetReplyScript({self_reply, users_reply});
    // Filled beforehand to see what a failure does: the list must stay as it was, while the index
    // is cleared.
    std::vector<users::User> list{{"kept", "", ""}};
    std::optional<std::uint64_t> self_index = 3;
    auto result = users.LoadUsers(list, self_index);
    EXPECT_FALSE(self_index.has_value() && !c.ok);
    ASSERT_EQ(result.has_value(), c.ok);
    if (!c.ok) {
      if (c.error) {
        EXPECT_EQ(result.error(), c.error) << result.error().message();
      }
      ASSERT_EQ(list.size(), 1u);
      EXPECT_EQ(list[0].username, "kept");
      continue;
    }
    // The number 1 becomes a blank user instead of being dropped, so the admin entry keeps
    // position 1, and its role 7, not a string, becomes empty. The old "kept" entry is gone.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].username, "");
    EXPECT_EQ(list[1].role, "");
    EXPECT_EQ(self_index, std::optional<std::uint64_t>(1));
  }
}

}  // namespace
