/*
 * Fills a grid with diagnostic records from a service's log files and keeps it current while the
 * newest file is selected. Refreshes pass through OnRefresh: UpdateLogList settles which file key
 * is selected, UpdateLogRecords loads that file's records into the shared CLogDoc, and
 * CLogView::OnUpdate resets the row count. The grid's model then reads its cells straight from
 * that document. For this reason a change to the document's records, visible list or show-all mode
 * has to be followed by OnUpdate before the grid is used again.
 */
#include "Manager/app/status/log_tab_frame.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>

#include <fmt/format.h>
#include <wx/aui/auibook.h>
#include <wx/button.h>
#include <wx/clipbrd.h>
#include <wx/combobox.h>
#include <wx/filedlg.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/tglbtn.h>
#include <wx/wrapsizer.h>

#include "Manager/RemoteConnection/remote_connection.h"
#include "Manager/app/base/console.h"
#include "Manager/app/base/err_message_dlg.h"
#include "Manager/app/base/tab_status_bar.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/common/formatter.h"
#include "Manager/shell/interfaces.h"

// What differs between the two tabs. `collector` picks the interface that is called and the format
// of the list entries; the rest are ids, texts and sizes.
struct CLogTabFrame::Kind {
  bool collector;
  const char* toolbar_name;
  int combo_width;
  int timer_id;
  const char* help_topic;
  const char* default_file;
};

// The frame keeps only a reference to its Kind, so these objects must outlive every tab; static
// storage sees to that.
const CLogTabFrame::Kind CLogTabFrame::kCollectorKind{
    true, "Collector Log Toolbar", 360, 446, "ui-toolbar-collector-log", "collector.log"};
const CLogTabFrame::Kind CLogTabFrame::kServerKind{
    false, "Server Log Toolbar", 260, 447, "ui-toolbar-server-log", "server.log"};

namespace {

constexpr char kLoadErrorTitle[] = "Unable to Load Diagnostic Records";
constexpr char kSaveErrorTitle[] = "Unable to Save Diagnostic Records";
constexpr char kNeverStarted[] = "<never started>";
// Differs from both refresh timer ids, because the two timers of a tab send their events to the
// same window and are told apart by id alone.
constexpr int kPaneTimerId = 448;

struct LevelLook {
  const char* name;
  wxColour text;  // invalid: the default
  wxColour back;
};

// Maps a record's level letter to its caption and colours. An unknown letter gives an empty
// caption and the default colours, so the record is still shown.
LevelLook LookOf(char level) {
  switch (level) {
    case 'C': return {"Critical", wxColour(250, 250, 250), wxColour(220, 0, 0)};
    case 'E': return {"Error", wxColour(220, 0, 0), wxColour(250, 230, 230)};
    case 'W': return {"Warning", wxColour(220, 0, 80), wxNullColour};
    case 'I': return {"Info", wxNullColour, wxNullColour};
    case 'D': return {"Debug", wxColour(140, 140, 140), wxNullColour};
    case 'T': return {"Trace", wxColour(170, 170, 170), wxNullColour};
    default: return {"", wxNullColour, wxNullColour};
  }
}

// Calling rfind with position 0 tests only the start of the text, so a marker further inside a
// message does not count.
bool IsStartOrStop(const std::string& text) {
  return text.rfind(">>> ", 0) == 0 || text.rfind("<<< ", 0) == 0;
}

// Null when there is no console; the dialogs here then open without a parent.
wxWindow* MainWindow() {
  IConsole* app = GetConsole();
  return app != nullptr ? app->MainFrame() : nullptr;
}

}  // namespace

// ---- The grid ----

// Answers every cell from the document, so the grid keeps no per-row data.
class CLogView::Model : public wxDataViewVirtualListModel {
 public:
  // Starts with no rows. The count changes only through Reset in CLogView::OnUpdate, not by itself
  // when the document grows.
  explicit Model(const CLogDoc& doc) : wxDataViewVirtualListModel(0), m_doc(doc) {}

  unsigned GetColumnCount() const override { return 4; }
  wxString GetColumnType(unsigned) const override { return "string"; }

