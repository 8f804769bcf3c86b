/*
 * Lays out and paints a column of month grids and turns mouse clicks into a choice of days. Sizes
 * all start from CellSize, which feeds the month size, then MonthRect, then DayRect; painting and
 * hit testing both use these, so a change there moves the drawing and the click areas together.
 * The months on view are not stored: only the bottom one is, in m_lastMonth, and the rest follow
 * from the control's height. Which days can be chosen, and which are, is left to m_selection.
 */
#include "Manager/app/status/storage_calendar.h"

#include <algorithm>

#include <fmt/format.h>
#include <wx/dcbuffer.h>
#include <wx/settings.h>

#include "Manager/app/base/wx_text.h"

namespace {

using std::chrono::year_month;

constexpr int kCalendarMargin = 6;
constexpr int kMonthGap = 8;
const char* const kCalendarMonths[] = {"January", "February", "March",     "April",
                                       "May",     "June",     "July",      "August",
                                       "September", "October", "November", "December"};
const char* const kCalendarWeekdays[] = {"Mo", "Tu", "We", "Th", "Fr", "Sa", "Su"};

// A Day is a plain count of days. Rewrapping that count as sys_days only gives access to the
// calendar types and shifts no time zone.
year_month MonthOf(storage_tab::Day day) {
  const std::chrono::year_month_day ymd{std::chrono::sys_days{day.time_since_epoch()}};
  return ymd.year() / ymd.month();
}

storage_tab::Day FirstDayOf(year_month month) {
  return storage_tab::Day{std::chrono::sys_days{month / std::chrono::day{1}}.time_since_epoch()};
}

// Monday 0 … Sunday 6.
int WeekdayIndex(storage_tab::Day day) {
  // c_encoding counts from Sunday as 0, so Sunday gives (0 + 6) % 7 = 6 and Monday gives (1 + 6) %
  // 7 = 0.
  const std::chrono::weekday wd{std::chrono::sys_days{day.time_since_epoch()}};
  return static_cast<int>((wd.c_encoding() + 6) % 7);
}

}  // namespace

CStorageCalendar::CStorageCalendar(wxWindow* parent, wxWindowID id)
    : wxControl(parent, id, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE | wxWANTS_CHARS) {
  // wxAutoBufferedPaintDC in OnPaint requires this style; the handler then has to fill the whole
  // background itself.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
  m_lastMonth = MonthOf(std::chrono::floor<std::chrono::days>(
      std::chrono::local_seconds{std::chrono::duration_cast<std::chrono::seconds>(
          std::chrono::system_clock::now().time_since_epoch())}));
  Bind(wxEVT_PAINT, &CStorageCalendar::OnPaint, this);
  Bind(wxEVT_LEFT_DOWN, &CStorageCalendar::OnLeftDown, this);
  // A new size can change both the number of months and their centring, so the whole control is
  // repainted, not just the newly exposed part.
  Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
    event.Skip();
    Refresh();
  });
}

wxSize CStorageCalendar::CellSize() const {
  // As wide as "30" plus 18 and as high plus 14, at the screen's scale.
  wxClientDC dc(const_cast<CStorageCalendar*>(this));
  dc.SetFont(GetFont());
  const wxSize text = dc.GetTextExtent("30");
  return wxSize(text.GetWidth() + FromDIP(18), text.GetHeight() + FromDIP(14));
}

int CStorageCalendar::MonthWidth() const {
  return 7 * CellSize().GetWidth() + 2 * FromDIP(kCalendarMargin);
}

// Eight rows: the month's name, the weekday names and six weeks. Six are needed when a 31-day
// month starts on a Sunday: its last day has offset 6 + 30 = 36, and 36 / 7 = 5 is the sixth week
// row.
int CStorageCalendar::MonthHeight() const { return 8 * CellSize().GetHeight() + FromDIP(kMonthGap); }

wxSize CStorageCalendar::DoGetBestClientSize() const {
  return wxSize(MonthWidth(), MonthHeight() + FromDIP(kCalendarMargin));
}

