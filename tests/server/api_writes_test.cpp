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

#include <boost/asio/ip/address.hpp>
#include <boost/json.hpp>
#include <gtest/gtest.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <limits>
#include <thread>
#include <tuple>

#include "collector/collector_config.h"
#include "collector/content_filter.h"
#include "collector/core_collector_config_json.h"
#include "collector/dynamic_extractors.h"
#include "core/core_common.h"
#include "core/files.h"
#include "server/api_table.h"
#include "server/body_readers.h"
#include "syslog/receiver/receiver_config_json.h"
#include "syslog/receiver/syslog_receiver.h"
#include "tests/support/api_server.h"
#include "tests/support/free_port.h"
#include "tests/support/log_capture.h"
#include "tests/support/processes.h"
#include "tests/support/render_shapes.h"
#include "tests/support/storage_index.h"
#include "tests/support/test_pki.h"
#include "web_ui/server_config.h"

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
    // The report engine is off: a report it ran meanwhile would change the storage between the
    // snapshots that show a refused write stored nothing.
    StartApiServer("", R"(,"reports":{"active":false})");
    if (HasFatalFailure()) return;
    sid_ = Login("admin");
    // One record of each kind that a PUT can name.
    ids_["{P}"] = Id(Post("/api/parser", brd_test::ParserBody(R"("name":"p1")")), "id");
    ids_["{I}"] = Id(Post("/api/originator", R"({"id":"10.0.0.1","name":"o1"})"), "id");
    ids_["{G}"] = Id(Post("/api/group", R"({"name":"g1"})"), "id");
    ids_["{F}"] = Id(Post("/api/feature", R"({"name":"f1","kind":"WF","active":false})"), "id");
    ids_["{T}"] = Id(Post("/api/viewer-tab", R"({"name":"t1"})"), "id");
    for (const char* item : {"/api/view-layout", "/api/report-template", "/api/view-preset"})
      Post(item, R"({"name":"mine"})");
    // A stored template whose command filter does not compile.
    Post("/api/report-template",
         R"({"name":"broken","collector":{"cmds":[{"filter":"(((","cmd":"SELECT 1;"}]}})");
    for (const char* blob : {"/api/fd", "/api/fl", "/api/fc"})
      Post(blob, R"({"name":"b1","content":""})");
    // A certificate with its key, for the TLS listeners of the collector's configuration.
    {
      const brd_test::TestPki& pki = brd_test::GetTestPki();
      auto text = [](const std::filesystem::path& path) {
        std::ifstream in(path);
        return std::string((std::istreambuf_iterator<char>(in)), {});
      };
      const json::object cert{{"name", "c"},
                              {"cert", text(pki.server_cert)},
                              {"key", text(pki.server_key)}};
      Post("/api/certificate", json::serialize(cert));
    }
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
  // A pattern that calls itself behind an escape that takes "[", among thousands of groups.
  const std::string calls_itself = json::serialize(json::value(
      R"(^(\w(?:\c[|(?1))?\s?)" + brd_test::RepeatText("()", 7900) + ")*$"));
  return {
      // The collector's configuration, checked with the collector's own readers.
      {"PUT", "/api/collector-config", "{}", 400, "network"},
      {"PUT", "/api/collector-config", "[]", 400, "not a JSON object"},
      {"PUT", "/api/collector-config", R"("x")", 400, "not a JSON object"},
      {"PUT", "/api/collector-config", R"({"network":{}})", 400, "/network"},
      {"PUT", "/api/collector-config", R"({"network":[],"logging":{"max_file_count":-1}})", 400,
       "/logging/max_file_count"},
      // That pattern as the filter and as an originator rule, refused as the collector would.
      {"PUT", "/api/collector-config",
       R"({"network":[],"collector":{"regexp_filter":)" + calls_itself + "}}", 400,
       "/collector/regexp_filter"},
      {"PUT", "/api/collector-config",
       R"({"network":[],"collector":{"originators":{"dynamic_originators":[)"
       R"({"addr_min":"10.0.0.1","type":0,"regexp":)" + calls_itself + "}]}}}",
       400, "/collector/originators/dynamic_originators/0/regexp"},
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
      {"POST", "/api/certificate", R"({"name":"c","cert":"not a certificate"})", 400, "\"cert\""},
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
      {"POST", "/api/parser", R"({"sections":[{"type":"header-rfc"}]})", 400, "\"name\""},
      {"POST", "/api/parser", R"({"name":"p","sections":{}})", 400, "\"sections\""},
      {"POST", "/api/parser", R"({"name":"p","context":"x"})", 400, "\"context\""},
      {"PUT", "/api/parser?id={P}", brd_test::ParserBody(R"("name":"p1")"), 400, "\"id\""},
      {"PUT", "/api/parser?id={P}", R"({"id":{P},"name":7})", 400, "\"name\""},
      {"PUT", "/api/parser?id=424242", brd_test::ParserBody(R"("id":424242,"name":"p")"), 404,
       "424242"},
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
      // A named item is an object, as POST has it; a blob's PUT changes the blob its query names.
      {"PUT", "/api/view-layout?name=mine", "[]", 400, "object"},
      {"PUT", "/api/report-template?name=mine", R"("x")", 400, "object"},
      {"PUT", "/api/view-preset?name=mine", "[]", 400, "object"},
      {"PUT", "/api/fl?name=nosuch", R"({"name":"b1","content":"x"})", 400, "\"name\""},
      {"PUT", "/api/fd?name=b1", R"({"name":"other","content":"x"})", 400, "\"name\""},
      // A report change names a report that is there.
      {"PUT", "/api/report?tm=123", R"({"type":1,"template":"mine","at":"2099-01-01T10:00:00"})",
       404, "123"},
      {"PUT", "/api/report?tm=123", R"({"cancel":true})", 404, "123"},
      {"POST", "/api/report", R"({"type":0,"template":"mine","range":{"type":"x"}})", 400,
       "range.type"},
      {"POST", "/api/report",
       R"({"type":0,"template":"mine","range":{"type":5,"from":"yesterday"}})", 400,
       "range.from"},
      {"POST", "/api/report",
       R"({"type":0,"template":"mine","range":{"type":5,"from":"2020-01-02T00:00:00",)"
       R"("until":"2020-01-01T00:00:00"}})",
       400, "range.from"},
      {"POST", "/api/report", R"({"type":0,"template":"broken"})", 400, "cmds[0].filter"},
      // The collector's state, the originators' indexes and a preference's name.
      {"PUT", "/api/collector-state", "[]", 400, "object"},
      {"PUT", "/api/collector-state", R"("x")", 400, "object"},
      {"PUT", "/api/collector-state", R"({"running":"yes"})", 400, "\"running\""},
      {"PUT", "/api/collector-state", R"({"running":1})", 400, "\"running\""},
      {"PUT", "/api/collector-state", R"({"startup":5})", 400, "\"startup\""},
      {"PUT", "/api/originators", R"({"originators":[999999],"enabled":false})", 404, "999999"},
      {"POST", "/api/parser", R"({"name":"p","version":5})", 400, "\"version\""},
      {"PUT", "/api/preference?name=", "{}", 400, "\"name\""},
      {"PUT", "/api/preference?name=123", "{}", 400, "\"name\""},
      {"PUT", "/api/preference?name=%C3%A9%C3%A9", "{}", 400, "\"name\""},
      // A feature's filter names originators that are there.
      {"POST", "/api/feature",
       R"({"name":"f","kind":"WF","filter":{"originators":["10.9.9.9"]}})", 404,
       "filter.originators[0]"},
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
      // What the program could not apply: refused naming the key.
      {"PUT", "/api/custom-names?type=Facilities", R"("x")", 400, "list"},
      {"PUT", "/api/custom-names?type=Severities", R"(["a","b","c","d","e","f","g","h","i"])", 400,
       "at most 8"},
      {"PUT", "/api/custom-names?type=Severities", R"([1])", 400, "list"},
      {"POST", "/api/originator", R"({"id":"10.0.0.9","parser":-1})", 404, "\"parser\""},
      {"POST", "/api/originator", R"({"id":"10.0.0.9","parser":0})", 404, "\"parser\""},
      {"PUT", "/api/originator?index={I}", R"({"index":{I},"id":"10.0.0.1","parser":0})", 404,
       "\"parser\""},
      {"PUT", "/api/originators", R"({"originators":[{I}],"parser":0})", 404, "\"parser\""},
      {"POST", "/api/secret", R"({"name":"a/b","value":"x"})", 400, "\"name\""},
      {"POST", "/api/secret", R"({"name":"..","value":"x"})", 400, "\"name\""},
      {"POST", "/api/secret", R"({"name":")" + kLongName + R"(","value":"x"})", 400, "\"name\""},
      {"POST", "/api/certificate", R"({"name":"a b","cert":"x","key":"y"})", 400, "\"name\""},
      {"POST", "/api/certificate", R"({"name":")" + std::string(129, 'c') + R"(","cert":"x","key":"y"})",
       400, "\"name\""},
      {"PUT", "/api/feature-state?id={F}", R"({"suspended":false,"from":"yesterday"})", 400,
       "\"from\""},
      {"PUT", "/api/user?username=operator",
       R"({"user":{"username":"operator","full_name":"O","role":""}})", 400, "user.role"},
      {"POST", "/api/parser", R"({"name":"p","sections":[{"type":"nosuch"}]})", 400,
       "sections[0].type"},
      {"POST", "/api/parser", R"({"name":"p","sections":[{"type":"skip-until"}]})", 400,
       "sections[0].type"},
      // A parser with no section and no extractor parses nothing.
      {"POST", "/api/parser", R"({"name":"p"})", 400, "\"sections\""},
      {"POST", "/api/parser", R"({"name":"p","sections":[],"context":{"extractor":""}})", 400,
       "\"sections\""},
      {"PUT", "/api/parser?id={P}", R"({"id":{P},"name":"p1"})", 400, "\"sections\""},
      {"PUT", "/api/parser?id={P}", R"({"id":{P},"name":"p1","sections":[]})", 400,
       "\"sections\""},
      {"POST", "/api/feature",
       R"({"name":"f","kind":"WF","active":true,"suspended":false,"exp":{"dir":""}})", 400,
       "exp.dir"},
      {"POST", "/api/feature",
       R"({"name":"f","kind":"SE","active":true,"suspended":false,"exp":{"emailer":"nosuch",)"
       R"("to":"a@b","alerts":[{"subject":"s"}]}})",
       404, "exp.emailer"},
      {"POST", "/api/feature",
       R"({"name":"f","kind":"SH","active":true,"suspended":false,"exp":{"endpoint":"nosuch"}})",
       404, "exp.endpoint"},
      {"POST", "/api/feature",
       R"({"name":"f","kind":"FS","active":true,"suspended":false,"exp":{"server":"h",)"
       R"("port":514,"format_type":0}})",
       400, "exp.formatters"},
      {"POST", "/api/report",
       R"({"type":3,"template":"mine","day_of_week":7,"at":"2099-01-01T10:00:00"})", 400,
       "\"day_of_week\""},
      {"POST", "/api/report",
       R"({"type":4,"template":"mine","day_of_month":-1,"at":"2099-01-01T10:00:00"})", 400,
       "\"day_of_month\""},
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
      // So is an empty layout or template.
      {"PUT", "/api/view-layout?name=mine", "{}", 204, ""},
      // A tab made of the reader's defaults is a usable tab: every member may be left out.
      {"POST", "/api/viewer-tab", "{}", 200, ""},
      {"PUT", "/api/last-view-request", "{}", 204, ""},
      // The collector service's state is changed member by member; leaving both out changes
      // nothing.
      {"PUT", "/api/collector-state", "{}", 204, ""},
      // The custom names are kept as the list the client sends.
      {"PUT", "/api/custom-names?type=Facilities", R"(["a","b"])", 204, ""},
      // A preference name is cut to its letters a-z and "-".
      {"PUT", "/api/preference?name=Ui-Colors2", "{}", 204, ""},
      // An originator made without a parser keeps the record's own.
      {"POST", "/api/originator", R"({"id":"10.0.0.2"})", 200, ""},
      // A view of a group that does not exist shows no message.
      {"POST", "/api/read-messages", R"({"filter":{"group":"nosuch"}})", 200, ""},
      // A range that starts where it ends is empty.
      {"POST", "/api/read-messages", R"({"from":5,"until":5})", 200, ""},
      // A parser of an extractor alone parses: the extractor runs over the whole message.
      {"POST", "/api/parser", R"x({"name":"x","context":{"extractor":"(?<word>\\w+)"}})x", 200,
       ""},
      {"PUT", "/api/parser?id={P}",
       R"x({"id":{P},"name":"p1","sections":[],"context":{"extractor":"(?<word>\\w+)"}})x", 204,
       ""},
      // A parse test stores nothing: any parser may be tried.
      {"POST", "/api/parse-message", R"({"parser":{"name":"t"},"msg":"x","format":"[{MESSAGE}]"})",
       200, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.method) + " " + row.target + " " + row.body);
    const HttpResult r = Send(row);
    EXPECT_EQ(r.status, row.status) << r.body;
  }
}

// A parser stored without sections by an earlier version still loads, lists and may be named;
// only a write of one is refused, and the refusal leaves the stored one as it was.
TEST_F(ApiWritesTest, AParserStoredWithoutSectionsStillLoadsAndOnlyItsWriteIsRefused) {
  ASSERT_FALSE(HasFatalFailure());
  const std::string id =
      std::to_string(brd_test::AddParser(Server().StorageIndex(), "earlier", ""));
  const HttpResult stored = Call(sid_, "GET", "/api/parser?id=" + id);
  ASSERT_EQ(stored.status, 200) << stored.body;
  EXPECT_EQ(json::serialize(json::parse(stored.body).at("sections")), "[]");
  EXPECT_NE(Call(sid_, "GET", "/api/parser-names").body.find("earlier"), std::string::npos);
  EXPECT_EQ(Call(sid_, "PUT", Fill("/api/originator?index={I}"),
                 Fill(R"({"index":{I},"id":"10.0.0.1","parser":)" + id + "}")).status,
            204);
  const std::string before = Stored();
  const HttpResult again = Call(sid_, "PUT", "/api/parser?id=" + id, stored.body);
  EXPECT_EQ(again.status, 400) << again.body;
  EXPECT_NE(ApiErrorOf(again).message.find("\"sections\""), std::string::npos) << again.body;
  EXPECT_TRUE(Stored() == before);
  EXPECT_EQ(Call(sid_, "GET", "/api/parser?id=" + id).body, stored.body);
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

namespace generated {

// One valid body of a written resource; "{G}" and the like are the fixture's records.
struct Valid {
  const char* method;
  std::string target;
  std::string body;
  int status = 0;  // what the valid body is answered; 0: 200 or 204
};

// A valid body of every resource the reader table holds, with the nested records each reader
// reads filled in, so that the walk below reaches every key the readers take.
std::vector<Valid> ValidBodies() {
  const std::string exp_parts = R"([{"filter":"","format":"{MESSAGE}"}])";
  return {
      {"PUT", "/api/collector-config",
       R"({"version":"7","collector":{"max_config_backups":5,"status":{"update_interval":500},)"
       R"("originators":{"dynamic_originators":[{"addr_min":"10.0.0.1","regexp":"x"}]}},)"
       R"("logging":{"max_file_count":5},"preprocessor":{"utf8":true},"queue":{"max_size":10},)"
       R"("network":[{"type":"udp","addr":"127.0.0.1","port":15751},)"
       R"({"type":"tcp","addr":"127.0.0.1","port":15752},)"
       R"({"type":"tls","addr":"127.0.0.1","port":15753,"tls":{"certificate":"c"}}]})"},
      {"PUT", "/api/storage-limits", R"({"keep_hours":24,"keep_gb":1})"},
      {"POST", "/api/secret", R"({"name":"gen","description":"d","value":"v"})"},
      {"POST", "/api/certificate", R"({"name":"gen","cert":{CA_PEM},"key":"","ca":true})"},
      {"PUT", "/api/collector-state", R"({})"},
      {"POST", "/api/user",
       R"({"user":{"username":"gen","full_name":"G","role":"Observer"},"password":"p w"})"},
      {"PUT", "/api/user?username=operator",
       R"({"user":{"username":"operator","full_name":"O","role":"Operator"}})"},
      {"PUT", "/api/self", R"({"user":{"username":"admin","full_name":"A"}})"},
      {"POST", "/api/group", R"({"name":"gen","description":"","originators":[{I}]})"},
      {"PUT", "/api/group?id={G}", R"({"id":{G},"name":"g1","originators":[{I}]})"},
      {"POST", "/api/originator", R"({"id":"10.0.0.7","name":"o","enabled":true,"parser":{P}})"},
      {"PUT", "/api/originator?index={I}", R"({"index":{I},"id":"10.0.0.1","name":"o1"})"},
      {"PUT", "/api/originators", R"({"originators":[{I}],"enabled":true,"parser":{P}})"},
      {"POST", "/api/parser",
       R"({"version":"7","name":"gen","context":{"fields":[{"field":"f","value":"v"}],)"
       R"("collections":[{"name":"n"}]},"sections":[{"type":"header-rfc"}]})"},
      {"PUT", "/api/parser?id={P}", brd_test::ParserBody(R"("id":{P},"name":"p1")")},
      {"PUT", "/api/default-parser", R"({"id":{P}})"},
      {"POST", "/api/parse-message",
       R"({"parser":{"name":"t","sections":[{"type":"header-rfc"}]},"msg":"1 - h a - - - x",)"
       R"("format":"{MESSAGE}"})"},
      {"POST", "/api/feature",
       R"({"version":"7","name":"gen","kind":"WF","active":false,"description":"",)"
       R"("context":{"fields":[{"field":"f","value":"v"}]},)"
       R"("filter":{"min_severity":0,"max_severity":7,"filter":""},)"
       R"("exp":{"dir":"/tmp","filename":"x.log","max_file_size":5,"formatters":)" +
           exp_parts + "}}"},
      {"POST", "/api/feature",
       R"({"name":"gen2","kind":"SE","active":false,"exp":{"emailer":"e","between_emails":5,)"
       R"("alerts":[{"name":"a","subject":"s"}]}})"},
      {"POST", "/api/feature",
       R"({"name":"gen3","kind":"FS","active":false,"exp":{"server":"h","port":514,)"
       R"("protocol":"TCP","format_type":1,"tls":{"timeout":5},"formatters":)" +
           exp_parts + "}}"},
      {"POST", "/api/feature",
       R"({"name":"gen4","kind":"EC","active":false,"exp":{"file":"/bin/true","timeout":5,)"
       R"("parameters":)" + exp_parts + "}}"},
      {"POST", "/api/feature",
       R"({"name":"gen5","kind":"EO","active":false,"exp":{"per_transaction":5,"commands":)" +
           exp_parts + "}}"},
      {"POST", "/api/feature",
       R"({"name":"gen6","kind":"SH","active":false,"exp":{"endpoint":"e","body":)" + exp_parts +
           "}}"},
      {"PUT", "/api/feature?id={F}", R"({"name":"f1","kind":"WF","active":false})"},
      {"PUT", "/api/feature-state?id={F}", R"({"suspended":true})"},
      {"POST", "/api/view-layout",
       R"({"name":"gen","columns":[{"name":"c","format":"{MESSAGE}","width":50}],)"
       R"("colors":[{"name":"c","filter":"","color_front":0}],)"
       R"("details":{"parts":[{"name":"p","format":"x"}]},"context":{},"filter":{}})"},
      {"PUT", "/api/view-layout?name=mine", R"({"name":"mine","fit_columns":true})"},
      {"POST", "/api/report-template",
       R"({"name":"gen","collector":{"cmds":[{"filter":"","cmd":"SELECT 1;"}]},)"
       R"("output":{"body":"b"},"context":{}})"},
      {"PUT", "/api/report-template?name=mine", R"({"name":"mine","description":"d"})"},
      {"POST", "/api/view-preset",
       R"({"name":"gen","range":{"type":1},"filter":{"min_severity":1},"max_rows":10})"},
      {"PUT", "/api/view-preset?name=mine", R"({"name":"mine","max_rows":10})"},
      {"POST", "/api/read-messages",
       R"({"max_msgs":10,"from":0,"until":5,"filter":{},"columns":[{"format":"{MESSAGE}"}],)"
       R"("colors":[{"filter":""}],"context":{},"layout_filter":{}})"},
      // Read, and answered that no message has the id.
      {"POST", "/api/format-message", R"({"id":1,"context":{},"parts":[{"format":"x"}]})", 404},
      {"POST", "/api/extract-fields", R"x({"extractor":"(?<u>\\w+)","msg":"bob","format":"{u}"})x"},
      {"POST", "/api/viewer-tab",
       R"({"name":"t","max_rows":5,"filter":{},"range":{"type":2},)"
       R"("layout":{"columns":[{"format":"x"}]}})"},
      {"PUT", "/api/viewer-tab", R"({"id":{T},"name":"t1","ascending":true})"},
      {"PUT", "/api/last-view-request", R"({"name":"t","autoscroll":true})"},
      {"POST", "/api/report",
       R"({"type":0,"template":"mine","repeat_num":1,"filter":{"min_severity":0},)"
       R"("range":{"type":3,"last_num":2,"last_type":2}})"},
      {"PUT", "/api/report?tm={TM}",
       R"({"type":1,"template":"mine","at":"2099-01-01T11:00:00"})"},
      {"POST", "/api/fd", R"({"name":"gen","content":"","description":"d","count":0})"},
      {"PUT", "/api/fd?name=b1", R"({"name":"b1","content":"x"})"},
      {"POST", "/api/fl", R"({"name":"gen","content":""})"},
      {"PUT", "/api/fl?name=b1", R"({"name":"b1","content":"x"})"},
      {"POST", "/api/fc", R"({"name":"gen","content":""})"},
      {"PUT", "/api/fc?name=b1", R"({"name":"b1","content":"x"})"},
      {"POST", "/api/send-test-email",
       R"({"to":"a@b","account":{"name":"a","server":"127.0.0.1","port":1,"timeout":1}})"},
      {"POST", "/api/send-test-http-request",
       R"({"endpoint":{"name":"e","server":"http://127.0.0.1:1","authentication":0},)"
       R"("resource":"/","body":"b"})"},
      // Last: the server applies its configuration on a thread of its own, which may write
      // files of the data folder after the reply.
      {"PUT", "/api/server-config", "{SERVER_CONFIG}"},
  };
}

// Every JSON value a key of `kind` does not take: each other JSON type, null, and the numbers
// just outside its range.
std::vector<json::value> WrongValues(const core::KeyAsked& key) {
  std::vector<json::value> out = {nullptr};
  const json::value text = "x", number = 5, flag = true, list = json::array{},
                    object = json::object{};
  auto outside = [&](std::vector<json::value>& into, bool in_list) {
    auto add = [&](json::value v) { into.push_back(in_list ? json::value(json::array{v}) : v); };
    if (key.low && *key.low > std::numeric_limits<std::int64_t>::min()) add(*key.low - 1);
    if (key.high && *key.high < std::numeric_limits<std::int64_t>::max()) add(*key.high + 1);
  };
  switch (key.kind) {
    case core::KeyKind::kText:
      out.insert(out.end(), {number, flag, list, object});
      break;
    case core::KeyKind::kBool:
      out.insert(out.end(), {text, number, list, object});
      break;
    case core::KeyKind::kInteger:
      out.insert(out.end(), {json::value("5"), json::value(5.5), flag, list, object});
      outside(out, false);
      break;
    case core::KeyKind::kObject:
      out.insert(out.end(), {text, number, list});
      break;
    case core::KeyKind::kTextList:
      out.insert(out.end(), {text, object, json::array{5}});
      break;
    case core::KeyKind::kIntegerList:
      out.insert(out.end(), {text, object, json::array{"x"}, json::array{5.5}});
      outside(out, true);
      break;
    case core::KeyKind::kRecordList:
      out.insert(out.end(), {text, object, json::array{5}});
      break;
    case core::KeyKind::kArray:
      out.insert(out.end(), {text, object});
      break;
    case core::KeyKind::kTextOrObject:
      out.insert(out.end(), {number, flag, list});
      break;
    case core::KeyKind::kTextOrInteger:
      out.insert(out.end(), {json::value(5.5), flag, list, object});
      break;
  }
  return out;
}

// `body` with the key `pointer` set to `value`; false when the key's object is not in it.
bool SetAt(json::value& body, const std::string& pointer, json::value value) {
  const std::size_t slash = pointer.rfind('/');
  boost::system::error_code ec;
  json::value* parent =
      slash == 0 ? &body : body.find_pointer(pointer.substr(0, slash), ec);
  if (parent == nullptr) return false;
  std::string key = pointer.substr(slash + 1);
  for (std::size_t at; (at = key.find("~1")) != std::string::npos;) key.replace(at, 2, "/");
  for (std::size_t at; (at = key.find("~0")) != std::string::npos;) key.replace(at, 2, "~");
  if (json::object* o = parent->if_object()) {
    (*o)[key] = std::move(value);
    return true;
  }
  return false;
}

core::ApiVerb VerbOf(const char* method) {
  return std::string_view(method) == "POST" ? core::ApiVerb::kPost : core::ApiVerb::kPut;
}

std::string ResourceOf(const std::string& target) {
  std::string resource = target.substr(5);
  return resource.substr(0, resource.find('?'));
}

}  // namespace generated

// The table of valid bodies covers every reader of the reader table, and each valid body is
// read without a note.
TEST(ApiBodyReaders, EveryReaderHasAValidBodyThatReadsClean) {
  std::set<std::string> covered;
  for (const generated::Valid& v : generated::ValidBodies())
    covered.insert(std::string(v.method) + " " + generated::ResourceOf(v.target));
  for (const core::BodyReaderRow& row : core::BodyReaderTable()) {
    const std::string key = std::string(row.verb == ApiVerb::kPost ? "POST " : "PUT ") +
                            std::string(row.resource);
    EXPECT_EQ(covered.count(key), 1u) << key << " has no valid body";
  }
  // Every write of the resource table whose body is an object has a reader.
  const std::set<std::string> not_objects = {
      "PUT tls-fingerprints-allowed", "PUT tls-names-allowed", "PUT storage-dir",
      "PUT custom-names",              "PUT preference",        "POST count-messages",
      "POST count-messages2"};
  for (const core::ApiRow& row : core::ApiResourceTable()) {
    if (row.verb != ApiVerb::kPost && row.verb != ApiVerb::kPut && row.verb != ApiVerb::kPutReply)
      continue;
    const std::string key = std::string(row.verb == ApiVerb::kPost ? "POST " : "PUT ") +
                            std::string(row.resource);
    if (not_objects.count(key) != 0) continue;
    EXPECT_NE(core::BodyReaderOf(row.resource, row.verb), nullptr) << key << " has no reader";
  }
}

// Generated from the readers: for every written resource, each key its reader takes (as the
// reader lists it while reading a valid body) is sent with every JSON type it does not take,
// null, and the numbers just outside its range. Each is refused with 400 naming the key, and
// nothing is stored; the valid body itself is taken.
TEST_F(ApiWritesTest, EveryKeyEveryReaderTakesRefusesEveryWrongValue) {
  ASSERT_FALSE(HasFatalFailure());
  const HttpResult config = Call(sid_, "GET", "/api/server-config");
  ASSERT_EQ(config.status, 200) << config.body;
  // The server's own configuration, with every section the server reads.
  json::value server_config = json::parse(config.body);
  {
    json::object& o = server_config.as_object();
    o["timezone"] = "Etc/UTC";
    o["server"] = json::parse(R"({"max_config_backups":5,"status":{"update_interval":500}})");
    o["logging"] = json::parse(R"({"max_file_count":5})");
    o["storage"] = json::parse(R"({"supervisor":{"archive":{"enable":false,"at_minute":5}}})");
    o["reports"] = json::parse(R"({"active":false,"max_sim_tasks":2,"include_dirs":[]})");
    o["email_accounts"] = json::parse(R"([{"name":"m","server":"127.0.0.1","port":25}])");
    o["http_endpoints"] = json::parse(R"([{"name":"h","server":"http://127.0.0.1:1"}])");
    o["ui"].as_object()["tls_config"] = json::parse(R"({"version":13})");
    // A free port below the ephemeral range (the fixture's file asks for any free one, 0, which
    // a write may not: the API would move to a port no client knows). Each change of "ui"
    // restarts the API on it, which a client's ephemeral port could take meanwhile.
    o["ui"].as_object()["port"] = brd_test::FreeTcpPort();
  }
  const brd_test::TestPki& pki = brd_test::GetTestPki();
  ASSERT_TRUE(pki.Ok());
  std::ifstream ca_file(pki.ca_cert);
  const std::string ca_pem((std::istreambuf_iterator<char>(ca_file)), {});
  // BRD_WRONG_WRITES=all sends every wrong value of every key; else each key gets one of them,
  // picked with the seed BRD_WRONG_WRITES_SEED (printed, to run a failure again).
  const char* all_env = std::getenv("BRD_WRONG_WRITES");
  const bool all = all_env != nullptr && std::string_view(all_env) == "all";
  const char* seed_env = std::getenv("BRD_WRONG_WRITES_SEED");
  const unsigned seed =
      seed_env != nullptr ? static_cast<unsigned>(std::strtoul(seed_env, nullptr, 10)) : 20261217u;
  std::mt19937 random(seed);
  std::cout << "wrong writes: " << (all ? "every value" : "seed " + std::to_string(seed))
            << "\n";
  std::size_t sent = 0;
  for (const generated::Valid& valid : generated::ValidBodies()) {
    std::string text = valid.body == "{SERVER_CONFIG}" ? json::serialize(server_config)
                                                       : Fill(valid.body);
    if (const std::size_t at = text.find("{CA_PEM}"); at != std::string::npos)
      text.replace(at, 8, json::serialize(json::string(ca_pem)));
    const json::value body = json::parse(text);
    const core::BodyReader read =
        core::BodyReaderOf(generated::ResourceOf(valid.target), generated::VerbOf(valid.method));
    ASSERT_NE(read, nullptr) << valid.target;
    const core::BodyReading reading = core::ReadBody(read, body);
    for (const core::ReadNote& note : reading.notes)
      ADD_FAILURE() << valid.target << ": the valid body has a note: " << note.pointer << ": "
                    << note.why;
    // One snapshot around the walk of a body's keys: any refused write that stored something
    // shows in it (a snapshot per request would cost the suite minutes).
    const std::string before = Stored();
    for (const core::KeyAsked& key : reading.keys) {
      std::vector<json::value> values = generated::WrongValues(key);
      if (!all) {
        json::value one = values[random() % values.size()];
        values = {std::move(one)};
      }
      for (const json::value& wrong : values) {
        json::value changed = body;
        if (!generated::SetAt(changed, key.pointer, wrong)) continue;
        SCOPED_TRACE(std::string(valid.method) + " " + Fill(valid.target) + " " + key.pointer +
                     " = " + json::serialize(wrong));
        const HttpResult r =
            Call(sid_, valid.method, Fill(valid.target), json::serialize(changed));
        ++sent;
        EXPECT_EQ(r.status, 400) << r.body;
        EXPECT_NE(ApiErrorOf(r).message.find(core::PointerAsPath(key.pointer)), std::string::npos)
            << r.body;
      }
    }
    const std::string after = Stored();
    EXPECT_TRUE(after == before) << valid.method << " " << valid.target
                                 << ": stored by refused requests:\n"
                                 << Changed(before, after);
    // The valid body itself is still taken.
    const HttpResult r = Call(sid_, valid.method, Fill(valid.target), text);
    EXPECT_TRUE(valid.status != 0 ? r.status == valid.status : r.status == 200 || r.status == 204)
        << valid.method << " " << valid.target << " " << r.status << " " << r.body;
  }
  std::cout << "wrong writes sent: " << sent << "\n";
  EXPECT_GT(sent, all ? 3000u : 600u);
}

namespace generated {

// Values of the right JSON type for a key of `kind` that a reader takes but that the program may
// not be able to apply: empty, zero, negative, past 32 bits, a host name where an address goes,
// a path where a name goes, a whole number written with ".0"; nullopt leaves the key out.
std::vector<std::optional<json::value>> ApplyProbes(core::KeyKind kind,
                                                    const json::value* current) {
  std::vector<std::optional<json::value>> out = {std::nullopt};
  switch (kind) {
    case core::KeyKind::kText:
    case core::KeyKind::kTextOrObject:
      out.insert(out.end(), {json::value(""), json::value("localhost"), json::value("a/b"),
                             json::value(std::string(300, 'n'))});
      break;
    case core::KeyKind::kInteger:
    case core::KeyKind::kTextOrInteger: {
      double whole = 5.0;
      if (current != nullptr && current->is_int64()) whole = double(current->get_int64());
      if (current != nullptr && current->is_uint64()) whole = double(current->get_uint64());
      out.insert(out.end(), {json::value(0), json::value(-1), json::value(2147483648),
                             json::value(whole)});
      break;
    }
    case core::KeyKind::kTextList:
      out.push_back(json::value(json::array{""}));
      break;
    case core::KeyKind::kIntegerList:
      out.insert(out.end(), {json::value(json::array{0}), json::value(json::array{-1}),
                             json::value(json::array{1.0})});
      break;
    default:
      break;
  }
  return out;
}

// `body` without the key `pointer`; false when it is not there.
bool EraseAt(json::value& body, const std::string& pointer) {
  const std::size_t slash = pointer.rfind('/');
  boost::system::error_code ec;
  json::value* parent = slash == 0 ? &body : body.find_pointer(pointer.substr(0, slash), ec);
  json::object* o = parent != nullptr ? parent->if_object() : nullptr;
  return o != nullptr && o->erase(pointer.substr(slash + 1)) == 1;
}

}  // namespace generated

// Generated from the readers, with the program's apply step as the oracle: for every written
// resource, each key its reader takes is sent values of the right type that the program may not
// be able to apply (and left out). Each is either refused (4xx, the message naming the key,
// nothing stored), or taken, and then the program applies it as sent: the server applies its
// configuration and the collector's (its listeners, content filter and originator extractors,
// run here) and the features with no error line, the API still answers on its port, every
// listener of the file is up, a number is read back as the whole number sent, and an
// originator's parser is a parser.
TEST_F(ApiWritesTest, EveryKeyIsRefusedOrAppliedAsSent) {
  ASSERT_FALSE(HasFatalFailure());
  brd_test::LogCapture log;
  const HttpResult config = Call(sid_, "GET", "/api/server-config");
  ASSERT_EQ(config.status, 200) << config.body;
  json::value server_config = json::parse(config.body);
  // A free port below the ephemeral range, where the restarts of the API find it free.
  const std::uint16_t api_port = brd_test::FreeTcpPort();
  server_config.as_object()["server"] = json::parse(R"({"max_config_backups":5})");
  server_config.as_object()["ui"].as_object()["port"] = api_port;
  const std::string work = (brd_test::DataDir() / "wf").string();
  const std::string exp_parts = R"([{"filter":"","format":"{MESSAGE}"}])";
  const std::uint16_t udp = brd_test::FreePort(true);
  const std::uint16_t tcp = brd_test::FreeTcpPort();
  const std::vector<generated::Valid> bodies = {
      {"PUT", "/api/collector-config",
       R"({"version":"7","collector":{"max_config_backups":5,"dir_watch_poll_interval":5,)"
       R"("blocked_words":["spam"],"regexp_filter":"zzz","regexp_accept":false,)"
       R"("originators":{"dynamic_originators":[{"addr_min":"10.0.0.1","type":2}]}},)"
       R"("network":[{"type":"udp","addr":"127.0.0.1","port":)" + std::to_string(udp) +
           R"(},{"type":"tcp","addr":"127.0.0.1","port":)" + std::to_string(tcp) + "}]}"},
      {"POST", "/api/secret", R"({"name":"apply","description":"d","value":"v"})"},
      {"PUT", "/api/user?username=operator",
       R"({"user":{"username":"operator","full_name":"O","role":"Operator"}})"},
      {"POST", "/api/originator", R"({"id":"10.0.0.8","name":"o","parser":{P}})"},
      {"PUT", "/api/originator?index={I}", R"({"index":{I},"id":"10.0.0.1","parser":{P}})"},
      {"PUT", "/api/originators", R"({"originators":[{I}],"parser":{P}})"},
      {"POST", "/api/feature",
       R"({"name":"wf","kind":"WF","active":true,"suspended":false,"exp":{"dir":")" + work +
           R"(","filename":"x.log","formatters":)" + exp_parts + "}}"},
      {"PUT", "/api/feature?id={F}",
       R"({"name":"f1","kind":"EC","active":true,"suspended":false,)"
       R"("exp":{"file":"/bin/true","parameters":)" + exp_parts + "}}"},
      {"PUT", "/api/feature-state?id={F}", R"({"suspended":false,"from":"2026-01-01T00:00:00"})"},
      {"POST", "/api/report",
       R"({"type":3,"template":"mine","day_of_week":1,"at":"2099-01-01T10:00:00"})"},
      {"POST", "/api/parser", brd_test::ParserBody(R"("name":"gen")")},
      {"PUT", "/api/parser?id={P}", brd_test::ParserBody(R"("id":{P},"name":"p1")")},
      // Last: a write that loses the API ends the walk.
      {"PUT", "/api/server-config", json::serialize(server_config)},
  };
  // The API on its port from the start. Each taken write of the server's configuration is
  // applied after its reply, and a change of "ui" replaces the listener meanwhile: every request
  // after one waits for the apply to end (ConfigInEffect), or it may find the API nowhere.
  ASSERT_EQ(Call(sid_, "PUT", "/api/server-config", json::serialize(server_config)).status, 204);
  ASSERT_TRUE(ConfigInEffect());
  ASSERT_EQ(Port(), api_port);
  const char* all_env = std::getenv("BRD_APPLY_WRITES");
  const bool all = all_env != nullptr && std::string_view(all_env) == "all";
  const char* seed_env = std::getenv("BRD_APPLY_WRITES_SEED");
  const unsigned seed =
      seed_env != nullptr ? static_cast<unsigned>(std::strtoul(seed_env, nullptr, 10)) : 20261217u;
  std::mt19937 random(seed);
  std::cout << "apply probes: " << (all ? "every value" : "seed " + std::to_string(seed)) << "\n";
  // The resource a write is read back from, and the value at `pointer` there.
  auto read_back = [&](const generated::Valid& valid, const HttpResult& reply,
                       const std::string& pointer) -> std::optional<json::value> {
    std::string target = Fill(valid.target);
    if (std::string(valid.method) == "POST") {
      boost::system::error_code ec;
      const json::value id = json::parse(reply.body, ec);
      if (ec || !id.is_object() || !id.as_object().contains("id")) return std::nullopt;
      target += "?" + std::string(target.find("originator") != std::string::npos ? "index" : "id") +
                "=" + json::serialize(id.at("id"));
    } else if (target.find("feature-state") != std::string::npos ||
               target.find("originators") != std::string::npos ||
               target.find("user?") != std::string::npos) {
      return std::nullopt;
    }
    const HttpResult got = Call(sid_, "GET", target);
    boost::system::error_code ec;
    const json::value stored = json::parse(got.body, ec);
    if (ec) return std::nullopt;
    const json::value* at = stored.find_pointer(pointer, ec);
    if (at == nullptr) return std::nullopt;
    return *at;
  };
  std::size_t sent = 0, refused = 0;
  for (const generated::Valid& valid : bodies) {
    const std::string text = Fill(valid.body);
    const json::value body = json::parse(text);
    const core::BodyReader read =
        core::BodyReaderOf(generated::ResourceOf(valid.target), generated::VerbOf(valid.method));
    ASSERT_NE(read, nullptr) << valid.target;
    const core::BodyReading reading = core::ReadBody(read, body);
    // A change is probed on the valid body in effect (the API on its port, say).
    if (std::string(valid.method) == "PUT") {
      const HttpResult r = Call(sid_, "PUT", Fill(valid.target), text);
      ASSERT_EQ(r.status / 100, 2) << valid.target << " " << r.body;
      if (valid.target == "/api/server-config") {
        ASSERT_TRUE(ConfigInEffect());
      }
    }
    std::string before = Stored();
    for (const core::KeyAsked& key : reading.keys) {
      boost::system::error_code ec;
      const json::value* current = body.find_pointer(key.pointer, ec);
      std::vector<std::optional<json::value>> probes = generated::ApplyProbes(key.kind, current);
      if (current == nullptr) probes.erase(probes.begin());  // nothing to leave out
      if (probes.empty()) continue;
      if (!all) {
        std::optional<json::value> one = probes[random() % probes.size()];
        probes = {std::move(one)};
      }
      for (const std::optional<json::value>& probe : probes) {
        json::value changed = body;
        if (probe ? !generated::SetAt(changed, key.pointer, *probe)
                  : !generated::EraseAt(changed, key.pointer))
          continue;
        SCOPED_TRACE(std::string(valid.method) + " " + Fill(valid.target) + " " + key.pointer +
                     (probe ? " = " + json::serialize(*probe).substr(0, 40) : " left out"));
        const std::size_t lines_before = log.Lines().size();
        const HttpResult r =
            Call(sid_, valid.method, Fill(valid.target), json::serialize(changed));
        ++sent;
        ASSERT_GT(r.status, 0);
        EXPECT_LT(r.status, 500) << r.body;
        if (r.status >= 400) {
          ++refused;
          EXPECT_NE(ApiErrorOf(r).message.find(core::PointerAsPath(key.pointer)),
                    std::string::npos)
              << r.status << " " << r.body;
          const std::string after = Stored();
          EXPECT_TRUE(after == before) << "stored by a refused write:\n" << Changed(before, after);
          continue;
        }
        // Taken: the program applies it.
        if (valid.target == "/api/server-config") {
          // Applied, the listener replaced when "ui" changed; a failure shows in the log.
          (void)ConfigInEffect();
        } else if (valid.target == "/api/collector-config") {
          auto file = core::ReadJsonFile(core::GetCollectorConfigFile(), 65536);
          ASSERT_TRUE(file.has_value());
          const json::object& root = file->as_object();
          const json::value network = root.contains("network") ? root.at("network") : json::array();
          const syslog::SyslogReceiverConfig listeners =
              syslog::ReadSyslogReceiverConfig(network, nullptr);
          {
            syslog::SyslogReceiver receiver(
                1, [](syslog::ReceiveTime, std::string_view, const boost::asio::ip::address&,
                      std::string_view) {});
            receiver.Apply(listeners);
            std::size_t up = 0;
            for (const syslog::InterfaceInfo& info : receiver.GetStatus()) up += info.status == 0;
            EXPECT_EQ(up, network.as_array().size()) << "a listener of the written file is not up";
            receiver.Close(std::chrono::seconds(5));
          }
          if (root.contains("collector")) {
            auto next = core::ReadCollectorConfig(root.at("collector"), nullptr);
            ASSERT_TRUE(next.has_value());
            core::ContentFilter filter;
            core::CollectorConfig current;
            const std::string words = json::serialize(json::value_from(next->blocked_words));
            filter.Apply(*next, current);
            // A message that holds no word of the lists and does not match the filter passes.
            if (next->permitted_words.empty() &&
                (next->regexp_filter.empty() ||
                 (next->regexp_filter == "zzz" && !next->regexp_accept))) {
              EXPECT_TRUE(filter.ContentPasses("a message")) << "blocked by " << words;
            }
            core::DynamicExtractors extractors(next->originators);
            EXPECT_EQ(extractors.Size(), next->originators.dynamic_originators.size());
          }
        } else if (valid.target.find("feature") != std::string::npos) {
          Server().OnFeatureConfigsChanged();
        }
        const auto lines = log.Lines();
        for (std::size_t i = lines_before; i < lines.size(); ++i)
          EXPECT_NE(lines[i].rfind("E ", 0), 0u) << "logged after the write: " << lines[i];
        // Leaving the port out asks for the default port; the valid body brings it back.
        if (key.pointer != "/ui/port" || probe) {
          EXPECT_EQ(Port(), api_port) << "the API moved";
        } else {
          EXPECT_EQ(Port(), ui::ServerConfig{}.port) << "the API is not on the default port";
        }
        EXPECT_EQ(Call(sid_, "GET", "/api/general").status, 200) << "the API is gone";
        if (probe && probe->is_number()) {
          // Read back as the whole number sent (not 5E1), and used as sent.
          const std::optional<json::value> stored = read_back(valid, r, key.pointer);
          if (stored) {
            EXPECT_TRUE(stored->is_int64() || stored->is_uint64())
                << "stored as " << json::serialize(*stored);
          }
          // Documented: 0 threads means 2.
          if (key.pointer.starts_with("/collector/") && key.pointer != "/collector/net_thread_count" &&
              valid.target == "/api/collector-config") {
            auto file = core::ReadJsonFile(core::GetCollectorConfigFile(), 65536);
            ASSERT_TRUE(file.has_value());
            auto used = core::ReadCollectorConfig(file->at("collector"), nullptr);
            if (used) {
              const json::value written = json::value_from(*used);
              const json::value* in_use =
                  written.find_pointer(key.pointer.substr(std::string("/collector").size()), ec);
              if (in_use != nullptr && stored) {
                EXPECT_EQ(json::serialize(*in_use), json::serialize(*stored))
                    << "the collector uses another value than the one stored";
              }
            }
          }
        }
        if (generated::ResourceOf(valid.target) == "parser") {
          // A parser taken parses: the header of a message comes out as its fields.
          std::string id = Fill("{P}");
          if (std::string(valid.method) == "POST") id = Id(r, "id");
          const HttpResult stored = Call(sid_, "GET", "/api/parser?id=" + id);
          ASSERT_EQ(stored.status, 200) << stored.body;
          const json::object test{{"parser", json::parse(stored.body)},
                                  {"msg", "1 - host app - - - hi"},
                                  {"format", "[{HOSTNAME}] [{APPNAME}]"}};
          const HttpResult parsed = Call(sid_, "POST", "/api/parse-message", json::serialize(test));
          EXPECT_EQ(parsed.body, R"({"result":"[host] [app]"})") << "the parser parses nothing";
        }
        if (key.pointer == "/parser") {
          // The originators' parsers are parsers.
          const HttpResult list = Call(sid_, "GET", "/api/originators?ch=-1");
          const json::value v = json::parse(list.body);
          for (const json::value& o : v.at("originators").as_array()) {
            const std::string parser = json::serialize(o.at("parser"));
            if (parser == "-1") continue;  // the fixture's own, made without one
            EXPECT_EQ(Call(sid_, "GET", "/api/parser?id=" + parser).status, 200)
                << "an originator names parser " << parser;
          }
        }
        // The valid body again, so the next key is probed on it; what a POST made goes again.
        if (std::string(valid.method) == "POST") {
          boost::system::error_code made_ec;
          const json::value made = json::parse(r.body.empty() ? "{}" : r.body, made_ec);
          std::string target = Fill(valid.target) + "?";
          if (made_ec || !made.is_object() || made.as_object().empty())
            target += "name=" + json::value_to<std::string>(changed.at("name"));
          else if (made.as_object().contains("tm"))
            target += "tm=" + json::serialize(made.at("tm"));
          else
            target += std::string(target.find("originator") != std::string::npos ? "index"
                                                                                 : "id") +
                      "=" + json::serialize(made.at("id"));
          EXPECT_EQ(Call(sid_, "DELETE", target).status / 100, 2) << "DELETE " << target;
        } else {
          (void)Call(sid_, valid.method, Fill(valid.target), text);
        }
        if (valid.target == "/api/server-config") (void)ConfigInEffect();
        before = Stored();
      }
    }
  }
  std::cout << "apply probes sent: " << sent << ", refused: " << refused << "\n";
  EXPECT_GT(sent, 50u);
}

