/*
 * Lists the certificates in the server's store and runs generating, importing, exporting and
 * deleting on them. The shared state is m_rows: UpdateList refills it from the server, and
 * Populate sorts it and rebuilds the list control in the same order, so that a row index in the
 * control is also an index into m_rows. Because each rebuild drops the selection, it is carried
 * across by name. Generating, importing and deleting end by reloading the list, after a check that
 * the dialog is still modal. The read-only flag is set once in the constructor and blocks all
 * three.
 */
#include "Manager/app/certificates/certificates_dlg.h"

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <utility>

#include <boost/system/errc.hpp>
#include <wx/button.h>
#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/dataview.h>
#include <wx/filedlg.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "Manager/app/base/console.h"
#include "Manager/app/base/err_message_dlg.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/certificates/cert_create_dlg.h"
#include "Manager/app/certificates/cert_import_dlg.h"
#include "Manager/app/dialogs/column_fit.h"
#include "Manager/shell/cert_passwords.h"
#include "Manager/shell/interfaces.h"
#include "core/files.h"

namespace {

constexpr char kStoreTitle[] = "TLS Certificates";
constexpr char kImportCaption[] = "Import Certificate";
constexpr char kExportFailed[] = "Failed to export the certificate.";
constexpr char kExportKeyword[] = "BRD_ERR_EXPORT_CERTIFICATE";

void ShowStoreFailure(wxWindow* owner, const char* title, const std::string& message,
                      const char* keyword) {
  CErrMessageDlg dlg(title, owner);
  dlg.Message = message;
  dlg.SupportKeyword = keyword;
  dlg.DoModal();
}

void WarnImport(wxWindow* owner, const char* text) {
  wxMessageDialog box(owner, text, kImportCaption, wxOK | wxICON_WARNING);
  box.ShowModal();
}

}  // namespace

// The order of the texts must match the columns made in the dialog's constructor, since the rows
// are filled and sorted by that index. For a CA certificate the type is "CA" even when the
// encrypted flag is set. A self-signed certificate shows that word in place of its issuer, so
// sorting by issuer puts such rows together.
void CCertificateRecord::Set(const core::CertificateInfo& info) {
  name = info.name;
  texts[0] = info.name;
  texts[1] = info.ca ? "CA"
                     : (info.encrypted ? "Certificate + Encrypted Key" : "Certificate + Key");
  texts[2] = info.self_signed ? "Self-signed" : info.issuer;
  texts[3] = info.subject;
}

