// The collector started in this process against storages that are not there yet, a stop while
// it waits for one, and a configuration file that is not a regular file.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "collector/collector.h"
#include "core/config_file.h"
#include "core/core_common.h"
#include "core/files.h"
#include "storage/index_schema.h"
#include "storage/writer.h"
#include "tests/support/data_root.h"
#include "tests/support/files.h"
#include "tests/support/log_capture.h"
#include "tests/support/logger_state.h"
#include "tests/support/processes.h"
#include "tests/support/test_pki.h"
#include "tests/support/udp_peer.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path ConfigFile() {
  return brd_test::DataDir() / "collector" / "config" / "collector.config.json";
}

void WriteConfig(const std::string& text) {
  fs::create_directories(ConfigFile().parent_path());
  // Whole at once under a new name, so the watcher never reads half a file.
  const fs::path temp = ConfigFile().string() + ".tmp";
  std::ofstream(temp, std::ios::binary | std::ios::trunc) << text;
  fs::rename(temp, ConfigFile());
}

std::string UdpConfig(std::uint16_t port, unsigned retry_seconds) {
  return R"({"collector":{"resolve_ip_addresses":false,"dir_watch_poll_interval":1,)"
         R"("bind_retry_interval":)" +
         std::to_string(retry_seconds) +
         R"(},"network":[{"type":"udp","addr":"127.0.0.1","port":)" + std::to_string(port) +
         "}]}";
}

std::uint64_t Written(core::Collector& collector) {
  const auto total = collector.StorageWriter().GetStatus().total;
  return std::accumulate(total.begin(), total.end(), std::uint64_t{0});
}

// Sends a datagram every 50 ms until the collector has written one, for at most `limit`.
bool EndsListening(core::Collector& collector, std::uint16_t port, std::chrono::milliseconds limit) {
  return brd_test::WaitUntil(
      [&] {
        brd_test::SendUdp(port, "<13>probe: collector listens");
        return Written(collector) > 0;
      },
      limit);
}

class CollectorStartTest : public brd_test::DataRootTest {
 protected:
  brd_test::ScopedLoggerState logger_state_;
};

// The server may still be creating storage7.index when the collector starts: the collector
// then has no storage at first, and keeps trying until it opens the storage and its listener.
TEST_F(CollectorStartTest, StartRacingTheCreationOfTheIndexEndsListening) {
  constexpr int kStarts = 20;
  int without_storage_at_start = 0;
  for (int start = 0; start < kStarts; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    brd_test::ClearTestRoot();
    const fs::path storage = brd_test::DataDir() / "storage";
    ASSERT_TRUE(core::SaveStorageConfig(storage));
    const std::uint16_t port = brd_test::FreeLoopbackPort();
    ASSERT_NE(port, 0);
    WriteConfig(UdpConfig(port, 1));

    std::atomic<bool> created{false};
    std::thread creator([&] {
      EXPECT_TRUE(strg::CreateStorage(storage, "UTC"));
      created = true;
    });
    // Started the moment the index file appears, while its tables are being made.
    const bool appeared = brd_test::WaitUntil(
        [&] { return fs::exists(storage / "storage7.index") || created.load(); }, 10s);
    core::Collector collector;
    const bool started = collector.StartServer();
    if (!collector.StorageOpen()) ++without_storage_at_start;
    creator.join();
    ASSERT_TRUE(appeared);
    ASSERT_TRUE(started);
    EXPECT_TRUE(EndsListening(collector, port, 10s));
    EXPECT_TRUE(collector.Stop());
  }
  std::cout << "[          ] starts without storage at first: " << without_storage_at_start
            << " of " << kStarts << "\n";
}

// The same without a race: the storage appears a while after the start.
TEST_F(CollectorStartTest, StorageCreatedAfterTheStartOpensTheListeners) {
  brd_test::LogCapture log;
  const fs::path storage = brd_test::DataDir() / "storage";
  ASSERT_TRUE(core::SaveStorageConfig(storage));
  const std::uint16_t port = brd_test::FreeLoopbackPort();
  WriteConfig(UdpConfig(port, 1));
  core::Collector collector;
  ASSERT_TRUE(collector.StartServer());
  EXPECT_FALSE(collector.StorageOpen());
  std::this_thread::sleep_for(1500ms);  // a failed retry or two, which log nothing more
  ASSERT_TRUE(strg::CreateStorage(storage, "UTC"));
  EXPECT_TRUE(EndsListening(collector, port, 10s));
  EXPECT_TRUE(collector.StorageOpen());
  collector.Stop();

  const auto lines = log.Lines();
  const auto count = [&](std::string_view prefix) {
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& l) { return l.starts_with(prefix); });
  };
  EXPECT_EQ(count("E [Storage] Failed to open syslog storage"), 1);
  EXPECT_EQ(count("E [Main] Collector started without syslog storage; not accepting syslog."), 1);
  EXPECT_EQ(count("I [Main] Syslog storage opened: " + storage.string()), 1);
}

