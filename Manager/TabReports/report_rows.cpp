/*
 * Turns report records into grid rows and keeps those rows in step with each newly loaded list,
 * matching them by Tm. SetRecord fills a row's captions, colours and sort values, and Compare
 * orders two rows by them. A new list arrives either whole through Merge, which can leave its new
 * rows to Append, or as a difference from DiffReportLoads that MergeDelta applies. Each of these
 * returns the row changes for a view, with totals that are also kept in m_counts, from which
 * Append continues counting.
 */
#include "Manager/TabReports/report_rows.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include <boost/json.hpp>
#include <fmt/format.h>

#include "Manager/common/console_text.h"
#include "Manager/common/formatter.h"
#include "storage/filter_rules.h"

namespace {

namespace json = boost::json;

constexpr char kDash[] = "\xE2\x80\x94";  // —

// ToValidUtf8 leaves valid text as it is, so any difference means that the text held invalid
// bytes.
bool IsUtf8(const std::string& text) { return core::ToValidUtf8(text) == text; }

std::int64_t Seconds(std::chrono::sys_seconds t) { return t.time_since_epoch().count(); }

// The lowest and highest 64-bit second counts together stand for a range without bounds; one of
// them alone does not.
bool IsWholeStorage(const report::Record& r) {
  return Seconds(r.RangeFrom) == std::numeric_limits<std::int64_t>::min() &&
         Seconds(r.RangeUntil) == std::numeric_limits<std::int64_t>::max();
}

// The "speed" of a running report's progress object; -1 when the info carries none.
std::int64_t SpeedOf(const std::string& info) {
  // The error_code overload keeps malformed text from throwing: it yields -1, as do a fractional
  // speed and one above the signed 64-bit range.
  boost::system::error_code ec;
  const json::value v = json::parse(info, ec);
  if (ec || !v.is_object()) return -1;
  const json::value* speed = v.as_object().if_contains("speed");
  if (speed == nullptr) return -1;
  if (speed->is_int64()) return speed->get_int64();
  if (speed->is_uint64() &&
      speed->get_uint64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return static_cast<std::int64_t>(speed->get_uint64());
  return -1;
}

}  // namespace

// An unknown status gives empty text instead of failing.
std::string ReportStatusText(int status) {
  switch (status) {
    case 0: return "\xE2\x8C\x9B Scheduled";
    case 1: return "\xE2\x8C\x9B Waiting...";
    case 2: return "...processing...";
    case 3: return "\xE2\x8A\x98 Canceled";
    case 4: return "\xE2\x9D\x8C Error";
    case 5: return "\xE2\x9C\x94 Done";
    default: return {};
  }
}

std::string ReportRepeatText(const report::Request& request, const IFormatter& formatter) {
  static constexpr const char* kDays[] = {"Sundays",   "Mondays", "Tuesdays", "Wednesdays",
                                          "Thursdays", "Fridays", "Saturdays"};
  switch (request.type) {
    case 2: return "Every " + formatter.FormatCount(request.repeat_unit, request.repeat_num);
    case 3: {
      // 7 is Sunday too, as the engine reads it; anything else names no day.
      const int day = request.day_of_week == 7 ? 0 : request.day_of_week;
      const std::string name = day >= 0 && day < 7 ? kDays[day] : "";
      return "Weekly (" + name + ")";
    }
    case 4: return fmt::format("Monthly (on {})", request.day_of_month);
    default: return kDash;
  }
}

// Severities 0 to 7 are the full span, so a filter with those bounds and no group, originators or
// filter text restricts nothing.
bool ReportFilterRestricts(const strg::FilterRules& rules) {
  return rules.min_severity != 0 || rules.max_severity != 7 || !rules.group.empty() ||
         !rules.originators.empty() || !rules.filter.empty();
}

ReportRgb ReportBackColour(int status) {
  if (status == report::kStatusFailed) return {255, 230, 225};
  if (status == report::kStatusGenerated) return {230, 255, 230};
  return {255, 255, 255};
}

ReportRgb ReportTextColour(int status) {
  if (status == report::kStatusFailed) return {50, 0, 0};
  if (status == report::kStatusGenerated) return {0, 50, 0};
  return {0, 0, 0};
}

CReportRecord::CReportRecord() = default;

// Returns whether the row was filled anew, which the merges use to report only rows that need
// redrawing. m_filled makes the first call fill the row even when the record equals a
// default-constructed one.
bool CReportRecord::SetRecord(const report::Record& record, const IFormatter& formatter) {
  if (m_filled && record == m_record) return false;
  m_filled = true;
  m_record = record;
  const std::int64_t tm = Tm();

  Item& time = m_items[kTime];
  time.value = tm;
  // Tm counts milliseconds while the formatter takes minutes, so 120000 becomes minute 2. The sort
  // value keeps the full precision.
  time.caption = formatter.FormatDateTimeMinZ(static_cast<std::int32_t>(tm / 60000));

  m_items[kStatus].caption = ReportStatusText(record.Status);
  m_back = ReportBackColour(record.Status);
  m_text = ReportTextColour(record.Status);

  // The reference keeps the converted text alive for the statement below. A leading '#' marks an
  // installation and is replaced by the prefix: "#A" shows as "Installation: A".
  const std::string& name = core::ToValidUtf8(record.Request.template_name);
  m_items[kTemplate].caption =
      !name.empty() && name.front() == '#' ? "Installation: " + name.substr(1) : name;

  m_items[kFilter].caption =
      ReportFilterRestricts(record.Request.filter) ? "\xE2\x9C\x94" : kDash;

  Item& range = m_items[kRange];
  // The unbounded range has to be handled apart: multiplying its extreme second counts by 1000
  // would overflow. Its value 0 sorts it before every range that starts after 1970.
  if (IsWholeStorage(record)) {
    range.value = 0;
    range.caption = "ENTIRE STORAGE";
  } else {
    const std::int64_t from = Seconds(record.RangeFrom);
    const std::int64_t until = Seconds(record.RangeUntil);
    // The range sorts by its start alone, in milliseconds; its end shows only in the caption.
    range.value = from * 1000;
    range.caption = fmt::format(
        "{} \xE2\x80\x92 {} ({})", formatter.FormatDateTimeMinZ(static_cast<std::int32_t>(from / 60)),
        formatter.FormatDateTimeMinZ(static_cast<std::int32_t>(until / 60)),
        formatter.FormatDuration(until - from, 2));
  }

  m_items[kRepeat].caption = ReportRepeatText(record.Request, formatter);

  const int status = record.Status;
  m_items[kMessages].caption = status == 2 || status == 4 || status == 5
                                   ? formatter.FormatNumber(record.Messages)
                                   : std::string(kDash);

  Item& result = m_items[kResult];
  // Cleared on each refill, so that a row which was a link stops being one when its status
  // changes. Otherwise it is the byte offset in the caption at which the link text begins, just
  // after the bracketed time.
  m_linkStart = std::string::npos;
  const std::int64_t updated = Seconds(record.Updated);
  if (status == 4 || status == 5) {
    result.value = updated * 1000;
    result.caption = fmt::format("[{}] ", formatter.FormatDateTimeSecZ(updated));
    // Info that is not valid UTF-8 is left out, and the caption then holds only the time. Only
    // status 5 with a non-empty info becomes a link; for status 4 the info is plain text.
    if (IsUtf8(record.Info)) {
      if (status == 5 && !record.Info.empty()) m_linkStart = result.caption.size();
      result.caption += record.Info;
    }
  } else if (status == 2) {
    result.caption = fmt::format("[{}] ", formatter.FormatDateTimeSecZ(updated));
    // While the report runs, its info is read as a progress object. A missing or negative speed
    // leaves the time standing alone.
    if (const std::int64_t speed = SpeedOf(record.Info); speed >= 0)
      result.caption += fmt::format("Speed {} msg/s", speed);
  }
  return true;
}

int CReportRecord::Compare(const CReportRecord& other, int item) const {
  const Item& a = GetItem(item);
  const Item& b = other.GetItem(item);
  // These columns compare by number, because the order of their formatted dates need not be the
  // order in time. The others compare by the bytes of their captions.
  if (item == kTime || item == kRange || item == kResult) {
    if (a.value == b.value) return 0;
    return a.value > b.value ? 1 : -1;
  }
  const int c = a.caption.compare(b.caption);
  return c == 0 ? 0 : (c > 0 ? 1 : -1);
}

// The cancelled part appears only when there is something to count.
std::string ReportSummaryText(const ReportCounts& counts, const IFormatter& formatter) {
  if (counts.cancelled == 0)
    return fmt::format("{}: {} [{}: {} / {}: {}]", "Report records",
                       formatter.FormatNumber(counts.rows), "Incomplete",
                       formatter.FormatNumber(counts.incomplete), "Errors",
                       formatter.FormatNumber(counts.failed));
  return fmt::format("{}: {} [{}: {} / {}: {} / {}: {}]", "Report records",
                     formatter.FormatNumber(counts.rows), "Incomplete",
                     formatter.FormatNumber(counts.incomplete), "Cancelled",
                     formatter.FormatNumber(counts.cancelled), "Errors",
                     formatter.FormatNumber(counts.failed));
}

// Brings the rows in line with the full list: rows whose time is gone are dropped, the others
// refilled in place, and new times appended at the end. With rows at 10, 20, 30, 40 and a list of
// 10, a changed 30, and 50, removed is {3, 1}, changed is {1} and appended is 1. Removed indices
// refer to the rows before the merge, changed ones to the rows after the removal, so a view must
// apply them in that order.
CReportRows::Changes CReportRows::Merge(const std::vector<report::Record>& loaded,
                                        const IFormatter& formatter,
                                        std::vector<std::size_t>* later) {
  Changes changes;
  auto by_tm = [](const report::Record& r, std::int64_t tm) {
    return r.Tm.time_since_epoch().count() < tm;
  };
  std::unordered_set<std::int64_t> kept;
  kept.reserve(m_rows.size());
  std::vector<bool> keep(m_rows.size(), true);
  std::vector<bool> refilled(m_rows.size(), false);
  // Walking backwards makes the removed indices descend, so deleting them one by one does not
  // shift those still to come.
  for (std::size_t i = m_rows.size(); i-- > 0;) {
    const std::int64_t tm = m_rows[i]->Tm();
    // The binary search relies on the list being ordered by Tm.
    const auto it = std::lower_bound(loaded.begin(), loaded.end(), tm, by_tm);
    // A time seen twice in one list keeps its first row; the second is a leftover.
    if (it == loaded.end() || it->Tm.time_since_epoch().count() != tm || kept.count(tm) != 0) {
      keep[i] = false;
      changes.removed.push_back(i);
      continue;
    }
    refilled[i] = m_rows[i]->SetRecord(*it, formatter);
    kept.insert(tm);
  }
  if (!changes.removed.empty()) {
    // Closes the gaps while keeping the order of the remaining rows; out is a row's new index, and
    // that is the one reported as changed.
    std::size_t out = 0;
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
      if (!keep[i]) continue;
      if (refilled[i]) changes.changed.push_back(out);
      m_rows[out++] = std::move(m_rows[i]);
    }
    m_rows.resize(out);
  } else {
    for (std::size_t i = 0; i < m_rows.size(); ++i)
      if (refilled[i]) changes.changed.push_back(i);
  }
  if (later != nullptr) later->clear();
  // In increasing time a time held twice is held by neighbours; only a list out of order needs
  // every new time remembered.
  const bool in_order = std::is_sorted(
      loaded.begin(), loaded.end(), [](const report::Record& a, const report::Record& b) {
        return a.Tm.time_since_epoch().count() < b.Tm.time_since_epoch().count();
      });
  // last_new needs the any_new flag beside it because 0 is itself a possible time.
  bool any_new = false;
  std::int64_t last_new = 0;
  for (std::size_t i = 0; i < loaded.size(); ++i) {
    const report::Record& record = loaded[i];
    const std::int64_t tm = record.Tm.time_since_epoch().count();
    if (in_order) {
      if (kept.count(tm) != 0 || (any_new && tm == last_new)) continue;
      any_new = true;
      last_new = tm;
    } else if (!kept.insert(tm).second) {
      continue;
    }
    // With later given, new records are only noted by their index in loaded, and the counts leave
    // them out until Append adds them.
    if (later != nullptr) {
      later->push_back(i);
      continue;
    }
    auto row = std::make_unique<CReportRecord>();
    row->SetRecord(record, formatter);
    m_rows.push_back(std::move(row));
    ++changes.appended;
  }
  CountRows(changes.counts);
  return changes;
}

