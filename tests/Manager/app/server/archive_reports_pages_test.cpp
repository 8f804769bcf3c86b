// The storage archive and report engine pages under Xvfb: the archive mode's warning between
// Daily and Hourly (also across Disabled) and the rows it hides, the values a document shows and
// what the pages write back (unshown keys included), the checks of a confirmed save, and each
// page on screen.

#include "Manager/app/server/sets_report_engine.h"
#include "Manager/app/server/sets_storage.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>
#include <wx/dialog.h>
#include <wx/msgdlg.h>
#include <wx/propgrid/propgrid.h>
#include <wx/sizer.h>

#include "Manager/app/base/wx_text.h"
#include "Manager/app/grid/cert_property_items.h"
#include "Manager/app/grid/filter_category.h"
#include "Manager/app/grid/value_items.h"
#include "tests/Manager/app/sets_page_host.h"
#include "tests/support/data_root.h"
#include "tests/support/wx_dialogs.h"
#include "tests/support/wx_test.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

using brd_test::PageHostDlg;

class ArchiveReportsPagesTest : public brd_test::DataRootTest {};

json::value SupervisorDoc(json::object archive) {
  return json::value{{"storage", {{"supervisor", {{"archive", std::move(archive)}}}}}};
}

TEST_F(ArchiveReportsPagesTest, ArchiveModeWarnsBetweenDailyAndHourlyAndHidesRows) {
  struct Case {
    const char* name;
    const char* loaded_mode;  // "" Disabled, else enable with this sync_every
    std::vector<long> choices;
    int warnings;
  };
  const Case cases[] = {
      {"Disabled to Daily", "", {sets::kArchiveDaily}, 0},
      {"Daily to Hourly", "24", {sets::kArchiveHourly}, 1},
      {"Daily, Disabled, Hourly", "24", {sets::kArchiveDisabled, sets::kArchiveHourly}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PageHostDlg<CSetsStorage> dlg;
    json::object archive{{"location", "/srv/archive"}};
    if (*c.loaded_mode != 0) {
      archive["enable"] = true;
      archive["sync_every"] = std::stoi(c.loaded_mode);
    }
    dlg.page.Load(SupervisorDoc(archive));
    CStorageArchive& category = *dlg.page.Archive();
    int warnings = 0;
    std::string caption;
    std::string text;
    for (long mode : c.choices) {
      // Each choice that warns shows one box; a choice that must not warn fails the test when
      // a box appears (wxTEST_DIALOG reports a box nobody expected).
      const bool expect_box = mode != sets::kArchiveDisabled && c.warnings > warnings &&
                              mode == c.choices.back();
      if (expect_box) {
        wxTEST_DIALOG(dlg.page.Grid()->ChangePropertyValue(category.mode, mode),
                      brd_test::ExpectMessageBox(wxID_OK, &caption, &text));
        ++warnings;
      } else {
        dlg.page.Grid()->ChangePropertyValue(category.mode, mode);
      }
      EXPECT_EQ(category.location->IsVisible(), mode != sets::kArchiveDisabled);
      EXPECT_EQ(category.command->IsVisible(), mode != sets::kArchiveDisabled);
    }
    EXPECT_EQ(warnings, c.warnings);
    if (c.warnings > 0) {
      EXPECT_EQ(caption, "Synchronize archive");
      EXPECT_EQ(text, sets::kArchiveModeWarning);
    }
  }
}

TEST_F(ArchiveReportsPagesTest, ArchiveRowsShowTheSectionAndSaveItBack) {
  PageHostDlg<CSetsStorage> dlg;
  CStorageArchive& category = *dlg.page.Archive();
  // Before any document: the defaults, archiving off and every other row hidden.
  EXPECT_FALSE(category.location->IsVisible());
  EXPECT_EQ(category.keep_days->GetNumber(), 90);

  dlg.page.Load(SupervisorDoc({{"enable", true},
                               {"sync_every", 6},
                               {"location", "/srv/archive"},
                               {"keep_period", 100},
                               {"cmd", "/usr/local/bin/upload {ARCHIVE_DIR}"},
                               {"cmd_timeout", 0},
                               {"cmd_username", "svc"},
                               {"cmd_domain", "CORP"},
                               {"work_dir", "/var/tmp/archive"},
                               {"at_minute", 17}}));
  EXPECT_EQ(category.mode->GetValue().GetLong(), sets::kArchiveDaily);
  EXPECT_TRUE(category.location->IsVisible());
  EXPECT_EQ(category.keep_days->GetNumber(), 4);
  EXPECT_EQ(category.command_timeout->GetNumber(), 60);
  EXPECT_EQ(FromWx(category.run_as->GetValueAsString()), "CORP\\svc");

  json::value saved = dlg.Saved(true);
  const json::value& archive = saved.at_pointer("/storage/supervisor/archive");
  EXPECT_EQ(archive.at("sync_every").to_number<int>(), 24);
  EXPECT_EQ(archive.at("keep_period").to_number<int>(), 96);
  EXPECT_EQ(archive.at("cmd_timeout").to_number<int>(), 60);
  EXPECT_EQ(archive.at("cmd_username").as_string(), "CORP\\svc");
  EXPECT_EQ(archive.at("cmd_domain").as_string(), "");
  EXPECT_EQ(archive.at("work_dir").as_string(), "/var/tmp/archive");
  EXPECT_EQ(archive.at("at_minute").to_number<int>(), 17);

  // A section the reader fails as a whole, then none at all: the page keeps its values.
  dlg.page.Load(SupervisorDoc({{"keep_period", 2.5}, {"location", "/elsewhere"}}));
  dlg.page.Load(json::object{});
  EXPECT_EQ(FromWx(category.location->GetValueAsString()), "/srv/archive");

  // Archiving on without a location: refused on OK only, naming the location row.
  dlg.page.Grid()->ChangePropertyValue(category.location, wxString());
  const std::optional<CSetsError> error = dlg.SaveError();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "Please specify the archive location.");
  EXPECT_EQ(dlg.page.ItemByKey(error->item), category.location);
  EXPECT_NO_THROW(dlg.Saved(false));

  // Disabled saves enable false and one hour between passes.
  dlg.page.Grid()->ChangePropertyValue(category.mode, static_cast<long>(sets::kArchiveDisabled));
  saved = dlg.Saved(true);
  EXPECT_FALSE(saved.at_pointer("/storage/supervisor/archive/enable").as_bool());
  EXPECT_EQ(saved.at_pointer("/storage/supervisor/archive/sync_every").to_number<int>(), 1);
}

