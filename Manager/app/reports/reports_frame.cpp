#include "Manager/app/reports/reports_frame.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include <boost/json.hpp>
#include <date/tz.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <wx/aui/auibook.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/control.h>
#include <wx/dc.h>
#include <wx/dcclient.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/utils.h>
#include <wx/wrapsizer.h>

#include "Manager/RemoteConnection/remote_connection.h"
#include "Manager/app/base/console.h"
#include "Manager/app/base/err_message_dlg.h"
#include "Manager/app/base/tab_kinds.h"
#include "Manager/app/base/tab_status_bar.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/reports/report_dlg.h"
#include "Manager/common/formatter.h"
#include "Manager/shell/interfaces.h"

namespace {

namespace json = boost::json;

constexpr int kReportsPaneTimerId = 449;
// Above this many added or removed rows, when they are more than half of the rows, the grid is
// rebuilt at once rather than told row by row.
constexpr std::size_t kReportsRebuildAbove = 200;
// A long history's new rows come into the grid in turns of the event loop of about this long,
// in steps of this many rows.
constexpr auto kReportsFillTurn = std::chrono::milliseconds(12);
constexpr std::size_t kReportsFillStep = 250;

// Whether telling the grid of `touched` rows one by one costs more than rebuilding it with
// `count` rows.
bool RebuildsGrid(std::size_t touched, std::size_t count) {
  return touched > kReportsRebuildAbove && touched * 2 > count;
}

constexpr char kEmptyGridText[] =
    "No report records. Increase the range to see older reports, or \xE2\x9E\x95 Schedule a "
    "new report.";
constexpr char kCancelCaption[] = "\xE2\x8A\x98 Cancel ";
constexpr char kDeleteCaption[] = "\xE2\x9D\x8C Delete ";

// The range choice: its texts and the days each hands to the view.
struct ReportsRange {
  const char* text;
  int days;
};
constexpr ReportsRange kReportsRanges[] = {
    {"Last 3 days", 3},   {"Last 7 days", 7},     {"Last 14 days", 14},  {"Last 30 days", 30},
    {"Last 60 days", 60}, {"Last 180 days", 180}, {"Last 365 days", 365}};

const char* ReportsErrorTitle(int id) {
  switch (id) {
    case 22064: return "Unable to Load Reports";
    case 22084: return "Unable to Open Report";
    case 22090: return "Unable to Cancel Report";
    case 22091: return "Unable to Delete Report";
    default: return "Unable to Edit Report";  // 22092
  }
}

wxWindow* ReportsMainWindow() {
  IConsole* app = GetConsole();
  return app != nullptr ? app->MainFrame() : nullptr;
}

wxColour ToColour(ReportRgb c) { return wxColour(c.r, c.g, c.b); }

bool IsPending(int status) { return status == 0 || status == 1; }

}  // namespace

// ---- The grid's model ----

// The grid's rows by display position: position n shows row `order[n]` of the CReportRows. The
// native grid keeps nothing per row of a virtual list, so a long history costs it nothing to
// hold; the view sorts `order` itself and tells the grid of each row it removes, inserts or
// refills.
class CReportsView::Model : public wxDataViewVirtualListModel {
 public:
  Model(const CReportRows& rows, const std::vector<std::size_t>& order)
      : wxDataViewVirtualListModel(0), m_rows(rows), m_order(order) {}

  unsigned GetColumnCount() const override { return CReportRecord::kItemCount; }
  wxString GetColumnType(unsigned col) const override {
    return col == CReportRecord::kResult ? "arrstring" : "string";
  }

  // The record shown at the display position; null outside the rows.
  const CReportRecord* RecordAt(std::size_t position) const {
    if (position >= m_order.size() || m_order[position] >= m_rows.Count()) return nullptr;
    return &m_rows.Row(m_order[position]);
  }
  const CReportRecord* RecordOf(const wxDataViewItem& item) const {
    return item.IsOk() ? RecordAt(GetRow(item)) : nullptr;
  }

  void GetValueByRow(wxVariant& value, unsigned row, unsigned col) const override {
    const CReportRecord* r = RecordAt(row);
    if (r == nullptr || col >= CReportRecord::kItemCount) {
      value = wxString();
      return;
    }
    const std::string& caption = r->GetItem(static_cast<int>(col)).caption;
    if (col != CReportRecord::kResult) {
      value = ToWx(caption);
      return;
    }
    // The result in two parts: the text before the link and the link.
    wxArrayString parts;
    const std::size_t link = std::min(r->LinkStart(), caption.size());
    parts.Add(ToWx(caption.substr(0, link)));
    parts.Add(ToWx(caption.substr(link)));
    value = parts;
  }

  bool GetAttrByRow(unsigned row, unsigned, wxDataViewItemAttr& attr) const override {
    const CReportRecord* r = RecordAt(row);
    if (r == nullptr) return false;
    attr.SetBackgroundColour(ToColour(r->Back()));
    attr.SetColour(ToColour(r->Text()));
    return true;
  }

  bool SetValueByRow(const wxVariant&, unsigned, unsigned) override { return false; }

 private:
  const CReportRows& m_rows;
  const std::vector<std::size_t>& m_order;
};

namespace {

constexpr int kResultLinkGap = 2;

// Where the link of a result starts in its cell: after the time, in the view's font, and a gap.
int ResultLinkLeft(const wxWindow& view, const wxString& time) {
  return view.GetTextExtent(time).x + kResultLinkGap;
}

}  // namespace

// The result column: the bracketed time as text and the file of a done report as a link; a
// click on the link opens the report.
class CReportsView::ResultRenderer : public wxDataViewCustomRenderer {
 public:
  explicit ResultRenderer(CReportsView& view)
      : wxDataViewCustomRenderer("arrstring", wxDATAVIEW_CELL_ACTIVATABLE), m_view(view) {}

  bool SetValue(const wxVariant& value) override {
    const wxArrayString parts = value.GetType() == "arrstring" ? value.GetArrayString()
                                                               : wxArrayString();
    m_text = parts.size() > 0 ? parts[0] : wxString();
    m_link = parts.size() > 1 ? parts[1] : wxString();
    return true;
  }
  bool GetValue(wxVariant& value) const override {
    wxArrayString parts;
    parts.Add(m_text);
    parts.Add(m_link);
    value = parts;
    return true;
  }
  // The time, the gap and the link: the native grid hands clicks on all of it to ActivateCell.
  wxSize GetSize() const override {
    wxSize size = GetTextExtent(m_text);
    if (!m_link.empty()) size.x = ResultLinkLeft(m_view, m_text) + GetTextExtent(m_link).x;
    return size;
  }

