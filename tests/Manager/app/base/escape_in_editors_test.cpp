// Escape in the console's editors as the X server delivers it. In a feature editor, new (from
// the Add Feature menu, chosen with the pointer and the keys) or stored (from Configure), a
// click opens a row's text box: the first Escape ends that edit, typed or not, and puts the
// row's value back, without a question; the next one closes the editor (nothing changed). In
// the server and collector settings dialogs an editor opened without typing on one page is
// ended first, so the edits of another page are not asked about and dropped. A new
// installation's settings files, which leave most keys out, count as unchanged: Escape and the
// close box ask nothing, and Apply leaves the file as it is.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/propgrid/editors.h>
#include <wx/propgrid/propgrid.h>
#include <wx/textentry.h>
#include <wx/weakref.h>

#include "Manager/app/base/command_ids.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/collector/collector_config_dlg.h"
#include "Manager/app/collector/select_tls_dlg.h"
#include "Manager/app/collector/sets_network.h"
#include "Manager/app/frame/tarvik_manager.h"
#include "Manager/app/server/server_config_dlg.h"
#include "Manager/app/server/server_feature_dlg.h"
#include "Manager/app/server/server_features_dlg.h"
#include "Manager/app/server/sets_http_endpoints.h"
#include "Manager/Settings/collector_pages.h"
#include "Manager/shell/feature_list_rules.h"
#include "Manager/shell/interfaces.h"
#include "core/core_common.h"
#include "tests/Manager/app/console_session_fixture.h"
#include "tests/support/data_root.h"
#include "tests/support/files.h"
#include "tests/support/processes.h"
#include "tests/support/run_tool.h"
#include "tests/support/two_programs.h"
#include "tests/support/wx_dialogs.h"
#include "tests/support/wx_input.h"
#include "tests/support/wx_test.h"
#include "tests/support/x11_windows.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;
using brd_test::App;

// What the two Escapes did to a dialog with a row's editor open.
struct EscapeSeen {
  bool opened = false;             // a click opened the row's editor
  bool typed = false;              // the typed key reached it (or nothing was to be typed)
  bool open_after_first = false;   // the dialog stayed after the first Escape
  bool editing_after_first = true; // the editor still held the keys after it
  std::size_t asked_after_first = 99;
  std::string before, after;       // the row's value before typing and after the first Escape
  bool left_open = true;           // the dialog did not close after the second Escape
};

// The two steps, for RunSteps on a dialog whose `grid` shows `row`: a click into the row, `key`
// typed when not 0, Escape; then, once the edit (or the dialog) has ended, what that left, and
// Escape again. `asked` counts the questions shown meanwhile.
std::vector<brd_test::UserStep> EscapeSteps(wxDialog& dlg,
                                            std::function<wxPropertyGrid*()> grid_of,
                                            std::function<wxPGProperty*()> row_of, int key,
                                            const std::vector<std::string>& asked,
                                            EscapeSeen& seen) {
  return {[&dlg, grid_of, row_of, key, &seen] {
            wxPropertyGrid* grid = grid_of();
            wxPGProperty* row = row_of();
            ASSERT_NE(grid, nullptr);
            ASSERT_NE(row, nullptr);
            EXPECT_TRUE(brd_test::X11FocusWindow(FromWx(dlg.GetTitle())));
            seen.before = FromWx(row->GetValueAsString());
            seen.opened = brd_test::UserOpensEditor(*grid, *row);
            seen.typed = key == 0;
            if (key != 0) {
              seen.typed = brd_test::UserKeyUntil(key, [&seen, grid] {
                auto* text = dynamic_cast<wxTextEntry*>(grid->GetEditorControl());
                return text != nullptr && FromWx(text->GetValue()) != seen.before;
              });
            }
            brd_test::UserKeyThenReturn(WXK_ESCAPE);
          },
          // Once the first Escape has ended the edit (or the dialog).
          {[&dlg, grid_of] {
             wxPropertyGrid* grid = grid_of();
             return !dlg.IsModal() || grid == nullptr || !brd_test::GridEditorFocused(*grid);
           },
           [&dlg, grid_of, row_of, &asked, &seen] {
            seen.open_after_first = dlg.IsModal();
            seen.asked_after_first = asked.size();
            if (wxPropertyGrid* grid = grid_of())
              seen.editing_after_first = brd_test::GridEditorFocused(*grid);
            if (wxPGProperty* row = row_of()) seen.after = FromWx(row->GetValueAsString());
            brd_test::UserKeyThenReturn(WXK_ESCAPE);
          }}};
}

