/*
 * Lets the user pick a date and a time in two separate controls and joins them into one text. The
 * constructor builds and anchors the controls, both starting from the current moment. OK formats
 * the two values into the result and closes the dialog; Cancel closes it without touching the
 * result.
 */
#include "Manager/app/dialogs/choose_date_time_dlg.h"

#include <algorithm>

#include <fmt/format.h>
#include <wx/button.h>
#include <wx/datectrl.h>
#include <wx/dateevt.h>
#include <wx/timectrl.h>

#include "Manager/app/base/wx_text.h"
#include "Manager/common/res_strings.h"

namespace {

constexpr int kIdChooseDate = 3056;
constexpr int kIdChooseTime = 3057;

}  // namespace

CChooseDateTimeDlg::CChooseDateTimeDlg(wxWindow* parent, const std::string& caption)
    : ResizableDialog(parent, ToWx(caption), "ui-choose-date-time", wxSize(232, 58)) {
  // Read once for both pickers, so that midnight passing between two reads cannot pair one day's
  // date with another day's time.
  const wxDateTime now = wxDateTime::Now();
  m_date = new wxDatePickerCtrl(this, kIdChooseDate, now, DluPoint(7, 7), DluSize(120, 14),
                                wxDP_DROPDOWN | wxDP_SHOWCENTURY);
  m_time = new wxTimePickerCtrl(this, kIdChooseTime, now, DluPoint(131, 7), DluSize(94, 14));
  // The pickers' own heights: a box of 14 dialog units cuts the desktop's spin buttons.
  const int height = std::max(m_date->GetBestSize().GetHeight(), m_time->GetBestSize().GetHeight());
  m_date->SetSize(wxSize(m_date->GetSize().GetWidth(), height));
  m_time->SetSize(wxSize(m_time->GetSize().GetWidth(), height));
  auto* ok =
      new wxButton(this, wxID_OK, ToWx(LoadResString(14968)), DluPoint(83, 35), DluSize(68, 16));
  auto* cancel = new wxButton(this, wxID_CANCEL, ToWx(LoadResString(31023)), DluPoint(157, 35),
                              DluSize(68, 16));
  // Makes Enter press OK when the focused control does not use the key itself.
  ok->SetDefault();
  SetResizePercentWnd(Anchors(), *m_date, 0, 0, 100, 0);
  SetResizePercentWnd(Anchors(), *m_time, 100, 0, 0, 0);
  SetResizePercentWnd(Anchors(), *ok, 100, 100, 0, 0);
  SetResizePercentWnd(Anchors(), *cancel, 100, 100, 0, 0);
  ok->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnOk(); });
  cancel->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(wxID_CANCEL); });
  FinishAnchors();
}

// Takes only the calendar fields of the first value and only the clock fields of the second.
// wxDateTime counts months from 0, hence the + 1: 5 March 2024 with 07:08:09 gives
// 2024-03-05T07:08:09. The text carries no zone or offset.
std::string CChooseDateTimeDlg::FormatResult(const wxDateTime& date, const wxDateTime& time) {
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", date.GetYear(),
                     static_cast<int>(date.GetMonth()) + 1, date.GetDay(), time.GetHour(),
                     time.GetMinute(), time.GetSecond());
}

void CChooseDateTimeDlg::OnOk() {
  // Stored before EndModal, so the result is ready when ShowModal returns to the caller.
  m_result = FormatResult(m_date->GetValue(), m_time->GetValue());
  EndModal(wxID_OK);
}
