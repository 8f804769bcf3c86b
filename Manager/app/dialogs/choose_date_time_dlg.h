#pragma once
// Asks for a date and time (the features list resumes a feature from it): a date picker and a
// time picker, starting at the current date and time. OK ("▶ Resume") gives the picked local
// time as "%FT%T" text, no zone; Cancel and Escape give nothing. UI thread only.

#include <string>

#include "Manager/app/base/resizable_dialog.h"

class wxDatePickerCtrl;
class wxTimePickerCtrl;
class wxDateTime;

class CChooseDateTimeDlg : public ResizableDialog {
 public:
  CChooseDateTimeDlg(wxWindow* parent, const std::string& caption);

  // After wxID_OK: the picked date and time, e.g. "2025-03-05T19:04:09".
  const std::string& Result() const { return m_result; }

  // The pickers, for the window's tests.
  wxDatePickerCtrl* DatePicker() const { return m_date; }
  wxTimePickerCtrl* TimePicker() const { return m_time; }
  void OnOk();

  // The "%FT%T" text of a date and a time of day.
  static std::string FormatResult(const wxDateTime& date, const wxDateTime& time);

 private:
  wxDatePickerCtrl* m_date = nullptr;
  wxTimePickerCtrl* m_time = nullptr;
  std::string m_result;
};