  void GetValueByRow(wxVariant& value, unsigned row, unsigned col) const override {
    // The model's count can lag behind the document until the next Reset, so a row past the
    // document's end gets an empty text instead of an index out of range.
    if (row >= m_doc.RowCount()) {
      value = wxString();
      return;
    }
    // A row is not a record index while records are filtered out; RecordOfRow translates it for
    // the current mode.
    const logs::Record& r = m_doc.m_records[m_doc.RecordOfRow(row)];
    switch (col) {
      case 0: value = wxString(LookOf(r.level).name); break;
      case 1: value = ToWx(r.time); break;
      case 2: value = ToWx(r.tag); break;
      default: value = ToWx(r.message); break;
    }
  }

  // Returns true only when some attribute was set; false leaves the cell in the default look.
  // Colours apply to all four cells of a row, bold only to the message of a start or stop record.
  bool GetAttrByRow(unsigned row, unsigned col, wxDataViewItemAttr& attr) const override {
    if (row >= m_doc.RowCount()) return false;
    const logs::Record& r = m_doc.m_records[m_doc.RecordOfRow(row)];
    const LevelLook look = LookOf(r.level);
    bool any = false;
    if (look.text.IsOk()) {
      attr.SetColour(look.text);
      any = true;
    }
    if (look.back.IsOk()) {
      attr.SetBackgroundColour(look.back);
      any = true;
    }
    if (col == 3 && IsStartOrStop(r.message)) {
      attr.SetBold(true);
      any = true;
    }
    return any;
  }

  // Refuses every edit: the cells only mirror the log.
  bool SetValueByRow(const wxVariant&, unsigned, unsigned) override { return false; }

 private:
  const CLogDoc& m_doc;
};

CLogView::CLogView(wxWindow* parent, CLogDoc& doc)
    : wxDataViewCtrl(parent, kIdGrid, wxDefaultPosition, wxDefaultSize,
                     wxDV_MULTIPLE | wxDV_HORIZ_RULES | wxDV_VERT_RULES),
      m_doc(doc),
      m_model(new Model(doc)) {
  // The control takes its own reference to the model, while m_model holds the one from `new`, so
  // neither has to be deleted by hand.
  AssociateModel(m_model.get());
  const struct {
    const char* caption;
    int width;
    bool sortable;
  } columns[] = {{"Level", 110, false},
                 {"Timestamp (ISO Format)", 320, true},
                 {"Component", 250, false},
                 {"Diagnostic record", 700, false}};
  for (unsigned i = 0; i < 4; ++i) {
    wxDataViewColumn* column = AppendTextColumn(
        columns[i].caption, i, wxDATAVIEW_CELL_INERT, FromDIP(columns[i].width), wxALIGN_LEFT,
        wxDATAVIEW_COL_RESIZABLE);
    // The rows stay in file order: the header marks the column without re-sorting them.
    (void)column;
  }
  Bind(wxEVT_DATAVIEW_ITEM_CONTEXT_MENU, &CLogView::OnContextMenu, this);
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { CopySelection(); }, kCmdCopy);
  // Both shortcuts send the same command as the context menu's entry, so all copying goes through
  // CopySelection.
  wxAcceleratorEntry keys[] = {{wxACCEL_CTRL, 'C', kCmdCopy},
                               {wxACCEL_CTRL, WXK_INSERT, kCmdCopy}};
  SetAcceleratorTable(wxAcceleratorTable(2, keys));
}

// Defined here because releasing m_model needs the complete Model, which the header only declares.
CLogView::~CLogView() = default;

unsigned CLogView::RowCount() const { return m_model->GetCount(); }

wxDataViewItem CLogView::ItemOfRow(unsigned row) const { return m_model->GetItem(row); }

std::vector<std::size_t> CLogView::SelectedRows() const {
  wxDataViewItemArray items;
  GetSelections(items);
  std::vector<std::size_t> rows;
  rows.reserve(items.size());
  for (const wxDataViewItem& item : items) rows.push_back(m_model->GetRow(item));
  return rows;
}

