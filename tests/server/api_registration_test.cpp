/*
 * Checks the API surface from three sides: the static resource table is compared with the Admin
 * rights and a list of kinds, the query readers are run over raw query strings, and a running
 * server is asked which handlers it registered and what it replies. The table and query tests call
 * core functions directly and need no server. The fixture tests call StartApiServer before Login
 * or Call, since both talk to the running server. Adding a resource or verb changes the row counts
 * and must be matched in the Admin rights, or the first test fails.
 */
#include <cctype>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <boost/url/url_view.hpp>
#include <gtest/gtest.h>

#include "server/api_query.h"
#include "server/api_table.h"
#include "server/server.h"
#include "storage/index.h"
#include "tests/server/server_test_util.h"
#include "tests/support/api_server.h"
#include "tests/support/run_tool.h"
#include "users_db/default_rights.h"
#include "web_ui/server.h"

namespace {

namespace json = boost::json;
namespace urls = boost::urls;
using core::ApiVerb;

TEST(ApiResourceTable, ShapeMatchesTheAdminRights) {
  const auto table = core::ApiResourceTable();
  // The verb counts below add up to this: 70 + 26 + 1 + 17 + 23 = 137. A new row changes the total
  // and one of them.
  ASSERT_EQ(table.size(), 137u);
  std::map<ApiVerb, int> per_verb;
  // The verbs of a resource are ORed into one mask, the form in which the rights hold them, so the
  // two maps can be compared directly.
  std::map<std::string, std::uint64_t> masks;
  std::set<std::pair<std::string, ApiVerb>> pairs;
  for (const core::ApiRow& row : table) {
    ++per_verb[row.verb];
    masks[std::string(row.resource)] |= core::ApiVerbMask(row.verb);
    // A repeated row has to be caught here: ORing the same verb bit twice leaves the mask
    // unchanged.
    EXPECT_TRUE(pairs.emplace(std::string(row.resource), row.verb).second)
        << "registered twice: " << row.resource;
  }
  EXPECT_EQ(per_verb[ApiVerb::kGet], 70);
  EXPECT_EQ(per_verb[ApiVerb::kPut], 26);
  EXPECT_EQ(per_verb[ApiVerb::kPutReply], 1);
  EXPECT_EQ(per_verb[ApiVerb::kDelete], 17);
  EXPECT_EQ(per_verb[ApiVerb::kPost], 23);
  EXPECT_EQ(masks.size(), 84u);
  // The Admin role may use exactly the verbs the table serves, on exactly its resources.
  std::map<std::string, std::uint64_t> admin(users::AdminRights().begin(),
                                             users::AdminRights().end());
  // Whole maps are compared, so a right without a row, a row without a right and a differing verb
  // bit all fail.
  EXPECT_EQ(admin, masks);
  // PUT report is the one PUT with a reply and has no plain PUT.
  EXPECT_TRUE(pairs.count({"report", ApiVerb::kPutReply}));
  EXPECT_FALSE(pairs.count({"report", ApiVerb::kPut}));
}

// A resource missing from this map must have an empty kind, so a new row with a kind needs an
// entry here as well.
TEST(ApiResourceTable, KindTexts) {
  const std::map<std::string, std::string> want = {
      {"view-layout", "ViewLayouts"},          {"view-layouts", "ViewLayouts"},
      {"view-layout-names", "ViewLayouts"},    {"report-template", "ReportTemplates"},
      {"report-templates", "ReportTemplates"}, {"report-template-names", "ReportTemplates"},
      {"view-preset", "ViewPresets"},          {"view-presets", "ViewPresets"},
      {"view-preset-names", "ViewPresets"},    {"fd", "FD"},
      {"fd-list", "FD"},                       {"fd-names", "FD"},
      {"fl", "FL"},                            {"fl-list", "FL"},
      {"fl-names", "FL"},                      {"fc", "FC"},
      {"fc-list", "FC"},                       {"fc-names", "FC"}};
  for (const core::ApiRow& row : core::ApiResourceTable()) {
    SCOPED_TRACE(std::string(row.resource));
    auto it = want.find(std::string(row.resource));
    EXPECT_EQ(row.kind, it == want.end() ? "" : it->second);
  }
}

TEST(ApiQuery, Rules) {
  struct Case {
    const char* name;
    const char* query;
    // The readers return different types; each is wrapped to give a text, so one table can hold
    // them. The unary plus on the lambdas below turns them into plain function pointers of this
    // type.
    std::string (*read)(const urls::params_view&);
    std::string want;
  };
  // An error is written as "E" and its code, so "E22" cannot be confused with the number 22.
  auto id = +[](const urls::params_view& q) -> std::string {
    auto r = core::QueryNumber(q, "id");
    return r ? std::to_string(*r) : "E" + std::to_string(r.error().value());
  };
  // The brackets tell an empty text from a missing one: "name=" gives "[]", an error gives "E" and
  // a code.
  auto name = +[](const urls::params_view& q) -> std::string {
    auto r = core::RequireQueryText(q, "name");
    return r ? "[" + *r + "]" : "E" + std::to_string(r.error().value());
  };
  // Stricter than the number reader: "id=12abc" reads as 12, but "port=8080x" is an error, as are
  // 0 and 65536.
  auto port = +[](const urls::params_view& q) -> std::string {
    auto r = core::QueryPort(q);
    return r ? std::to_string(*r) : "E" + std::to_string(r.error().value());
  };
  auto addr = +[](const urls::params_view& q) -> std::string {
    auto r = core::QueryAddr(q);
    return r ? *r : "E" + std::to_string(r.error().value());
  };
  // The presence of the key decides, not its value: "count=0" is on.
  auto count = +[](const urls::params_view& q) -> std::string {
    return core::QueryCountFlag(q) ? "on" : "off";
  };
  // Unlike count, this flag needs the equals sign: "description" is off and "description=" is on.
  auto description = +[](const urls::params_view& q) -> std::string {
    return core::QueryDescriptionFlag(q) ? "on" : "off";
  };
  const Case cases[] = {
      {"digits then text", "id=12abc", id, "12"},
      {"empty value reads 0", "id=", id, "0"},
      {"no equals sign is missing", "id", id, "E22"},
      {"first item wins", "id=1&id=2", id, "1"},
      {"keys are case-sensitive", "ID=3", id, "E22"},
      {"keys are percent-decoded", "%69d=3", id, "3"},
      {"leading space and sign", "id=%20-7", id, "-7"},
      {"overflow clamps", "id=99999999999999999999", id, "9223372036854775807"},
      {"no digits", "id=abc", id, "0"},
      {"plus is a space", "name=a+b", name, "[a b]"},
      {"encoded plus", "name=a%2Bb", name, "[a+b]"},
      {"plus in a key stays a plus", "na+me=x&name=y", name, "[y]"},
      {"empty name", "name=", name, "[]"},
      {"port", "port=8080", port, "8080"},
      {"port with text", "port=8080x", port, "E22"},
      {"port 0", "port=0", port, "E22"},
      {"port 65536", "port=65536", port, "E22"},
      {"negative port", "port=-1", port, "E22"},
      {"addr v6", "addr=::1", addr, "::1"},
      {"addr v4", "addr=10.0.0.1", addr, "10.0.0.1"},
      {"addr with space", "addr=10.0.0.1+", addr, "E22"},
      {"addr with g", "addr=fg::1", addr, "E22"},
      {"count alone", "count", count, "on"},
      {"count with value", "count=0", count, "on"},
      {"no count", "x=1", count, "off"},
      {"description alone", "description", description, "off"},
      {"description empty", "description=", description, "on"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The string needs a name because url_view does not own its characters; a temporary would be
    // gone before the parameters are read.
    const std::string target = std::string("/x?") + c.query;
    const urls::url_view url(target);
    urls::encoding_opts plus;
    // Decodes a plus in a value as a space, so "a+b" reads as "a b" while "a%2Bb" keeps its plus.
    plus.space_as_plus = true;
    EXPECT_EQ(c.read(url.params(plus)), c.want);
  }
}

class ApiRegistrationTest : public brd_test::ApiServerTest {};

// The check runs from the handlers to the table; a table row without a handler does not fail here.
TEST_F(ApiRegistrationTest, EveryRegisteredRowIsInTheTable) {
  StartApiServer();
  // PUT with a reply has a handler map of its own, apart from the plain PUT handlers.
  const std::pair<ui::Server::HandlerMap, ApiVerb> maps[] = {
      {ui::Server::HandlerMap::kGet, ApiVerb::kGet},
      {ui::Server::HandlerMap::kPut, ApiVerb::kPut},
      {ui::Server::HandlerMap::kPutReply, ApiVerb::kPutReply},
      {ui::Server::HandlerMap::kDelete, ApiVerb::kDelete},
      {ui::Server::HandlerMap::kPost, ApiVerb::kPost}};
  // Counted so that empty handler maps cannot pass the test without a single comparison.
  std::size_t registered = 0;
  for (const auto& [map, verb] : maps) {
    for (const std::string& resource : Server().WebServer()->HandlerResources(map)) {
      ++registered;
      bool found = false;
      for (const core::ApiRow& row : core::ApiResourceTable())
        found = found || (row.resource == resource && row.verb == verb);
      EXPECT_TRUE(found) << resource;
    }
  }
  EXPECT_GE(registered, 1u);  // parser-names at least
}

TEST_F(ApiRegistrationTest, ParserNames) {
  StartApiServer();
  ASSERT_TRUE(Server().StorageIndex().IsOpen());
  const std::string observer = Login("observer");
  auto r = Call(observer, "GET", "/api/parser-names");
  ASSERT_EQ(r.status, 200) << r.headers;
  EXPECT_EQ(r.body, R"([[1,"Standard IETF/BSD format"]])");  // a new index's own parser
  // Another writer empties the table; the counter triggers make the index reload.
  const auto index_file = Server().StorageIndex().GetStoragePath() / "storage7.index";
  // The sqlite3 tool writes to the file while the server has the index open, so the next GET must
  // not answer from names read earlier.
  ASSERT_EQ(brd_test::RunSqlite(index_file, "DELETE FROM Parsers;").exit_code, 0);
  r = Call(observer, "GET", "/api/parser-names");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "[]");
  // The quotes in the name check that the reply escapes it as JSON.
  auto a = Server().StorageIndex().AddParser("first \"one\"", "{}");
  auto b = Server().StorageIndex().AddParser("second", "{}");
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  r = Call(observer, "GET", "/api/parser-names");
  // The expected ids are those AddParser returned, so the test does not depend on how numbering
  // goes on after the DELETE.
  EXPECT_EQ(r.body, json::serialize(json::array{json::array{*a, "first \"one\""},
                                                json::array{*b, "second"}}));
  // Served for GET only.
  EXPECT_EQ(Call(Login("admin"), "DELETE", "/api/parser-names").status, 403);
}

TEST_F(ApiRegistrationTest, ParserNamesWithoutStorageIs22) {
  // A storage configuration that cannot be parsed: the server runs without storage.
  brd_test::WriteText(brd_test::StorageConfigPath(), "{ not json");
  // Started after the broken file is written, because the configuration has to be in place when
  // the server starts.
  StartApiServer();
  ASSERT_FALSE(Server().StorageIndex().IsOpen());
  const auto r = Call(Login("admin"), "GET", "/api/parser-names");
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(brd_test::Unmessaged(r.body, R"({"code":22,"category":"generic"})"), R"({"code":22,"category":"generic"})");
  EXPECT_FALSE(r.Header("Set-Cookie").has_value());
}

}  // namespace

