// The migration wizard with the real programs: the console managing its local server, a
// stopped collector service, and the previous version's data folder copied into the test's data
// folder. The wizard runs modally as the main frame runs it, caught by a DialogAnswerer and
// driven once it is on screen; its questions are answered with wxTEST_DIALOG. What it leaves is
// read from disk: the log file's bytes, iconv on them, the storage the console opened again.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>

#include "Manager/MigrateFromBrd6/brd6_locations.h"
#include "Manager/app/base/err_message_dlg.h"
#include "Manager/app/base/open_dialogs.h"
#include "Manager/app/migration/migrate_from_brd6_dlg.h"
#include "Manager/shell/startup.h"
#include "core/core_common.h"
#include "core/service_control.h"
#include "platform/service_manager.h"
#include "tests/Manager/app/console_session_fixture.h"
#include "tests/Manager/app/ui_test_util.h"
#include "tests/support/brd6_previous_tree.h"
#include "tests/support/files.h"
#include "tests/support/run_tool.h"
#include "tests/support/services.h"
#include "tests/support/two_programs.h"
#include "tests/support/wx_dialogs.h"
#include "tests/support/wx_test.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using brd_test::App;
using brd_test::Manager;

constexpr std::string_view kSkipQuestion = "Skip migration? You will not be asked again.";
constexpr std::string_view kSucceeded = "Migration completed SUCCESSFULLY.";
constexpr std::string_view kWarned = "Migration completed with WARNINGS";
// How the warning ending ends: the items left out are still to be set up.
constexpr std::string_view kWarnedTail =
    "Review the results log and set those items up by hand before you start the Collector.";
constexpr std::string_view kDryTitle =
    "========== Dry run: Brindle 6.x \xE2\x86\x92 7.0 (no changes) ==========";
constexpr std::string_view kRunTitle =
    "========== Migrate: Brindle 6.x \xE2\x86\x92 7.0 ==========";

fs::path WizardLogFile() { return core::GetDataDir() / "brd6_migration.log"; }

int CountOf(std::string_view text, std::string_view part) {
  int n = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// True when every CR in the text starts a CR LF and every LF ends one.
bool OnlyCrLfBreaks(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) return false;
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) return false;
  }
  return true;
}

std::string WizardButtonLabel(CMigrateFromBrd6Dlg& dlg, int id) {
  auto* button = wxDynamicCast(dlg.FindWindow(id), wxButton);
  return button != nullptr ? button->GetLabel().ToStdString(wxConvUTF8) : "<none>";
}

bool WizardButtonEnabled(CMigrateFromBrd6Dlg& dlg, int id) {
  wxWindow* button = dlg.FindWindow(id);
  return button != nullptr && button->IsEnabled();
}

std::string WizardPane(CMigrateFromBrd6Dlg& dlg) {
  return dlg.LogPane()->GetValue().ToStdString(wxConvUTF8);
}

class MigrationWizardTest : public brd_test::ConsoleSessionTest {
 protected:
  void SetUp() override {
    ConsoleSessionTest::SetUp();
    StartLocal(R"({"version":"7"})");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(brd_test::RegisterService("Brd7Collector", BRD_COLLECTOR_PROGRAM));
    brd_test::WriteText(brd_test::TwoPrograms::CollectorConfigFile(),
                        brd_test::TwoPrograms::CollectorConfig(""));
    brd_test::WriteBrd6PreviousTree(brd_test::Brd6PreviousConfig(5514));
  }

  void TearDown() override {
    if (platform::QueryServiceConfig("TarvikServer")) {
      core::StopCollectorService("TarvikServer");
      EXPECT_TRUE(platform::DeleteService("TarvikServer"));
    }
    ConsoleSessionTest::TearDown();
  }