  bool Render(wxRect rect, wxDC* dc, int state) override {
    RenderText(m_text, 0, rect, dc, state);
    if (m_link.empty()) return true;
    const int offset = dc->GetTextExtent(m_text).x;
    wxFont font = dc->GetFont();
    font.SetUnderlined(true);
    wxDCFontChanger fonts(*dc, font);
    const bool selected = (state & wxDATAVIEW_CELL_SELECTED) != 0;
    wxDCTextColourChanger colours(
        *dc, selected ? wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHTTEXT)
                      : wxColour(0, 0, 200));
    const int y = rect.y + (rect.height - dc->GetCharHeight()) / 2;
    const int x = rect.x + offset + kResultLinkGap;
    // A path too long for the cell keeps its start and its file name.
    const int room = rect.GetRight() + 1 - x;
    const wxString shown = room > 0 && dc->GetTextExtent(m_link).x > room
                               ? wxControl::Ellipsize(m_link, *dc, wxELLIPSIZE_MIDDLE, room)
                               : m_link;
    dc->DrawText(shown, x, y);
    return true;
  }

  // A click: the mouse position is relative to `cell`, the rectangle GetSize() asked for. The
  // keyboard's activation (no mouse) is the view's Enter.
  bool ActivateCell(const wxRect& cell, wxDataViewModel*, const wxDataViewItem& item, unsigned,
                    const wxMouseEvent* mouse) override {
    if (m_link.empty() || mouse == nullptr) return false;
    const int left = ResultLinkLeft(m_view, m_text);
    if (mouse->GetX() < left || mouse->GetX() >= std::max(cell.width, left)) return false;
    // The second click of a double-click on the link is taken: the first opened the report.
    if (!m_view.FirstActivation(item)) return true;
    m_view.Select(item);
    m_view.SetCurrentItem(item);
    m_view.CallAfter([view = &m_view] {
      const CReportRecord* row = view->SelectedRecord();
      if (row != nullptr && row->Status() == report::kStatusGenerated) view->OnOpenReport();
    });
    return true;
  }

 private:
  CReportsView& m_view;
  wxString m_text;
  wxString m_link;
};

// ---- The view ----

CReportsView::CReportsView(wxWindow* parent)
    : wxDataViewCtrl(parent, kIdGrid, wxDefaultPosition, wxDefaultSize,
                     wxDV_SINGLE | wxDV_HORIZ_RULES | wxDV_VERT_RULES | wxCLIP_CHILDREN |
                         wxCLIP_SIBLINGS),
      m_reports(GetConsoleInterface<IReports>()),
      m_formatter(GetConsoleInterface<IFormatter>()),
      m_model(new Model(m_rows, m_order)) {
  SetName("Reports View");
  if (m_reports != nullptr) m_access = m_reports->GetReportAccess();
  AssociateModel(m_model.get());
  const struct {
    int item;
    const char* caption;
    int width;
    wxAlignment align;
  } columns[] = {{CReportRecord::kTime, "Date/Time", 220, wxALIGN_LEFT},
                 {CReportRecord::kStatus, "Status", 150, wxALIGN_LEFT},
                 {CReportRecord::kTemplate, "Report template", 250, wxALIGN_LEFT},
                 {CReportRecord::kFilter, "Filter", 65, wxALIGN_CENTER},
                 {CReportRecord::kRange, "Range", 500, wxALIGN_LEFT},
                 {CReportRecord::kRepeat, "Repeat", 200, wxALIGN_LEFT},
                 {CReportRecord::kMessages, "Messages", 140, wxALIGN_RIGHT},
                 {CReportRecord::kResult, "Result", 250, wxALIGN_LEFT}};
  for (const auto& c : columns) {
    const int flags = wxDATAVIEW_COL_RESIZABLE | wxDATAVIEW_COL_SORTABLE;
    wxDataViewColumn* column = nullptr;
    if (c.item == CReportRecord::kResult) {
      column = new wxDataViewColumn(c.caption, new ResultRenderer(*this),
                                    static_cast<unsigned>(c.item), FromDIP(c.width), c.align,
                                    flags);
      AppendColumn(column);
    } else {
      column = AppendTextColumn(c.caption, static_cast<unsigned>(c.item), wxDATAVIEW_CELL_INERT,
                                FromDIP(c.width), c.align, flags);
      // A text cut by a narrow column says so.
      column->GetRenderer()->EnableEllipsize(wxELLIPSIZE_END);
    }
    if (c.item == CReportRecord::kTime) column->SetSortOrder(true);
    m_baseWidths.push_back(c.item == CReportRecord::kFilter ? 0 : c.width);
  }
  // The columns share the width of the view; the narrow filter column keeps its own.
  Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
    e.Skip();
    FitColumns();
  });

  // The native grid draws nothing over an empty list: the text is a line of the tab above it.
  // UTF-8, as every text of the console: a plain conversion would read it in the C locale.
  m_empty = new wxStaticText(parent, wxID_ANY, ToWx(kEmptyGridText));
  m_empty->SetForegroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT));

  Bind(wxEVT_DATAVIEW_ITEM_CONTEXT_MENU, &CReportsView::OnContextMenu, this);
  Bind(wxEVT_DATAVIEW_SELECTION_CHANGED, [this](wxDataViewEvent&) { Changed(); });
  // Double-click on a row.
  Bind(wxEVT_DATAVIEW_ITEM_ACTIVATED, [this](wxDataViewEvent& e) {
    if (FirstActivation(e.GetItem())) ActivateRow(m_model->RecordOf(e.GetItem()), false);
  });
  GetMainWindow()->Bind(wxEVT_LEFT_DCLICK, &CReportsView::OnDoubleClick, this);
  // The native grid does not sort a virtual list: a click on a header sorts the rows here.
  Bind(wxEVT_DATAVIEW_COLUMN_SORTED, [this](wxDataViewEvent&) { OnSorted(); });
  // A long history comes into the grid a piece at a time, between the window's own events.
  Bind(wxEVT_IDLE, [this](wxIdleEvent& e) {
    e.Skip();
    if (!m_fill) return;
    FillPiece();
    if (m_fill) e.RequestMore();
  });
  GetMainWindow()->Bind(wxEVT_KEY_DOWN, &CReportsView::OnKey, this);
  m_empty->Bind(wxEVT_LEFT_DCLICK, [this](wxMouseEvent&) { OnScheduleReport(); });
  for (int id : {kCmdSchedule, kCmdModify, kCmdCancelOrDelete, kCmdOpen, kCmdReschedule}) {
    Bind(wxEVT_MENU, [this, id](wxCommandEvent&) {
      switch (id) {
        case kCmdSchedule: OnScheduleReport(); break;
        case kCmdModify: OnModifyReport(); break;
        case kCmdCancelOrDelete: OnCancelOrDeleteReport(); break;
        case kCmdOpen: OnOpenReport(); break;
        default: OnRescheduleReport(); break;
      }
    }, id);
  }
}

CReportsView::~CReportsView() {
  // The grid may still ask for rows while it is torn down, after the rows are gone.
  m_fill.reset();
  m_order.clear();
  m_model->Reset(0);
}