// The indices in which must refer to the same list that Merge saw. Times are not compared with
// existing rows here, so passing an index twice would add two rows. The returned counts cover all
// rows, not just the new ones.
CReportRows::Changes CReportRows::Append(const std::vector<report::Record>& loaded,
                                         const std::vector<std::size_t>& which,
                                         const IFormatter& formatter) {
  Changes changes;
  // The other rows are as the last merge counted them: only the new ones are counted.
  for (const std::size_t i : which) {
    if (i >= loaded.size()) continue;
    auto row = std::make_unique<CReportRecord>();
    row->SetRecord(loaded[i], formatter);
    CountRow(*row, m_counts);
    m_rows.push_back(std::move(row));
    ++changes.appended;
  }
  changes.counts = m_counts;
  return changes;
}

// Only adds to counts, so a full count has to start from zero. Generated reports go into the row
// total alone, and a status without a case of its own counts as incomplete.
void CReportRows::CountRow(const CReportRecord& row, ReportCounts& counts) const {
  ++counts.rows;
  switch (row.Status()) {
    case report::kStatusFailed: ++counts.failed; break;
    case report::kStatusCancelled: ++counts.cancelled; break;
    case report::kStatusGenerated: break;
    default: ++counts.incomplete; break;
  }
}

void CReportRows::CountRows(ReportCounts& counts) {
  for (const auto& row : m_rows) CountRow(*row, counts);
  m_counts = counts;
}

