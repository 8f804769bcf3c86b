#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "core/core_common.h"
#include "features/feature_cfg.h"
#include "server/feature_files.h"
#include "server/server.h"
#include "tests/support/api_server.h"
#include "tests/support/files.h"
#include "tests/support/run_tool.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using brd_test::HttpResult;
using brd_test::ReadText;
using brd_test::RunTool;
using brd_test::WriteText;

// The "code" of an error reply, or -1 when the reply is not one.
int ErrorCode(const HttpResult& r) {
  if (r.status < 400) return -1;
  boost::system::error_code ec;
  const json::value v = json::parse(r.body, ec);
  if (ec || !v.is_object() || !v.as_object().contains("code")) return -1;
  return static_cast<int>(v.at("code").to_number<std::int64_t>());
}

// `jq -c FILTER FILE`, its output without the final newline.
std::string Jq(const std::string& filter, const fs::path& file) {
  auto r = RunTool({"jq", "-c", filter, file.string()});
  EXPECT_EQ(r.exit_code, 0) << filter << " " << file;
  if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return r.out;
}

fs::path ConfigFile(std::int64_t id) {
  return core::GetFeatureConfigsDir(true) / (std::to_string(id) + ".json");
}
fs::path StateFile(std::int64_t id) {
  return core::GetFeatureStoreDir(true) / (std::to_string(id) + ".json");
}

class ApiFeatureTest : public brd_test::ApiServerTest {
 protected:
  void SetUp() override {
    ApiServerTest::SetUp();
    StartApiServer();
    admin_ = Login("admin");
  }
  HttpResult Admin(const std::string& method, const std::string& target,
                   std::optional<std::string> body = std::nullopt) {
    return Call(admin_, method, target, std::move(body));
  }
  std::string admin_;
};

