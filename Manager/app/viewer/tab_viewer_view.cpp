/*
 * Shows one page of messages in a virtual wxDataViewCtrl and keeps the page, the tab record and
 * the native control in step. On the way in, Reload has m_page fetch rows, ApplyRowFilter narrows
 * them, and RefillGrid resets the model's row count and restores focus, selection and scroll
 * position from the page's plan. On the way back, CheckGridState polls the control and passes what
 * changed to the page, the frame and the stored tab. Row numbers are display positions, so page
 * calls that take or give them also need the tab's ascending flag. m_refilling and m_populating
 * mark changes made by the view itself, so that they are not taken for the user's.
 */
#include "Manager/app/viewer/tab_viewer_view.h"

#include <algorithm>
#include <ctime>
#include <utility>

#include <boost/json/object.hpp>
#include <wx/artprov.h>
#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include "Manager/RemoteConnection/remote_connection.h"
#include "Manager/app/base/console.h"
#include "Manager/app/base/dialog_openers.h"
#include "Manager/app/base/err_message_dlg.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/dialogs/progress_dlg.h"
#include "Manager/app/dialogs/report_filter_cells.h"
#include "Manager/shell/interfaces.h"

namespace {

// Shown until a load succeeds; a failed load leaves it in place. The space after the last hex
// escape also ends that escape: a digit or a letter A to F directly there would be read as part of
// it.
constexpr char kNotLoadedText[] = "Click \"\xE2\x86\xBB Refresh\" to load messages.";
constexpr char kNoMessagesText[] =
    "The selected time range has no messages that match the search/filter conditions.";
// Used when the page does hold rows but the row filter hides them all, whereas the text above
// means the load itself found none.
constexpr char kAllHiddenText[] = "No visible messages.";

// The parent for progress and message dialogs: the console's main frame, or the fallback's own
// top-level window when there is no console or it has no main frame yet.
wxWindow* ViewerMainWindow(wxWindow* fallback) {
  IConsole* app = GetConsole();
  if (app != nullptr && app->MainFrame() != nullptr) return app->MainFrame();
  return wxGetTopLevelParent(fallback);
}

// If the clipboard cannot be opened the old content stays and the user is not told.
void PutOnClipboard(const std::string& text) {
  wxClipboard* clipboard = wxTheClipboard;
  if (!clipboard->Open()) return;
  clipboard->Clear();
  // The clipboard takes ownership of the data object, so it must not be deleted here.
  clipboard->SetData(new wxTextDataObject(ToWx(text)));
  // The text stays available after the console ends, where a clipboard manager takes it.
  clipboard->Flush();
  clipboard->Close();
}

}  // namespace

// Answers every cell from the page, so the grid keeps no per-row data; the display order is
// read at every call (a changed order is shown by SetAscending).
class CTabViewerView::Model : public wxDataViewVirtualListModel {
 public:
  // Starts with no rows; the count changes only through Reset, which the view calls after the
  // page's shown rows or the columns have changed.
  explicit Model(const CTabViewerView& view) : wxDataViewVirtualListModel(0), m_view(view) {}

  unsigned GetColumnCount() const override {
    return static_cast<unsigned>(m_view.m_columns.size());
  }
  wxString GetColumnType(unsigned) const override { return "string"; }

  void GetValueByRow(wxVariant& value, unsigned row, unsigned col) const override {
    const strg::GridMessage* m = m_view.m_page.GetRowAt(row, m_view.m_tab.ascending);
    // A message may carry fewer cells than the layout has columns: with 3 cells, column index 3
    // shows as blank instead of reading past the end.
    if (m != nullptr && col < m->c.size())
      value = ToWx(m->c[col]);
    else
      value = wxString();
  }

