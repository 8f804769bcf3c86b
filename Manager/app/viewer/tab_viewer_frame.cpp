/*
 * Shows one viewer tab: a command bar, a bar describing the request and what was loaded, the
 * message grid with a dockable details pane, and a status bar. The tab record held by m_doc is the
 * shared state: commands change it, save it, and then have the grid reload. A load is followed by
 * rebuilding the request labels, the button states and the status fields, in that order, because
 * all three read the page just loaded. Automatic refresh is a chain of one-shot timers, started
 * again after a successful load and stopped when the tab leaves the front. The details pane is
 * made when a message first gets the focus, and its size is stored after the user drags the
 * splitter, not when the frame sizes it.
 */
#include "Manager/app/viewer/tab_viewer_frame.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <wx/aui/auibook.h>
#include <wx/aui/dockart.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/menu.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>
#include <wx/tglbtn.h>
#include <wx/wrapsizer.h>

#include "Manager/app/base/console.h"
#include "Manager/app/base/html_view_ex.h"
#include "Manager/app/base/tab_kinds.h"
#include "Manager/app/base/tab_status_bar.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/dialogs/rename_dlg.h"
#include "Manager/app/viewer/tab_viewer_view.h"
#include "Manager/app/viewer/view_layout_dlg.h"
#include "Manager/app/viewer/view_request_dlg.h"
#include "Manager/common/formatter.h"
#include "Manager/shell/interfaces.h"
#include "core/text.h"

