#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "core/core_common.h"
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

int ErrorCodeOf(const HttpResult& r) {
  if (r.status < 400) return -1;
  boost::system::error_code ec;
  const json::value v = json::parse(r.body, ec);
  if (ec || !v.is_object() || !v.as_object().contains("code")) return -1;
  return static_cast<int>(v.at("code").to_number<std::int64_t>());
}

// Every file below `root` (relative, sorted), leaving out `skip` and what lies below it.
std::vector<std::string> FilesBelow(const fs::path& root, const fs::path& skip) {
  std::vector<std::string> files;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    if (it->path() == skip) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) files.push_back(fs::relative(it->path(), root).string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

class ApiViewTest : public brd_test::ApiServerTest {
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
  // The admin account's profile folder, spelled out rather than asked of the server.
  static fs::path AdminProfile() { return brd_test::DataDir() / "users" / "profiles" / "61646d696e"; }
  static fs::path AdminTabs() { return AdminProfile() / "viewer-tabs"; }
  std::string admin_;
};

std::vector<std::int64_t> TabIds(const HttpResult& r) {
  std::vector<std::int64_t> ids;
  const json::value list = json::parse(r.body);
  for (const json::value& tab : list.as_array()) ids.push_back(tab.at("id").as_int64());
  return ids;
}

TEST_F(ApiViewTest, TabListTakesOnlyTabsNamedByTheirId) {
  HttpResult empty = Admin("GET", "/api/viewer-tabs");
  ASSERT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body, "[]");
  struct File {
    const char* name;
    const char* text;
  };
  const File files[] = {
      {"30.json", R"({"id":30,"name":"thirty"})"}, {"20.json", R"({"id":20,"name":"twenty"})"},
      {"12.json", R"({"id":13})"},                 {"abc.json", R"({"id":0})"},
      {"0.json", R"({"id":0})"},                   {"-5.json", R"({"id":-5})"},
      {"40.json", R"([{"id":40}])"},               {"41.json", R"({"id":)"},
      {"007.json", R"({"id":7})"},                 {"50.bak", R"({"id":50})"},
      {"last-request.json", R"({"id":1})"},
  };
  for (const File& f : files) WriteText(AdminTabs() / f.name, f.text);
  WriteText(AdminTabs() / "7.json", R"({"id":7,"name":"seven"})");
  HttpResult list = Admin("GET", "/api/viewer-tabs");
  ASSERT_EQ(list.status, 200);
  // 007.json and 7.json name one file, which is listed once.
  EXPECT_EQ(TabIds(list), (std::vector<std::int64_t>{7, 20, 30})) << list.body;
  // Written by the tab writer: every key, in its order.
  const json::object first = json::parse(list.body).as_array()[0].as_object();
  EXPECT_EQ(first.begin()->key(), "id");
  EXPECT_EQ(first.at("name"), "seven");
  EXPECT_TRUE(first.contains("max_rows"));
}

TEST_F(ApiViewTest, TabLifecycle) {
  HttpResult posted = Admin("POST", "/api/viewer-tab", R"({"id":5,"name":"mine","max_rows":50})");
  ASSERT_EQ(posted.status, 200) << posted.body;
  const std::int64_t id = json::parse(posted.body).at("id").as_int64();
  EXPECT_NE(id, 5) << "the body's id is replaced";
  EXPECT_GT(id, 16000000000000000) << "100-ns ticks since 1970";
  EXPECT_EQ(posted.body, "{\"id\":" + std::to_string(id) + "}");
  const fs::path file = AdminTabs() / (std::to_string(id) + ".json");
  const json::value stored = json::parse(ReadText(file));
  EXPECT_EQ(stored.at("id").as_int64(), id);
  EXPECT_EQ(stored.at("max_rows").as_int64(), 50);
  EXPECT_FALSE(fs::exists(AdminTabs() / "5.json"));

  // A change replaces the file of the body's id with the normalised record.
  const std::string change =
      R"({"id":)" + std::to_string(id) + R"(,"name":"renamed","unknown":1})";
  EXPECT_EQ(Admin("PUT", "/api/viewer-tab", change).status, 204);
  const json::value changed = json::parse(ReadText(file));
  EXPECT_EQ(changed.at("name"), "renamed");
  EXPECT_FALSE(changed.as_object().contains("unknown"));
  EXPECT_EQ(TabIds(Admin("GET", "/api/viewer-tabs")), std::vector<std::int64_t>{id});

  EXPECT_EQ(Admin("DELETE", "/api/viewer-tab?id=" + std::to_string(id)).status, 204);
  EXPECT_FALSE(fs::exists(file));
  // A change of a deleted tab fails and makes no file.
  EXPECT_EQ(ErrorCodeOf(Admin("PUT", "/api/viewer-tab", change)), 2);
  EXPECT_FALSE(fs::exists(file));

  struct Case {
    const char* query;
    int code;
  };
  const Case deletes[] = {{"?id=0", 22}, {"?id=x", 22}, {"?id=-3", 22}, {"", 22}, {"?id", 22},
                          {"?id=123", 2}};
  for (const Case& c : deletes)
    EXPECT_EQ(ErrorCodeOf(Admin("DELETE", std::string("/api/viewer-tab") + c.query)), c.code)
        << c.query;
}

