// The administration resources over real HTTP: curl against the server object with its web
// server on 127.0.0.1, one account per role.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include <boost/json.hpp>
#include <date/tz.h>
#include <gtest/gtest.h>

#include "core/core_common.h"
#include "core/service_control.h"
#include "platform/service_manager.h"
#include "server/api_table.h"
#include "server/server.h"
#include "storage/index.h"
#include "storage/index_schema.h"
#include "tests/server/server_test_util.h"
#include "tests/support/api_server.h"
#include "tests/support/console_run.h"
#include "tests/support/data_root.h"
#include "tests/support/files.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_file_fixture.h"
#include "tests/support/run_tool.h"
#include "tests/support/time_bounds.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;
using brd_test::HttpResult;
using brd_test::ReadText;
using brd_test::WriteText;

std::string GenericError(int code) {
  return "{\"code\":" + std::to_string(code) + ",\"category\":\"generic\"}";
}

json::value Parse(const std::string& text) {
  boost::system::error_code ec;
  json::value v = json::parse(text, ec);
  EXPECT_FALSE(ec) << text;
  return v;
}

template <class Pred>
bool Poll(Pred pred, std::chrono::milliseconds limit = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

class ApiAdminTest : public brd_test::ApiServerTest {
 protected:
  void TearDown() override {
    if (collector_installed_) {
      (void)core::StopCollectorService(core::Server::kCollectorServiceName);
      (void)platform::DeleteService(core::Server::kCollectorServiceName);
    }
    ApiServerTest::TearDown();
  }
  void InstallCollector(const char* program) {
    platform::ServiceConfig service;
    service.name = core::Server::kCollectorServiceName;
    service.program = program;
    ASSERT_TRUE(platform::CreateService(service));
    collector_installed_ = true;
  }
  HttpResult Admin(const std::string& method, const std::string& target,
                   std::optional<std::string> body = std::nullopt) {
    if (admin_sid_.empty()) admin_sid_ = Login("admin");
    return Call(admin_sid_, method, target, std::move(body));
  }
  std::string admin_sid_;
  bool collector_installed_ = false;
};

TEST_F(ApiAdminTest, GeneralAndStatus) {
  StartApiServer();
  HttpResult r = Admin("GET", "/api/general");
  ASSERT_EQ(r.status, 200);
  json::value general = Parse(r.body);
  EXPECT_EQ(general.at("version"), "7.0.2");
  EXPECT_EQ(general.at("timezone"), json::value(std::string(Server().TimeZone()->name())));
  EXPECT_EQ(r.body.find("\"version\""), 1u) << "version comes first";

  // No collector status: its member is the empty object; the server's is its record.
  ASSERT_TRUE(Poll([] { return fs::exists(core::GetServerStatusFile(false)); }));
  r = Admin("GET", "/api/status");
  ASSERT_EQ(r.status, 200);
  json::value status = Parse(r.body);
  EXPECT_EQ(status.at("collector"), json::object());
  EXPECT_TRUE(status.at("server").is_object());
  EXPECT_FALSE(status.at("server").as_object().empty());
  EXPECT_EQ(r.body.find("\"collector\""), 1u);

  // A status file that does not parse (a half-written or damaged one) still gives JSON.
  WriteText(brd_test::DataDir() / "collector" / "status" / "collector.status.json", "{\"time\":");
  r = Admin("GET", "/api/status");
  EXPECT_EQ(Parse(r.body).at("collector"), json::object());
  WriteText(brd_test::DataDir() / "collector" / "status" / "collector.status.json",
            R"({"time":5,"n":[1,2]})");
  r = Admin("GET", "/api/status");
  EXPECT_EQ(Parse(r.body).at("collector"), Parse(R"({"time":5,"n":[1,2]})"));
}

TEST_F(ApiAdminTest, ServerConfigEditedWithJqIsAppliedByTheWatcher) {
  StartApiServer();
  HttpResult r = Admin("GET", "/api/server-config");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body, ReadText(brd_test::ServerConfigPath()));

  const brd_test::ToolResult edited = brd_test::RunTool(
      {"jq", "-c", R"(.email_accounts=[{"name":"ops"},{"x":1},{"name":"night"}])"}, 10s,
      r.body);
  ASSERT_EQ(edited.exit_code, 0);
  r = Admin("PUT", "/api/server-config", edited.out);
  ASSERT_EQ(r.status, 204) << r.body;

  // The watcher applies it: the history keeps each applied text.
  ASSERT_TRUE(Poll([] {
    for (const auto& e : fs::directory_iterator(brd_test::ConfigHistoryDir()))
      if (ReadText(e.path()).find("night") != std::string::npos) return true;
    return false;
  })) << "the edited configuration was not applied";
  r = Admin("GET", "/api/email-accounts");
  EXPECT_EQ(r.body, R"(["ops","night"])");
  EXPECT_EQ(Admin("GET", "/api/http-endpoints").body, "[]");
}

