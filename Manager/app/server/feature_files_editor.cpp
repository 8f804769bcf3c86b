/*
 * Builds the property grid rows for a feature that writes messages to files and converts between
 * those rows and the stored JSON document. Loading goes from document to record to rows, through
 * Load, SetCommon and the category's SetValue; GetCfg takes the opposite way through GetCommonCfg
 * and GetValue. Both need the rows that Create makes, and Create appends the category to the grid
 * before Initialize, which does nothing without one. The size limit row shares the category's
 * kilobyte number by pointer. A refused value leaves as a CSetsError that carries the name of the
 * row at fault.
 */
#include "Manager/app/server/feature_files_editor.h"

#include <utility>
#include <vector>

#include <boost/json.hpp>
#include <wx/msgdlg.h>
#include <wx/propgrid/propgrid.h>

#include "Manager/Settings/feature_editor_rules.h"
#include "Manager/Settings/feature_exporter_rules.h"
#include "Manager/Settings/sets_page.h"
#include "Manager/app/base/console.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/grid/expression_items.h"
#include "Manager/app/grid/multipart_items.h"
#include "Manager/app/grid/value_items.h"
#include "Manager/common/formatter.h"
#include "Manager/common/res_strings.h"
#include "Manager/shell/interfaces.h"

namespace {

wxString FilesRes(std::uint32_t id) { return ToWx(LoadResString(id)); }

// With no manager interface the console counts as not local, so the folder row is created with its
// local flag off.
bool FilesConsoleIsLocal() {
  IManager* manager = GetConsoleInterface<IManager>();
  return manager != nullptr && manager->IsLocal();
}

std::string FilesRowText(const wxPGProperty* row) { return FromWx(row->GetValueAsString()); }

}  // namespace

// ---- CPGILimitFileSize ----

CPGILimitFileSize::CPGILimitFileSize(const std::string& caption, std::int32_t* size_kb)
    : CPGIActive(caption, *size_kb > 0), m_sizeKb(size_kb) {
  // The row keeps the pointer, not the number, so the integer must outlive it. The starting Yes or
  // No was taken from the number once, in the initializer above; later changes to the number do
  // not move the switch.
  SetName("limit_file_size");
}

// Does nothing outside a grid or when the child already exists, so a repeated call cannot add a
// second size row.
void CPGILimitFileSize::AddChild() {
  wxPropertyGrid* grid = GetGrid();
  if (grid == nullptr || m_sizeItem != nullptr) return;
  m_sizeItem = new CPGINumber(FilesRes(15215), "max_size_kb",
                              sets::FileSizeKbWhenLimitOn(*m_sizeKb));
  m_sizeItem->SetRange(sets::kFileSizeKbMin, sets::kFileSizeKbMax);
  m_sizeItem->AddConstraints({1000, 10000, 100000, 1000000});
  m_sizeItem->SetHelpString(FilesRes(15216));
  grid->AppendIn(this, m_sizeItem);
  // Brings the new child's visibility in line with the current Yes or No.
  UpdateChildren();
}

// Setting the switch from code does not rely on OnValueChanged, so the child row is updated here
// explicitly.
void CPGILimitFileSize::SetBool(bool yes) {
  SetYes(yes);
  UpdateChildren();
}

void CPGILimitFileSize::UpdateChildren() {
  if (m_sizeItem == nullptr) return;
  const bool yes = IsYes();
  // Only a zero is replaced. After loading a record with size 0, the first Yes puts the default
  // into both the shared number and the row. From then on the number is not zero, so a user who
  // types 5000 and switches to No and back to Yes still sees 5000. Typed values are not copied
  // into the shared number here; GetValue reads the size from the row.
  if (yes && *m_sizeKb == 0) {
    *m_sizeKb = sets::FileSizeKbWhenLimitOn(0);
    m_sizeItem->SetValue(static_cast<long>(*m_sizeKb));
  }
  // Hidden rather than removed: the row keeps what the user typed for a later Yes.
  m_sizeItem->Hide(!yes);
  if (yes) {
    if (wxPropertyGrid* grid = GetGrid()) grid->Expand(this);
  }
}

void CPGILimitFileSize::OnValueChanged(const wxString& text) {
  CPGIActive::OnValueChanged(text);
  UpdateChildren();
}

// ---- CPGCExprtFiles ----

CPGCExprtFiles::CPGCExprtFiles() : wxPropertyCategory(wxString(), "file_exporter") {}

