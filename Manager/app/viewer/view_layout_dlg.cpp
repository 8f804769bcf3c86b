/*
 * Edits one view layout in a property grid and stores, imports, exports or exchanges it with the
 * storage. The constructor puts the given layout into the grid and keeps a copy in m_layout, the
 * reference that IsChanged compares the grid with. Import and loading from the storage replace
 * only what the grid shows, so their result counts as an unsaved change until OK. OnApply copies
 * the grid into m_layout in kTab; in the other modes it checks the grid and passes both layouts to
 * SaveNamedItem. The storage interface is fetched anew for each command, and a command that finds
 * none returns without a message.
 */
#include "Manager/app/viewer/view_layout_dlg.h"

#include <wx/button.h>
#include <wx/filedlg.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/propgrid/manager.h>
#include <wx/propgrid/propgrid.h>
#include <wx/utils.h>
#include <wx/app.h>

#include <boost/json.hpp>
#include <optional>
#include <vector>

#include "Manager/Settings/sets_page.h"
#include "Manager/app/base/close_question.h"
#include "Manager/app/base/console.h"
#include "Manager/app/base/control_ids.h"
#include "Manager/app/base/err_message_dlg.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/dialogs/named_item_editor.h"
#include "Manager/app/viewer/layout_grid.h"
#include "Manager/app/viewer/sel_layout_dlg.h"
#include "Manager/common/res_strings.h"
#include "Manager/shell/interfaces.h"
#include "Manager/shell/named_item_save.h"
#include "Manager/shell/user_dialogs.h"
#include "core/configuration_v6/item_conversion.h"
#include "core/files.h"
#include "options/layout_json.h"

namespace json = boost::json;

namespace {

wxString LayoutDlgText(std::uint32_t id) { return ToWx(LoadResString(id)); }

// "View Layout (*.layout)|*.layout|JSON File (*.json)|*.json"
wxString LayoutFileTypes() {
  return LayoutDlgText(10618) + " (*.layout)|*.layout|" + LayoutDlgText(31016) + " (*.json)|*.json";
}

// The console's main window parents the file dialogs; this dialog when there is none.
wxWindow* FileDialogParent(wxWindow* fallback) {
  wxWindow* top = wxTheApp != nullptr ? wxTheApp->GetTopWindow() : nullptr;
  return top != nullptr ? top : fallback;
}

}  // namespace

// The mode arrives as a plain int, and a value outside the enum is taken as kEdit: 7 opens the
// editor as if 1 had been given. The order of the title tests matters as well, since kNew keeps
// its own title even when read_only is set, while kTab shares the titles of kEdit.
CViewLayoutDlg::CViewLayoutDlg(wxWindow* parent, const view::Layout& layout, int mode,
                               bool read_only)
    : wxDialog(parent, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER, kHelpKey),
      m_mode(mode == kNew || mode == kTab ? mode : kEdit),
      m_readOnly(read_only),
      m_layout(layout) {
  if (m_mode == kNew)
    SetTitle(LayoutDlgText(10640));
  else if (m_readOnly)
    SetTitle(LayoutDlgText(10618) + " (" + LayoutDlgText(31108) + ")");
  else
    SetTitle(LayoutDlgText(10641));

  const NamedItemEditorButtons buttons =
      CreateNamedItemEditorButtons(*this, kIdImportExport, kIdApply, m_mode == kNew, m_readOnly);
  m_importExport = buttons.import_export;
  m_apply = buttons.apply;
  // A tab's layout has no name or description to edit: it is the tab's own.
  m_grid = new CPGridViewLayout(this, m_mode != kTab);
  LayOutNamedItemEditor(*this, *m_grid, buttons, wxSize(380, 330), kHelpKey);
  m_importExport->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { ShowImportExportMenu(); });
  m_apply->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnApply(); });
  AskBeforeClosing(*this, [this] { OnCancelAsk(); });

  // The grid is filled from the same copy that IsChanged reads later; filling it from anything
  // else would make an untouched editor ask about a change on closing.
  m_grid->SetLayout(m_layout);
}