CCertificatesDlg::CCertificatesDlg(wxWindow* parent)
    : ResizableDialog(parent, kStoreTitle, "ui-certificates", wxSize(400, 200)),
      m_server(GetConsoleInterface<IServer>()) {
  // A missing server counts as read-only too. OnDelete relies on this when it uses m_server
  // without a null test.
  m_readOnly = m_server == nullptr || !m_server->CanEditCertificates();

  m_list = new wxDataViewListCtrl(this, kIdList, DluPoint(7, 7), DluSize(386, 163),
                                  wxDV_SINGLE | wxDV_ROW_LINES);
  const int widths[] = {120, 200, 120, 360};
  const char* captions[] = {"Name", "Type", "Issuer", "Subject"};
  // The columns are resizable but not sortable, so the control never reorders rows by itself and
  // its indexes keep matching m_rows.
  for (int i = 0; i < 4; ++i)
    m_list->AppendTextColumn(captions[i], wxDATAVIEW_CELL_INERT, FromDIP(widths[i]),
                             wxALIGN_LEFT, wxDATAVIEW_COL_RESIZABLE);
  // The dialog sorts the rows itself, so that the rows it holds are in display order (the
  // row after a deleted one is the one the user sees below it).
  m_list->Bind(wxEVT_DATAVIEW_COLUMN_HEADER_CLICK, [this](wxDataViewEvent& event) {
    const int column = event.GetColumn();
    // The column becomes an index into the four texts of a row, so anything outside 0 to 3 is
    // ignored.
    if (column < 0 || column > 3) return;
    // A click on the current sort column turns the direction round, and a click on another starts
    // ascending. With column 0 ascending, a click on 0 gives descending, and a click on 2 then
    // sorts by issuer, ascending.
    m_sortAscending = column == m_sortColumn ? !m_sortAscending : true;
    m_sortColumn = column;
    // The name must be read before Populate, which reorders m_rows and empties the control.
    const std::optional<std::string> selected = GetSelectedName();
    Populate();
    if (selected) SelectName(*selected);
  });

  // An empty list says so in its place.
  m_empty = new wxPanel(this, wxID_ANY, DluPoint(7, 7), DluSize(386, 163), wxBORDER_THEME);
  m_empty->SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_LISTBOX));
  auto* empty_text = new wxStaticText(m_empty, wxID_ANY, "There are no items in the list.");
  empty_text->SetForegroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT));
  auto* empty_sizer = new wxBoxSizer(wxVERTICAL);
  empty_sizer->AddStretchSpacer();
  empty_sizer->Add(empty_text, 0, wxALIGN_CENTER_HORIZONTAL);
  empty_sizer->AddStretchSpacer();
  m_empty->SetSizer(empty_sizer);
  // The panel lies on the same rectangle as the list, so only one of the two may be visible.
  // UpdateList swaps them.
  m_empty->Hide();

  AddHelpButton(7, 177);
  m_generate = new wxButton(this, kIdGenerate, ToWx("\u2795 Generate"), DluPoint(32, 177),
                            DluSize(62, 16));
  // Import and Export open a menu: the arrow says so.
  m_import =
      new wxButton(this, kIdImport, ToWx("Import \u25BE"), DluPoint(98, 177), DluSize(56, 16));
  m_export =
      new wxButton(this, kIdExport, ToWx("Export \u25BE"), DluPoint(158, 177), DluSize(56, 16));
  m_delete =
      new wxButton(this, kIdDelete, ToWx("\u274C Delete"), DluPoint(218, 177), DluSize(58, 16));
  auto* close = new wxButton(this, wxID_CANCEL, "Close", DluPoint(325, 177), DluSize(68, 16));
  // These two depend only on the read-only flag and are not touched again. Export and Delete start
  // disabled and follow the selection through UpdateButtons.
  m_generate->Enable(!m_readOnly);
  m_import->Enable(!m_readOnly);
  m_export->Disable();
  m_delete->Disable();

  SetResizePercentWnd(Anchors(), *m_list, 0, 0, 100, 100);
  SetResizePercentWnd(Anchors(), *m_empty, 0, 0, 100, 100);
  SetResizePercentWnd(Anchors(), *close, 100, 100, 0, 0);
  for (wxButton* button : {m_generate, m_import, m_export, m_delete})
    SetResizePercentWnd(Anchors(), *button, 0, 100, 0, 0);

  close->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(wxID_CANCEL); });
  // One handler serves both buttons and menu items, told apart by id. The context menu reuses the
  // ids of the Generate and Delete buttons and so reaches the same methods. Unknown ids are
  // skipped so that other handlers can have them.
  auto on_command = [this](wxCommandEvent& event) {
    switch (event.GetId()) {
      case kIdGenerate: OnGenerate(); break;
      case kIdImport: OnImport(); break;
      case kIdImportFromFile: OnImportFromFile(); break;
      case kIdImportFromClipboard: OnImportFromClipboard(); break;
      case kIdExport: OnExport(); break;
      case kIdExportToFile: OnExportToFile(); break;
      case kIdExportToClipboard: OnExportToClipboard(); break;
      case kIdDelete: OnDelete(); break;
      default: event.Skip();
    }
  };
  for (wxButton* button : {m_generate, m_import, m_export, m_delete})
    button->Bind(wxEVT_BUTTON, on_command);
  Bind(wxEVT_MENU, on_command);

  m_list->Bind(wxEVT_DATAVIEW_SELECTION_CHANGED, [this](wxDataViewEvent&) { UpdateButtons(); });
  // A right click on a row selects it first, so that the menu's commands act on the row under the
  // pointer. The buttons are updated by hand, as a selection made from code is not relied on to
  // raise the change event.
  m_list->Bind(wxEVT_DATAVIEW_ITEM_CONTEXT_MENU, [this](wxDataViewEvent& event) {
    const bool on_row = event.GetItem().IsOk();
    if (on_row) {
      m_list->Select(event.GetItem());
      UpdateButtons();
    }
    // There may be no menu at all: in read-only mode a click beside the rows gives null. The
    // pointer keeps the menu alive while it is open.
    if (std::unique_ptr<wxMenu> menu = MakeContextMenu(on_row)) PopupMenu(menu.get());
  });
  // Mouse events do not travel up from a child window to its parent, so a right click on the text
  // would be lost if only the panel were bound.
  for (wxWindow* window : {static_cast<wxWindow*>(m_empty), static_cast<wxWindow*>(empty_text)})
    window->Bind(wxEVT_RIGHT_UP, [this](wxMouseEvent&) {
      if (std::unique_ptr<wxMenu> menu = MakeContextMenu(false)) PopupMenu(menu.get());
    });
  // This hook sees keys before the focused control does. Delete counts only without modifiers and
  // with the focus in the list or in a direct child of it, since the control may give the focus to
  // an inner window. Other keys are skipped onward, so Escape, Tab and Enter keep their usual
  // effect.
  Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
    wxWindow* focus = FindFocus();
    const bool in_list = focus != nullptr && (focus == m_list || focus->GetParent() == m_list);
    if (in_list && IsModal() && event.GetModifiers() == wxMOD_NONE &&
        event.GetKeyCode() == WXK_DELETE) {
      OnDelete();
      return;
    }
    event.Skip();
  });
  FinishAnchors();
}

