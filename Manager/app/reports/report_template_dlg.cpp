/*
 * Edits one report template on a property grid and stores it through IReportTemplates when the
 * user applies it. The template given to the dialog stays in m_template as the baseline: the grid
 * is filled from it, MayCancel compares the rows with it, and OnApply uses its name to tell a
 * rename from a plain edit. SetTemplate and GetTemplate carry the values between struct and rows,
 * for import and export too, so an import is unsaved input until OnApply. The grid's Create has to
 * run before either, since it builds the rows they use.
 */
#include "Manager/app/reports/report_template_dlg.h"

#include <algorithm>

#include <wx/button.h>
#include <wx/filedlg.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/propgrid/propgrid.h>
#include <wx/utils.h>

#include <boost/json.hpp>

#include <optional>
#include <string>

#include "Manager/Settings/sets_page.h"
#include "Manager/app/base/console.h"
#include "Manager/app/base/err_message_dlg.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/dialogs/named_item_editor.h"
#include "Manager/app/grid/context_category.h"
#include "Manager/app/grid/value_items.h"
#include "Manager/app/reports/report_template_items.h"
#include "Manager/common/res_strings.h"
#include "Manager/shell/interfaces.h"
#include "Manager/shell/named_item_save.h"
#include "Manager/shell/report_template_rules.h"
#include "Manager/shell/user_dialogs.h"
#include "core/files.h"
#include "report/template_json.h"

namespace json = boost::json;

namespace {

wxString TplDlgText(std::uint32_t id) { return ToWx(LoadResString(id)); }

wxString TemplateFileTypes() {
  // A wx wildcard is a list of "text|pattern" pairs, and the first pair is the one a chooser
  // starts with, here *.report.
  return TplDlgText(22008) + " (*.report)|*.report|" + TplDlgText(31016) + " (*.json)|*.json";
}

// Runs for the base class initializer, before the dialog's members are set, so it takes the raw
// arguments. A mode other than kNew counts as existing, as it does for m_mode. Example: kExisting
// and read-only gives text 22008 with text 31108 in parentheses; kNew and read-only gives text
// 22009 with the same suffix.
wxString EditorTitle(int mode, bool read_only) {
  wxString title;
  if (mode == CReportTemplateDlg::kNew)
    title = TplDlgText(22009);
  else
    title = TplDlgText(read_only ? 22008 : 22010);
  if (read_only) title += " (" + TplDlgText(31108) + ")";
  return title;
}

}  // namespace

// ---- CPGridReportTemplate ----

void CPGridReportTemplate::Create(wxWindow* parent) {
  // Has to come first: Grid() below returns what this call creates.
  CreateGrid(parent, kControlId, TplDlgText(22008), TplDlgText(22030),
             CReportTemplateDlg::kDefaultSplit);
  CPGGrid* grid = Grid();

  m_general = new wxPropertyCategory(TplDlgText(31081), "general");
  m_general->SetHelpString(TplDlgText(10015));
  grid->Append(m_general);
  m_name = grid->AppendIn(m_general, new wxStringProperty(TplDlgText(31018), "name"));
  m_name->SetHelpString(TplDlgText(31019));
  m_description = new CPGIMultilineEditor(TplDlgText(31020), "description", wxString());
  m_description->m_editorHelpId = console::kReportTemplateHelpKey;
  grid->AppendIn(m_general, m_description);
  m_description->SetHelpString(TplDlgText(31021));
  m_description->SetMaxLength(256);

  // Appended to the root: Append would put them inside the general category.
  m_context = new CPGCContext();
  grid->AppendIn(grid->GetRoot(), m_context);
  m_context->Create();

  m_collector = new CPGCReportTemplateCollector();
  grid->AppendIn(grid->GetRoot(), m_collector);
  m_collector->Initialize();

  m_output = new CPGCReportTemplateOutput();
  grid->AppendIn(grid->GetRoot(), m_output);
  m_output->Initialize();

  // The verbs hold this object by raw pointer, so it has to live for as long as they can be run.
  AddVerb(TplDlgText(31007), [this] { ExpandAll(); });
  AddVerb(TplDlgText(31008), [this] { CollapseAll(); });
}

void CPGridReportTemplate::Load(const json::value& document) {
  // The conversion is finished before SetTemplate touches a row, so if it throws, the grid still
  // shows its old values.
  if (document.is_object()) SetTemplate(json::value_to<report::Template>(document));
}

void CPGridReportTemplate::Save(json::value& document, bool validate) {
  report::Template shown;
  // Reads into a local first: when validation throws, `document` keeps its old content.
  GetTemplate(shown, validate);
  document = json::value_from(shown);
}