TEST_F(ApiFeatureTest, IdParameter) {
  WriteText(ConfigFile(12), R"({"name":"twelve"})");
  struct Case {
    const char* id;
    int code;  // 0: addresses feature 12
  };
  const Case cases[] = {{"0", 22}, {"-4", 22}, {"abc", 22}, {"", 22}, {"12abc", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const std::string q = std::string("?id=") + c.id;
    if (c.code != 0) {
      EXPECT_EQ(ErrorCode(Admin("GET", "/api/feature" + q)), c.code);
      EXPECT_EQ(ErrorCode(Admin("PUT", "/api/feature" + q, "{}")), c.code);
      EXPECT_EQ(ErrorCode(Admin("DELETE", "/api/feature" + q)), c.code);
      EXPECT_EQ(ErrorCode(Admin("GET", "/api/feature-state" + q)), c.code);
      EXPECT_EQ(ErrorCode(Admin("PUT", "/api/feature-state" + q, R"({"suspended":true})")),
                c.code);
    } else {
      EXPECT_EQ(Admin("GET", "/api/feature" + q).body, R"({"name":"twelve"})");
      EXPECT_EQ(Admin("PUT", "/api/feature-state" + q, R"({"suspended":true})").status, 204);
      EXPECT_EQ(ReadText(ConfigFile(12)), R"({"name":"twelve","suspended":true})");
    }
  }
  EXPECT_EQ(ErrorCode(Admin("GET", "/api/feature")), 22) << "missing";
  EXPECT_EQ(ErrorCode(Admin("GET", "/api/feature?id")), 22) << "without a value";
  // Nothing but feature 12 was ever written.
  EXPECT_EQ(std::distance(fs::directory_iterator(core::GetFeatureConfigsDir(true)), {}), 1);
}

TEST_F(ApiFeatureTest, CreateReadChangeDelete) {
  HttpResult posted =
      Admin("POST", "/api/feature", R"({ "name" : "one", "kind" : "WF", "active" : false })");
  ASSERT_EQ(posted.status, 200) << posted.body;
  const json::value reply = json::parse(posted.body);
  ASSERT_EQ(reply.as_object().size(), 1u);
  const std::int64_t id = reply.at("id").as_int64();
  EXPECT_EQ(posted.body, "{\"id\":" + std::to_string(id) + "}");
  EXPECT_EQ(ReadText(ConfigFile(id)), R"({"name":"one","kind":"WF","active":false})")
      << "compact text";
  EXPECT_EQ(Admin("GET", "/api/feature?id=" + std::to_string(id)).body,
            R"({"name":"one","kind":"WF","active":false})");

  EXPECT_EQ(Admin("PUT", "/api/feature?id=" + std::to_string(id),
                  R"({"name":"uno","kind":"WF","exp":{"dir":"x"}})")
                .status,
            204);
  EXPECT_EQ(ReadText(ConfigFile(id)), R"({"name":"uno","kind":"WF","exp":{"dir":"x"}})");

  // An array is no feature: the manager could never read it.
  HttpResult array = Admin("POST", "/api/feature", "[1, 2]");
  EXPECT_EQ(array.status, 400) << array.body;

  // Bodies the request handling refuses write nothing.
  for (const char* body : {"{broken", "\"text\"", "5", "true", "null"})
    EXPECT_EQ(Admin("POST", "/api/feature", body).status, 400) << body;
  for (const char* body : {"{broken", "5", "false", "null"})
    EXPECT_EQ(Admin("PUT", "/api/feature?id=77", body).status, 400) << body;
  EXPECT_FALSE(fs::exists(ConfigFile(77)));
  EXPECT_EQ(std::distance(fs::directory_iterator(core::GetFeatureConfigsDir(true)), {}), 1);

  HttpResult list = Admin("GET", "/api/features");
  ASSERT_EQ(list.status, 200);
  const json::array features = json::parse(list.body).as_array();
  ASSERT_EQ(features.size(), 1u) << list.body;
  EXPECT_EQ(features[0].at(0).as_int64(), id);
  EXPECT_EQ(features[0].at(1).at("name"), "uno");
  EXPECT_EQ(features[0].at(1).at("kind"), "WF");

  // Without a state file, then unknown.
  EXPECT_EQ(Admin("DELETE", "/api/feature?id=" + std::to_string(id)).status, 204);
  EXPECT_FALSE(fs::exists(ConfigFile(id)));
  EXPECT_EQ(ErrorCode(Admin("DELETE", "/api/feature?id=" + std::to_string(id))), 2);
  // With one: both go.
  const std::int64_t array_id =
      json::parse(Admin("POST", "/api/feature", R"({"name":"two","kind":"WF"})").body).at("id").as_int64();
  WriteText(StateFile(array_id), R"({"ll":1})");
  EXPECT_EQ(Admin("DELETE", "/api/feature?id=" + std::to_string(array_id)).status, 204);
  EXPECT_FALSE(fs::exists(StateFile(array_id)));
  EXPECT_FALSE(fs::exists(ConfigFile(array_id)));
}

TEST_F(ApiFeatureTest, FeatureListSkipsWhatIsNotAFeature) {
  EXPECT_EQ(Admin("GET", "/api/features").body, "[]");
  const fs::path dir = core::GetFeatureConfigsDir(true);
  struct File {
    const char* name;
    const char* text;
  };
  const File files[] = {
      {"5.json", R"({"name":"five"})"},   {"5.bak", R"({"name":"backup"})"},
      {"0.json", R"({"name":"zero"})"},   {"-3.json", R"({"name":"minus"})"},
      {"7.json", R"([{"name":"x"}])"},    {"8.json", R"({"name":)"},
      {"abc.json", R"({"name":"abc"})"},  {"0012.txt", "not read"},
      {"12.json", R"({"name":"twelve","active":true,"exp":{"a":1}})"},
      {"30.txt", R"({"name":"no file 30.json"})"},
  };
  for (const File& f : files) WriteText(dir / f.name, f.text);
  fs::create_directory(dir / "40");  // a folder whose number names no file

  HttpResult list = Admin("GET", "/api/features");
  ASSERT_EQ(list.status, 200);
  std::map<std::int64_t, std::string> names;
  const json::value listed = json::parse(list.body);
  for (const json::value& e : listed.as_array())
    names[e.at(0).as_int64()] = std::string(e.at(1).at("name").as_string());
  const std::map<std::int64_t, std::string> want = {{5, "five"}, {12, "twelve"}};
  EXPECT_EQ(names, want) << list.body;

  std::map<std::int64_t, feature::Cfg> direct;
  ASSERT_TRUE(core::EnumFeatures(dir, direct));
  ASSERT_EQ(direct.size(), 2u);
  EXPECT_TRUE(direct.at(12).active);
  EXPECT_FALSE(core::EnumFeatures(dir / "missing", direct)) << "an unlistable folder";
}

TEST_F(ApiFeatureTest, SuspendAndResume) {
  const std::string target = "/api/feature-state?id=9";
  auto put = [&](const std::string& body) { return Admin("PUT", target, body); };
  WriteText(ConfigFile(9), R"({"name":"nine","exp":{"dir":"d"}})");
  WriteText(StateFile(9), R"({"fit":7,"ll":5,"x":"y"})");

  // Suspend appends the key; a second suspend leaves the same text.
  EXPECT_EQ(put(R"({"suspended":true})").status, 204);
  EXPECT_EQ(Jq(".", ConfigFile(9)), R"({"name":"nine","exp":{"dir":"d"},"suspended":true})");
  const std::string once = ReadText(ConfigFile(9));
  EXPECT_EQ(put(R"({"suspended":true})").status, 204);
  EXPECT_EQ(ReadText(ConfigFile(9)), once);
  EXPECT_EQ(Jq(".", StateFile(9)), R"({"fit":7,"ll":5,"x":"y"})") << "suspend keeps the state";

  // Resume from a time: the state is replaced by "ll" one microsecond before it.
  EXPECT_EQ(put(R"({"suspended":false,"from":"2024-05-01T13:45:00"})").status, 204);
  EXPECT_EQ(Jq(".", StateFile(9)), R"({"ll":1714571099999999})");
  EXPECT_EQ(Jq(".suspended", ConfigFile(9)), "false");
  EXPECT_EQ(Jq("keys_unsorted", ConfigFile(9)), R"(["name","exp","suspended"])") << "in place";

  // Resume with an empty "from": "ll" goes, the rest stays in order.
  WriteText(StateFile(9), R"({"fit":7,"ll":5,"x":"y"})");
  EXPECT_EQ(put(R"({"suspended":false,"from":""})").status, 204);
  EXPECT_EQ(Jq(".", StateFile(9)), R"({"fit":7,"x":"y"})");

  // Without "from" the state is not touched.
  WriteText(StateFile(9), R"({"ll":5})");
  EXPECT_EQ(put(R"({"suspended":true})").status, 204);
  EXPECT_EQ(put(R"({"suspended":false})").status, 204);
  EXPECT_EQ(Jq(".", StateFile(9)), R"({"ll":5})");
  EXPECT_EQ(Jq(".suspended", ConfigFile(9)), "false");

  // Refusals write nothing.
  EXPECT_EQ(put(R"({"suspended":true})").status, 204);
  const std::string config = ReadText(ConfigFile(9));
  struct Refusal {
    const char* body;
    int code;
  };
  const Refusal refusals[] = {
      {R"({"suspended":"false"})", 22},
      {R"({"from":""})", 22},
      {R"([false])", 22},
      {R"({"suspended":false,"from":"2024-13-01T00:00:00"})", 22},
      {R"({"suspended":false,"from":"yesterday"})", 22},
      {R"({"suspended":false,"from":12})", 22},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.body);
    EXPECT_EQ(ErrorCode(put(r.body)), r.code);
    EXPECT_EQ(ReadText(ConfigFile(9)), config);
    EXPECT_EQ(ReadText(StateFile(9)), R"({"ll":5})");
  }

  // A state that is not an object is refused on an empty "from".
  WriteText(StateFile(9), "[1]");
  EXPECT_EQ(ErrorCode(put(R"({"suspended":false,"from":""})")), 22);
  EXPECT_EQ(ReadText(ConfigFile(9)), config);
}