void CReportsView::FitColumns() {
  const std::size_t count = m_baseWidths.size();
  if (count == 0 || GetColumnCount() != count) return;
  const int fixed = FromDIP(65);
  // Room for a vertical scroll bar, so that no horizontal one appears with it.
  const int room = GetClientSize().x - fixed - wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, this) -
                   FromDIP(4);
  if (room <= 0) return;
  // Never narrower than its usual content. The result needs its time and the start of the link
  // after it, or the link is out of sight and out of reach. In a view too narrow for all of
  // them the range, the widest, gives up room first, down to its start; narrower still, the view
  // scrolls.
  static constexpr int kMinWidths[] = {125, 105, 135, 0, 85, 330, 100, 230};  // by item
  const int range_floor = FromDIP(140);
  std::vector<int> widths(count, 0);
  std::vector<int> minimums(count, 0);
  int others = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned item = GetColumn(static_cast<unsigned>(i))->GetModelColumn();
    minimums[i] = FromDIP(kMinWidths[item]);
    if (item != CReportRecord::kRange && m_baseWidths[i] != 0) others += minimums[i];
  }
  for (std::size_t i = 0; i < count; ++i)
    if (GetColumn(static_cast<unsigned>(i))->GetModelColumn() == CReportRecord::kRange)
      minimums[i] = std::clamp(room - others, range_floor, minimums[i]);
  int free_room = room;
  int free_share = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (m_baseWidths[i] == 0)
      widths[i] = fixed;
    else
      free_share += m_baseWidths[i];
  }
  // The columns share the room by their widths; one whose share is below its minimum keeps the
  // minimum and the others share what is left, so the columns fill the view exactly whenever
  // their minimums fit in it.
  for (bool held = true; held && free_share > 0;) {
    held = false;
    for (std::size_t i = 0; i < count; ++i) {
      if (m_baseWidths[i] == 0 || widths[i] != 0) continue;
      if (m_baseWidths[i] * std::max(free_room, 0) / free_share >= minimums[i]) continue;
      widths[i] = minimums[i];
      free_room -= minimums[i];
      free_share -= m_baseWidths[i];
      held = true;
    }
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (widths[i] == 0) widths[i] = m_baseWidths[i] * free_room / free_share;
    wxDataViewColumn* column = GetColumn(static_cast<unsigned>(i));
    if (column->GetWidth() != widths[i]) column->SetWidth(widths[i]);
  }
}

void CReportsView::PlaceEmptyText() {
  if (m_empty == nullptr) return;
  const bool empty = m_rows.Count() == 0;
  if (m_empty->IsShown() == empty) return;
  m_empty->Show(empty);
  GetParent()->Layout();
}

bool CReportsView::EmptyTextShown() const { return m_empty != nullptr && m_empty->IsShown(); }

void CReportsView::Changed() {
  if (m_onChange) m_onChange();
}

unsigned CReportsView::RowCount() const { return static_cast<unsigned>(m_rows.Count()); }

const CReportRecord* CReportsView::SelectedRecord() const {
  return m_model->RecordOf(GetSelection());
}

bool CReportsView::Before(std::size_t a, std::size_t b) const {
  const CReportRecord& ra = m_rows.Row(a);
  const CReportRecord& rb = m_rows.Row(b);
  int c = ra.Compare(rb, m_sortItem);
  // Equal rows keep the order of their scheduled times.
  if (c == 0) c = ra.Compare(rb, CReportRecord::kTime);
  return m_sortAscending ? c < 0 : c > 0;
}

std::size_t CReportsView::PositionOfRow(std::size_t row) const {
  for (std::size_t i = 0; i < m_order.size(); ++i)
    if (m_order[i] == row) return i;
  return std::string::npos;
}

int CReportsView::SelectedPosition() const {
  const wxDataViewItem item = GetSelection();
  if (!item.IsOk() || m_model->RecordOf(item) == nullptr) return -1;
  return static_cast<int>(m_model->GetRow(item));
}

const CReportRecord* CReportsView::RecordAt(int position) const {
  if (position < 0) return nullptr;
  return m_model->RecordAt(static_cast<std::size_t>(position));
}

const CReportRecord* CReportsView::RecordOf(const wxDataViewItem& item) const {
  return m_model->RecordOf(item);
}

void CReportsView::SelectPosition(int position) {
  if (const CReportRecord* row = RecordAt(position)) SelectReport(row->Tm());
}

wxPoint CReportsView::ResultOnScreen(int position, bool on_link) const {
  const CReportRecord* row = RecordAt(position);
  if (row == nullptr || row->LinkStart() == std::string::npos) return wxDefaultPosition;
  wxDataViewColumn* column = nullptr;
  for (unsigned i = 0; i < GetColumnCount(); ++i)
    if (GetColumn(i)->GetModelColumn() == CReportRecord::kResult) column = GetColumn(i);
  const wxDataViewItem item = m_model->GetItem(static_cast<unsigned>(position));
  const wxRect cell = column != nullptr ? GetItemRect(item, column) : wxRect();
  if (cell.IsEmpty()) return wxDefaultPosition;
  const std::string& caption = row->GetItem(CReportRecord::kResult).caption;
  const int left = ResultLinkLeft(*this, ToWx(caption.substr(0, row->LinkStart())));
  const int width = GetTextExtent(ToWx(caption.substr(row->LinkStart()))).x;
  // The part in sight: the cell clips the link, the view the cell.
  const int first = std::max(on_link ? cell.x + left : cell.x, 0);
  const int last = std::min({on_link ? cell.x + left + width : cell.x + left - kResultLinkGap,
                             cell.GetRight(), GetClientSize().x - 1});
  if (last - first < 2) return wxDefaultPosition;
  return ClientToScreen(wxPoint((first + last) / 2, cell.y + cell.height / 2));
}

void CReportsView::ShowError(int title_id, const boost::system::error_code& ec,
                             const char* keyword) {
  CErrMessageDlg dlg(ReportsErrorTitle(title_id), ReportsMainWindow());
  dlg.Message = ec.message();
  dlg.SupportKeyword = keyword;
  dlg.DoModal();
}

void CReportsView::UpdateGrid() {
  if (m_reports == nullptr || m_formatter == nullptr) return;
  const auto start = std::chrono::steady_clock::now();
  std::vector<report::Record> loaded;
  auto ch = m_reports->LoadReportRecords(m_ch, m_days, loaded);
  if (!ch) {
    // A lost connection has been told already, by the session; the timer would repeat it.
    if (!IsConnectionError(ch.error()))
      ShowError(22064, ch.error(), "BRD_ERR_LOAD_REPORTS");
    return;
  }
  ApplyLoaded(*ch, std::move(loaded), start);
  // Whoever refreshes at once (a command on a row, the refresh button) finds every row.
  FinishFill();
}

void CReportsView::ApplyLoaded(console::Counter ch, std::vector<report::Record> loaded,
                               std::chrono::steady_clock::time_point start) {
  if (m_formatter == nullptr || ch == m_ch) return;
  m_ch = ch;
  // Into an empty grid the newest row is the one to show. A fill still running is overtaken:
  // this load holds every row it was adding.
  const bool show_newest = m_rows.Count() == 0 || (m_fill && m_fill->show_newest);
  m_fill.reset();
  const std::int64_t selected_tm = SelectedTm();
  const std::int64_t current_tm = CurrentTm();
  ++m_version;
  std::vector<std::size_t> later;
  const CReportRows::Changes changes = m_rows.Merge(loaded, *m_formatter, &later);
  FollowRows(changes, selected_tm, current_tm);
  if (later.empty()) {
    if (show_newest) ShowNewestRow();
    Settle(changes.counts, start, true);
    if (m_onWholeLoad) m_onWholeLoad(std::move(loaded));
    return;
  }
  // The new rows a piece at a time: this one now, the others while the window is idle.
  m_fill.emplace();
  m_fill->loaded = std::move(loaded);
  m_fill->later = std::move(later);
  m_fill->start = start;
  m_fill->show_newest = show_newest;
  FillPiece();
}