// Writes that are valid JSON of the right shape but that the program could not carry out: a
// listener that cannot bind or load its key, a folder that cannot be made, SQL that does not
// run, a reference that a running feature loses, a change that changes nothing. Each is tried
// before the reply and refused naming the key, with nothing stored; everything that ran before
// still runs (the API answers on its port, the running features run).
TEST_F(ApiWritesTest, ChangesTheProgramCannotCarryOutAreRefusedAndKeepWhatRuns) {
  ASSERT_FALSE(HasFatalFailure());
  brd_test::LogCapture log;
  const brd_test::TestPki& pki = brd_test::GetTestPki();
  ASSERT_TRUE(pki.Ok());
  auto text = [](const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  // A certificate whose key is encrypted, and a file where a folder would go.
  Post("/api/certificate", json::serialize(json::object{{"name", "enc"},
                                                        {"cert", text(pki.server_enc_cert)},
                                                        {"key", text(pki.server_enc_key)}}));
  Post("/api/secret", R"({"name":"wrongpw","value":"not the password"})");
  const std::filesystem::path file = brd_test::DataDir() / "a-file";
  std::ofstream(file) << "x";
  // The server configuration with an account and an endpoint that running features use.
  const std::uint16_t api_port = Port();
  json::value config = json::parse(Call(sid_, "GET", "/api/server-config").body);
  config.as_object()["email_accounts"] = json::parse(
      R"([{"name":"mail","server":"smtp.example.test","port":587,"from":"a@example.test"}])");
  config.as_object()["http_endpoints"] =
      json::parse(R"([{"name":"hook","server":"http://127.0.0.1:9/"}])");
  ASSERT_EQ(Call(sid_, "PUT", "/api/server-config", json::serialize(config)).status, 204);
  const std::string parts = R"([{"filter":"","format":"{MESSAGE}"}])";
  // Taken once the server has applied the accounts.
  auto post_running = [&](const std::string& body) {
    HttpResult r;
    brd_test::WaitUntil([&] {
      r = Call(sid_, "POST", "/api/feature", body);
      return r.status == 200;
    }, std::chrono::seconds(10));
    EXPECT_EQ(r.status, 200) << r.body;
    return r.status == 200 ? Id(r, "id") : std::string();
  };
  const std::string se = post_running(
      R"({"name":"se","kind":"SE","active":true,"suspended":false,"exp":{"emailer":"mail",)"
      R"("to":"a@b.test","alerts":[{"subject":"s"}]}})");
  const std::string sh = post_running(
      R"({"name":"sh","kind":"SH","active":true,"suspended":false,"exp":{"endpoint":"hook",)"
      R"("resource":"/x","body":)" + parts + "}}");
  Server().OnFeatureConfigsChanged();
  // The collector's listeners of one body: `entries` inside "network".
  auto network = [](const std::string& entries) { return R"({"network":[)" + entries + "]}"; };
  const std::string udp = std::to_string(brd_test::FreePort(true));
  auto with = [&](const char* pointer, json::value value) {
    json::value changed = config;
    if (value.is_null()) {
      EXPECT_TRUE(generated::EraseAt(changed, pointer));
    } else {
      EXPECT_TRUE(generated::SetAt(changed, pointer, value));
    }
    return json::serialize(changed);
  };
  const std::vector<Row> rows = {
      // The API's own listener: an address of no interface, a port another program holds, a
      // key that does not load with the password given.
      {"PUT", "/api/server-config", with("/ui/local_ip", "10.9.9.9"), 400, "ui.local_ip"},
      {"PUT", "/api/server-config",
       with("/ui", json::parse(R"({"active":true,"local_ip":"127.0.0.1","https":true,"port":)" +
                               std::to_string(api_port) +
                               R"(,"tls_config":{"certificate":"enc"}})")),
       400, "ui.tls_config.private_key_pwd"},
      {"PUT", "/api/server-config",
       with("/ui", json::parse(R"({"active":true,"local_ip":"127.0.0.1","https":true,"port":)" +
                               std::to_string(api_port) +
                               R"(,"tls_config":{"certificate":"enc","private_key_pwd":"%wrongpw%"}})")),
       400, "ui.tls_config.private_key_pwd"},
      {"PUT", "/api/server-config",
       with("/ui", json::parse(R"({"active":true,"local_ip":"127.0.0.1","https":true,"port":)" +
                               std::to_string(api_port) +
                               R"(,"tls_config":{"certificate":"enc","private_key_pwd":"%nosuch%"}})")),
       400, "ui.tls_config.private_key_pwd"},
      {"PUT", "/api/server-config",
       with("/ui", json::parse(R"({"active":true,"local_ip":"127.0.0.1","https":true,"port":)" +
                               std::to_string(api_port) +
                               R"(,"tls_config":{"certificate":"nosuch"}})")),
       400, "ui.tls_config.certificate"},
      // An account or endpoint that a running feature uses: removed, renamed, or an endpoint
      // whose URL has no scheme.
      {"PUT", "/api/server-config", with("/email_accounts", nullptr), 400, "email_accounts"},
      {"PUT", "/api/server-config", with("/email_accounts/0/name", "renamed"), 400,
       "email_accounts"},
      {"PUT", "/api/server-config", with("/http_endpoints", json::array()), 400,
       "http_endpoints"},
      {"PUT", "/api/server-config", with("/http_endpoints/0/server", "127.0.0.1:9/"), 400,
       "http_endpoints/0/server"},
      // Folders the program would create at its pass or run.
      {"PUT", "/api/server-config",
       with("/storage", json::parse(R"({"supervisor":{"archive":{"enable":true,"location":""}}})")),
       400, "/storage/supervisor/archive/location"},
      {"PUT", "/api/server-config",
       with("/storage",
            json::value{{"supervisor",
                         {{"archive", {{"enable", true}, {"location", (file / "arc").string()}}}}}}),
       400, "/storage/supervisor/archive/location"},
      {"PUT", "/api/server-config",
       with("/reports", json::value{{"active", true}, {"out_dir", (file / "out").string()}}), 400,
       "/reports/out_dir"},
      {"POST", "/api/feature",
       R"({"name":"f","kind":"WF","active":true,"suspended":false,"exp":{"dir":")" +
           (file / "wf").string() + R"(","filename":"x.log","formatters":)" + parts + "}}",
       400, "exp.dir"},
      {"POST", "/api/feature",
       R"({"name":"f","kind":"WF","active":true,"suspended":false,"exp":{"dir":"/proc/brindle",)"
       R"("filename":"x.log","formatters":)" + parts + "}}",
       400, "exp.dir"},
      {"PUT", "/api/feature?id={F}",
       R"({"name":"f1","kind":"WF","active":true,"suspended":false,"exp":{"dir":")" +
           (file / "wf").string() + R"(","filename":"x.log","formatters":)" + parts + "}}",
       400, "exp.dir"},
      // The collector's listeners: a key that does not load, a CA that is not there, two
      // listeners on one port, a TCP listener on the API's port.
      {"PUT", "/api/collector-config",
       network(R"({"type":"tls","addr":"127.0.0.1","port":)" + udp +
               R"(,"tls":{"certificate":"enc"}})"),
       400, "/network/0/tls/private_key_pwd"},
      {"PUT", "/api/collector-config",
       network(R"({"type":"tls","addr":"127.0.0.1","port":)" + udp +
               R"(,"tls":{"certificate":"enc","private_key_pwd":"%wrongpw%"}})"),
       400, "/network/0/tls/private_key_pwd"},
      {"PUT", "/api/collector-config",
       network(R"({"type":"tls","addr":"127.0.0.1","port":)" + udp +
               R"(,"tls":{"certificate":"c","client_auth":2,"ca_certificate":"nosuch"}})"),
       400, "/network/0/tls/ca_certificate"},
      {"PUT", "/api/collector-config",
       network(R"({"type":"udp","addr":"127.0.0.1","port":)" + udp +
               R"(},{"type":"udp","addr":"127.0.0.1","port":)" + udp + "}"),
       400, "/network/1/port"},
      {"PUT", "/api/collector-config",
       network(R"({"type":"udp","addr":"0.0.0.0","port":)" + udp +
               R"(},{"type":"udp","addr":"127.0.0.1","port":)" + udp + "}"),
       400, "/network/1/port"},
      {"PUT", "/api/collector-config",
       network(R"({"type":"tcp","addr":"127.0.0.1","port":)" + udp +
               R"(},{"type":"tls","addr":"0.0.0.0","port":)" + udp +
               R"(,"tls":{"certificate":"c"}})"),
       400, "/network/1/port"},
      {"PUT", "/api/collector-config",
       network(R"({"type":"tcp","addr":"0.0.0.0","port":)" + std::to_string(api_port) + "}"),
       400, "/network/0/port"},
      // SQL that does not parse, run as the report would run it.
      {"POST", "/api/report", R"({"type":0,"template":"badsql"})", 400, "cmd_pre"},
      // Changes that would change nothing, and a resume that would skip every message.
      {"PUT", "/api/originators", R"({"originators":[{I}]})", 400, "\"parser\" or \"enabled\""},
      {"PUT", "/api/feature-state?id={F}", R"({"suspended":false})", 400, "\"suspended\""},
      {"PUT", "/api/feature-state?id=" + sh, R"({"suspended":false,"from":"9999-12-31T23:59:59"})",
       400, "\"from\""},
      // An originator is the sender it stands for.
      {"PUT", "/api/originator?index={I}", R"({"index":{I},"id":"10.0.0.99"})", 400, "\"id\""},
  };
  Post("/api/report-template",
       R"({"name":"badsql","collector":{"cmd_pre":"CREATE TABLE t(a); SELEC * FROM t;"}})");
  {
    // The port another program holds.
    const std::uint16_t other = brd_test::FreeTcpPort();
    brd_test::HeldTcpPort taken(other);
    ASSERT_TRUE(taken.Held());
    const Row row{"PUT", "/api/server-config", with("/ui/port", other), 400, "ui.port"};
    const std::string before = Stored();
    const HttpResult r = Send(row);
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_NE(ApiErrorOf(r).message.find("ui.port"), std::string::npos) << r.body;
    EXPECT_TRUE(Stored() == before);
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.method) + " " + Fill(row.target).substr(0, 120) + " " +
                 Fill(row.body).substr(0, 160));
    const std::string before = Stored();
    const HttpResult r = Send(row);
    EXPECT_EQ(r.status, row.status) << r.body;
    EXPECT_NE(ApiErrorOf(r).message.find(row.named), std::string::npos) << r.body;
    const std::string after = Stored();
    EXPECT_TRUE(after == before) << "stored by the refused request:\n" << Changed(before, after);
    EXPECT_EQ(Port(), api_port) << "the API moved";
    EXPECT_EQ(Call(sid_, "GET", "/api/general").status, 200) << "the API is gone";
  }
  // Taken: a change of the API's settings on its own port (whose socket the restart keeps)
  // and listeners that share no port. The API answers on its port afterwards.
  {
    const HttpResult r = Call(sid_, "PUT", "/api/server-config", with("/ui/agent_name", "Other/1"));
    EXPECT_EQ(r.status, 204) << r.body;
    // Once applied (the listener is replaced after the reply; a request meanwhile may find
    // none, or the old one on its way out).
    EXPECT_TRUE(ConfigInEffect());
    EXPECT_EQ(Port(), api_port) << "the API did not come back on its port";
    EXPECT_EQ(Call(sid_, "GET", "/api/general").status, 200) << "the API is gone";
    const HttpResult listeners = Call(
        sid_, "PUT", "/api/collector-config",
        network(R"({"type":"udp","addr":"127.0.0.1","port":)" + udp +
                R"(},{"type":"tcp","addr":"127.0.0.1","port":)" + udp + "}"));
    EXPECT_EQ(listeners.status, 204) << listeners.body;
  }
  // The running features still run, with their references.
  for (const std::string& id : {se, sh}) {
    const json::value feature = json::parse(Call(sid_, "GET", "/api/feature?id=" + id).body);
    EXPECT_EQ(json::serialize(feature.at("suspended")), "false") << id;
  }
  const auto lines = log.Lines();
  for (const std::string& line : lines) EXPECT_NE(line.rfind("E ", 0), 0u) << line;
}