// Only whole months count, but one is shown however low the control is. With a margin of 6 and
// months 200 high, a height of 620 gives 614 / 200 = 3.
int CStorageCalendar::ShownMonths() const {
  return std::max(1, (GetClientSize().GetHeight() - FromDIP(kCalendarMargin)) / MonthHeight());
}

year_month CStorageCalendar::FirstShownMonth() const {
  return m_lastMonth - std::chrono::months{ShownMonths() - 1};
}

wxRect CStorageCalendar::MonthRect(int index) const {
  const int width = GetClientSize().GetWidth();
  const int x = std::max(0, (width - MonthWidth()) / 2) + FromDIP(kCalendarMargin);
  return wxRect(x, FromDIP(kCalendarMargin) + index * MonthHeight(),
                7 * CellSize().GetWidth(), 8 * CellSize().GetHeight());
}

// The offset counts cells from the Monday of the month's first week. 1 May 2024 is a Wednesday,
// index 2, so 15 May has offset 2 + 14 = 16: column 16 % 7 = 2, week row 16 / 7 = 2, drawn in row
// 4 below the two heading rows.
wxRect CStorageCalendar::DayRect(Day day) const {
  const year_month month = MonthOf(day);
  const year_month first = FirstShownMonth();
  const int index = static_cast<int>((month - first).count());
  if (index < 0 || index >= ShownMonths()) return wxRect();
  const wxRect area = MonthRect(index);
  const wxSize cell = CellSize();
  const int offset = WeekdayIndex(FirstDayOf(month)) +
                     static_cast<int>((day - FirstDayOf(month)).count());
  return wxRect(area.x + (offset % 7) * cell.GetWidth(),
                area.y + (2 + offset / 7) * cell.GetHeight(), cell.GetWidth(), cell.GetHeight());
}

// Scrolls only when the month is out of view, and then puts it at the bottom, so choosing a
// visible day does not make the grids jump.
void CStorageCalendar::ShowMonthOf(Day day) {
  const year_month month = MonthOf(day);
  const year_month first = FirstShownMonth();
  if (month < first || month > m_lastMonth) m_lastMonth = month;
  Refresh();
}

void CStorageCalendar::SetLimits(Day first, Day last) {
  // Compared before the members are overwritten. Setting the same limits again, as a refresh may
  // do, must not undo the user's paging.
  const bool changed = !m_hasLimits || first != m_first || last != m_last;
  m_hasLimits = true;
  m_first = first;
  m_last = last;
  m_selection.SetLimits(first, last);
  if (changed) ShowMonthOf(m_selection.Empty() ? last : m_selection.Last());
  Refresh();
}

bool CStorageCalendar::Select(Day day) {
  if (!m_selection.Click(day, false)) return false;
  ShowMonthOf(day);
  return true;
}

bool CStorageCalendar::ClickDay(Day day, bool extend) {
  // The copy is taken first because Click alters the selection in place. Clicking a day that is
  // already the whole choice still returns true, but the owner is not called.
  const storage_tab::DaySelection before = m_selection;
  if (!m_selection.Click(day, extend)) return false;
  Refresh();
  const bool changed = before.Empty() || before.First() != m_selection.First() ||
                       before.Last() != m_selection.Last();
  if (changed && selection_changed) selection_changed();
  return true;
}

// Paging is not held to the limits; month arithmetic carries over the year, so one month after
// December 2023 is January 2024.
void CStorageCalendar::Page(int months) {
  m_lastMonth += std::chrono::months{months};
  Refresh();
}

void CStorageCalendar::OnLeftDown(wxMouseEvent& event) {
  SetFocus();
  const wxPoint at = event.GetPosition();
  const wxRect header = MonthRect(0);
  const int arrow = CellSize().GetWidth();
  if (at.y >= header.y && at.y < header.y + CellSize().GetHeight()) {
    if (at.x >= header.x && at.x < header.x + arrow) return Page(-1);
    // GetRight is the last pixel inside the rectangle, hence the inclusive comparison.
    if (at.x >= header.GetRight() - arrow && at.x <= header.GetRight()) return Page(1);
  }
  const year_month first = FirstShownMonth();
  // Tests the rectangles that OnPaint draws into. A click on a heading, a gap or a blank cell
  // matches no day and changes nothing.
  for (int i = 0; i < ShownMonths(); ++i) {
    const year_month month = first + std::chrono::months{i};
    const Day start = FirstDayOf(month);
    const Day end = FirstDayOf(month + std::chrono::months{1});
    for (Day day = start; day < end; day += std::chrono::days{1})
      if (DayRect(day).Contains(at)) {
        ClickDay(day, event.ShiftDown());
        return;
      }
  }
}