void CReportsView::ApplyDelta(console::Counter ch, const ReportDelta& delta,
                              std::chrono::steady_clock::time_point start) {
  if (m_formatter == nullptr) return;
  FinishFill();
  m_ch = ch;
  ++m_version;
  const std::int64_t selected_tm = SelectedTm();
  const std::int64_t current_tm = CurrentTm();
  const CReportRows::Changes changes = m_rows.MergeDelta(delta, *m_formatter);
  FollowRows(changes, selected_tm, current_tm);
  Settle(changes.counts, start, true);
}

void CReportsView::FillPiece() {
  if (!m_fill || m_formatter == nullptr) return;
  Fill& fill = *m_fill;
  // The newest first, a step at a time until the turn is used: the grid opens at them.
  const auto turn = std::chrono::steady_clock::now();
  CReportRows::Changes changes;
  std::size_t appended = 0;
  do {
    const std::size_t take = std::min(kReportsFillStep, fill.later.size());
    const std::vector<std::size_t> step(fill.later.end() - static_cast<std::ptrdiff_t>(take),
                                        fill.later.end());
    fill.later.resize(fill.later.size() - take);
    changes = m_rows.Append(fill.loaded, step, *m_formatter);
    appended += changes.appended;
  } while (!fill.later.empty() && std::chrono::steady_clock::now() - turn < kReportsFillTurn);
  changes.appended = appended;
  // Rows added at the end leave the others where they were: the selection is asked for (which
  // costs the native grid a walk over every row) only when the grid is rebuilt.
  const bool rebuild = RebuildsGrid(appended, m_rows.Count());
  const std::int64_t selected_tm = rebuild ? SelectedTm() : -1;
  const std::int64_t current_tm = rebuild ? CurrentTm() : -1;
  FollowRows(changes, selected_tm, current_tm);
  const bool last = fill.later.empty();
  if (fill.show_newest && (!fill.shown || last)) {
    ShowNewestRow();
    fill.shown = true;
  }
  if (!last) {
    Settle(changes.counts, fill.start, false);
    return;
  }
  std::vector<report::Record> loaded = std::move(fill.loaded);
  const auto start = fill.start;
  m_fill.reset();
  Settle(changes.counts, start, true);
  if (m_onWholeLoad) m_onWholeLoad(std::move(loaded));
  if (m_onFilled) m_onFilled();
}

void CReportsView::FinishFill() {
  while (m_fill) FillPiece();
}

void CReportsView::ShowNewestRow() {
  if (m_order.empty() || GetSelection().IsOk()) return;
  std::size_t newest = 0;
  for (std::size_t i = 1; i < m_order.size(); ++i)
    if (m_rows.Row(m_order[i]).Tm() > m_rows.Row(m_order[newest]).Tm()) newest = i;
  const wxDataViewItem item = m_model->GetItem(static_cast<unsigned>(newest));
  SetCurrentItem(item);
  EnsureVisible(item);
}

std::int64_t CReportsView::SelectedTm() const {
  const CReportRecord* selected = SelectedRecord();
  return selected != nullptr ? selected->Tm() : -1;
}

std::int64_t CReportsView::CurrentTm() const {
  const CReportRecord* current = m_model->RecordOf(GetCurrentItem());
  return current != nullptr ? current->Tm() : -1;
}

void CReportsView::FollowRows(const CReportRows::Changes& changes, std::int64_t selected_tm,
                              std::int64_t current_tm) {
  constexpr std::size_t kNone = std::string::npos;
  const std::size_t before = m_order.size();
  const std::size_t count = m_rows.Count();
  // Each row's number before the merge to its number after it (the merge keeps their order).
  std::vector<std::size_t> renumbered(before, 0);
  {
    std::vector<bool> gone(before, false);
    for (const std::size_t row : changes.removed)
      if (row < before) gone[row] = true;
    std::size_t next = 0;
    for (std::size_t row = 0; row < before; ++row) renumbered[row] = gone[row] ? kNone : next++;
  }
  // The rows placed anew: the new ones, and under another order than the scheduled time (which
  // a refill never changes) the refilled ones too.
  const bool by_time = m_sortItem == CReportRecord::kTime;
  std::vector<bool> moving(count, false);
  std::vector<std::size_t> placed;
  if (!by_time) {
    for (const std::size_t row : changes.changed) {
      if (row >= count) continue;
      moving[row] = true;
      placed.push_back(row);
    }
  }
  for (std::size_t row = count - std::min(changes.appended, count); row < count; ++row)
    placed.push_back(row);
  wxArrayInt deleted;
  std::vector<std::size_t> staying;
  staying.reserve(count);
  for (std::size_t position = 0; position < before; ++position) {
    const std::size_t old_row = m_order[position];
    const std::size_t row = old_row < before ? renumbered[old_row] : kNone;
    if (row == kNone || moving[row])
      deleted.Add(static_cast<int>(position));
    else
      staying.push_back(row);
  }
  std::sort(placed.begin(), placed.end(),
            [this](std::size_t a, std::size_t b) { return Before(a, b); });
  // The new order: the staying rows keep theirs, the placed ones go where they sort.
  std::vector<std::size_t> inserted_at;
  inserted_at.reserve(placed.size());
  m_order.clear();
  m_order.reserve(count);
  for (std::size_t i = 0, j = 0; i < staying.size() || j < placed.size();) {
    if (j == placed.size() || (i < staying.size() && !Before(placed[j], staying[i]))) {
      m_order.push_back(staying[i++]);
    } else {
      inserted_at.push_back(m_order.size());
      m_order.push_back(placed[j++]);
    }
  }
  if (RebuildsGrid(deleted.size() + placed.size(), count)) {
    // Most of the rows at once: one rebuild, then the selection by scheduled time.
    m_model->Reset(static_cast<unsigned>(count));
  } else {
    if (!deleted.empty()) m_model->RowsDeleted(deleted);
    // In increasing position, each where the rows before it already are.
    for (const std::size_t at : inserted_at) {
      if (at >= m_model->GetCount())
        m_model->RowAppended();
      else
        m_model->RowInserted(static_cast<unsigned>(at));
    }
    if (by_time && !changes.changed.empty()) {
      std::vector<std::size_t> position(count, 0);
      for (std::size_t i = 0; i < m_order.size(); ++i) position[m_order[i]] = i;
      for (const std::size_t row : changes.changed)
        if (row < count) m_model->RowChanged(static_cast<unsigned>(position[row]));
    }
  }
  // A selected or current row that was placed anew is found again by its scheduled time.
  if (current_tm != -1 && CurrentTm() != current_tm) {
    if (const std::size_t row = m_rows.Find(current_tm); row != kNone)
      SetCurrentItem(m_model->GetItem(static_cast<unsigned>(PositionOfRow(row))));
  }
  if (selected_tm != -1 && SelectedTm() != selected_tm) {
    if (const std::size_t row = m_rows.Find(selected_tm); row != kNone)
      Select(m_model->GetItem(static_cast<unsigned>(PositionOfRow(row))));
  }
}