TEST_F(ApiFeatureTest, ResumeEdgeCases) {
  auto put = [&](std::int64_t id, const std::string& body) {
    return Admin("PUT", "/api/feature-state?id=" + std::to_string(id), body);
  };
  // An empty "from" without a state file only clears "suspended".
  WriteText(ConfigFile(3), R"({"suspended":true,"name":"three"})");
  EXPECT_EQ(put(3, R"({"suspended":false,"from":""})").status, 204);
  EXPECT_EQ(ReadText(ConfigFile(3)), R"({"suspended":false,"name":"three"})");
  EXPECT_FALSE(fs::exists(StateFile(3)));

  // A configuration that is an array: suspend leaves it as it is, resume refuses it.
  WriteText(ConfigFile(4), R"([ "a" ])");
  EXPECT_EQ(put(4, R"({"suspended":true})").status, 204);
  EXPECT_EQ(ReadText(ConfigFile(4)), R"([ "a" ])");
  EXPECT_EQ(ErrorCode(put(4, R"({"suspended":false})")), 22);
  EXPECT_EQ(ReadText(ConfigFile(4)), R"([ "a" ])");

  // A feature without configuration is none: its state is not written.
  EXPECT_EQ(ErrorCode(put(5, R"({"suspended":false,"from":"1970-01-01T00:00:01"})")), 2);
  EXPECT_FALSE(fs::exists(StateFile(5)));
  EXPECT_EQ(ErrorCode(put(6, R"({"suspended":true})")), 2);

  EXPECT_EQ(ErrorCode(Admin("GET", "/api/feature-state?id=5")), 2);
  EXPECT_EQ(ErrorCode(Admin("GET", "/api/feature-state?id=6")), 2);
}

