/*
 * Shows the server's secrets as a sorted list of names and descriptions, deletes the selected one
 * after a confirmation, and takes a new one through a second dialog built on a property grid. The
 * list is loaded before it opens and loaded again after a successful add or an attempted delete,
 * and the result is merged into one row vector that the list model reads by reference. Selection
 * is carried across a reload by name, because row numbers shift. Modal boxes and server calls can
 * outlast the dialog's own modal run, so the handlers test IsModal() before they go on.
 */
#include "Manager/app/secrets_dlg.h"

#include <algorithm>
#include <utility>

#include <boost/system/errc.hpp>
#include <wx/button.h>
#include <wx/dataview.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/propgrid/propgrid.h>
#include <wx/propgrid/props.h>

#include "Manager/app/control_ids.h"
#include "Manager/app/err_message_dlg.h"
#include "Manager/app/storage_dlgs.h"
#include "Manager/app/tarvik_manager.h"
#include "Manager/app/wx_text.h"
#include "Manager/common/res_strings.h"
#include "Manager/shell/interfaces.h"
#include "Manager/shell/user_dialogs.h"

namespace {

wxString SecretText(std::uint32_t id) { return ToWx(LoadResString(id)); }

constexpr int kIdSecretGrid = 1202;
constexpr int kIdSecretCreate = 3032;

}  // namespace

// The rows as the list shows them: "%name%" and the description.
class CSecretsListModel : public wxDataViewIndexListModel {
 public:
  // Keeps a reference to the dialog's vector, not a copy. Changed texts are there at once, but the
  // control learns a new number of rows only through Reset, which Refresh calls after it has
  // finished changing the vector.
  explicit CSecretsListModel(const std::vector<CSecretRecord>& rows) : rows_(rows) {}

  unsigned GetColumnCount() const override { return 2; }
  wxString GetColumnType(unsigned) const override { return "string"; }
  void GetValueByRow(wxVariant& value, unsigned row, unsigned col) const override {
    // The control may still ask by the old count while the vector has already shrunk: with 3 rows
    // cut to 2, a request for row 2 gets an empty text instead of reading past the end.
    if (row >= rows_.size()) {
      value = wxString();
      return;
    }
    value = col == 0 ? ToWx(console::SecretReference(rows_[row].name))
                     : ToWx(rows_[row].description);
  }
  bool SetValueByRow(const wxVariant&, unsigned, unsigned) override { return false; }

 private:
  const std::vector<CSecretRecord>& rows_;
};

// ---- CSecretsDlg ----

CSecretsDlg::CSecretsDlg(wxWindow* parent)
    : CListDialogBase(parent, {.help_key = kHelpKey,
                               .title = 11500,
                               .list_style = wxDV_SINGLE | wxDV_ROW_LINES,
                               .add_text = 31028,
                               .opening_size = wxSize(398, 160),
                               .keys_in_list_only = true,
                               .empty_double_click_adds = false}),
      server_(GetConsoleInterface<IServer>()) {
  // Decided once, when the dialog is built. A missing server also counts as read-only, so
  // OnDelete, which returns early in that state, can use server_ without a null test of its own.
  read_only_ = server_ == nullptr || !server_->CanEditSecrets();
  model_ = new CSecretsListModel(rows_);
  wxDataViewCtrl* list = List();
  list->AssociateModel(model_.get());
  list->AppendTextColumn(SecretText(31018), 0, wxDATAVIEW_CELL_INERT, FromDIP(150), wxALIGN_LEFT,
                         wxDATAVIEW_COL_RESIZABLE);
  list->AppendTextColumn(SecretText(31020), 1, wxDATAVIEW_CELL_INERT, FromDIP(300), wxALIGN_LEFT,
                         wxDATAVIEW_COL_RESIZABLE);
  // A secret has nothing to open: its value never comes back.
  OpenButton()->Hide();
  LayOutFrame(nullptr);
}

CSecretsDlg::~CSecretsDlg() = default;

// The first load runs before the list is shown: if it fails, the dialog never opens. A later
// failure ends the running dialog through failed_, which makes the result wxID_CLOSE whatever code
// the list returned.
int CSecretsDlg::DoModal() {
  if (!Refresh()) return wxID_CLOSE;
  UpdateButtons();
  const int code = RunList(false);
  return failed_ ? wxID_CLOSE : code;
}

