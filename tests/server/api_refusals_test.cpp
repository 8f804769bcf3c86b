// Refusals of the management API over real HTTP: every resource and verb of the resource table
// is sent a request without its parameters and one with unusable ones, and the names that must
// be unique are sent twice. Nothing the client sends may be answered with a server error; a
// refusal by a handler carries "code", "category" and a "message".

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "server/api_table.h"
#include "tests/support/api_server.h"

namespace {

using brd_test::ApiErrorOf;
using brd_test::HttpResult;
using core::ApiVerb;

const char* MethodOf(ApiVerb verb) {
  switch (verb) {
    case ApiVerb::kGet:
      return "GET";
    case ApiVerb::kPut:
    case ApiVerb::kPutReply:
      return "PUT";
    case ApiVerb::kDelete:
      return "DELETE";
    case ApiVerb::kPost:
      return "POST";
  }
  return "GET";
}

// Every query parameter a handler reads, each with a value it cannot use.
constexpr char kWrongQuery[] =
    "?id=abc&name=&ch=x&type=nosuch&addr=zz&port=0&tm=x&days=x&username=&timestamp=x"
    "&offset=x";

// Bodies with every member missing, with members of the wrong kinds, and bodies of the wrong
// kind altogether.
const std::vector<std::string>& WrongBodies() {
  static const std::vector<std::string> bodies = {
      "{}",
      R"({"id":"x","name":5,"value":[],"filter":"x","kind":-1,"keep_hours":0,"keep_gb":0,)"
      R"("startup":"sometimes","suspended":"yes","role":"God","password":1,"content":{},)"
      R"("from":"13","to":[],"ui":7,"format":7,"originators":"x","tm":"x"})",
      "[]",
      R"("text")",
  };
  return bodies;
}

class ApiRefusalsTest : public brd_test::ApiServerTest {
 protected:
  void SetUp() override {
    ApiServerTest::SetUp();
    StartApiServer();
    if (HasFatalFailure()) return;
    sid_ = Login("admin");
  }

  // No 5xx, and a handler's refusal (a JSON body) says what is wrong.
  void ExpectClientFault(const std::string& method, const std::string& target,
                         const std::optional<std::string>& body) {
    SCOPED_TRACE(method + " " + target + (body ? " " + *body : std::string()));
    const HttpResult r = Call(sid_, method, target, body);
    ASSERT_NE(r.status, 0) << "no reply";
    EXPECT_LT(r.status, 500) << r.body;
    if (r.status >= 400 && !r.body.empty() && r.status != 403) {
      const brd_test::ApiError error = ApiErrorOf(r);
      EXPECT_NE(error.code, -1) << r.body;
      EXPECT_FALSE(error.category.empty()) << r.body;
      EXPECT_FALSE(error.message.empty()) << r.body;
    }
  }

  void Sweep(const std::vector<ApiVerb>& verbs);