void ExpectFirstEscapeEndedTheEdit(const EscapeSeen& seen) {
  EXPECT_TRUE(seen.opened) << "the click did not open the row's editor";
  EXPECT_TRUE(seen.typed) << "the typed key did not reach the editor";
  EXPECT_TRUE(seen.open_after_first) << "the first Escape closed the dialog";
  EXPECT_EQ(seen.asked_after_first, 0u) << "the first Escape asked";
  EXPECT_FALSE(seen.editing_after_first) << "the first Escape did not end the edit";
  EXPECT_EQ(seen.after, seen.before) << "the row did not get its value back";
}

class EscapeInEditorsTest : public brd_test::ConsoleSessionTest {};

// A feature editor opened as the user opens it from the features list.
struct FeatureEscapeCase {
  const char* kind;
  bool stored;  // Configure on a stored feature, else the kind's entry of Add Feature
  int key;      // typed into the row before Escape; 0: nothing typed
};

TEST_F(EscapeInEditorsTest, FeatureEditorsEndTheOpenEditFirst) {
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  IServerFeatures& features = App().GetInterface<IServerFeatures>();
  const FeatureEscapeCase cases[] = {
      {"WF", false, 'x'}, {"EO", false, 'x'}, {"FS", false, 'x'}, {"SE", false, 'x'},
      {"SH", false, 'x'}, {"EC", false, 'x'}, {"WF", false, 0},   {"FS", true, 'x'},
      {"FS", true, 0},
  };
  std::size_t stored_number = 0;
  for (const FeatureEscapeCase& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + (c.stored ? " stored" : " new") +
                 (c.key != 0 ? " typed" : " untyped"));
    std::int64_t stored_id = -1;
    if (c.stored) {
      auto added = features.AddFeature(console::NewFeatureTemplate(
          c.kind, "Stored " + std::to_string(++stored_number)));
      ASSERT_TRUE(added) << added.error().message();
      stored_id = *added;
    }
    std::size_t menu_entry = 0;
    for (const console::FeatureKindEntry& entry : console::FeatureKinds()) {
      if (std::string(entry.kind) == c.kind) break;
      ++menu_entry;
    }

    EscapeSeen seen;
    std::vector<std::string> asked;
    wxWeakRef<wxDialog> editor;
    int editors = 0;
    bool menu_open = false;
    brd_test::DialogAnswerer answers([&](wxDialog& dialog) -> int {
      if (auto* list = dynamic_cast<CServerFeaturesDlg*>(&dialog)) {
        list->Bind(wxEVT_MENU_OPEN, [&menu_open](wxMenuEvent& event) {
          menu_open = true;
          event.Skip();
        });
        brd_test::WhenShown(*list, [&, list] {
          if (c.stored) {
            list->SelectById(stored_id);
            brd_test::UserClickThenReturn(*list->OpenButton());
            return;
          }
          brd_test::UserClickThenReturn(*list->AddButton());
          // The menu takes the keys once it is on the screen: the kind's entry, then Enter.
          brd_test::WhenTrue([&] { return menu_open && brd_test::MenuShown(); },
                             [menu_entry](bool) {
                               for (std::size_t i = 0; i <= menu_entry; ++i)
                                 brd_test::UserKeyThenReturn(WXK_DOWN);
                               brd_test::UserKeyThenReturn(WXK_RETURN);
                             },
                             20000);
        });
        // Once the editor has come and gone, the list closes.
        brd_test::WhenTrue([&] { return editors > 0 && !editor; },
                           [list](bool) {
                             if (list->IsModal()) list->EndModal(wxID_CANCEL);
                           },
                           60000);
        return wxID_NONE;
      }
      if (auto* dlg = dynamic_cast<CServerFeatureDlgBase*>(&dialog)) {
        editor = dlg;
        ++editors;
        brd_test::RunSteps(
            *dlg,
            EscapeSteps(
                *dlg, [dlg] { return static_cast<wxPropertyGrid*>(dlg->Editor().Grid()); },
                [dlg] { return dlg->Editor().NameItem(); }, c.key, asked, seen),
            &seen.left_open);
        return wxID_NONE;
      }
      if (auto* box = dynamic_cast<wxMessageDialog*>(&dialog)) {
        asked.push_back(FromWx(box->GetTitle()));
        return wxID_CANCEL;
      }
      return wxID_OK;
    });
    App().Commands().Run(kCmdFeatures);
    ASSERT_EQ(editors, 1) << "the list opened no editor";
    ExpectFirstEscapeEndedTheEdit(seen);
    EXPECT_FALSE(seen.left_open) << "the second Escape did not close the editor";
    EXPECT_TRUE(asked.empty()) << asked.front();
  }
}

