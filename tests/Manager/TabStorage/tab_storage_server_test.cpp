// The Storage tab's model on the storage of the real Brd7Server, with hour
// files that the storage writer made at chosen times over several days: its
// days and sizes are those `ls -l` shows, its counters those of the files'
// Stats tables read with the sqlite3 shell, and the console working locally and
// through the server's API (and curl asking the API) agree.

#include <date/tz.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <map>
#include <regex>
#include <sstream>

#include "Manager/TabStorage/tab_storage_doc.h"
#include "Manager/shell/manager_impl.h"
#include "core/core_common.h"
#include "storage/structure_json.h"
#include "tests/support/data_root.h"
#include "tests/support/files.h"
#include "tests/support/http_client.h"
#include "tests/support/message_file_fixture.h"
#include "tests/support/processes.h"
#include "tests/support/run_tool.h"
#include "tests/support/storage_index.h"
#include "tests/support/two_programs.h"
#include "tests/support/udp_peer.h"
#include "users_db/users_database.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;
using brd_test::TwoPrograms;
using Counters = CTabStorageDoc::Counters;
using Day = CTabStorageDoc::Day;

// Dividing a UTC time in microseconds by this gives the hour number since 1970, the key under
// which hour files are compared throughout this test.
constexpr std::int64_t kHourMicros = 3'600'000'000;
constexpr char kZone[] = "Europe/Berlin";

// The UTC hour of a message file, from its name "U2026-03-07-05.swd".
std::int32_t HourOfFileName(const std::string& name) {
  // The whole name must match, so directories and files of other kinds give INT32_MIN, which the
  // caller takes as "not an hour file". For "U2026-03-07-05.swd" the day is number 20519 since
  // 1970, so the result is 20519 * 24 + 5 = 492461.
  std::smatch m;
  static const std::regex pattern(R"(U(\d{4})-(\d{2})-(\d{2})-(\d{2})\.swd)");
  if (!std::regex_match(name, m, pattern)) return INT32_MIN;
  return static_cast<std::int32_t>(
      brd_test::UtcMicros(std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4])) /
      kHourMicros);
}

// The size column of `ls -l` for one file.
std::uint64_t LsSize(const fs::path& file) {
  const auto r = brd_test::RunTool({"ls", "-l", file.string()});
  EXPECT_EQ(r.exit_code, 0) << file;
  // The size is the fifth blank-separated field; the four before it are read only to step over
  // them. If the output ends early, size stays 0.
  std::istringstream in(r.out);
  std::string perms, links, owner, group;
  std::uint64_t size = 0;
  in >> perms >> links >> owner >> group >> size;
  return size;
}

// Originator index -> counters per level of one hour file, with the sqlite3
// shell.
std::map<std::int64_t, Counters> ShellCounters(std::int32_t hour) {
  // N packs originator and level as originator * 8 + level, so N>7 leaves out index 0. The timeout
  // lets the shell wait up to ten seconds for a lock, since the server is running on the same
  // storage.
  const auto r = brd_test::RunSqlite(brd_test::HourFilePath(TwoPrograms::StorageDir(), hour),
                                     ".timeout 10000\nSELECT N,Count FROM Stats WHERE N>7;\n");
  EXPECT_EQ(r.exit_code, 0) << hour;
  std::map<std::int64_t, Counters> counters;
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    // The shell's default output puts '|' between the columns; a line without one is not a row.
    const std::size_t bar = line.find('|');
    if (bar == std::string::npos) continue;
    const std::int64_t n = std::stoll(line.substr(0, bar));
    // N = 619 goes to originator 77 (619 / 8), level 3 (619 % 8). A new map entry starts with zero
    // counters, so adding works for the first row too.
    counters[n / 8][static_cast<std::size_t>(n % 8)] += std::stoull(line.substr(bar + 1));
  }
  return counters;
}

// Shifts the hour into the Berlin zone and cuts it to the calendar day there. The date library has
// its own local time type, so the value is rebuilt as the std::chrono one that Day uses.
Day LocalDay(std::int32_t hour) {
  const date::zoned_seconds z(kZone, date::sys_seconds{std::chrono::hours{hour}});
  return std::chrono::floor<std::chrono::days>(
      std::chrono::local_seconds{z.get_local_time().time_since_epoch()});
}