// Gives a record index, not a row, so the value keeps its meaning when the filter changes the row
// numbers.
std::int64_t CLogView::FocusRecord() const {
  const wxDataViewItem item = GetCurrentItem();
  if (!item.IsOk()) return -1;
  const unsigned row = m_model->GetRow(item);
  return row < m_doc.RowCount() ? static_cast<std::int64_t>(m_doc.RecordOfRow(row)) : -1;
}

// Takes the reader's place as record indices before the reset and turns them back into rows after
// it. For example, if the filtered rows 0, 1 and 2 show records 3, 7 and 9 and row 1 is selected,
// record 7 is remembered; once all records are shown, row 7 is selected.
void CLogView::OnUpdate() {
  // The document's timestamp is the key of its file, so an equal key means the old record indices
  // still name the same records.
  const std::string key = std::to_string(m_doc.m_timestamp);
  const bool same_file = key == m_shownKey;
  // The place as record indices. Records of the same file are only ever appended, so the
  // document's visible list still maps the rows as they were built, in the mode they were
  // built in.
  const unsigned old_rows = m_model->GetCount();
  // Uses m_shownAll, not the document's m_showAll, since OnShowDebug has already flipped the
  // latter. With all records shown a row is its own record index; otherwise m_visible maps it. A
  // row that cannot be mapped gives -1.
  auto record_of = [&](unsigned row) -> std::int64_t {
    if (row >= old_rows) return -1;
    if (m_shownAll) return row < m_doc.m_records.size() ? row : -1;
    return row < m_doc.m_visible.size() ? static_cast<std::int64_t>(m_doc.m_visible[row]) : -1;
  };
  std::vector<std::int64_t> selected;
  std::int64_t focus = -1;
  std::int64_t top = -1;
  bool follow_tail = false;
  if (same_file && old_rows > 0) {
    const std::vector<std::size_t> rows = SelectedRows();
    // The tail is followed only when the last row is the sole selection: with 10 old rows, row 9
    // alone qualifies (9 + 1 == 10), but rows 8 and 9 together do not.
    follow_tail = rows.size() == 1 && rows[0] + 1 == old_rows;
    for (std::size_t row : rows) selected.push_back(record_of(static_cast<unsigned>(row)));
    if (const wxDataViewItem item = GetCurrentItem(); item.IsOk())
      focus = record_of(m_model->GetRow(item));
    if (const wxDataViewItem item = GetTopItem(); item.IsOk())
      top = record_of(m_model->GetRow(item));
  }

  const std::size_t n = m_doc.RowCount();
  // Reset drops the old items, so the selection, focus and top row must have been read before this
  // call, and items for the new rows are fetched after it.
  m_model->Reset(static_cast<unsigned>(n));
  // Remembers the mode these rows are built in, for the next call's record_of.
  m_shownAll = m_doc.m_showAll;
  if (n == 0) {
    m_shownKey = key;
    return;
  }
  const wxDataViewItem last = m_model->GetItem(static_cast<unsigned>(n - 1));
  if (!same_file) {
    m_shownKey = key;
    if (m_doc.m_followLast) {
      SetCurrentItem(last);
      Select(last);
    }
    return;
  }
  // The selection moves to the new last row, and the remembered focus and top row are ignored.
  if (follow_tail) {
    SetCurrentItem(last);
    UnselectAll();
    Select(last);
    EnsureVisible(last);
    return;
  }
  if (const std::int64_t row = m_doc.RowOfRecord(focus); focus >= 0 && row >= 0)
    SetCurrentItem(m_model->GetItem(static_cast<unsigned>(row)));
  // Comes after the focus is set, so that only the remembered records end up selected.
  UnselectAll();
  // A remembered record that has no row in the present mode, such as one the filter now hides,
  // drops out of the selection.
  for (std::int64_t record : selected) {
    const std::int64_t row = m_doc.RowOfRecord(record);
    if (record >= 0 && row >= 0 && static_cast<std::size_t>(row) < n)
      Select(m_model->GetItem(static_cast<unsigned>(row)));
  }
  if (const std::int64_t row = m_doc.RowOfRecord(top); top > 0 && row >= 0) {
    // Scrolling to the end first makes the row come to rest at the top.
    EnsureVisible(last);
    EnsureVisible(m_model->GetItem(static_cast<unsigned>(row)));
  }
}

