// The storage archive and report engine pages without a display: the archive mode rule, days
// and hours, minutes and days, the run-as text, the folder lines, the warning between Daily and
// Hourly, the confirmed-save checks, and the keys the pages do not show coming back unchanged.

#include "Manager/Settings/archive_reports_pages.h"

#include <string>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

namespace {

namespace json = boost::json;

// Runs each settings page as one round trip with no window: a JSON document is loaded into a
// working config, the config becomes display rows, and the rows are stored back and saved into a
// fresh document. The tests pin what changes on that trip, such as hours rounded to whole days,
// and what must survive it. Loads report failure by their result and leave the working config as
// it was. The check functions return an optional message, where an empty optional means the rows
// may be saved.
json::value ArchiveDoc(json::object archive) {
  return json::value{{"storage", {{"supervisor", {{"archive", std::move(archive)}}}}}};
}

TEST(ArchivePage, ModeRuleLoadAndSave) {
  struct Case {
    const char* name;
    json::object archive;
    std::int32_t mode;
    bool saved_enable;
    std::int64_t saved_sync_every;
  };
  // The interval is not kept as typed. An enabled archive with sync_every 6 loads as Daily and is
  // saved as 24, while a disabled one with 6 is saved as 1.
  const Case cases[] = {
      {"off", {{"enable", false}, {"sync_every", 6}}, sets::kArchiveDisabled, false, 1},
      {"on hourly", {{"enable", true}, {"sync_every", 1}}, sets::kArchiveHourly, true, 1},
      {"on every 6 hours", {{"enable", true}, {"sync_every", 6}}, sets::kArchiveDaily, true, 24},
      {"on daily", {{"enable", true}, {"sync_every", 24}}, sets::kArchiveDaily, true, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    strg::SupervisorConfig working;
    ASSERT_TRUE(sets::LoadSupervisorSection(ArchiveDoc(c.archive), working));
    const sets::ArchiveRows rows = sets::ArchiveRowsFrom(working.archive);
    EXPECT_EQ(rows.mode, c.mode);
    // The rows go back unedited, so a difference in the saved section comes from the conversion
    // itself.
    sets::StoreArchiveRows(rows, working.archive);
    json::value out = json::object{};
    sets::StoreSupervisorSection(out, working);
    const json::value& saved = out.at_pointer("/storage/supervisor/archive");
    EXPECT_EQ(saved.at("enable").as_bool(), c.saved_enable);
    // to_number accepts signed and unsigned JSON integers alike, so the check does not depend on
    // which one the save writes.
    EXPECT_EQ(saved.at("sync_every").to_number<std::int64_t>(), c.saved_sync_every);
  }
}

TEST(ArchivePage, DaysHoursTimeoutAndRunAs) {
  struct Case {
    json::object archive;
    std::int32_t days;
    std::int64_t saved_hours;
    std::int32_t timeout;
    std::string run_as;
  };
  // keep_period is in hours and the row in whole days, rounded down: 100 / 24 gives 4 days, saved
  // as 96. A missing period shows 90 days, and a zero or missing time-out shows 60. The domain is
  // put before the user except when it is "." or the user already has the user@domain form; blanks
  // around the user are trimmed.
  const Case cases[] = {
      {{{"keep_period", 2160}}, 90, 2160, 60, ""},
      {{{"keep_period", 100}, {"cmd_timeout", 0}}, 4, 96, 60, ""},
      {{{"cmd_timeout", 300}, {"cmd_username", "svc"}, {"cmd_domain", "CORP"}}, 90, 2160, 300,
       "CORP\\svc"},
      {{{"cmd_username", " svc\t"}, {"cmd_domain", "."}}, 90, 2160, 60, "svc"},
      {{{"cmd_username", "svc@corp"}, {"cmd_domain", "CORP"}}, 90, 2160, 60, "svc@corp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(json::serialize(c.archive));
    strg::SupervisorConfig working;
    ASSERT_TRUE(sets::LoadSupervisorSection(ArchiveDoc(c.archive), working));
    const sets::ArchiveRows rows = sets::ArchiveRowsFrom(working.archive);
    EXPECT_EQ(rows.keep_days, c.days);
    EXPECT_EQ(rows.command_timeout, c.timeout);
    EXPECT_EQ(rows.run_as, c.run_as);
    sets::StoreArchiveRows(rows, working.archive);
    EXPECT_EQ(working.archive.keep_period, c.saved_hours);
    // The joined text is stored whole as the user name and the domain is emptied, so the next load
    // has no domain left to put in front a second time.
    EXPECT_EQ(working.archive.cmd_username, c.run_as);
    EXPECT_EQ(working.archive.cmd_domain, "");
  }
}

TEST(ArchivePage, UnshownKeysTravelAndABadSectionKeepsTheWorkingCopy) {
  strg::SupervisorConfig working;
  ASSERT_TRUE(sets::LoadSupervisorSection(
      ArchiveDoc({{"enable", true}, {"location", "/srv/a"}, {"work_dir", "/var/tmp/w"},
                  {"at_minute", 17}}),
      working));
  // The rows are written into the existing record rather than a new one; otherwise work_dir and
  // at_minute would be lost here.
  sets::StoreArchiveRows(sets::ArchiveRowsFrom(working.archive), working.archive);
  json::value out = json::object{};
  sets::StoreSupervisorSection(out, working);
  EXPECT_EQ(out.at_pointer("/storage/supervisor/archive/work_dir").as_string(), "/var/tmp/w");
  EXPECT_EQ(out.at_pointer("/storage/supervisor/archive/at_minute").to_number<int>(), 17);

  // A fraction fails the whole read; a missing section too: the page's values stay.
  EXPECT_FALSE(sets::LoadSupervisorSection(ArchiveDoc({{"keep_period", 2.5}}), working));
  // Here "storage" is a number, so the path to the section cannot be followed; the load must
  // return false instead of throwing.
  EXPECT_FALSE(sets::LoadSupervisorSection(json::value{{"storage", 1}}, working));
  EXPECT_EQ(working.archive.location, "/srv/a");
  EXPECT_EQ(working.archive.at_minute, 17u);
}

TEST(ArchivePage, WarningBetweenDailyAndHourly) {
  struct Case {
    const char* name;
    std::int32_t loaded;
    std::vector<std::int32_t> choices;
    int warnings;
  };
  using sets::kArchiveDaily, sets::kArchiveDisabled, sets::kArchiveHourly;
  // The tracker remembers the last enabled mode across Disabled: Daily, Disabled, Hourly still
  // warns once. Both directions count, so Hourly, Daily, Hourly warns twice, while leaving
  // Disabled for Daily warns about nothing.
  const Case cases[] = {
      {"Disabled to Daily", kArchiveDisabled, {kArchiveDaily}, 0},
      {"Daily to Hourly", kArchiveDaily, {kArchiveHourly}, 1},
      {"Daily, Disabled, Hourly", kArchiveDaily, {kArchiveDisabled, kArchiveHourly}, 1},
      {"Daily to Daily", kArchiveDaily, {kArchiveDaily}, 0},
      {"Hourly, Daily, Hourly", kArchiveHourly, {kArchiveDaily, kArchiveHourly}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The loaded mode is the starting point, so the first choice is already compared with it.
    sets::ArchiveModeTracker tracker{c.loaded};
    int warnings = 0;
    for (std::int32_t mode : c.choices) warnings += tracker.Choose(mode) ? 1 : 0;
    EXPECT_EQ(warnings, c.warnings);
  }
}

TEST(ArchivePage, LocationRequiredOnlyWhileArchiving) {
  sets::ArchiveRows rows;
  EXPECT_FALSE(sets::CheckArchiveRows(rows));
  rows.mode = sets::kArchiveDaily;
  // value_or turns a missing message into an empty string, so a check that wrongly passes shows up
  // as a text mismatch.
  EXPECT_EQ(sets::CheckArchiveRows(rows).value_or(""), "Please specify the archive location.");
  rows.location = "/srv/archive";
  EXPECT_FALSE(sets::CheckArchiveRows(rows));
}

TEST(ReportEnginePage, DefaultsMinutesDaysAndRefresh) {
  report::EngineCfg working;
  // An empty document has no reports section: the load returns false and the rows then show the
  // values the config was constructed with.
  EXPECT_FALSE(sets::LoadReportsSection(json::object{}, working));
  const sets::ReportRows defaults = sets::ReportRowsFrom(working);
  EXPECT_TRUE(defaults.active);
  EXPECT_EQ(defaults.concurrent_tasks, 1);
  EXPECT_EQ(defaults.keep_days, 30);
  EXPECT_EQ(defaults.include_folders, "");

  ASSERT_TRUE(sets::LoadReportsSection(
      json::value{{"reports", {{"keep_records", 2000}, {"refresh", 30}, {"max_sim_tasks", 4}}}},
      working));
  sets::ReportRows rows = sets::ReportRowsFrom(working);
  // keep_records is in minutes and the row in whole days of 1440 minutes: 2000 rounds down to 1
  // day, which is saved as 1440.
  EXPECT_EQ(rows.keep_days, 1);
  EXPECT_EQ(rows.concurrent_tasks, 4);
  rows.concurrent_tasks = 0;  // out of range: the working copy's stays
  sets::StoreReportRows(rows, working);
  json::value out = json::object{};
  sets::StoreReportsSection(out, working);
  EXPECT_EQ(out.at_pointer("/reports/keep_records").to_number<int>(), 1440);
  EXPECT_EQ(out.at_pointer("/reports/refresh").to_number<int>(), 30);
  EXPECT_EQ(out.at_pointer("/reports/max_sim_tasks").to_number<int>(), 4);
}

TEST(ReportEnginePage, IncludeFoldersSurviveRepeatedSaves) {
  // The empty entry in the middle must come back as an empty line and then as an empty entry;
  // dropping it would change the stored list.
  const json::array dirs{"/srv/a", "", "/srv/b"};
  json::value doc{{"reports", {{"include_dirs", dirs}}}};
  report::EngineCfg working;
  ASSERT_TRUE(sets::LoadReportsSection(doc, working));
  EXPECT_EQ(sets::ReportRowsFrom(working).include_folders, "/srv/a\r\n\r\n/srv/b");
  // Each round loads what it has just written, so the second one catches drift that a single save
  // would hide, such as extra blank lines.
  for (int round = 0; round < 2; ++round) {
    sets::StoreReportRows(sets::ReportRowsFrom(working), working);
    json::value out = json::object{};
    sets::StoreReportsSection(out, working);
    EXPECT_EQ(out.at_pointer("/reports/include_dirs"), dirs);
    ASSERT_TRUE(sets::LoadReportsSection(out, working));
  }
}

TEST(ReportEnginePage, OutputFolderRequiredOnlyWhileActive) {
  sets::ReportRows rows;
  rows.active = false;
  EXPECT_FALSE(sets::CheckReportRows(rows));
  rows.active = true;
  // The folder is still empty here, and turning the engine on is what makes it required.
  EXPECT_EQ(sets::CheckReportRows(rows).value_or(""), "Please specify the output folder.");
  rows.output_folder = "/srv/reports";
  EXPECT_FALSE(sets::CheckReportRows(rows));
}

}  // namespace
