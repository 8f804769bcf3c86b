/*
 * Runs one feature editor inside a modal dialog and carries its JSON document between the opened
 * feature, the grid, files and the server. The constructor lays out the buttons and creates the
 * editor's window; DoModal then loads m_document into it and keeps m_loaded, the editor's own
 * rendering of that document. OnOK validates and stores through IServerFeatures, while import,
 * export and the closing question read or fill the editor without touching the server. m_id
 * decides between adding (-1) and editing, so it changes only once an add has succeeded.
 */
#include "Manager/app/server/server_feature_dlg.h"

#include <algorithm>
#include <utility>

#include <boost/json.hpp>
#include <boost/system/errc.hpp>
#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/filedlg.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/propgrid/propgrid.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "Manager/Settings/sets_page.h"
#include "Manager/app/base/console.h"
#include "Manager/app/base/err_message_dlg.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/common/res_strings.h"
#include "Manager/shell/feature_dialog_rules.h"
#include "Manager/shell/interfaces.h"
#include "core/files.h"

namespace json = boost::json;

namespace {

wxString FeatureDlgText(std::uint32_t id) { return ToWx(LoadResString(id)); }

// The order of the two filters matters: OnExport takes filter index 1 to mean ".json" and anything
// else to mean ".feature".
wxString FeatureFileTypes() {
  return FeatureDlgText(15019) + " (*.feature)|*.feature|" + FeatureDlgText(31016) +
         " (*.json)|*.json";
}

// The window icon of each kind, from the desktop's own icon theme.
wxIcon FeatureKindIcon(const std::string& kind) {
  // A kind that matches no branch keeps this icon.
  wxArtID art = wxART_EXECUTABLE_FILE;
  if (kind == "WF")
    art = wxART_FILE_SAVE;
  else if (kind == "EO")
    art = wxART_REPORT_VIEW;
  else if (kind == "FS")
    art = wxART_GO_FORWARD;
  else if (kind == "EC")
    art = wxART_EXECUTABLE_FILE;
  else if (kind == "SH")
    art = wxART_GO_HOME;
  else if (kind == "SE")
    art = wxART_INFORMATION;
  return wxArtProvider::GetIcon(art, wxART_FRAME_ICON);
}

}  // namespace

CServerFeatureDlgBase::CServerFeatureDlgBase(wxWindow* parent, CFPGFwd& editor, std::int64_t id,
                                             bool read_only)
    : ResizableDialog(parent, wxString(), editor.GetHelpId(), wxSize(360, 310)),
      m_editor(editor),
      m_id(id),
      m_readOnly(read_only) {
  SetTitle(ToWx(console::FeatureDialogTitle(m_editor.GetTitle(), m_id == -1, m_readOnly)));
  // The icon theme may lack the art, in which case the window keeps its default icon.
  if (const wxIcon icon = FeatureKindIcon(m_editor.Kind()); icon.IsOk()) SetIcon(icon);

  // The hidden placeholder only reserves a rectangle: the editor is created over it below and gets
  // the same anchors, so both stretch with the dialog.
  m_placeholder =
      new wxStaticText(this, kIdPlaceholder, wxString(), DluPoint(7, 7), DluSize(346, 274));
  m_placeholder->Hide();
  wxButton* help = AddHelpButton(7, 287);
  const int help_right = help->GetRect().GetRight();
  // The x position follows the help button's real right edge in pixels plus a gap of 4 dialog
  // units, so the two cannot overlap whatever width the help button takes.
  m_importExport = new wxButton(this, kIdImportExport, FeatureDlgText(31167) + ToWx(" \u25BE"),
                                wxPoint(help_right + DluSize(4, 0).GetWidth(), DluPoint(0, 287).y),
                                DluSize(84, 16));
  m_apply = new wxButton(this, kIdApply, FeatureDlgText(m_id == -1 ? 31040 : 31022),
                         DluPoint(211, 287), DluSize(68, 16));
  m_cancel =
      new wxButton(this, kIdCancel, FeatureDlgText(31023), DluPoint(285, 287), DluSize(68, 16));
  m_apply->SetDefault();
  m_apply->Enable(!m_readOnly);

  m_editor.Create(m_placeholder->GetRect(), this);
  SetResizePercent(Anchors(), kIdPlaceholder, 0, 0, 100, 100);
  if (wxWindow* window = m_editor.Window()) SetResizePercentWnd(Anchors(), *window, 0, 0, 100, 100);
  SetResizePercent(Anchors(), kIdImportExport, 0, 100, 0, 0);
  SetResizePercent(Anchors(), kIdApply, 100, 100, 0, 0);
  SetResizePercent(Anchors(), kIdCancel, 100, 100, 0, 0);

  m_importExport->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { ShowImportExportMenu(); });
  m_apply->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnOK(); });
  // The button ends at once; Escape and the close box ask first (MayCancel).
  m_cancel->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(wxID_CANCEL); });
  FinishAnchors();
}