// A stop while the collector waits for its storage ends the wait at once, whatever the
// interval.
TEST_F(CollectorStartTest, StopDuringTheStorageRetryIsPrompt) {
  ASSERT_TRUE(core::SaveStorageConfig(brd_test::DataDir() / "no-storage-here"));
  WriteConfig(UdpConfig(brd_test::FreeLoopbackPort(), 3600));
  core::Collector collector;
  ASSERT_TRUE(collector.StartServer());
  ASSERT_FALSE(collector.StorageOpen());
  const auto before = std::chrono::steady_clock::now();
  EXPECT_TRUE(collector.Stop());
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
}

// A FIFO in place of the configuration file is refused with an error (opening it would wait
// for a writer for ever); the watcher goes on, a later good file applies and the stop ends.
TEST_F(CollectorStartTest, FifoAsConfigurationFileIsRefusedAndLaterEditsApply) {
  brd_test::LogCapture log;
  const fs::path storage = brd_test::DataDir() / "storage";
  ASSERT_TRUE(strg::CreateStorage(storage, "UTC"));
  ASSERT_TRUE(core::SaveStorageConfig(storage));
  const std::uint16_t port = brd_test::FreeLoopbackPort();
  WriteConfig(UdpConfig(port, 1));
  core::Collector collector;
  ASSERT_TRUE(collector.StartServer());
  const std::int64_t first_apply = collector.ConfigTime();

  fs::remove(ConfigFile());
  ASSERT_EQ(::mkfifo(ConfigFile().c_str(), 0600), 0);
  const std::string refused = "E [Main] Failed to load configuration from " +
                              ConfigFile().string() + " (Not a regular file)";
  EXPECT_TRUE(brd_test::WaitUntil(
      [&] {
        const auto lines = log.Lines();
        return std::find(lines.begin(), lines.end(), refused) != lines.end();
      },
      10s));

  // The next apply gets a later configuration time: history copies are named by it.
  std::this_thread::sleep_for(1100ms);
  fs::remove(ConfigFile());
  WriteConfig(UdpConfig(port, 2));
  EXPECT_TRUE(brd_test::WaitUntil([&] { return collector.ConfigTime() > first_apply; }, 10s));
  EXPECT_TRUE(EndsListening(collector, port, 10s));

  // The watcher is free: the stop does not wait on it.
  const auto before = std::chrono::steady_clock::now();
  EXPECT_TRUE(collector.Stop());
  EXPECT_LT(std::chrono::steady_clock::now() - before, 15s);
}