CCertificatesDlg::~CCertificatesDlg() = default;

// The list is loaded before the dialog appears. If that fails, the user sees only the error, and
// the caller gets the cancel code.
int CCertificatesDlg::DoModal() {
  if (!UpdateList()) return wxID_CANCEL;
  UpdateButtons();
  FocusList();
  return ResizableDialog::DoModal();
}

// A false result means the error has been shown and a running dialog has been ended, so callers
// must not go on to select a row. Before the dialog runs there is nothing to end, hence the modal
// test.
bool CCertificatesDlg::UpdateList() {
  console::Result<std::vector<core::CertificateInfo>> listed =
      m_server != nullptr
          ? m_server->EnumCertificates()
          : console::Result<std::vector<core::CertificateInfo>>(
                make_error_code(boost::system::errc::invalid_argument));
  if (!listed) {
    ShowStoreFailure(this, "Unable to Enumerate Certificates", listed.error().message(),
                     "BRD_ERR_ENUM_CERTIFICATES");
    if (IsModal()) EndModal(wxID_CANCEL);
    return false;
  }
  // Taken before m_rows is cleared, because the selected index is looked up in m_rows; after the
  // clear there would be no name to find.
  const std::optional<std::string> selected = GetSelectedName();
  m_rows.clear();
  for (const core::CertificateInfo& info : *listed) {
    CCertificateRecord row;
    row.Set(info);
    m_rows.push_back(std::move(row));
  }
  Populate();
  SetTitle(ToWx(std::string(kStoreTitle) + (m_readOnly ? " (Read Only)" : "")));
  const bool empty = m_rows.empty();
  // Equality means the wrong window is showing: with no rows `empty` is true, and a list still
  // shown is true as well, so the two are swapped. IsShown tells the window's own flag and
  // therefore also works before the dialog is on screen.
  if (m_list->IsShown() == empty) {
    m_list->Show(!empty);
    m_empty->Show(empty);
  }
  if (selected) SelectName(*selected);
  UpdateButtons();
  return true;
}

// Sorts m_rows itself and not a copy, which keeps the control and m_rows in step. The selection is
// lost here, so callers that want to keep it save the name first and call SelectName afterwards.
void CCertificatesDlg::Populate() {
  const int column = m_sortColumn;
  const bool ascending = m_sortAscending;
  std::stable_sort(m_rows.begin(), m_rows.end(),
                   [column, ascending](const CCertificateRecord& a, const CCertificateRecord& b) {
                     // The comparison goes by bytes, so capitals come before small letters: "Zeta"
                     // sorts ahead of "alpha". Rows with equal text are ordered by name, ascending
                     // in both directions: two CA rows "a" and "b" stay in that order whichever
                     // way the type column is sorted.
                     const int order = a.texts[column].compare(b.texts[column]);
                     if (order != 0) return ascending ? order < 0 : order > 0;
                     return a.name < b.name;
                   });
  m_list->Freeze();
  m_list->DeleteAllItems();
  for (const CCertificateRecord& row : m_rows) {
    wxVector<wxVariant> values;
    for (const std::string& text : row.texts) values.push_back(wxVariant(ToWx(text)));
    m_list->AppendItem(values);
  }
  // Names are chosen by users and may be longer than the column the dialog opens with.
  FitColumnToCells(*m_list, 0);
  m_list->Thaw();
}

// Export needs only a selection, since it changes nothing on the server; Delete also needs write
// access.
void CCertificatesDlg::UpdateButtons() {
  const bool selected = GetSelectedName().has_value();
  m_delete->Enable(selected && !m_readOnly);
  m_export->Enable(selected);
}

// The limit is tested against the rows last loaded, and a store holding exactly kMaxEntries is
// already full. Read-only mode is refused without a message, as the buttons are disabled then.
bool CCertificatesDlg::CanAddCertificate() {
  if (m_readOnly) return false;
  if (m_rows.size() < kMaxEntries) return true;
  wxMessageDialog box(this, "Maximum number of items reached.", GetTitle(),
                      wxOK | wxICON_WARNING);
  box.ShowModal();
  return false;
}

