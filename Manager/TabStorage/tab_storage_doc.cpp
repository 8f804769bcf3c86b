/*
 * Folds the storage's hour files into days of the session zone, then turns the counters of chosen
 * days into rows per file and per originator. LoadStorageFiles has to run first, because
 * LoadCounters takes its hours and file sizes from the maps that it fills. Both fetch into local
 * variables and return on an error before they touch the members. LoadCounters refreshes the
 * originator maps before it sorts counters by originator. A load that succeeds ends by running the
 * views, which then read the finished members.
 */
#include "Manager/TabStorage/tab_storage_doc.h"

#include <date/tz.h>

#include <algorithm>
#include <boost/system/errc.hpp>

namespace {

using Day = CTabStorageDoc::Day;

constexpr std::int64_t kSecondsPerHour = 3600;

boost::system::error_code NoZone() {
  return boost::system::errc::make_error_code(boost::system::errc::invalid_argument);
}

// The local calendar day of the file that starts at UTC hour `hour`.
Day LocalDayOfHour(const date::time_zone& zone, std::int32_t hour) {
  // The offset is the one valid at that hour, so days follow the zone's clock changes. Example:
  // hour 23 in a zone two hours ahead is 82800 + 7200 = 90000 seconds, past 86400, so the file
  // belongs to 2 January 1970.
  const date::sys_seconds utc{std::chrono::seconds{std::int64_t{hour} * kSecondsPerHour}};
  const std::chrono::seconds offset = zone.get_info(utc).offset;
  // floor, not truncation: hours before 1970 belong to the day they lie in.
  return std::chrono::floor<std::chrono::days>(
      std::chrono::local_seconds{utc.time_since_epoch() + offset});
}

void AddCounters(CTabStorageDoc::Counters& sum, const CTabStorageDoc::Counters& add) {
  for (std::size_t i = 0; i < sum.size(); ++i) sum[i] += add[i];
}

}  // namespace

CTabStorageDoc::CTabStorageDoc(IStorageStructure& structure, IOriginators& originators,
                               IManager& manager)
    : structure_(structure), originators_(originators), manager_(manager) {}

void CTabStorageDoc::UpdateAllViews() {
  // Empty callbacks are skipped because calling an empty std::function throws. A view must not
  // call AddView from here, since growing the vector would invalidate this loop.
  for (const auto& view : views_)
    if (view) view();
}

console::Result<void> CTabStorageDoc::LoadStorageFiles() {
  const date::time_zone* zone = manager_.GetTimeZone();
  if (zone == nullptr) return NoZone();
  std::vector<strg::HourSize> files;
  if (auto listed = structure_.EnumStorageFiles(-1, files); !listed) return listed.error();

  // Stable: of two entries of one hour the later one's size is kept, as the
  // listing gave them.
  std::stable_sort(
      files.begin(), files.end(),
      [](const strg::HourSize& a, const strg::HourSize& b) { return a.hour < b.hour; });
  // Everything derived from the previous listing is reset only now that the new one has arrived.
  total_size = 0;
  max_day_size = 0;
  has_days = false;
  day_sizes.clear();
  day_hours.clear();
  hour_sizes.clear();
  for (const strg::HourSize& file : files) {
    const Day day = LocalDayOfHour(*zone, file.hour);
    if (has_days) {
      first_day = std::min(first_day, day);
      last_day = std::max(last_day, day);
    } else {
      first_day = last_day = day;
      has_days = true;
    }
    total_size += file.size;
    // A day seen for the first time starts at 0, as operator[] value-initializes the new entry.
    std::uint64_t& day_size = day_sizes[day];
    day_size += file.size;
    // The largest day can be tracked while adding, because a day's sum does not shrink as files
    // are added.
    max_day_size = std::max(max_day_size, day_size);
    hour_sizes[file.hour] = file.size;
    day_hours.emplace(day, file.hour);  // a multimap keeps equal keys in insertion order
  }
  UpdateAllViews();
  return {};
}