  // Runs the wizard as the main frame does; `drive` gets it once it is on screen. A wizard
  // still open after `drive` is ended once its run is over, without the skip. Returns the
  // modal result; the boxes and error dialogs shown outside wxTEST_DIALOG are answered OK
  // and kept in `shown_`.
  int RunWizard(const std::function<void(CMigrateFromBrd6Dlg&)>& drive) {
    int shown = 0;
    brd_test::DialogAnswerer answers([&](wxDialog& dialog) {
      auto* wizard = dynamic_cast<CMigrateFromBrd6Dlg*>(&dialog);
      if (wizard == nullptr) return static_cast<int>(wxID_OK);
      ++shown;
      brd_test::WhenShown(*wizard, [wizard, &drive] {
        drive(*wizard);
        if (!wizard->IsModal()) return;
        EXPECT_TRUE(WaitForRun(*wizard));
        wizard->EndModal(wxID_ABORT);
      });
      return static_cast<int>(wxID_NONE);
    });
    CMigrateFromBrd6Dlg wizard(App().MainFrame());
    const int code = wizard.DoModal();
    EXPECT_EQ(shown, 1);
    shown_ = answers.ShownDialogs();
    return code;
  }

  static bool WaitForRun(CMigrateFromBrd6Dlg& dlg) {
    return brd_test::RunLoopUntil([&dlg] { return !dlg.IsBusy(); }, 120000);
  }
  static void DryRun(CMigrateFromBrd6Dlg& dlg) {
    brd_test::Click(dlg, CMigrateFromBrd6Dlg::kIdDryRun);
    EXPECT_TRUE(WaitForRun(dlg));
  }
  // Migrate, its question answered Yes; the caption and text asked are kept.
  static void Migrate(CMigrateFromBrd6Dlg& dlg, std::string* caption = nullptr,
                      std::string* text = nullptr) {
    wxTEST_DIALOG(brd_test::Click(dlg, CMigrateFromBrd6Dlg::kIdMigrate),
                  brd_test::ExpectMessageBox(wxID_YES, caption, text));
    EXPECT_TRUE(WaitForRun(dlg));
  }

  // The boxes shown outside wxTEST_DIALOG: message boxes by text, error dialogs by title.
  std::vector<std::string> Boxes() const {
    std::vector<std::string> boxes;
    for (const auto& shown : shown_)
      if (shown.type != typeid(CMigrateFromBrd6Dlg).name())
        boxes.push_back(shown.message.empty() ? shown.title : shown.message);
    return boxes;
  }

  std::vector<brd_test::DialogAnswerer::Shown> shown_;
};

TEST_F(MigrationWizardTest, EscapeAndTheCloseBoxAskBeforeSkipping) {
  std::string caption, question;
  bool open_after_no = false;
  int code = RunWizard([&](CMigrateFromBrd6Dlg& dlg) {
    EXPECT_EQ(dlg.GetTitle().ToStdString(wxConvUTF8), "Migrate from Brindle 6");
    EXPECT_EQ(dlg.GetParent(), App().MainFrame());
    EXPECT_EQ(WizardButtonLabel(dlg, CMigrateFromBrd6Dlg::kIdDryRun), "Test (Dry Run)");
    EXPECT_EQ(WizardButtonLabel(dlg, CMigrateFromBrd6Dlg::kIdMigrate), "Migrate");
    EXPECT_EQ(WizardButtonLabel(dlg, CMigrateFromBrd6Dlg::kIdSkip), "Skip");
    wxTEST_DIALOG(brd_test::PressEscape(dlg),
                  brd_test::ExpectMessageBox(wxID_NO, &caption, &question));
    open_after_no = dlg.IsModal();
    EXPECT_FALSE(fs::exists(WizardLogFile()));
    wxTEST_DIALOG(dlg.Close(), brd_test::ExpectMessageBox(wxID_YES));
  });
  EXPECT_EQ(code, wxID_CANCEL);
  EXPECT_EQ(caption, "Migrate from Brindle 6");
  EXPECT_EQ(question, kSkipQuestion);
  EXPECT_TRUE(open_after_no);
  EXPECT_TRUE(Boxes().empty());
  const std::string log = brd_test::ReadText(WizardLogFile());
  EXPECT_TRUE(log.starts_with("Brindle 6 data was found on this computer.\r\nYou can migrate"))
      << log;
  EXPECT_TRUE(log.ends_with("Brindle 7.\r\n\r\nUser skipped migration.")) << log;
  EXPECT_TRUE(OnlyCrLfBreaks(log));
  // The skip is final: the console offers the migration no more.
  EXPECT_FALSE(console::MigrationOfferDue());
}