// A change of one originator changes the members its body holds and keeps every other one: a
// parser left out stays the record's (its messages stay in view), so does "enabled", and so do
// the name and the description.
TEST_F(ApiWritesTest, AnOriginatorChangeKeepsWhatItsBodyLeavesOut) {
  ASSERT_FALSE(HasFatalFailure());
  const std::string index = ids_["{I}"];
  const std::string target = "/api/originator?index=" + index;
  auto stored = [&] {
    const json::value list = json::parse(Call(sid_, "GET", "/api/originators?ch=-1").body);
    for (const json::value& o : list.at("originators").as_array())
      if (json::serialize(o.at("index")) == index) return o;
    ADD_FAILURE() << "no originator " << index;
    return json::value();
  };
  const std::string p = ids_["{P}"];
  ASSERT_EQ(Call(sid_, "PUT", target,
                 R"({"index":)" + index + R"(,"id":"10.0.0.1","name":"n","description":"d",)"
                 R"("enabled":false,"parser":)" + p + "}")
                .status,
            204);
  const json::value full = stored();
  for (const std::string& member : std::vector<std::string>{
           R"("name":"n")", R"("description":"d")", R"("enabled":false)", R"("parser":)" + p}) {
    SCOPED_TRACE(member);
    // Only the id, then the id with one member sent as stored.
    ASSERT_EQ(Call(sid_, "PUT", target, R"({"index":)" + index + R"(,"id":"10.0.0.1"})").status,
              204);
    EXPECT_EQ(json::serialize(stored()), json::serialize(full));
    ASSERT_EQ(Call(sid_, "PUT", target,
                   R"({"index":)" + index + R"(,"id":"10.0.0.1",)" + member + "}")
                  .status,
              204);
    EXPECT_EQ(json::serialize(stored()), json::serialize(full));
  }
  // One member changed: only that one moves.
  ASSERT_EQ(Call(sid_, "PUT", target, R"({"index":)" + index + R"(,"id":"10.0.0.1","enabled":true})")
                .status,
            204);
  json::value expected = full;
  expected.as_object()["enabled"] = true;
  const json::value now = stored();
  EXPECT_EQ(json::serialize(now.at("enabled")), "true");
  for (const char* key : {"name", "description", "parser", "id"})
    EXPECT_EQ(json::serialize(now.at(key)), json::serialize(full.at(key))) << key;

  // A group's change likewise keeps its description and its members.
  const std::string group = ids_["{G}"];
  ASSERT_EQ(Call(sid_, "PUT", "/api/group?id=" + group,
                 R"({"id":)" + group + R"(,"name":"g1","description":"d","originators":[)" + index +
                     "]}")
                .status,
            204);
  auto group_now = [&] {
    const json::value list = json::parse(Call(sid_, "GET", "/api/groups?ch=-1").body);
    for (const json::value& g : list.at("groups").as_array())
      if (json::serialize(g.at("id")) == group) return json::serialize(g);
    return std::string("none");
  };
  const std::string kept = group_now();
  ASSERT_NE(kept.find("\"d\""), std::string::npos) << kept;
  ASSERT_EQ(Call(sid_, "PUT", "/api/group?id=" + group, R"({"id":)" + group + R"(,"name":"g1"})")
                .status,
            204);
  EXPECT_EQ(group_now(), kept);
}