// The folder row doubles as the mark that the rows exist, so a second call returns early. Each row
// is appended to a parent that is already in the grid, and the grid then owns it; the member
// pointers only refer to it.
void CPGCExprtFiles::Initialize() {
  wxPropertyGrid* grid = GetGrid();
  if (grid == nullptr || m_folderItem != nullptr) return;
  const bool local = FilesConsoleIsLocal();
  SetLabel(FilesRes(15201));
  SetHelpString(FilesRes(15202));

  // The three path rows are nested, not siblings: the file name sits under the subdirectory, which
  // sits under the folder. Collapsing the folder would hide both, which is why Create asks to keep
  // the two parents expanded.
  m_folderItem =
      grid->AppendIn(this, new CPropertyGridItemFolder(FilesRes(15203), "dir", {}, local));
  m_folderItem->SetHelpString(FilesRes(15204));
  m_subdirItem = new CPGIPrinterEditor(LoadResString(15205), &m_subdir);
  m_subdirItem->SetName("subdir");
  m_subdirItem->m_helpId = "ui-export-files-subdirectory";
  m_subdirItem->SetHelpString(FilesRes(15206));
  grid->AppendIn(m_folderItem, m_subdirItem);
  m_filenameItem = new CPGIPrinterEditor(LoadResString(15207), &m_filename);
  m_filenameItem->SetName("filename");
  m_filenameItem->m_helpId = "ui-export-files-filename";
  m_filenameItem->SetHelpString(FilesRes(15208));
  grid->AppendIn(m_subdirItem, m_filenameItem);

  m_headerItem = new CPGIMultilineEditor(FilesRes(15237), "header", {});
  m_headerItem->m_editorHelpId = "ui-export-files-header";
  m_headerItem->SetHelpString(FilesRes(15238));
  grid->AppendIn(this, m_headerItem);

  // The shared number starts at 1000, so a new editor shows the limit as on. AddChild has to
  // follow AppendIn because it needs the grid.
  m_limitItem = new CPGILimitFileSize(LoadResString(15213), &m_sizeKb);
  m_limitItem->SetHelpString(FilesRes(15214));
  grid->AppendIn(this, m_limitItem);
  m_limitItem->AddChild();

  auto* advanced = new wxPropertyCategory(FilesRes(31083), "advanced");
  advanced->SetHelpString(FilesRes(31084));
  m_advanced = grid->AppendIn(this, advanced);
  // The choice values are the line ending constants themselves, so GetValue and SetValue pass them
  // through without a lookup table.
  wxPGChoices endings;
  endings.Add(FilesRes(15211), sets::kLineEndingsCrLf);
  endings.Add(FilesRes(15212), sets::kLineEndingsLf);
  m_lineEndingsItem = new wxEnumProperty(FilesRes(15209), "line_endings", endings,
                                         sets::kLineEndingsCrLf);
  m_lineEndingsItem->SetHelpString(FilesRes(15210));
  grid->AppendIn(m_advanced, m_lineEndingsItem);
  m_openFilesItem = new CPGINumber(FilesRes(15233), "max_open_files", 100);
  m_openFilesItem->SetRange(sets::kOpenFilesMin, sets::kOpenFilesMax);
  m_openFilesItem->AddConstraints({1, 10, 100, 500, 999});
  m_openFilesItem->SetHelpString(FilesRes(15234));
  grid->AppendIn(m_advanced, m_openFilesItem);
  m_idleItem = new CPGINumber(FilesRes(15235), "idle_timeout", 10);
  m_idleItem->SetRange(sets::kIdleSecondsMin, sets::kIdleSecondsMax);
  m_idleItem->AddConstraints({1, 5, 10, 30, 60});
  m_idleItem->SetHelpString(FilesRes(15236));
  grid->AppendIn(m_advanced, m_idleItem);

  // The captions are set as resource numbers before AddChildItems creates the rows. The single
  // section and the separate parts share one description, 15221.
  m_formattersItem = new CPGIMultipartFormatters();
  m_formattersItem->m_simpleCaption = 15220;
  m_formattersItem->m_advancedCaption = 15217;
  m_formattersItem->m_addCaption = 15219;
  m_formattersItem->m_description = 15218;
  m_formattersItem->m_switchCaption = 31168;
  m_formattersItem->m_singleCaption = 15231;
  m_formattersItem->m_singleDescription = 15221;
  m_formattersItem->m_partCaption = 15228;
  m_formattersItem->m_partDescription = 15221;
  m_formattersItem->m_filterCaption = 15232;
  m_formattersItem->m_filterDescription = 15230;
  m_formattersItem->m_filterEmptyText = 31013;
  m_formattersItem->m_helpId = "ui-export-files-message-format";
  grid->AppendIn(this, m_formattersItem);
  m_formattersItem->AddChildItems();

  grid->Expand(this);
  grid->Collapse(m_advanced);
}