  bool GetAttrByRow(unsigned row, unsigned, wxDataViewItemAttr& attr) const override {
    const strg::GridMessage* m = m_view.m_page.GetRowAt(row, m_view.m_tab.ascending);
    if (m == nullptr) return false;
    bool any = false;
    // Default colours stay the theme's, so selected rows keep the selection's colours.
    if (m->f != strg::GridMessage::kDefaultFront) {
      // wxColour reads the number as 0x00BBGGRR, so 0x0000FF is red, not blue.
      attr.SetColour(wxColour(static_cast<unsigned long>(m->f)));
      any = true;
    }
    if (m->b != strg::GridMessage::kDefaultBack) {
      attr.SetBackgroundColour(wxColour(static_cast<unsigned long>(m->b)));
      any = true;
    }
    // True tells the control that attr holds something to apply; a row with both default colours
    // returns false and is drawn plainly.
    return any;
  }

  bool SetValueByRow(const wxVariant&, unsigned, unsigned) override { return false; }

 private:
  const CTabViewerView& m_view;
};

namespace {

// The struct is filled by position, so this order must match the order of the members of
// Interfaces.
CTabViewerView::Interfaces ConsoleInterfaces() {
  return {GetConsoleInterface<IStorageViewer>(), GetConsoleInterface<IManager>(),
          GetConsoleInterface<IViewTabs>(), GetConsoleInterface<IParsers>()};
}

}  // namespace

CTabViewerView::CTabViewerView(wxWindow* parent, view::Tab& tab)
    : CTabViewerView(parent, tab, ConsoleInterfaces()) {}

// The viewer is dereferenced at once and must not be null. The manager, tabs and parsers may be
// null: each is tested before use, and what needs it is then left out. m_page is built from
// m_viewer, so m_viewer has to be declared before it.
CTabViewerView::CTabViewerView(wxWindow* parent, view::Tab& tab, const Interfaces& with)
    : wxPanel(parent, wxID_ANY),
      m_tab(tab),
      m_viewer(*with.viewer),
      m_manager(with.manager),
      m_viewTabs(with.tabs),
      m_parsers(with.parsers),
      m_page(m_viewer),
      m_emptyText(kNotLoadedText) {
  m_filterRow = new wxPanel(this, wxID_ANY);
  m_filterRow->Hide();
  m_grid = new wxDataViewCtrl(this, kIdGrid, wxDefaultPosition, wxDefaultSize,
                              wxDV_MULTIPLE | wxDV_HORIZ_RULES | wxDV_VERT_RULES);
  m_model = new Model(*this);
  // The control takes its own reference to the model, beside the one m_model holds.
  m_grid->AssociateModel(m_model.get());
  // Left out of the sizer on purpose of placement: UpdateEmptyText positions it by hand on top of
  // the grid.
  m_emptyLabel = new wxStaticText(this, wxID_ANY, ToWx(m_emptyText));
  m_emptyLabel->SetForegroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT));

  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(m_filterRow, 0, wxEXPAND);
  sizer->Add(m_grid, 1, wxEXPAND);
  SetSizer(sizer);

  m_grid->Bind(wxEVT_DATAVIEW_ITEM_CONTEXT_MENU, &CTabViewerView::OnContextMenu, this);
  m_grid->Bind(wxEVT_DATAVIEW_SELECTION_CHANGED, &CTabViewerView::OnSelectionChanged, this);
  Bind(wxEVT_IDLE, &CTabViewerView::OnIdle, this);
  Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
    event.Skip();
    // Deferred until the skipped event has let the sizer lay out the children; measured right
    // here, the grid and the filter row would still have their old sizes.
    CallAfter([this] {
      LayoutFilterRow();
      UpdateEmptyText();
    });
  });

  ReCreateColumns();
  ApplyRowFilter();
  RefillGrid();
  // Cleared last: while it is set, CheckGridState stores no column widths, so those that arise
  // while the grid is being built do not end up in the tab.
  m_populating = false;
}

CTabViewerView::~CTabViewerView() {
  // The grid asks its model (this view's page and columns) while it is torn down, so it goes
  // while they are still there.
  m_model->Reset(0);
  // Left to the base class destructor, the children would be deleted only after this class's
  // members are gone.
  DestroyChildren();
}

unsigned CTabViewerView::ShownRows() const { return m_model->GetCount(); }

