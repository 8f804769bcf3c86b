/*
 * Lets the user pick which recorded TLS clients of one listener are allowed, and writes the picked
 * ones back through the collector. DoModal first has LoadGrid read the known and the allowed list
 * and merge them into `rows_`; only then is the window shown. The grid model holds a reference to
 * `rows_`, so check boxes, row commands, title and Apply all work on the same vector. `initial_`
 * keeps the check states as loaded, and OnCancel compares against it to decide whether to ask. The
 * register function at the end hands both kinds of the dialog to the console as openers.
 */
#include "Manager/app/collector/select_tls_dlg.h"

#include <algorithm>
#include <functional>

#include <boost/json/value.hpp>
#include <wx/button.h>
#include <wx/dataview.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "Manager/app/base/console.h"
#include "Manager/app/base/control_ids.h"
#include "Manager/app/base/dialog_openers.h"
#include "Manager/app/base/err_message_dlg.h"
#include "Manager/app/base/help.h"
#include "Manager/app/base/open_dialogs.h"
#include "Manager/app/base/window_size.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/dialogs/check_cell_renderer.h"
#include "Manager/common/res_strings.h"
#include "Manager/shell/interfaces.h"

namespace {

constexpr int kIdTlsList = 3005;
constexpr int kIdTlsApply = 3032;

wxString TlsText(std::uint32_t id) { return ToWx(LoadResString(id)); }

}  // namespace

// The rows as the grid shows them: column 0 the check box, then address, type and value. A
// check box changed in the grid goes to the row and then to `changed`. Sorting by a column
// changes only what the grid shows: a row's index stays its place in the lists.
class CTlsAllowListModel : public wxDataViewIndexListModel {
 public:
  // The rows are held by reference and belong to the dialog. Whoever replaces the vector's
  // contents must call Reset with the new count, because the view keeps its own idea of how many
  // rows there are.
  CTlsAllowListModel(std::vector<console::TlsAllowRow>& rows, std::function<void()> changed)
      : rows_(rows), changed_(std::move(changed)) {}

  unsigned GetColumnCount() const override { return 4; }
  wxString GetColumnType(unsigned col) const override { return col == 0 ? "long" : "string"; }

  void GetValueByRow(wxVariant& value, unsigned row, unsigned col) const override {
    // A row past the end still answers with its column's type, a long for the check box and text
    // elsewhere, so the renderers never meet an empty variant.
    if (row >= rows_.size()) {
      value = col == 0 ? wxVariant(0L) : wxVariant(wxString());
      return;
    }
    const console::TlsAllowRow& r = rows_[row];
    switch (col) {
      case 0: value = r.checked ? 1L : 0L; break;
      case 1: value = ToWx(r.address); break;
      case 2: value = ToWx(r.type); break;
      default:
        // The mark goes first: a fingerprint is wider than the column.
        value = r.seen ? ToWx(r.value) : "(" + ToWx(console::kNotSeenYet) + ")  " + ToWx(r.value);
    }
  }
  bool GetAttrByRow(unsigned row, unsigned, wxDataViewItemAttr& attr) const override {
    // False leaves the row in the grid's normal look; only clients not seen yet turn grey and
    // italic.
    if (row >= rows_.size() || rows_[row].seen) return false;
    attr.SetItalic(true);
    attr.SetColour(wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT));
    return true;
  }
  // Check boxes are compared by the renderer's own rule, and equal ones fall back to the row
  // index, so the order is fully determined. Two checked rows 2 and 5 give 2 - 5 = -3, so row 2
  // comes first ascending; descending negates it to 3 and row 5 comes first.
  int Compare(const wxDataViewItem& a, const wxDataViewItem& b, unsigned col,
              bool ascending) const override {
    if (col != 0) return wxDataViewIndexListModel::Compare(a, b, col, ascending);
    wxVariant va, vb;
    GetValue(va, a, 0);
    GetValue(vb, b, 0);
    int order = CSOReportTheme::Compare(va, vb);
    // The casts come before the subtraction because unsigned 2 - 5 would wrap to a huge number.
    if (order == 0) order = static_cast<int>(GetRow(a)) - static_cast<int>(GetRow(b));
    return ascending ? order : -order;
  }
  bool SetValueByRow(const wxVariant& value, unsigned row, unsigned col) override {
    // False refuses the edit: only the check column can be changed.
    if (row >= rows_.size() || col != 0) return false;
    rows_[row].checked = value.GetLong() == 1;
    if (changed_) changed_();
    return true;
  }

 private:
  std::vector<console::TlsAllowRow>& rows_;
  std::function<void()> changed_;
};

