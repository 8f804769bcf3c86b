// The consumer side of the collector against a real storage: storage7.index made by the
// storage code, hourly files written by the writer, and the sqlite3 shell as the outside
// process that reads them and changes originators.

#include <chrono>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <span>

#include "collector/buffer.h"
#include "collector/collector.h"
#include "collector/raw_message.h"
#include "collector/reverse_resolver.h"
#include "storage/index_schema.h"
#include "storage/storage_files.h"
#include "storage/writer.h"
#include "syslog/receiver/udp_interface.h"
#include "tests/support/data_root.h"
#include "tests/support/log_capture.h"
#include "tests/support/run_tool.h"
#include "tests/support/short_wait.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
namespace asio = boost::asio;
using namespace std::chrono_literals;
using core::Drop;

// 2026-03-07T05:00:00Z in microseconds: a fixed hour, so the hourly file is known.
constexpr std::int64_t kTime = 1772859600LL * 1'000'000;

std::string Sqlite(const fs::path& db, const std::string& sql) {
  // The collector writes the index while the test reads it: wait for its locks like any
  // outside reader would.
  brd_test::ToolResult r =
      brd_test::RunTool({"sqlite3", "-batch", "-cmd", ".timeout 5000", db.string(), sql}, 20s);
  EXPECT_EQ(r.exit_code, 0) << sql;
  return r.out;
}

fs::path HourFile(const fs::path& storage, std::int64_t micros) {
  const auto hour = static_cast<std::int32_t>(micros / 3'600'000'000LL);
  return storage / strg::DayFolderName(hour / 24) / strg::HourFileName(hour);
}

// Polls `pred` every 20 ms for at most `limit`.
template <class Pred>
bool Eventually(Pred pred, std::chrono::milliseconds limit = 15s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

class StoreTest : public brd_test::DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    storage_ = brd_test::DataDir() / "storage";
    index_ = storage_ / "storage7.index";
    ASSERT_TRUE(strg::CreateStorage(storage_, "UTC"));
  }
  void TearDown() override {
    collector_.MessageBuffer().Stop(5s);
    collector_.CloseStorage();
    DataRootTest::TearDown();
  }
  void Start(const char* collector_section = R"({"resolve_ip_addresses":false})",
             std::uint32_t max_size = 100000, bool run = true) {
    const std::string doc = std::string("{\"collector\":") + collector_section + "}";
    ASSERT_TRUE(collector_.ApplyCollectorSection(json::parse(doc)));
    ASSERT_TRUE(collector_.OpenStorage(storage_));
    core::BufferConfig c;
    c.max_size = max_size;
    c.delay_before_retry = 10;
    collector_.MessageBuffer().Configure(c);
    if (run) {
      ASSERT_FALSE(collector_.MessageBuffer().Start());
    }
  }
  void Offer(std::string_view text, const char* sender = "127.0.0.1",
             std::int64_t micros = kTime) {
    collector_.OnMessage(syslog::ReceiveTime(syslog::Ticks(micros * 10)),
                         asio::ip::make_address(sender), text);
  }
  // The rows of the hour of kTime as "Orig|Frm|Sev|Fac|Msg" lines.
  std::string Rows(std::int64_t micros = kTime) {
    const fs::path file = HourFile(storage_, micros);
    if (!fs::exists(file)) return {};
    return Sqlite(file, "SELECT Orig,Frm,Sev,Fac,Msg FROM Syslogs ORDER BY Tm;");
  }
  std::size_t RowCount(std::int64_t micros = kTime) {
    const std::string rows = Rows(micros);
    return static_cast<std::size_t>(std::count(rows.begin(), rows.end(), '\n'));
  }

  fs::path storage_;
  fs::path index_;
  core::Collector collector_;
};

