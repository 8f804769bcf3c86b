// The storage index handlers end to end: curl with cookie jars against the real
// server, and the sqlite3 shell reading the index's change counters before and
// after each write.

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "server/api_reply.h"
#include "server/server.h"
#include "storage/index.h"
#include "storage/parser_json.h"
#include "tests/server/server_test_util.h"
#include "tests/support/api_server.h"
#include "tests/support/run_tool.h"
#include "tests/support/storage_index.h"
#include "tests/server/api_cases.h"

namespace {

namespace json = boost::json;
using brd_test::CookieJar;
using brd_test::HttpResult;

using brd_test::kError22;
using brd_test::kError30;
using brd_test::kNotFound12;

// Fixture shared by the tests below that talk to the server. Before each test it starts a server
// with an open storage index, logs in an admin and an observer, and keeps the storage path, so
// that a test can set what the API replies beside what the index file holds.
class IndexApiTest : public brd_test::ApiServerTest {
 protected:
  void SetUp() override {
    ApiServerTest::SetUp();
    StartApiServer();
    // A fatal failure here leaves SetUp, and gtest then skips the test body, so no test runs with
    // an empty storage_ or with jars that hold no value.
    ASSERT_TRUE(Server().StorageIndex().IsOpen());
    storage_ = Server().StorageIndex().GetStoragePath();
    admin_ = Jar("admin");
    observer_ = Jar("observer");
  }

  // Each user gets a jar file of their own, so the two sessions never share cookies. The check is
  // EXPECT because ASSERT needs a function returning void. After a failed login the jar is still
  // returned, and the role checks then fail as well.
  CookieJar Jar(const std::string& user) {
    CookieJar jar(Port(), (brd_test::TestRoot() / (user + ".jar")).string());
    EXPECT_EQ(jar.Login(user, Password(user)), 200) << user;
    return jar;
  }
  // A jar that never logged in: requests carry no session.
  CookieJar NoSession() { return CookieJar(Port(), (brd_test::TestRoot() / "none.jar").string()); }

  // The change counters as the sqlite3 shell reads them from the index file.
  std::string Changes() {
    // The fixed order by Type makes two snapshots comparable as plain strings: equal text means
    // that no counter moved and no row came or went. The shell is a client separate from the
    // server, so it sees what was committed to the file, not what the server holds in memory.
    const auto r = brd_test::RunSqlite(storage_ / "storage7.index",
                                       "select Type,Counter from Changes order by Type;");
    EXPECT_EQ(r.exit_code, 0);
    return r.out;
  }
  // The current counter of one table. The type goes into the SQL text unescaped, so pass plain
  // literals. A type without a row gives empty output, on which stoll throws and the test fails;
  // the newline after the number does no harm.
  std::int64_t Counter(const std::string& type) {
    const auto r = brd_test::RunSqlite(storage_ / "storage7.index",
                                       "select Counter from Changes where Type='" + type + "';");
    return std::stoll(r.out);
  }

