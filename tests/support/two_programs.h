#pragma once
// Brd7Server and Brd7Collector run in console mode on the test's one data folder, as an
// administrator runs them side by side: the server creates the default storage, the collector
// finds it through storage.config.json. Also what such tests read back: the collector's status,
// its listeners, and every message stored in the hour files.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "core/service_control.h"
#include "storage/message.h"
#include "tests/support/console_run.h"
#include "tests/support/data_root.h"
#include "tests/support/http_client.h"

namespace brd_test {

class TwoPrograms {
 public:
  static constexpr std::chrono::milliseconds kWaitTextLimit{20000};

  // The programs' files (the test binary gets them from its build definitions).
  TwoPrograms(std::string server_program, std::string collector_program)
      : server_program_(std::move(server_program)),
        collector_program_(std::move(collector_program)) {}

  // Starts the server and waits until it says it has started (its storage index is complete
  // then); fails the current test when it does not within a minute.
  void StartServer();
  // Starts the server with its management API on 127.0.0.1:`port` and the Administrator
  // "admin" (password "admin-pw") in its users database; fails the current test on any step.
  // A non-empty `server` is the "server" section of server.config.json (for example
  // {"status": {"update_interval": 200}}, for a status record that follows quickly). With
  // `as_first_file` the file also has the "reports" section the server's own first file has
  // (the default report folder), as on a real new installation.
  void StartServerWithApi(std::uint16_t port, const boost::json::object& server = {},
                          bool as_first_file = false);
  // Starts the server again (after a stop or a kill) with its management API on `port`, the
  // accounts kept: a port the last run freed may have been taken by another program meanwhile.
  void RestartServerWithApi(std::uint16_t port, const boost::json::object& server = {});
  // Writes `config` as collector.config.json and starts the collector.
  void StartCollector(const std::string& config);
  // Waits until the collector's status shows the listener `name` ("UDP/127.0.0.1/514") open;
  // fails the current test after 30 s.
  void WaitListener(const std::string& name);
  // True once `collector` holds the collector's instance lock, as the one collector of the
  // data folder does from its start on; false after 30 s.
  static bool HoldsCollectorLock(const ConsoleRun& collector);

  static std::filesystem::path CollectorConfigFile();
  static std::filesystem::path CollectorStatusFile();
  static std::filesystem::path StorageDir();  // the default storage folder
  // The collector's status record; null while it cannot be read.
  static boost::json::value CollectorStatus();
  static bool ListenerActive(const std::string& name);
  // The connected sessions ("cc") of the listener `name` in the status record; -1 when the
  // record has no such listener.
  static int ListenerSessions(const std::string& name);

  // A collector configuration with fast status and watcher timings and `network` as the
  // listener list ("" for none); `more` goes in front of "network" (keys with a comma).
  static std::string CollectorConfig(const std::string& network, const std::string& more = "");
  static std::string UdpEntry(std::uint16_t port);
  static std::string TcpEntry(std::uint16_t port);

  // Every stored message in time order; a read error fails the current test.
  static std::vector<strg::Message> ReadAll();
  // The first stored message that contains `marker`, waiting up to `limit` for it.
  static std::optional<strg::Message> WaitText(const std::string& marker,
                                               std::chrono::milliseconds limit = kWaitTextLimit);
  // The rows of every hour file under `storage` (through the sqlite3 shell); -1 when a file
  // cannot be counted.
  static std::int64_t CountRows(const std::filesystem::path& storage = StorageDir());
  // The index of the originator `id` in storage7.index (through the sqlite3 shell); -1: none.
  static std::int64_t OriginatorIndex(const std::string& id);

  std::unique_ptr<ConsoleRun> server;
  std::unique_ptr<ConsoleRun> collector;

 private:
  std::string server_program_;
  std::string collector_program_;
};

// A second Brd7Server and Brd7Collector on a data folder of their own (`root`, the
// BRINDLE_PROGRAMDATA they run with), apart from the pair on the test's folder: the edge of a
// relay, whose features forward to the test folder's collector. The destructor ends both.
class ProgramsOnRoot {
 public:
  ProgramsOnRoot(std::string server_program, std::string collector_program,
                 std::filesystem::path root)
      : server_program_(std::move(server_program)),
        collector_program_(std::move(collector_program)),
        root_(std::move(root)) {}
  ~ProgramsOnRoot() {
    collector.reset();
    server.reset();
  }
  ProgramsOnRoot(const ProgramsOnRoot&) = delete;
  ProgramsOnRoot& operator=(const ProgramsOnRoot&) = delete;

  const std::filesystem::path& Root() const { return root_; }
  std::filesystem::path DataDir() const { return root_ / "Brindle7"; }
  std::filesystem::path StorageDir() const { return root_ / "SyslogStorage7"; }
  // Writes features/configs/ID.json.
  void WriteFeature(int id, const boost::json::object& feature) const;
  // Before Start: the server gets its management API on 127.0.0.1:`port` (server.config.json,
  // with a folder watcher that looks every second); Start then adds the Administrator "admin"
  // (password "admin-pw") and logs in, and RestartServer logs in again.
  void WithApi(std::uint16_t port) { api_port_ = port; }
  // Writes `collector_config`, starts the server and, once it has started, the collector;
  // fails the current test when the server does not start within a minute (or, with the API,
  // when the login fails).
  void Start(const std::string& collector_config);
  // Starts the server again (after the test ended it) and waits until it has started; fails
  // the current test when it does not within a minute.
  void RestartServer();
  // A call to the management API in the session of the login (WithApi).
  HttpResult Api(const std::string& method, const std::string& target,
                 std::optional<std::string> body = std::nullopt) const;
  // Both programs' output and the server's status, for failure messages.
  std::string Output() const;

  std::unique_ptr<ConsoleRun> server;
  std::unique_ptr<ConsoleRun> collector;

 private:
  std::string server_program_;
  std::string collector_program_;
  std::filesystem::path root_;
  int server_runs_ = 1;
  std::uint16_t api_port_ = 0;  // 0: no API
  // Waits until the API takes the login of "admin" (it listens a moment after the start).
  void LogIn();
};

#if defined(BRD_SERVER_PROGRAM) && defined(BRD_COLLECTOR_PROGRAM)
// A test with both programs of this build on its own data root. TearDown ends them, and a
// collector service a test started through the service manager.
class TwoProgramsTest : public DataRootTest {
 protected:
  void TearDown() override {
    programs_.collector.reset();
    programs_.server.reset();
    (void)core::StopCollectorService("Brd7Collector");
    DataRootTest::TearDown();
  }

  TwoPrograms programs_{BRD_SERVER_PROGRAM, BRD_COLLECTOR_PROGRAM};
};
#endif

}  // namespace brd_test