TEST_F(MigrationWizardTest, DryRunsAreKeptApartByABlankLineAndWriteNothing) {
  std::string pane, text;
  bool usable = false;
  RunWizard([&](CMigrateFromBrd6Dlg& dlg) {
    DryRun(dlg);
    DryRun(dlg);
    pane = WizardPane(dlg);
    text = dlg.LogText();
    usable = WizardButtonEnabled(dlg, CMigrateFromBrd6Dlg::kIdDryRun) &&
             WizardButtonEnabled(dlg, CMigrateFromBrd6Dlg::kIdMigrate) &&
             WizardButtonEnabled(dlg, CMigrateFromBrd6Dlg::kIdSkip) && !dlg.IsDone();
  });
  EXPECT_TRUE(Boxes().empty());
  EXPECT_TRUE(usable);
  EXPECT_FALSE(fs::exists(WizardLogFile()));
  EXPECT_FALSE(fs::exists(brd_test::Brd6Storage() / "storage7.index"));
  // Where it looked and the machine identifier it found open each run, after a blank line.
  const std::string opening = "\r\n\r\nBrindle 6 data folder: " +
                              brd6::Brd6DataFolder().string() +
                              "\r\nThe old computer's machine identifier was found: saved "
                              "passwords can be migrated.\r\n" +
                              std::string(kDryTitle) + "\r\n";
  EXPECT_EQ(CountOf(text, opening), 2) << text;
  EXPECT_EQ(CountOf(text, "Dry run completed SUCCESSFULLY") +
                CountOf(text, "Dry run finished with WARNINGS or ERRORS"),
            2);
  // The pane shows plain line ends.
  EXPECT_EQ(pane.find('\r'), std::string::npos);
  EXPECT_EQ(CountOf(pane, "\n\nBrindle 6 data folder: "), 2);
}

TEST_F(MigrationWizardTest, WithoutTheMachineIdentifierTheRunSaysPasswordsMustBeEnteredAgain) {
  ASSERT_TRUE(fs::remove(brd6::Brd6DataFolder() / "MachineGuid"));
  std::string text;
  RunWizard([&](CMigrateFromBrd6Dlg& dlg) {
    DryRun(dlg);
    text = dlg.LogText();
  });
  EXPECT_NE(text.find("Brindle 6 data folder: " + brd6::Brd6DataFolder().string() +
                      "\r\nThe old computer's machine identifier (MachineGuid) was not found: "
                      "saved passwords cannot be read and will have to be entered again after "
                      "the migration.\r\n" +
                      std::string(kDryTitle)),
            std::string::npos)
      << text;
}