void CReportsView::Settle(const ReportCounts& counts, std::chrono::steady_clock::time_point start,
                          bool finished) {
  PlaceEmptyText();
  m_statusText = ReportSummaryText(counts, *m_formatter);
  // While a fill runs the status pane follows the count by its timer; the toolbar, which asks
  // for the selection, waits for the end.
  if (!finished) return;
  m_lastDurationMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now() - start)
                         .count();
  m_lastUpdate = static_cast<std::int64_t>(::time(nullptr));
  Changed();
}

void CReportsView::OnSorted() {
  const wxDataViewColumn* column = GetSortingColumn();
  const int item = column != nullptr ? static_cast<int>(column->GetModelColumn())
                                     : static_cast<int>(CReportRecord::kTime);
  const bool ascending = column == nullptr || column->IsSortOrderAscending();
  if (item == m_sortItem && ascending == m_sortAscending) return;
  m_sortItem = item;
  m_sortAscending = ascending;
  const std::int64_t selected_tm = SelectedTm();
  const std::int64_t current_tm = CurrentTm();
  std::stable_sort(m_order.begin(), m_order.end(),
                   [this](std::size_t a, std::size_t b) { return Before(a, b); });
  // As many rows as before: the grid draws the rows in sight again from the new order, and the
  // selection follows its row.
  if (current_tm != -1) {
    if (const std::size_t row = m_rows.Find(current_tm); row != std::string::npos)
      SetCurrentItem(m_model->GetItem(static_cast<unsigned>(PositionOfRow(row))));
  }
  if (selected_tm != -1) {
    if (const std::size_t row = m_rows.Find(selected_tm); row != std::string::npos) {
      const wxDataViewItem item_of_row =
          m_model->GetItem(static_cast<unsigned>(PositionOfRow(row)));
      Select(item_of_row);
      EnsureVisible(item_of_row);
    }
  }
  Refresh();
  Changed();
}

bool CReportsView::IsCommandEnabled(int id) const {
  const CReportRecord* row = SelectedRecord();
  const int status = row != nullptr ? row->Status() : -1;
  switch (id) {
    case kCmdSchedule: return m_access.can_schedule;
    case kCmdModify: return row != nullptr && m_access.can_modify && IsPending(status);
    // A report being generated can be neither cancelled nor deleted.
    case kCmdCancelOrDelete:
      return row != nullptr && m_access.can_delete && status != report::kStatusRunning;
    case kCmdOpen: return row != nullptr && status == report::kStatusGenerated;
    case kCmdReschedule:
      return row != nullptr && m_access.can_schedule && status >= 3 && status <= 5;
    default: return false;
  }
}

std::string CReportsView::CancelOrDeleteCaption() const {
  const CReportRecord* row = SelectedRecord();
  return row != nullptr && IsPending(row->Status()) ? kCancelCaption : kDeleteCaption;
}

void CReportsView::SelectReport(std::int64_t tm) {
  const std::size_t row = m_rows.Find(tm);
  if (row == std::string::npos) return;
  const std::size_t position = PositionOfRow(row);
  if (position == std::string::npos) return;
  const wxDataViewItem item = m_model->GetItem(static_cast<unsigned>(position));
  UnselectAll();
  Select(item);
  SetCurrentItem(item);
  EnsureVisible(item);
  Changed();
}

void CReportsView::OnScheduleReport() {
  if (m_reports == nullptr) return;
  report::Request request;
  {
    CReportDlg dlg(ReportsMainWindow(), 0);
    if (dlg.DoModal() != wxID_OK) return;
    request = dlg.request;
  }
  auto tm = m_reports->ScheduleReport(request);
  if (!tm) {
    ShowError(22092, tm.error(), "BRD_ERR_SCHEDULE_REPORT");
    return;
  }
  UpdateGrid();
  SelectReport(*tm);
}

void CReportsView::OnModifyReport() {
  const CReportRecord* row = SelectedRecord();
  if (row == nullptr || m_reports == nullptr) return;
  const std::int64_t row_tm = row->Tm();
  report::Request request;
  {
    CReportDlg dlg(ReportsMainWindow(), 2);
    dlg.request = row->Record().Request;
    if (dlg.DoModal() != wxID_OK) return;
    request = dlg.request;
  }
  auto tm = m_reports->ModifyReport(row_tm, request);
  if (!tm) {
    ShowError(22092, tm.error(), "BRD_ERR_MODIFY_REPORT");
    UpdateGrid();
    return;
  }
  UpdateGrid();
  SelectReport(*tm);
}

void CReportsView::OnRescheduleReport() {
  const CReportRecord* row = SelectedRecord();
  if (row == nullptr || m_reports == nullptr) return;
  report::Request request = row->Record().Request;
  // The row's time as the session's wall clock shows it.
  const auto at = std::chrono::floor<std::chrono::seconds>(row->Record().Tm);
  IManager* manager = GetConsoleInterface<IManager>();
  const date::time_zone* zone = manager != nullptr ? manager->GetTimeZone() : nullptr;
  if (zone != nullptr)
    request.at = report::Request::LocalTime(zone->to_local(at).time_since_epoch());
  else
    request.at = report::Request::LocalTime(at.time_since_epoch());
  {
    CReportDlg dlg(ReportsMainWindow(), 1);
    dlg.request = request;
    if (dlg.DoModal() != wxID_OK) return;
    request = dlg.request;
  }
  auto tm = m_reports->ScheduleReport(request);
  if (!tm) {
    ShowError(22092, tm.error(), "BRD_ERR_RESCHEDULE_REPORT");
    return;
  }
  UpdateGrid();
  SelectReport(*tm);
}

void CReportsView::OnCancelOrDeleteReport() {
  const CReportRecord* row = SelectedRecord();
  if (row == nullptr) return;
  if (IsPending(row->Status()))
    CancelSelectedReport();
  else if (row->Status() != report::kStatusRunning)
    DeleteSelectedReport();
}

namespace {

bool ReportsConfirm() {
  IConsole* app = GetConsole();
  if (app == nullptr) return false;
  return app->MessageBox("Are you sure you want to cancel or delete this report?",
                         "Confirmation Required", wxOK | wxCANCEL | wxICON_WARNING) == wxID_OK;
}

}  // namespace

void CReportsView::FocusAfterRemoval(int position, int count) {
  // The row that took the acted-on row's place, or the one before when it was the last.
  const int target = position + 1 == count ? position - 1 : position;
  if (target < 0) return;
  SelectPosition(std::min(target, static_cast<int>(m_rows.Count()) - 1));
}

