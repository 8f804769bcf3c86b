#include "tests/support/api_server.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "core/core_common.h"
#include "core/files.h"
#include "tests/support/free_port.h"
#include "tests/support/processes.h"
#include "tests/support/run_tool.h"
#include "tests/support/test_accounts.h"

namespace brd_test {

ApiError ApiErrorOf(const HttpResult& r) {
  ApiError error;
  boost::system::error_code ec;
  const boost::json::value v = boost::json::parse(r.body, ec);
  const boost::json::object* o = ec ? nullptr : v.if_object();
  if (o == nullptr) return error;
  if (const boost::json::value* code = o->if_contains("code"); code && code->is_number())
    error.code = static_cast<int>(code->to_number<std::int64_t>());
  if (const boost::json::value* category = o->if_contains("category");
      category && category->is_string())
    error.category = std::string(category->get_string());
  if (const boost::json::value* message = o->if_contains("message");
      message && message->is_string())
    error.message = std::string(message->get_string());
  return error;
}

std::string ParserBody(std::string_view members) {
  return "{" + std::string(members) + R"(,"sections":[{"type":"header-rfc"}]})";
}

std::string Unmessaged(const std::string& body, const std::string& expected) {
  boost::system::error_code ec;
  const boost::json::value want = boost::json::parse(expected, ec);
  const boost::json::object* w = ec ? nullptr : want.if_object();
  if (w == nullptr || !w->contains("code") || !w->contains("category") || w->contains("message"))
    return body;
  boost::json::value got = boost::json::parse(body, ec);
  boost::json::object* g = ec ? nullptr : got.if_object();
  if (g == nullptr) return body;
  const boost::json::value* message = g->if_contains("message");
  if (message == nullptr || !message->is_string() || message->get_string().empty()) return body;
  g->erase("message");
  return boost::json::serialize(got);
}

std::string StoredState(std::vector<std::filesystem::path> roots) {
  namespace fs = std::filesystem;
  if (roots.empty()) roots.push_back(DataDir());
  std::vector<fs::path> files;
  for (const fs::path& root : roots) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end;
         it.increment(ec)) {
      const std::string name = it->path().filename().string();
      std::error_code entry_ec;
      if (it->is_directory(entry_ec)) {
        if (name == "logs" || name == "status" || name == "temp" || name.ends_with("history"))
          it.disable_recursion_pending();
        continue;
      }
      if (it->is_regular_file(entry_ec) && !name.ends_with("-wal") && !name.ends_with("-shm") &&
          !name.ends_with("-journal") && !name.ends_with(".log"))
        files.push_back(it->path());
    }
  }
  std::sort(files.begin(), files.end());
  files.erase(std::unique(files.begin(), files.end()), files.end());
  // The last dump of each database, with the bytes it was made from: the database file and
  // its write-ahead log and rollback journal, which are all a reader of it sees. Unchanged
  // bytes give the same dump, so a comparison before and after a refused request dumps only
  // what changed instead of starting the sqlite3 shell for every database each time.
  struct Dump {
    std::string bytes;
    std::string text;
  };
  static std::map<fs::path, Dump> dumps;
  std::string state;
  for (const fs::path& file : files) {
    state += "== " + file.string() + "\n";
    auto text = core::ReadFileData(file);
    if (text && text->starts_with(std::string_view("SQLite format 3\0", 16))) {
      std::string bytes = *text;
      for (const char* side : {"-wal", "-journal"}) {
        const auto side_text = core::ReadFileData(fs::path(file.string() + side));
        bytes += std::string("\0", 1) + side + std::string("\0", 1) +
                 (side_text ? *side_text : std::string());
      }
      Dump& dump = dumps[file];
      if (dump.bytes != bytes || dump.text.empty()) {
        dump.text = RunSqlite(file, ".dump").out;
        dump.bytes = std::move(bytes);
      }
      state += dump.text;
    } else {
      state += text ? *text : std::string("(unreadable)");
    }
    state += "\n";
  }
  return state;
}

void ApiServerTest::SetUp() {
  DataRootTest::SetUp();
  server_ = std::make_unique<core::Server>();
}

void ApiServerTest::TearDown() {
  server_.reset();
  DataRootTest::TearDown();
}

void ApiServerTest::StartApiServer(std::string_view extra_ui, std::string_view extra_sections) {
  const std::filesystem::path config = DataDir() / "server" / "config" / "server.config.json";
  std::filesystem::create_directories(config.parent_path());
  // A free port of its own, below the ephemeral range: a configuration a test reads back and
  // writes through the API must hold a port a write may hold (0 is none). Another test may draw
  // the same port between the draw and the bind; the server then takes a changed file as a new
  // start, so the fixture draws again.
  const auto write_config = [&] {
    const std::string text =
        R"({"version":"7","ui":{"active":true,"local_ip":"127.0.0.1","port":)" +
        std::to_string(FreeTcpPort()) + std::string(extra_ui) + "}" +
        std::string(extra_sections) + "}";
    return core::WriteFileData(config, text, core::WriteMode::Overwrite).has_value();
  };
  ASSERT_TRUE(write_config());
  ASSERT_TRUE(server_->StartServer());
  for (int draw = 0; draw < 5 && Port() == 0; ++draw) {
    ASSERT_TRUE(write_config());
    WaitUntil([this] { return Port() != 0; }, std::chrono::seconds(10));
  }
  ASSERT_NE(Port(), 0) << "the web server did not start";
  for (const auto& [user, role] : {std::pair{"admin", "Admin"}, std::pair{"operator", "Operator"},
                                   std::pair{"observer", "Observer"}})
    ASSERT_TRUE(AddKnownAccount(core::GetUsersDbFile(false), user, role)) << user;
}

std::string ApiServerTest::Login(std::string_view user) {
  HttpResult r;
  std::string sid = LoginSid(Port(), user, Password(user), &r);
  EXPECT_EQ(r.status, 200) << "login of " << user << "\n" << r.headers;
  return sid;
}

HttpResult ApiServerTest::Call(const std::string& sid, const std::string& method,
                               const std::string& target, std::optional<std::string> body) {
  HttpCall call;
  call.method = method;
  call.target = target;
  if (!sid.empty()) call.cookie = "sid=" + sid;
  call.body = std::move(body);
  return Curl(Port(), call);
}

}  // namespace brd_test