std::string CLogView::SelectionText() const {
  std::string text;
  for (std::size_t row : SelectedRows()) {
    if (row >= m_doc.RowCount()) continue;
    text += m_doc.FormatRecord(m_doc.RecordOfRow(row));
    text += "\r\n";
  }
  return text;
}

void CLogView::CopySelection() {
  const std::string text = SelectionText();
  wxClipboard* clipboard = wxTheClipboard;
  // Another program may hold the clipboard; the copy is then given up without a message.
  if (!clipboard->Open()) return;
  clipboard->Clear();
  // The clipboard takes ownership of the data object, so it must not be deleted here.
  clipboard->SetData(new wxTextDataObject(ToWx(text)));
  // The text stays available after the console ends, where a clipboard manager takes it.
  clipboard->Flush();
  clipboard->Close();
}

void CLogView::OnContextMenu(wxDataViewEvent& event) {
  if (!event.GetItem().IsOk()) return;
  wxMenu menu;
  menu.Append(kCmdCopy, "Copy");
  if (GetPopupMenuSelectionFromUser(menu) == kCmdCopy) CopySelection();
}

// ---- The tab ----

CLogTabFrame::CLogTabFrame(wxWindow* parent, const Kind& kind)
    : wxPanel(parent, wxID_ANY),
      m_kind(kind),
      m_manager(GetConsoleInterface<IManager>()),
      m_formatter(GetConsoleInterface<IFormatter>()),
      m_timer(this, kind.timer_id),
      m_paneTimer(this, kPaneTimerId) {
  SetName(kind.toolbar_name);
  // A narrow window wraps the controls to a second row rather than cutting the last ones off.
  auto* bar = new wxWrapSizer(wxHORIZONTAL);
  // `group` puts a wider gap before the button, to set it apart from the controls on its left.
  auto add_button = [&](int id, const char* caption, const char* tip, bool group) {
    auto* button = new wxButton(this, id, wxString::FromUTF8(caption), wxDefaultPosition,
                                wxDefaultSize, wxBU_EXACTFIT);
    button->SetToolTip(wxString::FromUTF8(tip));
    if (group) bar->AddSpacer(FromDIP(12));
    bar->Add(button, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, FromDIP(2));
    return button;
  };
  add_button(kIdHelp, "\xE2\x9D\x93", "Open the help page", false);
  m_prevButton = add_button(kIdPrev, " \xE2\x8F\xAE Prev. Records ",
                            "Show diagnostic records for the previous collector startup", true);
  m_listCombo = new wxComboBox(this, kIdList, wxString(), wxDefaultPosition,
                               wxSize(FromDIP(kind.combo_width), -1), 0, nullptr,
                               wxCB_READONLY | wxCB_DROPDOWN);
  bar->Add(m_listCombo, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, FromDIP(2));
  m_nextButton = add_button(kIdNext, " \xE2\x8F\xAD Next Records ",
                            "Show diagnostic records for the next collector startup", false);
  add_button(kIdRefresh, "\xE2\x86\xBB Refresh ", "Refresh the current view", true);
  bar->AddSpacer(FromDIP(12));
  m_debugButton = new wxToggleButton(this, kIdShowDebug, "Show DEBUG records");
  m_debugButton->SetToolTip("Show all records or only important ones.");
  bar->Add(m_debugButton, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, FromDIP(2));
  add_button(kIdSave, " \xF0\x9F\x92\xBE Save to File... ",
             "Save records for the current startup to a file.", true);

  // A failure to read the logs, shown until the next good update.
  m_error = new wxStaticText(this, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
                             wxST_ELLIPSIZE_END, "load_error");
  m_error->SetForegroundColour(wxColour(200, 0, 0));
  m_error->Hide();
  m_view = new CLogView(this, m_doc);
  // The first field takes the width that is left over; UpdateStatusPanes writes fields 1 and 2.
  m_status = new CTabStatusBar(this, wxSTB_SHOW_TIPS | wxSTB_ELLIPSIZE_END);
  const int widths[] = {-1, FromDIP(200), FromDIP(320)};
  m_status->SetFieldsCount(3, widths);

  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(bar, 0, wxEXPAND | wxALL, FromDIP(3));
  top->Add(m_error, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, FromDIP(4));
  top->Add(m_view, 1, wxEXPAND);
  top->Add(m_status, 0, wxEXPAND);
  SetSizer(top);

  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    if (m_manager != nullptr) (void)m_manager->ShowHelp(m_kind.help_topic);
  }, kIdHelp);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnPrevRecords(); }, kIdPrev);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnNextRecords(); }, kIdNext);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnRefresh(); }, kIdRefresh);
  Bind(wxEVT_TOGGLEBUTTON, [this](wxCommandEvent&) { OnShowDebug(); }, kIdShowDebug);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnSaveToFile(); }, kIdSave);
  // Only a choice by the user raises this event. SetSelection in code does not, so OnPrevRecords
  // and OnNextRecords call OnRefresh themselves.
  m_listCombo->Bind(wxEVT_COMBOBOX, [this](wxCommandEvent&) { OnRefresh(); });
  m_listCombo->Bind(wxEVT_COMBOBOX_DROPDOWN, [this](wxCommandEvent& e) {
    m_dropped = true;
    e.Skip();
  });
  m_listCombo->Bind(wxEVT_COMBOBOX_CLOSEUP, [this](wxCommandEvent& e) {
    m_dropped = false;
    e.Skip();
  });
  // The timer repeats, so a skipped tick costs nothing: the next one after the list closes
  // refreshes.
  Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
    // A tick while the user picks from the list would change the list under the pointer.
    if (!m_dropped) OnRefresh();
  }, kind.timer_id);
  Bind(wxEVT_TIMER, [this](wxTimerEvent&) { UpdateStatusPanes(); }, kPaneTimerId);

  // Under a notebook the tab activates itself when its page is selected. With another parent
  // nothing here calls ActivateFrame or DeactivateFrame, and the owner has to.
  if (auto* book = wxDynamicCast(parent, wxAuiNotebook)) {
    m_notebook = book;
    book->Bind(wxEVT_AUINOTEBOOK_PAGE_CHANGED, &CLogTabFrame::OnPageChanged, this);
  }
  UpdateStatusPanes();
}

