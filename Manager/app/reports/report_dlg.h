#pragma once
// The report request dialog: one report::Request composed on a property grid.
//   CReportDlg          - modes 0 schedule, 1 reschedule, 2 modify, 3 generate (fixed when
//                         built). It performs no report operation: the caller reads `request`
//                         after OK. Schedule and generate start from the request last accepted
//                         in their mode (preferences "last-schedule-report" and
//                         "last-generate-report"); every accepted request outside modify mode
//                         becomes that start. Escape and the close box in modify mode ask before
//                         an edit is lost; the Cancel button never asks.
//   CPGridReport        - the grid: General (template, Run with its schedule rows), Messages
//                         (the range) and Filter; the Run kind decides which schedule rows and
//                         whether Messages show; a modified report keeps its schedule.
//   CPGISchedule        - the Run list; every change, by the user or by loading, re-applies
//                         the visibility of the schedule rows.
//   CPGIReportTemplate  - the template list: stored names, and installed ones as
//                         "Installation: name" (stored in the request as "#name"); a name not
//                         known shows red with "(not found)", no templates at all shows
//                         "<no report templates>" in dark red, and neither can be accepted.
// The rules without windows are in Manager/shell/report_request_rules.h. UI thread only.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <wx/panel.h>
#include <wx/propgrid/props.h>

#include "Manager/app/base/resizable_dialog.h"
#include "Manager/app/grid/property_grid.h"
#include "Manager/app/grid/property_items.h"
#include "Manager/app/grid/range_items.h"
#include "Manager/common/time_range.h"
#include "report/report_request.h"

class CPGCFilter;
class IReportTemplates;
class wxButton;

class CPGIReportTemplate : public wxStringProperty, public CPGItemHooks {
 public:
  static constexpr std::uint32_t kRed = 0x0000FF;  // 0x00BBGGRR
  static constexpr std::uint32_t kDarkRed = 0x000080;

  CPGIReportTemplate(const wxString& label, const wxString& name);

  // Lists the stored, then the installed templates; a failed listing adds nothing.
  void LoadNames(IReportTemplates* templates);
  // A request's name ("#name" for an installed one); empty takes the first known name.
  void SetTemplate(const std::string& value);
  // The name as a request stores it. With `validate`, an empty or unknown name throws
  // CSetsError naming this row.
  std::string GetTemplate(bool validate) const;
  const std::vector<std::string>& Entries() const { return m_entries; }
  bool IsKnown(const std::string& shown) const { return m_known.count(shown) != 0; }

  wxString ValueToString(wxVariant& value, int flags = 0) const override;
  bool IntToValue(wxVariant& variant, int number, int flags = 0) const override;
  const wxPGEditor* DoGetEditorClass() const override;
  void OnValueChanged(const wxString& text) override;

 private:
  void UpdateColour();

  std::vector<std::string> m_entries;  // in the list's order
  std::set<std::string> m_known;       // byte order: the first is the fallback
};

using CPGISchedule = CPGIWithCb<wxEnumProperty>;

class CPGridReport : public wxPanel {
 public:
  CPGridReport(wxWindow* parent, int id, const wxPoint& pos, const wxSize& size, int mode,
               const wxString& title);

  void Load(const report::Request& request);
  // The request the rows show; with `validate` an invalid row throws CSetsError naming it.
  report::Request Read(bool validate);
  // Shows the schedule rows and the range that the Run kind calls for.
  void ApplyVisibility();
  // Verb 0 expands every row with children, verb 1 collapses them.
  void RunVerb(int verb);

  int Mode() const { return m_mode; }
  CPGGridManager* GridManager() const { return m_manager; }
  CPGGrid* Grid() const { return m_manager->Grid(); }
  CPGIReportTemplate* TemplateItem() const { return m_template; }
  CPGISchedule* ScheduleItem() const { return m_schedule; }
  CPGIDateTime* TimeItem() const { return m_time; }
  CPGIRecent* RepeatItem() const { return m_repeat; }
  wxEnumProperty* RunOnItem() const { return m_runOn; }
  wxEnumProperty* RunOnMonthItem() const { return m_runOnMonth; }
  CPGCRange* RangeItem() const { return m_range; }
  CPGCFilter* FilterItem() const { return m_filter; }

 private:
  int RunKind() const;
  void ShowDescription();

  int m_mode;
  wxString m_title;
  time_range::CivilDateTime m_at;
  CPGGridManager* m_manager = nullptr;
  CPGIReportTemplate* m_template = nullptr;
  CPGISchedule* m_schedule = nullptr;
  CPGIDateTime* m_time = nullptr;
  CPGIRecent* m_repeat = nullptr;
  wxEnumProperty* m_runOn = nullptr;
  wxEnumProperty* m_runOnMonth = nullptr;
  CPGCRange* m_range = nullptr;
  CPGCFilter* m_filter = nullptr;
};

class CReportDlg : public ResizableDialog {
 public:
  static constexpr int kIdGrid = 371;
  static constexpr int kIdOk = 3032;
  static constexpr int kIdCancel = 3042;

  // In modes 0 and 3 `request` starts from the mode's preference.
  CReportDlg(wxWindow* owner, int mode);

  // Shows `request` and runs the dialog: wxID_OK with the accepted request in `request`, else
  // wxID_CANCEL with `request` as it was.
  int DoModal();

  // The OK button: the request read with validation; an invalid row keeps the dialog open
  // with a warning and the row selected.
  void OnOk();

  report::Request request;

  int Mode() const { return m_mode; }
  CPGridReport* Grid() const { return m_grid; }
  wxButton* OkButton() const { return m_ok; }
  wxButton* CancelButton() const { return m_cancel; }

 protected:
  std::string HelpTopic() const override;
  wxPropertyGrid* DividerGrid() const override;
  bool MayCancel() override;

 private:
  int m_mode;
  CPGridReport* m_grid = nullptr;
  wxButton* m_ok = nullptr;
  wxButton* m_cancel = nullptr;
  report::Request m_shown;  // the given request as the grid reads it back
};
