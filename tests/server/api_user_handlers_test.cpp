#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "core/core_common.h"
#include "server/server.h"
#include "tests/support/api_server.h"
#include "tests/support/http_client.h"
#include "tests/support/log_capture.h"
#include "tests/support/run_tool.h"
#include "web_ui/login_throttle.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

std::string ErrorBody(int code, const char* category) {
  return json::serialize(json::object{{"code", code}, {"category", category}});
}
std::string Account(const char* username, const char* full_name, const char* role,
                    const char* password = nullptr, const char* old_password = nullptr) {
  // An empty role is left out: a change keeps the account's role then.
  json::object o{{"user", {{"username", username}, {"full_name", full_name}}}};
  if (*role != '\0') o["user"].as_object()["role"] = role;
  if (password) o["password"] = password;
  if (old_password) o["old_password"] = old_password;
  return json::serialize(o);
}

class ApiUserHandlersTest : public brd_test::ApiServerTest {
 protected:
  // Username|RoleName|FullName rows of users.db as the sqlite3 shell prints them, by name.
  static std::string Rows() {
    return brd_test::RunSqlite(core::GetUsersDbFile(false),
                               "select Username,RoleName,FullName from Users order by Username;")
        .out;
  }
};

TEST_F(ApiUserHandlersTest, AddedAccountIsStoredAndLogsIn) {
  StartApiServer();
  const std::string admin = Login("admin");
  EXPECT_EQ(Call("", "POST", "/api/user", Account("nina", "Nina N", "Operator", "pw-1")).status,
            401);
  auto r = Call(admin, "POST", "/api/user", Account("nina", "Nina N", "Operator", "pw-1"));
  ASSERT_EQ(r.status, 204) << r.body;
  EXPECT_TRUE(r.Header("Set-Cookie").has_value());
  EXPECT_EQ(brd_test::RunSqlite(core::GetUsersDbFile(false),
                                "select Username,RoleName from Users where Username='nina';")
                .out,
            "nina|Operator\n");
  brd_test::HttpResult login;
  const std::string nina = brd_test::LoginSid(Port(), "nina", "pw-1", &login);
  ASSERT_EQ(login.status, 200);
  EXPECT_EQ(Call(nina, "GET", "/api/self").body,
            R"({"username":"nina","full_name":"Nina N","role":"Operator"})");
  EXPECT_EQ(Call(nina, "GET", "/api/users").status, 403) << "operators do not list accounts";
  EXPECT_EQ(Call(nina, "POST", "/api/user", Account("x", "X", "Admin", "p")).status, 403);

  // The same account again: the constraint refuses it and nothing changes.
  r = Call(admin, "POST", "/api/user", Account("nina", "Other", "Admin", "pw-2"));
  EXPECT_EQ(brd_test::Unmessaged(r.body, ErrorBody(19, "SQLite Error")), ErrorBody(19, "SQLite Error"));
  EXPECT_EQ(brd_test::LoginSid(Port(), "nina", "pw-1").empty(), false);

  // A role users.db gives no rights to is refused: the account could do nothing.
  EXPECT_EQ(Call(admin, "POST", "/api/user", Account("odd", "Odd", "Guest", "pw-3")).status, 400);
  EXPECT_TRUE(brd_test::LoginSid(Port(), "odd", "pw-3").empty());

  struct Case {
    const char* name;
    std::string body;
  };
  const Case refused[] = {
      {"no password", Account("p", "P", "Admin")},
      {"empty password", Account("p", "P", "Admin", "")},
      {"no role", Account("p", "P", "", "pw")},
      {"no full name", Account("p", "", "Admin", "pw")},
      {"full name a number", R"({"user":{"username":"p","full_name":5,"role":"Admin"},"password":"pw"})"},
      {"user not an object", R"({"user":"p","password":"pw"})"},
      {"array body", R"([1])"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(brd_test::Unmessaged(Call(admin, "POST", "/api/user", c.body).body, ErrorBody(22, "generic")), ErrorBody(22, "generic"));
  }
  r = Call(admin, "GET", "/api/users");
  ASSERT_EQ(r.status, 200);
  json::array users = json::parse(r.body).as_array();
  EXPECT_EQ(users.size(), 4u) << "the account of an unknown role was not added";
  for (const json::value& u : users) EXPECT_EQ(u.as_object().size(), 3u);
  EXPECT_EQ(Call(Login("observer"), "GET", "/api/users-exist").body, "true");
}

TEST_F(ApiUserHandlersTest, UsersListOfAFileWithoutAccounts) {
  StartApiServer();
  const std::string admin = Login("admin");
  // Accounts removed behind the server's back: the open session stays, the list is empty.
  ASSERT_EQ(brd_test::RunSqlite(core::GetUsersDbFile(false), "delete from Users;").exit_code, 0);
  EXPECT_EQ(Call(admin, "GET", "/api/users").body, "[]");
  EXPECT_EQ(Call(admin, "GET", "/api/users-exist").body, "false");
  const HttpResult self = Call(admin, "GET", "/api/self");
  EXPECT_EQ(self.status, 404);
  EXPECT_EQ(brd_test::ApiErrorOf(self).code, 12) << self.body;
  EXPECT_EQ(brd_test::ApiErrorOf(self).category, "SQLite Error") << self.body;
}

TEST_F(ApiUserHandlersTest, SelfChangesNameAndPasswordButNeverTheRole) {
  StartApiServer();
  const std::string observer = Login("observer");
  auto r = Call(observer, "PUT", "/api/self",
                Account("observer", "Olga", "Admin", "new-pw", Password("observer").c_str()));
  EXPECT_EQ(r.status, 204) << r.body;
  EXPECT_NE(Rows().find("observer|Observer|Olga\n"), std::string::npos) << Rows();
  EXPECT_EQ(Call(observer, "GET", "/api/users").status, 403) << "the session's rights stay";
  EXPECT_TRUE(brd_test::LoginSid(Port(), "observer", Password("observer")).empty());
  EXPECT_FALSE(brd_test::LoginSid(Port(), "observer", "new-pw").empty());
  // Without a password only the display name changes.
  EXPECT_EQ(Call(observer, "PUT", "/api/self", Account("observer", "O.", "")).status, 204);
  EXPECT_FALSE(brd_test::LoginSid(Port(), "observer", "new-pw").empty());
  EXPECT_EQ(Call(observer, "GET", "/api/self").body,
            R"({"username":"observer","full_name":"O.","role":"Observer"})");
  // Another account's name, or another spelling of one's own, is refused.
  for (const char* name : {"admin", "Observer", ""})
    EXPECT_EQ(brd_test::Unmessaged(Call(observer, "PUT", "/api/self", Account(name, "X", "")).body, ErrorBody(22, "generic")),
              ErrorBody(22, "generic"))
        << name;
  EXPECT_EQ(brd_test::Unmessaged(Call(observer, "PUT", "/api/self", Account("observer", "", "")).body, ErrorBody(22, "generic")),
            ErrorBody(22, "generic"));
}

// A password change needs the current password and ends the account's other sessions, so a
// session taken from an unlocked desk cannot keep or take over the account.
TEST_F(ApiUserHandlersTest, PasswordChangesEndOtherSessions) {
  StartApiServer();
  const std::string admin = Login("admin");
  const std::string mine = Login("operator");
  const std::string elsewhere = Login("operator");
  const std::string other = Login("observer");

  struct Case {
    const char* name;
    const char* old_password;  // null: no "old_password"
  };
  for (const Case& c : {Case{"missing", nullptr}, Case{"wrong", "guess"}, Case{"empty", ""}}) {
    SCOPED_TRACE(c.name);
    auto r = Call(mine, "PUT", "/api/self", Account("operator", "Op", "", "taken", c.old_password));
    EXPECT_EQ(r.status, 403) << r.body;
    EXPECT_NE(r.body.find("old_password"), std::string::npos) << r.body;
    EXPECT_FALSE(brd_test::LoginSid(Port(), "operator", Password("operator")).empty());
    EXPECT_EQ(Call(elsewhere, "GET", "/api/self").status, 200);
  }

  auto r = Call(mine, "PUT", "/api/self",
                Account("operator", "Op", "", "pw-2", Password("operator").c_str()));
  EXPECT_EQ(r.status, 204) << r.body;
  EXPECT_EQ(Call(mine, "GET", "/api/self").status, 200) << "the session that changed it stays";
  EXPECT_EQ(Call(elsewhere, "GET", "/api/self").status, 401);
  EXPECT_EQ(Call(other, "GET", "/api/self").status, 200);

  // An Administrator's reset ends every session of the account, and only of that one.
  const std::string again = brd_test::LoginSid(Port(), "operator", "pw-2");
  ASSERT_FALSE(again.empty());
  EXPECT_EQ(Call(admin, "PUT", "/api/user?username=operator", Account("operator", "Op", "", "pw-3"))
                .status,
            204);
  EXPECT_EQ(Call(again, "GET", "/api/self").status, 401);
  EXPECT_EQ(Call(mine, "GET", "/api/self").status, 401);
  EXPECT_EQ(Call(other, "GET", "/api/self").status, 200);
  EXPECT_EQ(Call(admin, "GET", "/api/self").status, 200);
  // The display name alone ends nothing.
  const std::string fresh = brd_test::LoginSid(Port(), "operator", "pw-3");
  EXPECT_EQ(Call(admin, "PUT", "/api/user?username=operator", Account("operator", "O", "")).status,
            204);
  EXPECT_EQ(Call(fresh, "GET", "/api/self").status, 200);
}

TEST_F(ApiUserHandlersTest, DeletedAccountLosesItsSessionsAtOnce) {
  StartApiServer();
  const std::string admin = Login("admin");
  const std::string victim = Login("operator");
  const std::string other = Login("observer");
  EXPECT_EQ(Call(victim, "GET", "/api/self").status, 200);
  EXPECT_EQ(Call(victim, "DELETE", "/api/user?username=operator").status, 403);
  EXPECT_EQ(Call(admin, "DELETE", "/api/user?username=operator").status, 204);
  EXPECT_EQ(Call(victim, "GET", "/api/self").status, 401);
  EXPECT_EQ(Call(other, "GET", "/api/self").status, 200);
  EXPECT_EQ(Rows().find("operator|"), std::string::npos);
  EXPECT_TRUE(brd_test::LoginSid(Port(), "operator", Password("operator")).empty());

  // Unknown and empty names are no error; the name must be given with "=".
  EXPECT_EQ(Call(admin, "DELETE", "/api/user?username=nobody").status, 204);
  EXPECT_EQ(Call(admin, "DELETE", "/api/user?username=").status, 204);
  EXPECT_EQ(brd_test::Unmessaged(Call(admin, "DELETE", "/api/user?username").body, ErrorBody(22, "generic")), ErrorBody(22, "generic"));
  EXPECT_EQ(brd_test::Unmessaged(Call(admin, "DELETE", "/api/user").body, ErrorBody(22, "generic")), ErrorBody(22, "generic"));
}

TEST_F(ApiUserHandlersTest, DemotedAdminLosesItsSessionsAndOtherChangesKeepThem) {
  StartApiServer();
  const std::string admin = Login("admin");
  ASSERT_EQ(Call(admin, "POST", "/api/user", Account("boss", "Boss", "Admin", "boss-pw")).status,
            204);
  const std::string boss = brd_test::LoginSid(Port(), "boss", "boss-pw");
  ASSERT_FALSE(boss.empty());
  EXPECT_EQ(Call(boss, "GET", "/api/users").status, 200);

  // The display name, or the same role again, leaves the session alone.
  EXPECT_EQ(Call(admin, "PUT", "/api/user?username=boss", Account("boss", "B", "")).status, 204);
  EXPECT_EQ(Call(admin, "PUT", "/api/user?username=boss", Account("boss", "B", "Admin")).status,
            204);
  EXPECT_EQ(Call(boss, "GET", "/api/users").status, 200);
  EXPECT_TRUE(brd_test::LoginSid(Port(), "boss", "boss-pw").size());

  EXPECT_EQ(
      Call(admin, "PUT", "/api/user?username=boss", Account("boss", "Boss", "Observer")).status,
      204);
  EXPECT_EQ(Call(boss, "GET", "/api/self").status, 401);
  EXPECT_NE(Rows().find("boss|Observer|Boss\n"), std::string::npos) << Rows();
  const std::string again = brd_test::LoginSid(Port(), "boss", "boss-pw");
  EXPECT_EQ(Call(again, "GET", "/api/users").status, 403);

  // A new password through PUT "user".
  EXPECT_EQ(Call(admin, "PUT", "/api/user?username=boss", Account("boss", "Boss", "", "pw-9"))
                .status,
            204);
  EXPECT_FALSE(brd_test::LoginSid(Port(), "boss", "pw-9").empty());

  struct Case {
    const char* name;
    std::string query;
    std::string body;
  };
  const Case refused[] = {
      {"no query", "", Account("boss", "B", "")},
      {"name without =", "?username", Account("boss", "B", "")},
      {"name differs in case", "?username=Boss", Account("boss", "B", "")},
      {"body names another account", "?username=boss", Account("admin", "B", "")},
      {"empty full name", "?username=boss", Account("boss", "", "Admin")},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(brd_test::Unmessaged(Call(admin, "PUT", "/api/user" + c.query, c.body).body, ErrorBody(22, "generic")), ErrorBody(22, "generic"));
  }
  // An unknown account changes nothing, and is said to be unknown.
  EXPECT_EQ(Call(admin, "PUT", "/api/user?username=ghost", Account("ghost", "G", "Admin")).status,
            404);
  EXPECT_EQ(Rows().find("ghost"), std::string::npos);
}

}  // namespace