TEST_F(MigrationWizardTest, MigrateWritesTheLogReopensTheStorageAndThenOnlyCloses) {
  // Names from the old computer reach the log: one outside the basic plane, one that is not
  // UTF-8 at all (a surrogate encoded on its own).
  const fs::path kb = brd6::Brd6KnowledgeBaseFolder();
  brd_test::WriteText(kb / "r\xF0\x9F\x98\x80z.kb", "no keyword section\r\n");
  brd_test::WriteText(kb / "bad\xED\xA0\x80.kb", "no keyword section\r\n");
  std::string caption, question, pane, close_label;
  bool done = false, others_disabled = false, closed_quietly = false;
  const int code = RunWizard([&](CMigrateFromBrd6Dlg& dlg) {
    Migrate(dlg, &caption, &question);
    pane = WizardPane(dlg);
    done = dlg.IsDone();
    close_label = WizardButtonLabel(dlg, CMigrateFromBrd6Dlg::kIdSkip);
    others_disabled = !WizardButtonEnabled(dlg, CMigrateFromBrd6Dlg::kIdDryRun) &&
                      !WizardButtonEnabled(dlg, CMigrateFromBrd6Dlg::kIdMigrate) &&
                      WizardButtonEnabled(dlg, CMigrateFromBrd6Dlg::kIdSkip);
    const fs::path shot = brd_test::SaveScreenshot(dlg, "migration_wizard_done");
    EXPECT_FALSE(shot.empty());
    EXPECT_FALSE(brd_test::IsBlank(brd_test::LoadPng(shot)));
    // Written once: closing after the success neither asks nor writes again.
    brd_test::WriteText(WizardLogFile() += ".seen", brd_test::ReadText(WizardLogFile()));
    brd_test::WriteText(WizardLogFile(), "kept");
    {
      brd_test::GtestModalHook no_box;
      brd_test::PressEscape(dlg);
    }
    closed_quietly = !dlg.IsModal();
  });
  EXPECT_EQ(code, wxID_OK);
  EXPECT_EQ(caption, "Migrate from Brindle 6");
  EXPECT_TRUE(question.starts_with("Migrate configuration from Brindle 6 to Brindle 7?\n\n"))
      << question;
  EXPECT_TRUE(Boxes().empty()) << Boxes().front();
  EXPECT_TRUE(done);
  EXPECT_EQ(close_label, "Close");
  EXPECT_TRUE(others_disabled);
  EXPECT_TRUE(closed_quietly);
  EXPECT_EQ(brd_test::ReadText(WizardLogFile()), "kept");

  const fs::path written = WizardLogFile() += ".seen";
  const std::string log = brd_test::ReadText(written);
  EXPECT_EQ(CountOf(log, kRunTitle), 1);
  // The tree's damaged item files were left out: the run is done, but does not say SUCCESSFULLY.
  EXPECT_TRUE(log.ends_with("\r\n\r\nMigration completed with WARNINGS: the items named in the "
                            "WARNING and ERROR lines above were not migrated. Review the results "
                            "log and set those items up by hand before you start the "
                            "Collector."))
      << log;
  EXPECT_EQ(log.find("ready to collect"), std::string::npos) << log;
  EXPECT_EQ(log.find(kSucceeded), std::string::npos);
  EXPECT_TRUE(OnlyCrLfBreaks(log));
  EXPECT_FALSE(log.starts_with("\xEF\xBB\xBF"));
  EXPECT_NE(log.find("r\xF0\x9F\x98\x80z.kb"), std::string::npos);
  EXPECT_EQ(log.find("\xED\xA0\x80"), std::string::npos);
  EXPECT_NE(log.find("bad\xEF\xBF\xBD"), std::string::npos);
  const brd_test::ToolResult iconv =
      brd_test::RunTool({"iconv", "-f", "UTF-8", "-t", "UTF-8", written.string()});
  EXPECT_EQ(iconv.exit_code, 0);
  EXPECT_EQ(iconv.out, log);
  EXPECT_NE(pane.find(kWarned), std::string::npos);

  // The console works on the migrated storage now.
  EXPECT_TRUE(Manager().IsStorageOpen());
  EXPECT_EQ(fs::canonical(Manager().GetStoragePath()), fs::canonical(brd_test::Brd6Storage()));
}