// FIFOs in place of a TLS listener's allow-list files before the collector starts: reading
// them must not wait for a writer, so the start completes, the lists are empty (logged) and
// the listener accepts.
TEST_F(CollectorStartTest, FifoAllowListsPresentAtStartDoNotHoldTheStart) {
  brd_test::LogCapture log;
  const fs::path storage = brd_test::DataDir() / "storage";
  ASSERT_TRUE(strg::CreateStorage(storage, "UTC"));
  ASSERT_TRUE(core::SaveStorageConfig(storage));
  const auto& pki = brd_test::GetTestPki();
  ASSERT_TRUE(core::WriteFileData(core::GetCertificatesDir(true) / "collector.pem",
                                  brd_test::JoinPemFiles(pki.server_cert, pki.server_key),
                                  core::WriteMode::Overwrite));
  const std::uint16_t port = brd_test::FreeLoopbackPort();
  ASSERT_NE(port, 0);
  auto dir = core::GetTlsClientDir("127.0.0.1", port, true);
  ASSERT_TRUE(dir);
  for (const char* name : {"fingerprints-allowed.txt", "fingerprints-known.txt",
                           "names-allowed.txt", "names-known.txt"})
    ASSERT_EQ(::mkfifo((*dir / name).c_str(), 0600), 0) << name;
  WriteConfig(R"({"collector":{"resolve_ip_addresses":false},"network":[{"type":"tls",)"
              R"("addr":"127.0.0.1","port":)" +
              std::to_string(port) +
              R"(,"tls":{"certificate":"collector","client_auth":1,"allow_self_signed":true,)"
              R"("match_client_name":true,"ca_certificate":"none"}}]})");
  core::Collector collector;
  auto started = std::async(std::launch::async, [&] { return collector.StartServer(); });
  if (started.wait_for(20s) != std::future_status::ready) {
    // Let the blocked open go, so the test can end.
    for (int i = 0; i < 100 && started.wait_for(100ms) != std::future_status::ready; ++i)
      for (const auto& entry : fs::directory_iterator(*dir)) {
        const int fd = ::open(entry.path().c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
      }
    started.wait();
    collector.Stop();
    FAIL() << "the start waited on a FIFO";
  }
  ASSERT_TRUE(started.get());
  EXPECT_EQ(brd_test::CountContaining(log.Lines(), "Collector started successfully"), 1u)
      << log.Text();
  EXPECT_GE(brd_test::CountContaining(log.Lines(), "fingerprints-allowed.txt"), 1u);
  // The listener accepts.
  EXPECT_TRUE(brd_test::WaitUntil([&] { return brd_test::TcpConnects(port); }, 10s));
  EXPECT_TRUE(collector.Stop());
}

// The start line and the status record tell how many of the configured listeners opened; a
// start that opens none of them fails, in the log and in the status, instead of running deaf.
// Each "held" entry names a port a socket of the test holds, so its listener cannot bind.
TEST_F(CollectorStartTest, StartLineAndStatusCountTheListenersThatOpened) {
  struct Case {
    const char* name;
    std::vector<bool> opens;
  };
  const Case cases[] = {{"every listener fails", {false, false}},
                        {"some fail", {true, false, true}},
                        {"none fails", {true, true}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    brd_test::ClearTestRoot();
    const fs::path storage = brd_test::DataDir() / "storage";
    ASSERT_TRUE(strg::CreateStorage(storage, "UTC"));
    ASSERT_TRUE(core::SaveStorageConfig(storage));
    std::vector<std::unique_ptr<brd_test::UdpReceiver>> holders;
    boost::json::array network;
    std::size_t expect_open = 0;
    for (const bool opens : c.opens) {
      std::uint16_t port = 0;
      if (opens) {
        port = brd_test::FreeLoopbackPort();
        ++expect_open;
      } else {
        holders.push_back(std::make_unique<brd_test::UdpReceiver>());
        port = holders.back()->Port();
      }
      ASSERT_NE(port, 0);
      network.push_back({{"type", "udp"}, {"addr", "127.0.0.1"}, {"port", port}});
    }
    const std::size_t configured = c.opens.size();
    WriteConfig(boost::json::serialize(boost::json::object{
        {"collector", {{"resolve_ip_addresses", false}, {"bind_retry_interval", 3600}}},
        {"network", network}}));

    brd_test::LogCapture log;
    core::Collector collector;
    const bool started = collector.StartServer();
    EXPECT_EQ(started, expect_open != 0);
    const auto lines = log.Lines();
    const std::size_t successes = brd_test::CountContaining(lines, "Collector started");
    const std::size_t failures = brd_test::CountContaining(lines, "Failed to start collector");
    const fs::path status_file =
        brd_test::DataDir() / "collector" / "status" / "collector.status.json";
    if (expect_open == 0) {
      EXPECT_EQ(successes, 0u) << log.Text();
      EXPECT_EQ(brd_test::CountContaining(
                    lines, "E [Main] Failed to start collector: none of the " +
                               std::to_string(configured) + " configured listener(s)"),
                1u)
          << log.Text();
      // The final record says why the collector is not running.
      const boost::json::value status = boost::json::parse(brd_test::ReadText(status_file));
      ASSERT_TRUE(status.is_object());
      EXPECT_TRUE(status.as_object().contains("p"));
      ASSERT_TRUE(status.as_object().contains("e")) << status;
      EXPECT_NE(std::string(status.at("e").as_string()).find("none of the"), std::string::npos);
      continue;
    }
    EXPECT_EQ(failures, 0u) << log.Text();
    EXPECT_EQ(successes, 1u) << log.Text();
    const std::string counted = fmt::format("{} of {} listener(s) open", expect_open, configured);
    if (expect_open == configured) {
      EXPECT_EQ(brd_test::CountContaining(
                    lines, "I [Main] Collector started successfully. Syslog storage: " +
                               storage.string() + "; " + counted + "."),
                1u)
          << log.Text();
    } else {
      EXPECT_EQ(brd_test::CountContaining(lines, "W [Main] Collector started with " + counted),
                1u)
          << log.Text();
    }
    // The status names every configured entry, open or failed, as the start line counted.
    boost::json::value status;
    const bool recorded = brd_test::WaitUntil(
        [&] {
          boost::system::error_code ec;
          status = boost::json::parse(brd_test::ReadText(status_file), ec);
          return !ec && status.is_object() && status.as_object().contains("i") &&
                 status.at("i").as_array().size() == configured;
        },
        10s);
    ASSERT_TRUE(recorded) << brd_test::ReadText(status_file);
    std::size_t open_records = 0;
    for (const boost::json::value& record : status.at("i").as_array())
      if (record.at("a") == 1) ++open_records;
    EXPECT_EQ(open_records, expect_open) << status;
    EXPECT_FALSE(status.as_object().contains("e")) << status;
    EXPECT_TRUE(collector.Stop());
  }
}

}  // namespace