TEST_F(ArchiveReportsPagesTest, ReportRowsShowTheSectionAndSaveItBack) {
  PageHostDlg<CSetsReportEngine> dlg;
  CSetsReportEngine& page = dlg.page;
  page.Load(json::object{});
  EXPECT_TRUE(page.active->IsYes());
  EXPECT_EQ(page.tasks->GetNumber(), 1);
  EXPECT_EQ(page.keep_days->GetNumber(), 30);
  EXPECT_TRUE(page.output_folder->IsVisible());

  const json::array dirs{"/srv/a", "", "/srv/b"};
  page.Load(json::value{{"reports",
                         {{"active", false},
                          {"keep_records", 2000},
                          {"refresh", 30},
                          {"include_dirs", dirs},
                          {"out_dir", ""}}}});
  EXPECT_FALSE(page.active->IsYes());
  EXPECT_FALSE(page.tasks->IsVisible());
  EXPECT_FALSE(page.output_folder->IsVisible());
  EXPECT_EQ(page.keep_days->GetNumber(), 1);

  // Off with an empty output folder passes the check; hidden values are still written.
  for (int round = 0; round < 2; ++round) {
    json::value saved = dlg.Saved(true);
    EXPECT_EQ(saved.at_pointer("/reports/include_dirs"), dirs);
    EXPECT_EQ(saved.at_pointer("/reports/keep_records").to_number<int>(), 1440);
    EXPECT_EQ(saved.at_pointer("/reports/refresh").to_number<int>(), 30);
    EXPECT_FALSE(saved.at_pointer("/reports/active").as_bool());
  }

  // Yes again shows the rows; now the empty output folder is refused on OK.
  page.Grid()->ChangePropertyValue(page.active, 1L);
  EXPECT_TRUE(page.output_folder->IsVisible());
  const std::optional<CSetsError> error = dlg.SaveError();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "Please specify the output folder.");
  EXPECT_EQ(page.ItemByKey(error->item), page.output_folder);
}

TEST_F(ArchiveReportsPagesTest, PagesOnScreen) {
  const auto shoot = [](wxDialog& dlg, const char* name) {
    fs::path screenshot;
    brd_test::WhenDrawn(dlg, name, [&](const fs::path& file) {
      screenshot = file;
      dlg.EndModal(wxID_CANCEL);
    });
    dlg.ShowModal();
    ASSERT_FALSE(screenshot.empty()) << name << ": every capture was blank";
    EXPECT_FALSE(brd_test::IsBlank(brd_test::LoadPng(screenshot)));
  };
  {
    PageHostDlg<CSetsStorage> dlg;
    dlg.page.Load(SupervisorDoc({{"enable", true},
                                 {"sync_every", 24},
                                 {"location", "/srv/archive"},
                                 {"cmd", "/usr/local/bin/upload {ARCHIVE_DIR}"}}));
    shoot(dlg, "sets_storage");
  }
  {
    PageHostDlg<CSetsReportEngine> dlg;
    dlg.page.Load(json::value{{"reports", {{"out_dir", "/srv/reports"}}}});
    shoot(dlg, "sets_report_engine");
  }
}

}  // namespace