  // Taken while the storage is open, so it can still be used after a test reopens or closes the
  // index.
  std::filesystem::path storage_;
  // Optional because a jar needs the server's port, which is known only once SetUp has started the
  // server.
  std::optional<CookieJar> admin_;
  std::optional<CookieJar> observer_;
};

using brd_test::Request;

// Anything but GET counts as a write, so a new row with another method gets the stricter check,
// 403 for the observer, by default.
bool IsWrite(const std::string& method) { return method != "GET"; }

// Every resource of the storage index handlers: 401 without a session, 403 for
// an observer on a write, and the admin's success reply.
TEST_F(IndexApiTest, EveryResourceChecksTheSessionAndTheRole) {
  // The last member is the admin's status. Id 5 must stay unused: the rows add only one group, one
  // originator and one parser, so a PUT to 5 answers 404 while a DELETE of 5 answers 204. The
  // Severities names read as 204 because none are stored; the later PUT stores Facilities.
  const std::vector<Request> requests = {
      {"GET", "/api/groups?ch=-1", std::nullopt, 200},
      {"POST", "/api/group", R"({"name":"g1"})", 200},
      {"PUT", "/api/group?id=5", R"({"id":5,"name":"g5"})", 404},
      {"DELETE", "/api/group?id=5", std::nullopt, 204},
      {"GET", "/api/group-names", std::nullopt, 200},
      {"POST", "/api/originator", R"({"id":"10.0.0.9"})", 200},
      {"PUT", "/api/originator?index=5", R"({"index":5,"id":"x"})", 404},
      // No originator has the index 5: nothing to change.
      {"PUT", "/api/originators", R"({"originators":[5],"enabled":true})", 404},
      {"DELETE", "/api/originator?index=5", std::nullopt, 204},
      {"GET", "/api/originators?ch=-1", std::nullopt, 200},
      {"GET", "/api/parsers?ch=-1", std::nullopt, 200},
      {"GET", "/api/parser?id=1", std::nullopt, 200},
      {"POST", "/api/parser", brd_test::ParserBody(R"("name":"p1")"), 200},
      {"PUT", "/api/parser?id=5", brd_test::ParserBody(R"("id":5,"name":"p5")"), 404},
      {"DELETE", "/api/parser?id=5", std::nullopt, 204},
      {"GET", "/api/default-parser", std::nullopt, 200},
      {"PUT", "/api/default-parser", R"({"id":1})", 204},
      {"GET", "/api/parsers-in-use?ch=-1", std::nullopt, 200},
      {"GET", "/api/custom-names?type=Severities", std::nullopt, 204},
      {"PUT", "/api/custom-names?type=Facilities", R"(["kern"])", 204},
  };
  const CookieJar none = NoSession();
  // The admin comes last for each row because that call may really write. The two refusals are
  // thus tested on a state which the same request has not yet changed.
  for (const Request& r : requests) {
    SCOPED_TRACE(std::string(r.method) + " " + r.target);
    EXPECT_EQ(none.Call(r.method, r.target, r.body).status, 401);
    if (IsWrite(r.method)) {
      // The status alone would not show that a refused write had no effect. Equal counters before
      // and after do, for the tables that have one.
      const std::string before = Changes();
      EXPECT_EQ(observer_->Call(r.method, r.target, r.body).status, 403);
      EXPECT_EQ(Changes(), before);
    } else {
      // Reading needs a session but no role: the observer gets the same status as the admin.
      EXPECT_EQ(observer_->Call(r.method, r.target, r.body).status, r.status);
    }
    const HttpResult reply = admin_->Call(r.method, r.target, r.body);
    EXPECT_EQ(reply.status, r.status) << reply.body;
  }
}

// INT64_MIN is the edge case: its magnitude is one more than INT64_MAX, so code that negates the
// number before printing it would overflow.
TEST(MakeIdReply, Text) {
  EXPECT_EQ(core::MakeIdReply(7), R"({"id":7})");
  EXPECT_EQ(core::MakeIdReply(-1), R"({"id":-1})");
  EXPECT_EQ(core::MakeIdReply(INT64_MIN), R"({"id":-9223372036854775808})");
}

// The counter protocol of the four index lists: the list only when the client's
// counter is not the table's, and each write moves exactly its table's counter.
TEST_F(IndexApiTest, CounterListsFollowTheChangesTable) {
  struct List {
    const char* target;  // without the counter
    const char* key;
    const char* type;  // the table whose counter the list carries
    Request write;     // a write that moves it
  };
  // The type is not always the table the list is named after. The parsers in use depend on which
  // parsers the originators name, so that list carries the Originators counter and is moved by
  // adding an originator, not a parser.
  const List lists[] = {
      {"/api/groups?ch=", "groups", "Groups", {"POST", "/api/group", R"({"name":"g"})", 200}},
      {"/api/originators?format=short&ch=",
       "originators",
       "Originators",
       {"POST", "/api/originator", R"({"id":"10.1.1.1","parser":1})", 200}},
      {"/api/parsers?ch=",
       "parsers",
       "Parsers",
       {"POST", "/api/parser", brd_test::ParserBody(R"("name":"p")"), 200}},
      {"/api/parsers-in-use?ch=",
       "parsers",
       "Originators",
       {"POST", "/api/originator", R"({"id":"10.1.1.2","parser":1})", 200}},
  };
  for (const List& l : lists) {
    SCOPED_TRACE(l.target);
    // Read afresh for each list, since the rows affect each other: the second row's originator has
    // already moved the counter that the last row starts from.
    const std::int64_t n = Counter(l.type);
    HttpResult r = admin_->Call("GET", l.target + std::to_string(n));
    ASSERT_EQ(r.status, 200) << r.body;
    // A client that is up to date gets the counter and no list. With n = 0 the whole reply is
    // {"ch":0}.
    EXPECT_EQ(r.body, R"({"ch":)" + std::to_string(n) + "}");
    // No counter here is -1, so this value asks for the list whatever the table's state.
    r = admin_->Call("GET", l.target + std::string("-1"));
    json::object all = json::parse(r.body).as_object();
    EXPECT_EQ(all.at("ch").as_int64(), n);
    EXPECT_TRUE(all.at(l.key).is_array());

    const std::string before = Changes();
    r = admin_->Call(l.write.method, l.write.target, l.write.body);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_NE(Changes(), before);
    // One write adds exactly one. A write that bumped the counter twice, or not at all, would pass
    // or fail the inequality above but not this check.
    EXPECT_EQ(Counter(l.type), n + 1);
    // The client's n is now stale by one, so the same request that gave only the counter before
    // must bring n + 1 together with the list.
    r = admin_->Call("GET", l.target + std::to_string(n));
    all = json::parse(r.body).as_object();
    EXPECT_EQ(all.at("ch").as_int64(), n + 1);
    ASSERT_TRUE(all.contains(l.key)) << r.body;
  }
  // The lists' content after those writes.
  auto groups = json::parse(admin_->Call("GET", "/api/groups?ch=-1").body).at("groups");
  // Fatal, because at(0) on an empty array would throw instead of reporting the size.
  ASSERT_EQ(groups.as_array().size(), 1u);
  EXPECT_EQ(groups.at(0).at("name"), "g");
  auto originators = json::parse(admin_->Call("GET", "/api/originators?format=short&ch=-1").body)
                         .at("originators");
  // Two rows of the table each added an originator; the one from the earlier row comes first.
  ASSERT_EQ(originators.as_array().size(), 2u);
  EXPECT_EQ(originators.at(0).at("id"), "10.1.1.1");
  EXPECT_EQ(originators.at(0).at("name"),
            "");  // the full record, "format" notwithstanding
  // Both originators were added with parser 1, which gives the single pair [1,2]. The parser "p"
  // added by the third row has no entry, as no originator names it.
  EXPECT_EQ(admin_->Call("GET", "/api/parsers-in-use?ch=-1").body,
            R"({"ch":)" + std::to_string(Counter("Originators")) + R"(,"parsers":[[1,2]]})");
  EXPECT_EQ(admin_->Call("GET", "/api/group-names").body, R"(["g"])");
}

// The ch parameter has three forms with different results: a number is compared with the counter,
// "ch=" counts as a number too, and a bare "ch" or no parameter at all is an error.
TEST_F(IndexApiTest, GroupsEmptyListAndCounterParameter) {
  const std::string n = std::to_string(Counter("Groups"));
  // A list that is asked for but empty still appears, as []. Its absence would tell the client
  // that nothing has changed.
  EXPECT_EQ(admin_->Call("GET", "/api/groups?ch=-1").body, R"({"ch":)" + n + R"(,"groups":[]})");
  // An empty value reads as 0, the counter of a new index's groups: the list is unchanged.
  ASSERT_EQ(n, "0");
  EXPECT_EQ(admin_->Call("GET", "/api/groups?ch=").body, R"({"ch":0})");
  // The name alone, or no name, is missing.
  EXPECT_EQ(brd_test::Unmessaged(admin_->Call("GET", "/api/groups?ch").body, kError22), kError22);
  EXPECT_EQ(brd_test::Unmessaged(admin_->Call("GET", "/api/groups").body, kError22), kError22);
}

// The edge cases of the handlers: status and body of the admin's request, in
// order (later rows see what earlier rows wrote).
TEST_F(IndexApiTest, EdgeCases) {
  // Creates a record and returns the id the server gave it. A refused request is reported by the
  // EXPECT, and at("id") then throws if the reply has no id, which ends the test before the table
  // is built on a wrong id.
  auto post = [&](const std::string& target, const std::string& body) {
    const HttpResult r = admin_->Call("POST", target, body);
    EXPECT_EQ(r.status, 200) << r.body;
    return json::parse(r.body).at("id").as_int64();
  };
  // A group may list only originators that exist.
  const std::int64_t originator = post("/api/originator", R"({"id":"10.2.2.2","parser":1})");
  const std::int64_t group = post("/api/group", R"({"id":123,"name":"first","originators":[)" +
                                                    std::to_string(originator) + "]}");
  EXPECT_NE(group, 123);  // the body's id is not used
  // The body carries a key the parser format does not know. The table and the end of the test
  // check that it is dropped, both from the reply and from the stored text.
  const std::int64_t parser =
      post("/api/parser", brd_test::ParserBody(R"("name":"used","unknown":1)"));
  // No originator ever gets this parser, so it is the one that the delete rows can really remove.
  // Its name also serves for the duplicate name row.
  const std::int64_t spare = post("/api/parser", brd_test::ParserBody(R"("name":"spare")"));
  const std::string g = std::to_string(group), p = std::to_string(parser),
                    s = std::to_string(spare), o = std::to_string(originator);
  // Any id other than the group's own will do: it goes into the body while the query keeps g, to
  // provoke the mismatch.
  const std::string other_group = std::to_string(group + 1);
  // The writer's text of what the reader takes from the body, with the id of
  // the row.
  strg::Parser used;
  used.name = "used";
  used.id = parser;
  used.sections = {{"header-rfc", ""}};
  // Serialising a Parser with the same conversion spares the test a hand-written text that would
  // depend on the order of the members.
  const std::string normalised = json::serialize(json::value_from(used));
  // Guards the expected text itself: if it contained the unknown key, the comparison with the
  // reply would prove nothing.
  ASSERT_EQ(normalised.find("unknown"), std::string::npos);

  struct Case {
    const char* name;
    Request request;
    std::string body;  // expected reply body; "*" takes any
  };
  // The order matters. The group is renamed before its new name is tried again as a duplicate. The
  // originator is put on parser p before p's deletion is tried. A DELETE answers 204 even when the
  // parser stays, so a GET follows each one to tell the outcomes apart. Parser 1 is tried while it
  // is still the default; afterwards the default moves to p and back, with 1.0 accepted as 1 and
  // 5.5 refused. Codes 19 and 12 are SQLite's constraint and not-found errors.
  const Case cases[] = {
      {"group id differs from the query",
       {"PUT", "/api/group?id=" + g, R"({"id":)" + other_group + R"(,"name":"x"})", 400},
       kError22},
      {"group body without id", {"PUT", "/api/group?id=" + g, R"({"name":"x"})", 400}, kError22},
      {"group id 0", {"PUT", "/api/group?id=0", R"({"id":0,"name":"x"})", 400}, kError22},
      {"group update",
       {"PUT", "/api/group?id=" + g, R"({"id":)" + g + R"(,"name":"renamed"})", 204},
       ""},
      {"duplicate group name",
       {"POST", "/api/group", R"({"name":"renamed"})", 409},
       R"({"code":19,"category":"SQLite Error"})"},
      {"delete group 0", {"DELETE", "/api/group?id=0", std::nullopt, 400}, kError22},
      {"delete group without =", {"DELETE", "/api/group?id", std::nullopt, 400}, kError22},
      {"unknown group deletes nothing", {"DELETE", "/api/group?id=77", std::nullopt, 204}, ""},
      {"parser 0 is not found",
       {"GET", "/api/parser?id=0", std::nullopt, 404},
       brd_test::NotFoundReply(kNotFound12, "parser?id=0")},
      {"parser -3 is not found",
       {"GET", "/api/parser?id=-3", std::nullopt, 404},
       brd_test::NotFoundReply(kNotFound12, "parser?id=-3")},
      {"parser without id", {"GET", "/api/parser", std::nullopt, 400}, kError22},
      {"parser normalised", {"GET", "/api/parser?id=" + p, std::nullopt, 200}, normalised},
      {"parser body id differs", {"PUT", "/api/parser?id=" + p, R"({"name":"x"})", 400}, kError22},
      {"duplicate parser name",
       {"POST", "/api/parser", brd_test::ParserBody(R"("name":"spare")"), 409},
       R"({"code":19,"category":"SQLite Error"})"},
      {"duplicate originator id",
       {"POST", "/api/originator", R"({"id":"10.2.2.2"})", 409},
       R"({"code":19,"category":"SQLite Error"})"},
      {"originator body without index",
       {"PUT", "/api/originator?index=" + o, R"({"id":"10.2.2.2"})", 400},
       kError22},
      {"bulk: empty list", {"PUT", "/api/originators", R"({"originators":[]})", 400}, kError22},
      {"bulk: a string in the list",
       {"PUT", "/api/originators", R"({"originators":[1,"2"],"enabled":false})", 400},
       kError22},
      {"bulk: no list", {"PUT", "/api/originators", R"({"enabled":false})", 400}, kError22},
      {"bulk: an array body", {"PUT", "/api/originators", R"([1])", 400}, kError22},
      {"bulk: enabled as a string",
       {"PUT", "/api/originators",
        R"({"originators":[)" + o + R"(],"parser":)" + p + R"(,"enabled":"no"})", 400},
       kError22},
      {"bulk: a parser that does not exist",
       {"PUT", "/api/originators", R"({"originators":[)" + o + R"(],"parser":424242})", 404},
       R"({"code":12,"category":"SQLite Error"})"},
      {"bulk: parser",
       {"PUT", "/api/originators", R"({"originators":[)" + o + R"(],"parser":)" + p + "}", 204},
       ""},
      // Parser 0 is no parser: the viewer would show none of their messages.
      {"bulk: parser 0 refused",
       {"PUT", "/api/originators", R"({"originators":[)" + o + R"(],"parser":0,"enabled":false})",
        404},
       R"({"code":12,"category":"SQLite Error"})"},
      {"bulk: disable",
       {"PUT", "/api/originators", R"({"originators":[)" + o + R"(],"enabled":false})", 204},
       ""},
      // A change of neither member would change nothing behind a success reply.
      {"bulk: only the list",
       {"PUT", "/api/originators", R"({"originators":[)" + o + "]}", 400},
       kError22},
      {"delete a parser in use", {"DELETE", "/api/parser?id=" + p, std::nullopt, 204}, ""},
      {"it stays", {"GET", "/api/parser?id=" + p, std::nullopt, 200}, "*"},
      {"delete the default parser", {"DELETE", "/api/parser?id=1", std::nullopt, 204}, ""},
      {"it stays too", {"GET", "/api/parser?id=1", std::nullopt, 200}, "*"},
      {"delete an unused parser", {"DELETE", "/api/parser?id=" + s, std::nullopt, 204}, ""},
      {"it is gone",
       {"GET", "/api/parser?id=" + s, std::nullopt, 404},
       brd_test::NotFoundReply(kNotFound12, "parser?id=" + s)},
      {"default parser", {"GET", "/api/default-parser", std::nullopt, 200}, R"({"id":1})"},
      {"default parser that does not exist",
       {"PUT", "/api/default-parser", R"({"id":5})", 404},
       R"({"code":12,"category":"SQLite Error"})"},
      {"default parser used", {"PUT", "/api/default-parser", R"({"id":)" + p + "}", 204}, ""},
      {"reads it", {"GET", "/api/default-parser", std::nullopt, 200}, R"({"id":)" + p + "}"},
      {"default parser 1.0", {"PUT", "/api/default-parser", R"({"id":1.0})", 204}, ""},
      {"reads 1", {"GET", "/api/default-parser", std::nullopt, 200}, R"({"id":1})"},
      {"default parser as a string",
       {"PUT", "/api/default-parser", R"({"id":"5"})", 400},
       kError22},
      {"default parser 0", {"PUT", "/api/default-parser", R"({"id":0})", 400}, kError22},
      {"default parser 5.5", {"PUT", "/api/default-parser", R"({"id":5.5})", 400}, kError22},
      {"custom names lower case",
       {"GET", "/api/custom-names?type=severities", std::nullopt, 400},
       kError22},
      {"custom names, none stored",
       {"GET", "/api/custom-names?type=Severities", std::nullopt, 204},
       ""},
      {"custom names other type", {"PUT", "/api/custom-names?type=Groups", R"([])", 400}, kError22},
      // The console reads a list of texts back, and refuses anything else.
      {"custom names as an object",
       {"PUT", "/api/custom-names?type=Facilities", R"({"a": [1, 2]})", 400},
       kError22},
      {"custom names as a list",
       {"PUT", "/api/custom-names?type=Facilities", R"(["kern", "user"])", 204},
       ""},
      {"stored as its text",
       {"GET", "/api/custom-names?type=Facilities", std::nullopt, 200},
       R"(["kern","user"])"},
  };
  // The checks do not stop the loop, so after one failing row the later rows that build on it may
  // fail too. Look at the first failure.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpResult r = admin_->Call(c.request.method, c.request.target, c.request.body);
    EXPECT_EQ(r.status, c.request.status) << r.body;
    if (c.body != "*") {
      EXPECT_EQ(brd_test::Unmessaged(r.body, c.body), c.body);
    }
  }
  // The bulk changes: parser set by the first, disabled by the second.
  const auto all = json::parse(admin_->Call("GET", "/api/originators?ch=-1").body);
  // Only one originator exists, as the duplicate was refused, so at(0) is the one the bulk rows
  // changed. Its parser is still p: neither the refused parser 0, nor the change of enabled alone,
  // nor the attempt to delete p took it away.
  EXPECT_EQ(all.at("originators").at(0).at("parser").as_int64(), parser);
  EXPECT_EQ(all.at("originators").at(0).at("enabled").as_bool(), false);
  // The stored parser text is the writer's: the unknown key is gone.
  const auto stored = brd_test::RunSqlite(storage_ / "storage7.index",
                                          "select Parser from Parsers where Id=" + p + ";");
  // Read from the table and not through the API, because a handler that cleaned the text only on
  // reading would hide an unknown key left in storage.
  EXPECT_EQ(stored.out.find("unknown"), std::string::npos) << stored.out;
  // Also makes the check above meaningful: empty output would contain no "unknown" either.
  EXPECT_NE(stored.out.find(R"("version":"7")"), std::string::npos) << stored.out;
}