// A feature that runs from a change on (created, changed or resumed active and not suspended)
// and has no position yet gets the moment of that change as its start, in its state file before
// its configuration: it exports every message from then on, however late the server starts
// it. A position that is there is kept. (A program feature without its program: the server's
// own feature manager cannot start it, so it never writes these state files itself.)
TEST_F(ApiFeatureTest, AFeatureThatRunsStartsWhenItIsCreatedOrActivated) {
  const auto now = [] {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  // A feature that can start: its program and parameters are there.
  const std::string runs =
      R"({"name":"r","kind":"EC","active":true,"suspended":false,)"
      R"("exp":{"file":"/bin/true","parameters":[{"filter":"","format":"x"}]}})";
  struct Case {
    const char* name;
    const char* config;  // before the request; null: none
    const char* state;   // before the request; null: none
    const char* method;
    const char* body;  // the configuration sent, or the feature-state body
    // The state after it: "" none, "now" {"ll": the request's time - 1}, else {...} where
    // "NOW" stands for that number.
    std::string after;
  };
  const Case cases[] = {
      {"created running", nullptr, nullptr, "POST", runs.c_str(), "now"},
      {"created suspended", nullptr, nullptr, "POST",
       R"({"name":"r","kind":"EC","active":true,"suspended":true})", ""},
      {"created without active", nullptr, nullptr, "POST",
       R"({"name":"r","kind":"EC","suspended":false,)"
       R"("exp":{"file":"/bin/true","parameters":[{"filter":"","format":"x"}]}})",
       ""},
      {"changed to active", R"({"name":"x"})", nullptr, "PUT", runs.c_str(), "now"},
      {"changed, with a position", R"({"name":"x"})", R"({"ll":5,"fit":7})", "PUT",
       runs.c_str(), R"({"ll":5,"fit":7})"},
      {"changed, state without ll", R"({"name":"x"})", R"({"fit":7,"x":"y"})", "PUT",
       runs.c_str(), R"({"fit":7,"x":"y","ll":NOW})"},
      // The handler leaves a state that is not an object alone; the feature manager, which
      // starts the feature at once, then writes its own, so only the reply is checked here.
      {"changed, state not an object", R"({"name":"x"})", "[1]", "PUT", runs.c_str(), "*"},
      {"changed to inactive", R"({"name":"x"})", nullptr, "PUT",
       R"({"name":"r","kind":"EC","active":false,"suspended":false})", ""},
      {"resumed", R"({"active":true,"suspended":true})", nullptr, "RESUME",
       R"({"suspended":false})", "now"},
      {"resumed, with a position", R"({"active":true,"suspended":true})",
       R"({"ll":5})", "RESUME", R"({"suspended":false})", R"({"ll":5})"},
      {"resumed from now", R"({"active":true,"suspended":true})",
       R"({"fit":7,"ll":5})", "RESUME", R"({"suspended":false,"from":""})",
       R"({"fit":7,"ll":NOW})"},
      {"resumed from a time", R"({"active":true,"suspended":true})", nullptr,
       "RESUME", R"({"suspended":false,"from":"2024-05-01T13:45:00"})",
       R"({"ll":1714571099999999})"},
  };
  std::int64_t next = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::int64_t id = ++next;
    if (c.config != nullptr) WriteText(ConfigFile(id), c.config);
    if (c.state != nullptr) WriteText(StateFile(id), c.state);
    const std::int64_t before = now();
    HttpResult r;
    if (std::string(c.method) == "POST") {
      r = Admin("POST", "/api/feature", c.body);
      ASSERT_EQ(r.status, 200) << r.body;
      id = json::parse(r.body).at("id").as_int64();
    } else if (std::string(c.method) == "PUT") {
      r = Admin("PUT", "/api/feature?id=" + std::to_string(id), c.body);
      EXPECT_EQ(r.status, 204) << r.body;
    } else {
      r = Admin("PUT", "/api/feature-state?id=" + std::to_string(id), c.body);
      EXPECT_EQ(r.status, 204) << r.body;
    }
    const std::int64_t after = now();
    if (c.after.empty()) {
      EXPECT_FALSE(fs::exists(StateFile(id)));
      continue;
    }
    ASSERT_TRUE(fs::exists(StateFile(id)));
    if (c.after == "*") continue;
    const std::string text = ReadText(StateFile(id));
    if (c.after != "now" && c.after.find("NOW") == std::string::npos) {
      EXPECT_EQ(text, c.after);
      continue;
    }
    const json::value state = json::parse(text);
    const std::int64_t ll = state.at("ll").as_int64();
    EXPECT_GE(ll, before - 1);
    EXPECT_LE(ll, after - 1);
    std::string want = c.after == "now" ? R"({"ll":NOW})" : c.after;
    want.replace(want.find("NOW"), 3, std::to_string(ll));
    EXPECT_EQ(text, want);
  }
}

