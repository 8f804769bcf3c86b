// What the toolkit's libraries report as a fault of the program, and the console's windows
// that caused such reports: the watch of the window tests' main finds a GLib critical and
// pixman's "BUG" report, in this process or a child, and names the line; the console's grid (a
// plain wx grid manager with its description box asks GTK for a negative width when it is
// created) and a tab's status bar (a plain one repaints a pane of negative height when its text
// is set before layout) report nothing, from creation through relayout and a click on a row.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/propgrid/manager.h>
#include <wx/propgrid/props.h>
#include <wx/sizer.h>
#include <wx/statusbr.h>
#include <wx/stattext.h>
#include <wx/uiaction.h>

#include "Manager/app/base/tab_status_bar.h"
#include "Manager/app/grid/property_grid.h"
#include "tests/support/toolkit_diagnostics.h"
#include "tests/support/wx_test.h"

namespace {

using brd_test::TakeToolkitDiagnostics;

// A shown frame with a panel whose status bar (of class Bar) gets its text before any layout,
// as a tab's page does while it is built.
template <class Bar>
void SetStatusTextBeforeLayout(const char* title) {
  wxFrame frame(nullptr, wxID_ANY, title, wxDefaultPosition, wxSize(600, 300));
  frame.Show();
  brd_test::RunLoopUntil([&] { return frame.IsShownOnScreen(); });
  auto* page = new wxPanel(&frame);
  auto* bar = new Bar(page, wxSTB_SHOW_TIPS | wxSTB_ELLIPSIZE_END);
  const int widths[] = {-1, 110, 110};
  bar->SetFieldsCount(3, widths);
  // The pane that takes the rest of the width has a negative width in a page not laid out.
  bar->SetStatusText("Total: 10", 0);
  bar->SetStatusText("Visible: 10", 1);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->AddStretchSpacer();
  sizer->Add(bar, 0, wxEXPAND);
  page->SetSizer(sizer);
  frame.Layout();
  wxTheApp->Yield(true);
  EXPECT_EQ(bar->GetStatusText(0), "Total: 10");
}

// A plain status bar as the test needs it: wx's own, with the tab bar's constructor.
class PlainStatusBar : public wxStatusBar {
 public:
  PlainStatusBar(wxWindow* parent, long style) : wxStatusBar(parent, wxID_ANY, style) {}
};

TEST(ToolkitDiagnosticsTest, CriticalsAndPixmanReportsAreFoundAndNamed) {
  (void)TakeToolkitDiagnostics();

  // GTK's own critical: wx's grid manager with its description box, as wx creates it.
  {
    wxDialog dlg(nullptr, wxID_ANY, "Plain grid");
    auto* grid = new wxPropertyGridManager(&dlg, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                           wxPG_DEFAULT_STYLE | wxPG_DESCRIPTION);
    grid->AddPage()->Append(new wxStringProperty("Name", "name", "value"));
  }
  std::vector<std::string> seen = TakeToolkitDiagnostics();
  ASSERT_FALSE(seen.empty());
  for (const std::string& line : seen)
    EXPECT_EQ(line, "Gtk-CRITICAL gtk_widget_set_size_request: assertion 'width >= -1' failed");

  // pixman's report, which it prints itself: a plain status bar's text set before layout.
  SetStatusTextBeforeLayout<PlainStatusBar>("Plain status bar");
  seen = TakeToolkitDiagnostics();
  ASSERT_FALSE(seen.empty());
  for (const std::string& line : seen)
    EXPECT_EQ(line, "*** BUG *** In pixman_region32_init_rect: Invalid rectangle passed");

  // A child's critical, printed by its GLib into the standard error it inherited; other lines
  // pass.
  std::fprintf(stderr, "an ordinary line of the test\n");
  ASSERT_EQ(std::system("printf 'a child line\\n\\n(child:7): Gtk-CRITICAL **: 06:00:00.000: "
                        "gtk_widget_show: assertion failed\\n' >&2"),
            0);
  EXPECT_EQ(TakeToolkitDiagnostics(),
            std::vector<std::string>{
                "(child:7): Gtk-CRITICAL **: 06:00:00.000: gtk_widget_show: assertion failed"});
  EXPECT_TRUE(TakeToolkitDiagnostics().empty());
}

// Every settings page, editor and grid dialog builds its grid this way.
TEST(ToolkitDiagnosticsTest, ConsoleGridReportsNothingFromCreationToAClickOnARow) {
  (void)TakeToolkitDiagnostics();
  wxDialog dlg(nullptr, wxID_ANY, "Console grid", wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
  auto* grid = new CPGGridManager(&dlg, wxID_ANY);
  SetUpPropertyGrid(*grid);
  grid->AddPage();
  grid->Append(new wxPropertyCategory("Network"));
  wxPGProperty* port = grid->Append(new wxIntProperty("UDP port", "port", 514));
  port->SetHelpString("The port the collector listens on.");
  grid->Append(new wxStringProperty("Bind address", "bind", "127.0.0.1"));
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(grid, 1, wxEXPAND | wxALL, 8);
  dlg.SetSizer(sizer);
  dlg.SetSize(dlg.FromDIP(wxSize(480, 420)));

  std::string caption_after_click;
  bool drawn = false;
  wxUIActionSimulator input;
  brd_test::WhenShown(dlg, [&] {
    // A relayout as the user's resize brings it, then a click on the port's caption.
    dlg.SetSize(dlg.FromDIP(wxSize(520, 460)));
    dlg.Layout();
    wxTheApp->Yield(true);
    const wxRect row = grid->GetGrid()->GetPropertyRect(port, port);
    input.MouseMove(
        grid->GetGrid()->ClientToScreen(row.GetPosition() + wxPoint(40, row.height / 2)));
    input.MouseClick();
    brd_test::WhenTrue([&] { return grid->GetSelection() == port; }, [&](bool) {
      for (wxWindow* child : grid->GetChildren())
        if (auto* text = wxDynamicCast(child, wxStaticText); text != nullptr && text->IsShown())
          caption_after_click += std::string(text->GetLabel().ToUTF8()) + "|";
      drawn = !brd_test::SaveScreenshot(dlg, "console_grid_after_click").empty();
      dlg.EndModal(wxID_OK);
    });
  });
  dlg.ShowModal();
  EXPECT_EQ(grid->GetSelection(), port);
  EXPECT_EQ(caption_after_click, "UDP port|The port the collector listens on.|");
  EXPECT_TRUE(drawn);
  EXPECT_EQ(TakeToolkitDiagnostics(), std::vector<std::string>{});
}

// The Storage, viewer, reports, log and General tabs set their panes' texts while the page is
// built.
TEST(ToolkitDiagnosticsTest, TabStatusBarTakesTextsBeforeLayoutWithoutAReport) {
  (void)TakeToolkitDiagnostics();
  SetStatusTextBeforeLayout<CTabStatusBar>("Tab status bar");
  EXPECT_EQ(TakeToolkitDiagnostics(), std::vector<std::string>{});
}

}  // namespace