int CServerFeatureDlgBase::DoModal() {
  // m_document must be assigned by now. The snapshot in m_loaded is taken straight after this
  // load, before the user can type.
  m_editor.Load(m_document);
  // What an untouched editor gives back; an editor may fill in keys the opened document lacks,
  // which is no change of the user's.
  m_loaded = m_editor.GetCfg(false);
  // The flag is set on the properties the grid holds at this moment, so marking comes after
  // loading, here as in ImportFrom.
  if (m_readOnly) MarkReadOnly();
  // The divider is a share of the grid's width, kept with the window size under the editor's
  // help id; only a saved share strictly between 0 and 1 replaces the default.
  double split = kDefaultSplit;
  if (m_manager != nullptr) m_manager->LoadWindowSplit(Key(), FromWx(GetName()), split);
  CPGGrid* grid = m_editor.Grid();
  if (grid != nullptr) {
    // Rounds the share to a whole percentage and keeps both columns visible: 0.4 gives 40 and 60,
    // while a saved 0.02 would give 2 and is raised to 5.
    const int percent = std::clamp(static_cast<int>(split * 100 + 0.5), 5, 95);
    grid->SetColumnProportion(0, percent);
    grid->SetColumnProportion(1, 100 - percent);
    // Proportions alone wait for the next resize; the grid takes them now.
    grid->ResetColumnSizes(true);
  }
  const int code = ResizableDialog::DoModal();
  if (grid != nullptr && m_manager != nullptr) {
    // Saved as a share, not in pixels, so it fits other window sizes: a divider at 200 in a width
    // of 500 is kept as 0.4. A width of 0 is skipped because it would be the divisor.
    const int width = grid->GetClientSize().GetWidth();
    if (width > 0)
      m_manager->SaveWindowSplit(Key(), FromWx(GetName()),
                                 static_cast<double>(grid->GetSplitterPosition()) / width);
  }
  // Callers see just two results; whatever else ended the dialog counts as cancelled.
  return code == wxID_OK ? wxID_OK : wxID_CANCEL;
}

std::string CServerFeatureDlgBase::HelpTopic() const { return m_editor.GetHelpId(); }

// Walks the properties, hidden and nested ones included, and makes them read-only. An editor
// without a grid is left as it is.
void CServerFeatureDlgBase::MarkReadOnly() {
  CPGGrid* grid = m_editor.Grid();
  if (grid == nullptr) return;
  for (wxPropertyGridIterator it = grid->GetIterator(wxPG_ITERATE_ALL); !it.AtEnd(); ++it)
    (*it)->SetFlagRecursively(wxPG_PROP_READONLY, true);
  grid->Refresh();
}

// Brings a property into view and puts the keyboard in its cell. A null item is accepted, because
// ItemByKey may find nothing for the key of a validation error.
void CServerFeatureDlgBase::FocusItem(wxPGProperty* item) {
  CPGGrid* grid = m_editor.Grid();
  if (grid == nullptr || item == nullptr) return;
  grid->EnsureVisible(item);
  grid->SelectProperty(item, true);
  // A selection made from code leaves the help panel as it was.
  if (CPGGridManager* manager = m_editor.GridManager())
    manager->SetDescription(item->GetLabel(), item->GetHelpString());
  if (auto* edit = wxDynamicCast(grid->GetEditorControl(), wxTextCtrl)) {
    edit->SetFocus();
    // With the whole text selected, the next key typed replaces the rejected value.
    edit->SelectAll();
  } else if (wxWindow* control = grid->GetEditorControl()) {
    control->SetFocus();
  }
}

void CServerFeatureDlgBase::OnOK() {
  if (m_readOnly) return;
  // A value still being typed in a cell is not yet in the property; committing first gets it into
  // the document.
  if (CPGGrid* grid = m_editor.Grid()) grid->CommitChangesFromEditor();
  json::value document;
  try {
    // With true the editor validates and reports a bad value by throwing CSetsError, which names
    // the item and carries the text to show.
    document = m_editor.GetCfg(true);
  } catch (const CSetsError& error) {
    wxPGProperty* item = m_editor.ItemByKey(error.item);
    if (CPGGrid* grid = m_editor.Grid(); grid != nullptr && item != nullptr) {
      grid->EnsureVisible(item);
      // The row is only marked while the message box is open; FocusItem gives it the keyboard
      // after the box has closed and focus can return to the grid.
      grid->SelectProperty(item, false);
    }
    wxMessageDialog box(this, ToWxLines(error.message), GetTitle(), wxOK | wxICON_ERROR);
    box.ShowModal();
    FocusItem(item);
    return;
  }
  IServerFeatures* features = GetConsoleInterface<IServerFeatures>();
  // Starts as a failure, so a missing IServerFeatures interface falls through to the error message
  // instead of ending with wxID_OK.
  boost::system::error_code failed =
      boost::system::errc::make_error_code(boost::system::errc::invalid_argument);
  if (features != nullptr && m_id == -1) {
    auto added = features->AddFeature(document);
    if (added) {
      // From here FeatureId() gives the caller the server's id. After a failed add m_id is still
      // -1, so the error below is worded for a new feature and another try adds again.
      m_id = *added;
      failed = {};
    } else {
      failed = added.error();
    }
  } else if (features != nullptr) {
    auto edited = features->EditFeature(m_id, document);
    failed = edited ? boost::system::error_code() : edited.error();
  }
  if (!failed) {
    EndModal(wxID_OK);
    return;
  }
  // A lost session has ended this dialog already.
  if (!IsModal()) return;
  const bool is_new = m_id == -1;
  CErrMessageDlg err(LoadResString(is_new ? 14960 : 14962), this);
  err.Message = failed.message();
  err.SupportKeyword = is_new ? "BRD_ERR_ADD_FEATURE" : "BRD_ERR_EDIT_FEATURE";
  err.DoModal();
}