unsigned CTabViewerView::SelectedRowCount() const {
  return static_cast<unsigned>(m_grid->GetSelectedItemsCount());
}

// Returns the text the user can see, thus an empty string while rows are shown, even though
// m_emptyText still holds one.
std::string CTabViewerView::EmptyText() const {
  return m_emptyLabel->IsShown() ? m_emptyText : std::string();
}

void CTabViewerView::ResetPages() {
  const date::time_zone* zone = m_manager != nullptr ? m_manager->GetTimeZone() : nullptr;
  if (auto reset = m_page.ResetPages(m_tab, zone); !reset) ShowReadError(reset.error());
}

// Returns false only after a read error, and then the rows, the empty text and the time of the
// last load stay as they were. A load that succeeds but reports false skips the refill, yet still
// counts as a load for the text and the times.
bool CTabViewerView::Reload(bool interactive) {
  const auto start = std::chrono::steady_clock::now();
  // Handed to the page, which decides whether to call it. DoModal blocks until the dialog ends, so
  // capturing the worker by reference is enough.
  auto run = [this](const CTabViewerPage::Worker& worker) {
    CProgressDlg dlg(ViewerMainWindow(this), [&worker](Progress& progress) {
      return worker(progress);
    });
    dlg.m_title = "View/Search Messages...";
    dlg.m_helpTopic = "ui-view-search-progress";
    dlg.m_icon = wxArtProvider::GetIcon(wxART_FIND, wxART_FRAME_ICON);
    dlg.DoModal();
  };
  auto loaded = m_page.LoadData(m_tab, interactive, run);
  if (!loaded) {
    ShowReadError(loaded.error());
    return false;
  }
  if (*loaded) {
    ApplyRowFilter();
    RefillGrid();
  }
  m_emptyText = m_page.Rows().empty() ? kNoMessagesText : kAllHiddenText;
  // RefillGrid has already updated the label, but with the text from before this load, so it is
  // set again here.
  UpdateEmptyText();
  // The duration covers the progress dialog and the refill too. It comes from the steady clock,
  // which a change of the system time does not disturb; the moment of the load below is wall-clock
  // time.
  m_lastLoadMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - start)
                     .count();
  m_lastLoadTime = static_cast<std::int64_t>(std::time(nullptr));
  return true;
}

void CTabViewerView::ShowReadError(const boost::system::error_code& ec) {
  // A lost session was told to the user where it was noticed.
  if (IsConnectionError(ec)) return;
  CErrMessageDlg dlg("Unable to Load Messages", this);
  dlg.Message = ec.message();
  dlg.SupportKeyword = "BRD_ERR_READ_MESSAGES";
  dlg.DoModal();
}

// Rebuilds the columns and filter cells from the tab's layout, or returns at once when m_columns
// already equals it and the grid has that many columns. A rebuild discards whatever was typed in
// the filter cells.
void CTabViewerView::ReCreateColumns() {
  if (m_columns == m_tab.layout.columns && m_grid->GetColumnCount() == m_columns.size()) return;
  // The old value is put back at the end rather than false, so a call from the constructor leaves
  // the flag set for the steps that follow.
  const bool was_populating = m_populating;
  m_populating = true;
  m_columns = m_tab.layout.columns;
  m_grid->ClearColumns();
  for (CReportItemTextFilter* cell : m_filterCells) cell->Destroy();
  m_filterCells.clear();
  for (unsigned i = 0; i < m_columns.size(); ++i) {
    const view::Layout::Column& column = m_columns[i];
    // Not sortable: the rows keep the page's order, which the tab's order setting decides.
    m_grid->AppendTextColumn(ToWx(column.name), i, wxDATAVIEW_CELL_INERT,
                             static_cast<int>(column.width), wxALIGN_LEFT,
                             wxDATAVIEW_COL_RESIZABLE);
    // The first two callbacks only keep m_filterEditing up to date; the third filters the rows
    // anew.
    auto* cell = new CReportItemTextFilter(
        m_filterRow, "",
        [this] {
          if (m_filterEditing) m_filterEditing = false;
        },
        [this] {
          if (!m_filterEditing) m_filterEditing = true;
        },
        [this] { ReapplyRowFilter(); });
    m_filterCells.push_back(cell);
  }
  m_model->Reset(static_cast<unsigned>(m_page.ShownCount()));
  // Forgetting the old widths forces LayoutFilterRow to place the new cells; if the new columns
  // happened to be as wide as the old ones, it would otherwise return early.
  m_filterWidths.clear();
  LayoutFilterRow();
  m_populating = was_populating;
}