// Writes the rows without checking them. A template with an empty name is shown as it is and is
// refused only when GetTemplate reads it with `validate`.
void CPGridReportTemplate::SetTemplate(const report::Template& report_template) {
  m_name->SetValue(ToWx(report_template.name));
  m_description->SetValue(ToWx(report_template.description));
  m_context->SetContext(report_template.context);
  m_collector->SetCollector(report_template.collector);
  m_output->SetOutput(report_template.output);
  Grid()->Refresh();
}

void CPGridReportTemplate::GetTemplate(report::Template& out, bool validate) const {
  // A value still in its editor box counts as entered.
  Grid()->CommitChangesFromEditor();
  // Collected in a local and moved to `out` at the end, so a throw from any check leaves the
  // caller's template untouched.
  report::Template shown;
  shown.name = FromWx(m_name->GetValue().GetString());
  // The checks follow the order of the rows and stop at the first failure, so the user is led to
  // one row at a time. The error carries the row's grid name, not its label, because FocusError
  // finds the row by it.
  if (validate && shown.name.empty())
    throw CSetsError{FromWx(m_name->GetName()), LoadResString(31017)};
  shown.description = FromWx(m_description->GetValue().GetString());
  shown.context = m_context->GetContext(validate);
  shown.collector = m_collector->GetCollector(validate);
  shown.output = m_output->GetOutput();
  // GetOutput takes no validate argument, so the file name is checked here.
  if (validate && shown.output.filename.empty())
    throw CSetsError{FromWx(m_output->FilenameItem()->GetName()), LoadResString(22026)};
  out = std::move(shown);
}

void CPGridReportTemplate::ExpandAll() {
  CPGGrid* grid = Grid();
  grid->ExpandAll(true);
}

void CPGridReportTemplate::CollapseAll() {
  CPGGrid* grid = Grid();
  wxPGProperty* root = grid->GetRoot();
  // Collapses the top-level categories only. Rows nested in them keep their own state and show it
  // again when the category is opened.
  for (unsigned i = 0; i < root->GetChildCount(); ++i) grid->Collapse(root->Item(i));
}

// ---- CReportTemplateDlg ----

CReportTemplateDlg::CReportTemplateDlg(wxWindow* parent, const report::Template& report_template,
                                       int mode, bool read_only)
    : ResizableDialog(parent, EditorTitle(mode, read_only), console::kReportTemplateHelpKey,
                      wxSize(340, 300)),
      m_template(report_template),
      m_mode(mode == kNew ? kNew : kExisting),
      m_readOnly(read_only),
      m_templates(GetConsoleInterface<IReportTemplates>()) {
  m_grid = new CPGridReportTemplate();
  m_grid->Create(this);
  // The layout leaves a margin of 7 on all sides of the 340 x 300 dialog: the grid ends at 7 + 326
  // = 333 across, as does Cancel at 265 + 68, and the button row ends at 277 + 16 = 293 down. A
  // change to one size has to keep the others in step.
  m_grid->SetSize(wxRect(DluPoint(7, 7), DluSize(326, 263)));
  AddHelpButton(7, 277);
  m_importExport = new wxButton(this, kIdImportExport, TplDlgText(31167) + ToWx(" \u25BE"),
                                DluPoint(33, 277), DluSize(84, 16));
  m_apply = new wxButton(this, kIdApply, TplDlgText(m_mode == kNew ? 31040 : 31022),
                         DluPoint(191, 277), DluSize(68, 16));
  m_cancel = new wxButton(this, kIdCancel, TplDlgText(31023), DluPoint(265, 277), DluSize(68, 16));
  m_apply->SetDefault();
  m_apply->Enable(!m_readOnly);
  // The grid takes up all growth of the dialog, Import / Export follows the bottom edge, and Apply
  // and Cancel follow the bottom right corner.
  SetResizePercentWnd(Anchors(), *m_grid, 0, 0, 100, 100);
  SetResizePercent(Anchors(), kIdImportExport, 0, 100, 0, 0);
  SetResizePercent(Anchors(), kIdApply, 100, 100, 0, 0);
  SetResizePercent(Anchors(), kIdCancel, 100, 100, 0, 0);

  m_importExport->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { ShowImportExportMenu(); });
  m_apply->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnApply(); });
  // The button ends at once; Escape and the close box ask first.
  m_cancel->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    // EndModal is valid only while the dialog runs modally.
    if (IsModal()) EndModal(wxID_CANCEL);
  });
  FinishAnchors();
  m_grid->SetTemplate(m_template);
}

int CReportTemplateDlg::DoModal() {
  // Every result other than wxID_OK becomes wxID_CANCEL, so a caller has just two outcomes to
  // handle.
  return ResizableDialog::DoModal() == wxID_OK ? wxID_OK : wxID_CANCEL;
}

wxPropertyGrid* CReportTemplateDlg::DividerGrid() const { return m_grid->Grid(); }

