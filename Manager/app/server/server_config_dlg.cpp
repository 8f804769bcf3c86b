/*
 * Edits the server configuration as one JSON document spread over five settings pages. The
 * document is fetched from the server before the dialog appears, handed to the pages through
 * m_host, and built again from them for Apply and Export. An import only fills the pages; the
 * server receives nothing until Apply, which skips the save when the document equals the loaded
 * one. After a save that leaves remote access on, a check for missing users is queued to run once
 * the dialog has ended. In read-only mode the pages can still be viewed, imported into and
 * exported, but not applied.
 */
#include "Manager/app/server/server_config_dlg.h"

#include <filesystem>
#include <utility>

#include <boost/json.hpp>
#include <wx/button.h>
#include <wx/filedlg.h>
#include <wx/listbox.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/sizer.h>

#include "Manager/Settings/account_list_pages.h"
#include "Manager/Settings/settings_document.h"
#include "Manager/app/base/command_ids.h"
#include "Manager/app/base/command_table.h"
#include "Manager/app/base/console.h"
#include "Manager/app/base/err_message_dlg.h"
#include "Manager/app/base/help.h"
#include "Manager/app/base/window_size.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/shell/interfaces.h"
#include "core/files.h"

namespace {

namespace json = boost::json;

constexpr char kServerConfigKey[] = "ui-server-config";
constexpr char kServerConfigTitle[] = "Server Configuration";
constexpr char kConfigFileFilter[] =
    "Configuration File (*.config.json)|*.config.json|All Files (*)|*";
constexpr int kIdPageList = 3005;
constexpr int kIdServerCancel = 3042;
constexpr int kIdImportExport = 3043;
constexpr int kIdServerHelp = 1000;

void ShowServerConfigError(wxWindow* parent, const char* title, const std::string& message,
                           const char* keyword, const char* advice = nullptr) {
  CErrMessageDlg dlg(title, parent);
  dlg.Message = message;
  dlg.SupportKeyword = keyword;
  if (advice != nullptr) dlg.Recommendations.push_back(advice);
  dlg.DoModal();
}

// After Apply, with the dialog gone: remote access without any user asks for one. Only on the
// server's own machine: a remote console is logged in with an account, so there are users, and
// the Apply may have just moved the server to HTTPS under the connection's feet, where asking
// the server would only fail.
void WarnRemoteAccessWithoutUsers() {
  // Runs later from the event loop, so it looks up the console and the manager afresh instead of
  // relying on anything the dialog held.
  IConsole* app = GetConsole();
  IManager* manager = GetConsoleInterface<IManager>();
  if (app == nullptr || manager == nullptr || !manager->IsLocal()) return;
  if (GetConsoleInterface<IUsers>()->AnyUsersExist()) return;
  wxMessageDialog box(app->ActivePopup(),
                      ToWxLines("Remote access to the Brindle server is enabled, but no users are "
                                "configured.\r\n\r\nPlease add at least one user to allow remote "
                                "access."),
                      kServerConfigTitle, wxOK | wxICON_WARNING);
  box.ShowModal();
  // Opens the users command as soon as the warning is dismissed, so the user can act on it at
  // once.
  app->Commands().Run(kCmdUsers);
}

}  // namespace