// Hiding the row lifts the filter without clearing the cells, so their text applies again when the
// row is next shown.
void CTabViewerView::ShowFilterRow(bool on) {
  if (!on && m_filterEditing) m_filterEditing = false;
  m_filterShown = on;
  m_filterRow->Show(on);
  Layout();
  LayoutFilterRow();
  ApplyRowFilter();
  RefillGrid();
}

// Passes one text per column, in column order, or an empty list while the filter row is hidden.
void CTabViewerView::ApplyRowFilter() {
  std::vector<std::string> filters;
  if (m_filterShown)
    for (const CReportItemTextFilter* cell : m_filterCells) filters.push_back(cell->Text());
  m_page.ApplyRowFilter(filters);
}

// Runs when a filter cell reports a change. The column widths are read before the refill and put
// back where they differ, so that filtering does not move the column edges.
void CTabViewerView::ReapplyRowFilter() {
  std::vector<int> widths;
  for (unsigned i = 0; i < m_grid->GetColumnCount(); ++i)
    widths.push_back(m_grid->GetColumn(i)->GetWidth());
  ApplyRowFilter();
  RefillGrid();
  const bool was_populating = m_populating;
  m_populating = true;
  for (unsigned i = 0; i < widths.size() && i < m_grid->GetColumnCount(); ++i)
    if (m_grid->GetColumn(i)->GetWidth() != widths[i]) m_grid->GetColumn(i)->SetWidth(widths[i]);
  m_populating = was_populating;
}

// The plan is made before the model is reset, and m_refilling is held meanwhile because the reset
// and the unselecting can raise events that would otherwise overwrite the focus and selection the
// page remembers. It must be cleared before CheckGridState, which returns at once while it is set.
void CTabViewerView::RefillGrid() {
  m_refilling = true;
  m_grid->Freeze();
  CTabViewerPage::RefillPlan plan = m_page.PlanRefill(m_tab.autoscroll, m_tab.ascending);
  m_model->Reset(static_cast<unsigned>(m_page.ShownCount()));
  m_grid->UnselectAll();
  SelectRows(plan);
  m_grid->Thaw();
  m_refilling = false;
  // The same top position may now be a different message, so forgetting it makes the check below
  // report the top row again.
  m_lastTop.reset();
  UpdateEmptyText();
  CheckGridState();
}

void CTabViewerView::SetAscending(bool ascending) {
  if (m_tab.ascending == ascending) return;
  // The page keeps the focus, the selection and the first visible row by message id; read
  // them in the old order first. The native grid keeps its selection by position and draws
  // again only when told, so the rows are filled anew rather than just repainted.
  CheckGridState();
  m_tab.ascending = ascending;
  RefillGrid();
}

void CTabViewerView::SelectRows(const CTabViewerPage::RefillPlan& plan) {
  const unsigned n = m_model->GetCount();
  if (n == 0) return;
  auto item = [this](std::size_t row) { return m_model->GetItem(static_cast<unsigned>(row)); };
  if (plan.top && *plan.top < n) {
    // Scrolling up to a row leaves it at the top edge of the body.
    m_grid->EnsureVisible(item(n - 1));
    // With 100 rows and top 40, the grid first goes to row 99 and then scrolls up until row 40 is
    // the first visible one. A top row already in view at the end of the list causes no second
    // scroll.
    m_grid->EnsureVisible(item(*plan.top));
  }
  // The cursor first: moving it may select its row alone, so the selection follows it.
  if (plan.focus && *plan.focus < n) m_grid->SetCurrentItem(item(*plan.focus));
  m_grid->UnselectAll();
  for (std::size_t row : plan.select)
    if (row < n) m_grid->Select(item(row));
  // Comes last so that it wins over the restored top row when the plan asks for both.
  if (plan.scroll_to_focus && plan.focus && *plan.focus < n)
    m_grid->EnsureVisible(item(*plan.focus));
}