namespace {

std::int64_t TmOf(const report::Record& r) { return r.Tm.time_since_epoch().count(); }

// Equal neighbours fail too, since the diff pairs records by time and needs each time to be
// unique.
bool StrictlyIncreasing(const std::vector<report::Record>& records) {
  for (std::size_t i = 1; i < records.size(); ++i)
    if (TmOf(records[i - 1]) >= TmOf(records[i])) return false;
  return true;
}

}  // namespace

// Walks both lists side by side and returns nothing when either is not strictly increasing. From
// 10, 20, 30 to 10, a changed 20, and 40, it gives removed {30} and changed {20, 40}: new records
// and altered ones share one list, and MergeDelta tells them apart by whether a row exists.
std::optional<ReportDelta> DiffReportLoads(const std::vector<report::Record>& before,
                                           const std::vector<report::Record>& after) {
  if (!StrictlyIncreasing(before) || !StrictlyIncreasing(after)) return std::nullopt;
  ReportDelta delta;
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < before.size() || j < after.size()) {
    if (j == after.size() || (i < before.size() && TmOf(before[i]) < TmOf(after[j]))) {
      delta.removed.push_back(TmOf(before[i++]));
    } else if (i == before.size() || TmOf(after[j]) < TmOf(before[i])) {
      delta.changed.push_back(after[j++]);
    } else {
      if (!(before[i] == after[j])) delta.changed.push_back(after[j]);
      ++i;
      ++j;
    }
  }
  return delta;
}