// Reloads the list from the server and merges it by name. Returns false after a failed load, once
// the error was shown and a running dialog ended; callers must then leave the list alone. Example:
// rows A, C and a listing of C, B give A, C, B after the first pass, C, B after the removal, and
// B, C after the sort.
bool CSecretsDlg::Refresh() {
  console::Result<std::vector<std::pair<std::string, std::string>>> listed =
      server_ != nullptr ? server_->EnumSecrets(true)
                         : console::Result<std::vector<std::pair<std::string, std::string>>>(
                               boost::system::errc::make_error_code(
                                   boost::system::errc::invalid_argument));
  if (!listed) {
    // On the first load the dialog is not visible yet, so the message is owned by the parent
    // window instead.
    CErrMessageDlg dlg(LoadResString(11501), IsShown() ? this : GetParent());
    dlg.Message = listed.error().message();
    dlg.SupportKeyword = "BRD_ERR_ENUM_SECRETS";
    dlg.DoModal();
    failed_ = true;
    // EndModal is valid only while the modal loop runs; for the first load the false result alone
    // stops DoModal.
    if (IsModal()) EndModal(wxID_CLOSE);
    return false;
  }
  std::string selected;
  if (auto row = SelectedRow()) selected = rows_[*row].name;
  // Rows of names still listed stay (updated), new names are added, the others go.
  for (auto& [name, description] : *listed) {
    auto found = std::find_if(rows_.begin(), rows_.end(),
                              [&](const CSecretRecord& r) { return r.name == name; });
    // Only the description is moved out of the listing. The name is copied, because the removal
    // pass below still compares against the listed names.
    if (found != rows_.end())
      found->description = std::move(description);
    else
      rows_.push_back({name, std::move(description)});
  }
  // Runs from the back so that an erase shifts only rows already checked. The test before the
  // decrement also ends the loop at once for an empty vector, where an unsigned index would
  // otherwise wrap.
  for (std::size_t i = rows_.size(); i-- > 0;) {
    const bool listed_now =
        std::any_of(listed->begin(), listed->end(),
                    [&](const auto& pair) { return pair.first == rows_[i].name; });
    if (!listed_now) rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(i));
  }
  // Compares the names byte by byte, so "Zeta" comes before "alpha".
  std::stable_sort(rows_.begin(), rows_.end(),
                   [](const CSecretRecord& a, const CSecretRecord& b) { return a.name < b.name; });
  wxString title = SecretText(11500);
  if (read_only_) title += " (" + SecretText(31108) + ")";
  SetTitle(title);
  // Must follow the sort and come before the selection: the model's items stand for row numbers,
  // and Reset makes the control drop what it knew of the old ones.
  model_->Reset(static_cast<unsigned>(rows_.size()));
  ShowListOrEmptyText(rows_.empty());
  if (!selected.empty()) SelectSecret(selected);
  UpdateButtons();
  return true;
}

// Empty when nothing is selected or when the item's number lies outside the current rows, so a
// caller may index rows_ with the result directly.
std::optional<std::size_t> CSecretsDlg::SelectedRow() const {
  const wxDataViewItem item = List()->GetSelection();
  if (!item.IsOk()) return std::nullopt;
  const unsigned row = model_->GetRow(item);
  if (row >= rows_.size()) return std::nullopt;
  return row;
}

// Clears the selection first, so a name that is no longer listed leaves nothing selected. The
// buttons are updated in both cases.
void CSecretsDlg::SelectSecret(const std::string& name) {
  List()->UnselectAll();
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    if (rows_[i].name != name) continue;
    const wxDataViewItem item = model_->GetItem(static_cast<unsigned>(i));
    List()->Select(item);
    List()->SetCurrentItem(item);
    List()->EnsureVisible(item);
    break;
  }
  UpdateButtons();
}

void CSecretsDlg::UpdateButtons() {
  AddButton()->Enable(!read_only_);
  DeleteButton()->Enable(!read_only_ && SelectedRow().has_value());
}