  std::string sid_;
};

// Every row of the resource table with the verbs given, each request without its parameters
// and with unusable ones; four clients at a time, as the sweep is long.
void ApiRefusalsTest::Sweep(const std::vector<ApiVerb>& verbs) {
  struct Sent {
    std::string method, target;
    std::optional<std::string> body;
  };
  std::vector<Sent> requests;
  for (const core::ApiRow& row : core::ApiResourceTable()) {
    if (std::find(verbs.begin(), verbs.end(), row.verb) == verbs.end()) continue;
    const std::string method = MethodOf(row.verb);
    const std::string target = "/api/" + std::string(row.resource);
    for (const std::string& query : {std::string(), std::string(kWrongQuery)}) {
      if (method == "GET" || method == "DELETE") {
        requests.push_back({method, target + query, std::nullopt});
        continue;
      }
      for (const std::string& body : WrongBodies())
        requests.push_back({method, target + query, body});
    }
  }
  std::atomic<std::size_t> next{0};
  auto worker = [&] {
    for (std::size_t n = next++; n < requests.size(); n = next++)
      ExpectClientFault(requests[n].method, requests[n].target, requests[n].body);
  };
  std::vector<std::thread> clients;
  for (int i = 0; i < 4; ++i) clients.emplace_back(worker);
  for (std::thread& t : clients) t.join();
  // After all of that the API is still there for the account that sent it.
  EXPECT_EQ(Call(sid_, "GET", "/api/general").status, 200);
}

TEST_F(ApiRefusalsTest, NoGetOrDeleteOfTheResourceTableIsAServerError) {
  Sweep({ApiVerb::kGet, ApiVerb::kDelete});
}

TEST_F(ApiRefusalsTest, NoPostOfTheResourceTableIsAServerError) { Sweep({ApiVerb::kPost}); }

TEST_F(ApiRefusalsTest, NoPutOfTheResourceTableIsAServerError) {
  Sweep({ApiVerb::kPut, ApiVerb::kPutReply});
}

TEST_F(ApiRefusalsTest, NamesThatExistAreConflicts) {
  struct Case {
    const char* target;
    const char* body;
  };
  const Case cases[] = {
      {"/api/secret", R"({"name":"db","description":"","value":"pw"})"},
      {"/api/user", R"({"user":{"username":"bob","full_name":"Bob","role":"Operator"},"password":"pw-1"})"},
      {"/api/group", R"({"name":"routers"})"},
      {"/api/fl", R"({"name":"blocked","content":"x\r\n"})"},
      {"/api/view-preset", R"({"name":"mine"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const HttpResult first = Call(sid_, "POST", c.target, c.body);
    ASSERT_LT(first.status, 300) << first.body;
    const HttpResult again = Call(sid_, "POST", c.target, c.body);
    EXPECT_EQ(again.status, 409) << again.body;
    const brd_test::ApiError error = ApiErrorOf(again);
    EXPECT_NE(error.code, -1) << again.body;
    EXPECT_FALSE(error.category.empty()) << again.body;
    EXPECT_FALSE(error.message.empty()) << again.body;
  }
}

// The refusals the sweep meets most, each with the status and the name the message gives.
TEST_F(ApiRefusalsTest, RefusalsNameWhatIsWrong) {
  struct Case {
    const char* method;
    const char* target;
    std::optional<std::string> body;
    int status;
    const char* named;  // a text the message holds
  };
  const Case cases[] = {
      {"GET", "/api/feature", std::nullopt, 400, "\"id\""},
      {"GET", "/api/feature?id=abc", std::nullopt, 400, "\"id\""},
      {"GET", "/api/feature?id=123456789", std::nullopt, 404, "feature?id=123456789"},
      {"GET", "/api/groups", std::nullopt, 400, "\"ch\""},
      {"GET", "/api/preference", std::nullopt, 400, "\"name\""},
      {"DELETE", "/api/secret", std::nullopt, 400, "\"name\""},
      {"POST", "/api/secret", "{}", 400, "\"name\""},
      {"POST", "/api/secret", R"({"name":"x"})", 400, "\"value\""},
      {"PUT", "/api/storage-limits", R"({"keep_hours":0,"keep_gb":0})", 400, "\"keep_hours\""},
      {"PUT", "/api/storage-limits", R"({"keep_hours":24,"keep_gb":0})", 400, "\"keep_gb\""},
      {"PUT", "/api/collector-state", R"({"startup":"sometimes"})", 400, "\"startup\""},
      {"PUT", "/api/feature-state?id=5", R"({"suspended":"yes"})", 400, "\"suspended\""},
      {"GET", "/api/tls-names-known?addr=127.0.0.1&port=6514", std::nullopt, 404,
       "tls-names-known"},
      {"GET", "/api/tls-names-known?addr=127.0.0.1", std::nullopt, 400, "\"port\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    const HttpResult r = Call(sid_, c.method, c.target, c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    const brd_test::ApiError error = ApiErrorOf(r);
    EXPECT_NE(error.code, -1) << r.body;
    EXPECT_NE(error.message.find(c.named), std::string::npos) << r.body;
  }
}

}  // namespace
