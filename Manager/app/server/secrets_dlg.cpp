/*
 * Lists the secrets stored on the server, deletes them on confirmation and adds new ones through a
 * small entry dialog. The list draws from a local vector of rows: after an add or a delete attempt
 * it asks the server again, merges the answer into the vector, sorts it, resets the view model and
 * restores the selection by name. The entry dialog checks four texts, sends an adjusted form of
 * them and keeps the name it sent, so that the list can find the new row. Either dialog may have
 * ended while a call or a nested dialog ran, hence the IsModal tests.
 */
#include "Manager/app/server/secrets_dlg.h"

#include <algorithm>
#include <utility>

#include <boost/system/errc.hpp>
#include <wx/button.h>
#include <wx/dataview.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/propgrid/propgrid.h>
#include <wx/propgrid/props.h>

#include "Manager/app/base/console.h"
#include "Manager/app/base/control_ids.h"
#include "Manager/app/base/err_message_dlg.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/dialogs/column_fit.h"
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
  // Keeps a reference to the dialog's vector, not a copy, so a change to the rows reaches the view
  // only after Reset has been called with the new count.
  explicit CSecretsListModel(const std::vector<CSecretRecord>& rows) : m_rows(rows) {}

  unsigned GetColumnCount() const override { return 2; }
  wxString GetColumnType(unsigned) const override { return "string"; }
  void GetValueByRow(wxVariant& value, unsigned row, unsigned col) const override {
    // The view's row count dates from the last Reset, while Refresh may already have erased rows;
    // a row past the end then reads as an empty text.
    if (row >= m_rows.size()) {
      value = wxString();
      return;
    }
    value = col == 0 ? ToWx(console::SecretReference(m_rows[row].name))
                     : ToWx(m_rows[row].description);
  }
  bool SetValueByRow(const wxVariant&, unsigned, unsigned) override { return false; }

 private:
  const std::vector<CSecretRecord>& m_rows;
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
      m_server(GetConsoleInterface<IServer>()) {
  // A missing server counts as read-only. OnDelete relies on this: its read-only test is also what
  // keeps it from using a null m_server.
  m_readOnly = m_server == nullptr || !m_server->CanEditSecrets();
  // The smart pointer takes over the model's first reference and the list control adds its own in
  // AssociateModel. The model starts with no rows; Refresh gives it the count.
  m_model = new CSecretsListModel(m_rows);
  wxDataViewCtrl* list = List();
  list->AssociateModel(m_model.get());
  list->AppendTextColumn(SecretText(31018), 0, wxDATAVIEW_CELL_INERT, FromDIP(150), wxALIGN_LEFT,
                         wxDATAVIEW_COL_RESIZABLE);
  list->AppendTextColumn(SecretText(31020), 1, wxDATAVIEW_CELL_INERT, FromDIP(300), wxALIGN_LEFT,
                         wxDATAVIEW_COL_RESIZABLE);
  // A secret has nothing to open: its value never comes back.
  OpenButton()->Hide();
  LayOutFrame(nullptr);
}

CSecretsDlg::~CSecretsDlg() = default;

// The first listing runs before the window is shown, so a failure there returns without opening
// the list. A later failed Refresh ends the running list and sets m_failed, which overrides the
// code that RunList returned.
int CSecretsDlg::DoModal() {
  if (!Refresh()) return wxID_CLOSE;
  UpdateButtons();
  const int code = RunList(false);
  return m_failed ? wxID_CLOSE : code;
}

