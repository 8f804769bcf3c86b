/*
 * Lets the user pick a time range in the property grid: a summary row (CPGCRange) holds a mode
 * row, a "Last" period row and two date rows. The date rows point at the summary row's m_start and
 * m_end, so an edit writes the range itself; their callbacks then run CheckDates, which keeps the
 * start from passing the end and rebuilds the summary text. Initialize creates the child rows and
 * must run before SetRange, which uses them. Each row's grid value is text only; the date or
 * period itself is kept beside it, since the text may leave out the seconds.
 */
#include "Manager/app/grid/range_items.h"

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <stdexcept>

#include <date/date.h>
#include <wx/menu.h>
#include <wx/propgrid/propgrid.h>

#include "Manager/app/base/console.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/common/formatter.h"
#include "Manager/shell/interfaces.h"

namespace {

using time_range::CivilDateTime;

// The session's formatter; a plain one when no console runs (formats then default below).
const IFormatter& RangeFormatter() {
  if (const IFormatter* formatter = GetConsoleInterface<IFormatter>()) return *formatter;
  // Static, so the reference handed out stays good after the return.
  static const Formatter fallback;
  return fallback;
}

// wxDateTime counts months from 0 and CivilDateTime from 1, hence the shift by one: month 12
// becomes wxDateTime::Dec, which is 11. FromWxDate shifts back.
wxDateTime ToWxDate(const CivilDateTime& value) {
  if (!value.valid) return wxInvalidDateTime;
  return wxDateTime(static_cast<wxDateTime::wxDateTime_t>(value.day),
                    static_cast<wxDateTime::Month>(value.month - 1), value.year,
                    static_cast<wxDateTime::wxDateTime_t>(value.hour),
                    static_cast<wxDateTime::wxDateTime_t>(value.minute),
                    static_cast<wxDateTime::wxDateTime_t>(value.second));
}

CivilDateTime FromWxDate(const wxDateTime& date) {
  if (!date.IsValid()) return {};
  // GetTm breaks the date down in local time, as the constructor in ToWxDate reads it, so the two
  // conversions agree. Milliseconds are dropped.
  const wxDateTime::Tm tm = date.GetTm();
  return CivilDateTime::Make(tm.year, static_cast<unsigned>(tm.mon) + 1, tm.mday, tm.hour,
                             tm.min, tm.sec);
}

// The whole text read with `parse`; wx stops at the first character it does not take.
template <class Parse>
bool ParsesWhole(const wxString& text, Parse parse) {
  // Set by `parse` on success, so it is read only after that. The lambdas must parse the same
  // string object as `text`, because the loop compares iterators of both.
  wxString::const_iterator end;
  if (!parse(&end)) return false;
  for (; end != text.end(); ++end) {
    // Trailing blanks are accepted, anything else is not: with a date-only format, "2024/03/05
    // 14:07" stops before the time and is refused instead of losing it.
    if (!wxIsspace(*end)) return false;
  }
  return true;
}

}  // namespace

// ---- CPGIDateTime ----

CPGIDateTime::CPGIDateTime(const wxString& label, const wxString& name, CivilDateTime* bound)
    : wxStringProperty(label, name), m_bound(bound) {
  // The row keeps a pointer to the caller's date and does not own it: the date must outlive the
  // row and must be set before this point, since the first text is made from it.
  const IFormatter& formatter = RangeFormatter();
  m_dateFormat = formatter.GetShortDateFormat();
  m_timeFormat = formatter.GetShortTimeFormat();
  if (m_dateFormat.empty()) m_dateFormat = "%Y/%m/%d";
  if (m_timeFormat.empty()) m_timeFormat = "%H:%M";
  SetValue(FormatDate(*m_bound));
}

// Gives the row's text, with a space in front that ParseDate trims off again. With the default
// formats, 5 March 2024 14:07:30 becomes " 2024/03/05 14:07", so the seconds are lost in the text.
// A value without a local time gives an empty text.
wxString CPGIDateTime::FormatDate(const CivilDateTime& value) const {
  const auto local = value.ToLocal();
  if (!local) return wxString();
  // date::format throws when it cannot carry out a format; the row then shows the date in a fixed
  // pattern.
  try {
    const date::local_seconds at{local->time_since_epoch()};
    return ToWx(" " + date::format(m_dateFormat.c_str(), at) + " " +
                date::format(m_timeFormat.c_str(), at));
  } catch (const std::exception&) {
    return ToWx(" " + date::format("%Y/%m/%d %H:%M", date::local_seconds{
                                                        local->time_since_epoch()}));
  }
}