void CReportsView::CancelSelectedReport() {
  const CReportRecord* row = SelectedRecord();
  if (row == nullptr || m_reports == nullptr) return;
  const int position = SelectedPosition();
  const int count = static_cast<int>(m_rows.Count());
  const std::int64_t tm = row->Tm();
  if (!ReportsConfirm()) return;
  if (auto done = m_reports->CancelReport(tm); !done) {
    ShowError(22090, done.error(), "BRD_ERR_CANCEL_REPORT");
    return;
  }
  UpdateGrid();
  FocusAfterRemoval(position, count);
}

void CReportsView::DeleteSelectedReport() {
  const CReportRecord* row = SelectedRecord();
  if (row == nullptr || m_reports == nullptr) return;
  const int position = SelectedPosition();
  const int count = static_cast<int>(m_rows.Count());
  const std::int64_t tm = row->Tm();
  // A canceled row has no file; any other finished row's info names it.
  if (row->Status() != report::kStatusCancelled) {
    if (auto path = ReportFilePath(row->Record().Info); !path) {
      ShowError(22091, path.error(), "BRD_ERR_DELETE_REPORT");
      return;
    }
  }
  const bool has_file = row->Status() == report::kStatusGenerated;
  if (!ReportsConfirm()) return;
  if (auto done = m_reports->DeleteReport(tm, has_file); !done) {
    ShowError(22091, done.error(), "BRD_ERR_DELETE_REPORT");
    return;
  }
  UpdateGrid();
  FocusAfterRemoval(position, count);
}

void CReportsView::OnOpenReport() {
  const CReportRecord* row = SelectedRecord();
  if (row == nullptr || m_reports == nullptr) return;
  auto path = ReportFilePath(row->Record().Info);
  if (!path) {
    ShowError(22084, path.error(), "BRD_ERR_OPEN_REPORT");
    return;
  }
  if (auto opened = m_reports->OpenReport(row->Tm(), *path); !opened)
    ShowError(22084, opened.error(), "BRD_ERR_OPEN_REPORT");
}

std::unique_ptr<wxMenu> CReportsView::MakeContextMenu(const CReportRecord* row) const {
  auto menu = std::make_unique<wxMenu>();
  const int status = row != nullptr ? row->Status() : -1;
  if (status == report::kStatusGenerated) menu->Append(kCmdOpen, ToWx("\xF0\x9F\x97\x81 Open Report"));
  if (row != nullptr && m_access.can_modify && IsPending(status))
    menu->Append(kCmdModify, ToWx("\xE2\x9C\x8E Edit..."));
  if (row != nullptr && m_access.can_schedule && status >= 3 && status <= 5)
    menu->Append(kCmdReschedule, ToWx("\xE2\x86\xBB Reschedule..."));
  if (row != nullptr && m_access.can_delete && status != report::kStatusRunning)
    menu->Append(kCmdCancelOrDelete,
                 ToWx(IsPending(status) ? "\xE2\x8A\x98 Cancel" : "\xE2\x9D\x8C Delete"));
  if (m_access.can_schedule) {
    if (menu->GetMenuItemCount() > 0) menu->AppendSeparator();
    menu->Append(kCmdSchedule, ToWx("\xE2\x9E\x95 Schedule New Report..."));
  }
  if (menu->GetMenuItemCount() == 0) return nullptr;
  return menu;
}

void CReportsView::OnContextMenu(wxDataViewEvent& event) {
  const CReportRecord* row = m_model->RecordOf(event.GetItem());
  if (row != nullptr) {
    UnselectAll();
    Select(event.GetItem());
    SetCurrentItem(event.GetItem());
    Changed();
  }
  std::unique_ptr<wxMenu> menu = MakeContextMenu(row);
  if (menu) PopupMenu(menu.get());
}

void CReportsView::ActivateRow(const CReportRecord* row, bool empty_space_schedules) {
  if (row == nullptr) {
    if (empty_space_schedules) OnScheduleReport();
    return;
  }
  if (IsPending(row->Status()))
    OnModifyReport();
  else if (row->Status() == report::kStatusGenerated)
    OnOpenReport();
}

void CReportsView::OnDoubleClick(wxMouseEvent& event) {
  wxDataViewItem item;
  wxDataViewColumn* column = nullptr;
  // The event's position is relative to the native list below the header, the hit test's to
  // the control: the pointer's place serves both.
  (void)event;
  HitTest(ScreenToClient(wxGetMousePosition()), item, column);
  if (!item.IsOk()) {
    OnScheduleReport();
    return;
  }
  // Acted on already: as the native grid's activation, or by the link under the first click.
  if (!FirstActivation(item)) return;
  // The row itself, as the native grid does not always report the activation.
  UnselectAll();
  Select(item);
  SetCurrentItem(item);
  Changed();
  ActivateRow(m_model->RecordOf(item), false);
}

bool CReportsView::FirstActivation(const wxDataViewItem& item) {
  const auto now = std::chrono::steady_clock::now();
  const int dclick_ms = wxSystemSettings::GetMetric(wxSYS_DCLICK_MSEC, this);
  const std::chrono::milliseconds dclick(dclick_ms > 0 ? dclick_ms : 500);
  const bool repeat = item.IsOk() && item == m_activatedItem && now - m_activatedAt <= dclick;
  m_activatedItem = item;
  m_activatedAt = now;
  return !repeat;
}

void CReportsView::OnKey(wxKeyEvent& event) {
  switch (event.GetKeyCode()) {
    case WXK_INSERT:
    case WXK_NUMPAD_INSERT: OnScheduleReport(); return;
    case WXK_DELETE:
    case WXK_NUMPAD_DELETE: OnCancelOrDeleteReport(); return;
    // Here rather than through the grid's activation, which the native grid does not send
    // for Enter.
    case WXK_RETURN:
    case WXK_NUMPAD_ENTER: ActivateRow(SelectedRecord(), false); return;
    default: event.Skip();
  }
}

// ---- The tab ----