TEST_F(ApiFeatureTest, RightsAndSessions) {
  WriteText(ConfigFile(21), R"({"name":"x"})");
  HttpResult none = Call("", "GET", "/api/features");
  EXPECT_EQ(none.status, 401);
  EXPECT_EQ(Call("", "PUT", "/api/feature?id=21", "{}").status, 401);
  const std::string observer = Login("observer");
  EXPECT_EQ(Call(observer, "PUT", "/api/feature?id=21", R"({"name":"y"})").status, 403);
  EXPECT_EQ(Call(observer, "POST", "/api/feature", "{}").status, 403);
  EXPECT_EQ(Call(observer, "DELETE", "/api/feature?id=21").status, 403);
  EXPECT_EQ(Call(observer, "PUT", "/api/feature-state?id=21", R"({"suspended":true})").status,
            403);
  EXPECT_EQ(ReadText(ConfigFile(21)), R"({"name":"x"})");
  EXPECT_EQ(Call(observer, "GET", "/api/feature?id=21").status, 200);
  EXPECT_EQ(Call(observer, "GET", "/api/features").status, 200);
  const std::string op = Login("operator");
  EXPECT_EQ(Call(op, "PUT", "/api/feature-state?id=21", R"({"suspended":true})").status, 204);
  EXPECT_EQ(Call(op, "GET", "/api/feature-state?id=21").body, "{}") << "no state file yet";
}

