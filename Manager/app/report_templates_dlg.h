#pragma once
// The report template list (command 5854): the templates of the storage index under "Syslog
// Storage" and the read-only templates of the installation folder under "Installation", with
// their names and descriptions. Create New, Duplicate and Open run the template editor
// (report_template_dlg.h); Delete asks first. The stored rows are reloaded only when the
// templates' change counter moved, and then updated in place. A stored list that cannot be read
// is reported and ends the dialog with wxID_CLOSE.
//
//   CReportTemplatesDlg dlg(parent);
//   dlg.DoModal();
// UI thread only.

#include <wx/dataview.h>
#include <wx/object.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Manager/app/grouped_list_model.h"
#include "Manager/app/list_dialog_base.h"
#include "Manager/shell/report_template_rules.h"

class IReportTemplates;

class CReportTemplatesDlg : public CListDialogBase {
 public:
  explicit CReportTemplatesDlg(wxWindow* parent);
  ~CReportTemplatesDlg() override;

  // Loads the rows and runs the list: wxID_CLOSE when the stored list could not be read.
  int DoModal();
  // Reloads the stored rows when the change counter moved; false (and the dialog ends with
  // wxID_CLOSE) after a failed read.
  bool Refresh();

  void OnNew();
  void OnDuplicate();
  void OnOpen();
  void OnDelete();
  // Selects the stored row of `name`; installed rows are never selected this way.
  void SelectByName(const std::string& name);
  std::unique_ptr<wxMenu> MakeContextMenu(bool on_row) override;

  // For the window's tests.
  bool ReadOnly() const { return m_readOnly; }
  // The rows in display order: stored by name, then installed by name.
  std::vector<const console::ReportTemplateRow*> DisplayRows() const;
  // The selected template row; null for none or a group heading.
  const console::ReportTemplateRow* Selected() const;
  std::int32_t NextNumber() const { return m_nextNumber; }
  std::int64_t ChangeCounter() const { return m_changeCounter; }

 private:
  void OnAddCommand() override { OnNew(); }
  void OnOpenCommand() override { OnOpen(); }
  void OnDeleteCommand() override { OnDelete(); }
  void OnDuplicateCommand() override { OnDuplicate(); }
  void UpdateButtons() override;
  void LoadInstalledRows();
  std::vector<const void*> RowsOfType(std::int32_t type) const;
  // Runs the editor; after OK reloads and selects the saved name.
  void RunEditor(const report::Template& report_template, int mode, bool read_only);
  void ShowFailure(std::uint32_t title, const std::string& message, const char* tag);
  void Repopulate(const std::string& selected_name, std::int32_t selected_type);

  IReportTemplates* m_templates = nullptr;
  bool m_readOnly = true;
  std::int64_t m_changeCounter = -1;
  std::int32_t m_nextNumber = 1;
  bool m_failed = false;
  console::ReportTemplateRows m_rows;
  wxObjectDataPtr<CGroupedListModel> m_model;
};
