#pragma once
// The rows that edit a request's time range (their rules live in Manager/common/time_range.h):
//   CPGIDateTime     - a date and time with a month calendar and seven step buttons;
//   CPGIRecent       - the last N minutes, hours or days, with " − ", " + " and a unit list;
//   CPGIWithCb1<T,V> - a row of class T bound to a V that calls a function after every change;
//   CPGCRange        - the range row: the mode list and the three rows above under it, the
//                      range as its value text, and the shift buttons and menu of a custom range.
// A row that stands for a category is a bold row with children (a wx category takes no
// buttons). UI thread only.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <wx/datetime.h>
#include <wx/propgrid/props.h>

#include "Manager/app/grid/month_cal.h"
#include "Manager/app/grid/property_grid.h"
#include "Manager/app/grid/property_items.h"
#include "Manager/common/time_range.h"
#include "storage/request_range.h"

class wxMenu;

// A date and time bound to its owner's variable: every accepted change is written there and
// then reported (OnValueChanged). Invalid dates are never taken. Typed text is read in the
// user's locale, as date and time, else as a date alone (midnight); text that is neither
// leaves the date as it was.
class CPGIDateTime : public wxStringProperty, public CPGIRowButtons, public CPGIDateTimeHost {
 public:
  static constexpr int kCalendarButton = 100;

  CPGIDateTime(const wxString& label, const wxString& name, time_range::CivilDateTime* bound);

  // The code's change: ignored when invalid; otherwise written, shown and reported.
  void SetDate(const time_range::CivilDateTime& value);
  // The user's change (buttons, calendar): as SetDate, offered to the grid's owner first.
  void UserSetDate(const time_range::CivilDateTime& value);
  const time_range::CivilDateTime& GetDate() const { return *m_bound; }
  // The row's text for a value: a blank, the short date, a blank, the short time.
  wxString FormatDate(const time_range::CivilDateTime& value) const;
  // Typed text as a date and time; nothing when it reads as neither.
  std::optional<time_range::CivilDateTime> ParseDate(const wxString& text) const;
  // Opens the month calendar under the value cell (above it without room below).
  void OpenCalendar();

  wxString ValueToString(wxVariant& value, int flags = 0) const override;
  bool StringToValue(wxVariant& variant, const wxString& text, int flags = 0) const override;
  void OnValueChanged(const wxString& text) override;
  std::vector<RowButton> GetRowButtons() const override;
  void OnInplaceButtonDown(int id) override;
  const wxPGEditor* DoGetEditorClass() const override { return RowButtonsEditor(); }

  wxDateTime GetCalendarValue() const override;
  wxString FormatCalendarValue(const wxDateTime& date) const override;
  bool OnCalendarAfterEdit(wxString& text) override;
  void SetCalendarValue(const wxDateTime& date) override;
  void OnCalendarTextChanged(const wxString& text) override;
  void OnCalendarCancel() override {}

 private:
  time_range::CivilDateTime* m_bound;
  std::string m_dateFormat;
  std::string m_timeFormat;
};

// The last N units: its text is always made from unit and count (FormatCount), whatever was
// typed; a unit picked from the list, or a number typed, changes them.
class CPGIRecent : public wxStringProperty, public CPGIRowButtons {
 public:
  CPGIRecent(const wxString& label, const wxString& name);

  const time_range::RecentPeriod& GetPeriod() const { return m_period; }
  // The code's change: shown, not reported.
  void SetPeriod(const time_range::RecentPeriod& period);
  // The value text again from unit and count.
  void UpdateCaption();

  wxString ValueToString(wxVariant& value, int flags = 0) const override;
  bool StringToValue(wxVariant& variant, const wxString& text, int flags = 0) const override;
  void OnSetValue() override;
  std::vector<RowButton> GetRowButtons() const override;
  void OnInplaceButtonDown(int id) override;
  const wxPGEditor* DoGetEditorClass() const override { return RowButtonsComboEditor(); }

 private:
  std::string Render(const time_range::RecentPeriod& period) const;

  time_range::RecentPeriod m_period;
};

// A row of class T bound to a variable of type V (T's constructor takes label, name and the
// pointer) that calls `callback` after each change T reports.
template <class T, class V>
class CPGIWithCb1 : public CPGWithHooks<T> {
 public:
  CPGIWithCb1(const wxString& label, const wxString& name, V* bound,
              std::function<void()> callback)
      : CPGWithHooks<T>(label, name, bound), callback_(std::move(callback)) {}

  void OnValueChanged(const wxString& text) override {
    CPGWithHooks<T>::OnValueChanged(text);
    callback_();
  }

 private:
  std::function<void()> callback_;
};

class CPGCRange : public CPGIWithButtons<wxStringProperty> {
 public:
  using ModeItem = CPGIWithCb<wxEnumProperty>;
  using RecentItem = CPGIWithCb<CPGIRecent>;
  using DateItem = CPGIWithCb1<CPGIDateTime, time_range::CivilDateTime>;
  static constexpr int kShiftMenuButton = 3;

  // `caption`: the base caption ("Request"); without the day modes the list starts at RECENT.
  CPGCRange(const wxString& caption, const wxString& name, bool omit_day_modes);

  // Adds the mode, Last, From and Until rows; the row must be in its grid already.
  void Initialize();
  // Shows `range`: open ends from the session's clock (the server's zone when remote).
  void SetRange(const strg::RequestRange& range);
  // The same at the session's wall-clock time `now`.
  void SetRange(const strg::RequestRange& range, std::chrono::local_seconds now);
  // The range the rows show; from and until filled for every type.
  strg::RequestRange GetRange() const;
  // The base caption, ": " and the range's text.
  wxString GetCaptionText() const;

  // A shift-menu command (2066-2088): both ends moved, then the From and Until rows set.
  void ApplyShiftCommand(int id);
  // The shift menu with its two submenus.
  std::unique_ptr<wxMenu> CreateShiftMenu() const;

  ModeItem* GetModeItem() const { return m_mode; }
  RecentItem* GetRecentItem() const { return m_recent; }
  DateItem* GetFromItem() const { return m_from; }
  DateItem* GetUntilItem() const { return m_until; }

  std::vector<RowButton> GetRowButtons() const override;
  void OnInplaceButtonDown(int id) override;

 private:
  void OnModeChanged();
  void CheckDates(bool start_changed);
  void RefreshCaption();
  void ShiftTo(const time_range::CivilDateTime& start, const time_range::CivilDateTime& end);

  bool m_omitDayModes;
  wxString m_caption;
  time_range::CivilDateTime m_start;
  time_range::CivilDateTime m_end;
  int m_type = 0;  // 0: no mode yet
  ModeItem* m_mode = nullptr;
  RecentItem* m_recent = nullptr;
  DateItem* m_from = nullptr;
  DateItem* m_until = nullptr;
};