bool CReportTemplateDlg::MayCancel() {
  if (m_readOnly) return true;
  report::Template shown;
  // Read without validation: a half-filled row must not throw here, it has to count as a change
  // like any other.
  m_grid->GetTemplate(shown, false);
  if (shown == m_template) return true;
  wxMessageDialog ask(this, TplDlgText(31025), TplDlgText(31024), wxOK | wxCANCEL | wxICON_WARNING);
  // OK drops the changes and lets the dialog close; Cancel returns to the editor.
  return ask.ShowModal() == wxID_OK;
}

void CReportTemplateDlg::FocusError(const std::string& item_name, const std::string& message) {
  FocusRefusedRow(*this, *m_grid->Grid(), item_name, message);
}

void CReportTemplateDlg::ShowSaveError(std::uint32_t title, const boost::system::error_code& ec,
                                       const char* tag) {
  ShowNamedItemError(*this, title, ec, tag);
}

// Reads and checks the grid, settles what an import under another name may replace, then stores.
// The dialog ends with wxID_OK only after the store step has reported no failure.
void CReportTemplateDlg::OnApply() {
  // The button is disabled when read-only, but this method is public and can be called without it.
  if (m_readOnly) return;
  report::Template shown;
  try {
    m_grid->GetTemplate(shown, true);
  } catch (const CSetsError& error) {
    FocusError(error.item, error.message);
    return;
  }
  // The store calls below use the pointer without a further test.
  if (m_templates == nullptr) return;
  // A file imported into a stored template under another name would take that template's
  // place: the user says whether it goes, and No stores the import beside it. When the
  // imported name is another stored template's, that one would be replaced instead: the user
  // is asked about it by name, and No stores nothing.
  bool keep_original = false;
  // At most one of the two flags gets set. replace_other edits the template that has the imported
  // name, keep_original adds the import as a new one, and with neither set SaveNamedItem below
  // does the storing.
  bool replace_other = false;
  // Example: "A" is edited and a file named "B" is imported. If "B" is stored already, Yes
  // overwrites "B" and "A" stays. If not, Yes renames "A" to "B", and No adds "B" beside "A". When
  // the user types "A" back into the name row, nothing is asked and "A" is edited as usual.
  if (m_mode == kExisting && m_imported && shown.name != m_template.name) {
    if (NameTaken(shown.name)) {
      const std::string question = "A report template named \"" + shown.name +
                                   "\" already exists.\r\n\r\nReplace \"" + shown.name +
                                   "\" with the imported template? \"" + m_template.name +
                                   "\" is kept either way.";
      // No is the default button, so a hasty Enter does not replace a template the user was not
      // editing.
      wxMessageDialog ask(this, ToWxLines(question), GetTitle(),
                          wxYES_NO | wxNO_DEFAULT | wxICON_WARNING);
      const int answer = ask.ShowModal();
      // A lost session has ended this dialog already.
      if (answer != wxID_YES || !IsModal()) return;
      replace_other = true;
    } else {
      const std::string question = "Replace the report template \"" + m_template.name +
                                   "\" with the imported template \"" + shown.name +
                                   "\"?\r\n\r\nYes stores \"" + shown.name + "\" and deletes \"" +
                                   m_template.name + "\". No stores \"" + shown.name +
                                   "\" and keeps \"" + m_template.name + "\".";
      wxMessageDialog ask(this, ToWxLines(question), GetTitle(),
                          wxYES_NO | wxCANCEL | wxICON_QUESTION);
      const int answer = ask.ShowModal();
      // A lost session has ended this dialog already.
      if (answer == wxID_CANCEL || !IsModal()) return;
      // Yes leaves both flags false, and the import goes on as an ordinary rename.
      keep_original = answer == wxID_NO;
    }
  }
  if (replace_other || keep_original) {
    // The edited template stays stored under its name; the dialog takes the other name only
    // once the import is stored, so that a failure never makes the next Apply overwrite it.
    std::optional<console::Result<void>> stored;
    {
      // The inner block restores the cursor before an error dialog can open; `stored` is declared
      // outside so that the result outlives it.
      wxBusyCursor busy;
      stored = replace_other ? m_templates->EditReportTemplate(shown)
                             : m_templates->AddReportTemplate(shown);
    }
    // Tests the result inside the optional. The optional itself is always filled by now, so
    // testing it alone would hide a failure.
    if (!*stored) {
      ShowSaveError(replace_other ? 22103 : 22102, stored->error(),
                    replace_other ? "BRD_ERR_EDIT_REPORT_TEMPLATE" : "BRD_ERR_ADD_REPORT_TEMPLATE");
      return;
    }
    m_template = shown;
    if (IsModal()) EndModal(wxID_OK);
    return;
  }
  std::optional<console::NamedItemSaveFailure> failure;
  {
    wxBusyCursor busy;
    // A new template is added, one with the same name is edited, and a renamed one is added under
    // the new name before the old one is deleted, so a failed add loses nothing. The two halves of
    // a rename have their own keywords, which lets the error tell a failed add from a failed
    // delete.
    failure = console::SaveNamedItem(
        m_mode == kNew, m_template, shown,
        {.add_title = 22102,
         .edit_title = 22103,
         .add_keyword = "BRD_ERR_ADD_REPORT_TEMPLATE",
         .edit_keyword = "BRD_ERR_EDIT_REPORT_TEMPLATE",
         .rename_add_keyword = "BRD_ERR_EDIT_REPORT_TEMPLATE_A",
         .rename_delete_keyword = "BRD_ERR_EDIT_REPORT_TEMPLATE_D"},
        [&](const report::Template& item) { return m_templates->AddReportTemplate(item); },
        [&](const std::string& name) { return m_templates->DeleteReportTemplate(name); },
        [&](const report::Template& item) { return m_templates->EditReportTemplate(item); });
  }
  if (failure) {
    ShowSaveError(failure->title, failure->error, failure->keyword);
    return;
  }
  // The dialog may have been ended while the store call ran, and must not be ended twice.
  if (IsModal()) EndModal(wxID_OK);
}