// Every write of these handlers, as the read-only and closed-storage tests send
// them.
std::vector<Request> Writes() {
  // The status is only a marker here, not the expected reply. 404 marks the change of a missing
  // record, which the read-only test treats apart, and 0 says nothing special is expected. The
  // closed-storage test ignores it.
  return {
      {"POST", "/api/group", R"({"name":"g"})", 0},
      {"PUT", "/api/group?id=5", R"({"id":5,"name":"g"})", 404},
      {"DELETE", "/api/group?id=5", std::nullopt, 0},
      {"POST", "/api/originator", R"({"id":"10.3.3.3"})", 0},
      {"PUT", "/api/originator?index=1", R"({"index":1,"id":"10.9.9.9"})", 0},
      {"PUT", "/api/originators", R"({"originators":[1],"parser":1})", 0},
      {"PUT", "/api/originators", R"({"originators":[1],"enabled":false})", 0},
      {"DELETE", "/api/originator?index=1", std::nullopt, 0},
      {"POST", "/api/parser", brd_test::ParserBody(R"("name":"p")"), 0},
      {"PUT", "/api/parser?id=1", brd_test::ParserBody(R"("id":1,"name":"p")"), 0},
      {"DELETE", "/api/parser?id=1", std::nullopt, 0},
      {"PUT", "/api/default-parser", R"({"id":1})", 0},
      {"PUT", "/api/custom-names?type=Severities", R"(["a"])", 0},
  };
}