TEST_F(StoreTest, UdpMessageRegistersItsSenderAndLandsInTheHourFile) {
  Start(R"({})");  // names are resolved by default
  asio::io_context ioc;
  auto work = asio::make_work_guard(ioc);
  std::thread io([&] { ioc.run(); });
  syslog::UdpIntfConfig entry;
  entry.addr = "127.0.0.1";
  entry.port = 0;
  auto listener = syslog::UdpInterface::Create(ioc, entry, collector_.MessageHandler());
  ASSERT_TRUE(listener) << listener.error().message();

  const brd_test::ToolResult sent = brd_test::RunTool(
      {"logger", "-d", "-n", "127.0.0.1", "-P", std::to_string((*listener)->LocalPort()), "-p",
       "user.warning", "--rfc3164", "-t", "probe", "disk almost full"},
      10s);
  EXPECT_EQ(sent.exit_code, 0);
  const std::int64_t now = std::chrono::duration_cast<std::chrono::microseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  std::string rows;
  EXPECT_TRUE(Eventually([&] {
    rows = Rows(now);
    return !rows.empty();
  })) << "nothing stored";
  (*listener)->Stop();
  work.reset();
  io.join();

  // The name is looked up in the background and filled in when it arrives.
  std::string name = core::SystemReverseLookup(asio::ip::make_address("127.0.0.1"));
  if (name.empty()) name = "127.0.0.1";
  std::string originators;
  EXPECT_TRUE(Eventually([&] {
    originators = Sqlite(index_, "select Indx,Id,Name,Enabled from Originators");
    return originators == "1|127.0.0.1|" + name + "|1\n";
  })) << originators;
  // user.warning: facility 1, severity 4; the priority prefix is not stored, nor the line end.
  EXPECT_TRUE(rows.starts_with("1|127.0.0.1|4|1|")) << rows;
  EXPECT_TRUE(rows.ends_with("probe: disk almost full\n")) << rows;
  EXPECT_EQ(rows.find('<'), std::string::npos) << rows;
}

TEST_F(StoreTest, PriorityTextAndPreprocessingReachTheRow) {
  Start();
  syslog::PreprocessorConfig pre;
  collector_.SetPreprocessorConfig(pre);
  Offer("<34>Oct 11 22:14:15 mymachine su: failed\r\n");
  Offer("<7>");
  Offer("no prefix at all");
  ASSERT_TRUE(Eventually([&] { return RowCount() == 3; }));
  EXPECT_EQ(Rows(), "1|127.0.0.1|2|4|Oct 11 22:14:15 mymachine su: failed\n"
                    "1|127.0.0.1|7|0|\n"
                    "1|127.0.0.1|7|16|no prefix at all\n");
  EXPECT_EQ(Sqlite(HourFile(storage_, kTime), "SELECT Tm FROM Syslogs ORDER BY Tm;"),
            std::to_string(kTime) + "\n" + std::to_string(kTime + 1) + "\n" +
                std::to_string(kTime + 2) + "\n");
}

// The originator reload interval shortened to 1 s, before the fixture makes its collector (a
// base is made before the fixture's members); the production value is checked with the other
// waits in tests/core.
constexpr auto kReload = 1s;
struct ShortReload {
  brd_test::ShortWait reload{core::WaitId::OriginatorReload, kReload};
};
class StoreReloadTest : private ShortReload, public StoreTest {};

TEST_F(StoreReloadTest, DisablingInTheIndexDropsWithinTheReloadInterval) {
  Start();
  Offer("first");
  ASSERT_TRUE(Eventually([&] { return RowCount() == 1; }));

  Sqlite(index_, "UPDATE Originators SET Enabled=0 WHERE Id='127.0.0.1';");
  const auto disabled_at = std::chrono::steady_clock::now();
  EXPECT_TRUE(Eventually([&] {
    Offer("while disabled?");
    std::this_thread::sleep_for(100ms);
    return collector_.Drops().Get(Drop::Disabled) > 0;
  }));
  EXPECT_LT(std::chrono::steady_clock::now() - disabled_at, kReload + 3s);

  Sqlite(index_, "UPDATE Originators SET Enabled=1 WHERE Id='127.0.0.1';");
  const std::uint64_t dropped = collector_.Drops().Get(Drop::Disabled);
  ASSERT_TRUE(Eventually([&] {
    Offer("enabled again");
    std::this_thread::sleep_for(100ms);
    return Rows().find("enabled again") != std::string::npos;
  }));
  EXPECT_GT(dropped, 0u);
}