void CTabStorageDoc::LoadOriginators() {
  std::vector<strg::Originator> list;
  // The call passes the counter of the list held now; an equal counter in return means the maps
  // are still current, and they are left alone.
  auto counter = originators_.LoadOriginators(originators_counter, list);
  if (!counter || *counter == originators_counter) return;
  originators_counter = *counter;
  enabled_originators.clear();
  disabled_originators.clear();
  for (strg::Originator& o : list) {
    // Disabled originators keep just their index, since they share one row that shows no id or
    // name.
    if (o.enabled)
      enabled_originators[o.index] = {std::move(o.id), std::move(o.name)};
    else
      disabled_originators.insert(o.index);
  }
}

console::Result<void> CTabStorageDoc::LoadCounters(const Day& first, const Day& last) {
  const date::time_zone* zone = manager_.GetTimeZone();
  if (zone == nullptr) return NoZone();
  std::vector<std::int32_t> hours;
  // The multimap is ordered by day, so the walk starts at the first day not before `first` and
  // stops after `last`. If `first` is later than `last`, it collects nothing.
  for (auto it = day_hours.lower_bound(first); it != day_hours.end() && it->first <= last; ++it)
    hours.push_back(it->second);
  auto counters = structure_.GetCountersForHours2(hours);
  if (!counters) return counters.error();
  // This has to precede the loop below, which decides by these maps whether an originator is
  // enabled, disabled or unknown.
  LoadOriginators();

  // Keys: an enabled originator's index (0 or more), -2 all disabled, -1 all
  // unknown.
  constexpr std::int64_t kDisabledKey = -2;
  constexpr std::int64_t kUnknownKey = -1;
  std::map<std::int64_t, OriginatorRow> rows;
  range_rows.clear();
  for (const strg::HourRangeCounters& range : *counters) {
    Counters sums{};
    for (const strg::OriginatorCounters& o : range.originators) {
      AddCounters(sums, o.counters);
      std::int64_t key = kUnknownKey;
      auto kind = OriginatorRow::kUnknown;
      const auto enabled = enabled_originators.find(o.originator);
      if (enabled != enabled_originators.end()) {
        key = o.originator;
        kind = OriginatorRow::kEnabled;
      } else if (disabled_originators.count(o.originator) != 0) {
        key = kDisabledKey;
        kind = OriginatorRow::kDisabled;
      }
      // One row exists per key, so disabled originators 5 and 9 both add to the row of key -2. The
      // id, name and kind are set only when the row is created; later ranges just add counters.
      auto [row, added] = rows.try_emplace(key);
      if (added) {
        if (kind == OriginatorRow::kEnabled) {
          row->second.id = enabled->second.id;
          row->second.name = enabled->second.name;
        }
        row->second.kind = kind;
      }
      AddCounters(row->second.counters, o.counters);
    }
    // Looks up the file of the range's first hour only; a range spanning several hours does not
    // get their sizes added up.
    const auto size = hour_sizes.find(range.from);
    range_rows.push_back({std::int64_t{range.from} * kSecondsPerHour,
                          std::int64_t{range.until} * kSecondsPerHour, zone,
                          size == hour_sizes.end() ? 0 : size->second, sums});
  }

  originator_rows.clear();
  originator_rows.reserve(rows.size());
  // The two negative keys sort to the front of the map, so the walk starts at 0 and they are
  // appended afterwards: keys -2, -1, 3, 7 come out as 3, 7, -2, -1.
  for (auto it = rows.lower_bound(0); it != rows.end(); ++it)
    originator_rows.push_back(std::move(it->second));
  for (const std::int64_t key : {kDisabledKey, kUnknownKey})
    if (auto it = rows.find(key); it != rows.end())
      originator_rows.push_back(std::move(it->second));
  UpdateAllViews();
  return {};
}
