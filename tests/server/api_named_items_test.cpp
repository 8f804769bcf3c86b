// Named items and named blobs end to end: curl with cookie jars against the real server, the
// sqlite3 shell on the index file, and installed files laid out in the test's installation
// folder (from the repository's fixtures, whose CR LF bytes survive checkout, and made with
// printf).

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/core_common.h"
#include "core/files.h"
#include "server/installed_items.h"
#include "server/server.h"
#include "storage/index.h"
#include "tests/server/server_test_util.h"
#include "tests/support/api_server.h"
#include "tests/support/log_capture.h"
#include "tests/support/run_tool.h"
#include "tests/support/storage_index.h"
#include "tests/server/api_cases.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using brd_test::CookieJar;
using brd_test::HttpResult;

using brd_test::kError22;
using brd_test::kError30;
// Reply for an installed blob whose name matches no file in a folder that exists. A missing folder
// gives the same code with category "system", so InstalledBlobs spells that one out in its own
// case.
constexpr char kError2[] = R"({"code":2,"category":"generic"})";
using brd_test::kNotFound12;
// 19 is SQLite's constraint error. It comes with status 409 when a POST repeats a name already
// stored in the same table.
constexpr char kConstraint19[] = R"({"code":19,"category":"SQLite Error"})";

// Writes `format` as printf expands it (escapes such as \r\n) into `file`.
void PrintfFile(const fs::path& file, const std::string& format) {
  // The text is printf's format argument, so the tool interprets backslashes and percent signs
  // alike. Callers pass raw strings so that \r\n reaches the tool as four characters and becomes
  // two bytes in the file.
  const auto r = brd_test::RunTool({"printf", format});
  // A fatal assertion in a helper returns from the helper alone. The calling test runs on and
  // fails later as well, on the file that was not written.
  ASSERT_EQ(r.exit_code, 0);
  // The target folder may not exist yet, since some tests write before or without a fixture for
  // that kind.
  fs::create_directories(file.parent_path());
  ASSERT_TRUE(core::WriteFileData(file, r.out, core::WriteMode::Overwrite));
}