bool CSecretsDlg::Refresh() {
  // A missing server is turned into an error result, so it takes the same path as a failed listing
  // below.
  console::Result<std::vector<std::pair<std::string, std::string>>> listed =
      m_server != nullptr ? m_server->EnumSecrets(true)
                         : console::Result<std::vector<std::pair<std::string, std::string>>>(
                               boost::system::errc::make_error_code(
                                   boost::system::errc::invalid_argument));
  if (!listed) {
    // During the first listing this dialog is not on screen yet, so the error goes over the parent
    // window instead.
    CErrMessageDlg dlg(LoadResString(11501), IsShown() ? this : GetParent());
    dlg.Message = listed.error().message();
    dlg.SupportKeyword = "BRD_ERR_ENUM_SECRETS";
    dlg.DoModal();
    m_failed = true;
    if (IsModal()) EndModal(wxID_CLOSE);
    return false;
  }
  // Remembered by name because the merge and the sort move rows. With rows "a" and "c" and "c"
  // selected, a new "b" moves "c" from row 1 to row 2.
  std::string selected;
  if (auto row = SelectedRow()) selected = m_rows[*row].name;
  // Rows of names still listed stay (updated), new names are added, the others go.
  for (auto& [name, description] : *listed) {
    // Captured by name: clang 14 cannot capture a structured binding.
    auto found = std::find_if(m_rows.begin(), m_rows.end(),
                              [&name = name](const CSecretRecord& r) { return r.name == name; });
    if (found != m_rows.end())
      found->description = std::move(description);
    else
      m_rows.push_back({name, std::move(description)});
  }
  // Runs from the end so that an erase shifts only rows already looked at. The test comes before
  // the decrement, so three rows give 2, 1, 0 and an empty vector gives no pass, without the
  // unsigned index wrapping.
  for (std::size_t i = m_rows.size(); i-- > 0;) {
    const bool listed_now =
        std::any_of(listed->begin(), listed->end(),
                    [&](const auto& pair) { return pair.first == m_rows[i].name; });
    if (!listed_now) m_rows.erase(m_rows.begin() + static_cast<std::ptrdiff_t>(i));
  }
  // Compares bytes, not letters of a language: "Zeta" sorts before "alpha". The order must be
  // final before Reset, since a row number in the view is an index into this vector.
  std::stable_sort(m_rows.begin(), m_rows.end(),
                   [](const CSecretRecord& a, const CSecretRecord& b) { return a.name < b.name; });
  wxString title = SecretText(11500);
  if (m_readOnly) title += " (" + SecretText(31108) + ")";
  SetTitle(title);
  m_model->Reset(static_cast<unsigned>(m_rows.size()));
  // The names the console makes ("%PWD_PROC_run_as_1%") are wider than the opening width.
  FitColumnToCells(*List(), 0);
  ShowListOrEmptyText(m_rows.empty());
  // If the name is no longer listed, SelectSecret finds no match and leaves nothing selected.
  if (!selected.empty()) SelectSecret(selected);
  UpdateButtons();
  return true;
}

// Returns an index into m_rows that holds only until the next Refresh; callers that need the
// secret for longer copy its name.
std::optional<std::size_t> CSecretsDlg::SelectedRow() const {
  const wxDataViewItem item = List()->GetSelection();
  if (!item.IsOk()) return std::nullopt;
  const unsigned row = m_model->GetRow(item);
  if (row >= m_rows.size()) return std::nullopt;
  return row;
}

void CSecretsDlg::SelectSecret(const std::string& name) {
  List()->UnselectAll();
  for (std::size_t i = 0; i < m_rows.size(); ++i) {
    if (m_rows[i].name != name) continue;
    const wxDataViewItem item = m_model->GetItem(static_cast<unsigned>(i));
    List()->Select(item);
    List()->SetCurrentItem(item);
    List()->EnsureVisible(item);
    break;
  }
  UpdateButtons();
}

void CSecretsDlg::UpdateButtons() {
  AddButton()->Enable(!m_readOnly);
  DeleteButton()->Enable(!m_readOnly && SelectedRow().has_value());
}

// The delete entry needs both a click on a row and a valid selection; elsewhere the menu offers
// only the create entry. Read-only mode gets no menu.
std::unique_ptr<wxMenu> CSecretsDlg::MakeContextMenu(bool on_row) {
  if (m_readOnly) return nullptr;
  auto menu = std::make_unique<wxMenu>();
  if (on_row && SelectedRow()) {
    menu->Append(kIdUsersDelete, SecretText(31030));
    menu->AppendSeparator();
  }
  menu->Append(kIdUsersCreate, SecretText(31028));
  return menu;
}

void CSecretsDlg::OnNew() {
  if (m_readOnly) return;
  // Counts the rows of the last listing, so the user learns of the limit before typing a secret.
  if (console::SecretLimitReached(m_rows.size())) {
    wxMessageDialog box(this, SecretText(31045), GetTitle(), wxOK | wxICON_WARNING);
    box.ShowModal();
    return;
  }
  CSecretDlg dlg(this);
  // The order matters: the reload must bring in the new row before it can be selected. The row is
  // looked up by StoredName, since the name sent can differ from the one typed.
  if (dlg.DoModal() == wxID_OK && IsModal() && Refresh()) SelectSecret(dlg.StoredName());
  if (IsModal()) List()->SetFocus();
}