namespace {

// The current password of a password change counts like a login: guesses through an open
// session lock the address out as failed logins do, and while it is locked out even the right
// password changes nothing (nor does a login from there get in).
TEST_F(ApiUserHandlersTest, CurrentPasswordGuessesAreThrottledLikeLogins) {
  StartApiServer();
  const std::string mine = Login("operator");
  auto change = [&](const char* old_password) {
    return Call(mine, "PUT", "/api/self", Account("operator", "Op", "", "taken", old_password));
  };
  auto locked_out = [](const brd_test::HttpResult& r) {
    return r.status == 403 && r.body.find("Too many wrong passwords") != std::string::npos;
  };
  // Guesses until three counted failures have come after the first refusal without a check,
  // so that the lock-out running now is the third one (4 s).
  int wrong = 0, refused = 0, counted_after_lock = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (counted_after_lock < 3 && std::chrono::steady_clock::now() < until) {
    const brd_test::HttpResult r = change("guess");
    ASSERT_EQ(r.status, 403) << r.body;
    ASSERT_NE(r.body.find("old_password"), std::string::npos) << r.body;
    if (locked_out(r)) {
      ++refused;
    } else {
      ++wrong;
      if (refused > 0) ++counted_after_lock;
    }
  }
  EXPECT_EQ(counted_after_lock, 3);
  EXPECT_GE(wrong, 5 + 3) << "the first five failures are free, as for logins";
  EXPECT_GT(refused, 0);
  // The right password now: refused without a check, and nothing changed.
  const brd_test::HttpResult right = change(Password("operator").c_str());
  EXPECT_TRUE(locked_out(right)) << right.status << " " << right.body;
  // The login's throttle is the same one.
  brd_test::HttpResult login;
  EXPECT_TRUE(brd_test::LoginSid(Port(), "operator", Password("operator"), &login).empty());
  EXPECT_EQ(login.status, 401);
}

// Every password check (a login, the current password of PUT self through a taken session),
// guessed at by the holder of another account who logs in to that account as well: from a
// fresh address, from an address known for the guesser's account, with a success of the
// guesser's own between guesses, and spread over many addresses each made known so. The
// server's log names every check that found a wrong password; whatever the guesser does, no
// address checks more passwords, and the account has no more checked, than the documented
// limits let through in the time the guessing took (5 and 10 failures free, then lock-outs of
// 1 s, 2 s, 4 s, ...: in W seconds floor(log2(W + 1)) more).
TEST_F(ApiUserHandlersTest, NoPasswordCheckGuessesFasterThanItsLimits) {
  brd_test::LogCapture log;
  StartApiServer();
  // The guesser's and the guessed accounts, with a hash of one round (any round count
  // verifies), so that the test's many password checks cost no time: what is counted is which
  // guesses were checked, not what a check costs.
  constexpr char kPassword[] = "cheap-pw";
  constexpr char kCheapHash[] =
      "pbkdf2_sha256$1$0123456789abcdef0123456789abcdef$"
      "f13e2cea45b404e892da9af0711e4dcc2c6d66c61323ad0e19157b6a860950c4";
  std::string rows = "INSERT INTO Users VALUES('guesser','" + std::string(kCheapHash) +
                     "','G','Observer');";
  for (int i = 1; i <= 8; ++i)
    rows += "INSERT INTO Users VALUES('victim" + std::to_string(i) + "','" + kCheapHash +
            "','V','Operator');";
  ASSERT_EQ(brd_test::RunSqlite(core::GetUsersDbFile(false), rows).exit_code, 0);
  ASSERT_EQ(brd_test::LoginFrom(Port(), "127.0.0.1", "guesser", kPassword), 200);
  enum class Check { kLogin, kPutSelf };
  struct Situation {
    const char* name;
    bool own_login_first;    // the guesser logs in to its own account from the address first
    bool own_login_between;  // ... and before every guess
    int addresses;
    int guesses_per_address;
  };
  const Situation situations[] = {
      {"a fresh address", false, false, 1, 12},
      {"an address known for the guesser's account", true, false, 1, 12},
      {"a success of the guesser's own before each guess", false, true, 1, 12},
      {"many addresses, each known for the guesser's account", false, true, 18, 1},
  };
  int n = 0;
  for (const Check check : {Check::kLogin, Check::kPutSelf}) {
    for (const Situation& situation : situations) {
      ++n;
      const std::string victim = "victim" + std::to_string(n);
      SCOPED_TRACE(std::string(check == Check::kLogin ? "login: " : "PUT self: ") +
                   situation.name);
      // The session a guesser took over, opened by its owner from the owner's address.
      const std::string taken =
          check == Check::kPutSelf ? brd_test::LoginSid(Port(), victim, kPassword) : "";
      const auto guess = [&](const std::string& source, int i) {
        const std::string wrong = "guess-" + std::to_string(i);
        if (check == Check::kLogin) return brd_test::LoginFrom(Port(), source, victim, wrong);
        brd_test::HttpCall call;
        call.method = "PUT";
        call.target = "/api/self";
        call.cookie = "sid=" + taken;
        call.body = Account(victim.c_str(), "V", "", "taken", wrong.c_str());
        call.extra = {"--interface", source};
        return brd_test::Curl(Port(), call).status;
      };
      const auto start = std::chrono::steady_clock::now();
      int guessed = 0;
      for (int a = 0; a < situation.addresses; ++a) {
        const std::string source = "127." + std::to_string(n) + ".0." + std::to_string(a + 1);
        if (situation.own_login_first) {
          EXPECT_EQ(brd_test::LoginFrom(Port(), source, "guesser", kPassword), 200);
        }
        for (int g = 0; g < situation.guesses_per_address; ++g) {
          if (situation.own_login_between) brd_test::LoginFrom(Port(), source, "guesser", kPassword);
          const int status = guess(source, ++guessed);
          EXPECT_EQ(status, check == Check::kLogin ? 401 : 403);
        }
      }
      const double window =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      const unsigned later = static_cast<unsigned>(std::floor(std::log2(window + 1)));
      std::map<std::string, unsigned> per_address;
      unsigned checked = 0;
      const std::string tag = "Wrong password for the account " + victim + " from ";
      for (const std::string& line : log.Lines()) {
        const std::size_t at = line.find(tag);
        if (at == std::string::npos) continue;
        ++checked;
        std::string address = line.substr(at + tag.size());
        if (address.ends_with('.')) address.pop_back();
        ++per_address[address];
      }
      EXPECT_GE(checked, 1u) << "the first guess is checked";
      EXPECT_LE(checked, ui::LoginThrottle::kFreeAccountFailures + later)
          << "checks of the account in " << window << " s";
      for (const auto& [address, count] : per_address)
        EXPECT_LE(count, ui::LoginThrottle::kFreeFailures + later)
            << "checks from " << address << " in " << window << " s";
    }
  }
}

}  // namespace