// The repository's installed fixtures in the test's installation folder.
void CopyInstalledFixtures() {
  fs::create_directories(core::GetInstallDir());
  // Copies the contents of the fixture folder, with its subfolders, into the installation folder.
  // Without overwrite_existing the copy would throw as soon as one of the files is already there.
  fs::copy(BRD_TEST_INSTALLED_FIXTURES, core::GetInstallDir(),
           fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

using brd_test::Request;

// Starts a real server with an open index for each test and logs in two users: admin, who may
// write, and observer, who may read. Tests send requests through these two jars and look at the
// stored rows through the sqlite3 shell, so they compare replies with the file and not with the
// server's own view.
class NamedItemsApiTest : public brd_test::ApiServerTest {
 protected:
  // The order matters: the storage path and the port are asked for once the server runs, and both
  // logins need that port. A fatal failure here keeps the test body from running.
  void SetUp() override {
    ApiServerTest::SetUp();
    StartApiServer();
    ASSERT_TRUE(Server().StorageIndex().IsOpen());
    storage_ = Server().StorageIndex().GetStoragePath();
    // Each user has a cookie jar file of its own, so the second login doesn't replace the first
    // user's session.
    admin_.emplace(Port(), (brd_test::TestRoot() / "admin.jar").string());
    ASSERT_EQ(admin_->Login("admin", Password("admin")), 200);
    observer_.emplace(Port(), (brd_test::TestRoot() / "observer.jar").string());
    ASSERT_EQ(observer_->Login("observer", Password("observer")), 200);
  }

  // Runs the script in a separate sqlite3 process on the index file. It therefore sees what the
  // server has committed, and can also store rows that the API would refuse.
  brd_test::ToolResult Sql(const std::string& script) {
    return brd_test::RunSqlite(storage_ / "storage7.index", script);
  }
  // Snapshot of all counters as text. The fixed order lets two snapshots be compared as strings to
  // tell whether a write touched any table.
  std::string Changes() { return Sql("select Type,Counter from Changes order by Type;").out; }
  // The type goes into the SQL unescaped, so pass plain literals. stoll stops at the line end that
  // follows the number, and throws when the type has no row and the output is empty.
  std::int64_t Counter(const std::string& type) {
    return std::stoll(Sql("select Counter from Changes where Type='" + type + "';").out);
  }

  // Storage folder, kept here because tests still need it after they have closed or reopened the
  // index.
  fs::path storage_;
  // Optional because a jar needs the port, which SetUp asks for after starting the server.
  std::optional<CookieJar> admin_;
  std::optional<CookieJar> observer_;
};

// Sends each request without a session (401), then, if it is a write, as observer (403), and last
// as admin. Admin goes last because that call does change the storage; the earlier ones must leave
// it ready for the admin's expected status.
TEST_F(NamedItemsApiTest, EveryResourceChecksTheSessionAndTheRole) {
  // The installed blobs asked for by name below, Firewall and Empty, come from these files;
  // without them those requests would not answer 200.
  CopyInstalledFixtures();
  std::vector<Request> requests;
  for (const std::string item : {"view-layout", "report-template", "view-preset"}) {
    // The six requests of an item depend on their order: POST creates n1, PUT and the reads need
    // it to exist, and DELETE removes it again.
    requests.push_back({"POST", "/api/" + item, R"({"name":"n1"})", 204});
    requests.push_back({"PUT", "/api/" + item + "?name=n1", R"({"name":"n1","v":2})", 204});
    requests.push_back({"GET", "/api/" + item + "?name=n1", std::nullopt, 200});
    // The list's path is the item's name with an "s". With ch=-1, which differs from the counter,
    // the reply holds the stored values.
    requests.push_back({"GET", "/api/" + item + "s?ch=-1", std::nullopt, 200});
    requests.push_back({"GET", "/api/" + item + "-names", std::nullopt, 200});
    requests.push_back({"DELETE", "/api/" + item + "?name=n1", std::nullopt, 204});
  }
  for (const char* installed :
       {"installed-view-layouts", "installed-report-templates", "installed-parsers"})
    requests.push_back({"GET", std::string("/api/") + installed, std::nullopt, 200});
  for (const std::string kind : {"fd", "fc", "fl"}) {
    requests.push_back({"POST", "/api/" + kind,
                        R"({"name":"b1","description":"d","count":2,"content":"c"})", 204});
    // A blob's PUT names its target in the body, whereas an item's PUT names it in the query.
    requests.push_back({"PUT", "/api/" + kind, R"({"name":"b1","count":3,"content":"c2"})", 204});
    requests.push_back({"GET", "/api/" + kind + "?name=b1", std::nullopt, 200});
    requests.push_back({"GET", "/api/" + kind + "-list?ch=-1", std::nullopt, 200});
    requests.push_back({"GET", "/api/" + kind + "-names", std::nullopt, 200});
    requests.push_back({"DELETE", "/api/" + kind + "?name=b1", std::nullopt, 204});
    requests.push_back({"GET", "/api/installed-" + kind + "-list", std::nullopt, 200});
  }
  requests.push_back({"GET", "/api/installed-fd?name=Firewall", std::nullopt, 200});
  requests.push_back({"GET", "/api/installed-fc?name=Empty", std::nullopt, 200});

  // This jar never logs in, so its calls carry no session.
  const CookieJar none(Port(), (brd_test::TestRoot() / "none.jar").string());
  for (const Request& r : requests) {
    SCOPED_TRACE(std::string(r.method) + " " + r.target);
    EXPECT_EQ(none.Call(r.method, r.target, r.body).status, 401);
    if (std::string(r.method) != "GET") {
      // Taken directly before the observer's attempt, so an equal snapshot afterwards shows that
      // the refused write moved no counter.
      const std::string before = Changes();
      EXPECT_EQ(observer_->Call(r.method, r.target, r.body).status, 403);
      EXPECT_EQ(Changes(), before);
    }
    const HttpResult reply = admin_->Call(r.method, r.target, r.body);
    EXPECT_EQ(reply.status, r.status) << reply.body;
    if (std::string(r.method) == "GET") {
      // Nothing is written between the two reads, so both roles must get the same bytes.
      EXPECT_EQ(observer_->Call(r.method, r.target, r.body).body, reply.body);
    }
  }
}

// The lists always carry "items": empty while the counter stays, every stored value once it
// moved; each write moves its own table's counter in the Changes table.
TEST_F(NamedItemsApiTest, ListsCarryItemsAndFollowTheCounter) {
  // One list to check: the path up to "ch=", to which the counter is appended, the row of the
  // Changes table that belongs to it, and one write that must move that row.
  struct List {
    const char* list;
    const char* type;
    Request write;
  };
  const List lists[] = {
      {"/api/view-presets?ch=",
       "ViewPresets",
       {"POST", "/api/view-preset", R"({"name":"p"})", 204}},
      {"/api/view-layouts?ch=",
       "ViewLayouts",
       {"POST", "/api/view-layout", R"({"name":"l"})", 204}},
      {"/api/report-templates?ch=",
       "ReportTemplates",
       {"POST", "/api/report-template", R"({"name":"t","body":[1]})", 204}},
      {"/api/fd-list?ch=", "FD", {"POST", "/api/fd", R"({"name":"f","content":"x"})", 204}},
      {"/api/fc-list?ch=", "FC", {"POST", "/api/fc", R"({"name":"f","content":"x"})", 204}},
      {"/api/fl-list?ch=", "FL", {"POST", "/api/fl", R"({"name":"f","content":"x"})", 204}},
  };
  for (const List& l : lists) {
    SCOPED_TRACE(l.list);
    // Start from the counter found, as a new index may already hold rows. If n is 3, ch=3 must
    // give {"ch":3,"items":[]}; after one POST the counter is 4, and asking again with ch=3 must
    // give "ch":4 and a filled list.
    const std::int64_t n = Counter(l.type);
    const std::string unchanged = R"({"ch":)" + std::to_string(n) + R"(,"items":[]})";
    EXPECT_EQ(admin_->Call("GET", l.list + std::to_string(n)).body, unchanged);
    const std::string before = Changes();
    ASSERT_EQ(admin_->Call(l.write.method, l.write.target, l.write.body).status, 204);
    EXPECT_NE(Changes(), before);
    EXPECT_EQ(Counter(l.type), n + 1);
    // Asks with the old counter on purpose, as a client would that has not seen the write. The
    // reply is parsed, since the number of items differs between the lists.
    const json::value moved = json::parse(admin_->Call("GET", l.list + std::to_string(n)).body);
    EXPECT_EQ(moved.at("ch").as_int64(), n + 1);
    EXPECT_FALSE(moved.at("items").as_array().empty());
  }
  // A new index holds one preset; the lists hold the stored values as objects.
  const json::value presets = json::parse(admin_->Call("GET", "/api/view-presets?ch=-1").body);
  // The preset of a new index plus the "p" stored in the loop. It is an ASSERT because the next
  // line reads the second element.
  ASSERT_EQ(presets.at("items").as_array().size(), 2u);
  EXPECT_EQ(presets.at("items").at(1), json::parse(R"({"name":"p"})"));
  EXPECT_EQ(admin_->Call("GET", "/api/view-preset-names").body, R"(["Last 15 Minutes","p"])");
  // A blob list carries headers without the content. The POST gave neither description nor count,
  // so they show as "" and 0.
  EXPECT_EQ(admin_->Call("GET", "/api/fd-list?ch=-1").body,
            R"({"ch":)" + std::to_string(Counter("FD")) +
                R"(,"items":[{"name":"f","description":"","count":0}]})");
}

// One table of requests played as admin against a single storage, each row checked for status and
// body.
TEST_F(NamedItemsApiTest, NamedItemEdgeCases) {
  // The name labels a failure, the request also carries the expected status, and body is the
  // expected reply, empty where a successful write returns nothing.
  struct Case {
    const char* name;
    Request request;
    std::string body;
  };
  // The rows form a sequence, so a row can't be moved or removed alone: the first creates L1,
  // later ones read, replace and delete it. Names are unique within a kind, so report-template may
  // have an L1 too. After the PUT, the body says "Other" but the item is still found and listed as
  // L1, because the query's name is the key. In a query "+" means a space, so a+b finds "a b".
  const Case cases[] = {
      {"post stores the compact text",
       {"POST", "/api/view-layout", R"({ "name": "L1", "columns": [ {}, {"x": 2} ] })", 204},
       ""},
      {"get returns that text",
       {"GET", "/api/view-layout?name=L1", std::nullopt, 200},
       R"({"name":"L1","columns":[{},{"x":2}]})"},
      {"duplicate name", {"POST", "/api/view-layout", R"({"name":"L1"})", 409}, kConstraint19},
      {"same name, other kind", {"POST", "/api/report-template", R"({"name":"L1"})", 204}, ""},
      {"empty name", {"POST", "/api/view-preset", R"({"name":""})", 400}, kError22},
      {"number name", {"POST", "/api/view-preset", R"({"name":5})", 400}, kError22},
      {"array body", {"POST", "/api/view-preset", R"([{"name":"x"}])", 400}, kError22},
      {"put keeps the query's name",
       {"PUT", "/api/view-layout?name=L1", R"({"name":"Other","columns":[]})", 204},
       ""},
      {"stored unchanged",
       {"GET", "/api/view-layout?name=L1", std::nullopt, 200},
       R"({"name":"Other","columns":[]})"},
      {"names show the query's", {"GET", "/api/view-layout-names", std::nullopt, 200}, R"(["L1"])"},
      // An item is an object, as a POST has it; a text is refused and the item stays.
      {"put a string", {"PUT", "/api/view-layout?name=L1", R"("text")", 400}, kError22},
      {"stays an object",
       {"GET", "/api/view-layout?name=L1", std::nullopt, 200},
       R"({"name":"Other","columns":[]})"},
      {"put of an unknown name", {"PUT", "/api/report-template?name=none", R"({})", 404}, kNotFound12},
      {"stores nothing", {"GET", "/api/report-template-names", std::nullopt, 200}, R"(["L1"])"},
      {"get of an unknown name", {"GET", "/api/report-template?name=none", std::nullopt, 404}, kNotFound12},
      {"put without name", {"PUT", "/api/view-layout", R"({})", 400}, kError22},
      {"put with empty name", {"PUT", "/api/view-layout?name=", R"({})", 400}, kError22},
      {"get with name but no =", {"GET", "/api/view-layout?name", std::nullopt, 400}, kError22},
      {"delete without name", {"DELETE", "/api/view-layout", std::nullopt, 400}, kError22},
      {"delete of an unknown name",
       {"DELETE", "/api/view-layout?name=none", std::nullopt, 204},
       ""},
      {"delete", {"DELETE", "/api/view-layout?name=L1", std::nullopt, 204}, ""},
      {"gone", {"GET", "/api/view-layout?name=L1", std::nullopt, 404}, kNotFound12},
      {"list without ch", {"GET", "/api/view-layouts", std::nullopt, 400}, kError22},
      {"plus in a name", {"POST", "/api/view-layout", R"({"name":"a b"})", 204}, ""},
      {"found as a+b",
       {"GET", "/api/view-layout?name=a+b", std::nullopt, 200},
       R"({"name":"a b"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpResult r = admin_->Call(c.request.method, c.request.target, c.request.body);
    EXPECT_EQ(r.status, c.request.status) << r.body;
    // The expected errors hold just code and category, so the reply passes through Unmessaged
    // before the comparison.
    EXPECT_EQ(brd_test::Unmessaged(r.body, c.body), c.body);
  }
}

// A value that another program stored and that is not JSON stays stored and is left out of
// the list with a warning; the rest of the list still comes.
TEST_F(NamedItemsApiTest, StoredValueThatIsNotJsonIsLeftOut) {
  // A valid neighbour, stored first, shows that the list goes on without the broken value.
  ASSERT_EQ(admin_->Call("POST", "/api/view-layout", R"({"name":"good"})").status, 204);
  // Written through the shell, because the API accepts JSON objects only. "{oops" is an object
  // that never closes.
  ASSERT_EQ(Sql("insert into ViewLayouts(Name,Value,Changes) values('bad','{oops',1);").exit_code,
            0);
  // Capture starts after the inserts and directly before the list is read, so the warning counted
  // below belongs to that read.
  brd_test::LogCapture log;
  const HttpResult r = admin_->Call("GET", "/api/view-layouts?ch=-1");
  ASSERT_EQ(r.status, 200);
  // The counter is read from the table and not assumed, as the row was added from outside the
  // server.
  EXPECT_EQ(r.body, R"({"ch":)" + std::to_string(Counter("ViewLayouts")) +
                        R"(,"items":[{"name":"good"}]})");
  // The warning names table and item, so the broken row can be found, and it comes once per read
  // of the list.
  EXPECT_EQ(brd_test::CountContaining(log.Lines(), "ViewLayouts/bad"), 1u) << log.Text();
  // A single GET returns the stored text as it is, without parsing, and the names don't depend on
  // the value either. Only the list leaves the item out.
  EXPECT_EQ(admin_->Call("GET", "/api/view-layout?name=bad").body, "{oops");
  EXPECT_EQ(admin_->Call("GET", "/api/view-layout-names").body, R"(["good","bad"])");
}

// The blob counterpart of NamedItemEdgeCases, again a sequence on one storage.
TEST_F(NamedItemsApiTest, NamedBlobEdgeCases) {
  struct Case {
    const char* name;
    Request request;
    std::string body;
  };
  // Rows build on each other: "e" is created in fd, repeated, replaced, then deleted. The same
  // name in fl is a separate blob and outlives that deletion. Content is returned as a JSON
  // string, so empty content reads as two quotes and CR LF comes back as the escapes \r\n. Empty
  // content is allowed, but absent or non-text content gives 400. Deleting an unknown name is 204,
  // while a PUT to one is 404 and creates nothing.
  const Case cases[] = {
      {"empty content", {"POST", "/api/fd", R"({"name":"e","content":""})", 204}, ""},
      {"read back", {"GET", "/api/fd?name=e", std::nullopt, 200}, R"("")"},
      {"content a number", {"POST", "/api/fd", R"({"name":"n","content":5})", 400}, kError22},
      {"no content", {"POST", "/api/fd", R"({"name":"n"})", 400}, kError22},
      {"empty name", {"POST", "/api/fd", R"({"name":"","content":"x"})", 400}, kError22},
      {"array body", {"POST", "/api/fl", R"([1])", 400}, kError22},
      {"duplicate", {"POST", "/api/fd", R"({"name":"e","content":"x"})", 409}, kConstraint19},
      {"same name, other kind", {"POST", "/api/fl", R"({"name":"e","content":"l\r\n"})", 204}, ""},
      {"content with line ends", {"GET", "/api/fl?name=e", std::nullopt, 200}, R"("l\r\n")"},
      {"put replaces",
       {"PUT", "/api/fd", R"({"name":"e","description":"d","count":4,
        "content":"new"})",
        204},
       ""},
      {"new content", {"GET", "/api/fd?name=e", std::nullopt, 200}, R"("new")"},
      {"header in the list", {"GET", "/api/fd-names", std::nullopt, 200}, R"(["e"])"},
      {"put of an unknown name",
       {"PUT", "/api/fd", R"({"name":"none","content":""})", 404},
       kNotFound12},
      {"creates nothing",
       {"GET", "/api/fd?name=none", std::nullopt, 404},
       brd_test::NotFoundReply(kNotFound12, "fd?name=none")},
      {"put without content", {"PUT", "/api/fd", R"({"name":"e"})", 400}, kError22},
      {"get without name", {"GET", "/api/fd", std::nullopt, 400}, kError22},
      {"get with empty name", {"GET", "/api/fd?name=", std::nullopt, 400}, kError22},
      {"list without ch", {"GET", "/api/fd-list", std::nullopt, 400}, kError22},
      {"delete of an unknown name", {"DELETE", "/api/fd?name=none", std::nullopt, 204}, ""},
      {"delete", {"DELETE", "/api/fd?name=e", std::nullopt, 204}, ""},
      {"gone",
       {"GET", "/api/fd?name=e", std::nullopt, 404},
       brd_test::NotFoundReply(kNotFound12, "fd?name=e")},
      {"the other kind stays", {"GET", "/api/fl-names", std::nullopt, 200}, R"(["e"])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpResult r = admin_->Call(c.request.method, c.request.target, c.request.body);
    EXPECT_EQ(r.status, c.request.status) << r.body;
    EXPECT_EQ(brd_test::Unmessaged(r.body, c.body), c.body);
  }
}

// Every write of the named items and blobs.
std::vector<Request> ItemWrites() {
  // The status is a mark for the caller, not an expected reply: 404 means the request fails on a
  // missing item even before the write, and 0 leaves the result to the test.
  std::vector<Request> writes;
  for (const std::string item : {"view-layout", "report-template", "view-preset"}) {
    writes.push_back({"POST", "/api/" + item, R"({"name":"new"})", 0});
    // Only the presets hold "Last 15 Minutes": a change of a layout or template that does not
    // exist is refused as not found before anything is written.
    writes.push_back({"PUT", "/api/" + item + "?name=Last+15+Minutes", R"({"name":"x"})",
                      item == "view-preset" ? 0 : 404});
    // Marked 0 for layouts and templates too, although they lack this name: unlike PUT, a DELETE
    // has no not-found answer, so it gets as far as the write.
    writes.push_back({"DELETE", "/api/" + item + "?name=Last+15+Minutes", std::nullopt, 0});
  }
  for (const std::string kind : {"fd", "fc", "fl"}) {
    writes.push_back({"POST", "/api/" + kind, R"({"name":"new","content":"x"})", 0});
    // To reach the write, "old" must exist in each blob table; ReadOnlyIndexRefusesEveryWrite
    // stores it beforehand.
    writes.push_back({"PUT", "/api/" + kind, R"({"name":"old","content":"y"})", 0});
    writes.push_back({"DELETE", "/api/" + kind + "?name=old", std::nullopt, 0});
  }
  return writes;
}

// Every write must fail with 500 once the index is read-only, except those refused earlier as not
// found, and the stored data must stay as it was.
TEST_F(NamedItemsApiTest, ReadOnlyIndexRefusesEveryWrite) {
  // Must run before the index is reopened, since these are writes themselves.
  for (const char* kind : {"fd", "fc", "fl"})
    ASSERT_EQ(
        admin_->Call("POST", std::string("/api/") + kind, R"({"name":"old","content":"o"})").status,
        204);
  brd_test::ReopenReadOnly(Server().StorageIndex(), storage_, Server().TimeZone());
  // Both snapshots are taken after the reopening. The counters show whether any table was touched;
  // the preset rows show whether the PUT or DELETE of "Last 15 Minutes" changed the value itself.
  const std::string before = Changes();
  const std::string values = Sql("select Name,Value from ViewPresets;").out;
  for (const Request& w : ItemWrites()) {
    SCOPED_TRACE(std::string(w.method) + " " + w.target);
    const HttpResult r = admin_->Call(w.method, w.target, w.body);
    // These stop at the lookup, so the read-only error is not expected for them.
    if (w.status == 404) {
      EXPECT_EQ(r.status, 404) << r.body;
      continue;
    }
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(brd_test::Unmessaged(r.body, kError30), kError30);
  }
  EXPECT_EQ(Changes(), before);
  EXPECT_EQ(Sql("select Name,Value from ViewPresets;").out, values);
  // Reading still works, and "o" shows that neither the PUT of "y" nor the DELETE took effect.
  EXPECT_EQ(admin_->Call("GET", "/api/fd?name=old").body, R"("o")");
}

// With the index closed, each request for stored items gives 409 with the same error, while
// installed items still answer because they come from files.
TEST_F(NamedItemsApiTest, StoredItemsAre22WithoutStorageWhileInstalledOnesAnswer) {
  CopyInstalledFixtures();
  brd_test::CloseForGood(Server().StorageIndex(), storage_);
  // The marks from ItemWrites are not used here. Even the writes marked 404 must give 409, because
  // without storage there is nothing to look the name up in.
  std::vector<Request> all = ItemWrites();
  for (const std::string item : {"view-layout", "report-template", "view-preset"}) {
    all.push_back({"GET", "/api/" + item + "?name=x", std::nullopt, 0});
    all.push_back({"GET", "/api/" + item + "s?ch=0", std::nullopt, 0});
    all.push_back({"GET", "/api/" + item + "-names", std::nullopt, 0});
  }
  for (const std::string kind : {"fd", "fc", "fl"}) {
    all.push_back({"GET", "/api/" + kind + "?name=x", std::nullopt, 0});
    all.push_back({"GET", "/api/" + kind + "-list?ch=0", std::nullopt, 0});
    all.push_back({"GET", "/api/" + kind + "-names", std::nullopt, 0});
  }
  for (const Request& r : all) {
    SCOPED_TRACE(std::string(r.method) + " " + r.target);
    const HttpResult reply = admin_->Call(r.method, r.target, r.body);
    EXPECT_EQ(reply.status, 409);
    EXPECT_EQ(brd_test::Unmessaged(reply.body, kError22), kError22);
  }
  // One path per kind of installed reading: the three item lists, a blob list and a blob's
  // content.
  for (const char* installed :
       {"/api/installed-view-layouts", "/api/installed-report-templates", "/api/installed-parsers",
        "/api/installed-fd-list", "/api/installed-fd?name=Firewall"}) {
    SCOPED_TRACE(installed);
    EXPECT_EQ(admin_->Call("GET", installed).status, 200);
  }
}

TEST_F(NamedItemsApiTest, InstalledItems) {
  // A missing folder is an empty list, not an error, so this must be asked before the fixtures are
  // copied.
  EXPECT_EQ(admin_->Call("GET", "/api/installed-view-layouts").body, "[]");  // no folder
  CopyInstalledFixtures();
  // Byte order (B before a); "name" replaced where it stands or added last; arrays, trailing
  // commas, comments and an upper-case extension left out.
  EXPECT_EQ(admin_->Call("GET", "/api/installed-view-layouts").body,
            R"([{"columns":[{"field":"time"}],"name":"Big"},)"
            R"({"width":1,"name":"a","height":2}])");
  EXPECT_EQ(admin_->Call("GET", "/api/installed-parsers").body,
            R"([{"version":"7","sections":[],"name":"Router"}])");
  // Checked before Weekly.report is written, so the next reply can only differ because of that
  // file.
  EXPECT_EQ(admin_->Call("GET", "/api/installed-report-templates").body, "[]");
  // Read anew on every call.
  PrintfFile(core::GetInstallDir() / "ReportTemplates" / "Weekly.report", R"({"x":1})");
  // The file holds no "name", so one made from the file name without its extension is added last:
  // {"x":1} in Weekly.report becomes {"x":1,"name":"Weekly"}.
  EXPECT_EQ(admin_->Call("GET", "/api/installed-report-templates").body,
            R"([{"x":1,"name":"Weekly"}])");
}

// An installed blob file is a description, the separator \r\n---\r\n and the content. The list
// shows the descriptions and a GET returns the content; both are checked on the same files.
TEST_F(NamedItemsApiTest, InstalledBlobs) {
  const fs::path fd = core::GetInstallDir() / "FD";
  EXPECT_EQ(admin_->Call("GET", "/api/installed-fd-list").body, "[]");  // no folder
  // Unlike the list, a GET for one blob has nothing to return when the folder is missing, so it is
  // 404.
  EXPECT_EQ(admin_->Call("GET", "/api/installed-fd?name=x").status, 404);
  CopyInstalledFixtures();
  PrintfFile(fd / "x.fd", R"(desc\r\n---\r\nbody)");
  PrintfFile(fd / "Big.fd", R"(big one\r\n---\r\nbig body)");
  // Nothing follows the separator, so the content is empty, which is still a 200 and not a missing
  // blob.
  PrintfFile(fd / "end.fd", R"(ends with it\r\n---\r\n)");
  // The separator starts at byte 5000, past the 4096 bytes within which the list finds a
  // description. The list therefore shows "", yet the GET below still skips all 5000 bytes and
  // returns "after a long one".
  PrintfFile(fd / "long.fd", std::string(5000, 'd') + R"(\r\n---\r\nafter a long one)");
  // The first separator ends the description; the second one belongs to the content and must come
  // back with it.
  PrintfFile(fd / "split.fd", R"(first\r\n---\r\nsecond\r\n---\r\nthird)");
  // A folder whose name has the right extension must be neither listed nor readable.
  fs::create_directories(fd / "folder.fd");

  // Names are in byte order, capitals first, so Firewall precedes end. Installed blobs have a
  // count of -1 here, where a stored blob without a count shows 0. A file without a separator,
  // such as plain, is listed with an empty description.
  EXPECT_EQ(admin_->Call("GET", "/api/installed-fd-list").body,
            R"([{"name":"Big","description":"big one","count":-1},)"
            R"({"name":"Firewall","description":"Fields of the firewall","count":-1},)"
            R"({"name":"end","description":"ends with it","count":-1},)"
            R"({"name":"long","description":"","count":-1},)"
            R"({"name":"plain","description":"","count":-1},)"
            R"({"name":"split","description":"first","count":-1},)"
            R"({"name":"x","description":"desc","count":-1}])");
  struct Case {
    const char* name;
    std::string target;
    int status;
    std::string body;
  };
  // Names and extensions must match exactly: "big" doesn't find Big.fd. The last row differs from
  // the other 404s in its category, because there the folder itself is missing and not just the
  // file.
  const Case cases[] = {
      {"after the separator", "/api/installed-fd?name=x", 200, R"("body")"},
      {"fixture", "/api/installed-fd?name=Firewall", 200, R"("action\r\nsrc\r\ndst\r\n")"},
      {"no separator: whole text", "/api/installed-fd?name=plain", 200, R"("action\r\nsrc\r\n")"},
      {"ends with the separator", "/api/installed-fd?name=end", 200, R"("")"},
      {"description past 4096 bytes", "/api/installed-fd?name=long", 200, R"("after a long one")"},
      {"first separator only", "/api/installed-fd?name=split", 200, R"("second\r\n---\r\nthird")"},
      {"case-sensitive name", "/api/installed-fd?name=big", 404,
       brd_test::NotFoundReply(kError2, "installed-fd?name=big")},
      {"case-sensitive extension", "/api/installed-fd?name=Shout", 404,
       brd_test::NotFoundReply(kError2, "installed-fd?name=Shout")},
      {"a folder is no file", "/api/installed-fd?name=folder", 404,
       brd_test::NotFoundReply(kError2, "installed-fd?name=folder")},
      {"without name", "/api/installed-fd", 400, kError22},
      {"other kind", "/api/installed-fc?name=Empty", 200, R"("")"},
      {"kind without folder", "/api/installed-fl?name=x", 404,
       brd_test::NotFoundReply(R"({"code":2,"category":"system"})", "installed-fl?name=x")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpResult r = admin_->Call("GET", c.target);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(brd_test::Unmessaged(r.body, c.body), c.body);
  }
  EXPECT_EQ(admin_->Call("GET", "/api/installed-fc-list").body,
            R"([{"name":"Empty","description":"Collection","count":-1}])");
  // No folder for this kind, even with the fixtures copied: the list is empty while the GET above
  // is 404.
  EXPECT_EQ(admin_->Call("GET", "/api/installed-fl-list").body, "[]");
}

// Checks the header skipping by itself, without a server. The function takes a result, so the
// outcome of reading a file can be passed straight in.
TEST(InstalledItems, SkipBlobHeader) {
  using boost::system::result;
  // The separator takes 7 bytes from position 1, so what remains starts at position 8: "b".
  EXPECT_EQ(core::SkipBlobHeader(std::string("a\r\n---\r\nb")).value(), "b");
  // Bare line feeds don't form the separator, so the text counts as all content and comes back
  // whole.
  EXPECT_EQ(core::SkipBlobHeader(std::string("a\n---\nb")).value(), "a\n---\nb");
  // The separator may stand at the very start: an empty description followed by empty content.
  EXPECT_EQ(core::SkipBlobHeader(std::string("\r\n---\r\n")).value(), "");
  const result<std::string> failed =
      boost::system::errc::make_error_code(boost::system::errc::io_error);
  // A failed read passes through with its own error, so the caller can report the original cause.
  EXPECT_EQ(core::SkipBlobHeader(failed).error(), failed.error());
}

}  // namespace
