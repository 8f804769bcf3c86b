#pragma once
// The editor of one report template (CReportTemplateDlg) and its grid (CPGridReportTemplate):
// name and description, the message context, the data collection SQL and the output file. The
// editor stores through IReportTemplates: a new template is added; a renamed one is added under
// the new name and only then the old name deleted (after an import under another name only
// when the user agrees, else the import is added beside it; an import under the name of
// another stored template replaces that one only when the user agrees to it by name, and
// never touches the edited one); an unchanged one is not sent again. It asks
// before Escape or the close box drop a change, and imports (current and previous-version files)
// or exports ".report" files. Read-only, it can show, import and export but not store.
//
//   CReportTemplateDlg dlg(parent, report_template, CReportTemplateDlg::kNew, false);
//   if (dlg.DoModal() == wxID_OK) Select(dlg.Template().name);
// UI thread only.

#include <boost/system/error_code.hpp>
#include <cstdint>
#include <filesystem>
#include <string>

#include "Manager/app/base/resizable_dialog.h"
#include "Manager/app/grid/sets.h"
#include "report/template.h"

class CPGCContext;
class CPGCReportTemplateCollector;
class CPGCReportTemplateOutput;
class CPGIMultilineEditor;
class IReportTemplates;
class wxButton;

class CPGridReportTemplate : public CSets {
 public:
  static constexpr int kControlId = 5899;

  std::string GetHelpId() const override { return "sets-report-template"; }
  // Builds the categories and rows in display order, with the Expand / Collapse All verbs.
  void Create(wxWindow* parent) override;
  // A template object as the template reader reads it; anything else changes nothing.
  void Load(const boost::json::value& document) override;
  void Save(boost::json::value& document, bool validate) override;

  void SetTemplate(const report::Template& report_template);
  // The shown template over a default one. With `validate` the first invalid row throws
  // CSetsError: an empty name, the context's checks, the commands' checks, an empty file name.
  // dump_data always reads back false.
  void GetTemplate(report::Template& out, bool validate) const;

  void ExpandAll();
  void CollapseAll();

  wxPGProperty* NameItem() const { return m_name; }
  CPGIMultilineEditor* DescriptionItem() const { return m_description; }
  CPGCContext* ContextItem() const { return m_context; }
  CPGCReportTemplateCollector* CollectorItem() const { return m_collector; }
  CPGCReportTemplateOutput* OutputItem() const { return m_output; }

 private:
  wxPropertyCategory* m_general = nullptr;
  wxPGProperty* m_name = nullptr;
  CPGIMultilineEditor* m_description = nullptr;
  CPGCContext* m_context = nullptr;
  CPGCReportTemplateCollector* m_collector = nullptr;
  CPGCReportTemplateOutput* m_output = nullptr;
};

class CReportTemplateDlg : public ResizableDialog {
 public:
  enum Mode : int { kNew = 0, kExisting = 1 };
  static constexpr int kIdApply = 3032;
  static constexpr int kIdCancel = 3042;
  static constexpr int kIdImportExport = 3043;
  static constexpr int kIdImport = 1000;
  static constexpr int kIdExport = 1001;
  static constexpr double kDefaultSplit = 0.33;

  // Works through the console's report templates.
  CReportTemplateDlg(wxWindow* parent, const report::Template& report_template, int mode,
                     bool read_only);

  // wxID_OK once the template was stored (or Apply found an existing one unchanged); then
  // Template().name is the stored name. Else wxID_CANCEL.
  int DoModal();

  // The template as given; after a stored add, or the add of a rename, it carries the new name.
  const report::Template& Template() const { return m_template; }
  int Mode() const { return m_mode; }
  bool ReadOnly() const { return m_readOnly; }

  // Button 3032: checks the grid, then adds, renames or edits; a failure is shown and the
  // dialog stays open with the input.
  void OnApply();
  // Fills the grid from a file (nothing is stored); a failure is shown. True when filled.
  bool ImportFile(const std::filesystem::path& file);
  // Writes the shown template, unchecked and compact, to `file`; a failure is shown. True when
  // written.
  bool ExportFile(const std::filesystem::path& file);
  // The file dialogs behind the Import / Export menu.
  void OnImport();
  void OnExport();

  CPGridReportTemplate* Grid() const { return m_grid; }
  wxButton* ApplyButton() const { return m_apply; }
  wxButton* CancelButton() const { return m_cancel; }
  wxButton* ImportExportButton() const { return m_importExport; }

 protected:
  wxPropertyGrid* DividerGrid() const override;
  double DefaultDivider() const override { return kDefaultSplit; }
  // Escape and the close box: asks before dropping a change (never when read-only).
  bool MayCancel() override;

 private:
  void ShowImportExportMenu();
  // Whether another stored template has `name` (false when the names cannot be listed).
  bool NameTaken(const std::string& name) const;
  void FocusError(const std::string& item, const std::string& message);
  void ShowSaveError(std::uint32_t title, const boost::system::error_code& ec, const char* tag);

  report::Template m_template;
  int m_mode;
  bool m_readOnly;
  bool m_imported = false;  // a file was imported into the grid
  IReportTemplates* m_templates = nullptr;
  CPGridReportTemplate* m_grid = nullptr;
  wxButton* m_apply = nullptr;
  wxButton* m_cancel = nullptr;
  wxButton* m_importExport = nullptr;
};