// Valid only while m_rows and the control are in the same order. The range test covers an m_rows
// that is shorter than the control, as it is during a reload.
std::optional<std::string> CCertificatesDlg::GetSelectedName() const {
  const int row = m_list->GetSelectedRow();
  if (row == wxNOT_FOUND || static_cast<std::size_t>(row) >= m_rows.size()) return std::nullopt;
  return m_rows[static_cast<std::size_t>(row)].name;
}

// A name that is no longer in the list changes no selection, so callers may pass one without
// checking. The buttons are refreshed either way.
void CCertificatesDlg::SelectName(const std::string& name) {
  for (std::size_t i = 0; i < m_rows.size(); ++i) {
    if (m_rows[i].name != name) continue;
    const wxDataViewItem item = m_list->RowToItem(static_cast<int>(i));
    m_list->Select(item);
    m_list->EnsureVisible(item);
    break;
  }
  UpdateButtons();
}

void CCertificatesDlg::FocusList() {
  if (m_list->IsShown()) m_list->SetFocus();
}

// The button is a child of the dialog, so its rectangle is already in the coordinates PopupMenu
// expects.
void CCertificatesDlg::ShowMenuBelow(wxButton& button, wxMenu& menu) {
  const wxRect rect = button.GetRect();
  PopupMenu(&menu, rect.GetLeft(), rect.GetBottom());
}

std::unique_ptr<wxMenu> CCertificatesDlg::MakeImportMenu() const {
  auto menu = std::make_unique<wxMenu>();
  menu->Append(kIdImportFromFile, "From PEM File...");
  menu->Append(kIdImportFromClipboard, "From Clipboard...");
  return menu;
}

std::unique_ptr<wxMenu> CCertificatesDlg::MakeExportMenu() const {
  auto menu = std::make_unique<wxMenu>();
  menu->Append(kIdExportToFile, "To PEM File...");
  menu->Append(kIdExportToClipboard, "To Clipboard...");
  return menu;
}

// On a row the menu is the export menu, with Delete added when editing is allowed. Beside the rows
// it offers Generate, or null in read-only mode, which callers must test.
std::unique_ptr<wxMenu> CCertificatesDlg::MakeContextMenu(bool on_row) const {
  if (on_row) {
    std::unique_ptr<wxMenu> menu = MakeExportMenu();
    if (!m_readOnly) {
      menu->AppendSeparator();
      menu->Append(kIdDelete, ToWx("\u274C Delete"));
    }
    return menu;
  }
  if (m_readOnly) return nullptr;
  auto menu = std::make_unique<wxMenu>();
  menu->Append(kIdGenerate, ToWx("\u2795 Generate"));
  return menu;
}

void CCertificatesDlg::OnGenerate() {
  if (!CanAddCertificate()) return;
  CCertificateCreateDlg dlg(this);
  // The order of the conditions matters: the dialog must still be modal before the list is
  // reloaded, and the new name can be selected only after a reload that succeeded.
  if (dlg.DoModal() == wxID_OK && IsModal() && UpdateList()) SelectName(dlg.ResultName());
  FocusList();
}

void CCertificatesDlg::OnImport() {
  if (!CanAddCertificate()) return;
  std::unique_ptr<wxMenu> menu = MakeImportMenu();
  ShowMenuBelow(*m_import, *menu);
}

void CCertificatesDlg::OnImportFromFile() {
  if (!CanAddCertificate()) return;
  // Without a text there is nothing to add, as ChoosePemFile has shown its own error. Text with at
  // least one half goes on, which is what CompletePemPair needs in order to ask for the other.
  if (std::optional<std::string> text = ChoosePemFile(this)) {
    console::PemParts parts = console::SplitPemText(*text);
    if (!parts.cert.empty() || !parts.key.empty())
      ImportPemParts(std::move(parts), false);
    else
      WarnImport(this, "The selected file is not a PEM certificate or private key.");
  }
  FocusList();
}

void CCertificatesDlg::OnImportFromClipboard() {
  if (!CanAddCertificate()) return;
  const std::string text = ReadClipboardText();
  if (text.empty()) {
    WarnImport(this, "The clipboard is empty.");
  } else {
    console::PemParts parts = console::SplitPemText(text);
    if (!parts.cert.empty() || !parts.key.empty())
      ImportPemParts(std::move(parts), true);
    else
      WarnImport(this, "The clipboard does not contain a PEM certificate or private key.");
  }
  FocusList();
}

