#pragma once
// CStorageCalendar: the Storage tab's calendar, a column of month grids fitted to its height.
// No wx calendar shows several months with a range selection and per-day looks, so this one
// draws them itself: a click chooses a day, a shift-click extends the choice from the day
// clicked first (at most 14 days), and only the days with files can be chosen (the limits).
// Each drawn day asks the owner for its look (bold, background) through the metrics callback.
// The arrows beside the first month's name page by one month. UI thread only.

#include <cstdint>
#include <functional>

#include <wx/control.h>

#include "Manager/TabStorage/storage_tab_rules.h"

class CStorageCalendar : public wxControl {
 public:
  using Day = storage_tab::Day;
  struct DayMetrics {
    bool bold = false;
    wxColour background;  // invalid: the normal background
  };

  CStorageCalendar(wxWindow* parent, wxWindowID id);

  // Limits the days that may be chosen and shows the month of the last chosen day.
  void SetLimits(Day first, Day last);
  // Chooses `day` alone (as a click does, without telling the owner); false outside the limits.
  bool Select(Day day);
  // A click on `day`, with shift held when `extend`: tells the owner when the choice changed.
  bool ClickDay(Day day, bool extend);
  const storage_tab::DaySelection& Selection() const { return m_selection; }

  // Called for each drawn day.
  std::function<void(Day day, DayMetrics& metrics)> day_metrics;
  // Called after the user changed the choice.
  std::function<void()> selection_changed;

  // The width of one month: the pane's least width.
  int MonthWidth() const;
  // Months shown, from the first (top) one; the month of a day.
  int ShownMonths() const;
  std::chrono::year_month FirstShownMonth() const;
  // Moves the months shown by `months` (negative: earlier).
  void Page(int months);
  // Where `day` is drawn; an empty rectangle when it is not shown.
  wxRect DayRect(Day day) const;

  wxSize DoGetBestClientSize() const override;

 private:
  wxSize CellSize() const;
  int MonthHeight() const;
  wxRect MonthRect(int index) const;
  void OnPaint(wxPaintEvent& event);
  void OnLeftDown(wxMouseEvent& event);
  void ShowMonthOf(Day day);

  storage_tab::DaySelection m_selection;
  bool m_hasLimits = false;
  Day m_first{};
  Day m_last{};
  std::chrono::year_month m_lastMonth{std::chrono::year{1970}, std::chrono::month{1}};
};