CServerConfigDlg::CServerConfigDlg(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, kServerConfigTitle, wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      server([this] { return EmailAccountNames(); }),
      // The accounts come before the server page, whose chooser lists them.
      m_host(*this, {&accounts, &endpoints, &server, &storage, &reports}) {
  m_server = GetConsoleInterface<IServer>();
  // A missing server counts as read-only too, which keeps OnOK from reaching SaveServerConfig
  // through a null pointer.
  m_readOnly = m_server == nullptr || !m_server->CanEditServerConfig();
  if (m_readOnly) SetTitle(wxString(kServerConfigTitle) + " (Read Only)");

  page_list = new wxListBox(this, kIdPageList);
  auto* placeholder = new wxPanel(this, wxID_ANY);
  // This second list is the order on screen and differs from the loading order given to m_host.
  // The list box is filled from DisplayOrder, so row i of the box is page i of that order;
  // SelectPage and on_page_shown depend on this match.
  m_host.CreatePages(*placeholder, {&server, &storage, &reports, &accounts, &endpoints});
  for (CSets* page : m_host.DisplayOrder()) page_list->Append(page->title);
  page_list->SetMinSize(wxSize(ConvertDialogToPixels(wxSize(100, 0)).GetWidth(), -1));

  const wxSize button_size = ConvertDialogToPixels(wxSize(60, 16));
  auto* help = CreateHelpButton(this, kIdServerHelp);
  import_export = new wxButton(this, kIdImportExport, ToWx("Import / Export \u25BE"));
  apply = new wxButton(this, wxID_OK, ToWx("\u2714 Apply"), wxDefaultPosition, button_size);
  cancel = new wxButton(this, kIdServerCancel, ToWx("\u2716 Cancel"), wxDefaultPosition, button_size);
  apply->Enable(!m_readOnly);
  if (!m_readOnly) apply->SetDefault();

  const int margin = ConvertDialogToPixels(wxSize(7, 0)).GetWidth();
  const int gap = ConvertDialogToPixels(wxSize(4, 0)).GetWidth();
  auto* body = new wxBoxSizer(wxHORIZONTAL);
  // The list and the page area share the width 20 to 80 as the dialog grows, but the list does not
  // shrink below its minimum of 100 dialog units.
  body->Add(page_list, 20, wxEXPAND | wxRIGHT, gap);
  body->Add(placeholder, 80, wxEXPAND);
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->Add(help, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, gap);
  buttons->Add(import_export, 0, wxALIGN_CENTER_VERTICAL);
  buttons->AddStretchSpacer();
  buttons->Add(apply, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, gap);
  buttons->Add(cancel, 0, wxALIGN_CENTER_VERTICAL);
  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(body, 1, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, margin);
  top->Add(buttons, 0, wxEXPAND | wxALL, margin);
  SetSizer(top);
  SetOpeningSize(*this, wxSize(500, 263));

  // Keeps the list box in step when the host shows a page by itself. Setting the selection from
  // code sends no list box event, so this does not call SelectPage in a loop.
  m_host.on_page_shown = [this](CSets& page) {
    const auto& order = m_host.DisplayOrder();
    for (std::size_t i = 0; i < order.size(); ++i)
      if (order[i] == &page) page_list->SetSelection(static_cast<int>(i));
  };
  page_list->Bind(wxEVT_LISTBOX, [this](wxCommandEvent& event) { SelectPage(event.GetInt()); });
  help->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnHelp(); });
  apply->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnOK(); });
  // The plain cancel: no question, whatever was edited.
  cancel->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(wxID_CANCEL); });
  import_export->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnImportExportMenu(); });
  // Esc and the title bar's close button ask before edits are lost; wx's own Esc handling
  // would press Apply for want of a wxID_CANCEL button.
  SetEscapeId(wxID_NONE);
  // The hook sees keys before the focused control does. Keys other than Escape must be skipped, or
  // typing in the pages would stop working.
  Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
    if (event.GetKeyCode() == WXK_ESCAPE) OnCancel();
    else event.Skip();
  });
  // The event is not skipped, so the window stays open unless OnCancel ends the dialog itself.
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { OnCancel(); });
  Bind(EVT_SETS_SELECT_PAGE, [this](wxCommandEvent& event) { SelectPage(event.GetInt()); });
}

std::vector<std::string> CServerConfigDlg::EmailAccountNames() const {
  return accounts.EntryNames();
}

// A failed load returns wxID_CANCEL without showing the window. Otherwise the first page is chosen
// before the dialog runs, and the window size is stored afterwards whether the user applied or
// cancelled.
int CServerConfigDlg::DoModal() {
  if (!LoadConfig()) return wxID_CANCEL;
  SelectPage(0);
  RestoreWindowSize(*this, kServerConfigKey);
  CentreOnParent();
  const int result = m_host.RunModal();
  StoreWindowSize(*this, kServerConfigKey, "");
  return result;
}

bool CServerConfigDlg::LoadConfig() {
  auto config = m_server != nullptr
                    ? m_server->LoadServerConfig()
                    : console::Result<json::value>(boost::system::errc::make_error_code(
                          boost::system::errc::not_supported));
  if (!config) {
    // The dialog is not on screen at this point, so the error goes over the parent.
    ShowServerConfigError(GetParent(), "Unable to Load Server Configuration",
                          config.error().message(), "BRD_ERR_LOAD_SERVER_CONFIG");
    return false;
  }
  m_host.Load(*config);
  return true;
}

// Used by imports. It fills the pages directly and does not go through m_host.Load, which
// LoadConfig uses for the server's document. The accounts again come first, because the server
// page draws on their names.
void CServerConfigDlg::LoadPages(const json::value& document) {
  LoadSettingsPages({&accounts, &endpoints, &server, &storage, &reports}, document);
  // The page on screen is not switched to again after an import, so it is activated by hand to
  // take up the new values.
  if (CSets* shown = m_host.ShownPage()) shown->OnActivate();
}

// Reached from the list box, from a page's request and from DoModal. An index outside the pages is
// ignored, including the -1 that wx uses for no selection; with five pages, 0 to 4 are accepted.
void CServerConfigDlg::SelectPage(int index) {
  const auto& order = m_host.DisplayOrder();
  if (index < 0 || index >= static_cast<int>(order.size())) return;
  page_list->SetSelection(index);
  m_host.ShowPage(*order[static_cast<std::size_t>(index)]);
}

void CServerConfigDlg::OnHelp() {
  CSets* page = m_host.ShownPage();
  ShowHelpTopic(this, GetConsoleInterface<IManager>(),
                page != nullptr ? page->GetHelpId() : kServerConfigKey);
}