int CViewLayoutDlg::DoModal() {
  return RunNamedItemEditor(*this, *m_grid->Grid(), kHelpKey, kDefaultSplit,
                            [this] { m_grid->ShowGridHelp(); });
}

void CViewLayoutDlg::FocusError(const std::string& item_name, const std::string& message) {
  FocusRefusedRow(*this, *m_grid->Grid(), item_name, message);
}

void CViewLayoutDlg::ShowError(std::uint32_t title, const boost::system::error_code& ec,
                               const char* keyword, bool name_taken_text) {
  ShowNamedItemError(*this, title, ec, keyword, name_taken_text);
}

// Leaves the dialog open on each path that stored nothing because of an error, so the user's
// entries stay in the grid for another try.
void CViewLayoutDlg::OnApply() {
  if (m_readOnly) return;
  if (m_mode == kTab) {
    // A tab may have no columns; its filters are the tab's business.
    m_layout = m_grid->GetLayout(false);
    // EndModal is valid only while the dialog runs modally, and this method is public and can be
    // called without DoModal, hence the test.
    if (IsModal()) EndModal(wxID_OK);
    return;
  }
  // The grid is read into a separate object, so a refused entry or a failed store does not
  // overwrite the reference with the grid's values here.
  view::Layout shown;
  try {
    shown = m_grid->GetLayout(true);
  } catch (const CSetsError& error) {
    // The exception carries the name of the refused grid row, which is how the focus finds its way
    // to it.
    FocusError(error.item, error.message);
    return;
  }
  IViewLayouts* layouts = GetConsoleInterface<IViewLayouts>();
  if (layouts == nullptr) return;
  std::optional<console::NamedItemSaveFailure> failure;
  {
    // The inner block ends the busy cursor before a failure is shown; without it the message box
    // would open under an hourglass.
    wxBusyCursor busy;
    // The old layout and the shown one decide the storage calls. With m_layout named "A" and the
    // grid saying "B", AddViewLayout gets B first and DeleteViewLayout("A") follows, so a failed
    // add leaves A in place. The same name with other fields goes to EditViewLayout instead. The
    // separate keywords tell the failure of one step from that of another.
    failure = console::SaveNamedItem(
        m_mode == kNew, m_layout, shown,
        {.add_title = 10642,
         .edit_title = 10643,
         .add_keyword = "BRD_ERR_ADD_VIEW_LAYOUT",
         .edit_keyword = "BRD_ERR_EDIT_VIEW_LAYOUT",
         .rename_add_keyword = "BRD_ERR_EDIT_VIEW_LAYOUT_A",
         .rename_delete_keyword = "BRD_ERR_EDIT_VIEW_LAYOUT_D"},
        [&](const view::Layout& layout) { return layouts->AddViewLayout(layout); },
        [&](const std::string& name) { return layouts->DeleteViewLayout(name); },
        [&](const view::Layout& layout) { return layouts->EditViewLayout(layout); });
  }
  if (failure) {
    // The last argument asks for the text about a name already taken; loading and saving through
    // the tab's menu pass false.
    ShowError(failure->title, failure->error, failure->keyword, true);
    return;
  }
  if (IsModal()) EndModal(wxID_OK);
}

// Reads with false, because this runs while the user is leaving and an unfinished entry must not
// be refused at that point.
bool CViewLayoutDlg::IsChanged() { return !(m_grid->GetLayout(false) == m_layout); }

// A read-only editor is tested first, so its grid is not even compared and changes made in it go
// without a question.
void CViewLayoutDlg::OnCancelAsk() {
  if (!m_readOnly && IsChanged()) {
    wxMessageDialog box(this, LayoutDlgText(31025), LayoutDlgText(31024),
                        wxOK | wxCANCEL | wxICON_WARNING);
    if (box.ShowModal() != wxID_OK) return;
  }
  // The question ran its own event loop, in which a lost session may already have ended this
  // dialog; ending it a second time must not happen.
  if (IsModal()) EndModal(wxID_CANCEL);
}