void CStorageCalendar::OnPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  const wxColour window = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW);
  const wxColour text = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT);
  const wxColour grey(160, 160, 160);
  const wxColour highlight = wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT);
  const wxColour highlight_text = wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHTTEXT);
  dc.SetBackground(wxBrush(window));
  dc.Clear();
  dc.SetPen(wxPen(grey));
  dc.SetBrush(*wxTRANSPARENT_BRUSH);
  dc.DrawRectangle(GetClientRect());  // the one-pixel border

  const wxFont normal = GetFont();
  const wxFont bold = normal.Bold();
  const wxSize cell = CellSize();
  const year_month first = FirstShownMonth();
  for (int i = 0; i < ShownMonths(); ++i) {
    const year_month month = first + std::chrono::months{i};
    const wxRect area = MonthRect(i);
    // The month's name, with the paging arrows beside the first one.
    dc.SetFont(bold);
    dc.SetTextForeground(text);
    const wxRect title(area.x, area.y, area.width, cell.GetHeight());
    dc.DrawLabel(ToWx(fmt::format("{} {}", kCalendarMonths[static_cast<unsigned>(month.month()) - 1],
                                  static_cast<int>(month.year()))),
                 title, wxALIGN_CENTER);
    if (i == 0) {
      dc.DrawLabel(wxString::FromUTF8("\xE2\x97\x80"), wxRect(area.x, area.y, cell.GetWidth(), cell.GetHeight()),
                   wxALIGN_CENTER);
      dc.DrawLabel(wxString::FromUTF8("\xE2\x96\xB6"),
                   wxRect(area.GetRight() - cell.GetWidth(), area.y, cell.GetWidth(), cell.GetHeight()),
                   wxALIGN_CENTER);
    }
    dc.SetFont(normal);
    dc.SetTextForeground(grey);
    for (int d = 0; d < 7; ++d)
      dc.DrawLabel(kCalendarWeekdays[d],
                   wxRect(area.x + d * cell.GetWidth(), area.y + cell.GetHeight(), cell.GetWidth(),
                          cell.GetHeight()),
                   wxALIGN_CENTER);
    dc.DrawLine(area.x, area.y + 2 * cell.GetHeight() - 1, area.GetRight(),
                area.y + 2 * cell.GetHeight() - 1);

    const Day start = FirstDayOf(month);
    // The end is exclusive, being the first day of the next month, so month lengths and leap years
    // need no table.
    const Day end = FirstDayOf(month + std::chrono::months{1});
    for (Day day = start; day < end; day += std::chrono::days{1}) {
      const wxRect rect = DayRect(day);
      DayMetrics metrics;
      if (day_metrics) day_metrics(day, metrics);
      const bool chosen = m_selection.Contains(day);
      const bool selectable = m_selection.Selectable(day);
      // The owner's colour may be invalid, which means no fill. The highlight of a chosen day
      // takes precedence over it.
      wxColour back = metrics.background;
      if (chosen) back = highlight;
      if (back.IsOk()) {
        dc.SetPen(*wxTRANSPARENT_PEN);
        dc.SetBrush(wxBrush(back));
        // Shrinks a copy, leaving a gap between neighbouring fills while the number is still
        // centred in the full cell.
        dc.DrawRectangle(wxRect(rect).Deflate(1));
      }
      dc.SetFont(metrics.bold ? bold : normal);
      dc.SetTextForeground(chosen ? highlight_text : selectable ? text : grey);
      const unsigned number =
          static_cast<unsigned>(std::chrono::year_month_day{std::chrono::sys_days{
                                                                day.time_since_epoch()}}
                                    .day());
      dc.DrawLabel(wxString::Format("%u", number), rect, wxALIGN_CENTER);
    }
  }
}
