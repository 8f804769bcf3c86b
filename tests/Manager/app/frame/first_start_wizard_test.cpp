// The console's first start on a machine that holds the previous version's data folder, as an
// administrator meets it: the real Brd7Manager with a fresh data folder and the server installed
// with the project's service manager, a stored viewer tab, the migration wizard it opens by
// itself, its Migrate button clicked and its question answered with real X input. While the
// wizard runs, the console opens the migrated storage under it (its tabs closed, opened and
// selected again). Oracle: the X server's stacking of the top-level windows after each step:
// every modal dialog lies above the main window, and the one seen at the wizard's row of buttons
// is the wizard. With and without a window manager: without one, nothing but the console keeps
// a modal dialog above the window it blocks.
//
// The same rule as a table over the ways the main window comes to the front in the program
// itself, with one modal dialog open over it and with a second over the first: a control of the
// main window taking the focus (the toolkit then brings its window forward, as the tabs do when
// they change) and the main window raised; and by another X program that raises the main window
// and leaves the focus where it was.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/dialog.h>
#include <wx/gdicmn.h>
#include <wx/utils.h>

#include "Manager/app/frame/main_frame.h"
#include "tests/Manager/app/console_session_fixture.h"
#include "tests/support/brd6_previous_tree.h"
#include "tests/support/console_run.h"
#include "tests/support/data_root.h"
#include "tests/support/files.h"
#include "tests/support/processes.h"
#include "tests/support/report_fixture.h"
#include "tests/support/services.h"
#include "tests/support/two_programs.h"
#include "tests/support/wx_test.h"
#include "tests/support/x11_windows.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kMainTitle[] = "Local Server - Brindle Manager";
// The wizard and its message boxes carry the same title.
constexpr char kWizardTitle[] = "Migrate from Brindle 6";

std::string StackingText(const std::vector<brd_test::X11TopLevel>& order) {
  std::string text = "lowest first:";
  for (const auto& window : order)
    text += " '" + window.title + "' " + std::to_string(window.width) + "x" +
            std::to_string(window.height) + "+" + std::to_string(window.x) + "+" +
            std::to_string(window.y) + ";";
  return text;
}

// The wizard: the largest window with its title (its boxes are smaller).
const brd_test::X11TopLevel* WizardIn(const std::vector<brd_test::X11TopLevel>& order) {
  const brd_test::X11TopLevel* wizard = nullptr;
  for (const auto& window : order)
    if (window.title == kWizardTitle &&
        (wizard == nullptr || window.width * window.height > wizard->width * wizard->height))
      wizard = &window;
  return wizard;
}

// A point of the wizard's row of buttons at `dlu_x` of its 420 dialog units of width; the row
// lies 15 of its 260 units of height above its bottom edge.
wxPoint WizardButton(const brd_test::X11TopLevel& wizard, int dlu_x) {
  return wxPoint(wizard.x + wizard.width * dlu_x / 420,
                 wizard.y + wizard.height - wizard.height * 15 / 260);
}

int CountTitled(const std::vector<brd_test::X11TopLevel>& order, const std::string& title) {
  int n = 0;
  for (const auto& window : order) n += window.title == title ? 1 : 0;
  return n;
}

// What the stacking shows wrong, empty when every window of the wizard lies above the main
// window and the wizard's row of buttons is the wizard's (or one of its boxes') to the eye.
std::string ModalStackingFault(const std::vector<brd_test::X11TopLevel>& order) {
  int main_at = -1;
  int lowest_wizard_at = -1;
  for (int i = 0; i < static_cast<int>(order.size()); ++i) {
    if (order[i].title == kMainTitle) main_at = i;
    if (order[i].title == kWizardTitle && lowest_wizard_at < 0) lowest_wizard_at = i;
  }
  if (main_at < 0) return "no main window";
  if (lowest_wizard_at < 0) return "no wizard";
  if (lowest_wizard_at < main_at) return "a modal dialog lies below the main window";
  const brd_test::X11TopLevel* wizard = WizardIn(order);
  for (int dlu_x : {67, 193, 363}) {  // Test (Dry Run), Migrate, Skip
    const wxPoint at = WizardButton(*wizard, dlu_x);
    const brd_test::X11TopLevel* seen = nullptr;
    for (const auto& window : order)
      if (wxRect(window.x, window.y, window.width, window.height).Contains(at)) seen = &window;
    if (seen == nullptr || seen->title != kWizardTitle)
      return "the wizard's button at " + std::to_string(at.x) + "," + std::to_string(at.y) +
             " is covered by '" + (seen != nullptr ? seen->title : "") + "'";
  }
  return {};
}