TEST_F(StoreTest, OriginatorRegisteredElsewhereFirstIsStoredNotDropped) {
  Start(R"({"resolve_ip_addresses":false})");
  // Another process registers the id after our map was loaded, so our insert meets its row.
  Sqlite(index_,
         "INSERT INTO Originators(Indx,Id,Name,Parser,Changes) "
         "VALUES(40,'10.9.9.9','by server',1,1);");
  brd_test::LogCapture log;
  Offer("hello", "10.9.9.9");
  ASSERT_TRUE(Eventually([&] { return RowCount() == 1; }));
  EXPECT_EQ(Rows(), "40|10.9.9.9|7|16|hello\n");
  EXPECT_EQ(collector_.Drops().Get(Drop::RegisterFailed), 0u);
  for (const std::string& line : log.Lines()) EXPECT_FALSE(line.starts_with("E ")) << line;
}

TEST_F(StoreTest, RegistrationFailureDropsAndCounts) {
  Start();
  Sqlite(index_, "DELETE FROM Settings WHERE Name='DefaultParser';");
  brd_test::LogCapture log;
  Offer("lost", "10.0.0.8");
  ASSERT_TRUE(Eventually([&] { return collector_.Drops().Get(Drop::RegisterFailed) == 1; }));
  // The drop is counted just before the line is written.
  EXPECT_TRUE(Eventually([&] {
    for (const std::string& line : log.Lines())
      if (line.starts_with(
              "E [Storage] Failed to register syslog originator 10.0.0.8 / 10.0.0.8. Error: "))
        return true;
    return false;
  }));
  EXPECT_EQ(Sqlite(index_, "SELECT COUNT(*) FROM Originators;"), "0\n");
}

TEST_F(StoreTest, ExtractorRulesAndCreationFlags) {
  Start(R"({"resolve_ip_addresses":true,"originators":{"create_originators":false,
          "dynamic_originators":[
            {"addr_min":"10.1.0.0","addr_max":"10.1.0.255","type":2},
            {"addr_min":"10.2.0.1","type":2,"discard_if_unable_to_extract":true},
            {"addr_min":"10.4.0.1","type":3,"create_originators":false}]}})");
  const std::string rfc5424 = "1 2026-03-07T05:00:00Z hostA app 1 - - text";
  Offer(rfc5424, "10.1.0.5");               // id from the text, the rule may create
  Offer("Oct 11 host: x", "10.1.0.5");      // nothing extracted: the address, global create off
  Offer("Oct 11 host: x", "10.2.0.1");      // nothing extracted and discard set
  Offer(rfc5424, "10.3.0.1");               // no rule: address, global create off
  Offer(rfc5424, "10.4.0.1");               // extracted, but the rule may not create
  ASSERT_TRUE(Eventually([&] {
    return collector_.MessageBuffer().Queued() == 0 && collector_.Drops().Get(Drop::Unknown) == 3;
  }));
  EXPECT_EQ(collector_.Drops().Get(Drop::NoIdentity), 1u);
  ASSERT_TRUE(Eventually([&] { return RowCount() == 1; }));
  // An extracted id is never looked up: its name is the id. The row keeps the real sender.
  EXPECT_EQ(Sqlite(index_, "select Id,Name from Originators"), "hostA|hostA\n");
  EXPECT_TRUE(Rows().starts_with("1|10.1.0.5|")) << Rows();
}