// Tries date with time first, then a date alone, each in the row's own format before wx's free
// parsing. Gives nothing for empty or unreadable text, and leaves the bound date untouched: the
// callers decide what to store.
std::optional<CivilDateTime> CPGIDateTime::ParseDate(const wxString& typed) const {
  const wxString text = wxString(typed).Trim(true).Trim(false);
  if (text.empty()) return std::nullopt;
  wxDateTime date;
  // The row's own format first, so that its text reads back; then the locale's forms.
  const wxString own = ToWx(m_dateFormat + " " + m_timeFormat);
  if (ParsesWhole(text, [&](wxString::const_iterator* end) {
        return date.ParseFormat(text, own, end);
      }) ||
      ParsesWhole(text, [&](wxString::const_iterator* end) {
        return date.ParseDateTime(text, end);
      })) {
    const CivilDateTime out = FromWxDate(date);
    if (out.valid) return out;
    // A text that was read whole but makes no valid date ends here; it is not tried again as a
    // date alone.
    return std::nullopt;
  }
  if (ParsesWhole(text, [&](wxString::const_iterator* end) {
        return date.ParseFormat(text, ToWx(m_dateFormat), end);
      }) ||
      ParsesWhole(text, [&](wxString::const_iterator* end) { return date.ParseDate(text, end); })) {
    // A date typed without a time means its midnight: "2024/03/05" gives 00:00:00.
    date.ResetTime();
    const CivilDateTime out = FromWxDate(date);
    if (out.valid) return out;
  }
  return std::nullopt;
}

wxString CPGIDateTime::ValueToString(wxVariant& value, int flags) const {
  (void)flags;
  return value.IsNull() ? wxString() : value.GetString();
}

// Turns typed text into the row's own spelling of the date, so "2024/03/05" becomes " 2024/03/05
// 00:00" with the default formats. The bound date is not written here but in OnValueChanged, once
// the change has been accepted.
bool CPGIDateTime::StringToValue(wxVariant& variant, const wxString& text, int flags) const {
  (void)flags;
  const std::optional<CivilDateTime> parsed = ParseDate(text);
  // Unreadable text keeps the date: the row shows it again.
  const wxString shown = FormatDate(parsed ? *parsed : *m_bound);
  // True tells the grid that the value changed. Typing the date already shown gives the same text,
  // so no change is reported.
  if (variant.IsNull() || variant.GetString() != shown) {
    variant = shown;
    return true;
  }
  return false;
}

void CPGIDateTime::OnValueChanged(const wxString& text) {
  // The user's text as the grid stored it; buttons and the calendar write the bound value
  // before they report, so their seconds stay.
  const std::optional<CivilDateTime> parsed = ParseDate(text);
  // Compares texts, not dates: if the bound date is 14:07:30 and the row shows 14:07, the text
  // reads back as 14:07:00, and storing that would lose the 30 seconds.
  if (parsed && FormatDate(*parsed) != FormatDate(*m_bound)) *m_bound = *parsed;
}

// Sets the date from code, without asking the grid's owner. OnValueChanged is called by hand
// because the grid calls it for user edits only. `value` may be the bound date itself, as when
// CPGCRange passes m_start to its own row; the assignment then changes nothing.
void CPGIDateTime::SetDate(const CivilDateTime& value) {
  if (!value.valid) return;
  *m_bound = value;
  SetValue(FormatDate(value));
  OnValueChanged(GetValueAsString());
}

// Sets the date on the user's behalf, from a button or the calendar. The bound date is written
// before the change is offered, so that whoever hears of the change finds the full date, seconds
// included; a refusal puts the old one back.
void CPGIDateTime::UserSetDate(const CivilDateTime& value) {
  if (!value.valid) return;
  auto* grid = dynamic_cast<CPGGrid*>(GetGrid());
  const CivilDateTime before = *m_bound;
  *m_bound = value;
  // The owner may refuse the change; without a change of text the grid tells nobody.
  if (grid != nullptr && FormatDate(value) != GetValueAsString()) {
    if (!grid->OfferChange(*this, FormatDate(value))) *m_bound = before;
    return;
  }
  // Reached without a CPGGrid, or when the new date looks the same as the old, for instance
  // 14:07:00 after 14:07:30. The row then reports the change itself.
  SetValue(FormatDate(value));
  OnValueChanged(GetValueAsString());
}

std::vector<RowButton> CPGIDateTime::GetRowButtons() const {
  std::vector<RowButton> buttons{{kCalendarButton, "\u25be"}};
  for (const time_range::DateStepButton& step : time_range::DateStepButtons())
    buttons.push_back({step.id, step.caption});
  return buttons;
}

