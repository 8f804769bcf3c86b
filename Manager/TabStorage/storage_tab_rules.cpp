/*
 * Turns the Storage tab's data into what its windows show and open, with DaySelection as the one
 * object that keeps state between calls. Stored preferences pass through ReadPreference, which
 * replaces unusable values. Day sizes go through DayPercent and then DayShade to become a colour.
 * Range rows are shifted to local time by OffsetAt, which feeds both the labels and the viewer tab
 * of a clicked count. CountTab relies on HasLink to reject a cell before it indexes the rows.
 */
#include "Manager/TabStorage/storage_tab_rules.h"

#include <date/tz.h>

#include <algorithm>
#include <cstdlib>

#include <boost/json.hpp>
#include <fmt/format.h>

#include "Manager/common/formatter.h"

namespace storage_tab {

namespace json = boost::json;

// ---- preference ----

Preference ReadPreference(const json::value& stored, bool storage_folder) {
  Preference preference;
  if (const json::object* object = stored.if_object()) {
    if (const json::value* mode = object->if_contains("mode"); mode != nullptr) {
      if (mode->is_int64() && (mode->get_int64() == 0 || mode->get_int64() == 1))
        preference.mode = static_cast<int>(mode->get_int64());
      else if (mode->is_uint64() && mode->get_uint64() <= 1)
        preference.mode = static_cast<int>(mode->get_uint64());
    }
    // An integer outside 0 to 5 switches automatic refresh off, while a missing or non-integer
    // value leaves the default index 1. Both integer kinds are tested because boost::json stores
    // signed and unsigned numbers as different kinds.
    if (const json::value* refresh = object->if_contains("refresh"); refresh != nullptr) {
      if (refresh->is_int64() || refresh->is_uint64()) {
        const bool fits = refresh->is_int64() ? refresh->get_int64() >= 0 &&
                                                    refresh->get_int64() < kRefreshChoices
                                              : refresh->get_uint64() <
                                                    static_cast<std::uint64_t>(kRefreshChoices);
        preference.refresh = fits ? static_cast<int>(refresh->to_number<std::int64_t>()) : 0;
      }
    }
  }
  // This comes last so that it overrides whatever was stored.
  if (storage_folder) preference.refresh = 0;
  return preference;
}

json::value WritePreference(const Preference& preference) {
  return json::object{{"mode", preference.mode}, {"refresh", preference.refresh}};
}

// ---- the calendar's selection ----

void DaySelection::SetLimits(Day first, Day last) {
  has_limits_ = true;
  min_ = first;
  max_ = last;
  Clamp();
}

bool DaySelection::Click(Day day, bool extend) {
  if (!Selectable(day)) return false;
  // With nothing chosen there is no anchor to extend from, so a shift-click then acts as a plain
  // click.
  if (!extend || !has_) {
    has_ = true;
    anchor_ = first_ = last_ = day;
    return true;
  }
  // The anchor stays where the plain click put it, so extending can flip sides: with anchor 10, a
  // shift-click on 14 gives 10 to 14, and one on 7 then gives 7 to 10.
  const Day from = std::min(anchor_, day);
  const Day to = std::max(anchor_, day);
  // Both ends count: days 1 to 14 make 13 + 1 = 14 and pass, days 1 to 15 are refused before any
  // member changes.
  if ((to - from).count() + 1 > kMaxDays) return false;
  first_ = from;
  last_ = to;
  return true;
}

void DaySelection::Clamp() {
  if (!has_ || !has_limits_) return;
  first_ = std::max(first_, min_);
  last_ = std::min(last_, max_);
  // The selection and the limits do not overlap: days 1 to 3 under limits 5 to 9 become first 5,
  // last 3. Returning here also keeps std::clamp below from getting a lower bound above its upper
  // one, which is undefined.
  if (first_ > last_) {
    has_ = false;
    return;
  }
  anchor_ = std::clamp(anchor_, first_, last_);
}

// ---- day shade ----

int DayPercent(std::uint64_t size, std::uint64_t max_size) {
  if (max_size == 0) return 0;
  // Capping the size first keeps the result at 100 or less. The division truncates: 5 of 50 gives
  // 10, which is then raised to 20, while 1 of 200 gives 0 and stays 0.
  int percent = static_cast<int>(std::min<std::uint64_t>(size, max_size) * 100 / max_size);
  if (percent >= 1 && percent < 20) percent = 20;
  return percent;
}

std::uint32_t DayShade(int percent) {
  // For 20 percent the level is 235 (0xEB), so the result is 0x00FFEBEB: blue stays full while red
  // and green fade.
  const std::uint32_t level = static_cast<std::uint32_t>(255 - std::clamp(percent, 0, 100));
  return level | (level << 8) | (255u << 16);
}

// ---- time-range rows ----

std::int64_t OffsetAt(const date::time_zone* zone, std::int64_t utc_seconds) {
  if (zone == nullptr) return 0;
  const date::sys_seconds at{std::chrono::seconds{utc_seconds}};
  return zone->get_info(at).offset.count();
}

std::string OffsetLabel(std::int64_t offset_seconds) {
  const std::int64_t minutes = offset_seconds / 60;  // truncated towards zero
  if (minutes % 60 == 0) return fmt::format("   [UTC{:+}]", minutes / 60);
  // The sign is printed apart from the digits, as hours and minutes would otherwise each carry one
  // and minus 30 minutes would lose it in the hour 0. For -12600 seconds, minutes is -210 and
  // whole is 210, giving "-0330".
  const std::int64_t whole = std::llabs(minutes);
  return fmt::format("   [UTC{}{:02}{:02}]", minutes < 0 ? '-' : '+', whole / 60, whole % 60);
}

LocalRange LocalRangeOf(const CTabStorageDoc::RangeRow& row) {
  // Each end uses the offset valid at its own instant. If the offset grows from 3600 to 7200
  // within a one-hour range, the local range spans two hours.
  return {row.from + OffsetAt(row.zone, row.from), row.until + OffsetAt(row.zone, row.until)};
}

std::string RangeText(const IFormatter& formatter, const CTabStorageDoc::RangeRow& row) {
  const LocalRange local = LocalRangeOf(row);
  // The end is exclusive, so one second is taken off: a range until 11:00 shows 10:59.
  return formatter.FormatShortTime(local.from) + " \xE2\x86\x94 " +
         formatter.FormatShortTime(local.until - 1) + OffsetLabel(OffsetAt(row.zone, row.from));
}

// ---- the viewer tab of a count ----

bool HasLink(const LoadedRows& doc, const CountCell& cell) {
  if (cell.level < -1 || cell.level > 7) return false;
  if (cell.row < 0) return true;
  if (cell.mode == kOriginators) {
    if (static_cast<std::size_t>(cell.row) >= doc.originators.size()) return false;
    return doc.originators[static_cast<std::size_t>(cell.row)].kind ==
           CTabStorageDoc::OriginatorRow::kEnabled;
  }
  return static_cast<std::size_t>(cell.row) < doc.ranges.size();
}

std::optional<view::Tab> CountTab(const LoadedRows& doc, const CountCell& cell) {
  if (!HasLink(doc, cell)) return std::nullopt;
  view::Tab tab;
  tab.range.type = 4;  // the whole storage
  // Level -1 leaves the severity limits as a new tab has them.
  if (cell.level >= 0) tab.filter.min_severity = tab.filter.max_severity = cell.level;
  auto set_range = [&tab](std::int64_t from, std::int64_t until) {
    tab.range.type = 100;
    tab.range.from = std::chrono::local_seconds{std::chrono::seconds{from}};
    tab.range.until = std::chrono::local_seconds{std::chrono::seconds{until}};
  };
  // Spans from the first row's start to the last row's end, which covers everything loaded only
  // while the rows are in time order. Without rows the type set above stays.
  if (!doc.ranges.empty())
    set_range(LocalRangeOf(doc.ranges.front()).from, LocalRangeOf(doc.ranges.back()).until);
  if (cell.row >= 0) {
    const auto row = static_cast<std::size_t>(cell.row);
    if (cell.mode == kOriginators) {
      tab.filter.originators.push_back(doc.originators[row].id);
    } else {
      // A time-range row replaces the whole span set above, whereas an originator row keeps it and
      // only narrows the filter.
      const LocalRange local = LocalRangeOf(doc.ranges[row]);
      set_range(local.from, local.until);
    }
  }
  return tab;
}

}  // namespace storage_tab