TEST_F(StoreTest, FailingStorageHoldsMessagesUntilItRecovers) {
  // A file where the hour's day folder belongs: every write fails until an operator fixes it.
  const fs::path day = HourFile(storage_, kTime).parent_path();
  { std::ofstream(day) << "in the way"; }
  brd_test::LogCapture log;
  Start(R"({"resolve_ip_addresses":false})", 8);
  // The first text is cleaned once however often its write fails: of its two byte-order
  // marks only the first goes.
  const std::string bom = "\xEF\xBB\xBF";
  Offer("m0" + bom + "x" + bom + "y", "127.0.0.1", kTime);
  for (int i = 1; i < 12; ++i) Offer("m" + std::to_string(i), "127.0.0.1", kTime + i * 10);
  ASSERT_TRUE(Eventually([&] { return collector_.MessageBuffer().Status().failed >= 3; }));
  core::BufferStats stats = collector_.MessageBuffer().Status();
  EXPECT_EQ(stats.queued, 8u);
  EXPECT_EQ(stats.discarded, 4u);
  EXPECT_EQ(RowCount(), 0u);

  fs::remove(day);
  fs::create_directory(day);
  ASSERT_TRUE(Eventually([&] { return RowCount() == 8; }, 30s));
  std::string want = "1|127.0.0.1|7|16|m0x" + bom + "y\n";
  for (int i = 1; i < 8; ++i) want += "1|127.0.0.1|7|16|m" + std::to_string(i) + "\n";
  EXPECT_EQ(Rows(), want);
  EXPECT_EQ(Sqlite(HourFile(storage_, kTime), "SELECT Count FROM Stats WHERE N=7;"), "8\n");
  EXPECT_TRUE(Eventually([&] { return collector_.MessageBuffer().Status().stored == 8; }));
}

TEST_F(StoreTest, StopDrainsTheQueueBeforeTheStorageCloses) {
  Start(R"({"resolve_ip_addresses":false})", 100000, false);
  for (int i = 0; i < 500; ++i) Offer("m" + std::to_string(i), "127.0.0.1", kTime + i);
  ASSERT_FALSE(collector_.MessageBuffer().Start());
  collector_.MessageBuffer().Stop(20s);
  collector_.CloseStorage();
  EXPECT_EQ(collector_.MessageBuffer().Queued(), 0u);
  EXPECT_EQ(RowCount(), 500u);
}

TEST_F(StoreTest, ClosedStorageDropsUnknownOriginators) {
  core::RawMessage m;
  m.time = kTime;
  m.text = "x";
  m.sender = asio::ip::make_address("10.0.0.1");
  EXPECT_TRUE(collector_.StoreMessage(m));
  EXPECT_EQ(collector_.Drops().Get(Drop::RegisterFailed), 1u);
  ASSERT_TRUE(collector_.ApplyCollectorSection(
      json::parse(R"({"collector":{"originators":{"create_originators":false}}})")));
  EXPECT_TRUE(collector_.StoreMessage(m));
  EXPECT_EQ(collector_.Drops().Get(Drop::Unknown), 1u);
}

// A reverse lookup that answers "name-of-<address>" once the test opens its gate (or after
// 20 s), counting the lookups that started.
struct GatedDns {
  std::atomic<bool> open{false};
  std::atomic<int> started{0};
};

std::unique_ptr<core::ReverseResolver> GatedResolver(std::shared_ptr<GatedDns> dns) {
  core::ReverseResolver::Options options;
  options.max_queued = 100000;
  return std::make_unique<core::ReverseResolver>(
      [dns](const asio::ip::address& address) {
        ++dns->started;
        const auto give_up = std::chrono::steady_clock::now() + 20s;
        while (!dns->open && std::chrono::steady_clock::now() < give_up) {
          std::this_thread::sleep_for(5ms);
        }
        return "name-of-" + address.to_string();
      },
      options);
}