// Reads the editor without validation, so half-filled values can be compared too. The question
// comes only when the shown document differs from both references: if the editor merely filled in
// a missing key, it differs from m_document but equals m_loaded, and the dialog closes without
// asking.
bool CServerFeatureDlgBase::MayCancel() {
  if (m_readOnly) return true;
  if (CPGGrid* grid = m_editor.Grid()) grid->CommitChangesFromEditor();
  const json::value shown = m_editor.GetCfg(false);
  if (!console::FeatureDocumentChanged(m_document, shown) ||
      !console::FeatureDocumentChanged(m_loaded, shown))
    return true;
  wxMessageDialog ask(this, FeatureDlgText(31025), FeatureDlgText(31024),
                      wxOK | wxCANCEL | wxICON_WARNING);
  return ask.ShowModal() == wxID_OK;
}

void CServerFeatureDlgBase::ShowImportExportMenu() {
  wxMenu menu;
  menu.Append(kIdImport, FeatureDlgText(31006));
  menu.Append(kIdExport, FeatureDlgText(31005));
  const wxRect button = m_importExport->GetRect();
  // The call returns once the menu has closed, so the local menu outlives its use; a dismissed
  // menu lands in the default branch.
  switch (GetPopupMenuSelectionFromUser(menu, wxPoint(button.GetLeft(), button.GetBottom()))) {
    case kIdImport:
      OnImport();
      return;
    case kIdExport:
      OnExport();
      return;
    default:
      return;
  }
}

void CServerFeatureDlgBase::OnExport() {
  wxFileDialog ask(this, wxFileSelectorPromptStr, wxString(), wxString(), FeatureFileTypes(),
                   wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
  if (ask.ShowModal() != wxID_OK) return;
  std::filesystem::path path(FromWx(ask.GetPath()));
  // A name typed with an extension is kept; "mail" becomes "mail.json" or "mail.feature" by the
  // chosen filter.
  if (!path.has_extension())
    path.replace_extension(ask.GetFilterIndex() == 1 ? ".json" : ".feature");
  ExportTo(path);
}

void CServerFeatureDlgBase::ExportTo(const std::filesystem::path& file) {
  if (CPGGrid* grid = m_editor.Grid()) grid->CommitChangesFromEditor();
  // No validation: an unfinished feature can be kept in a file.
  const json::value document = m_editor.GetCfg(false);
  auto written =
      core::WriteFileData(file, console::FeatureExportText(document), core::WriteMode::Overwrite);
  if (written) return;
  CErrMessageDlg err(LoadResString(14981), this);
  err.Message = written.error().message();
  err.SupportKeyword = "BRD_ERR_EXPORT_FEATURE";
  err.DoModal();
}

void CServerFeatureDlgBase::OnImport() {
  wxFileDialog ask(this, wxFileSelectorPromptStr, wxString(), wxString(), FeatureFileTypes(),
                   wxFD_OPEN | wxFD_FILE_MUST_EXIST);
  if (ask.ShowModal() != wxID_OK) return;
  ImportFrom(std::filesystem::path(FromWx(ask.GetPath())));
}

// Replaces the editor's content with the file's document. A file that cannot be used is reported
// before the editor is touched, so the present values survive.
void CServerFeatureDlgBase::ImportFrom(const std::filesystem::path& file) {
  const console::FeatureImport import = console::ReadFeatureImport(file);
  if (!import.error.empty() || import.not_object) {
    CErrMessageDlg err(LoadResString(14980), this);
    err.Message = import.not_object ? LoadResString(14982) : import.error;
    err.SupportKeyword = "BRD_ERR_IMPORT_FEATURE";
    err.DoModal();
    return;
  }
  // Only the grid changes: the user still creates or applies.
  m_editor.Load(import.document);
  // m_document and m_loaded keep their old values, so MayCancel treats imported content that
  // differs from them as an unsaved change.
  if (m_readOnly) MarkReadOnly();
}