// The list's key serves as the window name here, as the help topic, and in DoModal as the key of
// the stored window size.
CSelectTlsListDlg::CSelectTlsListDlg(wxWindow* parent, console::TlsListKind kind,
                                     std::string address, std::uint16_t port)
    : wxDialog(parent, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER,
               ToWx(console::TlsAllowTexts(kind).key)),
      kind_(kind),
      address_(std::move(address)),
      port_(port),
      collector_(GetConsoleInterface<ICollector>()) {
  // The right to edit the collector's configuration decides, as for its settings dialog.
  read_only_ = collector_ == nullptr || !collector_->CanEditCollectorConfig();
  const console::TlsListTexts texts = console::TlsAllowTexts(kind_);

  // The smart pointer takes over the reference the new model starts with, and AssociateModel adds
  // the grid's own. The callback runs after a check box changed in the grid, so the title follows
  // each click.
  model_ = new CTlsAllowListModel(rows_, [this] { RefreshTitle(); });
  list_ = new wxDataViewCtrl(this, kIdTlsList, wxDefaultPosition, wxDefaultSize,
                             wxDV_MULTIPLE | wxDV_ROW_LINES);
  list_->AssociateModel(model_.get());
  // An inert cell takes no clicks, which keeps a read-only list from changing through the grid;
  // SetSelected and OnApply test the flag again for the other ways in.
  auto* check = new CSOReportTheme(read_only_ ? wxDATAVIEW_CELL_INERT
                                              : wxDATAVIEW_CELL_ACTIVATABLE);
  list_->AppendColumn(new wxDataViewColumn(wxString::FromUTF8("\u2611"), check, 0, FromDIP(70),
                                           wxALIGN_CENTER, wxDATAVIEW_COL_SORTABLE));
  list_->AppendTextColumn(TlsText(21178), 1, wxDATAVIEW_CELL_INERT, FromDIP(120), wxALIGN_LEFT,
                          wxDATAVIEW_COL_RESIZABLE | wxDATAVIEW_COL_SORTABLE);
  // Never narrower than its bold caption.
  const int type_width =
      std::max(FromDIP(kind_ == console::TlsListKind::kFingerprints ? 80 : 60),
               GetTextExtent(ToWx(texts.type_column)).GetWidth() + FromDIP(24));
  list_->AppendTextColumn(ToWx(texts.type_column), 2, wxDATAVIEW_CELL_INERT, type_width,
                          wxALIGN_LEFT, wxDATAVIEW_COL_SORTABLE);
  list_->AppendTextColumn(ToWx(texts.value_column), 3, wxDATAVIEW_CELL_INERT, FromDIP(280),
                          wxALIGN_LEFT, wxDATAVIEW_COL_RESIZABLE | wxDATAVIEW_COL_SORTABLE);

  // An empty list says so in its place, as the console's other lists do.
  empty_ = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_THEME);
  empty_->SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_LISTBOX));
  auto* empty_text = new wxStaticText(empty_, wxID_ANY, TlsText(31033));
  empty_text->SetForegroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT));
  auto* empty_sizer = new wxBoxSizer(wxVERTICAL);
  empty_sizer->AddStretchSpacer();
  empty_sizer->Add(empty_text, 0, wxALIGN_CENTER_HORIZONTAL);
  empty_sizer->AddStretchSpacer();
  empty_->SetSizer(empty_sizer);
  empty_->Hide();

  const wxSize button_size = ConvertDialogToPixels(wxSize(68, 16));
  auto* help = CreateHelpButton(this, kIdEditorHelp);
  apply_ = new wxButton(this, kIdTlsApply, TlsText(31022), wxDefaultPosition, button_size);
  auto* cancel = new wxButton(this, kIdEditorCancel, TlsText(31023), wxDefaultPosition,
                              button_size);
  apply_->SetDefault();
  apply_->Enable(!read_only_);

  const int margin = ConvertDialogToPixels(wxSize(7, 0)).GetWidth();
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->Add(help, 0, wxALIGN_CENTER_VERTICAL);
  buttons->AddStretchSpacer();
  buttons->Add(apply_, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, margin);
  buttons->Add(cancel, 0, wxALIGN_CENTER_VERTICAL);
  auto* top = new wxBoxSizer(wxVERTICAL);
  // List and empty panel have the same proportion and borders. A sizer skips hidden windows, so
  // the one that is shown gets the whole place.
  top->Add(list_, 1, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, margin);
  top->Add(empty_, 1, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, margin);
  top->Add(buttons, 0, wxEXPAND | wxALL, margin);
  SetSizer(top);
  SetOpeningSize(*this, wxSize(456, 199));
  SetEscapeId(wxID_NONE);  // Esc comes to OnCancel through the close event

  help->Bind(wxEVT_BUTTON, [this, key = texts.key](wxCommandEvent&) {
    ShowHelpTopic(this, GetConsoleInterface<IManager>(), key);
  });
  apply_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnApply(); });
  cancel->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnCancel(); });
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { OnCancel(); });
  // Activation acts on the whole selection, not just the activated row; an event without a valid
  // item is ignored.
  list_->Bind(wxEVT_DATAVIEW_ITEM_ACTIVATED, [this](wxDataViewEvent& event) {
    if (event.GetItem().IsOk()) InvertSelected();
  });
  list_->Bind(wxEVT_DATAVIEW_ITEM_CONTEXT_MENU, [this](wxDataViewEvent&) {
    std::unique_ptr<wxMenu> menu = MakeContextMenu();
    if (!menu) return;
    // This call waits until the menu closes and returns the chosen id, so the menu may be
    // destroyed at the end of the handler. Dismissing it gives wxID_NONE.
    const int id = GetPopupMenuSelectionFromUser(*menu);
    if (id != wxID_NONE) OnRowsCommand(id);
  });
  // The hook sees a key before the focused child does. The handled keys return without Skip, so a
  // Space is not toggled a second time by the grid; everything else must be skipped or the
  // controls would get no keys.
  Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
    if (event.GetModifiers() == wxMOD_NONE) {
      if (event.GetKeyCode() == WXK_ESCAPE) return OnCancel();
      // Space inverts every selected row; the grid's own toggle would reach only one.
      if (event.GetKeyCode() == WXK_SPACE && FindFocus() != nullptr &&
          (FindFocus() == list_ || list_->IsDescendant(FindFocus())))
        return InvertSelected();
    }
    event.Skip();
  });
}