// Null means no menu, as for a read-only list. The delete entry needs both a click on a row and a
// valid selection; otherwise only the create entry appears.
std::unique_ptr<wxMenu> CSecretsDlg::MakeContextMenu(bool on_row) {
  if (read_only_) return nullptr;
  auto menu = std::make_unique<wxMenu>();
  if (on_row && SelectedRow()) {
    menu->Append(kIdUsersDelete, SecretText(31030));
    menu->AppendSeparator();
  }
  menu->Append(kIdUsersCreate, SecretText(31028));
  return menu;
}

void CSecretsDlg::OnNew() {
  if (read_only_) return;
  // Counts the rows of the last load, not a fresh listing from the server.
  if (console::SecretLimitReached(rows_.size())) {
    wxMessageDialog box(this, SecretText(31045), GetTitle(), wxOK | wxICON_WARNING);
    box.ShowModal();
    return;
  }
  CSecretDlg dlg(this);
  // The order of the tests matters: the list is reloaded only if this dialog is still running
  // after the inner one closed, and the new row is selected only if that reload worked. Refresh
  // may itself end the dialog, hence the second IsModal() test before the focus is set.
  if (dlg.DoModal() == wxID_OK && IsModal() && Refresh()) SelectSecret(dlg.StoredName());
  if (IsModal()) List()->SetFocus();
}

void CSecretsDlg::OnDelete() {
  if (read_only_) return;
  const std::optional<std::size_t> row = SelectedRow();
  if (!row) return;
  // Both names are copied before the deletion, since Refresh rewrites rows_ and makes the row
  // numbers stale. The neighbour stays empty when there is no other row to move to.
  const std::string name = rows_[*row].name;
  std::string neighbour;
  if (auto next = console::NeighbourAfterDelete(rows_.size(), *row)) neighbour = rows_[*next].name;

  const std::string question = LoadResString(31036) + "\r\n\r\n" + LoadResString(11502) + ": " +
                               name;
  wxMessageDialog box(this, ToWxLines(question), SecretText(31035),
                      wxOK | wxCANCEL | wxICON_WARNING);
  if (box.ShowModal() != wxID_OK) return;
  const console::Result<void> deleted = server_->DeleteSecret(name);
  if (!deleted) {
    if (!IsModal()) return;
    CErrMessageDlg dlg(LoadResString(11505), this);
    dlg.Message = deleted.error().message();
    dlg.SupportKeyword = "BRD_ERR_DELETE_SECRET";
    dlg.DoModal();
  }
  // Reloads after a failed deletion too, so the list shows what the server now holds. In that case
  // Refresh restores the old selection by name; after a success that name is gone and the
  // neighbour takes over.
  if (!IsModal() || !Refresh()) return;
  if (deleted) {
    if (neighbour.empty())
      List()->UnselectAll();
    else
      SelectSecret(neighbour);
    UpdateButtons();
  }
  List()->SetFocus();
}

// ---- CPGridSecret ----

CPGridSecret::CPGridSecret(wxWindow* parent, wxWindowID id, const wxPoint& pos,
                           const wxSize& size)
    : CPGGridManager(parent, id, pos, size, wxPG_DEFAULT_STYLE | wxPG_SPLITTER_AUTO_CENTER) {
  SetUpPropertyGrid(*this);
  wxPropertyGrid* grid = GetGrid();
  wxPGProperty* category = grid->Append(new wxPropertyCategory(SecretText(31076), "secret"));
  category->SetHelpString(SecretText(11509));
  // The keys tie the grid to the rest of the code: Input reads the rows by them, DoModal selects
  // "name", and OnCreate looks up the row that a failed check names. Renaming one here means
  // changing those uses as well.
  struct Row {
    const char* key;
    std::uint32_t caption, help;
    bool masked;
  };
  for (const Row& r : {Row{"name", 31018, 11510, false}, Row{"description", 31020, 11511, false},
                       Row{"value", 11503, 11512, true},
                       Row{"confirmation", 11513, 11515, true}}) {
    wxPGProperty* row = grid->Append(new wxStringProperty(SecretText(r.caption), r.key));
    row->SetHelpString(SecretText(r.help));
    if (r.masked) row->SetAttribute(wxPG_STRING_PASSWORD, true);
  }
  ShowGridDescription(*this, SecretText(11502), SecretText(11508));
}

wxPGProperty* CPGridSecret::Item(const char* key) const {
  return GetGrid()->GetPropertyByName(key);
}

