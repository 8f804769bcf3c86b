// Every write of the management API is checked before anything is stored: over real HTTP, each
// resource that takes a POST or PUT is sent an empty object, members of the wrong type, a body
// without a member it needs and references to things that do not exist. Each is answered 4xx
// with a message naming what is wrong, and the data folder (its files, and the storage index,
// accounts and report databases row by row) is the same afterwards. Bodies that look wrong but
// are valid records stay accepted, each with the reason.

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "server/api_table.h"
#include "tests/support/api_server.h"

namespace {

namespace json = boost::json;
using brd_test::ApiErrorOf;
using brd_test::HttpResult;
using core::ApiVerb;

struct Row {
  const char* method;
  std::string target;  // "{G}" and the like are replaced by the ids of the fixture's records
  std::string body;
  int status;
  const char* named;  // a text the refusal's message holds
};

class ApiWritesTest : public brd_test::ApiServerTest {
 protected:
  void SetUp() override {
    ApiServerTest::SetUp();
    StartApiServer();
    if (HasFatalFailure()) return;
    sid_ = Login("admin");
    // One record of each kind that a PUT can name.
    ids_["{P}"] = Id(Post("/api/parser", R"({"name":"p1"})"), "id");
    ids_["{I}"] = Id(Post("/api/originator", R"({"id":"10.0.0.1","name":"o1"})"), "id");
    ids_["{G}"] = Id(Post("/api/group", R"({"name":"g1"})"), "id");
    ids_["{F}"] = Id(Post("/api/feature", R"({"name":"f1","kind":"WF","active":false})"), "id");
    ids_["{T}"] = Id(Post("/api/viewer-tab", R"({"name":"t1"})"), "id");
    for (const char* item : {"/api/view-layout", "/api/report-template", "/api/view-preset"})
      Post(item, R"({"name":"mine"})");
    for (const char* blob : {"/api/fd", "/api/fl", "/api/fc"})
      Post(blob, R"({"name":"b1","content":""})");
    ids_["{TM}"] = Id(Post("/api/report", R"({"type":1,"template":"mine","at":"2099-01-01T10:00:00"})"),
                      "tm");
  }

  HttpResult Post(const std::string& target, const std::string& body) {
    HttpResult r = Call(sid_, "POST", target, body);
    EXPECT_TRUE(r.status == 200 || r.status == 204) << target << " " << r.status << " " << r.body;
    return r;
  }

  // The number `key` of a reply object, as text (ids above 2^53 stay exact).
  static std::string Id(const HttpResult& r, const char* key) {
    boost::system::error_code ec;
    const json::value v = json::parse(r.body, ec);
    const json::value* id = ec || !v.is_object() ? nullptr : v.as_object().if_contains(key);
    EXPECT_NE(id, nullptr) << r.body;
    return id ? json::serialize(*id) : std::string("0");
  }

  std::string Fill(std::string text) const {
    for (const auto& [mark, id] : ids_)
      for (std::size_t at; (at = text.find(mark)) != std::string::npos;)
        text.replace(at, mark.size(), id);
    return text;
  }

  HttpResult Send(const Row& row) {
    return Call(sid_, row.method, Fill(row.target), row.body.empty() ? std::nullopt
                                                                     : std::optional(Fill(row.body)));
  }

  // The data folder and the storage folder with its index.
  std::string Stored() {
    return brd_test::StoredState({brd_test::DataDir(), Server().StorageIndex().GetStoragePath()});
  }

  std::string sid_;
  std::map<std::string, std::string> ids_;
};

const std::string kLongName(300, 'n');

// The lines of `after` that `before` does not hold, and the other way round.
std::string Changed(const std::string& before, const std::string& after) {
  auto lines = [](const std::string& text) {
    std::multiset<std::string> out;
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = std::min(text.find('\n', at), text.size());
      out.insert(text.substr(at, end - at));
      at = end + 1;
    }
    return out;
  };
  const auto old_lines = lines(before);
  const auto new_lines = lines(after);
  std::string out;
  for (const std::string& line : new_lines)
    if (old_lines.count(line) < new_lines.count(line)) out += "+ " + line.substr(0, 300) + "\n";
  for (const std::string& line : old_lines)
    if (new_lines.count(line) < old_lines.count(line)) out += "- " + line.substr(0, 300) + "\n";
  return out;
}