// Shared end of both import ways. A false from CompletePemPair needs no message here, since the
// user cancelled or has been told. The encrypted flag decides whether the import dialog asks for a
// password.
void CCertificatesDlg::ImportPemParts(console::PemParts parts, bool from_clipboard) {
  if (!CompletePemPair(this, parts, from_clipboard)) {
    FocusList();
    return;
  }
  const std::string suggested = console::SuggestCertificateName(m_server, parts.cert);
  CCertificateImportDlg dlg(this, parts.cert, parts.key, suggested, parts.encrypted, parts.is_ca);
  if (dlg.DoModal() == wxID_OK && IsModal() && UpdateList()) SelectName(dlg.ResultName());
  FocusList();
}

void CCertificatesDlg::OnExport() {
  if (!GetSelectedName()) return;
  std::unique_ptr<wxMenu> menu = MakeExportMenu();
  ShowMenuBelow(*m_export, *menu);
}

void CCertificatesDlg::ExportCertificate(bool to_clipboard) {
  const std::optional<std::string> name = GetSelectedName();
  if (!name || m_server == nullptr) return;
  // The public certificate only: the server gives no key out through this call.
  console::Result<std::string> pem = m_server->GetPublicCertificatePem(*name);
  if (!pem) {
    ShowStoreFailure(this, kExportFailed, pem.error().message(), kExportKeyword);
  } else if (to_clipboard) {
    bool placed = false;
    {
      // The inner block closes the clipboard before an error dialog can open, so it is not held
      // while the user reads. The clipboard takes ownership of the data object, which therefore
      // must not be deleted here.
      wxClipboardLocker lock;
      if (wxTheClipboard->IsOpened()) {
        wxTheClipboard->Clear();
        placed = wxTheClipboard->SetData(new wxTextDataObject(ToWx(*pem)));
      }
    }
    // A clipboard failure brings no error code, so the message stays empty and the title alone
    // tells what went wrong.
    if (!placed) ShowStoreFailure(this, kExportFailed, std::string(), kExportKeyword);
  } else {
    wxFileDialog dlg(this, wxFileSelectorPromptStr, wxString(), ToWx(*name + ".crt"),
                     "Certificate File (*.crt;*.pem;*.cer)|*.crt;*.pem;*.cer|"
                     "All Files (*.*)|*",
                     wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (dlg.ShowModal() == wxID_OK) {
      std::filesystem::path path(FromWx(dlg.GetPath()));
      if (!path.has_extension()) path += ".crt";
      boost::system::result<void> written =
          core::WriteFileData(path, *pem, core::WriteMode::Overwrite);
      if (!written)
        ShowStoreFailure(this, kExportFailed, written.error().message(), kExportKeyword);
    }
  }
  FocusList();
}

void CCertificatesDlg::OnDelete() {
  if (m_readOnly) return;
  const std::optional<std::string> name = GetSelectedName();
  if (!name) return;
  // The row after it in display order, else the one before, gets the selection.
  std::optional<std::string> neighbour;
  // Worked out before the deletion, while the old order is still known. With rows a, b and c,
  // deleting b picks c, deleting c picks b, and deleting the only row picks none.
  const std::vector<CCertificateRecord> shown = Rows();
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (shown[i].name != *name) continue;
    if (i + 1 < shown.size())
      neighbour = shown[i + 1].name;
    else if (i > 0)
      neighbour = shown[i - 1].name;
    break;
  }
  wxMessageDialog ask(this,
                      ToWxLines("Are you sure you want to delete the items listed below?\r\n\r\n"
                                "Certificate name: " +
                                *name),
                      "Confirmation Required", wxOK | wxCANCEL | wxICON_WARNING);
  if (ask.ShowModal() != wxID_OK) return;
  console::Result<void> deleted = m_server->DeleteCertificate(*name);
  // The password secret goes only after the certificate is gone. If the deletion fails, the
  // certificate is still in the store and keeps its secret.
  if (deleted) {
    console::DeleteCertificatePasswordSecret(m_server, *name);
  } else {
    ShowStoreFailure(this, "Unable to Delete Certificate", deleted.error().message(),
                     "BRD_ERR_DELETE_CERTIFICATE");
  }
  if (!IsModal()) return;
  // Reloaded after a failed deletion too, so the list shows what the server really holds.
  // UpdateList then restores the old selection itself, and the neighbour is needed only when the
  // row has gone.
  if (!UpdateList()) return;
  if (deleted && neighbour) SelectName(*neighbour);
  FocusList();
}