void CPGIDateTime::OnInplaceButtonDown(int id) {
  const std::optional<CivilDateTime> stepped = time_range::ApplyDateStep(*m_bound, id);
  // An id for which ApplyDateStep gives no date opens the calendar; kCalendarButton itself is not
  // tested for.
  if (!stepped) {
    OpenCalendar();
    return;
  }
  UserSetDate(*stepped);
}

void CPGIDateTime::OpenCalendar() {
  wxPropertyGrid* grid = GetGrid();
  if (grid == nullptr || HasFlag(wxPG_PROP_READONLY)) return;
  const wxRect row = grid->GetPropertyRect(this, this);
  const int splitter = grid->GetSplitterPosition();
  // The value cell runs from the splitter to the right edge: with the splitter at 200 in a grid
  // 500 wide, it is 300 wide.
  wxRect value(splitter, row.y, grid->GetClientSize().x - splitter, row.height);
  // The row's rectangle does not count scrolling: a row at y 400 in a grid scrolled down by 150 is
  // drawn at 250, and that point is turned into screen coordinates.
  value.SetPosition(grid->ClientToScreen(grid->CalcScrolledPosition(value.GetPosition())));
  CPGInplaceMonthCal::Open(grid, *this, value);
}

wxDateTime CPGIDateTime::GetCalendarValue() const { return ToWxDate(*m_bound); }

wxString CPGIDateTime::FormatCalendarValue(const wxDateTime& date) const {
  return FormatDate(FromWxDate(date));
}

bool CPGIDateTime::OnCalendarAfterEdit(wxString& text) { return !text.empty(); }

void CPGIDateTime::SetCalendarValue(const wxDateTime& date) { UserSetDate(FromWxDate(date)); }

void CPGIDateTime::OnCalendarTextChanged(const wxString& text) {
  // Unreadable text leaves the date as it is.
  if (const std::optional<CivilDateTime> parsed = ParseDate(text)) UserSetDate(*parsed);
}

// ---- CPGIRecent ----

CPGIRecent::CPGIRecent(const wxString& label, const wxString& name)
    : wxStringProperty(label, name) {
  // Each choice carries its unit as the value, beside the caption shown.
  wxPGChoices units;
  for (const time_range::RecentUnit& unit : time_range::RecentUnits())
    units.Add(ToWx(unit.caption), unit.unit);
  SetChoices(units);
  UpdateCaption();
}

std::string CPGIRecent::Render(const time_range::RecentPeriod& period) const {
  return RangeFormatter().FormatCount(period.unit, period.count);
}

void CPGIRecent::SetPeriod(const time_range::RecentPeriod& period) {
  m_period = period;
  UpdateCaption();
}

void CPGIRecent::UpdateCaption() { SetValue(ToWx(Render(m_period))); }

wxString CPGIRecent::ValueToString(wxVariant& value, int flags) const {
  (void)flags;
  (void)value;
  // The text comes from m_period, whatever value is passed in.
  return ToWx(Render(m_period));
}

bool CPGIRecent::StringToValue(wxVariant& variant, const wxString& text, int flags) const {
  (void)flags;
  // Reads the text against the current period but does not store the result: m_period changes in
  // OnSetValue, when the grid sets the value.
  const wxString shown = ToWx(Render(time_range::ApplyRecentText(FromWx(text), m_period)));
  variant = shown;
  return true;
}

// wx calls this after each SetValue. The text does not say directly which unit it names, so each
// unit is tried: the text is read with that unit and rendered again, and the first unit that gives
// back the same text wins. If none does, m_period stays.
void CPGIRecent::OnSetValue() {
  // A text this row rendered (the user's edit, read by StringToValue) carries unit and count;
  // any other text set from outside only shows the period again.
  const std::string text = FromWx(m_value.IsNull() ? wxString() : m_value.GetString());
  for (const time_range::RecentUnit& unit : time_range::RecentUnits()) {
    const time_range::RecentPeriod read = time_range::ApplyRecentText(text, {unit.unit, 1});
    if (Render(read) == text) {
      m_period = read;
      break;
    }
  }
  // Assigned directly, since SetValue would call OnSetValue again.
  m_value = ToWx(Render(m_period));
}

std::vector<RowButton> CPGIRecent::GetRowButtons() const {
  return {{time_range::kRecentMinusButton, time_range::kRecentMinusCaption},
          {time_range::kRecentPlusButton, time_range::kRecentPlusCaption}};
}