namespace {

constexpr char kUntilDash[] = "\xE2\x80\x92";  // U+2012
// The frame's three timers all send their events to this one window and the handlers are told
// apart by id, so this value must differ from the other two.
constexpr int kPaneTimerId = 446;
// The key under which the pane is registered with the docking manager; later lookups go by this
// name, so it must match the one given when the pane is added.
constexpr char kDetailsPaneName[] = "details";

// Seconds of the interval box's entries, in order.
const std::vector<int> kIntervals = {0, 2, 5, 10, 15, 30, 60, 300, 900};

// Minutes come from an integer division: 300 gives "Every 5 min", but 90 would read "Every 1 min".
// Entries of a minute or more should therefore be whole minutes.
std::string IntervalCaption(int seconds) {
  if (seconds == 0) return "Auto: OFF";
  if (seconds < 60) return fmt::format("{} {} {}", "Every", seconds, "sec");
  return fmt::format("{} {} {}", "Every", seconds / 60, "min");
}

// Without a formatter the plain digits are shown, so callers need no null check of their own.
std::string Number(const IFormatter* f, std::int64_t n) {
  return f != nullptr ? f->FormatNumber(n) : std::to_string(n);
}

// Rounds microseconds down to whole seconds (toward the past, also before 1970).
std::int64_t FloorSeconds(std::int64_t us) {
  // Integer division cuts toward zero, so negative values are rounded up in size first: -1 gives
  // -(1'000'000 / 1'000'000) = -1, and -1'000'000 gives -(1'999'999 / 1'000'000) = -1.
  return us >= 0 ? us / 1'000'000 : -((-us + 999'999) / 1'000'000);
}

// Rounds microseconds to the nearest second, halves to even.
std::int64_t NearestSeconds(std::int64_t us) {
  // Starting from the floor keeps the rest within 0 to 999'999 for negative values too. 9'999'999
  // gives 10; the halves 2'500'000 and 3'500'000 give 2 and 4.
  const std::int64_t s = FloorSeconds(us);
  const std::int64_t rest = us - s * 1'000'000;
  if (rest > 500'000 || (rest == 500'000 && (s % 2) != 0)) return s + 1;
  return s;
}

// What a docked pane's caption, border and splitter take beside its window.
int PaneFrameSize(wxAuiManager& panes) {
  // Counts one caption, a border on both sides and one splitter. RoomForPane and the middle's
  // least size both use this sum, so the two stay in agreement.
  wxAuiDockArt* art = panes.GetArtProvider();
  return art->GetMetric(wxAUI_DOCKART_CAPTION_SIZE) +
         2 * art->GetMetric(wxAUI_DOCKART_PANE_BORDER_SIZE) +
         art->GetMetric(wxAUI_DOCKART_SASH_SIZE);
}

// A clickable label of the result bar: a click edits the request (214).
class CRequestLabel : public wxStaticText {
 public:
  CRequestLabel(wxWindow* parent, int id, const std::string& caption, wxWindow* frame)
      : wxStaticText(parent, id, ToWx(caption)) {
    SetCursor(wxCursor(wxCURSOR_HAND));
    SetForegroundColour(wxColour(0x10, 0x50, 0xB0));
    // The dialog is opened after the mouse event is done, because an accepted request rebuilds the
    // result bar and destroys this very label; running it directly would return into a deleted
    // window.
    Bind(wxEVT_LEFT_UP, [frame](wxMouseEvent&) {
      frame->CallAfter([frame] {
        if (auto* f = dynamic_cast<CTabViewerFrame*>(frame)) f->OnRequest();
      });
    });
  }
};

}  // namespace

// ---- The record ----

void CTabViewerDoc::SetTabName(const std::string& name) {
  // An unchanged name neither saves nor touches the caption. The title hook may be empty: the
  // frame sets it late in its constructor.
  if (name == m_tab.name) return;
  m_tab.name = name;
  if (m_onTitle) m_onTitle(m_tab.name);
  Save();
}

// Replaces the whole record, its id included, so later saves and the deletion act on the new id.
// The caption is sent out even when the name stayed the same.
void CTabViewerDoc::SetTab(const view::Tab& tab, bool save) {
  m_tab = tab;
  if (m_onTitle) m_onTitle(m_tab.name);
  if (save) Save();
}

// Writes the whole record, not a single field. Without a tab store the change lives in memory
// only.
void CTabViewerDoc::Save() {
  if (m_tabs != nullptr) (void)m_tabs->EditTab(m_tab);
}

// Removes the stored tab by its id; the copy in memory stays, and a Save after this would send
// that record to the store again.
void CTabViewerDoc::Delete() {
  if (m_tabs != nullptr) (void)m_tabs->DeleteTab(m_tab.id);
}

// ---- The window ----

const std::vector<int>& CTabViewerFrame::Intervals() { return kIntervals; }

// Builds the bars, the middle and the status bar first, then connects the events, and finally
// brings the controls in line with the stored tab. No messages are loaded here: that waits for the
// first-load timer, for the tab coming to the front or for a command.
CTabViewerFrame::CTabViewerFrame(wxWindow* parent, const view::Tab& tab)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxCLIP_CHILDREN),
      m_doc(GetConsoleInterface<IViewTabs>(), tab),
      m_viewer(GetConsoleInterface<IStorageViewer>()),
      m_formatter(GetConsoleInterface<IFormatter>()),
      m_autoRefreshTimer(this, kTimerAutoRefresh),
      m_firstLoadTimer(this, kTimerFirstLoad),
      m_paneTimer(this, kPaneTimerId) {
  SetName("Viewer Toolbar");
  m_viewerBar = new wxPanel(this, wxID_ANY);
  BuildViewerToolbar(m_viewerBar);
  m_resultBar = new wxPanel(this, wxID_ANY);
  m_resultBar->SetName("Result Toolbar");
  // A light band of its own sets what was loaded apart from the commands above it.
  m_resultBar->SetBackgroundColour(wxColour(0xE8, 0xEE, 0xF6));
  m_resultBar->SetForegroundColour(wxColour(0x20, 0x20, 0x20));
  // Stays empty here; UpdateRequestLabel fills it and rebuilds its content after each load it
  // follows.
  m_resultBar->SetSizer(new wxWrapSizer(wxHORIZONTAL));

  // The grid and the details pane share the middle; the pane docks where the layout says.
  m_center = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxCLIP_CHILDREN);
  // The manager must know its window before panes are added, and the panes must be children of
  // that window, which is why the grid and the details pane are created with m_center as parent.
  m_aui.SetManagedWindow(m_center);
  m_view = new CTabViewerView(m_center, m_doc.Tab());
  // The grid reports through this hook instead of knowing the frame. A negative id means no
  // message to show, so the pane keeps its last content.
  m_view->m_sendToFrame = [this](int message, long wparam, std::int64_t id) {
    if (message == CTabViewerView::kMsgFocusChanged && wparam == CTabViewerView::kFocusWParam &&
        id >= 0)
      ShowDetails(id);
  };
  m_aui.AddPane(m_view, wxAuiPaneInfo().CenterPane().Name("grid"));
  m_aui.Update();
  // Bound to the manager, this is seen before the manager lays out the middle at its new size
  // (its own size handler comes after the bound ones): the pane takes the room the middle
  // leaves it beside the grid's least first, so that no layout ever squeezes the grid below
  // that (a squeezed grid gives its scroll bars a negative size, which the toolkit reports).
  m_aui.Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
    // Without Skip the manager's own size handler would not run and the panes would keep their old
    // layout.
    event.Skip();
    FitPaneToRoom();
  });
  // The middle never gets less than the grid's least and the pane's least with its caption,
  // border and splitter: the window's least size leaves it that.
  m_center->SetMinSize(
      wxSize(-1, FromDIP(kMinGridSize) + kMinPaneSize + PaneFrameSize(m_aui)));

  m_status = new CTabStatusBar(this, wxSTB_SHOW_TIPS | wxSTB_ELLIPSIZE_END);
  // The first field takes the width the five fixed ones leave. Fields 1 to 3 are for counts, 4 for
  // the time zone and 5 for the time of the last update.
  const int widths[] = {-1, FromDIP(110), FromDIP(110), FromDIP(110), FromDIP(230), FromDIP(300)};
  m_status->SetFieldsCount(6, widths);
  const std::string zone = m_formatter != nullptr ? m_formatter->GetTimeZoneName() : "";
  // Written once here, since the periodic update passes over this field.
  m_status->SetStatusText(ToWx("Time zone: " + zone), 4);

  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(m_viewerBar, 0, wxEXPAND);
  top->Add(m_resultBar, 0, wxEXPAND);
  // The middle alone has a stretch factor, so it takes up changes of the window's height while the
  // bars keep theirs.
  top->Add(m_center, 1, wxEXPAND);
  top->Add(m_status, 0, wxEXPAND);
  SetSizer(top);

  // Connected after the record is in place, so later changes of the name reach the notebook's tab.
  m_doc.m_onTitle = [this](const std::string& title) { SetNotebookCaption(title); };
  Bind(wxEVT_TIMER, [this](wxTimerEvent&) { OnAutoRefreshTimer(); }, kTimerAutoRefresh);
  Bind(wxEVT_TIMER, [this](wxTimerEvent&) { OnFirstLoadTimer(); }, kTimerFirstLoad);
  Bind(wxEVT_TIMER, [this](wxTimerEvent&) { UpdateStatusPanes(); }, kPaneTimerId);
  Bind(EVT_BRD_TAB_USER_CLOSE, [this](wxCommandEvent&) {
    // The user closed this tab: it is gone for good. Closing all tabs keeps them stored.
    m_doc.Delete();
  });
  // With a parent of another kind m_notebook stays null; caption changes are then ignored and
  // nothing here reacts to page changes.
  if (auto* book = wxDynamicCast(parent, wxAuiNotebook)) {
    m_notebook = book;
    book->Bind(wxEVT_AUINOTEBOOK_PAGE_CHANGED, &CTabViewerFrame::OnPageChanged, this);
  }
  // The request label reads the page's range and list of page starts, so the page is reset before
  // the label is built.
  m_view->ResetPages();
  UpdateRequestLabel();
  SelectInterval(m_doc.Tab().auto_refresh);
  UpdateCommandStates();
  UpdateStatusPanes();
}

// The notebook outlives this page, so its handler must be taken off or it would call into a
// destroyed frame. The docking manager has to let go of m_center before the base class destroys
// the child windows.
CTabViewerFrame::~CTabViewerFrame() {
  m_autoRefreshTimer.Stop();
  m_firstLoadTimer.Stop();
  m_paneTimer.Stop();
  if (m_notebook != nullptr)
    m_notebook->Unbind(wxEVT_AUINOTEBOOK_PAGE_CHANGED, &CTabViewerFrame::OnPageChanged, this);
  m_aui.UnInit();
}

