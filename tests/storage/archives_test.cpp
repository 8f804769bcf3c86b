/*
 * Checks the archive code of the storage supervisor on real files: archive names are parsed and
 * built, then synchronisation passes run over a storage folder made for the test. The pass tests
 * mostly write hour files, fix the clock through Configure, call SyncArchives and then compare the
 * archive folder, the archives.history table, the status JSON and the log. The zips and databases
 * are read with outside tools (unzip, 7z, sqlite3), so a mistake shared by writer and reader would
 * show. Hours are whole UTC hours since 1970, and ranges of them include the first hour and
 * exclude the end.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <date/tz.h>
#include <zip.h>

#include "core/core_common.h"
#include "core/secrets.h"
#include "storage/archives.h"
#include "storage/storage_files.h"
#include "storage/supervisor.h"
#include "tests/storage/hour_test_util.h"
#include "tests/support/message_file_fixture.h"
#include "tests/support/sqlite_peer.h"
#include "tests/storage/storage_test_util.h"
#include "tests/support/log_capture.h"
#include "tests/support/time_bounds.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using brd_test::AnyLineContains;
using brd_test::HasLine;
using brd_test::HourOf;
using brd_test::RunTool;
using brd_test::Ticks;
using brd_test::UtcMicros;

// How many entries the zip holds and how many of them are encrypted (-1, -1 when it cannot be
// read). A password test alone passes on an unencrypted zip too: tools ignore a password that
// no entry needs.
std::pair<zip_int64_t, zip_int64_t> EncryptedEntries(const fs::path& path) {
  int error = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (za == nullptr) return {-1, -1};
  const zip_int64_t count = zip_get_num_entries(za, 0);
  zip_int64_t encrypted = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    // Clears the valid flags, so a flag seen after zip_stat_index was set by that call for this
    // entry.
    zip_stat_init(&st);
    // The method field means something only when its valid flag is set. Otherwise the result is
    // -1, which cannot equal the count and be taken for a fully encrypted zip.
    if (zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st) != 0 ||
        (st.valid & ZIP_STAT_ENCRYPTION_METHOD) == 0) {
      encrypted = -1;
      break;
    }
    if (st.encryption_method != ZIP_EM_NONE) ++encrypted;
  }
  // Frees the handle without writing anything. The loop leaves by break and not by return, so this
  // line is reached on an unreadable entry as well.
  zip_discard(za);
  return {count, encrypted};
}

// ---- names ----

TEST(ArchiveNames, HourText) {
  EXPECT_EQ(strg::HourText(HourOf(2024, 1, 5, 13)), "2024-01-05-13");
  EXPECT_EQ(strg::HourText(0), "1970-01-01-00");
}

// One table serves both parsers; `daily` chooses between local day names, which need the time
// zone, and UTC window names, which do not.
TEST(ArchiveNames, Recognised) {
  const date::time_zone* berlin = date::locate_zone("Europe/Berlin");
  struct Case {
    const char* name;
    bool daily;
    bool ok;
    // Left at zero for the refused names, where they are not compared.
    std::int32_t first = 0, end = 0;
  };
  // Berlin is at UTC+1 in January, so 5 January runs from 23 UTC on the 4th to 23 UTC on the 5th.
  // On 31 March 2024 summer time begins, and that day ends at 22 UTC, after 23 hours. The refused
  // names show the strict parts: real dates, two-digit fields, lower-case extension, `[` or `_`
  // but not `-` after a daily date, a double dash between window ends, and hours below 24.
  const Case cases[] = {
      {"2024-01-05[UTC+1].zip", true, true, HourOf(2024, 1, 4, 23), HourOf(2024, 1, 5, 23)},
      {"2024-01-05_anything.zip", true, true, HourOf(2024, 1, 4, 23), HourOf(2024, 1, 5, 23)},
      {"2024-03-31[UTC+1].zip", true, true, HourOf(2024, 3, 30, 23), HourOf(2024, 3, 31, 22)},
      {"2024-13-01[UTC+1].zip", true, false},
      {"2023-02-30[UTC+1].zip", true, false},
      {"2024-01-05[UTC+1].ZIP", true, false},
      {"2024-01-05-UTC+1.zip", true, false},
      {"2024-1-05[UTC+1].zip", true, false},
      {"U2024-01-05-00--2024-01-05-06.zip", false, true, HourOf(2024, 1, 5, 0),
       HourOf(2024, 1, 5, 6)},
      {"U2024-01-05-18--2024-01-06-00.zip", false, true, HourOf(2024, 1, 5, 18),
       HourOf(2024, 1, 6, 0)},
      {"U2024-01-05-24--2024-01-06-00.zip", false, false},
      {"U2024-01-05-00--2024-01-05-06.ZIP", false, false},
      {"U2024-01-05-00-2024-01-05-06.zip", false, false},
      {"X2024-01-05-00--2024-01-05-06.zip", false, false},
      {"U1899-12-31-00--1900-01-01-00.zip", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = c.daily ? strg::ParseDailyArchiveName(c.name, *berlin)
                             : strg::ParseWindowArchiveName(c.name);
    // ASSERT and not EXPECT: the bounds below make sense only when both sides agree that the name
    // is valid.
    ASSERT_EQ(got.has_value(), c.ok);
    if (got) {
      EXPECT_EQ(got->first, c.first);
      EXPECT_EQ(got->second, c.end);
    }
  }
}

// `h` may be any hour of the day: the first and the last hour of 5 January in Berlin give the same
// name and end.
TEST(ArchiveNames, DailyNamesAndEnds) {
  struct Case {
    const char* zone;
    std::int32_t h;
    const char* name;
    std::int32_t end;
  };
  // The name carries the whole hours of the offset, cut toward zero: +5:30 gives UTC+5 and -3:30
  // gives UTC-3. Midnight in Kolkata is 18:30 UTC, so hour 18 opens the new day and the next hour
  // 18 is its end. In St John's midnight is 03:30 UTC, so the same happens at hour 3.
  const Case cases[] = {
      {"Europe/Berlin", HourOf(2024, 1, 4, 23), "2024-01-05[UTC+1].zip", HourOf(2024, 1, 5, 23)},
      {"Europe/Berlin", HourOf(2024, 1, 5, 22), "2024-01-05[UTC+1].zip", HourOf(2024, 1, 5, 23)},
      {"UTC", HourOf(2024, 1, 5, 0), "2024-01-05[UTC+0].zip", HourOf(2024, 1, 6, 0)},
      {"America/New_York", HourOf(2024, 1, 5, 5), "2024-01-05[UTC-5].zip",
       HourOf(2024, 1, 6, 5)},
      // Midnight inside an hour: that hour belongs to the later day.
      {"Asia/Kolkata", HourOf(2024, 1, 4, 18), "2024-01-05[UTC+5].zip", HourOf(2024, 1, 5, 18)},
      {"Asia/Kolkata", HourOf(2024, 1, 4, 17), "2024-01-04[UTC+5].zip", HourOf(2024, 1, 4, 18)},
      {"America/St_Johns", HourOf(2024, 1, 5, 3), "2024-01-05[UTC-3].zip",
       HourOf(2024, 1, 6, 3)},
      {"America/St_Johns", HourOf(2024, 1, 5, 2), "2024-01-04[UTC-3].zip",
       HourOf(2024, 1, 5, 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.name);
    const auto [end, name] = strg::ArchiveFileName(*date::locate_zone(c.zone), c.h);
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(end, c.end);
    // The end lies past the hour asked for, so a caller that continues from the end moves forward.
    EXPECT_GT(end, c.h);
  }
}

// ---- synchronisation ----

class ArchiveTest : public brd_test::StorageTest {
 protected:
  // The base class goes first, and the folder has to exist before sqlite3 can create the index in
  // it. The archive folder is only named here; tests that need it beforehand create it. The
  // Version row is what the tests later read back from an extracted index.
  void SetUp() override {
    StorageTest::SetUp();
    fs::create_directories(folder_);
    archive_ = brd_test::DataDir() / "archive";
    brd_test::Sqlite(index_, "CREATE TABLE Settings(Name TEXT, Value TEXT);"
                             "INSERT INTO Settings VALUES('Version','7');");
  }
  // Writes one file for each hour in [from, until), holding a single message one microsecond after
  // the hour begins. The hour is widened to 64 bits because the product, about 1.7e15 for 2024,
  // does not fit in 32.
  void MessageFiles(std::int32_t from, std::int32_t until) {
    for (std::int32_t h = from; h < until; ++h) {
      brd_test::WriteMessageFile(brd_test::HourFilePath(folder_, h),
                                 {{std::int64_t{h} * strg::kMicrosPerHour + 1, 3, 1,
                                   "message of hour " + std::to_string(h)}});
    }
  }
  // `sync_every` is the window length in hours: 1, 2 and 6 give UTC window archives here, 24 gives
  // local day archives. What is not set keeps its default.
  strg::SupervisorConfig Config(std::uint32_t sync_every) {
    strg::SupervisorConfig c;
    c.archive.enable = true;
    c.archive.location = archive_;
    c.archive.sync_every = sync_every;
    return c;
  }
  void Configure(const strg::SupervisorConfig& config, std::int64_t now_ticks,
                 const date::time_zone* tz = nullptr) {
    // The clock returns the same instant on every call, so repeated passes in a test see the same
    // "now" and differ only in what lies on disk. It is set before Configure, so that nothing
    // there runs on real time.
    sup_.SetClock([now_ticks] { return now_ticks; });
    ASSERT_TRUE(sup_.Configure(folder_, config, tz));
  }
  // Folders are listed as well as files, so a work folder left behind breaks an exact comparison.
  // The iterator throws when the archive folder does not exist.
  std::set<std::string> ArchiveNames() {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(archive_)) {
      names.insert(e.path().filename().string());
    }
    return names;
  }
  // The member names of a zip, as `unzip -Z1` lists them.
  std::vector<std::string> Members(const fs::path& zip) {
    const auto r = RunTool({"unzip", "-Z1", zip.string()});
    EXPECT_EQ(r.exit_code, 0);
    std::vector<std::string> names;
    std::istringstream in(r.out);
    // The order of the zip is kept, and tests compare it.
    for (std::string line; std::getline(in, line);) names.push_back(line);
    return names;
  }
  // Extracts one member with unzip (or 7z for a password) and checks it opens with sqlite3.
  std::string ExtractedIndexQuery(const fs::path& zip, const std::string& password,
                                  const std::string& sql) {
    const fs::path out = brd_test::DataDir() / "extract";
    // Emptied first, so the query cannot read an index from an earlier extraction and the tool
    // does not stop to ask about overwriting.
    fs::remove_all(out);
    fs::create_directories(out);
    // Two tools, because the usual unzip cannot decrypt AES entries.
    const auto r = password.empty()
                       ? RunTool({"unzip", "-q", zip.string(), "storage7.index", "-d", out.string()})
                       : RunTool({"7z", "x", "-p" + password, "-o" + out.string(), zip.string(),
                                  "storage7.index"});
    EXPECT_EQ(r.exit_code, 0);
    return brd_test::Sqlite(out / "storage7.index", sql);
  }
  fs::path archive_;
  strg::Supervisor sup_;
};

TEST_F(ArchiveTest, SixHourWindowsUpToTheLastCompleteOne) {
  MessageFiles(HourOf(2024, 1, 5, 0), HourOf(2024, 1, 5, 14));
  // At 14:01 the windows ending at 06 and 12 are complete. The one from 12 to 18 is not, so hours
  // 12 and 13 are in no archive yet.
  Configure(Config(6), Ticks(2024, 1, 5, 14, 1));
  brd_test::LogCapture log;
  sup_.SyncArchives({});

  const std::string first = "U2024-01-05-00--2024-01-05-06.zip";
  const std::string second = "U2024-01-05-06--2024-01-05-12.zip";
  EXPECT_EQ(ArchiveNames(), (std::set<std::string>{first, second}));
  for (const std::string& name : {first, second}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(RunTool({"unzip", "-t", (archive_ / name).string()}).exit_code, 0);
  }
  // The index comes first, then the hours in order. Hour 12 is absent because the end in the name
  // is exclusive.
  const std::vector<std::string> want = {
      "storage7.index",
      "U2024-01-05/U2024-01-05-06.swd", "U2024-01-05/U2024-01-05-07.swd",
      "U2024-01-05/U2024-01-05-08.swd", "U2024-01-05/U2024-01-05-09.swd",
      "U2024-01-05/U2024-01-05-10.swd", "U2024-01-05/U2024-01-05-11.swd"};
  EXPECT_EQ(Members(archive_ / second), want);
  EXPECT_EQ(ExtractedIndexQuery(archive_ / first, "", "SELECT Value FROM Settings;"), "7\n");
  // No copies stay behind in the work folders.
  EXPECT_FALSE(fs::exists(archive_ / first.substr(0, first.size() - 4)));

  // Status 1 marks a good archive, and Hash reads 6, the number of hour files in each window.
  EXPECT_EQ(brd_test::Sqlite(folder_ / "archives.history",
                             "SELECT Status, Day, Hash, Descr FROM Records ORDER BY rowid;"),
            "1|" + first + "|6|\n1|" + second + "|6|\n");
  const json::value status = json::parse(sup_.StatusJson());
  EXPECT_EQ(status.at("e").as_bool(), true);
  // The time of the last pass is given in whole seconds, so the clock's ticks are divided down.
  EXPECT_EQ(status.at("l").as_int64(), Ticks(2024, 1, 5, 14, 1) / strg::kTicksPerSecond);
  EXPECT_GT(status.at("s").as_int64(), 0);
  EXPECT_GT(status.at("a").as_int64(), 0);
  // The key "x" carries the last error and is absent, not empty, after a good pass.
  EXPECT_FALSE(status.as_object().contains("x"));
  EXPECT_TRUE(HasLine(log.Lines(),
                      "I [Main] Synchronized: wrote 2 archives, 0 empty windows, 0 errors. "
                      "Destination: " + archive_.string()));

  // The next run finds its place again from the names and writes nothing new; the status
  // keeps the bytes of the pass that wrote the archives.
  const std::int64_t read = status.at("s").as_int64();
  const std::int64_t written = status.at("a").as_int64();
  // A second capture, so that the lines of the first pass cannot satisfy the check below.
  brd_test::LogCapture again;
  sup_.SyncArchives({});
  EXPECT_EQ(ArchiveNames().size(), 2u);
  const json::value after = json::parse(sup_.StatusJson());
  EXPECT_EQ(after.at("s").as_int64(), read);
  EXPECT_EQ(after.at("a").as_int64(), written);
  EXPECT_TRUE(HasLine(again.Lines(), "D [Main] No changes in the syslog storage."));
}

TEST_F(ArchiveTest, DailyArchiveOfTheLocalDay) {
  const date::time_zone* berlin = date::locate_zone("Europe/Berlin");
  MessageFiles(HourOf(2024, 1, 4, 20), HourOf(2024, 1, 6, 1));
  fs::create_directories(archive_);
  // One byte is enough, since the pass finds its place by name. Without this file, hours 20 to 22
  // UTC, which are still 4 January in Berlin, would call for an archive of their own.
  std::ofstream(archive_ / "2024-01-04[UTC+1].zip").put('z');  // the day before, done
  // 23:01 UTC is 00:01 on 6 January in Berlin, so the 5th has just become complete.
  Configure(Config(24), Ticks(2024, 1, 5, 23, 1), berlin);
  sup_.SyncArchives({});

  const fs::path zip = archive_ / "2024-01-05[UTC+1].zip";
  ASSERT_TRUE(fs::exists(zip));
  EXPECT_EQ(ArchiveNames().size(), 2u);
  const auto members = Members(zip);
  // The index and 24 hour files. The local day starts at 23 UTC on the 4th, and the hour at 23 UTC
  // on the 5th already belongs to the next one.
  ASSERT_EQ(members.size(), 25u);
  EXPECT_EQ(members[1], "U2024-01-04/U2024-01-04-23.swd");
  EXPECT_EQ(members[24], "U2024-01-05/U2024-01-05-22.swd");
  EXPECT_EQ(RunTool({"unzip", "-t", zip.string()}).exit_code, 0);
}

TEST_F(ArchiveTest, HalfHourZonesAdvanceDayByDay) {
  for (const char* zone_name : {"Asia/Kolkata", "America/St_Johns"}) {
    SCOPED_TRACE(zone_name);
    // Both zones use the same storage, so the archives, the history and the day folders of the
    // previous zone go. The index is a plain file in that folder and stays.
    fs::remove_all(archive_);
    fs::remove_all(folder_ / "archives.history");
    for (const auto& e : fs::directory_iterator(folder_)) {
      if (e.is_directory()) fs::remove_all(e.path());
    }
    const date::time_zone* zone = date::locate_zone(zone_name);
    // 60 hours, which start and end in the middle of a local day in both zones.
    const std::int32_t from = HourOf(2024, 1, 3, 0), until = HourOf(2024, 1, 5, 12);
    MessageFiles(from, until);
    // Late enough for the day of the last hour file to be complete: it ends in hour 18 of 5
    // January for Kolkata and in hour 3 of 6 January for St John's.
    Configure(Config(24), Ticks(2024, 1, 6, 12), zone);
    std::stop_source give_up;
    // Run on another thread, so that a pass stuck on one window becomes a failure after 30 s. The
    // stop request matters because the future's destructor waits for the thread; without it the
    // failing test would hang there.
    auto run = std::async(std::launch::async, [&] { sup_.SyncArchives(give_up.get_token()); });
    if (run.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      give_up.request_stop();  // ends the loop at its next window, so the test can fail
      FAIL() << "the synchronisation does not advance";
    }

    // Every hour file lies in exactly one archive, and every archive is a distinct local day.
    std::map<std::string, int> seen;
    for (const std::string& name : ArchiveNames()) {
      EXPECT_TRUE(strg::ParseDailyArchiveName(name, *zone)) << name;
      // Counts over all archives together, so an hour in two neighbouring days shows up as 2 and a
      // lost hour as a missing key.
      for (const std::string& m : Members(archive_ / name)) ++seen[m];
    }
    // Every archive carries its own copy of the index. It is then erased, so that the size below
    // counts hour files alone.
    EXPECT_EQ(seen["storage7.index"], static_cast<int>(ArchiveNames().size()));
    seen.erase("storage7.index");
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(until - from));
    for (const auto& [member, count] : seen) EXPECT_EQ(count, 1) << member;

    // The pass must also recognise its own names for these zones, or it would write the last day
    // again.
    brd_test::LogCapture again;
    sup_.SyncArchives({});
    EXPECT_TRUE(HasLine(again.Lines(), "D [Main] No changes in the syslog storage."));
  }
}

TEST_F(ArchiveTest, ExpiredArchivesAreDeletedAndOlderStorageSkipped) {
  const std::int32_t now_hour = HourOf(2024, 2, 1, 10);
  // Files for hours 04 to 07, with the clock at 10:01. With the cut-off at 07, hours 04 to 06 are
  // too old to archive and the window from 07 to 08 is the one written.
  MessageFiles(now_hour - 6, now_hour - 2);
  fs::create_directories(archive_);
  // keep_period 3: the cut-off is hour now - 3; an archive ending there is expired.
  const std::string expired = "U" + strg::HourText(now_hour - 4) + "--" +
                              strg::HourText(now_hour - 3) + ".zip";
  // A daily name, a month old. A pass that makes window archives leaves it alone, however old it
  // is.
  const std::string other_kind = "2024-01-01[UTC+0].zip";
  std::ofstream(archive_ / expired).put('z');
  std::ofstream(archive_ / other_kind).put('z');
  auto config = Config(1);
  config.archive.keep_period = 3;
  Configure(config, Ticks(2024, 2, 1, 10, 1));
  brd_test::LogCapture log;
  sup_.SyncArchives({});

  EXPECT_TRUE(HasLine(log.Lines(), "D [Main] Archive file deleted: " + (archive_ / expired).string()));
  // The single archive from this pass. The two empty windows counted below are 08 to 09 and 09 to
  // 10.
  const std::string a = "U" + strg::HourText(now_hour - 3) + "--" +
                        strg::HourText(now_hour - 2) + ".zip";
  EXPECT_EQ(ArchiveNames(), (std::set<std::string>{other_kind, a}));
  // The empty windows from the last file up to now were counted, not written.
  EXPECT_TRUE(AnyLineContains(log.Lines(), "wrote 1 archives, 2 empty windows, 0 errors."));
}

TEST_F(ArchiveTest, PasswordEncryptsWithAes) {
  // The secret is stored under the name that the configured password refers to between percent
  // signs. The space in its value checks that the password is passed on whole.
  ASSERT_TRUE(core::Secrets::Write(core::GetSecretsDir(true), "zip", "", "p4ss w0rd"));
  MessageFiles(HourOf(2024, 1, 5, 0), HourOf(2024, 1, 5, 2));
  auto config = Config(2);
  config.archive.password = "%zip%";
  Configure(config, Ticks(2024, 1, 5, 3));
  sup_.SyncArchives({});
  const fs::path zip = archive_ / "U2024-01-05-00--2024-01-05-02.zip";
  ASSERT_TRUE(fs::exists(zip));
  ASSERT_TRUE(strg::ZipAesAvailable());

  const auto listing = RunTool({"7z", "l", "-slt", "-pp4ss w0rd", zip.string()});
  EXPECT_NE(listing.out.find("Method = AES-256 Deflate"), std::string::npos) << listing.out;
  EXPECT_EQ(RunTool({"7z", "t", "-pp4ss w0rd", zip.string()}).exit_code, 0);
  // The counterpart to the line above: a wrong password has to fail, or the good result would
  // prove nothing.
  EXPECT_NE(RunTool({"7z", "t", "-pwrong", zip.string()}).exit_code, 0);
  // Goes beyond the tool's own test: the decrypted index opens as a database and holds the
  // expected row.
  EXPECT_EQ(ExtractedIndexQuery(zip, "p4ss w0rd", "SELECT Value FROM Settings;"), "7\n");
}

TEST_F(ArchiveTest, PasswordWithUnknownSecretIsTakenAsWritten) {
  MessageFiles(HourOf(2024, 1, 5, 0), HourOf(2024, 1, 5, 1));
  auto config = Config(1);
  // No secret has this name, so the text itself becomes the password, percent signs included. The
  // two 7z runs below tell that apart from a password without them.
  config.archive.password = "%nosuch%";
  Configure(config, Ticks(2024, 1, 5, 1, 30));
  sup_.SyncArchives({});
  const fs::path zip = archive_ / "U2024-01-05-00--2024-01-05-01.zip";
  const auto [entries, encrypted] = EncryptedEntries(zip);
  // Needed before the comparison: an unreadable zip gives -1 for both numbers, and these would be
  // equal.
  EXPECT_GT(entries, 0);
  EXPECT_EQ(encrypted, entries) << "every entry is encrypted";
  EXPECT_EQ(RunTool({"7z", "t", "-p%nosuch%", zip.string()}).exit_code, 0);
  EXPECT_NE(RunTool({"7z", "t", "-pnosuch", zip.string()}).exit_code, 0);
}

TEST_F(ArchiveTest, FolderThatCannotBeCreatedIsTheErrorText) {
  MessageFiles(HourOf(2024, 1, 5, 0), HourOf(2024, 1, 5, 1));
  // A plain file as the parent makes creating the folder fail with error 20 whatever rights the
  // test runs with; a permission bit would not stop root.
  std::ofstream(brd_test::DataDir() / "file").put('f');
  auto config = Config(1);
  config.archive.location = brd_test::DataDir() / "file" / "archive";
  // A command is set so that the missing "post-archive" line means something: it is not run after
  // this failure.
  config.archive.cmd = "/bin/true";
  Configure(config, Ticks(2024, 1, 5, 3));
  brd_test::LogCapture log;
  sup_.SyncArchives({});
  const json::value status = json::parse(sup_.StatusJson());
  const std::string text = "Failed to create the storage archive folder: " +
                           config.archive.location.string() + ". Error 20: Not a directory";
  EXPECT_EQ(status.at("x").as_string(), text);
  // A pass that could not begin does not count as the last synchronisation, so the time stays
  // unset.
  EXPECT_EQ(status.at("l").as_int64(), strg::kNoTime);
  EXPECT_TRUE(HasLine(log.Lines(), "E [Main] " + text));
  EXPECT_FALSE(AnyLineContains(log.Lines(), "post-archive"));
  // The failed pass is in the history.
  EXPECT_EQ(brd_test::Sqlite(folder_ / "archives.history",
                             "SELECT Status, Day, Hash, Descr FROM Records;"),
            "0|" + config.archive.location.string() + "|0|" + text + "\n");
}

// A window whose work folder cannot be made (a file stands in its place, as a folder made
// read-only mid-pass refuses it) is a failed archive as a failed backup is: its row in the
// history, counted among the pass's errors, its text in the status.
TEST_F(ArchiveTest, AWindowWhoseFolderCannotBeMadeIsAFailedRowAndCounted) {
  MessageFiles(HourOf(2024, 1, 5, 0), HourOf(2024, 1, 5, 2));
  fs::create_directories(archive_);
  // The work folder has the name of the zip without its extension, so a file of that name blocks
  // the second window alone.
  const std::string second = "U2024-01-05-01--2024-01-05-02";
  std::ofstream(archive_ / second).put('f');
  Configure(Config(1), Ticks(2024, 1, 5, 2, 1));
  brd_test::LogCapture log;
  sup_.SyncArchives({});
  const std::string text = "Failed to create the storage archive folder: " +
                           (archive_ / second).string() + ". Error 20: Not a directory";
  EXPECT_TRUE(HasLine(log.Lines(), "E [Main] " + text)) << log.Text();
  // The window before it still gets its archive: one written and one error in the same pass.
  EXPECT_TRUE(HasLine(log.Lines(),
                      "I [Main] Synchronized: wrote 1 archives, 0 empty windows, 1 errors. "
                      "Destination: " + archive_.string()))
      << log.Text();
  // Unlike a failure of the whole archive folder, this row carries the zip name of the window and
  // its one hour file.
  EXPECT_EQ(brd_test::Sqlite(folder_ / "archives.history",
                             "SELECT Status, Day, Hash, Descr FROM Records ORDER BY rowid;"),
            "1|U2024-01-05-00--2024-01-05-01.zip|1|\n0|" + second + ".zip|1|" + text + "\n");
  EXPECT_EQ(json::parse(sup_.StatusJson()).at("x").as_string(), text);
}

// A pass killed while zipping leaves the zip library's temporary file and the copies' folder;
// the next pass removes both and writes the window, and leaves alone what is not its own.
TEST_F(ArchiveTest, LeftoversOfAKilledPassAreRemovedByTheNext) {
  MessageFiles(HourOf(2024, 1, 5, 0), HourOf(2024, 1, 5, 2));
  // The work folder of the first window, with a stale copy of the index inside.
  fs::create_directories(archive_ / "U2024-01-05-00--2024-01-05-01");
  std::ofstream(archive_ / "U2024-01-05-00--2024-01-05-01" / "storage7.index").put('i');
  // The zip name with a dot and six more characters, the form of the library's temporary file.
  std::ofstream(archive_ / "U2024-01-05-00--2024-01-05-01.zip.aB3xYz").put('z');
  // It has the same ending, but what stands before it is no archive name, so it must survive.
  std::ofstream(archive_ / "notes.zip.aB3xYz").put('n');
  fs::create_directories(archive_ / "kept folder");
  Configure(Config(1), Ticks(2024, 1, 5, 2, 1));
  brd_test::LogCapture log;
  sup_.SyncArchives({});
  EXPECT_EQ(ArchiveNames(),
            (std::set<std::string>{"U2024-01-05-00--2024-01-05-01.zip",
                                   "U2024-01-05-01--2024-01-05-02.zip", "notes.zip.aB3xYz",
                                   "kept folder"}));
  // One line for the work folder and one for the temporary file.
  EXPECT_EQ(brd_test::CountContaining(log.Lines(), "I [Main] Deleted what an unfinished archive "
                                                   "left: "),
            2u)
      << log.Text();
}

TEST_F(ArchiveTest, FailedBackupIsRecordedAndClearedByTheNextGoodRun) {
  MessageFiles(HourOf(2024, 1, 5, 0), HourOf(2024, 1, 5, 1));
  fs::remove(index_);  // no index to copy
  Configure(Config(1), Ticks(2024, 1, 5, 3));
  sup_.SyncArchives({});
  EXPECT_EQ(json::parse(sup_.StatusJson()).at("x").as_string(), "Failed to back up storage files");
  // Status 0 with the same text as the status JSON.
  EXPECT_EQ(brd_test::Sqlite(folder_ / "archives.history", "SELECT Status, Descr FROM Records;"),
            "0|Failed to back up storage files\n");
  EXPECT_FALSE(fs::exists(archive_ / "U2024-01-05-00--2024-01-05-01.zip"));

  // Any valid database will do as the index. The failed window left no zip, so the next pass takes
  // it up again, and success clears the error.
  brd_test::Sqlite(index_, "CREATE TABLE t(x);");
  sup_.SyncArchives({});
  EXPECT_FALSE(json::parse(sup_.StatusJson()).as_object().contains("x"));
  EXPECT_TRUE(fs::exists(archive_ / "U2024-01-05-00--2024-01-05-01.zip"));
}

TEST_F(ArchiveTest, HistoryKeepsTheNewestRows) {
  // The table is made beforehand with 20005 rows, so that the single insert below goes over the
  // limit.
  brd_test::Sqlite(folder_ / "archives.history",
                   "CREATE TABLE Records(Tm TEXT NOT NULL,Status INTEGER NOT NULL,Day TEXT NOT "
                   "NULL,Hash INTEGER NOT NULL,Descr TEXT);"
                   "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM c WHERE i<20005) "
                   "INSERT INTO Records SELECT 0,1,'d'||i,1,'' FROM c;");
  // The new row makes 20006. Keeping 20000 removes the six oldest, which leaves rowids 7 to 20006.
  EXPECT_TRUE(strg::ArchiveHistory(folder_, "last.zip", 3, 1, ""));
  EXPECT_EQ(brd_test::Sqlite(folder_ / "archives.history",
                             "SELECT COUNT(*), MIN(rowid), MAX(rowid) FROM Records;"),
            "20000|7|20006\n");
  EXPECT_EQ(brd_test::Sqlite(folder_ / "archives.history",
                             "SELECT Day, Hash, typeof(Tm) FROM Records WHERE rowid=20006;"),
            "last.zip|3|text\n");
}

TEST_F(ArchiveTest, StopDuringBackupCancelsTheWindow) {
  // Hours spread over several windows; the index is locked, so the first copy waits.
  MessageFiles(HourOf(2024, 1, 5, 0), HourOf(2024, 1, 5, 3));
  // A separate process holds the lock, so the copy meets a database that is busy from outside, as
  // with another program.
  brd_test::SqlitePeer peer(index_);
  ASSERT_TRUE(peer.Send("BEGIN EXCLUSIVE;\nINSERT INTO Settings VALUES('x','y');\n"));
  // Wait until the lock is really in place; otherwise the pass could copy the index before there
  // is anything to wait for.
  ASSERT_TRUE(brd_test::WaitForReadLock(index_));

  brd_test::LogCapture log;
  auto config = Config(1);
  config.archive.cmd = "/bin/true";
  sup_.SetClock([] { return Ticks(2024, 1, 5, 3, 30); });
  // Start runs the pass on the supervisor's own thread, which leaves this thread free to call Stop
  // in the middle of it.
  ASSERT_TRUE(sup_.Start(folder_, config, nullptr));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!AnyLineContains(log.Lines(), "Starting synchronization") &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // into the busy waits
  const auto start = std::chrono::steady_clock::now();
  sup_.Stop();
  // A stop that waited for the lock would wait as long as the peer holds it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, brd_test::BusyBound(std::chrono::seconds(1)));
  // Released only after the time was taken, so the quick stop cannot come from the lock going
  // away.
  peer.Finish();

  const auto lines = log.Lines();
  const fs::path copy = archive_ / "U2024-01-05-00--2024-01-05-01" / "storage7.index";
  // The copy of the first window was the one waiting. A cancelled copy is a warning and not an
  // error, as the missing "Failed" lines confirm.
  EXPECT_TRUE(HasLine(lines, "W [Main] Backup process canceled: " + copy.string()));
  EXPECT_TRUE(HasLine(lines, "D [Main] Storage archive synchronization was stopped."));
  EXPECT_FALSE(AnyLineContains(lines, "Failed"));
  EXPECT_FALSE(AnyLineContains(lines, "Running post-archive command"));
  EXPECT_TRUE(ArchiveNames().empty());  // no zip, no work folder
  // A cancelled window is neither a success nor a failure, so no row and not even the history file
  // is written.
  EXPECT_FALSE(fs::exists(folder_ / "archives.history"));
  EXPECT_FALSE(json::parse(sup_.StatusJson()).as_object().contains("x"));
}

TEST_F(ArchiveTest, BusySourceIsWaitedFor) {
  MessageFiles(HourOf(2024, 1, 5, 0), HourOf(2024, 1, 5, 1));
  brd_test::SqlitePeer peer(index_);
  ASSERT_TRUE(peer.Send("BEGIN EXCLUSIVE;\nINSERT INTO Settings VALUES('x','y');\n"));
  ASSERT_TRUE(brd_test::WaitForReadLock(index_));
  // The lock goes away while the copy waits for it.
  auto release = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    peer.Send("COMMIT;\n");
  });
  // Copied straight through BackupStorageFile, without a supervisor, so the result is that of the
  // wait alone.
  const fs::path copy = brd_test::DataDir() / "copy.index";
  EXPECT_TRUE(strg::BackupStorageFile(index_, copy, {}));
  // The other thread still uses the peer until this returns, so it has to come before Finish.
  release.get();
  peer.Finish();
  // The Version row and the row the peer committed: the copy was taken after the lock was
  // released, not before.
  EXPECT_EQ(brd_test::Sqlite(copy, "SELECT COUNT(*) FROM Settings;"), "2\n");
}

// ---- retention while archiving ----

// While archiving is on, the age rule keeps every hour that no good archive holds (its archive
// failed, or its window is not complete yet) and says how many it kept and why; the size rule
// still deletes such hours, with an error line naming them. Each case runs one pass as the
// worker does: the synchronisation, then retention; the oracle is which hour files remain.
TEST_F(ArchiveTest, RetentionKeepsHoursThatNoArchiveHolds) {
  const date::time_zone* berlin = date::locate_zone("Europe/Berlin");
  // A plain file used as the parent of the archive location, so every attempt to create the folder
  // fails.
  const fs::path not_a_folder = brd_test::DataDir() / "plain file";
  std::ofstream(not_a_folder).put('f');
  struct Case {
    const char* name;
    std::uint32_t sync_every;
    bool folder_works;
    std::int64_t now;
    std::int32_t first, until;  // hour files written: [first, until)
    // At 17:45 with 6 hours, the files of hours 00 to 10 are past the period, 11 files, and hour
    // 11 is the first one kept by age. The value 876000 is a hundred years and takes the age rule
    // out of play.
    std::uint32_t keep_hours;
    // Zero in the cases about age. In the size case six files of 400 MB make 2.4 GB against a
    // limit of 1: three deletions would leave 1.2 GB, so four are needed and 0.8 GB remains.
    std::uint32_t keep_gb = 0;
    // Hours older than this will not be archived any more, so they are not kept for an archive.
    // With 10 hours the cut-off is 07: hours 00 to 06 go, and 07 to 10 are the 4 files kept.
    std::uint32_t keep_period = 2160;
    std::uintmax_t grow_to = 0;      // when set, each file is made this large (sparse)
    bool remove_zips = false;        // the zips are gone again (their keep period ended)
    std::int32_t kept_from;          // the files left: [kept_from, until)
    std::string warning;             // part of the one "Kept ..." line; empty: no such line
    std::string error;               // part of the one "Deleted ... no archive holds" line
  };
  // Hour 00 UTC, which is 01:00 in Berlin. In the daily case the local day therefore starts at
  // `day - 1`: the three hours before it are in the archive of the 4th and go, while `day - 1` to
  // `day + 10` are the 12 files kept.
  const std::int32_t day = HourOf(2024, 1, 5, 0);
  const Case cases[] = {
      {"archive folder cannot be created", 1, false, Ticks(2024, 1, 5, 17, 45), day, day + 18, 6,
       0, 2160, 0, false, day,
       "Kept 11 hour files past the retention period because no archive holds them yet: 0 in "
       "an archive window that is not complete, 11 whose archive failed or is not written "
       "(last archive error: Failed to create the storage archive folder: ",
       ""},
      {"daily window not complete at 17:45", 24, true, Ticks(2024, 1, 5, 17, 45), day - 4,
       day + 18, 6, 0, 2160, 0, false, day - 1,
       "Kept 12 hour files past the retention period because no archive holds them yet: 12 in "
       "an archive window that is not complete, 0 whose archive failed or is not written.",
       ""},
      {"hourly archives written", 1, true, Ticks(2024, 1, 5, 17, 45), day, day + 18, 6, 0, 2160,
       0, false, day + 11, "", ""},
      {"archives written, deleted since by their keep period", 1, true,
       Ticks(2024, 1, 5, 17, 45), day, day + 18, 6, 0, 2160, 0, true, day + 11, "", ""},
      {"older than the archive keep period", 1, false, Ticks(2024, 1, 5, 17, 45), day, day + 18,
       6, 0, 10, 0, false, day + 7,
       "Kept 4 hour files past the retention period because no archive holds them yet: 0 in "
       "an archive window that is not complete, 4 whose archive failed", ""},
      {"size limit deletes unarchived hours", 1, false, Ticks(2024, 1, 5, 17, 45), day + 12,
       day + 18, 876000, 1, 2160, 400'000'000, false, day + 16, "",
       "E [Main] Deleted 4 hour files that no archive holds (storage size limit): 2024-01-05-12, "
       "2024-01-05-13, 2024-01-05-14, 2024-01-05-15."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(archive_);
    // Clears the history and the hour files of the case before, and keeps the index that SetUp
    // made, which the archives need.
    for (const auto& e : fs::directory_iterator(folder_))
      if (e.path() != index_) fs::remove_all(e.path());
    MessageFiles(c.first, c.until);
    if (c.grow_to != 0) {
      for (std::int32_t h = c.first; h < c.until; ++h)
        fs::resize_file(brd_test::HourFilePath(folder_, h), c.grow_to);
    }
    strg::SupervisorConfig config = Config(c.sync_every);
    config.keep_hours = c.keep_hours;
    config.keep_gb = c.keep_gb;
    config.archive.keep_period = c.keep_period;
    if (!c.folder_works) config.archive.location = not_a_folder / "archive";
    Configure(config, c.now, berlin);
    brd_test::LogCapture log;
    // The synchronisation runs first because retention depends on its outcome: which hours an
    // archive holds and what the last archive error was.
    sup_.SyncArchives({});
    // Removing the zips between the two steps shows that an hour counts as archived once its
    // archive was written, even if the zip is gone by the time retention runs.
    if (c.remove_zips) {
      for (const auto& e : fs::directory_iterator(archive_)) fs::remove(e.path());
    }
    sup_.ApplyRetention();

    // Checks both directions: files before `kept_from` are gone, and those from it on are still
    // there.
    for (std::int32_t h = c.first; h < c.until; ++h) {
      EXPECT_EQ(fs::exists(brd_test::HourFilePath(folder_, h)), h >= c.kept_from)
          << strg::HourText(h);
    }
    const auto lines = log.Lines();
    // Counted exactly, so a line per file or a warning in a case that expects none fails too.
    EXPECT_EQ(brd_test::CountContaining(lines, "past the retention period"),
              c.warning.empty() ? 0u : 1u)
        << log.Text();
    // Matched as a part of the line, since some of the expected texts stop before the path and the
    // error that follow.
    if (!c.warning.empty()) {
      EXPECT_TRUE(AnyLineContains(lines, "W [Main] " + c.warning)) << log.Text();
    }
    EXPECT_EQ(brd_test::CountContaining(lines, "that no archive holds"), c.error.empty() ? 0u : 1u)
        << log.Text();
    if (!c.error.empty()) {
      EXPECT_TRUE(HasLine(lines, c.error)) << log.Text();
    }
  }
}

}  // namespace