// The period is set from code, which the grid does not report, so the row calls OnValueChanged
// itself.
void CPGIRecent::OnInplaceButtonDown(int id) {
  m_period = time_range::ApplyRecentButton(m_period, id);
  UpdateCaption();
  // Reported also at a bound: the owner refreshes either way.
  OnValueChanged(GetValueAsString());
}

// ---- CPGCRange ----

CPGCRange::CPGCRange(const wxString& caption, const wxString& name, bool omit_day_modes)
    : CPGIWithButtons<wxStringProperty>(caption, name), m_omitDayModes(omit_day_modes),
      m_caption(caption) {
  // The text is a summary built by RefreshCaption and is not typed; the range changes through the
  // child rows and the buttons.
  SetFlag(wxPG_PROP_READONLY);
  SetHelpString("Interval of messages to request from the storage.");
}

// Creates the child rows, so it is to be called once. wx owns them after they are added, and the
// members only point at them. A row already in a grid must add its children through the grid; one
// not yet in a grid takes them directly.
void CPGCRange::Initialize() {
  wxPropertyGrid* grid = GetGrid();
  wxPGChoices modes;
  for (const time_range::RangeType& type : time_range::RangeTypes(m_omitDayModes))
    modes.Add(ToWx(type.caption), type.type);
  const wxString prefix = GetName() + ".";
  m_mode = new ModeItem([this] { OnModeChanged(); }, "Range", prefix + "mode", modes, 0);
  m_mode->SetHelpString("Type of time range.");
  m_recent = new RecentItem([this] { CheckDates(true); }, "Last", prefix + "last");
  m_recent->SetHelpString("Specified time range through the current time.");
  m_from = new DateItem("From", prefix + "from", &m_start, [this] { CheckDates(true); });
  m_from->SetHelpString("Date and time of the range start.");
  m_until = new DateItem("Until", prefix + "until", &m_end, [this] { CheckDates(false); });
  m_until->SetHelpString("Date and time of the range end.");
  for (wxPGProperty* row : std::initializer_list<wxPGProperty*>{m_mode, m_recent, m_from,
                                                                 m_until}) {
    if (grid != nullptr) grid->AppendIn(this, row);
    else AppendChild(row);
  }
  // No mode until SetRange.
  m_mode->SetValueToUnspecified();
  m_recent->Hide(true);
  m_from->Hide(true);
  m_until->Hide(true);
  SetBoldCaption(*this);
  SetExpanded(true);
  RefreshCaption();
}

void CPGCRange::SetRange(const strg::RequestRange& range) {
  IManager* manager = GetConsoleInterface<IManager>();
  const auto now = std::chrono::time_point_cast<std::chrono::seconds>(
      std::chrono::system_clock::now());
  SetRange(range,
           time_range::SessionLocalNow(manager != nullptr ? manager->GetTimeZone() : nullptr, now));
}

// Fills the rows from a stored range. An end that the range does not give keeps its former date,
// so switching to the custom mode has something to show. Summaries rebuilt on the way still use
// the old m_type; OnModeChanged at the end sets them right.
void CPGCRange::SetRange(const strg::RequestRange& range, std::chrono::local_seconds now) {
  const time_range::RangeValues values = time_range::RangeToValues(range, now);
  // Both ends first, so that neither row's check sees a half-set range.
  if (values.start.valid) m_start = values.start;
  if (values.end.valid) m_end = values.end;
  m_from->SetDate(m_start);
  m_until->SetDate(m_end);
  m_recent->SetPeriod(values.recent);
  m_type = values.type;
  // Index gives -1 for a type the list lacks, as may happen when the day modes are omitted. The
  // mode row is then blank, but m_type keeps the type and GetRange still returns it.
  const int index = m_mode->GetChoices().Index(values.type);
  if (index >= 0) m_mode->SetChoiceSelection(index);
  else m_mode->SetValueToUnspecified();
  OnModeChanged();
}

strg::RequestRange CPGCRange::GetRange() const {
  time_range::RangeValues values;
  values.type = m_type;
  // The check lets the range be read before Initialize has made the rows.
  values.recent = m_recent != nullptr ? m_recent->GetPeriod() : time_range::RecentPeriod{};
  values.start = m_start;
  values.end = m_end;
  return time_range::ValuesToRange(values);
}

wxString CPGCRange::GetCaptionText() const {
  return m_caption + ": " + ToWx(FormatRangeCaption(GetRange(), RangeFormatter()));
}