// Repeats by hand the order that ShowImportExportMenu builds, so the two must change together.
// kTab gives five entries, the third an empty one for the separator; the other modes give two.
std::vector<std::string> CViewLayoutDlg::MenuCaptions() const {
  std::vector<std::string> captions;
  if (m_mode == kTab) {
    captions.push_back(LoadResString(10644));
    captions.push_back(LoadResString(10645));
    captions.emplace_back();
  }
  captions.push_back(LoadResString(31005));
  captions.push_back(LoadResString(31006));
  return captions;
}

void CViewLayoutDlg::ShowImportExportMenu() {
  wxMenu menu;
  if (m_mode == kTab) {
    menu.Append(kIdSaveToStorage, LayoutDlgText(10644));
    menu.Append(kIdLoadExisting, LayoutDlgText(10645));
    menu.AppendSeparator();
  }
  menu.Append(kIdExport, LayoutDlgText(31005));
  menu.Append(kIdImport, LayoutDlgText(31006));
  // The command runs after the menu has closed and returned its id, so the dialogs it opens are
  // not nested in the menu's own loop.
  RunMenuCommand(PopUpMenuBelow(*this, menu, *m_importExport));
}

// The kTab tests are repeated here although the menu already hides these two commands in the other
// modes, because the method is public and takes any id.
void CViewLayoutDlg::RunMenuCommand(int command) {
  switch (command) {
    case kIdImport: OnImport(); return;
    case kIdExport: OnExport(); return;
    case kIdLoadExisting:
      if (m_mode == kTab) OnLoadExisting();
      return;
    case kIdSaveToStorage:
      if (m_mode == kTab) OnSaveToStorage();
      return;
    default: return;
  }
}

void CViewLayoutDlg::OnImport() {
  wxFileDialog ask(FileDialogParent(this), wxFileSelectorPromptStr, wxString(), wxString(),
                   LayoutFileTypes(), wxFD_OPEN | wxFD_FILE_MUST_EXIST);
  if (ask.ShowModal() != wxID_OK) return;
  ImportFile(std::filesystem::path(FromWx(ask.GetPath())));
}

view::Layout CViewLayoutDlg::LayoutFromFile(const json::value& object) {
  // One of the two keys is enough: {"max_rows": 100} is converted even when the rest of the object
  // looks current. The is_object test must come first, as as_object fails on any other kind of
  // value.
  const bool previous_version =
      object.is_object() && (object.as_object().contains("max_rows") ||
                             object.as_object().contains("ascending"));
  if (!previous_version) return json::value_to<view::Layout>(object);
  // Starts from a default layout turned into JSON, so the conversion has a complete object to
  // write into.
  json::value current = json::value_from(view::Layout());
  core::v6::ConvertViewLayoutConfig(current, object);
  return json::value_to<view::Layout>(current);
}

// Tells two failures apart: an unreadable or malformed file shows the reader's message, while a
// file holding [1, 2] parses but is no object, so the box has only its title. The size limit is
// handed to the reader, 1048576 bytes or 1 MiB.
bool CViewLayoutDlg::ImportFile(const std::filesystem::path& file) {
  auto read = core::ReadJsonFile(file, kMaxImportBytes);
  if (read && read->is_object()) {
    // Nothing is stored until OK; the name comes with the file.
    m_grid->SetLayout(LayoutFromFile(*read));
    return true;
  }
  CErrMessageDlg dlg(LoadResString(12107), this);
  // A file that parsed into something else than an object has nothing more to say.
  if (!read) dlg.Message = read.error().message();
  dlg.SupportKeyword = "BRD_ERR_IMPORT_LAYOUT";
  dlg.DoModal();
  return false;
}