TEST_F(StoreTest, SlowReverseLookupsNeverHoldTheStoreAndNamesArriveLater) {
  auto dns = std::make_shared<GatedDns>();
  collector_.SetResolver(GatedResolver(dns));
  Start(R"({"resolve_ip_addresses":true})");
  Offer("one", "10.0.0.1", kTime);
  Offer("two", "10.0.0.2", kTime + 1);
  // Stored with the ids as names while both lookups still hang.
  ASSERT_TRUE(Eventually([&] { return RowCount() == 2; }, 10s));
  EXPECT_GE(dns->started.load(), 1);
  EXPECT_EQ(Sqlite(index_, "SELECT Id,Name FROM Originators ORDER BY Indx;"),
            "10.0.0.1|10.0.0.1\n10.0.0.2|10.0.0.2\n");
  // An operator names one of them before the lookup answers: that name stays.
  Sqlite(index_, "UPDATE Originators SET Name='rack 4' WHERE Id='10.0.0.2';");

  brd_test::LogCapture log;
  dns->open = true;
  std::string names;
  EXPECT_TRUE(Eventually([&] {
    Offer("more", "10.0.0.1", kTime + 2);  // the consumer takes the answers as it works
    std::this_thread::sleep_for(50ms);
    names = Sqlite(index_, "SELECT Id,Name FROM Originators ORDER BY Indx;");
    return names == "10.0.0.1|name-of-10.0.0.1\n10.0.0.2|rack 4\n";
  })) << names;
  EXPECT_TRUE(Eventually([&] {
    for (const std::string& line : log.Lines())
      if (line == "I [Storage] Syslog originator 10.0.0.1 / name-of-10.0.0.1 named.") return true;
    return false;
  }));
}

// Stores `senders` messages of new senders from `first_address` on, with a message of `known`
// after every 10 of them, through the consumer's own calls in batches of 256 as the buffer
// hands them out; the longest time between two stored messages of `known`.
std::chrono::steady_clock::duration FloodOfNewSenders(core::Collector& collector,
                                                      const asio::ip::address& known,
                                                      std::uint32_t first_address, int senders,
                                                      std::int64_t time) {
  std::vector<core::RawMessage> all;
  auto add = [&](const asio::ip::address& sender, std::string text) {
    core::RawMessage m;
    m.time = time++;
    m.text = std::move(text);
    m.sender = sender;
    all.push_back(std::move(m));
  };
  for (int i = 0; i < senders; ++i) {
    add(asio::ip::make_address_v4(first_address + static_cast<std::uint32_t>(i)),
        "new " + std::to_string(i));
    if (i % 10 == 9) add(known, "known " + std::to_string(i));
  }
  using Clock = std::chrono::steady_clock;
  auto last_known = Clock::now();
  Clock::duration longest{0};
  for (std::size_t at = 0; at < all.size(); at += 256) {
    std::span<core::RawMessage> batch(all.data() + at, std::min<std::size_t>(256, all.size() - at));
    collector.PrepareBatch(batch);
    for (core::RawMessage& m : batch) {
      EXPECT_TRUE(collector.StoreMessage(m));
      if (m.sender == known) {
        const auto now = Clock::now();
        longest = std::max(longest, now - last_known);
        last_known = now;
      }
    }
  }
  return longest;
}