TEST_F(ApiAdminTest, ConfigSizeLimit) {
  StartApiServer();
  // The web server's settings stay as they are, so the applied text does not stop it.
  const std::string head = R"({"version":"7","ui":{"active":true,"local_ip":"127.0.0.1","port":)" +
                           std::to_string(Port()) + R"(},"network":[],"p":")";
  const std::string exact = head + std::string(65536 - head.size() - 2, 'x') + R"("})";
  const std::string over = head + std::string(65537 - head.size() - 2, 'x') + R"("})";
  for (const char* resource : {"/api/server-config", "/api/collector-config"}) {
    SCOPED_TRACE(resource);
    HttpResult r = Admin("PUT", resource, exact);
    ASSERT_EQ(r.status, 204) << r.body;
    EXPECT_EQ(Admin("GET", resource).body, exact);
    r = Admin("PUT", resource, over);
    EXPECT_EQ(r.status, 413);
    EXPECT_EQ(brd_test::Unmessaged(r.body, GenericError(27)), GenericError(27));
    EXPECT_EQ(Admin("GET", resource).body, exact) << "a refused text leaves the file";
  }
}

TEST_F(ApiAdminTest, ConfigBodies) {
  StartApiServer();
  struct Case {
    const char* name;
    std::string body;
    int status;
    std::string stored;  // the collector file afterwards
  };
  const Case cases[] = {
      {"object, written compactly", "{ \"network\" : [], \"a\" : [1, 2] }", 204,
       R"({"network":[],"a":[1,2]})"},
      // The collector takes only an object with its listeners: anything else is refused, as
      // it would refuse it, and the file stays.
      {"array", "[1,\"x\"]", 400, R"({"network":[],"a":[1,2]})"},
      {"string", "\"text\"", 400, R"({"network":[],"a":[1,2]})"},
      {"no listener list", "{\"a\":1}", 400, R"({"network":[],"a":[1,2]})"},
      {"number", "5", 400, R"({"network":[],"a":[1,2]})"},
      {"null", "null", 400, R"({"network":[],"a":[1,2]})"},
      {"not JSON", "{a", 400, R"({"network":[],"a":[1,2]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Admin("PUT", "/api/collector-config", c.body).status, c.status);
    EXPECT_EQ(ReadText(brd_test::DataDir() / "collector" / "config" / "collector.config.json"),
              c.stored);
  }
  // GET of a file that is not there (no collector has started yet): 404, the read error's
  // code, and what to do.
  fs::remove(brd_test::DataDir() / "collector" / "config" / "collector.config.json");
  HttpResult r = Admin("GET", "/api/collector-config");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(brd_test::ApiErrorOf(r).code, 2) << r.body;
  EXPECT_NE(brd_test::ApiErrorOf(r).message.find("no collector configuration yet"),
            std::string::npos)
      << r.body;
}

TEST_F(ApiAdminTest, StorageLimits) {
  StartApiServer();
  ASSERT_TRUE(Server().StorageIndex().IsOpen());
  struct Case {
    const char* name;
    std::string body;
    int status;
    std::string after;  // GET storage-limits afterwards
  };
  const std::string max = R"({"keep_hours":876000,"keep_gb":1000000})";
  const Case cases[] = {
      {"both maxima", max, 204, R"({"keep_hours":876000,"keep_gb":1000000})"},
      {"hours one over", R"({"keep_hours":876001,"keep_gb":5})", 400, ""},
      {"gb one over", R"({"keep_hours":5,"keep_gb":1000001})", 400, ""},
      {"zero", R"({"keep_hours":0,"keep_gb":5})", 400, ""},
      {"negative", R"({"keep_hours":5,"keep_gb":-1})", 400, ""},
      {"string", R"({"keep_hours":"5","keep_gb":5})", 400, ""},
      {"missing", R"({"keep_hours":5})", 400, ""},
      {"fraction", R"({"keep_hours":24.5,"keep_gb":5})", 400, ""},
      {"not an object", R"([24,5])", 400, ""},
      {"integral float", R"({"keep_hours":24.0,"keep_gb":7})", 204,
       R"({"keep_hours":24,"keep_gb":7})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = Admin("GET", "/api/storage-limits").body;
    HttpResult r = Admin("PUT", "/api/storage-limits", c.body);
    EXPECT_EQ(r.status, c.status);
    if (c.status == 400) {
      EXPECT_EQ(brd_test::Unmessaged(r.body, GenericError(22)), GenericError(22));
    }
    EXPECT_EQ(Admin("GET", "/api/storage-limits").body, c.after.empty() ? before : c.after);
  }
  auto hours = Server().StorageIndex().GetSettingInt("KeepHours");
  ASSERT_TRUE(hours);
  EXPECT_EQ(*hours, 24);
}

TEST_F(ApiAdminTest, StorageLimitsWithoutStorage) {
  // A storage configuration that cannot be used: the server runs without storage.
  WriteText(brd_test::StorageConfigPath(), "{}");
  StartApiServer();
  ASSERT_FALSE(Server().StorageIndex().IsOpen());
  // No limits are read from a storage that is not there: no zeros outside the range either.
  HttpResult r = Admin("GET", "/api/storage-limits");
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(brd_test::Unmessaged(r.body, GenericError(22)), GenericError(22));
  r = Admin("PUT", "/api/storage-limits", R"({"keep_hours":5,"keep_gb":5})");
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(brd_test::Unmessaged(r.body, GenericError(22)), GenericError(22));
}

// A damaged index leaves the server without storage: every resource of the storage (its index
// records, named items and blobs, hour files, messages, counters and limits) answers the same
// 409 instead of an empty success, and a move to another folder whose index is damaged is
// answered as the failure it is. The rows come from the server's own resource table.
TEST_F(ApiAdminTest, StorageResourcesAnswer409WhileNoStorageIsOpen) {
  const fs::path storage = brd_test::ProgramDataDir() / "SyslogStorage7";
  fs::create_directories(storage);
  WriteText(storage / "storage7.index", std::string(4096, 'x'));
  brd_test::LogCapture log;
  StartApiServer();
  ASSERT_FALSE(Server().StorageIndex().IsOpen());
  ASSERT_EQ(brd_test::CountContaining(log.Lines(), "Server started without syslog storage"), 1u);

  const std::set<std::string_view> storage_handlers = {
      "APIGetStorageLimits", "APIPutStorageLimits", "APIGetStorageFiles", "APIReadMessages",
      "APICountMessages", "APICountMessages2", "APIFormatMessage", "APIGetParserNames",
      "APIGetGroups", "APIPostGroup", "APIPutGroup", "APIDeleteGroup", "APIGetGroupNames",
      "APIPostOriginator", "APIPutOriginator", "APIPutOriginators", "APIDeleteOriginator",
      "APIGetOriginators", "APIGetParsers", "APIGetParser", "APIPostParser", "APIPutParser",
      "APIDeleteParser", "APIGetDefaultParser", "APIPutDefaultParser", "APIGetParsersInUse",
      "APIGetCustomNames", "APIPutCustomNames"};
  std::size_t checked = 0;
  for (const core::ApiRow& row : core::ApiResourceTable()) {
    if (row.kind.empty() && !storage_handlers.contains(row.handler)) continue;
    const std::string target = "/api/" + std::string(row.resource);
    SCOPED_TRACE(target + " " + std::string(row.handler));
    std::optional<std::string> body;
    std::string method = "GET";
    if (row.verb == core::ApiVerb::kDelete) method = "DELETE";
    if (row.verb == core::ApiVerb::kPost || row.verb == core::ApiVerb::kPut ||
        row.verb == core::ApiVerb::kPutReply) {
      method = row.verb == core::ApiVerb::kPost ? "POST" : "PUT";
      body = "{}";
      if (row.handler == "APICountMessages" || row.handler == "APICountMessages2") body = "[1]";
      if (row.handler == "APIPutStorageLimits") body = R"({"keep_hours":5,"keep_gb":5})";
      // A body the readers take: one they refuse is answered 400 before the storage is asked.
      if (row.handler == "APIPostParser" || row.handler == "APIPutParser")
        body = brd_test::ParserBody(R"("name":"p")");
    }
    const HttpResult r = Admin(method, target, body);
    EXPECT_EQ(r.status, 409) << r.body;
    EXPECT_NE(brd_test::ApiErrorOf(r).message.find("The storage is not open"), std::string::npos)
        << r.body;
    ++checked;
  }
  EXPECT_GE(checked, 60u);
  // What needs no storage still answers.
  EXPECT_EQ(Admin("GET", "/api/installed-parsers").status, 200);
  EXPECT_EQ(Admin("GET", "/api/storage-dir").status, 200);

  const fs::path damaged = brd_test::ProgramDataDir() / "damaged too";
  fs::create_directories(damaged);
  WriteText(damaged / "storage7.index", std::string(4096, 'y'));
  const HttpResult moved =
      Admin("PUT", "/api/storage-dir", json::serialize(json::value(damaged.string())));
  EXPECT_EQ(moved.status, 409) << moved.body;
  EXPECT_NE(brd_test::ApiErrorOf(moved).message.find("could not be opened"), std::string::npos)
      << moved.body;
  EXPECT_FALSE(Server().StorageIndex().IsOpen());
}

// The real server with archiving on and an archive folder that cannot be created: the pass that
// a PUT of new limits starts keeps every hour past the retention period, since no archive holds
// any, and says so; nothing is deleted by age.
TEST_F(ApiAdminTest, RetentionKeepsHoursWhoseArchiveFailed) {
  const fs::path plain = brd_test::ProgramDataDir() / "plain file";
  WriteText(plain, "f");
  StartApiServer("", R"(,"storage":{"supervisor":{"archive":{"enable":true,"location":)" +
                         json::serialize(json::value((plain / "archive").string())) +
                         R"(,"sync_every":1}}})");
  ASSERT_TRUE(Server().StorageIndex().IsOpen());
  const fs::path storage = Server().StorageDir();
  const auto now_hour = static_cast<std::int32_t>(
      std::chrono::duration_cast<std::chrono::hours>(
          std::chrono::system_clock::now().time_since_epoch())
          .count());
  std::vector<fs::path> files;
  for (std::int32_t h = now_hour - 20; h < now_hour; ++h) {
    files.push_back(brd_test::HourFilePath(storage, h));
    brd_test::WriteMessageFile(files.back(),
                               {{std::int64_t{h} * 3'600'000'000 + 1, 6, 1, "m"}});
  }
  brd_test::LogCapture log;
  const HttpResult r = Admin("PUT", "/api/storage-limits", R"({"keep_hours":6,"keep_gb":1000})");
  ASSERT_EQ(r.status, 204) << r.body;
  ASSERT_TRUE(brd_test::WaitForLines(log, "past the retention period because no archive holds"))
      << log.Text();
  for (const fs::path& f : files) EXPECT_TRUE(fs::exists(f)) << f;
  EXPECT_EQ(brd_test::CountContaining(log.Lines(), "Deleted (retention period)"), 0u)
      << log.Text();
  EXPECT_EQ(brd_test::CountContaining(log.Lines(), "E [Main] Failed to create the storage archive folder"),
            1u)
      << log.Text();
}

// The index repaired (a good copy put back) while the server runs without storage: the server
// opens it by itself, and the storage resources answer again.
TEST_F(ApiAdminTest, StorageIsOpenedAgainOnceTheIndexIsRepaired) {
  const fs::path storage = brd_test::ProgramDataDir() / "SyslogStorage7";
  const fs::path good = brd_test::ProgramDataDir() / "good copy";
  fs::create_directories(storage);
  fs::create_directories(good);
  ASSERT_TRUE(strg::CreateStorage(good, "UTC"));
  WriteText(storage / "storage7.index", std::string(4096, 'x'));
  StartApiServer();
  ASSERT_FALSE(Server().StorageIndex().IsOpen());
  EXPECT_EQ(Admin("GET", "/api/storage-files").status, 409);

  brd_test::LogCapture log;
  fs::copy_file(good / "storage7.index", storage / "storage7.index",
                fs::copy_options::overwrite_existing);
  const auto put_back = std::chrono::steady_clock::now();
  // The line comes once the reopen is done, after the index itself is open.
  ASSERT_TRUE(brd_test::WaitForLines(log, "I [Main] Syslog storage is open again: " +
                                              storage.string(), 1, 60s))
      << log.Text();
  // The folder is looked at every 5 s.
  const auto took = std::chrono::steady_clock::now() - put_back;
  std::printf("the storage was open again %.1f s after the index was put back\n",
              std::chrono::duration<double>(took).count());
  EXPECT_LT(took, 5s + brd_test::BusyBound(1500ms));
  EXPECT_TRUE(Server().StorageIndex().IsOpen());
  const HttpResult files = Admin("GET", "/api/storage-files");
  EXPECT_EQ(files.status, 200) << files.body;
  EXPECT_EQ(Admin("GET", "/api/storage-limits").status, 200);
}

TEST_F(ApiAdminTest, StorageDirMove) {
  StartApiServer();
  const fs::path first = Server().StorageDir();
  HttpResult r = Admin("GET", "/api/storage-dir");
  EXPECT_EQ(r.body, json::serialize(json::value(first.string())));

  EXPECT_EQ(brd_test::Unmessaged(Admin("PUT", "/api/storage-dir", R"({"dir":"x"})").body, GenericError(22)), GenericError(22));
  const fs::path second = brd_test::ProgramDataDir() / "moved storage ü";
  fs::create_directories(second);
  r = Admin("PUT", "/api/storage-dir", json::serialize(json::value(second.string())));
  ASSERT_EQ(r.status, 204) << r.body;
  // Reopened inside the request.
  EXPECT_EQ(Server().StorageDir(), second);
  EXPECT_TRUE(Server().StorageIndex().IsOpen());
  EXPECT_TRUE(fs::exists(second / "storage7.index"));
  EXPECT_EQ(Admin("GET", "/api/storage-dir").body, json::serialize(json::value(second.string())));
}

// Only a folder the storage can live in is recorded; anything else is refused with a reason and
// storage.config.json and the open storage stay as they were.
TEST_F(ApiAdminTest, StorageDirRefusesUnusableFolders) {
  StartApiServer();
  const fs::path first = Server().StorageDir();
  const fs::path record = core::GetStorageConfigDir(false) / "storage.config.json";
  const std::string recorded = ReadText(record);
  ASSERT_FALSE(recorded.empty());
  const fs::path file = brd_test::ProgramDataDir() / "a file";
  WriteText(file, "x");
  struct Case {
    const char* name;
    std::string folder;
    const char* says;  // part of the message
  };
  const Case cases[] = {
      {"relative", "relative/storage", "absolute"},
      {"empty", "", "absolute"},
      {"missing", (brd_test::ProgramDataDir() / "nowhere").string(), "does not exist"},
      {"a file", file.string(), "not a folder"},
      // Not even root may create files there.
      {"not writable", "/proc", "cannot write"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpResult r = Admin("PUT", "/api/storage-dir", json::serialize(json::value(c.folder)));
    EXPECT_EQ(r.status, 400);
    const json::value v = Parse(r.body);
    ASSERT_TRUE(v.is_object()) << r.body;
    EXPECT_EQ(json::serialize(v.at("code")), "22");
    ASSERT_TRUE(v.as_object().contains("message")) << r.body;
    EXPECT_NE(std::string(v.at("message").as_string()).find(c.says), std::string::npos)
        << r.body;
    EXPECT_EQ(ReadText(record), recorded);
    EXPECT_EQ(Server().StorageDir(), first);
    EXPECT_FALSE(fs::exists(brd_test::ProgramDataDir() / "nowhere"));
  }
  EXPECT_TRUE(Server().StorageIndex().IsOpen());
}

TEST_F(ApiAdminTest, StorageDirMoveRestartsRunningCollector) {
  InstallCollector(BRD_TEST_SERVICE);
  ASSERT_FALSE(core::StartCollectorService(core::Server::kCollectorServiceName));
  StartApiServer();
  const fs::path runs =
      brd_test::ProgramDataDir() / (std::string(core::Server::kCollectorServiceName) + ".runs");
  auto count_runs = [&] {
    std::ifstream in(runs);
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  };
  ASSERT_TRUE(Poll([&] { return count_runs() == 1; }));
  const fs::path second = brd_test::ProgramDataDir() / "second";
  fs::create_directories(second);
  HttpResult r = Admin("PUT", "/api/storage-dir", json::serialize(json::value(second.string())));
  ASSERT_EQ(r.status, 204) << r.body;
  // Stopped and started again before the reply.
  EXPECT_EQ(count_runs(), 2u);
  EXPECT_TRUE(core::QueryCollectorService(core::Server::kCollectorServiceName));
  // The folder watcher sees the same folder afterwards and restarts nothing more.
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(count_runs(), 2u);
}

TEST_F(ApiAdminTest, CollectorStateEdgeCases) {
  StartApiServer();
  // Not installed.
  EXPECT_EQ(Admin("GET", "/api/collector-state").body, R"({"running":false,"startup":"auto"})");
  InstallCollector(BRD_TEST_SERVICE);
  EXPECT_EQ(Admin("GET", "/api/collector-state").body, R"({"running":false,"startup":"manual"})");

  struct Case {
    const char* name;
    std::string body;
    int status;
    std::string after;
  };
  const Case cases[] = {
      {"letter case", R"({"startup":"Auto"})", 400, R"({"running":false,"startup":"manual"})"},
      // What a write would change is refused when it is not what the reader takes.
      {"running as a string", R"({"running":"true"})", 400,
       R"({"running":false,"startup":"manual"})"},
      {"not an object", R"(["auto"])", 400, R"({"running":false,"startup":"manual"})"},
      {"auto and start", R"({"startup":"auto","running":true})", 204,
       R"({"running":true,"startup":"auto"})"},
      {"start again", R"({"running":true})", 204, R"({"running":true,"startup":"auto"})"},
      {"manual, then stop", R"({"running":false,"startup":"manual"})", 204,
       R"({"running":false,"startup":"manual"})"},
      {"startup of another kind", R"({"startup":1})", 400,
       R"({"running":false,"startup":"manual"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpResult r = Admin("PUT", "/api/collector-state", c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    if (c.status == 400) {
      EXPECT_EQ(brd_test::Unmessaged(r.body, GenericError(22)), GenericError(22));
    }
    EXPECT_EQ(Admin("GET", "/api/collector-state").body, c.after);
  }
}

// The real collector program under the service manager: the state the API reports is the
// process's (ps) and the supervisor's state file.
TEST_F(ApiAdminTest, CollectorStateDrivesTheRealCollector) {
  StartApiServer();
  ASSERT_EQ(brd_test::RunTool({BRD_COLLECTOR_PROGRAM, "install"}, 60s).exit_code, 0);
  collector_installed_ = true;
  const fs::path state_file = platform::ServicesDir() / "Brd7Collector.state.json";
  auto state = [&] {
    boost::system::error_code ec;
    json::value v = json::parse(ReadText(state_file), ec);
    return ec ? json::value() : v;
  };
  auto ps_comm = [](int pid) {
    return brd_test::RunTool({"ps", "-o", "comm=", "-p", std::to_string(pid)}, 10s).out;
  };

  HttpResult r = Admin("PUT", "/api/collector-state", R"({"startup":"manual","running":true})");
  ASSERT_EQ(r.status, 204) << r.body;
  EXPECT_EQ(Admin("GET", "/api/collector-state").body, R"({"running":true,"startup":"manual"})");
  auto status = platform::QueryServiceStatus(core::Server::kCollectorServiceName);
  ASSERT_TRUE(status);
  ASSERT_GT(status->pid, 0);
  EXPECT_EQ(ps_comm(status->pid), "Brd7Collector\n");
  EXPECT_NE(json::serialize(state()).find(std::to_string(status->pid)), std::string::npos)
      << json::serialize(state());

  r = Admin("PUT", "/api/collector-state", R"({"startup":"auto","running":false})");
  ASSERT_EQ(r.status, 204) << r.body;
  EXPECT_EQ(Admin("GET", "/api/collector-state").body, R"({"running":false,"startup":"auto"})");
  EXPECT_EQ(ps_comm(status->pid), "") << "the collector process is gone";
  auto config = platform::QueryServiceConfig(core::Server::kCollectorServiceName);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->start_type, platform::ServiceStartType::Auto);
}

// A collector started with "run" (as by systemd) holds its instance lock: it is reported as
// running, and what only the service manager could do is refused with a reason.
TEST_F(ApiAdminTest, CollectorStartedOutsideTheServiceManager) {
  StartApiServer();
  auto error_message = [](const HttpResult& r) {
    boost::system::error_code ec;
    const json::value v = json::parse(r.body, ec);
    return !ec && v.is_object() && v.as_object().contains("message")
               ? std::string(v.at("message").as_string())
               : std::string();
  };
  // Not installed, not running: a start has nothing to start.
  HttpResult r = Admin("PUT", "/api/collector-state", R"({"running":true})");
  EXPECT_EQ(r.status, 409);
  EXPECT_NE(error_message(r).find("not installed"), std::string::npos) << r.body;
  // ... and a stop finds it stopped already.
  r = Admin("PUT", "/api/collector-state", R"({"running":false})");
  EXPECT_EQ(r.status, 204) << r.body;

  WriteText(brd_test::DataDir() / "collector" / "config" / "collector.config.json",
            R"({"version":"7","network":[]})");
  brd_test::ConsoleRun collector(BRD_COLLECTOR_PROGRAM, brd_test::TestRoot() / "run.out");
  ASSERT_TRUE(collector.Started());
  ASSERT_TRUE(Poll([&] {
    return Admin("GET", "/api/collector-state").body == R"({"running":true,"startup":"auto"})";
  })) << collector.Output();
  const std::string observer = Login("observer");
  EXPECT_EQ(Call(observer, "GET", "/api/collector-state").body,
            R"({"running":true,"startup":"auto"})");

  for (const char* body : {R"({"running":false})", R"({"startup":"manual"})"}) {
    SCOPED_TRACE(body);
    r = Admin("PUT", "/api/collector-state", body);
    EXPECT_EQ(r.status, 409);
    EXPECT_NE(error_message(r).find("outside the service manager"), std::string::npos) << r.body;
    EXPECT_NE(error_message(r).find(std::to_string(collector.Pid())), std::string::npos);
  }
  // Running already: nothing to do.
  EXPECT_EQ(Admin("PUT", "/api/collector-state", R"({"running":true})").status, 204);
  EXPECT_FALSE(collector.Exited());

  // A new storage folder cannot reach it: the reply and the log say so, naming both folders.
  const fs::path old_folder = Server().StorageDir();
  const fs::path moved = brd_test::ProgramDataDir() / "moved";
  fs::create_directories(moved);
  brd_test::LogCapture log;
  r = Admin("PUT", "/api/storage-dir", json::serialize(json::value(moved.string())));
  EXPECT_EQ(r.status, 409) << r.body;
  EXPECT_NE(error_message(r).find("outside the service manager"), std::string::npos) << r.body;
  EXPECT_NE(error_message(r).find(old_folder.string()), std::string::npos) << r.body;
  EXPECT_EQ(brd_test::CountContaining(log.Lines(), "W [Main] The storage folder is now " +
                                                       moved.string()),
            1u)
      << log.Text();
  EXPECT_EQ(Server().StorageDir(), moved);
  EXPECT_FALSE(collector.Exited());
  // A second folder: the collector still writes the first one, not the one recorded between.
  const fs::path other = brd_test::ProgramDataDir() / "other";
  fs::create_directories(other);
  r = Admin("PUT", "/api/storage-dir", json::serialize(json::value(other.string())));
  EXPECT_EQ(r.status, 409) << r.body;
  EXPECT_NE(error_message(r).find("keeps writing " + old_folder.string() + " "),
            std::string::npos)
      << r.body;
  // Back to the folder it never left: nothing to restart, and no word of the others.
  r = Admin("PUT", "/api/storage-dir", json::serialize(json::value(old_folder.string())));
  EXPECT_EQ(r.status, 204) << r.body;
  EXPECT_EQ(Server().StorageDir(), old_folder);

  EXPECT_EQ(collector.Stop(), 0) << collector.Output();
  EXPECT_EQ(Admin("GET", "/api/collector-state").body, R"({"running":false,"startup":"auto"})");
}

// A change of "/ui" restarts the web server; the reply to the request that made it is written
// before the listener goes, every time.
TEST_F(ApiAdminTest, UiChangeIsAnsweredBeforeTheListenerRestarts) {
  brd_test::LogCapture log;
  auto listeners = [&] {
    return brd_test::CountContaining(log.Lines(), "Interface for remote access.");
  };
  StartApiServer();
  const fs::path file = core::GetServerConfigDir(false) / "server.config.json";
  json::value config = Parse(ReadText(file));
  // A fixed port, so that the restarted listener comes back where the client looks.
  const std::uint16_t port = Port();
  config.as_object()["ui"].as_object()["port"] = port;
  config.as_object()["ui"].as_object()["timeout"] = 3999;  // a change, so the listener restarts
  std::size_t started = listeners();
  WriteText(file, json::serialize(config));
  ASSERT_TRUE(Poll([&] { return listeners() > started; })) << log.Text();
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(Poll([&] { return Admin("GET", "/api/general").status == 200; }));
    started = listeners();
    config.as_object()["ui"].as_object()["timeout"] = 4000 + i;
    const HttpResult r = Admin("PUT", "/api/server-config", json::serialize(config));
    EXPECT_EQ(r.status, 204) << r.headers << r.body;
    // The restart with the new settings, on the same port.
    ASSERT_TRUE(Poll([&] { return listeners() > started; })) << log.Text();
  }
}

TEST_F(ApiAdminTest, SessionsAndRights) {
  StartApiServer();
  const std::string observer = Login("observer");
  const std::string op = Login("operator");
  struct Case {
    const char* name;
    std::string sid;
    std::string method;
    std::string target;
    std::optional<std::string> body;
    int status;
  };
  const Case cases[] = {
      {"no session", "", "GET", "/api/general", std::nullopt, 401},
      {"no session, status", "", "GET", "/api/status", std::nullopt, 401},
      {"no session, support data", "", "GET", "/api/support-data", std::nullopt, 401},
      {"observer may not PUT server-config", observer, "PUT", "/api/server-config", "{}", 403},
      {"observer may not PUT collector-config", observer, "PUT", "/api/collector-config", "{}",
       403},
      {"operator may not PUT collector-state", op, "PUT", "/api/collector-state", "{}", 403},
      {"observer may not PUT storage-dir", observer, "PUT", "/api/storage-dir", "\"/x\"", 403},
      {"observer may not PUT storage-limits", observer, "PUT", "/api/storage-limits", "{}", 403},
      {"observer reads general", observer, "GET", "/api/general", std::nullopt, 200},
      {"observer reads server-config", observer, "GET", "/api/server-config", std::nullopt, 200},
      {"observer reads storage-dir", observer, "GET", "/api/storage-dir", std::nullopt, 200},
      {"observer reads storage-limits", observer, "GET", "/api/storage-limits", std::nullopt,
       200},
      {"observer reads collector-state", observer, "GET", "/api/collector-state", std::nullopt,
       200},
      {"observer reads email-accounts", observer, "GET", "/api/email-accounts", std::nullopt,
       200},
      {"observer reads http-endpoints", observer, "GET", "/api/http-endpoints", std::nullopt,
       200},
      {"operator may not PUT collector-config", op, "PUT", "/api/collector-config", "{}", 403},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Call(c.sid, c.method, c.target, c.body).status, c.status);
  }
}

}  // namespace