// Compares names exactly, so "Daily" does not match "daily". The edited template's own name would
// be found as well; OnApply calls this only after ruling that name out.
bool CReportTemplateDlg::NameTaken(const std::string& name) const {
  if (m_templates == nullptr) return false;
  const auto names = m_templates->EnumReportTemplateNames();
  // Unknown: the store refuses a taken name by itself, so nothing is replaced unasked.
  if (!names) return false;
  return std::find(names->begin(), names->end(), name) != names->end();
}

void CReportTemplateDlg::ShowImportExportMenu() {
  wxMenu menu;
  menu.Append(kIdExport, TplDlgText(31005));
  menu.Append(kIdImport, TplDlgText(31006));
  // The action runs after the menu has closed; the default case covers a menu dismissed without a
  // choice.
  switch (PopUpMenuBelow(*this, menu, *m_importExport)) {
    case kIdExport:
      OnExport();
      return;
    case kIdImport:
      OnImport();
      return;
    default:
      return;
  }
}

void CReportTemplateDlg::OnImport() {
  // Owned by the editor, not the main window: on the desktop a chooser owned by the main window
  // can open behind this modal editor.
  wxFileDialog ask(this, wxFileSelectorPromptStr, wxString(), wxString(),
                   TemplateFileTypes(), wxFD_OPEN | wxFD_FILE_MUST_EXIST);
  if (ask.ShowModal() != wxID_OK) return;
  ImportFile(std::filesystem::path(FromWx(ask.GetPath())));
}

bool CReportTemplateDlg::ImportFile(const std::filesystem::path& file) {
  auto read = console::ReadReportTemplateImport(file);
  if (read) {
    // Nothing is stored until Apply; the mode and the template compared against stay.
    m_grid->SetTemplate(*read);
    // Stays set for the life of the dialog, so a name typed after the import is still treated as
    // an imported one. It has no effect in a kNew editor, where there is no stored template to
    // replace.
    m_imported = true;
    return true;
  }
  CErrMessageDlg dlg(LoadResString(12107), this);
  // A file that parsed into something else than an object has nothing more to say.
  if (read.error() != console::TemplateImportErr::NotAnObject) dlg.Message = read.error().message();
  dlg.SupportKeyword = "BRD_ERR_IMPORT_REPORT_TEMPLATE";
  dlg.DoModal();
  return false;
}

void CReportTemplateDlg::OnExport() {
  wxFileDialog ask(this, wxFileSelectorPromptStr, wxString(), wxString(),
                   TemplateFileTypes(), wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
  if (ask.ShowModal() != wxID_OK) return;
  std::filesystem::path path(FromWx(ask.GetPath()));
  // "daily" becomes "daily.report", while "daily.json" keeps the extension the user chose.
  if (!path.has_extension()) path.replace_extension(".report");
  ExportFile(path);
}

bool CReportTemplateDlg::ExportFile(const std::filesystem::path& file) {
  report::Template shown;
  // Reads the rows and not m_template, so the file includes edits that were not applied yet, and
  // an incomplete template can be exported too.
  m_grid->GetTemplate(shown, false);
  auto written = core::WriteFileData(file, console::ReportTemplateExportText(shown),
                                     core::WriteMode::Overwrite);
  if (written) return true;
  // A template the user believes exported but that is not on disk is lost work: say so.
  CErrMessageDlg dlg(LoadResString(12106), this);
  dlg.Message = written.error().message();
  dlg.SupportKeyword = "BRD_ERR_EXPORT_REPORT_TEMPLATE";
  dlg.DoModal();
  return false;
}