console::SecretInput CPGridSecret::Input() {
  // Text still being typed lives in the open editor, not in its property; without this commit the
  // last edited row would be read with its former value.
  GetGrid()->CommitChangesFromEditor();
  // The value itself: the masked rows show only stars as their text.
  auto text = [this](const char* key) { return FromWx(Item(key)->GetValue().GetString()); };
  return {text("name"), text("description"), text("value"), text("confirmation")};
}

// ---- CSecretDlg ----

CSecretDlg::CSecretDlg(wxWindow* parent)
    : ResizableDialog(parent, SecretText(11502), kHelpKey, wxSize(330, 150)) {
  grid_ = new CPGridSecret(this, kIdSecretGrid, DluPoint(7, 7), DluSize(316, 116));
  AddHelpButton(7, 127);
  auto* create = new wxButton(this, kIdSecretCreate, SecretText(31040), DluPoint(181, 127),
                              DluSize(68, 16));
  auto* cancel = new wxButton(this, kIdEditorCancel, SecretText(31023),
                              DluPoint(255, 127), DluSize(68, 16));
  create->SetDefault();
  SetResizePercentWnd(Anchors(), *grid_, 0, 0, 100, 100);
  SetResizePercentWnd(Anchors(), *create, 100, 100, 0, 0);
  SetResizePercentWnd(Anchors(), *cancel, 100, 100, 0, 0);
  create->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnCreate(); });
  // The button ends at once; Escape and the close box ask first.
  cancel->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(wxID_CANCEL); });
  FinishAnchors();
}

// Puts the focus on the name row before the dialog runs, and turns any result other than wxID_OK
// into wxID_CANCEL.
int CSecretDlg::DoModal() {
  grid_->GetGrid()->SelectProperty("name", true);
  return ResizableDialog::DoModal() == wxID_OK ? wxID_OK : wxID_CANCEL;
}

wxPropertyGrid* CSecretDlg::DividerGrid() const { return grid_->GetGrid(); }

// True lets the dialog close. Since Input commits the open editor, a half-typed entry also brings
// up the question, and only OK there discards it.
bool CSecretDlg::MayCancel() {
  const console::SecretInput input = grid_->Input();
  // The confirmation alone is no entry worth asking about.
  if (input.name.empty() && input.description.empty() && input.value.empty()) return true;
  wxMessageDialog ask(this, SecretText(31025), SecretText(31024), wxOK | wxCANCEL | wxICON_WARNING);
  return ask.ShowModal() == wxID_OK;
}

void CSecretDlg::OnCreate() {
  const console::SecretInput input = grid_->Input();
  // The entry is checked as typed, confirmation included, before anything is sent. A failed check
  // keeps the dialog open and moves to the row it names, if the grid has one.
  if (const std::optional<console::SecretCheck> check = console::CheckSecret(input)) {
    wxPGProperty* item = grid_->Item(check->item.c_str());
    wxMessageDialog box(this, ToWxLines(check->message), GetTitle(), wxOK | wxICON_WARNING);
    box.ShowModal();
    if (item != nullptr) {
      grid_->GetGrid()->EnsureVisible(item);
      grid_->GetGrid()->SelectProperty(item, true);
    }
    return;
  }
  // The form to send may differ from what was typed, so its name, not the typed one, is kept for
  // the list to select. The confirmation is not passed to the server.
  const console::SecretInput sent = console::SecretToSend(input);
  IServer* server = GetConsoleInterface<IServer>();
  const console::Result<void> added =
      server != nullptr ? server->AddSecret(sent.name, sent.description, sent.value)
                        : console::Result<void>(boost::system::errc::make_error_code(
                              boost::system::errc::invalid_argument));
  if (!added) {
    // A lost session has ended this dialog already.
    if (!IsModal()) return;
    // The dialog stays open after this message with its entries kept, so the user can correct them
    // and try again.
    CErrMessageDlg dlg(LoadResString(11504), this);
    dlg.Message = added.error().message();
    dlg.SupportKeyword = "BRD_ERR_ADD_SECRET";
    dlg.DoModal();
    return;
  }
  // Set only after the server accepted the secret, and before the modal loop ends, because the
  // list reads it as soon as DoModal returns wxID_OK.
  stored_name_ = sent.name;
  EndModal(wxID_OK);
}