TEST_F(MigrationWizardTest, AFailedRunKeepsTheWizardUsableAndASecondRunWritesBoth) {
  // An index already in the storage folder stops the run.
  brd_test::WriteText(brd_test::Brd6Storage() / "storage7.index", "");
  bool usable = false, file_after_failure = true;
  std::string skip_label;
  std::string changed_by_failure;
  RunWizard([&](CMigrateFromBrd6Dlg& dlg) {
    // What the run wrote before it stopped (the server's configuration, the secrets) is put
    // back. (The running server keeps its own log and history of its configuration's changes.)
    const fs::path written[] = {brd_test::DataDir() / "server" / "config",
                                brd_test::DataDir() / "secrets"};
    std::map<fs::path, std::string> before;
    for (const fs::path& folder : written) before.merge(brd_test::TreeState(folder));
    Migrate(dlg);
    std::map<fs::path, std::string> after;
    for (const fs::path& folder : written) after.merge(brd_test::TreeState(folder));
    changed_by_failure = brd_test::TreeChanges(before, after);
    usable = WizardButtonEnabled(dlg, CMigrateFromBrd6Dlg::kIdDryRun) &&
             WizardButtonEnabled(dlg, CMigrateFromBrd6Dlg::kIdMigrate) &&
             WizardButtonEnabled(dlg, CMigrateFromBrd6Dlg::kIdSkip) && !dlg.IsDone();
    skip_label = WizardButtonLabel(dlg, CMigrateFromBrd6Dlg::kIdSkip);
    file_after_failure = fs::exists(WizardLogFile());
    ASSERT_TRUE(fs::remove(brd_test::Brd6Storage() / "storage7.index"));
    Migrate(dlg);
    EXPECT_TRUE(dlg.IsDone());
  });
  ASSERT_EQ(shown_.size(), 2u);
  EXPECT_EQ(shown_[1].title, "Migrate from Brindle 6");
  EXPECT_EQ(shown_[1].message, "\nMigration finished with ERRORS. Review the results log.");
  EXPECT_TRUE((shown_[1].style & wxICON_ERROR) != 0);
  EXPECT_TRUE(usable);
  EXPECT_EQ(skip_label, "Skip");
  EXPECT_FALSE(file_after_failure);
  EXPECT_EQ(changed_by_failure, "");
  const std::string log = brd_test::ReadText(WizardLogFile());
  EXPECT_EQ(CountOf(log, kRunTitle), 2);
  // The index is named as what may be left over, with what to remove.
  EXPECT_NE(log.find("ERROR: Brd7 syslog storage index already exists.\r\n\tNo migration "
                     "completed on this computer"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("and run again.\r\n\r\nBrindle 6 data folder: "), std::string::npos) << log;
  // The tree's damaged item files were left out in the second run.
  EXPECT_TRUE(log.ends_with(kWarnedTail)) << log;
  EXPECT_EQ(log.find("ready to collect"), std::string::npos) << log;
}

// A migration killed half-way (brd7-migrate killed right after its step 12 line, with the
// feature, the secret and the index it had made): the wizard's dry run says so and puts it
// back first, and its migration then ends as on an untouched tree, every item once.
TEST_F(MigrationWizardTest, ARunKilledHalfWayIsPutBackByTheWizardFirst) {
  ::setenv("BRD_MIGRATE_TEST_KILL_AFTER", "STEP 12:", 1);
  const brd_test::ToolResult killed = brd_test::RunTool({BRD_MIGRATE_PROGRAM}, 60s);
  ::unsetenv("BRD_MIGRATE_TEST_KILL_AFTER");
  ASSERT_EQ(killed.exit_code, -1) << killed.out;
  ASSERT_TRUE(fs::exists(brd_test::Brd6Storage() / "storage7.index"));
  std::string after_dry_run, after_run;
  bool index_after_dry_run = true;
  RunWizard([&](CMigrateFromBrd6Dlg& dlg) {
    DryRun(dlg);
    after_dry_run = WizardPane(dlg);
    index_after_dry_run = fs::exists(brd_test::Brd6Storage() / "storage7.index");
    Migrate(dlg);
    after_run = WizardPane(dlg).substr(after_dry_run.size());
    EXPECT_TRUE(dlg.IsDone());
  });
  EXPECT_NE(after_dry_run.find("WARNING: A migration run that was interrupted"),
            std::string::npos)
      << after_dry_run;
  EXPECT_NE(after_dry_run.find("What the interrupted run changed is put back"), std::string::npos)
      << after_dry_run;
  EXPECT_FALSE(index_after_dry_run);
  // The dry run judged the tree as untouched: no index in the way.
  EXPECT_EQ(after_dry_run.find("index already exists"), std::string::npos) << after_dry_run;
  EXPECT_EQ(after_run.find("interrupted"), std::string::npos) << after_run;
  EXPECT_NE(after_run.find(kWarned), std::string::npos) << after_run;
  std::size_t features = 0;
  for (const auto& entry : fs::directory_iterator(core::GetFeatureConfigsDir(false))) {
    (void)entry;
    ++features;
  }
  EXPECT_EQ(features, 1u);
  EXPECT_FALSE(fs::exists(core::GetDataDir() / "brd6_migration.undo"));
}

TEST_F(MigrationWizardTest, AStorageThatCannotBeOpenedAgainIsToldAndTheMigrationCountsAsDone) {
  // The index the run made is spoilt the moment the success line shows, before the console
  // opens it again.
  const fs::path index = brd_test::Brd6Storage() / "storage7.index";
  bool done = false;
  RunWizard([&](CMigrateFromBrd6Dlg& dlg) {
    wxTextCtrl* pane = dlg.LogPane();
    pane->Bind(wxEVT_TEXT, [pane, index](wxCommandEvent& event) {
      event.Skip();
      if (!pane->GetValue().Contains("\nMigration completed ") ||
          fs::is_directory(index))
        return;
      // The services the run started again may create the index anew between the two
      // steps; a folder in its place is what the test needs, so try until it stands.
      std::error_code ec;
      for (int tries = 0; tries < 100 && !fs::is_directory(index); ++tries) {
        fs::remove(index, ec);
        fs::create_directory(index, ec);
      }
      ASSERT_TRUE(fs::is_directory(index));
    });
    Migrate(dlg);
    done = dlg.IsDone() && WizardButtonLabel(dlg, CMigrateFromBrd6Dlg::kIdSkip) == "Close";
  });
  EXPECT_TRUE(done);
  ASSERT_EQ(shown_.size(), 3u);
  EXPECT_EQ(shown_[1].type, typeid(CErrMessageDlg).name());
  EXPECT_EQ(shown_[1].title, "Open Syslog Storage");
  EXPECT_EQ(shown_[2].title, "Migrate from Brindle 6");
  EXPECT_EQ(shown_[2].message,
            " \nMigration completed, but the syslog storage could not be reopened. \n \nReview "
            "the error details, then open the storage manually if needed.");
  EXPECT_TRUE((shown_[2].style & wxICON_WARNING) != 0);
  EXPECT_TRUE(brd_test::ReadText(WizardLogFile()).ends_with(kWarnedTail));
  EXPECT_FALSE(console::MigrationOfferDue());
}

TEST_F(MigrationWizardTest, TheWindowAnswersWhileARunWaitsOnASlowServiceStop) {
  // The previous version's service, running, stops only once the test lets it: however long a
  // busy machine takes to draw, the run still waits while the window is looked at.
  ASSERT_TRUE(
      brd_test::RegisterService("TarvikServer", BRD_TEST_SERVICE, "Brindle 6 Server", "held"));
  const fs::path release = brd_test::ProgramDataDir() / "TarvikServer.release";
  struct Release {
    fs::path file;
    ~Release() { brd_test::WriteText(file, ""); }
  } released_at_the_end{release};
  ASSERT_TRUE(platform::StartService("TarvikServer"));
  ASSERT_FALSE(core::WaitServiceState("TarvikServer", platform::ServiceState::Running, 10s));
  std::string pane_during;
  fs::path shot;
  bool disabled = false, stayed_open = false, lines_after = false;
  RunWizard([&](CMigrateFromBrd6Dlg& dlg) {
    wxTEST_DIALOG(brd_test::Click(dlg, CMigrateFromBrd6Dlg::kIdMigrate),
                  brd_test::ExpectMessageBox(wxID_YES));
    ASSERT_TRUE(brd_test::RunLoopUntil(
        [&] { return WizardPane(dlg).find("Stopping service TarvikServer...") != std::string::npos; },
        20000));
    shot = brd_test::SaveScreenshot(dlg, "migration_wizard_busy");
    pane_during = WizardPane(dlg);
    disabled = dlg.IsBusy() && !WizardButtonEnabled(dlg, CMigrateFromBrd6Dlg::kIdDryRun) &&
               !WizardButtonEnabled(dlg, CMigrateFromBrd6Dlg::kIdMigrate) &&
               !WizardButtonEnabled(dlg, CMigrateFromBrd6Dlg::kIdSkip);
    {
      // Nothing ends the window while the run goes, and nothing asks.
      brd_test::GtestModalHook no_box;
      brd_test::PressEscape(dlg);
      dlg.Close();
      CancelOpenDialogs();
      stayed_open = dlg.IsModal() && dlg.IsBusy();
    }
    brd_test::WriteText(release, "");
    EXPECT_TRUE(WaitForRun(dlg));
    lines_after = WizardPane(dlg).size() > pane_during.size();
    EXPECT_TRUE(dlg.IsDone());
  });
  EXPECT_TRUE(disabled);
  EXPECT_TRUE(stayed_open);
  EXPECT_TRUE(lines_after);
  EXPECT_EQ(pane_during.find(kSucceeded), std::string::npos);
  ASSERT_FALSE(shot.empty());
  EXPECT_FALSE(brd_test::IsBlank(brd_test::LoadPng(shot)));
  const std::string log = brd_test::ReadText(WizardLogFile());
  EXPECT_NE(log.find("\tStopping service TarvikServer...\r\n\tStopped TarvikServer."),
            std::string::npos)
      << log;
  // The next start offers nothing.
  EXPECT_FALSE(console::MigrationOfferDue());
}

}  // namespace
