/*
 * Starts the server and collector programs as child processes, prepares their JSON configuration
 * files beforehand, and reads back what they leave behind: output, status record, stored messages
 * and SQLite rows. Start-up follows one pattern: write the configuration, launch, then poll the
 * server's output for its start line. TwoPrograms works on the test's own folders, while
 * ProgramsOnRoot switches BRINDLE_PROGRAMDATA around each server launch, and around the first
 * collector launch, so that the children get another root. Failed waits raise gtest assertions,
 * which leave only the function they stand in.
 */
#include "tests/support/two_programs.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <boost/json.hpp>

#include "core/core_common.h"
#include "platform/instance_lock.h"
#include "storage/reader.h"
#include "tests/support/data_root.h"
#include "tests/support/files.h"
#include "tests/support/processes.h"
#include "tests/support/run_tool.h"
#include "tests/support/test_accounts.h"

namespace brd_test {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;

namespace {

// The document is built anew on each call, so sections given to an earlier start are not carried
// over. An empty `server` leaves its section out altogether rather than writing an empty object.
void WriteServerConfig(std::uint16_t port, const boost::json::object& server, bool as_first_file) {
  boost::json::object config{{"version", "7"}};
  if (as_first_file)
    config["reports"] = boost::json::object{{"out_dir", core::GetDefaultReportsDir().string()}};
  config["ui"] =
      boost::json::object{{"active", true}, {"local_ip", "127.0.0.1"}, {"port", port}};
  if (!server.empty()) config["server"] = server;
  WriteText(DataDir() / "server" / "config" / "server.config.json",
            boost::json::serialize(config));
}

}  // namespace

void TwoPrograms::StartServerWithApi(std::uint16_t port, const boost::json::object& server,
                                     bool as_first_file) {
  WriteServerConfig(port, server, as_first_file);
  StartServer();
  // A failed ASSERT in StartServer returns from StartServer alone, so the failure has to be looked
  // up here before going on to the account.
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_TRUE(AddKnownAccount(core::GetUsersDbFile(false), "admin", "Admin"));
}

void TwoPrograms::RestartServerWithApi(std::uint16_t port, const boost::json::object& server) {
  WriteServerConfig(port, server, false);
  StartServer();
}

void TwoPrograms::StartServer() {
  // The new run is constructed before the assignment destroys the old one, so a previous server
  // must have been ended by the caller first.
  server = std::make_unique<ConsoleRun>(server_program_, TestRoot() / "server.out");
  ASSERT_TRUE(server->Started());
  ASSERT_TRUE(WaitUntil(
      [&] {
        return server->Output().find("[Main] Server started successfully.") != std::string::npos;
      },
      60s))
      << server->Output();
}

void TwoPrograms::StartCollector(const std::string& config) {
  WriteText(CollectorConfigFile(), config);
  collector = std::make_unique<ConsoleRun>(collector_program_, TestRoot() / "collector.out");
  ASSERT_TRUE(collector->Started());
}

bool TwoPrograms::HoldsCollectorLock(const ConsoleRun& collector) {
  // Compares process ids, so a lock held by some other collector process does not count.
  return WaitUntil(
      [&] {
        return platform::InstanceLock::Holder(core::GetCollectorLockFile()) == collector.Pid();
      },
      std::chrono::seconds(30));
}

void TwoPrograms::WaitListener(const std::string& name) {
  ASSERT_TRUE(WaitUntil([&] { return ListenerActive(name); }, 30s))
      << ReadText(CollectorStatusFile()) << "\n"
      << (collector ? collector->Output() : std::string());
}

fs::path TwoPrograms::CollectorConfigFile() {
  return DataDir() / "collector" / "config" / "collector.config.json";
}
fs::path TwoPrograms::CollectorStatusFile() {
  return DataDir() / "collector" / "status" / "collector.status.json";
}
fs::path TwoPrograms::StorageDir() { return ProgramDataDir() / "SyslogStorage7"; }

json::value TwoPrograms::CollectorStatus() {
  boost::system::error_code ec;
  // The error code overload keeps a missing or half-written record from throwing; pollers see null
  // and try again.
  json::value v = json::parse(ReadText(CollectorStatusFile()), ec);
  return ec ? json::value() : v;
}

namespace {

// The status record's entry of the listener `name`; null when there is none.
json::object ListenerEntry(const std::string& name) {
  // `status` owns the tree the pointers below lead into, which is why the entry is returned as a
  // copy.
  const json::value status = TwoPrograms::CollectorStatus();
  const json::value* listeners =
      status.is_object() ? status.get_object().if_contains("i") : nullptr;
  if (listeners == nullptr || !listeners->is_array()) return {};
  for (const json::value& l : listeners->get_array()) {
    const json::object* o = l.if_object();
    if (o == nullptr) continue;
    const json::value* n = o->if_contains("n");
    if (n != nullptr && n->is_string() && n->get_string() == name) return *o;
  }
  return {};
}

}  // namespace

bool TwoPrograms::ListenerActive(const std::string& name) {
  const json::object o = ListenerEntry(name);
  const json::value* a = o.if_contains("a");
  // Only the integer 1 counts as open; a missing entry, a missing key or a value of another type
  // reads as not active.
  return a != nullptr && a->is_int64() && a->get_int64() == 1;
}

int TwoPrograms::ListenerSessions(const std::string& name) {
  const json::object o = ListenerEntry(name);
  const json::value* cc = o.if_contains("cc");
  // 0 means a listener without sessions, while -1 also covers a "cc" that is absent or not an
  // integer.
  return cc != nullptr && cc->is_int64() ? static_cast<int>(cc->get_int64()) : -1;
}

std::string TwoPrograms::CollectorConfig(const std::string& network, const std::string& more) {
  return R"({"collector":{"status":{"update_interval":200},"dir_watch_poll_interval":1},)" + more +
         R"("network":[)" + network + "]}";
}

std::string TwoPrograms::UdpEntry(std::uint16_t port) {
  return R"({"type":"udp","addr":"127.0.0.1","port":)" + std::to_string(port) + "}";
}

std::string TwoPrograms::TcpEntry(std::uint16_t port) {
  return R"({"type":"tcp","addr":"127.0.0.1","port":)" + std::to_string(port) + "}";
}

std::vector<strg::Message> TwoPrograms::ReadAll() {
  std::vector<strg::Message> messages;
  strg::Reader reader(
      [&](strg::Message& m) {
        messages.push_back(m);
        return true;
      },
      nullptr, "test");
  // A storage that cannot be opened gives an empty list without failing the test, so WaitText can
  // poll before the storage exists.
  if (!reader.Open(StorageDir(), nullptr)) return messages;
  auto read = reader.Read({});
  // EXPECT rather than ASSERT, since ASSERT's bare return does not compile in a function that
  // returns a value.
  EXPECT_TRUE(read.has_value()) << read.error().message();
  return messages;
}

std::optional<strg::Message> TwoPrograms::WaitText(const std::string& marker,
                                                   std::chrono::milliseconds limit) {
  std::optional<strg::Message> found;
  // The wait's own result is not needed: `found` stays empty on a timeout. Each poll reads the
  // whole storage again, and a read error in any of them fails the test.
  WaitUntil(
      [&] {
        for (strg::Message& m : ReadAll()) {
          if (m.text.find(marker) != std::string::npos) {
            found = m;
            return true;
          }
        }
        return false;
      },
      limit);
  return found;
}

std::int64_t TwoPrograms::CountRows(const fs::path& storage) {
  std::int64_t rows = 0;
  std::error_code ec;
  // An error, such as a missing folder, ends the walk and stays in `ec`, which turns the result
  // into -1 instead of a partial sum.
  for (auto it = fs::recursive_directory_iterator(storage, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->path().extension() != ".swd") continue;
    const ToolResult r = RunSqlite(it->path(), "SELECT count(*) FROM Syslogs;\n");
    if (r.exit_code != 0 || r.out.empty()) return -1;
    // stoll stops at the newline the shell prints, so files answering "3\n" and "4\n" add up to 7.
    rows += std::stoll(r.out);
  }
  return ec ? -1 : rows;
}

std::int64_t TwoPrograms::OriginatorIndex(const std::string& id) {
  // The id is bound by the shell's parameter, never spliced into the statement.
  const ToolResult r = RunSqlite(StorageDir() / "storage7.index",
                                 ".parameter set @id '" + id +
                                     "'\nSELECT Indx FROM Originators WHERE Id=@id;\n");
  // No matching row leaves the output empty, so an unknown id and a failed query both give -1.
  if (r.exit_code != 0 || r.out.empty()) return -1;
  return std::stoll(r.out);
}

void ProgramsOnRoot::WriteFeature(int id, const json::object& feature) const {
  // DataDir() here is the member function, which hides the free function of the same name: the
  // path lies under `root_`, not the test's folder.
  WriteText(DataDir() / "features" / "configs" / (std::to_string(id) + ".json"),
            json::serialize(feature));
}

void ProgramsOnRoot::Start(const std::string& collector_config) {
  WriteText(DataDir() / "collector" / "config" / "collector.config.json", collector_config);
  if (api_port_ != 0) {
    const json::object config{
        {"version", "7"},
        {"server", json::object{{"dir_watch_poll_interval", 1}}},
        {"ui", json::object{{"active", true}, {"local_ip", "127.0.0.1"}, {"port", api_port_}}}};
    WriteText(DataDir() / "server" / "config" / "server.config.json", json::serialize(config));
  }
  // The environment belongs to the whole process, so the test's own root is remembered and put
  // back once the children are launched.
  const std::string saved = ProgramDataDir().string();
  ::setenv("BRINDLE_PROGRAMDATA", root_.c_str(), 1);
  server = std::make_unique<ConsoleRun>(server_program_, root_ / "server.out");
  const bool server_up = WaitUntil(
      [&] {
        return server->Output().find("[Main] Server started successfully.") != std::string::npos;
      },
      60s);
  // The collector waits for the server's start. A failed start is only noted here, because
  // asserting now would return before the variable is restored.
  if (server_up)
    collector = std::make_unique<ConsoleRun>(collector_program_, root_ / "collector.out");
  ::setenv("BRINDLE_PROGRAMDATA", saved.c_str(), 1);
  ASSERT_TRUE(server_up) << server->Output();
  if (api_port_ == 0) return;
  ASSERT_TRUE(AddKnownAccount(DataDir() / "users" / "users.db", "admin", "Admin"));
  LogIn();
}

void ProgramsOnRoot::LogIn() {
  // The jar's file carries the session over to Api, which opens a new jar on the same path for
  // each call.
  CookieJar jar(api_port_, (root_ / "cookies.txt").string());
  int status = 0;
  ASSERT_TRUE(WaitUntil(
      [&] {
        status = jar.Login("admin", "admin-pw");
        return status == 200;
      },
      30s))
      << "login: " << status << "\n" << server->Output();
}

HttpResult ProgramsOnRoot::Api(const std::string& method, const std::string& target,
                               std::optional<std::string> body) const {
  return CookieJar(api_port_, (root_ / "cookies.txt").string()).Call(method, target,
                                                                    std::move(body));
}

void ProgramsOnRoot::RestartServer() {
  const std::string saved = ProgramDataDir().string();
  ::setenv("BRINDLE_PROGRAMDATA", root_.c_str(), 1);
  // The counter starts at 1 and is raised first, so the first restart writes server-2.out and
  // leaves the first run's server.out in place.
  server = std::make_unique<ConsoleRun>(
      server_program_, root_ / ("server-" + std::to_string(++server_runs_) + ".out"));
  ::setenv("BRINDLE_PROGRAMDATA", saved.c_str(), 1);
  ASSERT_TRUE(WaitUntil(
      [&] {
        return server->Output().find("[Main] Server started successfully.") != std::string::npos;
      },
      60s))
      << server->Output();
  // Reached only when the server came up, since the assertion above returns otherwise.
  if (api_port_ != 0) LogIn();
}

std::string ProgramsOnRoot::Output() const {
  return (server ? server->Output() : std::string()) + "\n--- collector\n" +
         (collector ? collector->Output() : std::string()) + "\n--- status\n" +
         ReadText(DataDir() / "server" / "status" / "server.status.json");
}

}  // namespace brd_test