CReportsFrame::CReportsFrame(wxWindow* parent)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
              wxTAB_TRAVERSAL | wxCLIP_CHILDREN | wxCLIP_SIBLINGS),
      m_manager(GetConsoleInterface<IManager>()),
      m_formatter(GetConsoleInterface<IFormatter>()),
      m_timer(this, kTimerId),
      m_paneTimer(this, kReportsPaneTimerId) {
  SetName("Reports Toolbar");
  // A narrow window wraps the controls to a second row rather than cutting the last ones off.
  auto* bar = new wxWrapSizer(wxHORIZONTAL);
  auto add_button = [&](int id, const char* caption, const char* tip, bool group) {
    auto* button = new wxButton(this, id, ToWx(caption), wxDefaultPosition, wxDefaultSize,
                                wxBU_EXACTFIT);
    button->SetToolTip(ToWx(tip));
    if (group) bar->AddSpacer(FromDIP(12));
    bar->Add(button, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, FromDIP(2));
    m_buttons.push_back(button);
  };
  add_button(kIdHelp, "\xE2\x9D\x93", "Open the help page", false);
  add_button(CReportsView::kCmdSchedule, "\xE2\x9E\x95 Schedule New Report... ",
             "Schedule a new syslog report", true);
  add_button(CReportsView::kCmdModify, "\xE2\x9C\x8E Edit... ",
             "Modify the syslog filter or report template. To change other parameters, "
             "schedule a new report.", false);
  add_button(CReportsView::kCmdReschedule, "\xE2\x86\xBB Reschedule... ",
             "Schedule the selected report again.", false);
  add_button(CReportsView::kCmdCancelOrDelete, kDeleteCaption,
             "Delete generated report files and the report history entry.", false);
  // The label goes to a second row with its list, never without it.
  auto* range = new wxBoxSizer(wxHORIZONTAL);
  range->Add(new wxStaticText(this, wxID_ANY, "Show reports for: "), 0, wxALIGN_CENTER_VERTICAL);
  m_range = new wxChoice(this, kIdRange, wxDefaultPosition, wxSize(FromDIP(180), -1));
  for (const ReportsRange& r : kReportsRanges) m_range->Append(r.text);
  m_range->SetToolTip("Incremental update interval");
  range->Add(m_range, 0, wxALIGN_CENTER_VERTICAL);
  bar->AddSpacer(FromDIP(12));
  bar->Add(range, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, FromDIP(2));
  add_button(CReportsView::kCmdOpen, "\xF0\x9F\x97\x81 Open Report ",
             "Open the generated report file.", true);

  m_view = new CReportsView(this);
  m_status = new CTabStatusBar(this, wxSTB_SHOW_TIPS | wxSTB_ELLIPSIZE_END);
  const int widths[] = {FromDIP(20), -1, FromDIP(260), FromDIP(320)};
  m_status->SetFieldsCount(4, widths);
  const std::string zone = m_formatter != nullptr ? m_formatter->GetTimeZoneName() : "";
  m_status->SetStatusText(ToWx("Time zone: " + zone), 2);

  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(bar, 0, wxEXPAND | wxALL, FromDIP(3));
  top->Add(m_view->EmptyLabel(), 0, wxEXPAND | wxALL, FromDIP(6));
  top->Add(m_view, 1, wxEXPAND);
  top->Add(m_status, 0, wxEXPAND);
  SetSizer(top);

  // The stored range; the first item when none is stored or it is not a valid index.
  int index = 0;
  if (m_manager != nullptr) {
    const json::value pref = m_manager->GetPreference(kPreference);
    if (const json::object* o = pref.if_object()) {
      if (const json::value* h = o->if_contains("history"); h != nullptr && h->is_int64() &&
                                                             h->get_int64() >= 0 &&
                                                             h->get_int64() < 7)
        index = static_cast<int>(h->get_int64());
    }
  }
  m_range->SetSelection(index);
  // Open from now on: the next connection brings the tab back until the user closes it, a
  // disconnect (which closes every tab) included.
  StorePreference(true);

  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    if (m_manager != nullptr) (void)m_manager->ShowHelp("ui-reports-tab");
  }, kIdHelp);
  for (int id : {CReportsView::kCmdSchedule, CReportsView::kCmdModify,
                 CReportsView::kCmdCancelOrDelete, CReportsView::kCmdOpen,
                 CReportsView::kCmdReschedule}) {
    Bind(wxEVT_BUTTON, [this, id](wxCommandEvent&) {
      if (!m_view->IsCommandEnabled(id)) return;
      wxCommandEvent command(wxEVT_MENU, id);
      m_view->GetEventHandler()->ProcessEvent(command);
    }, id);
  }
  m_range->Bind(wxEVT_CHOICE, [this](wxCommandEvent& e) { OnRangeChange(e.GetSelection()); });
  Bind(wxEVT_TIMER, [this](wxTimerEvent&) { OnRefreshTimer(); }, kTimerId);
  Bind(wxEVT_TIMER, [this](wxTimerEvent&) { UpdateStatusPanes(); }, kReportsPaneTimerId);
  Bind(EVT_BRD_TAB_USER_CLOSE, [this](wxCommandEvent& e) {
    StorePreference(false);
    e.Skip();
  });
  m_view->SetOnChange([this] { UpdateCommands(); });
  m_view->SetOnWholeLoad([this](std::vector<report::Record>&& records) {
    // Newer than a periodic load still running, whose outcome is then dropped.
    const std::uint64_t load = ++m_load;
    {
      std::lock_guard lock(m_loadShared->mutex);
      m_loadShared->last = std::move(records);
      m_loadShared->last_load = load;
    }
    m_applied = load;
    m_appliedVersion = m_view->Version();
  });
  m_view->SetOnFilled([this] {
    UpdateCommands();
    if (m_front && !m_loading && !m_timer.IsRunning()) m_timer.StartOnce(kRefreshMs);
  });
  if (auto* book = wxDynamicCast(parent, wxAuiNotebook)) {
    m_notebook = book;
    book->Bind(wxEVT_AUINOTEBOOK_PAGE_CHANGED, &CReportsFrame::OnPageChanged, this);
  }
  UpdateCommands();
}

CReportsFrame::~CReportsFrame() {
  {
    std::lock_guard lock(m_loadShared->mutex);
    m_loadShared->alive = false;
  }
  m_timer.Stop();
  m_paneTimer.Stop();
  if (m_notebook != nullptr)
    m_notebook->Unbind(wxEVT_AUINOTEBOOK_PAGE_CHANGED, &CReportsFrame::OnPageChanged, this);
}

int CReportsFrame::DaysOfRange(int index) {
  if (index < 0 || index >= static_cast<int>(std::size(kReportsRanges))) return 3;
  return kReportsRanges[index].days;
}

wxButton* CReportsFrame::Button(int id) const {
  for (wxButton* button : m_buttons)
    if (button->GetId() == id) return button;
  return nullptr;
}

void CReportsFrame::OnPageChanged(wxBookCtrlEvent& event) {
  event.Skip();
  auto* book = static_cast<wxAuiNotebook*>(m_notebook);
  if (book->GetCurrentPage() == this)
    ActivateFrame();
  else
    DeactivateFrame();
}

void CReportsFrame::ActivateFrame() {
  m_activated = true;
  m_front = true;
  m_paneTimer.Start(1000);
  LoadNow();
}

void CReportsFrame::DeactivateFrame() {
  m_front = false;
  m_loadAgain = false;
  ++m_load;  // a load still running is not shown
  m_timer.Stop();
  m_paneTimer.Stop();
}

void CReportsFrame::OnRefreshTimer() {
  // Its outcome, or the end of its fill, starts the timer again.
  if (m_loading || m_view->IsFilling()) return;
  if (!StartLoad()) RefreshReports();
}

void CReportsFrame::LoadNow() {
  m_timer.Stop();
  // The range chosen is the one every refresh from now on asks for, the rows' own included.
  m_view->SetDays(DaysOfRange(m_range->GetSelection()));
  if (m_loading) {
    // The running load is dropped when it ends, and this one starts then.
    ++m_load;
    m_loadAgain = true;
    return;
  }
  if (!StartLoad()) RefreshReports();
}