// Creates the controls in their display order, then binds the handlers. Most are bound on the bar,
// not on the button: command events travel up from a button to its parent, and the id picks the
// handler.
void CTabViewerFrame::BuildViewerToolbar(wxWindow* bar_window) {
  auto* bar = new wxWrapSizer(wxHORIZONTAL);
  auto place = [&](wxWindow* w, bool group) {
    // A group starts after a gap as wide as a tool bar's separator, so that the whole bar,
    // the find controls included, keeps one line in a window 1600 pixels wide.
    if (group) bar->AddSpacer(FromDIP(6));
    bar->Add(w, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT | wxTOP | wxBOTTOM, FromDIP(2));
  };
  auto add_button = [&](int id, const char* caption, const char* tip, bool group) {
    auto* button = new wxButton(bar_window, id, wxString::FromUTF8(caption), wxDefaultPosition,
                                wxDefaultSize, wxBU_EXACTFIT);
    button->SetToolTip(wxString::FromUTF8(tip));
    place(button, group);
    return button;
  };
  auto add_toggle = [&](int id, const char* caption, const char* tip) {
    auto* button = new wxToggleButton(bar_window, id, wxString::FromUTF8(caption),
                                      wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT);
    button->SetToolTip(wxString::FromUTF8(tip));
    place(button, true);
    return button;
  };
  add_button(kIdHelp, "\xE2\x9D\x93", "Open the help page", false);
  add_button(kIdTabMenu, "\xE2\x97\xB3 Tab\xE2\x96\xBE ", "Manage current tab properties.", true);
  add_button(kIdLayout, "\xE2\x96\xA4 Layout...  ", "Edit current view layout properties.", true);
  add_button(kIdRequest, "\xF0\x9F\x94\x8D Request... ",
             "Edit current time range and message filter", true);
  add_button(kIdPrevPage, "\xE2\x8F\xAA Prev. Page", "Load the previous page of messages", false);
  add_button(kIdNextPage, "\xE2\x8F\xA9 Next Page", "Load the next page of messages", false);
  add_button(kIdRefresh, "\xE2\x86\xBB Refresh ", "Refresh the current view", true);
  m_interval = new wxChoice(bar_window, kIdInterval, wxDefaultPosition, wxSize(FromDIP(170), -1));
  // Entries are added in the order of kIntervals, so a selection index is also an index into that
  // table. Both StartAutoRefreshTimer and OnIntervalChosen depend on this.
  for (int seconds : kIntervals) m_interval->Append(ToWx(IntervalCaption(seconds)));
  m_interval->SetToolTip("Incremental update interval");
  place(m_interval, false);
  add_toggle(kIdFilterRows, "Filter Rows \xE2\x96\xBD ",
             "Toggle filtering of messages currently shown in the grid (table).");
  add_toggle(kIdFind, "Find \xE2\x96\xB7 ",
             "Toggle searching within messages currently shown in the grid (table).");
  m_findColumn = new wxChoice(bar_window, kIdFindColumn, wxDefaultPosition,
                              wxSize(FromDIP(260), -1));
  place(m_findColumn, false);
  // wxTE_PROCESS_ENTER is what makes the box send the Enter event bound below.
  m_findText = new wxTextCtrl(bar_window, kIdFindText, wxString(), wxDefaultPosition,
                              wxSize(FromDIP(300), -1), wxTE_PROCESS_ENTER);
  place(m_findText, false);
  add_button(kIdFindNext, "\xE2\x87\xA9 Next", "Find the next message below in the table.", false);
  add_button(kIdFindPrev, "\xE2\x87\xA7 Prev.", "Find the previous message above in the table.",
             false);
  // The find controls stay hidden until the Find toggle is switched on. The casts give the list
  // one common element type.
  for (wxWindow* w : {static_cast<wxWindow*>(m_findColumn), static_cast<wxWindow*>(m_findText),
                      bar_window->FindWindow(kIdFindNext), bar_window->FindWindow(kIdFindPrev)})
    w->Hide();
  bar_window->SetSizer(bar);

  bar_window->Bind(wxEVT_BUTTON, [](wxCommandEvent&) {
    if (auto* m = GetConsoleInterface<IManager>()) (void)m->ShowHelp("ui-toolbar-viewer");
  }, kIdHelp);
  bar_window->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    // Built anew at each click, so its marks show the record as it is now.
    wxMenu menu;
    menu.Append(kIdRename, "Rename Tab...");
    menu.AppendSeparator();
    // Neighbouring radio items form one group, and the separators around these two keep the group
    // to them.
    menu.AppendRadioItem(kIdSortTop, wxString::FromUTF8("Sort: \xE2\x86\x91 Newest at top"));
    menu.AppendRadioItem(kIdSortBottom,
                         wxString::FromUTF8("Sort: \xE2\x86\x93 Newest at bottom"));
    menu.AppendSeparator();
    menu.AppendCheckItem(kIdAutoScroll, "Auto-Scroll to New Messages");
    menu.Check(m_doc.Tab().ascending ? kIdSortBottom : kIdSortTop, true);
    menu.Check(kIdAutoScroll, m_doc.Tab().autoscroll);
    wxWindow* button = m_viewerBar->FindWindow(kIdTabMenu);
    // The offset by the button's height drops the menu just below it. A menu closed without a
    // choice returns an id that matches none of the tests below.
    const int chosen = button->GetPopupMenuSelectionFromUser(menu, 0, button->GetSize().y);
    if (chosen == kIdRename) OnRename();
    if (chosen == kIdSortTop) OnSort(false);
    if (chosen == kIdSortBottom) OnSort(true);
    if (chosen == kIdAutoScroll) OnAutoScroll();
  }, kIdTabMenu);
  bar_window->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnLayout(); }, kIdLayout);
  bar_window->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnRequest(); }, kIdRequest);
  bar_window->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnPrevPage(); }, kIdPrevPage);
  bar_window->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnNextPage(); }, kIdNextPage);
  bar_window->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnRefresh(); }, kIdRefresh);
  m_interval->Bind(wxEVT_CHOICE, [this](wxCommandEvent& e) { OnIntervalChosen(e.GetSelection()); });
  bar_window->Bind(wxEVT_TOGGLEBUTTON, [this](wxCommandEvent&) { OnFilterRows(); }, kIdFilterRows);
  bar_window->Bind(wxEVT_TOGGLEBUTTON, [this](wxCommandEvent&) { OnFind(); }, kIdFind);
  bar_window->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnFindPrevNext(true); }, kIdFindPrev);
  bar_window->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnFindPrevNext(false); }, kIdFindNext);
  // Keeps m_findTextValue in step with the box; whether the two find buttons are enabled depends
  // on it.
  m_findText->Bind(wxEVT_TEXT, [this](wxCommandEvent&) {
    m_findTextValue = FromWx(m_findText->GetValue());
    UpdateCommandStates();
  });
  // Enter searches downward, and the focus is put back in the box so that pressing Enter again
  // goes on to the next match.
  m_findText->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) {
    OnFindPrevNext(false);
    m_findText->SetFocus();
  });
}