// The program as a child process; the fixture's window manager, data folder and service
// records as for a console session, nothing of the console in this process.
class FirstStartWizardStacking : public brd_test::ConsoleSessionUnderWindowManagers {
 protected:
  void SetUp() override {
    ConsoleSessionUnderWindowManagers::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    brd_test::InstallShippedItems();
    ASSERT_TRUE(brd_test::RegisterService("Brd7Server", BRD_SERVER_PROGRAM, "Brindle 7 Server"));
    ASSERT_TRUE(brd_test::RegisterService("Brd7Collector", BRD_COLLECTOR_PROGRAM));
    brd_test::WriteText(brd_test::TwoPrograms::CollectorConfigFile(),
                        brd_test::TwoPrograms::CollectorConfig(""));
    brd_test::WriteBrd6PreviousTree(brd_test::Brd6PreviousConfig(5514));
    // A viewer tab the console keeps: it opens again with the storage.
    brd_test::WriteText(brd_test::AppDataDir() / "Brindle7" / "viewer-tabs" / "4244.json",
                        R"({"id":4244,"name":"Kept","range":{"type":4}})");
  }
  void TearDown() override {
    // The program goes before the services it started.
    console_.reset();
    ConsoleSessionUnderWindowManagers::TearDown();
  }

  // The stacking once it has settled with `check` holding, or as it stands after the wait.
  static std::vector<brd_test::X11TopLevel> StackingWhen(
      const std::function<bool(const std::vector<brd_test::X11TopLevel>&)>& check,
      std::chrono::milliseconds limit = std::chrono::milliseconds(brd_test::kUserStepLimitMs)) {
    std::vector<brd_test::X11TopLevel> order;
    brd_test::WaitUntil(
        [&] {
          order = brd_test::X11StackingOrder();
          return check(order);
        },
        limit);
    return order;
  }

  // The stacking once the console has done what it had to: round trips to its event loop (each
  // one also carries out what it did on the last event before) until two in a row leave the
  // stacking as it was.
  static std::vector<brd_test::X11TopLevel> Settled() {
    auto same = [](const auto& a, const auto& b) {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].window != b[i].window || a[i].title != b[i].title) return false;
      return true;
    };
    std::vector<brd_test::X11TopLevel> order = brd_test::X11StackingOrder();
    for (int still = 0, trips = 0; still < 2 && trips < 50; ++trips) {
      EXPECT_TRUE(brd_test::X11RoundTrip(kMainTitle));
      std::vector<brd_test::X11TopLevel> now = brd_test::X11StackingOrder();
      still = same(order, now) ? still + 1 : 0;
      order = std::move(now);
    }
    return order;
  }

  void Screenshot(const std::string& name) {
    brd_test::SaveScreenArea(wxRect(0, 0, 1920, 1200),
                             std::string("first_start_") + (GetParam() ? "wm_" : "") + name);
  }

  std::unique_ptr<brd_test::ConsoleRun> console_;
};

TEST_P(FirstStartWizardStacking, ModalDialogsStayAboveTheMainWindowWhileTheStorageOpens) {
  console_ = std::make_unique<brd_test::ConsoleRun>(
      BRD_MANAGER_PROGRAM, brd_test::TestRoot() / "manager output",
      brd_test::ConsoleRun::Input::DevNull, std::vector<std::string>{});
  ASSERT_TRUE(console_->Started());

  // 1. The wizard comes up by itself over the main window.
  auto order = StackingWhen([](const auto& o) {
    return CountTitled(o, kMainTitle) == 1 && CountTitled(o, kWizardTitle) == 1;
  }, 90s);
  ASSERT_EQ(CountTitled(order, kWizardTitle), 1) << StackingText(order) << console_->Output();
  order = StackingWhen([](const auto& o) { return ModalStackingFault(o).empty(); });
  EXPECT_EQ(ModalStackingFault(order), "") << "wizard shown: " << StackingText(order);
  Screenshot("wizard_shown");

  // 2. Migrate: its question comes up over the wizard. A click the wizard was not ready for yet
  // is given again.
  for (int click = 0; click < 3 && CountTitled(order, kWizardTitle) < 2; ++click) {
    const wxPoint migrate = WizardButton(*WizardIn(order), 193);
    ASSERT_TRUE(brd_test::X11ClickAt(migrate.x, migrate.y));
    order = StackingWhen([](const auto& o) { return CountTitled(o, kWizardTitle) == 2; });
  }
  ASSERT_EQ(CountTitled(order, kWizardTitle), 2) << "no question: " << StackingText(order);
  EXPECT_EQ(ModalStackingFault(order), "") << "question shown: " << StackingText(order);
  Screenshot("question_shown");

  // 3. Yes (the question's default button): the run, then the storage opened again under the
  // wizard; the log file is written once the storage has been opened.
  ASSERT_TRUE(brd_test::X11PressKey("Return"));
  const fs::path log = brd_test::DataDir() / "brd6_migration.log";
  ASSERT_TRUE(brd_test::WaitUntil([&] { return fs::exists(log); }, 180s))
      << StackingText(brd_test::X11StackingOrder()) << console_->Output();
  EXPECT_NE(brd_test::ReadText(log).find("Migration completed"), std::string::npos)
      << brd_test::ReadText(log);
  order = Settled();
  EXPECT_EQ(CountTitled(order, kWizardTitle), 1) << StackingText(order);
  EXPECT_EQ(ModalStackingFault(order), "") << "storage opened: " << StackingText(order);
  Screenshot("storage_opened");
}