CSelectTlsListDlg::~CSelectTlsListDlg() {
  // The grid asks its model while it goes; the rows it reads must outlive it.
  if (list_ != nullptr) list_->AssociateModel(nullptr);
}

int CSelectTlsListDlg::DoModal() {
  // The constructor only builds an empty grid. A failed read ends here, before any window appears,
  // and the caller sees it as a cancel.
  if (!LoadGrid()) return wxID_CANCEL;
  const std::string key = console::TlsAllowTexts(kind_).key;
  // The size is restored before centring, since centring depends on the final size.
  RestoreWindowSize(*this, key);
  CentreOnParent();
  if (list_->IsShown()) list_->SetFocus();
  int code = wxID_CANCEL;
  {
    // The dialog counts as open only within this block, so the registration ends as soon as the
    // modal loop does.
    ScopedOpenDialog open(*this);
    code = ShowModal();
  }
  StoreWindowSize(*this, key, "");
  return code == wxID_OK ? wxID_OK : wxID_CANCEL;
}

void CSelectTlsListDlg::ShowListError(const std::string& text) {
  // LoadGrid can fail before this dialog is visible; the message then belongs to the parent
  // window. A failed Apply shows it over this dialog.
  CErrMessageDlg dlg(console::TlsAllowTexts(kind_).title, IsShown() ? this : GetParent());
  dlg.Message = text;
  dlg.DoModal();
}

bool CSelectTlsListDlg::LoadGrid() {
  IManager* manager = GetConsoleInterface<IManager>();
  // Taken before the reads, because a failing read may come with the end of the session. Remote
  // before and after means the call itself was refused or failed; remote before but not after
  // means the session was lost.
  const bool was_remote = manager != nullptr && manager->IsRemote();
  auto failed = [&](const boost::system::error_code& ec) {
    if (!was_remote)
      ShowListError(console::TlsAllowTexts(kind_).local_error);
    else if (manager->IsRemote())  // refused or failed, the session still there: say why
      ShowListError(ec.message());
    // A lost session has been told by the shell already.
    return false;
  };
  if (collector_ == nullptr)
    return failed(boost::system::errc::make_error_code(boost::system::errc::invalid_argument));
  const bool fingerprints = kind_ == console::TlsListKind::kFingerprints;
  // The same getter serves both lists: false reads the recorded clients, true the allowed ones.
  auto read = [&](bool allowed) {
    return fingerprints ? collector_->GetTlsFingerprints(allowed, address_, port_, false)
                        : collector_->GetTlsNames(allowed, address_, port_, false);
  };
  const auto known = read(false);
  if (!known) return failed(known.error());
  const auto allowed = read(true);
  if (!allowed) return failed(allowed.error());
  // get_string does not check the kind of the value, so both answers must be proven strings first.
  if (!known->is_string() || !allowed->is_string()) return false;

  rows_ = console::BuildTlsAllowRows(kind_, known->get_string(), allowed->get_string());
  // The snapshot is taken right after the rows are built, so only later edits count as changes.
  initial_ = console::TlsAllowStates(rows_);
  model_->Reset(static_cast<unsigned>(rows_.size()));
  const bool empty = rows_.empty();
  // True exactly when the wrong one of the two windows is visible: the list with no rows, or the
  // hidden list with some. Otherwise the layout is left alone.
  if (list_->IsShown() == empty) {
    list_->Show(!empty);
    empty_->Show(empty);
    Layout();
  }
  RefreshTitle();
  return true;
}