// Gives null when the id is missing from the bar or belongs to another kind of control, a toggle
// button for example.
wxButton* CTabViewerFrame::Button(int id) const {
  return wxDynamicCast(m_viewerBar->FindWindow(id), wxButton);
}

wxToggleButton* CTabViewerFrame::Toggle(int id) const {
  return wxDynamicCast(m_viewerBar->FindWindow(id), wxToggleButton);
}

// Does nothing before the frame has been added to the notebook as a page, when its index is not
// yet found.
void CTabViewerFrame::SetNotebookCaption(const std::string& caption) {
  auto* book = static_cast<wxAuiNotebook*>(m_notebook);
  if (book == nullptr) return;
  const int index = book->GetPageIndex(this);
  if (index != wxNOT_FOUND) book->SetPageText(static_cast<std::size_t>(index), ToWx(caption));
}

// Viewer tabs in one notebook each bind this handler there, so the event must be skipped on for
// the others to see it. Comparing with m_active makes a change between two other pages do nothing
// here.
void CTabViewerFrame::OnPageChanged(wxBookCtrlEvent& event) {
  event.Skip();
  auto* book = static_cast<wxAuiNotebook*>(m_notebook);
  const bool front = book->GetCurrentPage() == this;
  if (front && !m_active)
    ActivateFrame();
  else if (!front && m_active)
    DeactivateFrame();
}

// The one-second timer keeps the "ago" text of the status bar moving while the tab is in front. A
// pending first load will refresh the tab by itself, so the refresh is left out then to avoid
// loading twice.
void CTabViewerFrame::ActivateFrame() {
  m_active = true;
  m_paneTimer.Start(1000);
  UpdateStatusPanes();
  // A stored interval refreshes the tab as it comes to the front; the timer starts only when
  // the box shows one (a Next page may have switched it off).
  if (m_doc.Tab().auto_refresh != 0 && !m_firstLoadTimer.IsRunning()) OnRefresh();
}

// A tab in the background neither refreshes on a timer nor updates its status text. A pending
// first load is left running.
void CTabViewerFrame::DeactivateFrame() {
  m_active = false;
  KillAutoRefreshTimer();
  m_paneTimer.Stop();
}

void CTabViewerFrame::StartFirstLoad(int delay_ms) { m_firstLoadTimer.StartOnce(delay_ms); }

// Turns seconds into the box's index: 300 selects entry 7. A value missing from the table shows as
// "Auto: OFF", while the record is left as it is.
void CTabViewerFrame::SelectInterval(std::int64_t seconds) {
  int index = 0;
  for (std::size_t i = 0; i < kIntervals.size(); ++i)
    if (kIntervals[i] == seconds) index = static_cast<int>(i);
  m_interval->SetSelection(index);
}

void CTabViewerFrame::KillAutoRefreshTimer() { m_autoRefreshTimer.Stop(); }

// Reads the box, not the record, so that the OFF shown after paging keeps the timer from starting.
// The timer fires once: entry 3 means 10 seconds, set as 10'000 ms, counted from the end of the
// last load. A slow load therefore cannot be overtaken by the next one.
void CTabViewerFrame::StartAutoRefreshTimer() {
  const int index = m_interval->GetSelection();
  if (index < 0 || static_cast<std::size_t>(index) >= kIntervals.size()) return;
  const int seconds = kIntervals[static_cast<std::size_t>(index)];
  if (seconds > 0) m_autoRefreshTimer.StartOnce(seconds * 1000);
}

// Goes back to the first page and loads it. The timer is stopped first so it cannot fire for the
// old state, and it starts again only after a successful load. Labels and buttons are updated even
// when the load failed, unlike in the automatic refresh.
void CTabViewerFrame::OnRefresh() {
  KillAutoRefreshTimer();
  m_view->ResetPages();
  const bool loaded = m_view->Reload(true);
  UpdateRequestLabel();
  UpdateCommandStates();
  UpdateStatusPanes();
  if (loaded) StartAutoRefreshTimer();
}

// Differs from OnRefresh in passing false to Reload and in leaving labels and status untouched
// when the load fails.
void CTabViewerFrame::OnAutoRefreshTimer() {
  KillAutoRefreshTimer();
  m_view->ResetPages();
  if (!m_view->Reload(false)) return;  // stops until the next refresh or activation
  UpdateRequestLabel();
  UpdateCommandStates();
  UpdateStatusPanes();
  StartAutoRefreshTimer();
}

void CTabViewerFrame::OnFirstLoadTimer() {
  m_firstLoadTimer.Stop();
  OnRefresh();
}

void CTabViewerFrame::OnIntervalChosen(int index) {
  // Guards the table lookup against an empty selection, which arrives as a negative index.
  if (index < 0 || static_cast<std::size_t>(index) >= kIntervals.size()) return;
  const int seconds = kIntervals[static_cast<std::size_t>(index)];
  if (seconds == m_doc.Tab().auto_refresh) return;
  // The box already shows the new interval when this runs, so the timer started at the end of
  // OnRefresh uses it.
  m_doc.Tab().auto_refresh = seconds;
  m_doc.Save();
  if (seconds != 0)
    OnRefresh();
  else
    KillAutoRefreshTimer();
}

// A full page is taken as a sign that more may follow. With a limit of 100 rows, 100 loaded rows
// allow a next page and 99 do not; a storage that ends exactly at the limit can thus lead to an
// empty page.
bool CTabViewerFrame::CanNextPage() const {
  const auto& rows = m_view->Page().Rows();
  return !rows.empty() && rows.size() == m_doc.Tab().max_rows;
}

// The list of page starts works as a stack with the current page's start on top, so going back
// needs at least two entries.
bool CTabViewerFrame::CanPrevPage() const {
  return m_view->Page().PageStarts().size() >= 2;
}