INSTANTIATE_TEST_SUITE_P(WindowManagers, FirstStartWizardStacking, testing::Bool(),
                         brd_test::WindowManagerRunName);

// What is wrong when the windows titled `titles` do not lie in that order from the bottom up,
// each above the one before; empty when they do.
std::string OrderFault(const std::vector<brd_test::X11TopLevel>& order,
                       const std::vector<std::string>& titles) {
  int last = -1;
  for (const std::string& title : titles) {
    int at = -1;
    for (int i = 0; i < static_cast<int>(order.size()); ++i)
      if (order[i].title == title) at = i;
    if (at < 0) return "'" + title + "' is not shown";
    if (at < last) return "'" + title + "' lies below the window it should cover";
    last = at;
  }
  return {};
}

// The first control of the window that takes the focus.
wxWindow* FirstFocusable(wxWindow& window) {
  for (wxWindow* child : window.GetChildren()) {
    if (child->IsShown() && child->AcceptsFocus()) return child;
    if (wxWindow* inner = FirstFocusable(*child)) return inner;
  }
  return nullptr;
}

class ModalOverTheMainWindow : public brd_test::ConsoleSessionUnderWindowManagers {
 protected:
  // The stacking once the program has done what it had to: the toolkit's requests carried out
  // and its events handled, again and again, until two rounds in a row leave it as it was.
  static std::vector<brd_test::X11TopLevel> SettledHere() {
    std::vector<brd_test::X11TopLevel> order = brd_test::X11StackingOrder();
    for (int still = 0, rounds = 0; still < 2 && rounds < 50; ++rounds) {
      brd_test::X11Sync(wxGetDisplay());
      int passes = 0;
      brd_test::YieldUntil([&passes] { return ++passes > 3; });
      brd_test::X11Sync(wxGetDisplay());
      std::vector<brd_test::X11TopLevel> now = brd_test::X11StackingOrder();
      bool same = now.size() == order.size();
      for (std::size_t i = 0; same && i < now.size(); ++i) same = now[i].window == order[i].window;
      still = same ? still + 1 : 0;
      order = std::move(now);
    }
    return order;
  }
};

TEST_P(ModalOverTheMainWindow, ModalDialogsStayAboveTheMainWindowThatComesToTheFront) {
  ASSERT_NO_FATAL_FAILURE(Start());
  CMainFrame& main = *App().MainFrame();
  const std::string main_title = main.GetTitle().ToStdString(wxConvUTF8);
  ASSERT_TRUE(brd_test::RunLoopUntil([&] { return brd_test::X11WindowShown(main_title); }));
  struct Case {
    const char* name;
    std::function<void()> bring_forward;
  };
  const Case cases[] = {
      {"a control of the main window takes the focus",
       [&main] {
         wxWindow* control = FirstFocusable(main);
         ASSERT_NE(control, nullptr);
         control->SetFocus();
       }},
      {"the main window is raised", [&main] { main.Raise(); }},
      {"another X program raises the main window",
       [&main_title] { EXPECT_TRUE(brd_test::X11RaiseWindow(main_title)); }},
  };
  for (const Case& c : cases) {
    for (int depth : {1, 2}) {
      SCOPED_TRACE(std::string(c.name) + ", dialogs open: " + std::to_string(depth));
      std::vector<std::string> titles = {main_title};
      std::vector<brd_test::X11TopLevel> order;
      // Each dialog modal over the one before; the newest has the keyboard focus, as a window
      // manager gives it to a dialog it maps, and then the main window comes forward.
      std::function<void(wxWindow&, int)> open = [&](wxWindow& parent, int level) {
        const std::string title = "Modal Over The Main Window " + std::to_string(level);
        titles.push_back(title);
        wxDialog dialog(&parent, wxID_ANY, title, wxDefaultPosition,
                        wxSize(500 - 100 * level, 400 - 100 * level));
        brd_test::WhenShown(dialog, [&] {
          if (level < depth) {
            open(dialog, level + 1);
          } else {
            EXPECT_TRUE(brd_test::X11FocusWindow(title));
            (void)SettledHere();
            c.bring_forward();
            order = SettledHere();
          }
          dialog.EndModal(wxID_CANCEL);
        });
        dialog.ShowModal();
      };
      open(main, 1);
      EXPECT_EQ(OrderFault(order, titles), "") << StackingText(order);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(WindowManagers, ModalOverTheMainWindow, testing::Bool(),
                         brd_test::WindowManagerRunName);

}  // namespace