// The notebook can outlive this page, so the handler is removed; otherwise the next page change
// would call into a destroyed object.
CLogTabFrame::~CLogTabFrame() {
  m_timer.Stop();
  m_paneTimer.Stop();
  if (m_notebook != nullptr)
    m_notebook->Unbind(wxEVT_AUINOTEBOOK_PAGE_CHANGED, &CLogTabFrame::OnPageChanged, this);
}

// Skip lets the notebook's other handlers, among them the other log tab's, see the event too. Each
// tab compares the current page with itself to learn whether it is in front.
void CLogTabFrame::OnPageChanged(wxBookCtrlEvent& event) {
  event.Skip();
  auto* book = static_cast<wxAuiNotebook*>(m_notebook);
  if (book->GetCurrentPage() == this)
    ActivateFrame();
  else
    DeactivateFrame();
}

void CLogTabFrame::ActivateFrame() {
  m_activated = true;
  // Renews the "Tab updated … ago" pane each second, even when an older file is selected and no
  // polling takes place.
  m_paneTimer.Start(1000);
  OnRefresh();
}

void CLogTabFrame::DeactivateFrame() {
  m_timer.Stop();
  m_paneTimer.Stop();
}

// Stops the timer first and starts it again only if UpdateLogList left m_followLast set, so the
// wait counts from the end of a refresh, and an older file is read once without polling.
void CLogTabFrame::OnRefresh() {
  m_timer.Stop();
  UpdateLogList();
  if (m_doc.m_followLast) m_timer.Start(kRefreshMs);
}