void CTabViewerFrame::OnNextPage() {
  if (!CanNextPage()) return;
  // Paging stops the automatic refresh for this visit; the stored interval stays.
  KillAutoRefreshTimer();
  // Setting the selection from code sends no choice event, so the stored interval is not
  // overwritten with 0.
  m_interval->SetSelection(0);
  auto& starts = m_view->Page().PageStarts();
  if (!starts.empty()) {
    // The new page begins one past the last loaded row's i, so that row is not shown twice:
    // 5'000'000 gives a start of 5'000'001. It must be read before Reload replaces the rows.
    starts.push_back(m_view->Page().Rows().back().i + 1);
    (void)m_view->Reload(true);
  }
  UpdateRequestLabel();
  UpdateCommandStates();
  UpdateStatusPanes();
}

void CTabViewerFrame::OnPrevPage() {
  if (!CanPrevPage()) return;
  // Dropping the top entry leaves the previous page's start on top, and the reload works from
  // that.
  m_view->Page().PageStarts().pop_back();
  (void)m_view->Reload(true);
  UpdateRequestLabel();
  UpdateCommandStates();
  UpdateStatusPanes();
}

void CTabViewerFrame::OnFind() {
  wxToggleButton* find = Toggle(kIdFind);
  const bool on = find->GetValue();
  find->SetLabel(wxString::FromUTF8(on ? "Find \xE2\x96\xB6 " : "Find \xE2\x96\xB7 "));
  for (int id : {kIdFindColumn, kIdFindText, kIdFindNext, kIdFindPrev})
    m_viewerBar->FindWindow(id)->Show(on);
  if (on) {
    // The columns are listed afresh at each switch-on, since the layout may have changed in
    // between. Entry 0 stands for any column, so column k of the layout is entry k + 1.
    m_findColumn->Clear();
    m_findColumn->Append("in ANY column");
    for (const view::Layout::Column& column : m_doc.Tab().layout.columns)
      m_findColumn->Append(ToWx("in " + column.name));
    m_findColumn->SetSelection(0);
    m_findText->SetFocus();
  }
  // Showing or hiding the controls can change how many lines the bar wraps to, so the frame is
  // laid out again after the bar.
  m_viewerBar->Layout();
  Layout();
  UpdateCommandStates();
}

void CTabViewerFrame::OnFindPrevNext(bool up) {
  if (m_findTextValue.empty()) return;
  const std::string lowered = LowerForFind(FromWx(m_findText->GetValue()));
  // Undoes the shift of the "in ANY column" entry: entry 0 becomes -1 and entry 3 becomes column
  // 2. With nothing selected the index is -1, which is raised to 0 and so also means any column.
  const int d = std::max(0, m_findColumn->GetSelection());
  m_view->FindRow(up, lowered, d - 1);
}

void CTabViewerFrame::OnFilterRows() {
  wxToggleButton* filter = Toggle(kIdFilterRows);
  const bool on = filter->GetValue();
  // Changes which rows are shown without a reload, which is why only the status fields are updated
  // afterwards.
  m_view->ShowFilterRow(on);
  filter->SetLabel(
      wxString::FromUTF8(on ? "Filter Rows \xE2\x96\xBC " : "Filter Rows \xE2\x96\xBD "));
  m_viewerBar->Layout();
  UpdateStatusPanes();
}

void CTabViewerFrame::OnRename() {
  CRenameDlg dlg(this);
  dlg.m_title = "Rename Tab...";
  dlg.m_name = m_doc.Tab().name;
  // This dialog is accepted with 1, not with wxID_OK as the request and layout dialogs are.
  if (dlg.DoModal() == 1) m_doc.SetTabName(dlg.m_name);
}

void CTabViewerFrame::OnSort(bool ascending) {
  // Choosing the sort order already in use costs no resort and no save.
  if (m_doc.Tab().ascending == ascending) return;
  // The new order shows at once, the same messages focused and selected.
  m_view->SetAscending(ascending);
  m_doc.Save();
}

void CTabViewerFrame::OnAutoScroll() {
  // Only the setting changes; no reload is needed.
  m_doc.Tab().autoscroll = !m_doc.Tab().autoscroll;
  m_doc.Save();
}

void CTabViewerFrame::OnRequest() {
  IConsole* app = GetConsole();
  // The main frame is preferred as owner so that the dialog belongs to the whole application
  // window; the tab itself serves when there is none.
  wxWindow* owner = app != nullptr && app->MainFrame() != nullptr
                        ? static_cast<wxWindow*>(app->MainFrame())
                        : static_cast<wxWindow*>(this);
  CViewRequestDlg dlg(owner, CViewRequestDlg::kEdit, m_doc.Tab());
  if (dlg.DoModal() != wxID_OK) return;
  // Nothing is changed until the dialog is accepted. The refresh that follows also discards the
  // page starts, which belonged to the old request.
  m_doc.SetTab(dlg.GetTab(), true);
  OnRefresh();
}

void CTabViewerFrame::OnLayout() {
  IConsole* app = GetConsole();
  wxWindow* owner = app != nullptr && app->MainFrame() != nullptr
                        ? static_cast<wxWindow*>(app->MainFrame())
                        : static_cast<wxWindow*>(this);
  CViewLayoutDlg dlg(owner, m_doc.Tab().layout, CViewLayoutDlg::kTab, false);
  if (dlg.DoModal() != wxID_OK) return;
  // The record gets the new layout first, because the steps below work from it: the columns are
  // rebuilt, the pane is docked and sized, and then the messages are loaded into the new columns.
  m_doc.Tab().layout = dlg.EditedLayout();
  m_doc.Save();
  m_view->ReCreateColumns();
  ApplyDetailsLayout();
  OnRefresh();
}

void CTabViewerFrame::ApplyDetailsLayout() {
  // Before the first message is shown there is no pane to adjust; CreateDetailsPane reads the
  // layout when it makes one.
  if (m_details == nullptr) return;
  wxAuiPaneInfo& info = m_aui.GetPane(kDetailsPaneName);
  if (!info.IsOk()) return;
  const view::Layout::Details& d = m_doc.Tab().layout.details;
  // Position 0 docks left and 2 docks right; any other value docks at the bottom.
  const int want = d.position == 0   ? wxAUI_DOCK_LEFT
                   : d.position == 2 ? wxAUI_DOCK_RIGHT
                                     : wxAUI_DOCK_BOTTOM;
  // Sizes measured while the pane is moved are the frame's doing, not the user's.
  m_resizingPane = true;
  if (info.dock_direction != want) info.Direction(want);
  SizeDetailsPane(static_cast<int>(d.size));
  // The flag is cleared through the event queue, so a size save queued earlier still finds it set
  // and stores nothing.
  CallAfter([this] { m_resizingPane = false; });
}