TEST_F(ApiViewTest, LastViewRequestIsStoredNormalised) {
  EXPECT_EQ(ErrorCodeOf(Admin("GET", "/api/last-view-request")), 2);
  EXPECT_EQ(Admin("PUT", "/api/last-view-request", R"({"name":"last","extra":true,"layout":"#x"})")
                .status,
            204);
  HttpResult got = Admin("GET", "/api/last-view-request");
  ASSERT_EQ(got.status, 200);
  EXPECT_EQ(got.body, ReadText(AdminTabs() / "last-request.json"));
  const json::object o = json::parse(got.body).as_object();
  EXPECT_EQ(o.at("name"), "last");
  EXPECT_EQ(o.at("layout"), "#x");
  EXPECT_EQ(o.at("id").as_int64(), -1);
  EXPECT_FALSE(o.contains("extra"));
  EXPECT_EQ(TabIds(Admin("GET", "/api/viewer-tabs")), std::vector<std::int64_t>{})
      << "the last request is no tab";
}

// What was never stored is a 404 that says what is missing; the code stays the missing file's,
// for clients that read only the code.
TEST_F(ApiViewTest, NothingStoredYetIsNotFoundWithAMessage) {
  struct Case {
    const char* target;
    const char* says;
  };
  const Case cases[] = {
      {"/api/last-view-request", "no last view request"},
      {"/api/preference?name=ui-colors", "no preference \"ui-colors\" (stored as ui-colors.json)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const HttpResult r = Admin("GET", c.target);
    EXPECT_EQ(r.status, 404) << r.body;
    const brd_test::ApiError error = brd_test::ApiErrorOf(r);
    EXPECT_EQ(error.code, 2);
    EXPECT_NE(error.message.find(c.says), std::string::npos) << r.body;
  }
}

TEST_F(ApiViewTest, PreferenceNames) {
  struct Case {
    const char* name;  // as sent in the query (URL-encoded)
    const char* file;
  };
  const Case cases[] = {
      {"Ui-Window_Sizes2", "i-indowizes.json"},
      {"..%2F..%2Fserver%2Fconfig%2Fserver.config", "serverconfigserverconfig.json"},
      {"%2Fetc%2Fx", "etcx.json"},
      {"viewer-tabs%2F..%2F..%2F..%2Fsecrets", "viewer-tabssecrets.json"},
      {"%C3%A9t%C3%A9+a", "ta.json"},
  };
  const std::vector<std::string> before = FilesBelow(brd_test::DataDir(), AdminProfile());
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string body = R"({"n":)" + std::to_string(++n) + "}";
    EXPECT_EQ(Admin("PUT", std::string("/api/preference?name=") + c.name, body).status, 204);
    EXPECT_EQ(ReadText(AdminProfile() / c.file), body);
    EXPECT_EQ(Admin("GET", std::string("/api/preference?name=") + c.name).body, body);
  }
  // A name that keeps no letter would be the hidden file ".json": refused, nothing stored.
  for (const char* name : {"", "123", "%C3%A9%C3%A9"})
    EXPECT_EQ(Admin("PUT", std::string("/api/preference?name=") + name, "{}").status, 400)
        << name;
  EXPECT_FALSE(fs::exists(AdminProfile() / ".json"));
  // Arrays and texts are preferences too, stored compact.
  EXPECT_EQ(Admin("PUT", "/api/preference?name=list", "[ 1, 2 ]").status, 204);
  EXPECT_EQ(Admin("GET", "/api/preference?name=list").body, "[1,2]");
  EXPECT_EQ(Admin("PUT", "/api/preference?name=text", "\"abc\"").status, 204);
  EXPECT_EQ(Admin("GET", "/api/preference?name=text").body, "\"abc\"");

  EXPECT_EQ(ErrorCodeOf(Admin("GET", "/api/preference?name=never")), 2);
  EXPECT_EQ(ErrorCodeOf(Admin("GET", "/api/preference")), 22);
  EXPECT_EQ(ErrorCodeOf(Admin("PUT", "/api/preference?name", "{}")), 22);

  // Everything went into the profile folder, and nothing anywhere else.
  // (The server's own status and log files may appear meanwhile.)
  for (const std::string& file : FilesBelow(brd_test::DataDir(), AdminProfile())) {
    if (std::find(before.begin(), before.end(), file) != before.end()) continue;
    EXPECT_TRUE(file.starts_with("server/logs/") || file.starts_with("server/state/") ||
                file.starts_with("server/status"))
        << "written outside the profile: " << file;
  }
  EXPECT_FALSE(fs::exists(brd_test::DataDir() / "server" / "config" / "server.config"));
  EXPECT_FALSE(fs::exists(brd_test::DataDir() / "server" / "config" / "server.config.json.json"));
  auto ls = RunTool({"sh", "-c",
                     "cd '" + brd_test::DataDir().string() +
                         "' && ls -R users/profiles/$(printf admin | xxd -p)"});
  ASSERT_EQ(ls.exit_code, 0);
  for (const char* file : {"i-indowizes.json", "serverconfigserverconfig.json", "etcx.json",
                           "viewer-tabssecrets.json", "ta.json", "list.json", "text.json"})
    EXPECT_NE(ls.out.find(file), std::string::npos) << file << "\n" << ls.out;
}

// A full preference quota is freed by its owner: a PUT of null removes that name, as the
// refusal says. Only the literal null removes; a body that does not parse removes nothing.
TEST_F(ApiViewTest, PutOfNullRemovesAPreferenceAndFreesAFullQuota) {
  const std::string observer = Login("observer");
  const fs::path profile = brd_test::DataDir() / "users" / "profiles" / "6f62736572766572";
  for (int i = 0; i < 499; ++i)
    WriteText(profile / ("p" + std::string(1, char('a' + i % 26)) +
                         std::string(i / 26 + 1, 'z') + ".json"),
              "{}");
  ASSERT_EQ(Call(observer, "PUT", "/api/preference?name=Keep-Me", R"({"k":1})").status, 204);
  const HttpResult full = Call(observer, "PUT", "/api/preference?name=onemore", "{}");
  ASSERT_EQ(full.status, 409) << full.body;
  EXPECT_EQ(brd_test::ApiErrorOf(full).code, 122);
  EXPECT_NE(brd_test::ApiErrorOf(full).message.find("a PUT of null"), std::string::npos)
      << full.body;

  for (const char* not_null : {"nul", "null x", "", "NULL"}) {
    SCOPED_TRACE(not_null);
    EXPECT_EQ(Call(observer, "PUT", "/api/preference?name=Keep-Me", std::string(not_null)).status,
              400);
    EXPECT_TRUE(fs::exists(profile / "eep-e.json"));
  }
  // Spelled as the name was when stored, sanitised the same way.
  EXPECT_EQ(Call(observer, "PUT", "/api/preference?name=Keep-Me", " null\r\n").status, 204);
  EXPECT_FALSE(fs::exists(profile / "eep-e.json"));
  EXPECT_EQ(Call(observer, "GET", "/api/preference?name=Keep-Me").status, 404);
  // Removing what is not there is no error.
  EXPECT_EQ(Call(observer, "PUT", "/api/preference?name=Keep-Me", "null").status, 204);
  // The room is there again.
  EXPECT_EQ(Call(observer, "PUT", "/api/preference?name=onemore", "{}").status, 204);
  // Other resources still refuse a null body.
  EXPECT_EQ(Call(observer, "PUT", "/api/last-view-request", "null").status, 400);
}

TEST_F(ApiViewTest, EachUserHasOwnProfile) {
  const std::string observer = Login("observer");
  HttpResult posted = Call(observer, "POST", "/api/viewer-tab", R"({"name":"obs"})");
  ASSERT_EQ(posted.status, 200);
  const std::string id = std::to_string(json::parse(posted.body).at("id").as_int64());
  EXPECT_EQ(Call(observer, "PUT", "/api/viewer-tab", R"({"id":)" + id + R"(,"name":"o2"})").status,
            204);
  EXPECT_EQ(Call(observer, "PUT", "/api/last-view-request", "{}").status, 204);
  EXPECT_EQ(Call(observer, "PUT", "/api/preference?name=cols", R"({"w":1})").status, 204);
  EXPECT_EQ(Call(observer, "GET", "/api/preference?name=cols").body, R"({"w":1})");
  EXPECT_EQ(Call(observer, "GET", "/api/viewer-tabs").status, 200);
  const fs::path profile = brd_test::DataDir() / "users" / "profiles" / "6f62736572766572";
  EXPECT_TRUE(fs::exists(profile / "cols.json"));
  EXPECT_TRUE(fs::exists(profile / "viewer-tabs" / (id + ".json")));
  // The admin sees none of it, and cannot delete it.
  EXPECT_EQ(Admin("GET", "/api/viewer-tabs").body, "[]");
  EXPECT_EQ(ErrorCodeOf(Admin("GET", "/api/preference?name=cols")), 2);
  EXPECT_EQ(ErrorCodeOf(Admin("DELETE", "/api/viewer-tab?id=" + id)), 2);
  EXPECT_EQ(Call(observer, "DELETE", "/api/viewer-tab?id=" + id).status, 204);

  for (const char* target : {"/api/viewer-tabs", "/api/last-view-request", "/api/preference?name=a"})
    EXPECT_EQ(Call("", "GET", target).status, 401) << target;
  EXPECT_EQ(Call("", "PUT", "/api/preference?name=a", "{}").status, 401);
}

// Per-account bounds: a full account gets a clear error and nothing is written; replacing a file
// and deleting make room again. Files are laid down directly up to one below the bound.
TEST_F(ApiViewTest, QuotasBoundEachAccount) {
  auto error_message = [](const HttpResult& r) {
    boost::system::error_code ec;
    const json::value v = json::parse(r.body, ec);
    return !ec && v.is_object() && v.as_object().contains("message")
               ? std::string(v.at("message").as_string())
               : std::string();
  };
  constexpr int kQuotaCode = 122;  // EDQUOT
  const std::string observer = Login("observer");
  const std::string op = Login("operator");

  // Preferences by count (Observer).
  const fs::path observer_profile = brd_test::DataDir() / "users" / "profiles" / "6f62736572766572";
  for (int i = 0; i < 499; ++i)
    WriteText(observer_profile / ("p" + std::string(1, char('a' + i % 26)) +
                                  std::string(i / 26 + 1, 'z') + ".json"),
              "{}");
  EXPECT_EQ(Call(observer, "PUT", "/api/preference?name=last", "{}").status, 204);
  HttpResult full = Call(observer, "PUT", "/api/preference?name=onemore", "{}");
  EXPECT_EQ(ErrorCode(full), kQuotaCode) << full.body;
  EXPECT_NE(error_message(full).find("preferences"), std::string::npos) << full.body;
  EXPECT_FALSE(fs::exists(observer_profile / "onemore.json"));
  EXPECT_EQ(Call(observer, "PUT", "/api/preference?name=last", R"({"again":1})").status, 204);

  // Preferences by bytes (Operator): four of 900 KiB fit in 4 MiB, a fifth does not.
  const std::string big = json::serialize(json::value(std::string(900u << 10, 'x')));
  for (const char* name : {"big", "bigb", "bigc", "bigd"})
    EXPECT_EQ(Call(op, "PUT", std::string("/api/preference?name=") + name, big).status, 204);
  const std::string more = big;
  full = Call(op, "PUT", "/api/preference?name=more", more);
  EXPECT_EQ(ErrorCode(full), kQuotaCode) << full.body;
  EXPECT_FALSE(fs::exists(brd_test::DataDir() / "users" / "profiles" / "6f70657261746f72" /
                          "more.json"));
  // The big one replaced by a small one leaves room.
  EXPECT_EQ(Call(op, "PUT", "/api/preference?name=big", "{}").status, 204);
  EXPECT_EQ(Call(op, "PUT", "/api/preference?name=more", more).status, 204);

  // Viewer tabs by count (Administrator); the last request counts as a file.
  fs::create_directories(AdminTabs());
  for (int i = 1; i <= 499; ++i)
    WriteText(AdminTabs() / (std::to_string(i) + ".json"), "{\"id\":" + std::to_string(i) + "}");
  EXPECT_EQ(Admin("POST", "/api/viewer-tab", R"({"name":"500th"})").status, 200);
  full = Admin("POST", "/api/viewer-tab", R"({"name":"501st"})");
  EXPECT_EQ(ErrorCode(full), kQuotaCode) << full.body;
  EXPECT_NE(error_message(full).find("viewer tabs"), std::string::npos) << full.body;
  EXPECT_EQ(ErrorCode(Admin("PUT", "/api/last-view-request", "{}")), kQuotaCode);
  EXPECT_EQ(FilesBelow(AdminTabs(), {}).size(), 500u);
  // A changed tab replaces its file; a deleted one makes room.
  EXPECT_EQ(Admin("PUT", "/api/viewer-tab", R"({"id":5,"name":"changed"})").status, 204);
  EXPECT_EQ(Admin("DELETE", "/api/viewer-tab?id=7").status, 204);
  EXPECT_EQ(Admin("PUT", "/api/last-view-request", "{}").status, 204);
}

}  // namespace