void CViewLayoutDlg::OnExport() {
  wxFileDialog ask(FileDialogParent(this), wxFileSelectorPromptStr, wxString(), wxString(),
                   LayoutFileTypes(), wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
  if (ask.ShowModal() != wxID_OK) return;
  std::filesystem::path path(FromWx(ask.GetPath()));
  // A bare name such as "web" becomes "web.layout", while "web.json" stays as typed. The extension
  // does not change the content, which is JSON either way.
  if (!path.has_extension()) path.replace_extension(".layout");
  ExportFile(path);
}

// Exports what the grid shows, not m_layout, so changes not yet confirmed with OK are included.
bool CViewLayoutDlg::ExportFile(const std::filesystem::path& file) {
  const view::Layout shown = m_grid->GetLayout(false);
  auto written = core::WriteFileData(file, json::serialize(json::value_from(shown)),
                                     core::WriteMode::Overwrite);
  if (written) return true;
  // A layout the user believes saved but that is not on disk is lost work: say so.
  CErrMessageDlg dlg(LoadResString(12106), this);
  dlg.Message = written.error().message();
  dlg.SupportKeyword = "BRD_ERR_EXPORT_LAYOUT";
  dlg.DoModal();
  return false;
}

void CViewLayoutDlg::OnLoadExisting() {
  IViewLayouts* layouts = GetConsoleInterface<IViewLayouts>();
  if (layouts == nullptr) return;
  CSelLayoutToLoadDlg pick(this);
  // The picker's name field works both ways: the grid's current name goes in as the suggestion,
  // and the user's choice is read from it afterwards.
  pick.m_layoutName = m_grid->GetLayout(false).name;
  if (pick.DoModal() != wxID_OK || pick.m_layoutName.empty()) return;
  // Given a placeholder value here so that it can be assigned inside the busy cursor's block and
  // still be examined after it.
  console::Result<view::Layout> loaded = view::Layout();
  {
    wxBusyCursor busy;
    loaded = pick.m_stored ? layouts->LoadViewLayout(pick.m_layoutName)
                           : layouts->LoadInstalledViewLayout(pick.m_layoutName);
  }
  if (!loaded) {
    ShowError(11830, loaded.error(),
              pick.m_stored ? "BRD_ERR_LOAD_LAYOUT" : "BRD_ERR_LOAD_INSTALLED_LAYOUT", false);
    return;
  }
  // Only the grid takes the loaded layout; the tab's reference is untouched, so Cancel still gives
  // it up.
  m_grid->SetLayout(*loaded);
}

void CViewLayoutDlg::OnSaveToStorage() {
  IViewLayouts* layouts = GetConsoleInterface<IViewLayouts>();
  if (layouts == nullptr) return;
  CSelLayoutToSaveDlg pick(this);
  pick.m_layoutName = m_grid->GetLayout(false).name;
  if (pick.DoModal() != wxID_OK || pick.m_layoutName.empty()) return;
  // m_new decides three things that must agree: the wording of this question, whether the layout
  // is added or edited below, and the keyword of a failure.
  const std::string question =
      LoadResString(pick.m_new ? 10646 : 10647) + "\r\n\r\n" + pick.m_layoutName;
  wxMessageDialog box(this, ToWxLines(question), LayoutDlgText(11831),
                      wxYES_NO | wxICON_QUESTION);
  if (box.ShowModal() != wxID_YES) return;
  view::Layout shown = m_grid->GetLayout(false);
  // The chosen name goes into this copy only; neither the grid nor m_layout is renamed by saving
  // to the storage.
  shown.name = pick.m_layoutName;
  console::Result<void> saved;
  {
    wxBusyCursor busy;
    saved = pick.m_new ? layouts->AddViewLayout(shown) : layouts->EditViewLayout(shown);
  }
  if (!saved)
    ShowError(11831, saved.error(), pick.m_new ? "BRD_ERR_CREATE_LAYOUT" : "BRD_ERR_SAVE_LAYOUT",
              false);
}