// Limits a wanted size to the pane's range and then to what the grid can spare. A clamped size of
// 300 with 180 free gives 180; with -20 free it gives 1, since the result is kept at 1 or more.
int CTabViewerFrame::RoomForPane(int size) {
  size = std::clamp(size, kMinPaneSize, kMaxPaneSize);
  const wxAuiPaneInfo& info = m_aui.GetPane(kDetailsPaneName);
  // Docked at a side, the pane's size is its width; otherwise it is its height. Without a pane the
  // height is used.
  const bool side = info.IsOk() && (info.dock_direction == wxAUI_DOCK_LEFT ||
                                    info.dock_direction == wxAUI_DOCK_RIGHT);
  const wxSize room = m_center->GetClientSize();
  if (room.x <= 0 || room.y <= 0) return size;  // not laid out yet
  const int free = (side ? room.x : room.y) - PaneFrameSize(m_aui) - FromDIP(kMinGridSize);
  // Below the pane's own minimum too: the grid keeps its least (a squeezed grid gets scroll
  // bars of a negative size, which the toolkit reports as its fault).
  return std::min(size, std::max(1, free));
}

void CTabViewerFrame::FitPaneToRoom() {
  // During a drag the user decides the size, and correcting it here would fight the mouse.
  if (m_details == nullptr || m_aui.IsDraggingSplitter()) return;
  const wxAuiPaneInfo& info = m_aui.GetPane(kDetailsPaneName);
  if (!info.IsOk()) return;
  const bool side =
      info.dock_direction == wxAUI_DOCK_LEFT || info.dock_direction == wxAUI_DOCK_RIGHT;
  const wxSize shown = m_details->GetClientSize();
  // Works from the stored size, not from the one shown, so a pane squeezed in a small window grows
  // back. Stored 300 with room for 180 shows 180, and 300 again once the room returns.
  const int want = RoomForPane(static_cast<int>(m_doc.Tab().layout.details.size));
  // One pixel of difference is accepted, so that a size event does not set off a new layout for a
  // rounding error.
  if (std::abs((side ? shown.x : shown.y) - want) <= 1) return;
  // The frame's own sizing: nothing is stored.
  m_resizingPane = true;
  SizeDetailsPane(static_cast<int>(m_doc.Tab().layout.details.size));
  CallAfter([this] { m_resizingPane = false; });
}

// Applies a size in two layouts: the first with both limits pinned to it, the second with the
// limits opened again. It needs the pane to be registered already, since it finds it by name.
void CTabViewerFrame::SizeDetailsPane(int size) {
  size = RoomForPane(size);
  // Pinning both limits for one layout makes the dock take the size; then the user may drag.
  m_aui.GetPane(kDetailsPaneName)
      .MinSize(wxSize(size, size))
      .MaxSize(wxSize(size, size))
      .BestSize(wxSize(size, size));
  m_aui.ResizeDockOf(kDetailsPaneName);
  m_aui.Update();
  // When the window leaves less room than the pane's usual minimum, the minimum is lowered to the
  // size just set; otherwise the second layout could push the pane back into the grid's share.
  const int least = std::min(size, kMinPaneSize);
  m_aui.GetPane(kDetailsPaneName)
      .MinSize(wxSize(least, least))
      .MaxSize(wxSize(kMaxPaneSize, kMaxPaneSize));
  m_aui.Update();
}

void CTabViewerFrame::OnSplitterReleased(wxMouseEvent& event) {
  // Seen before the manager ends the drag: the pane has its new size once it has.
  const bool dragged = m_details != nullptr && m_aui.IsDraggingSplitter();
  event.Skip();
  // The save is queued so that it runs after the manager has finished the drag and the pane has
  // its final size.
  if (dragged) CallAfter(&CTabViewerFrame::SaveDetailsSize);
}

// Must follow whatever changes the loaded rows, the page starts or the find text, as the buttons
// do not watch these themselves.
void CTabViewerFrame::UpdateCommandStates() {
  m_viewerBar->FindWindow(kIdNextPage)->Enable(CanNextPage());
  m_viewerBar->FindWindow(kIdPrevPage)->Enable(CanPrevPage());
  const bool can_find = !m_findTextValue.empty();
  m_viewerBar->FindWindow(kIdFindNext)->Enable(can_find);
  m_viewerBar->FindWindow(kIdFindPrev)->Enable(can_find);
}

// Names the date once when both ends fall on the same day, as date, time, dash, time. The result
// is empty without a formatter or when a bound cannot be formatted.
std::string CTabViewerFrame::TimeText(std::int64_t from_s, std::int64_t until_s) const {
  if (m_formatter == nullptr) return {};
  try {
    const std::string from_date = m_formatter->FormatShortDateZ(from_s);
    const std::string until_date = m_formatter->FormatShortDateZ(until_s);
    const std::string from_time = m_formatter->FormatLongTimeZ(from_s);
    const std::string until_time = m_formatter->FormatLongTimeZ(until_s);
    if (from_date == until_date)
      return fmt::format("{} {} {} {}", from_date, from_time, kUntilDash, until_time);
    return fmt::format("{} {} {} {} {}", from_date, from_time, kUntilDash, until_date,
                       until_time);
  } catch (const std::exception&) {
    // A bound outside the calendar (an open end) has no date to show.
    return {};
  }
}