bool CReportsFrame::StartLoad() {
  IReports* reports = GetConsoleInterface<IReports>();
  IReports::RecordsLoader loader =
      reports != nullptr ? reports->MakeReportRecordsLoader() : IReports::RecordsLoader();
  if (!loader) return false;
  UpdateTitle();
  const int days = DaysOfRange(m_range->GetSelection());
  m_view->SetDays(days);
  const std::uint64_t load = ++m_load;
  // The delta is taken against the last periodic load while the rows hold it.
  const std::uint64_t base = m_view->Version() == m_appliedVersion ? m_applied : 0;
  m_loading = true;
  std::thread([this, loader = std::move(loader), days, load, base, shared = m_loadShared] {
    // Shared, so that handing the rows to the UI thread copies none of them.
    auto loaded = std::make_shared<Loaded>();
    loaded->start = std::chrono::steady_clock::now();
    std::vector<report::Record> records;
    try {
      // The whole list each time, so that a running report's progress shows.
      loaded->ch = loader(-1, days, records);
    } catch (const std::exception& e) {
      spdlog::warn("[Reports] Loading the report history failed: {}", e.what());
      loaded->ch = make_error_code(boost::system::errc::io_error);
    }
    std::lock_guard lock(shared->mutex);
    if (!shared->alive) return;
    if (loaded->ch) {
      if (shared->last_load != 0 && shared->last_load == base)
        loaded->delta = DiffReportLoads(shared->last, records);
      if (loaded->delta) {
        shared->last = std::move(records);
        shared->last_load = load;
      } else {
        loaded->records = std::move(records);  // kept once merged (SetOnWholeLoad)
      }
    }
    CallAfter([this, load, loaded] { OnLoaded(load, *loaded); });
  }).detach();
  return true;
}

void CReportsFrame::OnLoaded(std::uint64_t load, Loaded& loaded) {
  m_loading = false;
  // The tab went behind, the range changed or the user refreshed meanwhile: that decided.
  if (load != m_load || !m_front) {
    if (m_front && std::exchange(m_loadAgain, false)) {
      LoadNow();
      return;
    }
    if (m_front && !m_timer.IsRunning()) m_timer.StartOnce(kRefreshMs);
    return;
  }
  if (!loaded.ch) {
    // A lost connection is noticed by the session's own check; anything else is shown as the
    // refresh shows it.
    if (IsConnectionError(loaded.ch.error()))
      m_timer.StartOnce(kRefreshMs);
    else
      RefreshReports();
    return;
  }
  if (loaded.delta) {
    m_view->ApplyDelta(*loaded.ch, *loaded.delta, loaded.start);
    m_applied = load;
    m_appliedVersion = m_view->Version();
  } else {
    m_view->SetCounter(-1);
    m_view->ApplyLoaded(*loaded.ch, std::move(loaded.records), loaded.start);
  }
  UpdateCommands();
  // A load that fills the grid in pieces starts the timer at its end (SetOnFilled).
  if (!m_view->IsFilling()) m_timer.StartOnce(kRefreshMs);
}

void CReportsFrame::RefreshReports() {
  m_timer.Stop();
  ++m_load;  // a periodic load still running is older than this one
  wxBusyCursor wait;
  UpdateTitle();
  m_view->SetDays(DaysOfRange(m_range->GetSelection()));
  // The whole list each time, so that a running report's progress shows.
  m_view->SetCounter(-1);
  m_view->UpdateGrid();
  UpdateCommands();
  m_timer.StartOnce(kRefreshMs);
}

void CReportsFrame::OnRangeChange(int index) {
  if (index >= 0 && index < static_cast<int>(m_range->GetCount()) &&
      m_range->GetSelection() != index)
    m_range->SetSelection(index);
  // Before the first activation only the choice is kept; the first refresh asks for it.
  if (m_activated) LoadNow();
  StorePreference(true);
}

void CReportsFrame::StorePreference(bool open) {
  if (m_manager == nullptr) return;
  json::object pref;
  pref["open"] = open;
  pref["history"] = std::max(0, m_range->GetSelection());
  (void)m_manager->SetPreference(kPreference, pref);
}

void CReportsFrame::UpdateTitle() {
  std::string title = kTitle;
  if (IServer* server = GetConsoleInterface<IServer>()) {
    const json::value& status = server->GetLastStatus();
    const json::object* o = status.if_object();
    const json::value* s = o != nullptr ? o->if_contains("server") : nullptr;
    const json::value* e = s != nullptr && s->is_object() ? s->as_object().if_contains("e")
                                                          : nullptr;
    // The server's status record writes the report engine's state as 1 or 0.
    const bool stopped = e != nullptr && ((e->is_bool() && !e->get_bool()) ||
                                          (e->is_int64() && e->get_int64() == 0) ||
                                          (e->is_uint64() && e->get_uint64() == 0));
    if (stopped) title += " [Stopped]";
  }
  auto* book = wxDynamicCast(m_notebook, wxAuiNotebook);
  if (book == nullptr) return;
  const int index = book->GetPageIndex(this);
  if (index == wxNOT_FOUND) return;
  if (FromWx(book->GetPageText(static_cast<std::size_t>(index))) != title)
    book->SetPageText(static_cast<std::size_t>(index), ToWx(title));
}

void CReportsFrame::UpdateCommands() {
  for (int id : {CReportsView::kCmdSchedule, CReportsView::kCmdModify,
                 CReportsView::kCmdCancelOrDelete, CReportsView::kCmdOpen,
                 CReportsView::kCmdReschedule}) {
    wxButton* button = Button(id);
    if (button == nullptr) continue;
    button->Enable(m_view->IsCommandEnabled(id));
  }
  if (wxButton* button = Button(CReportsView::kCmdCancelOrDelete)) {
    const wxString caption = ToWx(m_view->CancelOrDeleteCaption());
    if (button->GetLabel() != caption) {
      button->SetLabel(caption);
      Layout();
    }
  }
  UpdateStatusPanes();
}

std::string CReportsFrame::UpdatePaneText() const {
  std::string ago = "\xE2\x80\x94";
  if (m_view->LastUpdate() != 0 && m_formatter != nullptr)
    ago = m_formatter->FormatDuration(
        std::max<std::int64_t>(0, static_cast<std::int64_t>(::time(nullptr)) -
                                      m_view->LastUpdate()),
        1);
  const std::string ms = m_formatter != nullptr
                             ? m_formatter->FormatNumber(m_view->LastDurationMs())
                             : std::to_string(m_view->LastDurationMs());
  return fmt::format("{}: {} {} ({} {})", "Tab updated", ago, "ago", ms, "ms");
}

void CReportsFrame::UpdateStatusPanes() {
  m_status->SetStatusText(ToWx(m_view->StatusText()), 1);
  m_status->SetStatusText(ToWx(UpdatePaneText()), 3);
}

void RegisterReportsTab() {
  RegisterTabKind(TabKind::kReports, [](wxWindow* parent, const view::Tab*) -> wxWindow* {
    return new CReportsFrame(parent);
  });
}