// The settings dialogs: what differs between the two.
struct SettingsDialogCase {
  const char* name;
  int command;
  std::function<fs::path()> file;
  // Writes the file as a new installation's program does.
  std::function<void()> install;
  // A change (on a page other than `other_page` at least), then a row's editor is opened on
  // `other_page`.
  std::function<void(wxDialog&)> change;
  int other_page;
  std::function<void(wxDialog&, int)> show_page;
  std::function<wxPropertyGrid*(wxDialog&)> shown_grid;
  std::function<wxButton*(wxDialog&)> apply;
  std::function<wxButton*(wxDialog&)> cancel;
};

std::vector<SettingsDialogCase> SettingsDialogCases() {
  return {
      {"Server Configuration", kCmdServerSettings,
       [] { return brd_test::DataDir() / "server" / "config" / "server.config.json"; },
       // The server writes its first file when it starts.
       [] {},
       // An account (on its own page) and an endpoint, whose page has rows to type into.
       [](wxDialog& d) {
         auto& dlg = static_cast<CServerConfigDlg&>(d);
         dlg.accounts.AddAccount();
         dlg.endpoints.AddEndpoint();
       },
       4,
       [](wxDialog& d, int page) { static_cast<CServerConfigDlg&>(d).SelectPage(page); },
       [](wxDialog& d) -> wxPropertyGrid* {
         CSets* page = static_cast<CServerConfigDlg&>(d).ShownPage();
         return page != nullptr ? page->Grid() : nullptr;
       },
       [](wxDialog& d) { return static_cast<CServerConfigDlg&>(d).apply; },
       [](wxDialog& d) { return static_cast<CServerConfigDlg&>(d).cancel; }},
      {"Syslog Collector Configuration", kCmdCollectorSettings,
       [] { return brd_test::TwoPrograms::CollectorConfigFile(); },
       [] {
         const brd_test::ToolResult r =
             brd_test::RunTool({BRD_COLLECTOR_PROGRAM, "test_initialize"}, 120s);
         EXPECT_EQ(r.exit_code, 0) << r.out;
       },
       [](wxDialog& d) {
         auto& dlg = static_cast<CCollectorConfigDlg&>(d);
         wxPGProperty* row = dlg.Page(2).ItemByKey(sets::kRowBufferSize);
         ASSERT_NE(row, nullptr);
         EXPECT_TRUE(dlg.Page(2).Grid()->OfferChange(*row, wxVariant(20000L)));
       },
       0,
       [](wxDialog& d, int page) { static_cast<CCollectorConfigDlg&>(d).ShowPage(page); },
       [](wxDialog& d) -> wxPropertyGrid* {
         auto& dlg = static_cast<CCollectorConfigDlg&>(d);
         return dlg.ShownPage() >= 0 ? dlg.Page(dlg.ShownPage()).Grid() : nullptr;
       },
       [](wxDialog& d) { return static_cast<CCollectorConfigDlg&>(d).OkButton(); },
       [](wxDialog& d) { return static_cast<CCollectorConfigDlg&>(d).CancelButton(); }},
  };
}

// Runs the dialog's command with `steps` (for RunSteps) once it shows; the questions shown over
// it are answered `answer` and their captions kept in `asked`.
void RunSettingsDialog(const SettingsDialogCase& c,
                       const std::function<std::vector<brd_test::UserStep>(wxDialog&)>& steps,
                       bool* left_open, std::vector<std::string>& asked,
                       int answer = wxID_CANCEL) {
  brd_test::DialogAnswerer answers([&](wxDialog& dialog) -> int {
    if (auto* box = dynamic_cast<wxMessageDialog*>(&dialog)) {
      asked.push_back(FromWx(box->GetTitle()));
      return answer;
    }
    if (FromWx(dialog.GetTitle()) != c.name) return wxID_OK;
    brd_test::RunSteps(dialog, steps(dialog), left_open);
    return wxID_NONE;
  });
  EXPECT_TRUE(App().Commands().Run(c.command));
}