// Computes the result bar's captions in display order without touching any window;
// UpdateRequestLabel turns them into labels. An id may occur twice, as the count and the word
// "messages" share one.
std::vector<std::pair<int, std::string>> CTabViewerFrame::RequestLabels() const {
  std::vector<std::pair<int, std::string>> labels;
  const view::Tab& tab = m_doc.Tab();
  const strg::FilterRules& f = tab.filter;
  // Severities 0 to 7 are the full range, so just a narrower one counts as a filter.
  const bool severity = f.min_severity != 0 || f.max_severity != 7;
  const bool originators = !f.group.empty() || !f.originators.empty();
  const bool expression = !f.filter.empty();
  const bool filtered = severity || originators || expression;
  // With filters the colon moves behind their marks and becomes a label of its own.
  labels.emplace_back(kLabelRequested, filtered ? "Requested" : "Requested:");
  if (filtered) {
    std::vector<std::string> marks;
    if (severity) marks.push_back("\xF0\x9F\x93\xB6");
    if (originators) marks.push_back("\xF0\x9F\x8E\xAF");
    if (expression) marks.push_back("\xE2\x96\xBC");
    labels.emplace_back(kLabelMarks, fmt::format("{}", fmt::join(marks, " ")));
    labels.emplace_back(17, ":");
  }
  // The const is cast away because Page() and PageStarts() are not const; both are just read here.
  const CTabViewerPage& page = const_cast<CTabViewerView*>(m_view)->Page();
  // The start is rounded down and the end to the nearest second, so an end one microsecond short
  // of a full second shows as that second: 9'999'999 reads as second 10.
  const std::string time_text =
      TimeText(FloorSeconds(page.RangeFrom()), NearestSeconds(page.RangeUntil()));
  // Type 4 has no bounds to show, types 1 to 3 show a name followed by the times in brackets, and
  // other types show the times alone.
  switch (tab.range.type) {
    case 4: labels.emplace_back(kLabelRange, "ENTIRE STORAGE"); break;
    case 1:
    case 2:
    case 3: {
      std::string caption = tab.range.type == 1   ? "TODAY"
                            : tab.range.type == 2 ? "YESTERDAY"
                                                  : "Last " + (m_formatter != nullptr
                                                                   ? m_formatter->FormatCount(
                                                                         tab.range.last_type,
                                                                         static_cast<std::int32_t>(
                                                                             tab.range.last_num))
                                                                   : std::string());
      labels.emplace_back(kLabelRange, caption);
      labels.emplace_back(kLabelRangeTime, "(" + time_text + ")");
      break;
    }
    default: labels.emplace_back(kLabelRange, time_text); break;
  }
  // There is one start for each page opened so far, so their number is the current page number:
  // three starts give "Loaded [page 3]:".
  const std::size_t pages = const_cast<CTabViewerPage&>(page).PageStarts().size();
  labels.emplace_back(kLabelLoaded,
                      pages >= 2 ? fmt::format("Loaded [{} {}]:", "page", pages) : "Loaded:");
  const auto& rows = page.Rows();
  labels.emplace_back(kLabelCount, Number(m_formatter, static_cast<std::int64_t>(rows.size())));
  labels.emplace_back(kLabelCount, "messages");
  if (!rows.empty() && m_formatter != nullptr) {
    // Both ends are times of real messages, so both are rounded down, unlike the end of the
    // requested range. If either cannot be formatted, the span is left out and the other labels
    // remain.
    const std::int64_t first = FloorSeconds(rows.front().i);
    const std::int64_t last = FloorSeconds(rows.back().i);
    try {
      const std::string d1 = m_formatter->FormatShortDateZ(first);
      const std::string d2 = m_formatter->FormatShortDateZ(last);
      const std::string t1 = m_formatter->FormatLongTimeZ(first);
      const std::string t2 = m_formatter->FormatLongTimeZ(last);
      labels.emplace_back(kLabelLoadedSpan,
                          d1 == d2 ? fmt::format("({} {} {} {})", d1, t1, kUntilDash, t2)
                                   : fmt::format("({} {} {} {} {})", d1, t1, kUntilDash, d2, t2));
    } catch (const std::exception&) {
    }
  }
  return labels;
}

void CTabViewerFrame::UpdateRequestLabel() {
  wxSizer* sizer = m_resultBar->GetSizer();
  // Destroying the labels also takes them out of the sizer, but the spacer between the two halves
  // is no window; Clear removes it, or spacers would pile up with each rebuild.
  m_resultBar->DestroyChildren();
  sizer->Clear();
  const view::Tab& tab = m_doc.Tab();
  const strg::FilterRules& f = tab.filter;
  bool first = true;
  for (const auto& [id, caption] : RequestLabels()) {
    wxStaticText* label = nullptr;
    // The filter marks and the range open the request dialog when clicked; the other captions are
    // plain text.
    if (id == kLabelMarks || id == kLabelRange)
      label = new CRequestLabel(m_resultBar, id, caption, this);
    else
      label = new wxStaticText(m_resultBar, id, ToWx(caption));
    if (id == kLabelMarks) {
      std::string tip = "Message filters are applied:";
      if (f.min_severity != 0 || f.max_severity != 7)
        tip += "\r\n\xF0\x9F\x93\xB6  Severity level";
      if (!f.group.empty() || !f.originators.empty()) tip += "\r\n\xF0\x9F\x8E\xAF  Originators";
      if (!f.filter.empty()) tip += "\r\n\xE2\x96\xBC  Filter expression";
      label->SetToolTip(ToWx(tip));
    }
    if (id == kLabelRange || id == kLabelCount) label->SetFont(label->GetFont().Bold());
    // The gap separates what was requested from what was loaded.
    if (id == kLabelLoaded) sizer->AddSpacer(FromDIP(16));
    sizer->Add(label, 0, wxALIGN_CENTER_VERTICAL | (first ? wxLEFT : 0) | wxRIGHT | wxTOP | wxBOTTOM,
               FromDIP(4));
    first = false;
  }
  m_resultBar->Layout();
  // The new captions may wrap to more or fewer lines, so the frame has to share out its height
  // again.
  Layout();
}

std::string CTabViewerFrame::StatusPaneText(int id) const {
  switch (id) {
    case 40501:
      return "Total: " + Number(m_formatter,
                                static_cast<std::int64_t>(m_view->Page().Rows().size()));
    case 40502: return "Visible: " + Number(m_formatter, m_view->ShownRows());
    case 40503: return "Selected: " + Number(m_formatter, m_view->SelectedRowCount());
    case 40504:
      return "Time zone: " + (m_formatter != nullptr ? m_formatter->GetTimeZoneName() : "");
    case 40505: {
      // A dash stands for the age until a first load has taken place.
      std::string ago = "\xE2\x80\x94";
      // The age is held at 0 or more, since a clock set back after the load would otherwise give a
      // negative duration.
      if (m_view->LastLoadTime() != 0 && m_formatter != nullptr)
        ago = m_formatter->FormatDuration(
            std::max<std::int64_t>(0, std::time(nullptr) - m_view->LastLoadTime()), 1);
      return fmt::format("{}: {} {} ({} {})", "Tab updated", ago, "ago",
                         Number(m_formatter, m_view->LastLoadMs()), "ms");
    }
    default: return {};
  }
}