// Gives the same kind of changes as Merge but touches only the rows that the delta names. An empty
// delta skips straight to the recount.
CReportRows::Changes CReportRows::MergeDelta(const ReportDelta& delta,
                                             const IFormatter& formatter) {
  Changes changes;
  if (!delta.Empty()) {
    std::unordered_map<std::int64_t, std::size_t> position;
    position.reserve(m_rows.size());
    // A time held twice keeps its first row, as Merge does.
    for (std::size_t i = 0; i < m_rows.size(); ++i) position.emplace(m_rows[i]->Tm(), i);
    std::vector<bool> keep(m_rows.size(), true);
    // Removals are marked before the changed records are looked at, so a row about to go is not
    // refilled. Times without a row are ignored.
    for (const std::int64_t tm : delta.removed)
      if (const auto found = position.find(tm); found != position.end())
        keep[found->second] = false;
    std::vector<bool> refilled(m_rows.size(), false);
    // Points into delta.changed and is used up before the method returns, which spares copying the
    // records.
    std::vector<const report::Record*> added;
    for (const report::Record& record : delta.changed) {
      const auto found = position.find(TmOf(record));
      if (found == position.end())
        added.push_back(&record);
      else if (keep[found->second])
        refilled[found->second] = m_rows[found->second]->SetRecord(record, formatter);
    }
    for (std::size_t i = m_rows.size(); i-- > 0;)
      if (!keep[i]) changes.removed.push_back(i);
    std::size_t out = 0;
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
      if (!keep[i]) continue;
      if (refilled[i]) changes.changed.push_back(out);
      m_rows[out++] = std::move(m_rows[i]);
    }
    m_rows.resize(out);
    // New rows wait until the gaps are closed, so they land after the remaining rows, in the order
    // of the delta.
    for (const report::Record* record : added) {
      auto row = std::make_unique<CReportRecord>();
      row->SetRecord(*record, formatter);
      m_rows.push_back(std::move(row));
      ++changes.appended;
    }
  }
  CountRows(changes.counts);
  return changes;
}

// A linear search, as the rows need not be in time order. The result is npos when no row has that
// time, so check it before using it as an index.
std::size_t CReportRows::Find(std::int64_t tm) const {
  for (std::size_t i = 0; i < m_rows.size(); ++i)
    if (m_rows[i]->Tm() == tm) return i;
  return std::string::npos;
}