namespace {

// The recipe of the README: a hash made with the openssl tool and one sqlite3 insert give an
// account that logs in.
TEST_F(ApiRegistrationTest, FirstAccountFromTheCommandLine) {
  StartApiServer();
  const auto salt = brd_test::RunTool({"openssl", "rand", "-hex", "16"});
  ASSERT_EQ(salt.exit_code, 0);
  // 16 random bytes are 32 hex digits; cutting there drops the line feed that openssl prints after
  // them.
  const std::string salt_hex = salt.out.substr(0, 32);
  const auto key = brd_test::RunTool({"openssl", "kdf", "-keylen", "32", "-kdfopt",
                                      "digest:SHA256", "-kdfopt", "pass:first secret", "-kdfopt",
                                      "hexsalt:" + salt_hex, "-kdfopt", "iter:600000", "PBKDF2"});
  ASSERT_EQ(key.exit_code, 0);
  std::string key_hex;
  // openssl prints the key as hex pairs with colons between them; keeping just the hex digits
  // leaves 64 for the 32 bytes.
  for (char c : key.out)
    if (std::isxdigit(static_cast<unsigned char>(c))) key_hex += c;
  // The fields are algorithm, iteration count, salt and key, separated by "$". The count must
  // equal the "iter" value given to openssl, or the login derives another key.
  const std::string hash = "pbkdf2_sha256$600000$" + salt_hex + "$" + key_hex;
  // The row is added while the server runs, and the login below must find it without a restart.
  const auto insert = brd_test::RunSqlite(
      brd_test::DataDir() / "users" / "users.db",
      "INSERT INTO Users(Username,Password,FullName,RoleName) VALUES('root','" + hash +
          "','First Admin','Admin');");
  ASSERT_EQ(insert.exit_code, 0) << insert.out;
  brd_test::HttpResult r;
  EXPECT_EQ(brd_test::LoginSid(Port(), "root", "first secret", &r).size(), 36u) << r.headers;
}

}  // namespace