TEST_F(StoreTest, AFloodOfNewSendersRegistersInBatchesWhileAKnownSenderFlows) {
  auto dns = std::make_shared<GatedDns>();  // DNS never answers during the flood
  collector_.SetResolver(GatedResolver(dns));
  Start(R"({"resolve_ip_addresses":true})", 100000, false);
  core::RawMessage first;
  first.time = kTime;
  first.text = "known";
  first.sender = asio::ip::make_address("127.0.0.1");
  ASSERT_TRUE(collector_.StoreMessage(first));
  const std::uint64_t reads_before = collector_.Originators().Reads();

  // 10,000 new senders while a known one goes on sending. The known sender must never wait
  // longer than the writer's commit interval. Other tests share the disk meanwhile and one
  // fsync can take that long on its own, so a second flood may show the figure.
  constexpr int kNew = 10000;
  auto longest = FloodOfNewSenders(collector_, first.sender, 0x0A000001, kNew, kTime + 1);
  int floods = 1;
  if (longest >= 500ms) {
    longest = FloodOfNewSenders(collector_, first.sender, 0x0B000001, kNew, kTime + 20000);
    floods = 2;
  }
  dns->open = true;
  collector_.OnIdle();
  EXPECT_LT(longest, 500ms) << std::chrono::duration_cast<std::chrono::milliseconds>(longest).count()
                            << " ms";

  // Registrations never reread the originator table.
  EXPECT_LE(collector_.Originators().Reads(), reads_before + 2);
  const std::size_t originators = static_cast<std::size_t>(floods * kNew + 1);
  EXPECT_EQ(collector_.Originators().Size(), originators);
  EXPECT_EQ(collector_.Drops().Get(Drop::RegisterFailed), 0u);
  EXPECT_EQ(Sqlite(index_, "SELECT COUNT(*), COUNT(DISTINCT Id) FROM Originators;"),
            std::to_string(originators) + "|" + std::to_string(originators) + "\n");
  EXPECT_EQ(RowCount(), originators + static_cast<std::size_t>(floods * kNew / 10));
  // Each row carries its own sender's originator.
  EXPECT_EQ(Sqlite(HourFile(storage_, kTime),
                   "ATTACH '" + index_.string() + "' AS ix; SELECT COUNT(*) FROM Syslogs s "
                   "JOIN ix.Originators o ON o.Indx=s.Orig WHERE o.Id<>s.Frm;"),
            "0\n");
}

TEST_F(StoreTest, AChangeByAnotherProcessIsNotHiddenByOurOwnRegistration) {
  Start(R"({"resolve_ip_addresses":false})");
  Offer("first");
  ASSERT_TRUE(Eventually([&] { return RowCount() == 1; }));
  // Another process disables the sender; our next registration sees the counter had moved
  // and reloads, so the disabling takes effect at once, not only at the next periodic reload.
  Sqlite(index_, "UPDATE Originators SET Enabled=0 WHERE Id='127.0.0.1';");
  Offer("new sender", "10.0.0.9", kTime + 1);
  Offer("while disabled", "127.0.0.1", kTime + 2);
  ASSERT_TRUE(Eventually([&] { return collector_.MessageBuffer().Queued() == 0; }));
  ASSERT_TRUE(Eventually([&] { return RowCount() == 2; }));
  EXPECT_EQ(collector_.Drops().Get(Drop::Disabled), 1u);
  EXPECT_EQ(Rows().find("while disabled"), std::string::npos);
}

TEST_F(StoreTest, OpenErrors) {
  Sqlite(index_, "UPDATE Settings SET Value='6' WHERE Name='Version';");
  const fs::path no_index = brd_test::DataDir() / "empty";
  fs::create_directories(no_index);
  const fs::path no_version = brd_test::DataDir() / "noversion";
  ASSERT_TRUE(strg::CreateStorage(no_version, "UTC"));
  Sqlite(no_version / "storage7.index", "DELETE FROM Settings WHERE Name='Version';");
  struct Case {
    fs::path folder;
    std::string line;
  };
  const Case cases[] = {
      {"", "E [Storage] Storage path is blank."},
      {"relative/dir", "E [Storage] Storage path is relative (not absolute)."},
      {no_index, "E [Storage] No storage index in " + (no_index / "storage7.index").string()},
      {storage_, "E [Storage] Storage index schema check failed (expected version 7)"},
      {no_version, "E [Storage] Storage index version is missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder.string());
    brd_test::LogCapture log;
    EXPECT_FALSE(collector_.OpenStorage(c.folder));
    EXPECT_FALSE(collector_.StorageOpen());
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], c.line);
    EXPECT_TRUE(lines[1].starts_with("E [Storage] Failed to open syslog storage ")) << lines[1];
  }
}

}  // namespace