TEST_F(IndexApiTest, ReadOnlyIndexRefusesEveryWrite) {
  // Must come before the reopening, while the index still takes writes. The rows of Writes() that
  // change originator 1 need an existing record; without one they would be refused as not found
  // and would not reach the read-only error.
  brd_test::AddOriginator(Server().StorageIndex(), "10.9.9.9", 1, true);
  brd_test::ReopenReadOnly(Server().StorageIndex(), storage_, Server().TimeZone());
  // Taken after the originator was added, so that this write is not counted as a change.
  const std::string before = Changes();
  for (const Request& w : Writes()) {
    SCOPED_TRACE(std::string(w.method) + " " + w.target);
    const HttpResult r = admin_->Call(w.method, w.target, w.body);
    // Only the PUT of group 5 takes this branch. The DELETE of the same missing group is expected
    // to fail with the read-only error like the other writes.
    if (w.status == 404) {
      // A change of a record that does not exist is refused before the index is written.
      EXPECT_EQ(r.status, 404) << r.body;
      continue;
    }
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(brd_test::Unmessaged(r.body, kError30), kError30);
  }
  // A single comparison after the loop covers all the rows, since a counter moved by any of them
  // would still differ here.
  EXPECT_EQ(Changes(), before);
  // Reads still answer.
  EXPECT_EQ(admin_->Call("GET", "/api/default-parser").body, R"({"id":1})");
  EXPECT_EQ(admin_->Call("GET", "/api/parsers-in-use?ch=-1").status, 200);
}