void CSelectTlsListDlg::RefreshTitle() {
  SetTitle(ToWx(console::TlsAllowTitle(kind_, rows_, read_only_)));
}

void CSelectTlsListDlg::SelectRows(const std::vector<std::size_t>& rows) {
  wxDataViewItemArray items;
  for (std::size_t row : rows)
    if (row < rows_.size()) items.Add(model_->GetItem(static_cast<unsigned>(row)));
  list_->UnselectAll();
  list_->SetSelections(items);
}

// With -1 each row flips by itself, so a mixed selection stays mixed: checked and unchecked become
// unchecked and checked. 1 or 0 gives all of them the same state.
void CSelectTlsListDlg::SetSelected(int state) {
  if (read_only_) return;
  wxDataViewItemArray items;
  list_->GetSelections(items);
  for (const wxDataViewItem& item : items) {
    // GetRow yields the place in `rows_`, not the place on screen, so this holds in a sorted grid
    // too.
    const unsigned row = model_->GetRow(item);
    if (row >= rows_.size()) continue;
    rows_[row].checked = state < 0 ? !rows_[row].checked : state == 1;
    // This only tells the view to read the cell again. It does not go through SetValueByRow, so
    // the title is refreshed once after the loop.
    model_->RowValueChanged(row, 0);
  }
  list_->Refresh();
  RefreshTitle();
}

void CSelectTlsListDlg::InvertSelected() { SetSelected(-1); }

void CSelectTlsListDlg::OnRowsCommand(int id) {
  switch (id) {
    case kIdSetChecks: return SetSelected(1);
    case kIdClearChecks: return SetSelected(0);
    case kIdInvertChecks: return SetSelected(-1);
    default: return;
  }
}

std::unique_ptr<wxMenu> CSelectTlsListDlg::MakeContextMenu() const {
  if (read_only_) return nullptr;
  auto menu = std::make_unique<wxMenu>();
  menu->Append(kIdSetChecks, TlsText(10352));
  menu->Append(kIdClearChecks, TlsText(10353));
  menu->Append(kIdInvertChecks, TlsText(10354));
  return menu;
}

void CSelectTlsListDlg::OnApply() {
  // Apply is already disabled when read-only; the test covers direct calls.
  if (read_only_ || collector_ == nullptr) return;
  IManager* manager = GetConsoleInterface<IManager>();
  const std::string text = console::TlsAllowApplyText(rows_);
  const auto written = kind_ == console::TlsListKind::kFingerprints
                           ? collector_->SetAllowedTlsFingerprints(address_, port_, text)
                           : collector_->SetAllowedTlsNames(address_, port_, text);
  // The dialog closes only after a successful write. On failure it stays open with the check boxes
  // as they are, so the user can try again.
  if (written) {
    EndModal(wxID_OK);
    return;
  }
  // Asked after the write, so a session that ended during it gets the local text instead of the
  // call's error.
  const bool remote = manager != nullptr && manager->IsRemote();
  ShowListError(remote ? written.error().message() : console::TlsAllowTexts(kind_).local_error);
}

void CSelectTlsListDlg::OnCancel() {
  // The states are compared, not the clicks: a box checked and then cleared again counts as
  // unchanged and closes without a question.
  if (!read_only_ && console::TlsAllowStates(rows_) != initial_) {
    wxMessageDialog box(this, TlsText(31025), TlsText(31024),
                        wxOK | wxCANCEL | wxICON_WARNING);
    if (box.ShowModal() != wxID_OK) return;
  }
  // EndModal is valid only while the modal loop runs, and a close event can also reach a dialog
  // that is not modal.
  if (IsModal()) EndModal(wxID_CANCEL);
}

void RegisterTlsAllowListOpeners() {
  IConsole* app = GetConsole();
  if (app == nullptr) return;
  // The opener returns true only after the list was written, so the caller can tell a change from
  // a cancel or a failed read.
  app->Openers().select_tls_fingerprints = [](wxWindow* owner, const std::string& address,
                                              std::uint16_t port) {
    CSelectTlsFingerprintsDlg dlg(owner, address, port);
    return dlg.DoModal() == wxID_OK;
  };
  app->Openers().select_tls_names = [](wxWindow* owner, const std::string& address,
                                       std::uint16_t port) {
    CSelectTlsNamesDlg dlg(owner, address, port);
    return dlg.DoModal() == wxID_OK;
  };
}