void CPGCRange::OnModeChanged() {
  const int index = m_mode->IsValueUnspecified() ? -1 : m_mode->GetChoiceSelection();
  // The selection is a position in the list, and the type is the value stored at it. With nothing
  // selected, m_type stays as it was.
  if (index >= 0) m_type = m_mode->GetChoices().GetValue(static_cast<unsigned>(index));
  // Modes other than these two show no child row but the mode. Hidden rows keep their values, so
  // they come back when the user returns to the mode.
  m_recent->Hide(m_type != time_range::kRecent);
  m_from->Hide(m_type != time_range::kCustom);
  m_until->Hide(m_type != time_range::kCustom);
  // The buttons follow the mode: the editor of a selected row is made again.
  if (wxPropertyGrid* grid = GetGrid(); grid != nullptr && grid->GetSelection() == this)
    grid->RefreshEditor();
  RefreshCaption();
}

// Keeps the end the user has just changed and moves the other to it: From 10 May with Until 8 May
// makes both 10 May if From changed, and both 8 May if Until did. SetDate brings a second call
// through the other row's callback, which finds the ends equal and goes no deeper. Ends without a
// local time are not compared.
void CPGCRange::CheckDates(bool start_changed) {
  const auto start = m_start.ToLocal();
  const auto end = m_end.ToLocal();
  if (start && end && *start > *end) {
    if (start_changed) m_until->SetDate(m_start);
    else m_from->SetDate(m_end);
  }
  RefreshCaption();
}

void CPGCRange::RefreshCaption() {
  const strg::RequestRange range = GetRange();
  SetValue(m_type == 0 ? wxString() : ToWx(FormatRangeCaption(range, RangeFormatter())));
}

std::vector<RowButton> CPGCRange::GetRowButtons() const {
  // Shifting needs two fixed ends, so the other modes get no buttons.
  if (m_type != time_range::kCustom) return {};
  return {{time_range::kShiftBackButton, time_range::kShiftBackCaption},
          {time_range::kShiftForwardButton, time_range::kShiftForwardCaption},
          {kShiftMenuButton, "\u25be"}};
}

// Both ends are stored before either row reports. Moving 1-2 May to 3-4 May one end at a time
// would show CheckDates a start of 3 May after an end of 2 May, and it would pull the end to 3
// May.
void CPGCRange::ShiftTo(const CivilDateTime& start, const CivilDateTime& end) {
  m_start = start;
  m_end = end;
  m_from->SetDate(m_start);
  m_until->SetDate(m_end);
}

void CPGCRange::OnInplaceButtonDown(int id) {
  if (id == time_range::kShiftBackButton || id == time_range::kShiftForwardButton) {
    // StepRange works on copies, so a step it refuses leaves the range and the rows alone.
    CivilDateTime start = m_start;
    CivilDateTime end = m_end;
    if (time_range::StepRange(start, end, id == time_range::kShiftForwardButton))
      ShiftTo(start, end);
    return;
  }
  if (id != kShiftMenuButton) return;
  wxPropertyGrid* grid = GetGrid();
  if (grid == nullptr) return;
  std::unique_ptr<wxMenu> menu = CreateShiftMenu();
  // The menu opens at the buttons' right end; its choice comes back without an event.
  const wxRect row = grid->GetPropertyRect(this, this);
  const wxPoint at = grid->CalcScrolledPosition(wxPoint(grid->GetClientSize().x, row.GetTop()));
  const int chosen = grid->GetPopupMenuSelectionFromUser(*menu, at);
  // wxID_NONE means the menu was closed without a choice.
  if (chosen != wxID_NONE) ApplyShiftCommand(chosen);
}

void CPGCRange::ApplyShiftCommand(int id) {
  const std::optional<std::int64_t> amount = time_range::ShiftMenuAmount(id);
  // An id that stands for no shift is ignored.
  if (!amount) return;
  CivilDateTime start = m_start;
  CivilDateTime end = m_end;
  if (time_range::ShiftRange(start, end, *amount)) ShiftTo(start, end);
}

std::unique_ptr<wxMenu> CPGCRange::CreateShiftMenu() const {
  auto menu = std::make_unique<wxMenu>();
  for (const bool future : {false, true}) {
    // AppendSubMenu hands the submenu to `menu`, which deletes it; the caller owns `menu`.
    auto* sub = new wxMenu;
    for (const time_range::ShiftMenuEntry& entry : time_range::ShiftMenuEntries(future)) {
      // Id 0 marks a separator in the entry list.
      if (entry.id == 0) sub->AppendSeparator();
      else sub->Append(entry.id, ToWx(entry.caption));
    }
    menu->AppendSubMenu(sub, ToWx(future ? time_range::kShiftFutureMenu
                                         : time_range::kShiftPastMenu));
  }
  return menu;
}