// Gives the display position of the cursor, or nothing when there is no current item or its row
// lies past the model's count.
std::optional<std::size_t> CTabViewerView::CurrentRow() const {
  const wxDataViewItem item = m_grid->GetCurrentItem();
  if (!item.IsOk()) return std::nullopt;
  const unsigned row = m_model->GetRow(item);
  if (row >= m_model->GetCount()) return std::nullopt;
  return row;
}

// Runs at idle time as well as after changes, so each part compares with what it last saw and does
// little when nothing moved.
void CTabViewerView::CheckGridState() {
  if (m_refilling) return;
  // The focused row: the frame shows the focused message's details.
  const std::optional<std::size_t> current = CurrentRow();
  const std::int64_t before = m_page.FocusedId();
  m_page.OnFocusChanged(current, m_tab.ascending);
  // Both are compared because either can change alone: after a refill the cursor may stay on row 3
  // while another message sits there, or the same message may move from row 3 to row 5.
  if (current != m_lastCurrent || m_page.FocusedId() != before) {
    m_lastCurrent = current;
    if (m_sendToFrame) m_sendToFrame(kMsgFocusChanged, kFocusWParam, m_page.FocusedId());
  }
  // The first visible row.
  std::optional<std::size_t> top;
  if (const wxDataViewItem item = m_grid->GetTopItem(); item.IsOk()) top = m_model->GetRow(item);
  if (top != m_lastTop) {
    m_lastTop = top;
    m_page.OnTopRowChanged(top, m_tab.ascending);
  }
  // Column widths: the grid tells nothing when the user drags a column edge, so the widths
  // are compared once the mouse button is up again.
  if (!m_populating && m_grid->IsShownOnScreen() && !wxGetMouseState().LeftIsDown())
    SaveColumnWidths();
  // Also runs while the mouse button is down, so the filter cells can follow a column edge during
  // the drag.
  LayoutFilterRow();
}

void CTabViewerView::SaveColumnWidths() {
  const unsigned n = std::min<unsigned>(m_grid->GetColumnCount(),
                                        static_cast<unsigned>(m_tab.layout.columns.size()));
  // The last column fills the rest of the grid's width, which is not a width the user chose.
  bool changed = false;
  // With 4 columns, indices 0 to 2 are looked at. Writing i + 1 < n rather than i < n - 1 keeps
  // the unsigned arithmetic from wrapping when there are no columns.
  for (unsigned i = 0; i + 1 < n; ++i) {
    const int width = m_grid->GetColumn(i)->GetWidth();
    if (width <= 0 || static_cast<std::uint32_t>(width) == m_tab.layout.columns[i].width)
      continue;
    m_tab.layout.columns[i].width = static_cast<std::uint32_t>(std::clamp(width, 1, 10000));
    changed = true;
  }
  if (!changed) return;
  // Keeps the copy equal to the layout, so the next ReCreateColumns does not rebuild the columns
  // for widths the grid already shows.
  m_columns = m_tab.layout.columns;
  // The result is deliberately ignored; without a tab store the widths live only in m_tab.
  if (m_viewTabs != nullptr) (void)m_viewTabs->EditTab(m_tab);
}