// Runs a server process on a fresh data root with two consoles beside it: local_ works on the
// files directly, remote_ stays unattached until a test calls AttachRemote.
class TabStorageServerTest : public brd_test::DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    port_ = brd_test::FreeLoopbackPort();
    // The port must be in the configuration before the server starts, as AttachRemote and the curl
    // calls connect to that same port.
    brd_test::WriteText(brd_test::DataDir() / "server" / "config" / "server.config.json",
                        R"({"version":"7","ui":{"active":true,"local_ip":"127.0.0.1","port":)" +
                            std::to_string(port_) + "}}");
    programs_.StartServer();
    // A fatal assertion inside a helper leaves only that helper, so the failure has to be asked
    // for here to end SetUp.
    if (HasFatalFailure()) return;
    users::Database db;
    ASSERT_TRUE(db.Open(core::GetUsersDbFile(false), true));
    ASSERT_TRUE(db.AddUser({"admin", "admin", "Admin"}, "admin-pw"));
    ASSERT_TRUE(local_.AttachLocal());
    // Both consoles get the same fixed zone, so the days do not depend on the zone of the machine
    // running the test.
    local_.SetTimeZone(date::locate_zone(kZone), kZone);
  }
  void TearDown() override {
    // Both consoles let go before the server is stopped, and the base class cleans up last.
    local_.Detach();
    remote_.Detach();
    programs_.server.reset();
    DataRootTest::TearDown();
  }

  void AttachRemote() {
    ConnProps props;
    props.server = "127.0.0.1";
    props.port = port_;
    props.username = "admin";
    props.password = "admin-pw";
    // Attaching is retried for up to 30 seconds because the server may not be accepting
    // connections yet. A caller must check HasFatalFailure() afterwards, since the assertion
    // returns from this method only.
    ASSERT_TRUE(brd_test::WaitUntil([&] { return bool(remote_.AttachRemote(props)); }, 30s))
        << programs_.server->Output();
    remote_.SetTimeZone(date::locate_zone(kZone), kZone);
  }

  std::uint16_t port_ = 0;
  TwoPrograms programs_{BRD_SERVER_PROGRAM, BRD_COLLECTOR_PROGRAM};
  ManagerImpl local_;
  ManagerImpl remote_;
};

