#pragma once
// CPGInplaceMonthCal: the drop-down month calendar of a date-time row. Picking a day (a click on
// it, or Enter) keeps the time of day the row showed; "Today" means now in the session's time
// zone, to the minute; Escape, or a click or focus change outside the calendar, leaves the
// row's value as it was. The calendar works on its row through CPGIDateTimeHost, which the
// date-time row implements. UI thread only.

#include <chrono>
#include <functional>

#include <wx/datetime.h>
#include <wx/popupwin.h>

class wxButton;
class wxGenericCalendarCtrl;

// What the date-time row offers its calendar.
class CPGIDateTimeHost {
 public:
  virtual ~CPGIDateTimeHost() = default;
  // The row's value; invalid when it holds no date.
  virtual wxDateTime GetCalendarValue() const = 0;
  // The row's text for `date`.
  virtual wxString FormatCalendarValue(const wxDateTime& date) const = 0;
  // The grid's check of an edited text: false refuses it; it may change the text.
  virtual bool OnCalendarAfterEdit(wxString& text) = 0;
  // The accepted date: the row's value, and the grid's owner told of the change.
  virtual void SetCalendarValue(const wxDateTime& date) = 0;
  // The accepted text, when the check changed it: handled as a typed text.
  virtual void OnCalendarTextChanged(const wxString& text) = 0;
  // The calendar closed without a choice.
  virtual void OnCalendarCancel() = 0;
};

// The session's current time: now in the console's session zone (the server's, on a remote
// server; the machine's local time without a zone), seconds 0. Invalid when it cannot be
// converted. `now` is for tests with a fixed clock.
wxDateTime GetSessionNow(std::chrono::system_clock::time_point now =
                             std::chrono::system_clock::now());

class CPGInplaceMonthCal : public wxPopupTransientWindow {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // Opens the calendar of `host` below `value_area` (screen coordinates), inside the screen's
  // work area, with the row's date selected and the keyboard focus. `clock`: the time "Today"
  // asks for (the system clock when empty). The window destroys itself when it closes.
  static CPGInplaceMonthCal* Open(wxWindow* parent, CPGIDateTimeHost& host,
                                  const wxRect& value_area, Clock clock = {});

  // Ends the choice: the picked day with the row's time of day, or with `today` the session's
  // current minute; the row gets it (see CPGIDateTimeHost), the window closes.
  void Apply(bool today);
  // Escape: closes without a choice.
  void Cancel();

  wxGenericCalendarCtrl* Calendar() const { return m_calendar; }
  wxButton* TodayButton() const { return m_today; }

 protected:
  void OnDismiss() override;

 private:
  CPGInplaceMonthCal(wxWindow* parent, CPGIDateTimeHost& host, Clock clock);
  void Close();

  CPGIDateTimeHost* m_host;
  Clock m_clock;
  wxGenericCalendarCtrl* m_calendar = nullptr;
  wxButton* m_today = nullptr;
};