// A server key holds a date as decimal digits: 20240307 gives 2024, 3 and 7, shown as 2024-03-07.
// A collector key is a start time in seconds since the epoch.
std::string CLogTabFrame::EntryText(std::int64_t key) const {
  if (!m_kind.collector)
    return fmt::format("{:04}-{:02}-{:02}", (key / 10000) % 10000, (key / 100) % 100, key % 100);
  // The start in this machine's local time, in the user's date and time format.
  const time_t t = static_cast<time_t>(key);
  struct tm local {};
  if (m_formatter == nullptr || localtime_r(&t, &local) == nullptr) return "Invalid DateTime";
  try {
    // tm_gmtoff is the offset in force at that start, daylight saving included: with 3600, the
    // time is moved on by one hour.
    return "Started: " + m_formatter->FormatDateTimeSec(key + local.tm_gmtoff);
  } catch (const std::exception&) {
    return "Invalid DateTime";
  }
}

void CLogTabFrame::ShowError(const boost::system::error_code& ec) {
  // A lost connection has been told already, by the session.
  if (IsConnectionError(ec)) return;
  // In the tab, not in a dialog: the tab polls every 2 s and comes to the front often, and a
  // folder that is missing now may appear later.
  const wxString text = ToWx(std::string(kLoadErrorTitle) + ": " + ec.message());
  // The label is cut off in a narrow tab; the tooltip carries the whole text.
  m_error->SetToolTip(text);
  // A failure that repeats at every poll leaves the line as it is and saves a new layout.
  if (m_error->IsShown() && m_error->GetLabel() == text) return;
  m_error->SetLabel(text);
  m_error->Show();
  Layout();
}

void CLogTabFrame::ClearError() {
  if (!m_error->IsShown()) return;
  m_error->Hide();
  m_error->SetLabel(wxString());
  m_error->UnsetToolTip();
  Layout();
}

// Reads the file list, decides which file is selected, then loads its records. The combo box's
// selection is the input: its last entry means "follow the newest file", an earlier one pins that
// file.
void CLogTabFrame::UpdateLogList() {
  wxBusyCursor wait;
  const auto start = std::chrono::steady_clock::now();
  int sel = m_listCombo->GetSelection();
  const int count = static_cast<int>(m_listCombo->GetCount());
  std::int64_t key = 0;
  // With 5 entries, index 4 follows and index 2 stays on its file. Key 0 stands for no file chosen
  // yet.
  if (sel == wxNOT_FOUND || sel != count - 1) {
    m_doc.m_followLast = false;
    key = sel == wxNOT_FOUND ? 0 : m_keys[static_cast<std::size_t>(sel)];
  } else {
    m_doc.m_followLast = true;
    key = m_keys[static_cast<std::size_t>(sel)];
  }
  std::vector<std::int64_t> keys;
  // Starts as an error, so a missing service interface is reported like a failed read.
  console::Result<console::Counter> ch = boost::system::errc::make_error_code(
      boost::system::errc::invalid_argument);
  if (m_kind.collector) {
    if (auto* c = GetConsoleInterface<ICollector>()) ch = c->EnumCollectorLogs(m_ch, keys);
  } else if (auto* s = GetConsoleInterface<IServer>()) {
    ch = s->EnumServerLogs(m_ch, keys);
  }
  if (!ch) {
    // Nothing selected yet: poll until the list can be read, then follow its newest file.
    if (sel == wxNOT_FOUND) m_doc.m_followLast = true;
    ShowError(ch.error());
    return;
  }
  // While following, a newly listed file takes over here; a pinned file keeps its key.
  if (!keys.empty() && (key == 0 || m_doc.m_followLast)) {
    key = keys.back();
    m_doc.m_followLast = true;
  }
  // An equal change counter means the combo box still fits and is not rebuilt, which keeps its
  // selection.
  if (*ch == m_ch) {
    // The very first answer may already equal the initial counter, so the placeholder has to be
    // shown from this branch too.
    if (m_kind.collector && keys.empty() && count == 0) {
      ClearError();
      ShowNeverStarted();
      return;
    }
  } else {
    m_listCombo->Clear();
    m_keys.clear();
    m_ch = *ch;
    if (keys.empty()) {
      ClearError();
      if (m_kind.collector) ShowNeverStarted();
      return;
    }
    // With 250 keys, `first` is 50 and the newest 200 are kept. The server's list is not
    // shortened.
    const std::size_t first = m_kind.collector && keys.size() > kMaxCollectorEntries
                                  ? keys.size() - kMaxCollectorEntries
                                  : 0;
    wxArrayString texts;
    for (std::size_t i = first; i < keys.size(); ++i) {
      texts.Add(ToWx(EntryText(keys[i])));
      // m_keys grows in step with the texts; a combo box index is used directly as an index into
      // it.
      m_keys.push_back(keys[i]);
    }
    m_listCombo->Append(texts);
    sel = wxNOT_FOUND;
    for (std::size_t i = 0; i < m_keys.size(); ++i)
      if (m_keys[i] == key) sel = static_cast<int>(i);
  }
  // The selected file is no longer in the list, or nothing was selected: go to the newest one and
  // follow it.
  if (!keys.empty() && sel == wxNOT_FOUND) {
    sel = static_cast<int>(m_keys.size()) - 1;
    key = keys.back();
    m_doc.m_followLast = true;
  }
  if (key > 0) {
    if (m_listCombo->GetSelection() != sel) m_listCombo->SetSelection(sel);
    UpdateLogRecords(key);  // shows or takes away a failure
  } else {
    ClearError();
  }
  m_hasPrev = sel > 0;
  m_hasNext = sel + 1 < static_cast<int>(m_listCombo->GetCount());
  // Covers both the list and the records. The steady clock keeps it right when the system time is
  // changed.
  m_lastDurationMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now() - start)
                         .count();
  m_lastUpdate = static_cast<std::int64_t>(::time(nullptr));
  UpdateStatusPanes();
}