void CSecretsDlg::OnDelete() {
  if (m_readOnly) return;
  const std::optional<std::size_t> row = SelectedRow();
  if (!row) return;
  // Copied, as the question and the reload below can outlive the row. The neighbour is also kept
  // by name, because its index changes once the row is gone; an empty name means there is none.
  const std::string name = m_rows[*row].name;
  std::string neighbour;
  if (auto next = console::NeighbourAfterDelete(m_rows.size(), *row)) neighbour = m_rows[*next].name;

  const std::string question = LoadResString(31036) + "\r\n\r\n" + LoadResString(11502) + ": " +
                               name;
  wxMessageDialog box(this, ToWxLines(question), SecretText(31035),
                      wxOK | wxCANCEL | wxICON_WARNING);
  if (box.ShowModal() != wxID_OK) return;
  const console::Result<void> deleted = m_server->DeleteSecret(name);
  // A failed delete is reported but still followed by the reload, so the list shows what the
  // server holds now. Refresh then keeps the same secret selected if it is still listed.
  if (!deleted) {
    if (!IsModal()) return;
    CErrMessageDlg dlg(LoadResString(11505), this);
    dlg.Message = deleted.error().message();
    dlg.SupportKeyword = "BRD_ERR_DELETE_SECRET";
    dlg.DoModal();
  }
  if (!IsModal() || !Refresh()) return;
  // Only a successful delete moves the selection on to the neighbour.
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
  struct Row {
    const char* key;
    std::uint32_t caption, help;
    bool masked;
  };
  // The keys are more than labels: Input reads the rows by them, and OnCreate uses the key in a
  // check result to find the row to select. A renamed key must change in those places too.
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
  // Text still in the open cell editor is not yet part of its property. Without this commit,
  // pressing the create button straight after typing would miss the last entry.
  GetGrid()->CommitChangesFromEditor();
  // The value itself: the masked rows show only stars as their text.
  auto text = [this](const char* key) { return FromWx(Item(key)->GetValue().GetString()); };
  return {text("name"), text("description"), text("value"), text("confirmation")};
}

// ---- CSecretDlg ----

CSecretDlg::CSecretDlg(wxWindow* parent)
    : ResizableDialog(parent, SecretText(11502), kHelpKey, wxSize(330, 150)) {
  m_grid = new CPGridSecret(this, kIdSecretGrid, DluPoint(7, 7), DluSize(316, 116));
  AddHelpButton(7, 127);
  auto* create = new wxButton(this, kIdSecretCreate, SecretText(31040), DluPoint(181, 127),
                              DluSize(68, 16));
  auto* cancel = new wxButton(this, kIdEditorCancel, SecretText(31023),
                              DluPoint(255, 127), DluSize(68, 16));
  create->SetDefault();
  SetResizePercentWnd(Anchors(), *m_grid, 0, 0, 100, 100);
  SetResizePercentWnd(Anchors(), *create, 100, 100, 0, 0);
  SetResizePercentWnd(Anchors(), *cancel, 100, 100, 0, 0);
  create->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnCreate(); });
  // The button ends at once; Escape and the close box ask first.
  cancel->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(wxID_CANCEL); });
  FinishAnchors();
}

// Starts in the name row with the keyboard focus, and reduces any result other than wxID_OK to
// wxID_CANCEL, so callers need to test just one value.
int CSecretDlg::DoModal() {
  m_grid->GetGrid()->SelectProperty("name", true);
  return ResizableDialog::DoModal() == wxID_OK ? wxID_OK : wxID_CANCEL;
}

wxPropertyGrid* CSecretDlg::DividerGrid() const { return m_grid->GetGrid(); }

// True lets the dialog close. Any text in the name, description or value row brings up the
// question first, and only OK there gives up the entry.
bool CSecretDlg::MayCancel() {
  const console::SecretInput input = m_grid->Input();
  // The confirmation alone is no entry worth asking about.
  if (input.name.empty() && input.description.empty() && input.value.empty()) return true;
  wxMessageDialog ask(this, SecretText(31025), SecretText(31024), wxOK | wxCANCEL | wxICON_WARNING);
  return ask.ShowModal() == wxID_OK;
}

// Each failure returns with the dialog open and the typed texts in place, so the user can correct
// them and try again.
void CSecretDlg::OnCreate() {
  const console::SecretInput input = m_grid->Input();
  if (const std::optional<console::SecretCheck> check = console::CheckSecret(input)) {
    wxPGProperty* item = m_grid->Item(check->item.c_str());
    wxMessageDialog box(this, ToWxLines(check->message), GetTitle(), wxOK | wxICON_WARNING);
    box.ShowModal();
    // The row is selected after the message box has closed, which puts the focus on the entry to
    // correct.
    if (item != nullptr) {
      m_grid->GetGrid()->EnsureVisible(item);
      m_grid->GetGrid()->SelectProperty(item, true);
    }
    return;
  }
  const console::SecretInput sent = console::SecretToSend(input);
  IServer* server = GetConsoleInterface<IServer>();
  const console::Result<void> added =
      server != nullptr ? server->AddSecret(sent.name, sent.description, sent.value)
                        : console::Result<void>(boost::system::errc::make_error_code(
                              boost::system::errc::invalid_argument));
  if (!added) {
    // A lost session has ended this dialog already.
    if (!IsModal()) return;
    CErrMessageDlg dlg(LoadResString(11504), this);
    dlg.Message = added.error().message();
    dlg.SupportKeyword = "BRD_ERR_ADD_SECRET";
    dlg.DoModal();
    return;
  }
  // Taken from the sent form, not from the input, and set before the dialog ends because the list
  // reads it right afterwards.
  m_storedName = sent.name;
  EndModal(wxID_OK);
}