// Refused, each: 4xx with a message that names the part, and nothing stored.
std::vector<Row> RefusedRows() {
  return {
      // The collector's configuration, checked with the collector's own readers.
      {"PUT", "/api/collector-config", "{}", 400, "network"},
      {"PUT", "/api/collector-config", "[]", 400, "not a JSON object"},
      {"PUT", "/api/collector-config", R"("x")", 400, "not a JSON object"},
      {"PUT", "/api/collector-config", R"({"network":{}})", 400, "/network"},
      {"PUT", "/api/collector-config", R"({"network":[],"logging":{"max_file_count":-1}})", 400,
       "/logging/max_file_count"},
      {"PUT", "/api/server-config", "{}", 400, "\"ui\""},
      {"PUT", "/api/server-config", R"({"ui":7})", 400, "\"ui\""},
      {"PUT", "/api/server-config", R"({"ui":{}})", 400, "ui.active"},
      {"PUT", "/api/server-config", R"({"ui":{"active":true},"logging":{"max_logs_size":-5}})",
       400, "max_logs_size"},
      {"PUT", "/api/storage-dir", "{}", 400, "storage folder"},
      {"PUT", "/api/storage-dir", R"("relative/folder")", 400, "absolute"},
      {"PUT", "/api/storage-dir", R"("/no/such/folder/here")", 400, "does not exist"},
      {"PUT", "/api/storage-limits", "{}", 400, "keep_hours"},
      {"PUT", "/api/storage-limits", R"({"keep_hours":"24","keep_gb":1})", 400, "keep_hours"},
      {"PUT", "/api/storage-limits", R"({"keep_hours":24})", 400, "keep_gb"},
      {"PUT", "/api/collector-state", R"({"startup":"sometimes"})", 400, "startup"},
      {"PUT", "/api/tls-fingerprints-allowed?addr=127.0.0.1&port=6514", "{}", 400, "one text"},
      {"PUT", "/api/tls-fingerprints-allowed?port=6514", R"("x")", 400, "\"addr\""},
      {"PUT", "/api/tls-names-allowed?addr=127.0.0.1&port=6514", "[]", 400, "one text"},
      {"PUT", "/api/tls-names-allowed?addr=127.0.0.1", R"("x")", 400, "\"port\""},
      {"PUT", "/api/tls-names-allowed?addr=" + std::string(300, 'a') + "&port=6514", R"("x")",
       400, "\"addr\""},
      {"POST", "/api/secret", "{}", 400, "\"name\""},
      {"POST", "/api/secret", R"({"name":5,"value":"x"})", 400, "\"name\""},
      {"POST", "/api/secret", R"({"name":"s","value":"x","description":7})", 400,
       "\"description\""},
      {"POST", "/api/secret", R"({"name":"s"})", 400, "\"value\""},
      {"POST", "/api/certificate", "{}", 400, "\"name\""},
      {"POST", "/api/certificate", R"({"name":"c","cert":7})", 400, "\"cert\""},
      {"POST", "/api/certificate", R"({"name":"c","cert":"x","ca":"yes"})", 400, "\"ca\""},
      // Accounts.
      {"POST", "/api/user", "{}", 400, "\"user\""},
      {"POST", "/api/user", R"({"user":{"username":7}})", 400, "user.username"},
      {"POST", "/api/user", R"({"user":{"username":"x","full_name":"X","role":"Admin"},"password":7})",
       400, "\"password\""},
      {"POST", "/api/user", R"({"user":{"username":"x","full_name":"X"},"password":"p"})", 400,
       "user.role"},
      {"POST", "/api/user", R"({"user":{"username":"x","full_name":"X","role":"God"},"password":"p"})",
       400, "God"},
      {"POST", "/api/user",
       R"({"user":{"username":")" + kLongName + R"(","full_name":"X","role":"Admin"},"password":"p"})",
       400, "user.username"},
      {"PUT", "/api/user?username=nobody", R"({"user":{"username":"nobody","full_name":"N"}})", 404,
       "nobody"},
      {"PUT", "/api/user?username=operator", "{}", 400, "\"user\""},
      {"PUT", "/api/user?username=operator",
       R"({"user":{"username":"operator","full_name":5}})", 400, "user.full_name"},
      {"PUT", "/api/self", "{}", 400, "\"user\""},
      {"PUT", "/api/self", R"({"user":{"username":"admin","full_name":""}})", 400,
       "user.full_name"},
      {"PUT", "/api/self", R"({"user":{"username":"observer","full_name":"A"}})", 400,
       "user.username"},
      // The storage index's records.
      {"POST", "/api/group", "{}", 400, "\"name\""},
      {"POST", "/api/group", R"({"name":"g","originators":"x"})", 400, "\"originators\""},
      {"POST", "/api/group", R"({"name":"g","description":5})", 400, "\"description\""},
      {"POST", "/api/group", R"({"name":"g","originators":[424242]})", 404, "424242"},
      {"PUT", "/api/group?id={G}", "{}", 400, "\"id\""},
      {"PUT", "/api/group?id={G}", R"({"id":{G},"name":5})", 400, "\"name\""},
      {"PUT", "/api/group?id={G}", R"({"id":{G},"name":"g","originators":[424242]})", 404,
       "424242"},
      {"PUT", "/api/group?id=424242", R"({"id":424242,"name":"g"})", 404, "424242"},
      {"POST", "/api/originator", "{}", 400, "\"id\""},
      {"POST", "/api/originator", R"({"id":"10.0.0.9","enabled":"yes"})", 400, "\"enabled\""},
      {"POST", "/api/originator", R"({"id":"10.0.0.9","parser":424242})", 404, "424242"},
      {"PUT", "/api/originator?index={I}", "{}", 400, "\"index\""},
      {"PUT", "/api/originator?index={I}", R"({"index":{I},"id":"10.0.0.1","name":7})", 400,
       "\"name\""},
      {"PUT", "/api/originator?index={I}", R"({"index":{I},"id":"10.0.0.1","parser":424242})",
       404, "424242"},
      {"PUT", "/api/originator?index=424242", R"({"index":424242,"id":"10.0.0.1"})", 404,
       "424242"},
      {"PUT", "/api/originators", "{}", 400, "\"originators\""},
      {"PUT", "/api/originators", R"({"originators":"x"})", 400, "\"originators\""},
      {"PUT", "/api/originators", R"({"originators":[{I}],"enabled":"no"})", 400, "\"enabled\""},
      {"PUT", "/api/originators", R"({"originators":[{I}],"parser":424242})", 404, "424242"},
      {"POST", "/api/parser", "{}", 400, "\"name\""},
      {"POST", "/api/parser", R"({"name":"p","sections":{}})", 400, "\"sections\""},
      {"POST", "/api/parser", R"({"name":"p","context":"x"})", 400, "\"context\""},
      {"PUT", "/api/parser?id={P}", "{}", 400, "\"id\""},
      {"PUT", "/api/parser?id={P}", R"({"id":{P},"name":7})", 400, "\"name\""},
      {"PUT", "/api/parser?id=424242", R"({"id":424242,"name":"p"})", 404, "424242"},
      {"PUT", "/api/default-parser", "{}", 400, "\"id\""},
      {"PUT", "/api/default-parser", R"({"id":"1"})", 400, "\"id\""},
      {"PUT", "/api/default-parser", R"({"id":0})", 400, "\"id\""},
      {"PUT", "/api/default-parser", R"({"id":424242})", 404, "424242"},
      {"PUT", "/api/custom-names?type=Nope", "[]", 400, "\"type\""},
      // Features.
      {"POST", "/api/feature", "{}", 400, "\"name\""},
      {"POST", "/api/feature", R"({"name":"f"})", 400, "\"kind\""},
      {"POST", "/api/feature", R"({"name":"f","kind":"XX"})", 400, "\"kind\""},
      {"POST", "/api/feature", R"({"name":"f","kind":"WF","active":"yes"})", 400, "\"active\""},
      {"POST", "/api/feature", R"({"name":"f","kind":"WF","exp":[]})", 400, "\"exp\""},
      {"POST", "/api/feature", R"({"name":"f","kind":"WF","filter":{"group":"nosuch"}})", 404,
       "nosuch"},
      {"PUT", "/api/feature?id={F}", "{}", 400, "\"name\""},
      {"PUT", "/api/feature?id={F}", R"({"name":7,"kind":"WF"})", 400, "\"name\""},
      {"PUT", "/api/feature?id=424242", R"({"name":"f","kind":"WF"})", 404, "424242"},
      {"PUT", "/api/feature-state?id={F}", "{}", 400, "\"suspended\""},
      {"PUT", "/api/feature-state?id={F}", R"({"suspended":false,"from":5})", 400, "\"from\""},
      {"PUT", "/api/feature-state?id=424242", R"({"suspended":true})", 404, "424242"},
      // Named items and blobs.
      {"POST", "/api/view-layout", "{}", 400, "\"name\""},
      {"POST", "/api/view-layout", R"({"name":5})", 400, "\"name\""},
      {"PUT", "/api/view-layout?name=nosuch", "{}", 404, "nosuch"},
      {"POST", "/api/report-template", "{}", 400, "\"name\""},
      {"PUT", "/api/report-template?name=nosuch", "{}", 404, "nosuch"},
      {"POST", "/api/view-preset", "{}", 400, "\"name\""},
      {"PUT", "/api/view-preset?name=nosuch", "{}", 404, "nosuch"},
      {"PUT", "/api/view-preset", "{}", 400, "\"name\""},
      {"POST", "/api/fd", "{}", 400, "\"name\""},
      {"POST", "/api/fd", R"({"name":"b"})", 400, "\"content\""},
      {"POST", "/api/fd", R"({"name":"b","content":"x","count":"1"})", 400, "\"count\""},
      {"PUT", "/api/fd", R"({"name":"nosuch","content":"x"})", 404, "nosuch"},
      {"POST", "/api/fl", R"({"name":"b","content":5})", 400, "\"content\""},
      {"PUT", "/api/fl", R"({"name":"b1","content":5})", 400, "\"content\""},
      {"PUT", "/api/fl", R"({"name":"b1","content":"x","description":[]})", 400,
       "\"description\""},
      {"POST", "/api/fc", R"({"name":"","content":""})", 400, "\"name\""},
      {"PUT", "/api/fc", R"({"name":"nosuch","content":""})", 404, "nosuch"},
      // The viewer profile.
      {"POST", "/api/viewer-tab", R"({"name":5})", 400, "\"name\""},
      {"POST", "/api/viewer-tab", R"({"max_rows":-1})", 400, "\"max_rows\""},
      {"POST", "/api/viewer-tab", R"({"filter":"x"})", 400, "\"filter\""},
      {"POST", "/api/viewer-tab", R"({"filter":{"filter":7}})", 400, "filter.filter"},
      {"POST", "/api/viewer-tab", R"({"layout":7})", 400, "\"layout\""},
      {"POST", "/api/viewer-tab", "[]", 400, "object"},
      {"PUT", "/api/viewer-tab", "{}", 400, "\"id\""},
      {"PUT", "/api/viewer-tab", R"({"id":424242})", 404, "424242"},
      {"PUT", "/api/viewer-tab", R"({"id":{T},"ascending":"yes"})", 400, "\"ascending\""},
      {"PUT", "/api/last-view-request", R"({"autoscroll":1})", 400, "\"autoscroll\""},
      {"PUT", "/api/last-view-request", R"("x")", 400, "object"},
      {"PUT", "/api/preference?name=" + kLongName, "{}", 400, "\"name\""},
      {"PUT", "/api/preference", "{}", 400, "\"name\""},
      // Reports: what the report task would load must be there and usable.
      {"POST", "/api/report", "{}", 404, "template"},
      {"POST", "/api/report", R"({"type":0,"template":"nosuch"})", 404, "nosuch"},
      {"POST", "/api/report", R"({"type":0,"template":"mine","filter":"x"})", 400, "\"filter\""},
      {"POST", "/api/report", R"({"type":0,"template":"mine","repeat_num":"x"})", 400,
       "\"repeat_num\""},
      {"POST", "/api/report", R"({"type":0,"template":"mine","filter":{"filter":"{MESSAGE"}})",
       400, "filter.filter"},
      {"POST", "/api/report", R"({"type":0,"template":"mine","filter":{"group":"nosuch"}})", 404,
       "nosuch"},
      {"PUT", "/api/report?tm={TM}", "{}", 404, "template"},
      {"PUT", "/api/report?tm={TM}", R"({"type":1,"template":"nosuch","at":"2099-01-01T10:00:00"})",
       404, "nosuch"},
      // Test jobs: nothing is stored, but nothing starts either.
      {"POST", "/api/send-test-email", "{}", 400, "\"to\""},
      {"POST", "/api/send-test-email", R"({"to":"a@b","account":"x"})", 400, "\"account\""},
      {"POST", "/api/send-test-http-request", "{}", 400, "\"endpoint\""},
      {"POST", "/api/send-test-http-request", R"({"endpoint":{},"resource":7})", 400,
       "\"resource\""},
      // Requests that read: one rule for the hour lists, and a range that ends before it starts.
      {"POST", "/api/count-messages", "[-1]", 400, "Element 0"},
      {"POST", "/api/count-messages", "[9223372036854775808]", 400, "Element 0"},
      {"POST", "/api/count-messages", R"([1,"x"])", 400, "Element 1"},
      {"POST", "/api/count-messages", "{}", 400, "array"},
      {"POST", "/api/count-messages2", "[9007199254740993]", 400, "Element 0"},
      {"POST", "/api/count-messages2", "[2.5]", 400, "Element 0"},
      {"POST", "/api/read-messages", R"({"from":10,"until":5})", 400, "\"from\""},
      {"POST", "/api/read-messages", R"({"filter":"x"})", 400, "\"filter\""},
      {"POST", "/api/format-message", "{}", 400, "\"id\""},
      {"POST", "/api/parse-message", "{}", 400, "\"parser\""},
  };
}

TEST_F(ApiWritesTest, WrongWritesAreRefusedWithAMessageAndStoreNothing) {
  ASSERT_FALSE(HasFatalFailure());
  for (const Row& row : RefusedRows()) {
    SCOPED_TRACE(std::string(row.method) + " " + Fill(row.target).substr(0, 120) + " " +
                 Fill(row.body).substr(0, 120));
    const std::string before = Stored();
    const HttpResult r = Send(row);
    EXPECT_EQ(r.status, row.status) << r.body;
    const brd_test::ApiError error = ApiErrorOf(r);
    EXPECT_NE(error.code, -1) << r.body;
    EXPECT_NE(error.message.find(row.named), std::string::npos) << r.body;
    const std::string after = Stored();
    EXPECT_TRUE(after == before) << "stored by the refused request:\n" << Changed(before, after);
  }
}

// The table above holds every resource that takes a POST or PUT.
TEST(ApiWritesTable, EveryWritingResourceHasRefusals) {
  std::set<std::string> covered;
  for (const Row& row : RefusedRows()) {
    std::string resource = row.target.substr(5);  // after "/api/"
    resource = resource.substr(0, resource.find('?'));
    covered.insert(std::string(row.method) + " " + resource);
  }
  // Reads of messages and of a sample text; they store nothing and have no field to refuse
  // that the sweep of all resources does not already send.
  const std::set<std::string> reads = {"POST extract-fields"};
  for (const core::ApiRow& row : core::ApiResourceTable()) {
    if (row.verb != ApiVerb::kPost && row.verb != ApiVerb::kPut && row.verb != ApiVerb::kPutReply)
      continue;
    const std::string key =
        std::string(row.verb == ApiVerb::kPost ? "POST " : "PUT ") + std::string(row.resource);
    if (reads.count(key) != 0) continue;
    EXPECT_EQ(covered.count(key), 1u) << key << " has no refused row";
  }
}

// Bodies that look wrong but are valid records, accepted as they always were.
TEST_F(ApiWritesTest, ValidBodiesThatLookWrongStayAccepted) {
  ASSERT_FALSE(HasFatalFailure());
  const Row rows[] = {
      // An empty preset is a valid preset: a stored item is the client's own JSON, and a
      // change names the item in the query.
      {"PUT", "/api/view-preset?name=mine", "{}", 204, ""},
      // So is an empty layout or template, as the client keeps them.
      {"PUT", "/api/view-layout?name=mine", "[]", 204, ""},
      // A tab made of the reader's defaults is a usable tab: every member may be left out.
      {"POST", "/api/viewer-tab", "{}", 200, ""},
      {"PUT", "/api/last-view-request", "{}", 204, ""},
      // The collector service's state is changed member by member; leaving both out, or
      // giving "running" as anything but true or false, changes nothing.
      {"PUT", "/api/collector-state", "{}", 204, ""},
      {"PUT", "/api/collector-state", R"({"running":"yes"})", 204, ""},
      // The custom names are kept as the text the client sends.
      {"PUT", "/api/custom-names?type=Facilities", R"("x")", 204, ""},
      // A preference name is cut to its letters a-z and "-"; a name with none of them is the
      // one preference stored as ".json".
      {"PUT", "/api/preference?name=123", "{}", 204, ""},
      // The parser 0 and below is no parser: an originator may have none.
      {"POST", "/api/originator", R"({"id":"10.0.0.2","parser":-1})", 200, ""},
      // A view of a group that does not exist shows no message.
      {"POST", "/api/read-messages", R"({"filter":{"group":"nosuch"}})", 200, ""},
      // A range that starts where it ends is empty.
      {"POST", "/api/read-messages", R"({"from":5,"until":5})", 200, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.method) + " " + row.target + " " + row.body);
    const HttpResult r = Send(row);
    EXPECT_EQ(r.status, row.status) << r.body;
  }
}