// Puts in one placeholder entry with key 0 and empties the document. Being the last entry it
// counts as following, so polling goes on and the first real file is picked up as soon as the list
// changes.
void CLogTabFrame::ShowNeverStarted() {
  m_listCombo->Clear();
  m_keys.assign(1, 0);
  m_listCombo->Append(kNeverStarted);
  m_listCombo->SetSelection(0);
  m_doc.m_followLast = true;
  m_doc.Reset(0);
  m_doc.UpdateVisible();
  m_view->OnUpdate();
  m_hasPrev = false;
  m_hasNext = false;
  m_lastUpdate = static_cast<std::int64_t>(::time(nullptr));
  UpdateStatusPanes();
}

// Another key resets the document first; the same key continues from m_offset, so a poll reads
// only what has been added.
void CLogTabFrame::UpdateLogRecords(std::int64_t key) {
  if (key != m_doc.m_timestamp) {
    m_doc.Reset(key);
    m_doc.UpdateVisible();
    // At once, so that no row names a record of the previous file, even when the read fails.
    m_view->OnUpdate();
  }
  console::Result<std::int64_t> next = boost::system::errc::make_error_code(
      boost::system::errc::invalid_argument);
  if (m_kind.collector) {
    if (auto* c = GetConsoleInterface<ICollector>())
      next = c->LoadCollectorLog(m_doc.m_records, key, m_doc.m_offset);
  } else if (auto* s = GetConsoleInterface<IServer>()) {
    next = s->LoadServerLog(m_doc.m_records, key, m_doc.m_offset);
  }
  if (!next) {
    ShowError(next.error());
    return;
  }
  ClearError();
  // Advanced only after a good read. After a failure the next refresh tries again from the same
  // offset.
  m_doc.m_offset = *next;
  m_doc.UpdateVisible();
  m_view->OnUpdate();
  UpdateStatusPanes();
}