// Apply has three ways to stay open: read-only mode, pages that yield no document, and a failed
// save. In each case the edits remain in the pages.
void CServerConfigDlg::OnOK() {
  if (m_readOnly) return;
  std::optional<json::value> document = m_host.BuildDocument(true, GetTitle());
  if (!document) return;
  // Nothing changed: the file stays as it is, however few keys it spells out.
  if (m_host.SameAsLoaded(*document)) {
    EndModal(wxID_OK);
    return;
  }
  // On failure the advice points to Export, which works from the same pages and needs no server
  // call.
  const auto saved = m_server->SaveServerConfig(*document);
  if (!saved) {
    ShowServerConfigError(this, "Unable to Apply Server Configuration", saved.error().message(),
                          "BRD_ERR_SAVE_SERVER_CONFIG",
                          "Export your changes to a file so you do not lose them. You can import "
                          "them later.");
    return;
  }
  EndModal(wxID_OK);
  // The users are looked at once the dialog has ended: the warning and the users dialog stack
  // over the main window, not over a dialog on its way out.
  if (sets::RemoteAccessOn(*document)) {
    // A free function is queued, not a lambda holding this, since the dialog may be destroyed
    // before the event loop gets to the call.
    if (GetConsole() != nullptr) wxTheApp->CallAfter(&WarnRemoteAccessWithoutUsers);
  }
}

// Serves Escape and the title bar's close button. The question appears only if there are edits
// that could have been applied, so a read-only dialog closes at once even after an import.
void CServerConfigDlg::OnCancel() {
  if (!m_readOnly && m_host.HasUnsavedChanges()) {
    wxMessageDialog ask(this, "The changes you have made will be discarded.",
                        "Changes Not Applied", wxOK | wxCANCEL | wxICON_WARNING);
    if (ask.ShowModal() != wxID_OK) return;
  }
  EndModal(wxID_CANCEL);
}

void CServerConfigDlg::OnImportExportMenu() {
  wxMenu menu;
  menu.Append(kExportEntry, "Export to File...");
  menu.Append(kImportEntry, "Import from File...");
  // The menu opens at the button's lower left corner, in the dialog's coordinates: a button at
  // (40, 300) that is 25 high gives (40, 325). Dismissing the menu returns neither entry, and
  // nothing happens.
  const wxPoint corner = import_export->GetPosition() + wxPoint(0, import_export->GetSize().y);
  const int chosen = GetPopupMenuSelectionFromUser(menu, corner);
  if (chosen == kImportEntry) OnImport();
  else if (chosen == kExportEntry) OnExport();
}

void CServerConfigDlg::OnImport() {
  wxFileDialog choose(this, "Import from File", wxString(), wxString(), kConfigFileFilter,
                      wxFD_OPEN | wxFD_FILE_MUST_EXIST);
  if (choose.ShowModal() != wxID_OK) return;
  const std::filesystem::path path(choose.GetPath().utf8_string());
  const sets::ImportedConfig imported = sets::ReadImportedConfig(path);
  if (imported.error) {
    ShowServerConfigError(this, "Failed to Import Configuration", imported.error.message(),
                          "BRD_ERR_IMPORT_SERVER_CONFIG");
    return;
  }
  switch (imported.kind) {
    // A document of the current kind replaces the contents of the pages without a question; Cancel
    // still discards it.
    case sets::ImportKind::kCurrent:
      LoadPages(imported.document);
      break;
    case sets::ImportKind::kPrevious: {
      wxMessageDialog ask(this,
                          "This configuration was exported from a previous version of the "
                          "product. Would you like to import the syslog server settings?",
                          kServerConfigTitle, wxYES_NO | wxICON_QUESTION);
      if (ask.ShowModal() != wxID_YES) return;
      // The pages as they stand are the base of the merge, so edits made before the import are
      // carried into it. They are read without validation, as an unfinished entry should not block
      // an import. This has to happen before LoadPages overwrites them.
      std::optional<json::value> current = m_host.BuildDocument(false, GetTitle());
      if (!current) return;
      LoadPages(sets::MergePreviousServerConfig(*current, imported.document));
      wxMessageDialog told(this,
                           ToWxLines("Please review the imported settings.\r\n\r\nPasswords, if "
                                     "included in the original configuration, were not imported "
                                     "and must be set again."),
                           kServerConfigTitle, wxOK | wxICON_INFORMATION);
      told.ShowModal();
      break;
    }
    case sets::ImportKind::kIgnored:
      break;
  }
}

void CServerConfigDlg::OnExport() {
  // Built without validation from the pages, not from the server's copy, so unapplied and
  // incomplete edits can be exported too.
  std::optional<json::value> document = m_host.BuildDocument(false, GetTitle());
  if (!document) return;
  // Set only in the exported copy; the document that OnOK saves does not get this key from here.
  document->as_object()["version"] = "7";
  wxFileDialog choose(this, "Export to File", wxString(), "server.config.json", kConfigFileFilter,
                      wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
  if (choose.ShowModal() != wxID_OK) return;
  const std::filesystem::path path(choose.GetPath().utf8_string());
  // Password rows may hold literal passwords: the file is the user's alone.
  const auto written = core::WriteFileData(path, json::serialize(*document),
                                           core::WriteMode::Overwrite,
                                           platform::FileAccess::Private);
  if (!written) {
    ShowServerConfigError(this, "Failed to Export Configuration", written.error().message(),
                          "BRD_ERR_EXPORT_SERVER_CONFIG");
  }
}