// With the storage closed, reads and writes fail alike. The body is the one that bad requests get
// in the edge cases, but the status is 409 instead of 400, so the status is what tells the two
// apart.
TEST_F(IndexApiTest, EveryHandlerIs22WithoutStorage) {
  brd_test::CloseForGood(Server().StorageIndex(), storage_);
  // The writes come first and the reads are appended, so one loop covers both kinds. A write
  // handler added to Writes() is then tested in both states, while a new GET has to be added to
  // the list below.
  std::vector<Request> all = Writes();
  for (const char* get : {"/api/groups?ch=0", "/api/group-names", "/api/originators?ch=0",
                          "/api/parsers?ch=0", "/api/parser?id=1", "/api/default-parser",
                          "/api/parsers-in-use?ch=0", "/api/custom-names?type=Facilities"})
    all.push_back({"GET", get, std::nullopt, 0});
  for (const Request& r : all) {
    SCOPED_TRACE(std::string(r.method) + " " + r.target);
    const HttpResult reply = admin_->Call(r.method, r.target, r.body);
    // This holds for the change of the missing group 5 too, which gives 404 on a read-only index:
    // a closed storage is reported ahead of a missing record. Nor is it 401, so the admin's
    // session outlives the storage.
    EXPECT_EQ(reply.status, 409);
    EXPECT_EQ(brd_test::Unmessaged(reply.body, kError22), kError22);
  }
}

}  // namespace