void CTabViewerFrame::UpdateStatusPanes() {
  // The time zone's id, 40504, is left out because its text is set once in the constructor.
  // Subtracting the first pane's id turns an id into a field number, with field 0 kept free.
  for (int id : {40501, 40502, 40503, 40505})
    m_status->SetStatusText(ToWx(StatusPaneText(id)), id - kFirstStatusPane + 1);
}

// ---- The details pane ----

void CTabViewerFrame::CreateDetailsPane() {
  // Called once, when the first message is shown, so the splitter handlers below are bound a
  // single time.
  const view::Layout::Details& d = m_doc.Tab().layout.details;
  const int size = std::clamp(static_cast<int>(d.size), kMinPaneSize, kMaxPaneSize);
  m_resizingPane = true;
  m_details = new CHtmlViewEx(m_center);
  wxAuiPaneInfo info;
  // The pane cannot be closed, floated or moved by hand: its side comes from the layout, and the
  // user can change just its size.
  info.Name(kDetailsPaneName)
      .Caption("Message Details")
      .CloseButton(false)
      .Floatable(false)
      .Movable(false)
      .MinSize(wxSize(kMinPaneSize, kMinPaneSize))
      .MaxSize(wxSize(kMaxPaneSize, kMaxPaneSize))
      .BestSize(wxSize(size, size));
  if (d.position == 0)
    info.Left();
  else if (d.position == 2)
    info.Right();
  else
    info.Bottom();
  // The pane has to be added before SizeDetailsPane, which looks it up by name.
  m_aui.AddPane(m_details, info);
  SizeDetailsPane(size);
  // The manager sees the splitter's mouse events first (it handles the window's events); a
  // release or a lost capture ends a drag, and only that stores a size.
  m_aui.Bind(wxEVT_LEFT_UP, &CTabViewerFrame::OnSplitterReleased, this);
  // A drag can also end by losing the mouse capture, with no button release; the size is then
  // saved in the same way.
  m_aui.Bind(wxEVT_MOUSE_CAPTURE_LOST, [this](wxMouseCaptureLostEvent& event) {
    const bool dragged = m_details != nullptr && m_aui.IsDraggingSplitter();
    event.Skip();
    if (dragged) CallAfter(&CTabViewerFrame::SaveDetailsSize);
  });
  CallAfter([this] { m_resizingPane = false; });
  m_details->LoadPage();
}

void CTabViewerFrame::DockDetailsPane() {
  wxAuiPaneInfo& info = m_aui.GetPane(kDetailsPaneName);
  if (!info.IsOk()) return;
  const int position = m_doc.Tab().layout.details.position;
  const int want = position == 0   ? wxAUI_DOCK_LEFT
                   : position == 2 ? wxAUI_DOCK_RIGHT
                                   : wxAUI_DOCK_BOTTOM;
  // This runs for every message shown, so a pane already on the right side is left alone and no
  // new layout is made.
  if (info.dock_direction == want) return;
  m_resizingPane = true;
  info.Direction(want);
  SizeDetailsPane(static_cast<int>(m_doc.Tab().layout.details.size));
  CallAfter([this] { m_resizingPane = false; });
}

// Creates the pane on first use, fills it, and then docks it. A missing storage or a failed read
// puts a text into the pane instead of the message, so an earlier message is not left standing
// there.
void CTabViewerFrame::ShowDetails(std::int64_t message_id) {
  if (m_details == nullptr) CreateDetailsPane();
  const view::Layout& layout = m_doc.Tab().layout;
  std::string html;
  if (m_viewer == nullptr) {
    html = "<pre>No storage to read the message from.</pre>";
  } else if (auto details =
                 m_viewer->FormatMessageDetails(message_id, layout.context, layout.details.parts)) {
    html = *details;
  } else {
    // The error's text is shown as text: it may quote the message.
    html = "<pre style=\"white-space: pre-wrap\">" + core::EscapeHtml(details.error().message()) +
           "</pre>";
  }
  m_details->SetBodyHtml(html);
  // The style sheet is set again only when it differs from the one last applied.
  if (layout.details.style != m_detailsStyle) {
    m_detailsStyle = layout.details.style;
    m_details->SetStyleSheet(m_detailsStyle);
  }
  DockDetailsPane();
}

void CTabViewerFrame::SaveDetailsSize() {
  // Runs from the event queue after a drag. A size the frame is just setting itself must not be
  // taken for the user's choice.
  if (m_details == nullptr || m_resizingPane) return;
  const wxAuiPaneInfo& info = m_aui.GetPane(kDetailsPaneName);
  const wxSize client = m_details->GetClientSize();
  const bool side =
      info.dock_direction == wxAUI_DOCK_LEFT || info.dock_direction == wxAUI_DOCK_RIGHT;
  KeepDetailsSize(side ? client.x : client.y);
}

void CTabViewerFrame::KeepDetailsSize(int measured) {
  view::Layout::Details& d = m_doc.Tab().layout.details;
  // Differences of up to two pixels are ignored: with 300 stored, 302 saves nothing and 303 is
  // saved.
  if (std::abs(measured - static_cast<int>(d.size)) <= 2) return;
  const auto clamped = static_cast<std::uint32_t>(std::clamp(measured, kMinPaneSize, kMaxPaneSize));
  // Clamping can lead back to the stored value, as when the pane is at its limit and measures
  // beyond it; no save is needed then.
  if (clamped == d.size) return;
  d.size = clamped;
  m_doc.Save();
}

void RegisterViewerTabs() {
  // Registers a factory for viewer tabs; without a stored record the frame starts from a default
  // one. The parent window owns the frame it returns.
  RegisterTabKind(TabKind::kViewer, [](wxWindow* parent, const view::Tab* tab) -> wxWindow* {
    return new CTabViewerFrame(parent, tab != nullptr ? *tab : view::Tab());
  });
}