// Lines up one filter cell under each grid column. It is called often, so it returns early while
// neither the widths nor the cell height have changed.
void CTabViewerView::LayoutFilterRow() {
  if (m_filterCells.empty()) return;
  std::vector<int> widths;
  for (unsigned i = 0; i < m_grid->GetColumnCount(); ++i)
    widths.push_back(m_grid->GetColumn(i)->GetWidth());
  const int height = m_filterCells.front()->GetBestSize().GetHeight();
  if (widths == m_filterWidths && m_filterRow->GetMinSize().GetHeight() == height) return;
  m_filterWidths = widths;
  m_filterRow->SetMinSize(wxSize(-1, height));
  int x = 0;
  const int total = m_filterRow->GetClientSize().GetWidth();
  for (std::size_t i = 0; i < m_filterCells.size(); ++i) {
    int width = i < widths.size() ? widths[i] : 100;
    // The last cell takes the rest of the row: for widths 100, 150 and 80 in a row 500 wide, the
    // cells start at 0, 100 and 250, and the last becomes 250 wide instead of 80.
    if (i + 1 == m_filterCells.size()) width = std::max(width, total - x);
    PlaceFilterCell(*m_filterCells[i], x, width, height);
    x += width;
  }
  if (m_filterShown) Layout();
}

void CTabViewerView::UpdateEmptyText() {
  const bool empty = m_model->GetCount() == 0;
  m_emptyLabel->SetLabel(ToWx(m_emptyText));
  if (empty) {
    // Over the grid's body, below its header.
    const wxPoint at = m_grid->GetPosition();
    const int line = m_grid->GetCharHeight();
    // Offsets are in character heights, so they grow with the font: at 16 pixels the label sits 16
    // to the right of the grid's corner and 48 below it.
    m_emptyLabel->SetPosition(wxPoint(at.x + line, at.y + 3 * line));
    m_emptyLabel->Raise();
  }
  m_emptyLabel->Show(empty);
}

// The text must already be in lower case. The search starts from the cursor's row; when nothing is
// found, the selection and the scroll position stay untouched.
void CTabViewerView::FindRow(bool up, const std::string& lowered_text, int column) {
  const std::optional<std::size_t> found =
      m_page.FindRow(up, lowered_text, column, CurrentRow(), m_tab.ascending);
  if (!found) {
    wxMessageBox("Could not find a message that matches the criteria.", "Not Found",
                 wxOK | wxICON_INFORMATION, ViewerMainWindow(this));
    return;
  }
  const wxDataViewItem item = m_model->GetItem(static_cast<unsigned>(*found));
  m_refilling = true;
  m_grid->SetCurrentItem(item);
  m_grid->UnselectAll();
  m_grid->Select(item);
  m_grid->EnsureVisible(item);
  m_refilling = false;
  // The selection events were ignored while m_refilling was set, so the page is told by hand;
  // CheckGridState then reports the new focus to the frame.
  m_page.OnSelectionChanged({*found}, m_tab.ascending);
  CheckGridState();
}

void CTabViewerView::OnSelectionChanged(wxDataViewEvent& event) {
  event.Skip();
  if (m_refilling) return;
  wxDataViewItemArray items;
  m_grid->GetSelections(items);
  std::vector<std::size_t> rows;
  rows.reserve(items.size());
  // The whole selection is read anew, since the event does not carry all the selected rows.
  for (const wxDataViewItem& item : items) rows.push_back(m_model->GetRow(item));
  m_page.OnSelectionChanged(rows, m_tab.ascending);
  CheckGridState();
}

void CTabViewerView::OnIdle(wxIdleEvent& event) {
  event.Skip();
  CheckGridState();
}

// The pointers lead into the page's rows, so they should be used before the page loads again. Rows
// the page no longer knows are skipped.
std::vector<const strg::GridMessage*> CTabViewerView::SelectedMessages() const {
  wxDataViewItemArray items;
  m_grid->GetSelections(items);
  std::vector<const strg::GridMessage*> rows;
  for (const wxDataViewItem& item : items)
    if (const strg::GridMessage* m = m_page.GetRowAt(m_model->GetRow(item), m_tab.ascending))
      rows.push_back(m);
  return rows;
}