void CLogTabFrame::OnNextRecords() {
  // The list is read again before the user is told there is nothing further, since it may have
  // changed since the last refresh.
  if (!m_hasNext) UpdateLogList();
  if (m_hasNext) {
    const int sel = m_listCombo->GetSelection();
    if (sel + 1 < static_cast<int>(m_listCombo->GetCount())) {
      m_listCombo->SetSelection(sel + 1);
      OnRefresh();
      return;
    }
  }
  if (IConsole* app = GetConsole())
    app->MessageBox("This is the latest diagnostic records file.", "Next Records",
                    wxOK | wxICON_INFORMATION);
}

void CLogTabFrame::OnPrevRecords() {
  if (!m_hasPrev) UpdateLogList();
  if (m_hasPrev) {
    const int sel = m_listCombo->GetSelection();
    if (sel > 0) {
      m_listCombo->SetSelection(sel - 1);
      OnRefresh();
      return;
    }
  }
  if (IConsole* app = GetConsole())
    app->MessageBox("This is the oldest diagnostic records file.", "Prev. Records",
                    wxOK | wxICON_INFORMATION);
}

void CLogTabFrame::OnShowDebug() {
  m_doc.m_showAll = !m_doc.m_showAll;
  // A click has toggled the button already; this keeps it in step when the method is called
  // directly.
  m_debugButton->SetValue(m_doc.m_showAll);
  // UpdateVisible is not called: no record changed, only the way rows map to records.
  m_view->OnUpdate();
  UpdateStatusPanes();
}

void CLogTabFrame::OnSaveToFile() {
  wxFileDialog dlg(MainWindow(), "Save As", wxString(), m_kind.default_file,
                   "Log File (*.log)|*.log|All Files (*.*)|*.*", wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
  // Polling goes on while the dialog is open, so the file gets the records loaded by the time it
  // closes.
  if (dlg.ShowModal() != wxID_OK) return;
  SaveRecordsTo(std::filesystem::path(FromWx(dlg.GetPath())));
}

void CLogTabFrame::SaveRecordsTo(const std::filesystem::path& path) {
  if (auto saved = logs::SaveUtf16Le(path, m_doc.FormatAll()); !saved) {
    CErrMessageDlg err(kSaveErrorTitle, MainWindow());
    err.Message = saved.error().message() + "\r\n\r\n" + path.string();
    err.DoModal();
  }
}

std::string CLogTabFrame::RecordsPaneText() const {
  const auto rows = static_cast<std::int64_t>(m_doc.RowCount());
  return "Records: " + (m_formatter != nullptr ? m_formatter->FormatNumber(rows)
                                               : std::to_string(rows));
}

// The age stays a placeholder until the first update, or without a formatter. A clock set back
// counts as 0: last update 1000 and now 998 would give -2.
std::string CLogTabFrame::UpdatePaneText() const {
  std::string ago = "\xE2\x80\x94";
  if (m_lastUpdate != 0 && m_formatter != nullptr)
    ago = m_formatter->FormatDuration(
        std::max<std::int64_t>(0, static_cast<std::int64_t>(::time(nullptr)) - m_lastUpdate), 1);
  const std::string ms = m_formatter != nullptr ? m_formatter->FormatNumber(m_lastDurationMs)
                                                : std::to_string(m_lastDurationMs);
  return fmt::format("{}: {} {} ({} {})", "Tab updated", ago, "ago", ms, "ms");
}

void CLogTabFrame::UpdateStatusPanes() {
  m_status->SetStatusText(ToWx(RecordsPaneText()), 1);
  m_status->SetStatusText(ToWx(UpdatePaneText()), 2);
}

// The parent window owns the tab that a maker returns. The tab description passed in is not used.
void RegisterLogTabs() {
  RegisterTabKind(TabKind::kCollectorLog, [](wxWindow* parent, const view::Tab*) -> wxWindow* {
    return new CLogTabFrame(parent, CLogTabFrame::kCollectorKind);
  });
  RegisterTabKind(TabKind::kServerLog, [](wxWindow* parent, const view::Tab*) -> wxWindow* {
    return new CLogTabFrame(parent, CLogTabFrame::kServerKind);
  });
}