// Two Administrators change the same originators at the same moment, each its parser and
// "enabled" together: the record ends as one of them wrote it, never with the parser of one and
// "enabled" of the other.
TEST_F(ApiWritesTest, TwoWritersOfOneOriginatorEndInOneOfTheTwoWrites) {
  ASSERT_FALSE(HasFatalFailure());
  const std::string index = ids_["{I}"];
  const std::string p1 = ids_["{P}"];
  const std::string p2 = Id(Post("/api/parser", brd_test::ParserBody(R"("name":"p2")")), "id");
  const std::string second = Login("admin");
  const std::string a = R"({"originators":[)" + index + R"(],"parser":)" + p1 + R"(,"enabled":true})";
  const std::string b = R"({"originators":[)" + index + R"(],"parser":)" + p2 + R"(,"enabled":false})";
  const std::string one = "{\"index\":" + index + ",\"id\":\"10.0.0.1\",\"parser\":" + p1 + ",\"enabled\":true}";
  const std::string other = "{\"index\":" + index + ",\"id\":\"10.0.0.1\",\"parser\":" + p2 + ",\"enabled\":false}";
  auto state = [&] {
    const json::value list = json::parse(Call(sid_, "GET", "/api/originators?ch=-1").body);
    for (const json::value& o : list.at("originators").as_array())
      if (json::serialize(o.at("index")) == index)
        return json::serialize(o.at("parser")) + "/" + json::serialize(o.at("enabled"));
    return std::string("none");
  };
  const std::set<std::string> written = {p1 + "/true", p2 + "/false"};
  // The bulk change of both members raced 200 rounds, the change of the one record 100.
  for (const auto& [target, first, then, rounds] :
       {std::tuple{std::string("/api/originators"), a, b, 200},
        std::tuple{"/api/originator?index=" + index, one, other, 100}}) {
    for (int round = 0; round < rounds; ++round) {
      // Each round from the state neither writes.
      ASSERT_EQ(Call(sid_, "PUT", "/api/originators",
                     R"({"originators":[)" + index + R"(],"parser":)" + p1 + R"(,"enabled":false})")
                    .status,
                204);
      std::thread racer([&, target = target, then = then] {
        EXPECT_EQ(Call(second, "PUT", target, then).status, 204);
      });
      EXPECT_EQ(Call(sid_, "PUT", target, first).status, 204);
      racer.join();
      const std::string end = state();
      ASSERT_EQ(written.count(end), 1u) << target << " round " << round << ": " << end;
    }
  }
}

}  // namespace