// A name that becomes a file name and cannot be one is the caller's fault (400), on every
// resource that reads or writes by such a name.
TEST_F(ApiWritesTest, NamesThatCannotBeFileNamesAreRefused) {
  ASSERT_FALSE(HasFatalFailure());
  const std::string letters(5000, 'a');
  const Row rows[] = {
      {"GET", "/api/preference?name=" + letters, "", 400, "\"name\""},
      {"PUT", "/api/preference?name=" + letters, "{}", 400, "\"name\""},
      {"GET", "/api/tls-names-allowed?addr=" + letters + "&port=6514", "", 400, "\"addr\""},
      {"GET", "/api/tls-fingerprints-known?addr=" + letters + "&port=6514", "", 400, "\"addr\""},
      {"DELETE", "/api/tls-names-known?addr=" + letters + "&port=6514", "", 400, "\"addr\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.method) + " " + row.target.substr(0, 60));
    const HttpResult r = Send(row);
    EXPECT_EQ(r.status, row.status) << r.body;
    EXPECT_NE(ApiErrorOf(r).message.find(row.named), std::string::npos) << r.body;
  }
  // The longest name that fits is stored and read back.
  const std::string longest = "/api/preference?name=" + std::string(250, 'z');
  EXPECT_EQ(Call(sid_, "PUT", longest, "[1]").status, 204);
  EXPECT_EQ(Call(sid_, "GET", longest).body, "[1]");
}

}  // namespace
