/*
 * Lets the user pick a date in a popup and hands the result to the row through CPGIDateTimeHost.
 * Open creates, fills and places the window; clicks, keys and the button then end in Apply or
 * Cancel. A non-null `m_host` means the choice is still open: Close clears it first, so a single
 * outcome reaches the host. The host must outlive the open popup, which destroys itself after
 * closing.
 */
#include "Manager/app/grid/month_cal.h"

#include <algorithm>
#include <optional>

#include <wx/button.h>
#include <wx/display.h>
#include <wx/calctrl.h>
#include <wx/generic/calctrlg.h>
#include <wx/sizer.h>

#include "Manager/Settings/value_items.h"
#include "Manager/app/base/console.h"
#include "Manager/shell/interfaces.h"

wxDateTime GetSessionNow(std::chrono::system_clock::time_point now) {
  IManager* manager = GetConsoleInterface<IManager>();
  // Without a console the zone is null, which SessionNow also accepts.
  const std::optional<sets::CivilMinute> civil =
      sets::SessionNow(manager != nullptr ? manager->GetTimeZone() : nullptr, now);
  if (!civil) return wxInvalidDateTime;
  // Months count from 1 in `civil` and from 0 in wxDateTime: March, 3, becomes 2.
  return wxDateTime(static_cast<wxDateTime::wxDateTime_t>(civil->day),
                    static_cast<wxDateTime::Month>(civil->month - 1), civil->year,
                    static_cast<wxDateTime::wxDateTime_t>(civil->hour),
                    static_cast<wxDateTime::wxDateTime_t>(civil->minute), 0);
}

CPGInplaceMonthCal::CPGInplaceMonthCal(wxWindow* parent, CPGIDateTimeHost& host, Clock clock)
    : wxPopupTransientWindow(parent, wxBORDER_SIMPLE), m_host(&host), m_clock(std::move(clock)) {
  // The generic calendar: it tells a click on a day apart from moving the selection with the
  // keys, and it looks the same on every desktop.
  m_calendar = new wxGenericCalendarCtrl(this, wxID_ANY, wxDefaultDateTime, wxDefaultPosition,
                                         wxDefaultSize,
                                         wxCAL_SHOW_HOLIDAYS | wxCAL_SHOW_SURROUNDING_WEEKS);
  m_today = new wxButton(this, wxID_ANY, "Today", wxDefaultPosition, wxDefaultSize,
                         wxBU_EXACTFIT);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(m_calendar, 0, wxALL, FromDIP(2));
  sizer->Add(m_today, 0, wxALIGN_CENTRE_HORIZONTAL | wxLEFT | wxRIGHT | wxBOTTOM, FromDIP(4));
  SetSizerAndFit(sizer);

  m_today->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Apply(true); });
  m_calendar->Bind(wxEVT_LEFT_UP, [this](wxMouseEvent& event) {
    // Lets the calendar handle the release as well.
    event.Skip();
    wxDateTime day;
    // Releases on the month header or the weekday names choose nothing.
    if (m_calendar->HitTest(event.GetPosition(), &day) != wxCAL_HITTEST_DAY) return;
    // The calendar selects the day on the press; the release ends the choice.
    CallAfter([this] { Apply(false); });
  });
  // The hook sees keys before the focused child does, so Enter takes the selected day even while
  // the button has the focus.
  Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
    switch (event.GetKeyCode()) {
      case WXK_ESCAPE:
        Cancel();
        return;
      case WXK_RETURN:
      case WXK_NUMPAD_ENTER:
        Apply(false);
        return;
      default:
        event.Skip();
    }
  });
}

CPGInplaceMonthCal* CPGInplaceMonthCal::Open(wxWindow* parent, CPGIDateTimeHost& host,
                                             const wxRect& value_area, Clock clock) {
  auto* popup = new CPGInplaceMonthCal(parent, host, std::move(clock));
  const wxDateTime current = host.GetCalendarValue();
  popup->m_calendar->SetDate(current.IsValid() ? current : GetSessionNow());
  const wxSize size = popup->GetSize();
  int display = wxDisplay::GetFromWindow(parent);
  const wxRect work = wxDisplay(display == wxNOT_FOUND ? 0u : static_cast<unsigned>(display))
                          .GetClientArea();
  wxPoint at(value_area.GetLeft(), value_area.GetBottom() + 1);
  // Inside the work area: above the row when there is no room below it.
  if (at.y + size.y > work.GetBottom() + 1) at.y = value_area.GetTop() - size.y;
  // The inner max keeps the upper bound from falling below the lower one, which std::clamp
  // requires. With a work area of 0 to 1919 and a width of 200, x ends at 1720 at most.
  at.x = std::clamp(at.x, work.GetLeft(), std::max(work.GetLeft(), work.GetRight() + 1 - size.x));
  at.y = std::max(at.y, work.GetTop());
  popup->Move(at);
  popup->Popup(popup->m_calendar);
  return popup;
}

void CPGInplaceMonthCal::Apply(bool today) {
  // A deferred click can arrive after a key has already ended the choice; it is then ignored.
  if (m_host == nullptr) return;
  CPGIDateTimeHost* host = m_host;
  wxDateTime date;
  if (today) {
    date = GetSessionNow(m_clock ? m_clock() : std::chrono::system_clock::now());
  } else {
    date = m_calendar->GetDate();
    // The time of day the row showed stays; a row without a valid date gets midnight, so a
    // picked day is never lost.
    const wxDateTime current = host->GetCalendarValue();
    if (date.IsValid()) {
      if (current.IsValid())
        date.SetHour(current.GetHour()).SetMinute(current.GetMinute())
            .SetSecond(current.GetSecond());
      else
        date.ResetTime();
    }
  }
  wxString text = host->FormatCalendarValue(date);
  // Closed before the host's check runs, hence the local `host`.
  Close();
  const wxString offered = text;
  if (!host->OnCalendarAfterEdit(text)) return;
  // Unchanged text passes on the exact date, not a value parsed back from the text.
  if (text == offered) host->SetCalendarValue(date);
  else host->OnCalendarTextChanged(text);
}

void CPGInplaceMonthCal::Cancel() {
  if (m_host == nullptr) return;
  CPGIDateTimeHost* host = m_host;
  Close();
  host->OnCalendarCancel();
}

void CPGInplaceMonthCal::OnDismiss() {
  // A click or the focus outside the calendar.
  Cancel();
}

void CPGInplaceMonthCal::Close() {
  // Cleared before Dismiss, so an OnDismiss that follows does not report a cancel after a choice.
  m_host = nullptr;
  Dismiss();
  // Close can run inside an event handler of this window or its children, so destruction waits
  // until that handler has returned.
  CallAfter([this] { Destroy(); });
}