TEST_F(EscapeInEditorsTest, SettingsDialogsOfANewInstallation) {
  bool started = false;
  for (const SettingsDialogCase& c : SettingsDialogCases()) {
    SCOPED_TRACE(c.name);
    c.install();
    if (!started) {
      StartLocal();
      ASSERT_FALSE(HasFatalFailure());
      started = true;
    }
    ASSERT_TRUE(brd_test::WaitUntil([&] { return fs::exists(c.file()); }, 30s));
    const std::string installed = brd_test::ReadText(c.file());

    // Escape, then the close box, with nothing changed: no question, the dialog closes.
    for (const bool close_box : {false, true}) {
      SCOPED_TRACE(close_box ? "close box" : "Escape");
      std::vector<std::string> asked;
      bool left_open = true;
      RunSettingsDialog(
          c,
          [close_box](wxDialog& dlg) -> std::vector<brd_test::UserStep> {
            return {[&dlg, close_box] {
              const std::string title = FromWx(dlg.GetTitle());
              if (close_box) {
                // What the window manager's close box sends.
                EXPECT_TRUE(brd_test::X11CloseWindow(title));
              } else {
                EXPECT_TRUE(brd_test::X11FocusWindow(title));
                brd_test::UserKeyThenReturn(WXK_ESCAPE);
              }
            }};
          },
          &left_open, asked);
      EXPECT_FALSE(left_open) << "the dialog did not close";
      EXPECT_TRUE(asked.empty()) << asked.front();
    }

    // Apply with nothing changed: the file stays as the program wrote it.
    std::vector<std::string> asked;
    bool left_open = true;
    RunSettingsDialog(
        c,
        [&c](wxDialog& dlg) -> std::vector<brd_test::UserStep> {
          return {[&c, &dlg] { brd_test::UserClickThenReturn(*c.apply(dlg)); }};
        },
        &left_open, asked);
    EXPECT_FALSE(left_open) << "Apply did not close the dialog";
    EXPECT_TRUE(asked.empty()) << asked.front();
    EXPECT_EQ(brd_test::ReadText(c.file()), installed);
  }
}

// A change on one page, then an editor opened without typing on another: the first Escape ends
// that editor and asks nothing; the next one asks about the change (Cancel keeps the dialog,
// and the change). Nothing is written.
TEST_F(EscapeInEditorsTest, SettingsDialogsEndAnUntypedEditBeforeAskingAboutAnotherPage) {
  bool started = false;
  for (const SettingsDialogCase& c : SettingsDialogCases()) {
    SCOPED_TRACE(c.name);
    c.install();
    if (!started) {
      StartLocal();
      ASSERT_FALSE(HasFatalFailure());
      started = true;
    }
    ASSERT_TRUE(brd_test::WaitUntil([&] { return fs::exists(c.file()); }, 30s));
    const std::string installed = brd_test::ReadText(c.file());

    EscapeSeen seen;
    std::vector<std::string> asked;
    std::size_t asked_after_second = 99;
    bool open_after_second = false;
    RunSettingsDialog(
        c,
        [&](wxDialog& dlg) {
          c.change(dlg);
          c.show_page(dlg, c.other_page);
          wxPropertyGrid* grid = c.shown_grid(dlg);
          wxPGProperty* row = grid != nullptr ? brd_test::FirstTextRow(*grid) : nullptr;
          const std::string row_name = row != nullptr ? FromWx(row->GetName()) : "";
          std::vector<brd_test::UserStep> steps = EscapeSteps(
              dlg, [&c, &dlg] { return c.shown_grid(dlg); },
              [&c, &dlg, row_name]() -> wxPGProperty* {
                wxPropertyGrid* shown = c.shown_grid(dlg);
                return shown != nullptr ? shown->GetPropertyByName(ToWx(row_name)) : nullptr;
              },
              0, asked, seen);
          // Once the second Escape has asked (or ended the dialog).
          steps.emplace_back([&] { return asked.size() > 0 || !dlg.IsModal(); }, [&] {
            asked_after_second = asked.size();
            open_after_second = dlg.IsModal();
            brd_test::UserClickThenReturn(*c.cancel(dlg));
          });
          return steps;
        },
        &seen.left_open, asked);
    ExpectFirstEscapeEndedTheEdit(seen);
    EXPECT_EQ(asked_after_second, 1u) << "the second Escape did not ask about the change";
    EXPECT_TRUE(open_after_second) << "the dialog closed although the question was cancelled";
    EXPECT_FALSE(seen.left_open) << "the Cancel button did not close the dialog";
    EXPECT_EQ(asked, std::vector<std::string>{"Changes Not Applied"});
    EXPECT_EQ(brd_test::ReadText(c.file()), installed);
  }
}