// Between its creation and its first pass a feature has no state file: that is the state of a
// feature without a position, not an error. Only an id without a feature is one, said as such.
TEST_F(ApiFeatureTest, StateBeforeTheFirstPassAndOfAnUnknownFeature) {
  // Suspended, so the server's own feature manager writes no state file meanwhile.
  HttpResult posted =
      Admin("POST", "/api/feature", R"({"name":"new","kind":"WF","suspended":true})");
  ASSERT_EQ(posted.status, 200) << posted.body;
  const std::int64_t id = json::parse(posted.body).at("id").as_int64();
  const HttpResult state = Admin("GET", "/api/feature-state?id=" + std::to_string(id));
  EXPECT_EQ(state.status, 200) << state.body;
  EXPECT_EQ(state.body, "{}");
  EXPECT_FALSE(fs::exists(StateFile(id)));

  const HttpResult unknown = Admin("GET", "/api/feature-state?id=" + std::to_string(id + 1));
  EXPECT_EQ(unknown.status, 404) << unknown.body;
  const brd_test::ApiError error = brd_test::ApiErrorOf(unknown);
  EXPECT_EQ(error.code, 2) << unknown.body;
  EXPECT_EQ(error.message, "No feature has the id " + std::to_string(id + 1) + ".");
}

// Posts from many threads at once never share an id or replace a file.
TEST_F(ApiFeatureTest, ConcurrentPostsGetDistinctIds) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 50;
  const fs::path dir = core::GetFeatureConfigsDir(true);
  std::vector<std::vector<std::int64_t>> feature_ids(kThreads), tab_ids(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        ui::Server::Context context;
        context.user = "admin";
        for (int i = 0; i < kPerThread; ++i) {
          const json::value body = {{"name", std::to_string(t) + "-" + std::to_string(i)}};
          auto id = Server().APIPostFeature(dir, body);
          if (id) feature_ids[t].push_back(*id);
          auto tab = Server().APIPostViewerTab(context, body);
          if (tab) tab_ids[t].push_back(json::parse(*tab).at("id").as_int64());
        }
      });
  }
  std::set<std::int64_t> features, tabs;
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(feature_ids[t].size(), std::size_t{kPerThread});
    ASSERT_EQ(tab_ids[t].size(), std::size_t{kPerThread});
    features.insert(feature_ids[t].begin(), feature_ids[t].end());
    tabs.insert(tab_ids[t].begin(), tab_ids[t].end());
  }
  EXPECT_EQ(features.size(), std::size_t{kThreads * kPerThread});
  EXPECT_EQ(tabs.size(), std::size_t{kThreads * kPerThread});
  // Every post has its own file, holding what it posted.
  std::map<std::int64_t, feature::Cfg> listed;
  ASSERT_TRUE(core::EnumFeatures(dir, listed));
  EXPECT_EQ(listed.size(), std::size_t{kThreads * kPerThread});
  std::set<std::string> names;
  for (const auto& [id, cfg] : listed) names.insert(cfg.name);
  EXPECT_EQ(names.size(), std::size_t{kThreads * kPerThread});
  HttpResult list = Admin("GET", "/api/viewer-tabs");
  EXPECT_EQ(json::parse(list.body).as_array().size(), std::size_t{kThreads * kPerThread});
}

}  // namespace