std::vector<GridColumn> CTabViewerView::GridColumns() const {
  std::vector<GridColumn> columns;
  for (unsigned i = 0; i < m_grid->GetColumnCount(); ++i) {
    const wxDataViewColumn* column = m_grid->GetColumn(i);
    // The model column goes along with the title, since it is the index of the column's cell in a
    // message.
    columns.push_back(
        {FromWx(column->GetTitle()), column->GetModelColumn(), !column->IsHidden()});
  }
  return columns;
}

std::unique_ptr<wxMenu> CTabViewerView::BuildContextMenu() const {
  auto menu = std::make_unique<wxMenu>();
  menu->Append(kCmdCopyCsv, "Copy as Shown (CSV)");
  menu->Append(kCmdCopyTab, "Copy as Shown (TAB)");
  menu->Append(kCmdCopyJson, "Copy as Parsed (JSON)");
  menu->Append(kCmdCopyText, "Copy as Received (TEXT)");
  menu->AppendSeparator();
  menu->Append(kCmdReportParserIssue, "Report Incorrect Parsing...");
  IConsole* app = GetConsole();
  // Reporting needs exactly one selected message, the parsers and an opener registered with the
  // console; otherwise the entry stays visible but greyed.
  const bool can_report = SelectedRowCount() == 1 && app != nullptr && m_parsers != nullptr &&
                          static_cast<bool>(app->Openers().parser_issue);
  menu->Enable(kCmdReportParserIssue, can_report);
  return menu;
}

void CTabViewerView::OnContextMenu(wxDataViewEvent& event) {
  if (!event.GetItem().IsOk()) return;
  // A right click on a row outside the selection makes it the selection, as a click would,
  // so the menu acts on the row under the pointer.
  if (!m_grid->IsSelected(event.GetItem())) {
    m_grid->UnselectAll();
    m_grid->Select(event.GetItem());
    m_grid->SetCurrentItem(event.GetItem());
    // The page is told directly, so the result does not depend on Select raising an event.
    m_page.OnSelectionChanged({m_model->GetRow(event.GetItem())}, m_tab.ascending);
    CheckGridState();
  }
  std::unique_ptr<wxMenu> menu = BuildContextMenu();
  // Waits until the menu closes and gives wxID_NONE when it was dismissed, so the command runs
  // after the menu is gone.
  const int command = m_grid->GetPopupMenuSelectionFromUser(*menu);
  if (command != wxID_NONE) RunMenuCommand(command);
}

// Builds the text without touching the clipboard; an unknown command gives an empty string. Only
// the CSV form takes the grid's columns, while the JSON and text forms are produced through the
// viewer.
std::string CTabViewerView::CopyText(int command) {
  const std::vector<const strg::GridMessage*> rows = SelectedMessages();
  switch (command) {
    case kCmdCopyCsv: return CopyAsCsv(GridColumns(), rows);
    case kCmdCopyTab: return CopyAsTab(rows);
    case kCmdCopyJson: return CopyFormatted(m_viewer, rows, kJsonCopyTemplate);
    case kCmdCopyText: return CopyFormatted(m_viewer, rows, kTextCopyTemplate);
    default: return {};
  }
}

void CTabViewerView::RunMenuCommand(int command) {
  switch (command) {
    case kCmdCopyCsv:
    case kCmdCopyTab:
    case kCmdCopyJson:
    case kCmdCopyText: {
      wxBusyCursor busy;
      PutOnClipboard(CopyText(command));
      break;
    }
    case kCmdReportParserIssue: ReportParserIssue(); break;
    default: break;
  }
}

void CTabViewerView::ReportParserIssue() {
  const std::vector<const strg::GridMessage*> rows = SelectedMessages();
  IConsole* app = GetConsole();
  // The conditions of the menu entry are tested again because the code below uses the first row
  // and both pointers without further checks.
  if (rows.size() != 1 || app == nullptr || m_parsers == nullptr || !app->Openers().parser_issue)
    return;
  boost::json::object payload =
      BuildParserIssuePayload(m_viewer, *m_parsers, GridColumns(), *rows.front(), m_tab.layout);
  app->Openers().parser_issue(this, payload);
}