// A "…" row whose editor is only its button: the button opens the allow list, Escape closes
// the list, and the focus is back on the button. The next Escape is the dialog's, at once: it
// asks about the change made before (Cancel keeps the dialog). Keys and clicks as the X server
// delivers them, without a window manager.
TEST_F(EscapeInEditorsTest, EscapeAfterARowsListClosedReachesTheDialog) {
  brd_test::WriteText(brd_test::TwoPrograms::CollectorConfigFile(),
                      R"({"version":"7","network":[{"type":"tls","addr":"127.0.0.1",)"
                      R"("port":6521,"tls":{"client_auth":2,"allow_self_signed":true}}]})");
  ASSERT_TRUE(core::GetTlsClientDir("127.0.0.1", 6521, true));
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());

  int lists = 0;
  wxWeakRef<wxDialog> list;
  bool clicked = false, focus_on_button = false, answered = false;
  std::vector<std::string> asked;
  brd_test::DialogAnswerer answers([&](wxDialog& dialog) -> int {
    if (auto* shown = dynamic_cast<CSelectTlsListDlg*>(&dialog)) {
      ++lists;
      list = shown;
      brd_test::WhenShown(*shown, [shown] {
        EXPECT_TRUE(brd_test::X11FocusWindow(FromWx(shown->GetTitle())));
        brd_test::UserKeyThenReturn(WXK_ESCAPE);
      });
      // A list that did not take its Escape is closed, so that the test goes on to fail.
      brd_test::WhenTrue([&] { return !list || !list->IsModal(); },
                         [&](bool closed) {
                           if (!closed && list) list->EndModal(wxID_ABORT);
                         },
                         20000);
      return wxID_NONE;
    }
    if (auto* box = dynamic_cast<wxMessageDialog*>(&dialog)) {
      asked.push_back(FromWx(box->GetTitle()));
      return wxID_CANCEL;
    }
    auto* dlg = dynamic_cast<CCollectorConfigDlg*>(&dialog);
    if (dlg == nullptr) return wxID_OK;
    brd_test::WhenShown(*dlg, [&, dlg] {
      // A change on another page, so that closing asks.
      wxPGProperty* buffer = dlg->Page(2).ItemByKey(sets::kRowBufferSize);
      ASSERT_NE(buffer, nullptr);
      EXPECT_TRUE(dlg->Page(2).Grid()->OfferChange(*buffer, wxVariant(20000L)));
      dlg->ShowPage(0);
      CTlsInterface* tls = nullptr;
      for (CInterface* listener : static_cast<CSetsNetwork&>(dlg->Page(0)).Interfaces())
        if (auto* t = dynamic_cast<CTlsInterface*>(listener)) tls = t;
      ASSERT_NE(tls, nullptr);
      CPGGrid* grid = dlg->Page(0).Grid();
      wxPGProperty* row = tls->FingerprintsRow();
      EXPECT_TRUE(brd_test::X11FocusWindow(FromWx(dlg->GetTitle())));
      brd_test::UserClickValue(*grid, *row);
      // Selected: the row's button stands in the value column. Pressed, it opens the list.
      brd_test::WhenTrue(
          [grid, row] {
            return grid->GetSelection() == row &&
                   dynamic_cast<wxPGMultiButton*>(grid->GetEditorControlSecondary()) != nullptr;
          },
          [&, dlg, grid](bool selected) {
            if (!selected) return;
            auto* bar = dynamic_cast<wxPGMultiButton*>(grid->GetEditorControlSecondary());
            clicked = true;
            brd_test::UserClickThenReturn(*bar->GetButton(0));
            // The list came and went; the focus is back on the row's button.
            brd_test::WhenTrue(
                [&, dlg, bar] {
                  wxWindow* focus = wxWindow::FindFocus();
                  return lists == 1 && !list && focus != nullptr &&
                         wxGetTopLevelParent(focus) == dlg && focus == bar->GetButton(0);
                },
                [&, dlg](bool back) {
                  focus_on_button = back;
                  brd_test::UserKeyThenReturn(WXK_ESCAPE);
                  brd_test::WhenTrue([&, dlg] { return !asked.empty() || !dlg->IsModal(); },
                                     [&, dlg](bool reached) {
                                       answered = reached;
                                       if (dlg->IsModal()) dlg->EndModal(wxID_CANCEL);
                                     },
                                     20000);
                },
                20000);
          },
          10000);
    });
    return wxID_NONE;
  });
  EXPECT_TRUE(App().Commands().Run(kCmdCollectorSettings));
  EXPECT_TRUE(clicked) << "the row's button did not show";
  EXPECT_EQ(lists, 1) << "the button did not open the list";
  EXPECT_TRUE(focus_on_button) << "the focus did not come back to the row's button";
  EXPECT_TRUE(answered) << "the Escape after the list did not reach the dialog";
  EXPECT_EQ(asked, std::vector<std::string>{"Changes Not Applied"});
}

}  // namespace