TEST_F(TabStorageServerTest, DaysSizesAndCountersMatchTheFilesLocallyAndRemotely) {
  IOriginators& originators = local_;
  auto add = [&](const char* id, bool enabled) {
    strg::Originator o;
    o.id = id;
    o.name = std::string("host ") + id;
    o.enabled = enabled;
    // A fatal assertion cannot be used in a lambda that returns a value, so a failure is recorded
    // and -1 returned.
    auto index = originators.AddOriginator(o);
    EXPECT_TRUE(index) << index.error().message();
    return index ? *index : -1;
  };
  const std::int64_t router = add("10.0.0.1", true);
  const std::int64_t printer = add("10.0.0.2", false);
  const std::int64_t camera = add("10.0.0.3", false);
  // No originator is added under this index, so its messages must end up in the row for unknown
  // originators.
  const std::int64_t unknown = 77;

  // Four recent UTC days (retention keeps them), at hours around local midnight
  // and midday.
  const std::int64_t now = std::chrono::duration_cast<std::chrono::microseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  // The integer division drops the time of day, giving midnight UTC five days before today. The
  // four days used therefore end before yesterday begins, and no file lies in the future.
  const std::int64_t day0 = (now / (24 * kHourMicros) - 5) * 24 * kHourMicros;
  std::vector<strg::Message> messages;
  std::uint8_t severity = 0;
  for (int d = 0; d < 4; ++d) {
    // Berlin is one or two hours ahead of UTC, so in winter and summer alike 21:00 stays on the
    // same local day and 23:00 falls on the next.
    for (const int h : {0, 11, 21, 23}) {
      const std::int64_t t = day0 + (d * 24 + h) * kHourMicros + 1'000'000;
      for (const std::int64_t o : {router, printer, camera, unknown}) {
        // The number of messages varies with day and hour, so mixed-up files show: each originator
        // gets 1, 3, 1, 3 on the first day and 4, 6, 4, 6 on the last.
        for (int k = 0; k <= d + h % 3; ++k) {
          // The offset keeps times distinct between originators and within one, while index 77
          // adds only 77 milliseconds and stays in the hour.
          strg::Message m = brd_test::StoredMessage(t + o * 1000 + k, o, "text");
          m.severity = static_cast<std::uint8_t>(severity++ % 8);
          messages.push_back(std::move(m));
        }
      }
    }
  }
  // The loops give time order only if the originators' indexes happen to rise, so the order is
  // made explicit.
  std::sort(messages.begin(), messages.end(),
            [](const auto& a, const auto& b) { return a.time < b.time; });
  brd_test::WriteMessages(TwoPrograms::StorageDir(), messages);

  // The files as ls shows them.
  std::map<Day, std::uint64_t> day_sizes;
  std::map<std::int32_t, std::uint64_t> hour_sizes;
  std::uint64_t total = 0;
  for (const auto& entry : fs::recursive_directory_iterator(TwoPrograms::StorageDir())) {
    const std::int32_t hour = HourOfFileName(entry.path().filename().string());
    if (hour == INT32_MIN) continue;
    const std::uint64_t size = LsSize(entry.path());
    hour_sizes[hour] = size;
    day_sizes[LocalDay(hour)] += size;
    total += size;
  }
  // Four days with four hours each. Anything else would make the comparisons below meaningless,
  // hence the fatal check.
  ASSERT_EQ(hour_sizes.size(), 16u);

  CTabStorageDoc doc(local_, local_, local_);
  ASSERT_TRUE(doc.LoadStorageFiles());
  EXPECT_EQ(doc.hour_sizes, hour_sizes);
  EXPECT_EQ(doc.day_sizes, day_sizes);
  EXPECT_EQ(doc.total_size, total);
  EXPECT_EQ(doc.first_day, day_sizes.begin()->first);
  EXPECT_EQ(doc.last_day, day_sizes.rbegin()->first);
  // 23:00 UTC is already the next day in Berlin: the first UTC day's last file
  // opens day two.
  EXPECT_EQ(doc.day_hours.count(doc.first_day), 3u);
  // The five local days hold 3, 4, 4, 4 and 1 files; the last has just the 23:00 file of the
  // fourth UTC day.
  EXPECT_EQ(day_sizes.size(), 5u);

  // Two middle days: their files' counters, by file and by originator.
  const Day first = doc.first_day + std::chrono::days{1};
  const Day last = doc.first_day + std::chrono::days{2};
  ASSERT_TRUE(doc.LoadCounters(first, last));
  std::map<std::int64_t, Counters> by_originator;
  std::vector<std::int32_t> hours;
  // The map runs in ascending hour order, so hours[i] can be matched with range_rows[i] below.
  // Both end days belong to the range.
  for (const auto& [hour, size] : hour_sizes) {
    const Day day = LocalDay(hour);
    if (day < first || day > last) continue;
    hours.push_back(hour);
  }
  ASSERT_EQ(doc.range_rows.size(), hours.size());
  for (std::size_t i = 0; i < hours.size(); ++i) {
    SCOPED_TRACE(hours[i]);
    const auto& row = doc.range_rows[i];
    // Rows give their bounds in seconds, while files are keyed by hour.
    EXPECT_EQ(row.from, std::int64_t{hours[i]} * 3600);
    EXPECT_EQ(row.until, row.from + 3600);
    EXPECT_EQ(row.size, hour_sizes[hours[i]]);
    Counters sum{};
    // One pass builds both expectations: the sum per file, checked at once, and the totals per
    // originator over the whole range, checked after the loop.
    for (const auto& [o, counters] : ShellCounters(hours[i])) {
      for (std::size_t l = 0; l < 8; ++l) {
        sum[l] += counters[l];
        by_originator[o][l] += counters[l];
      }
    }
    EXPECT_EQ(row.counters, sum);
  }
  // The enabled originator has a row of its own, the two disabled ones share the second, and index
  // 77 makes the third.
  ASSERT_EQ(doc.originator_rows.size(), 3u);
  EXPECT_EQ(doc.originator_rows[0].id, "10.0.0.1");
  EXPECT_EQ(doc.originator_rows[0].name, "host 10.0.0.1");
  EXPECT_EQ(doc.originator_rows[0].counters, by_originator[router]);
  Counters disabled{};
  for (std::size_t l = 0; l < 8; ++l)
    disabled[l] = by_originator[printer][l] + by_originator[camera][l];
  EXPECT_EQ(doc.originator_rows[1].kind, CTabStorageDoc::OriginatorRow::kDisabled);
  EXPECT_EQ(doc.originator_rows[1].counters, disabled);
  EXPECT_EQ(doc.originator_rows[2].kind, CTabStorageDoc::OriginatorRow::kUnknown);
  EXPECT_EQ(doc.originator_rows[2].counters, by_originator[unknown]);

  // The same through the server's API.
  AttachRemote();
  if (HasFatalFailure()) return;
  CTabStorageDoc remote(remote_, remote_, remote_);
  ASSERT_TRUE(remote.LoadStorageFiles());
  // The local results were already checked against the files, so they serve as the expected values
  // here.
  EXPECT_EQ(remote.day_sizes, doc.day_sizes);
  EXPECT_EQ(remote.day_hours, doc.day_hours);
  ASSERT_TRUE(remote.LoadCounters(first, last));
  EXPECT_EQ(remote.range_rows, doc.range_rows);
  EXPECT_EQ(remote.originator_rows, doc.originator_rows);

  // And curl asking the API for two of the hours.
  brd_test::CookieJar jar(port_, (brd_test::ProgramDataDir() / "cookies.txt").string());
  ASSERT_EQ(jar.Login("admin", "admin-pw"), 200);
  const std::vector<std::int32_t> two = {hours.front(), hours.back()};
  const auto r = jar.Call("POST", "/api/count-messages2", json::serialize(json::value_from(two)));
  ASSERT_EQ(r.status, 200) << r.body;
  auto locally = static_cast<IStorageStructure&>(local_).GetCountersForHours2(two);
  ASSERT_TRUE(locally);
  // Values are compared after parsing, so the layout of the JSON text does not matter.
  EXPECT_EQ(json::value_to<std::vector<strg::HourRangeCounters>>(json::parse(r.body)), *locally);
  // Without this, two equally empty answers would pass.
  EXPECT_EQ(locally->size(), 2u);
}

}  // namespace