// The record is assigned in the last statement, after GetParts has returned, so a CSetsError from
// any check leaves the caller's record as it was. Without validation an empty folder or file name
// is passed on as it is.
void CPGCExprtFiles::GetValue(feature::FilesExporterCfg& exp, bool validate) {
  sets::FilesRows rows;
  rows.dir = FilesRowText(m_folderItem);
  if (validate && rows.dir.empty())
    throw CSetsError{FromWx(m_folderItem->GetName()), LoadResString(15223)};
  rows.filename = m_filenameItem->Text();
  if (validate && rows.filename.empty())
    throw CSetsError{FromWx(m_filenameItem->GetName()), LoadResString(15224)};
  rows.subdir = m_subdirItem->Text();
  rows.header = FilesRowText(m_headerItem);
  // A property grid value can be unspecified, which arrives as a null variant; it is read as CRLF.
  const wxVariant ending = m_lineEndingsItem->GetValue();
  rows.line_endings = ending.IsNull() ? sets::kLineEndingsCrLf
                                      : static_cast<std::int32_t>(ending.GetLong());
  rows.limit_size = m_limitItem->IsYes();
  // The number is read even when the limit is off and the row is hidden; limit_size travels beside
  // it so that FilesExporterOf can tell the two cases apart.
  rows.size_kb = m_limitItem->SizeItem()->GetNumber();
  rows.max_open_files = m_openFilesItem->GetNumber();
  rows.idle_seconds = m_idleItem->GetNumber();
  exp = sets::FilesExporterOf(rows, m_formattersItem->GetParts(validate));
}

void CPGCExprtFiles::SetValue(const feature::FilesExporterCfg& exp) {
  const sets::FilesRows rows = sets::FilesRowsOf(exp);
  m_folderItem->SetValue(ToWx(rows.dir));
  m_subdirItem->SetText(rows.subdir);
  m_filenameItem->SetText(rows.filename);
  m_headerItem->SetValue(ToWx(rows.header));
  m_lineEndingsItem->SetValue(static_cast<long>(rows.line_endings));
  // Must come before SetBool, whose UpdateChildren looks at this number to decide whether the
  // default is needed. With size 0 the row is not written and keeps its earlier number until a Yes
  // replaces it.
  m_sizeKb = rows.size_kb;
  if (rows.size_kb > 0) m_limitItem->SizeItem()->SetValue(static_cast<long>(rows.size_kb));
  m_limitItem->SetBool(rows.limit_size);
  m_openFilesItem->SetValue(static_cast<long>(rows.max_open_files));
  m_idleItem->SetValue(static_cast<long>(rows.idle_seconds));
  m_formattersItem->SetParts(exp.formatters);
  if (wxPropertyGrid* grid = GetGrid()) grid->Refresh();
}

// ---- CFPGFwdFiles ----

CFPGFwdFiles::CFPGFwdFiles() : CFPGFwd(sets::kFilesKind) {}

void CFPGFwdFiles::Create(const wxRect& rect, wxWindow* parent) {
  CFPGFwd::Create(rect, parent);
  SetGridHelp(FilesRes(15222));
  m_exporter = new CPGCExprtFiles();
  Grid()->Append(m_exporter);
  m_exporter->Initialize();
  KeepExpanded(m_exporter->FolderItem());
  KeepExpanded(m_exporter->SubdirItem());
}

std::string CFPGFwdFiles::GetHelpId() const { return "ui-feature-forward-files"; }

// The formatter's name for the kind is preferred; the resource text serves when no formatter is
// available.
std::string CFPGFwdFiles::GetTitle() const {
  if (const IFormatter* names = GetConsoleInterface<IFormatter>())
    return names->GetFeatureKindName(Kind());
  return LoadResString(15200);
}

// The common part is read first, so its errors are reported before those of the file rows.
boost::json::value CFPGFwdFiles::GetCfg(bool validate) {
  const feature::Cfg cfg = GetCommonCfg(validate);
  feature::FilesExporterCfg exp;
  m_exporter->GetValue(exp, validate);
  if (validate) {
    // One section with a non-empty format is enough to skip the warning; an empty list or only
    // empty formats brings it up. The warning does not stop the document from being written.
    bool any_format = false;
    for (const FmtPart& part : exp.formatters) any_format = any_format || !part.format.empty();
    if (!any_format) {
      wxWindow* owner = Window() != nullptr ? wxGetTopLevelParent(Window()) : nullptr;
      wxMessageDialog warn(owner, ToWxLines(LoadResString(15225)), FilesRes(15200),
                           wxOK | wxICON_WARNING);
      warn.ShowModal();
    }
  }
  return sets::WriteFilesDocument(cfg, exp);
}

// The record is read before the decision because its kind is one of the inputs. Keeping the
// current rows, or a declined import, returns before any row is changed.
void CFPGFwdFiles::Load(const boost::json::value& document) {
  feature::FilesCfg record = sets::ReadFilesDocument(document);
  switch (sets::DecideFeatureLoad(document, record.cfg.kind, Kind(), sets::kFilesPreviousKey)) {
    case sets::FeatureLoadAction::kKeep:
      return;
    case sets::FeatureLoadAction::kAskImport:
      if (!AskImport(FilesRes(15201))) return;
      // The current rows are read without validation, so an incomplete form does not raise the
      // folder or file name errors in the middle of an import.
      record = sets::ImportPreviousFiles(GetCfg(false), document);
      break;
    case sets::FeatureLoadAction::kApply:
      break;
  }
  SetCommon(record.cfg);
  m_exporter->SetValue(record.exp);
}
