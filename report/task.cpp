/*
 * Runs one report: the row's range is turned into exact bounds, stored messages are read and
 * filtered into a generator, and the finished page is saved with its outcome in the row. Start
 * works on the caller's thread up to launching ThreadBody, which owns the Run state and drives the
 * reader; the reader hands each message to OnProgress through run_. Endings before the page is
 * saved go through Fail or EndForStop, which settle the row and set stopped_, so later steps check
 * stopped_ before writing. The free functions above Task hold the time, range and filter rules and
 * keep no state.
 */
#include "report/task.h"

#include <date/tz.h>
#include <map>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <optional>
#include <boost/json.hpp>
#include <stdexcept>

#include "core/files.h"
#include "report/generator.h"
#include "report/template_json.h"
#include "storage/index.h"
#include "storage/reader.h"
#include "storage/storage_stats.h"
#include "syslog/enclosure.h"
#include "syslog/filter_expr.h"
#include "syslog/originator.h"
#include "syslog/render_limit.h"

namespace report {

namespace {

using std::int64_t;
using namespace std::chrono;

constexpr int64_t kMicrosPerSecond = 1000000;
constexpr int64_t kMicrosPerHour = 3600 * kMicrosPerSecond;

// Rounds toward negative infinity, where plain division rounds toward zero. For -1500000 / 1000000
// the quotient is -1 with a remainder, and the signs differ, so the result is -2: an instant
// before 1970 belongs to the second it lies in, not the one after.
int64_t FloorDiv(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Years 1 to 9999: the zone's calendar arithmetic stays inside its types there.
constexpr int64_t kFirstCalendarSecond = -62135596800;
constexpr int64_t kLastCalendarSecond = 253402300799;

bool InCalendar(int64_t s) { return s >= kFirstCalendarSecond && s <= kLastCalendarSecond; }

// Without a zone, or outside the calendar years, the offset is zero, so callers get UTC there and
// get_info is never asked about a time it cannot handle.
seconds OffsetAt(const date::time_zone* tz, sys_seconds t) {
  if (tz == nullptr || !InCalendar(t.time_since_epoch().count())) return seconds{0};
  return tz->get_info(t).offset;
}

// A local midnight as a UTC instant: a midnight that clocks jump over is the instant of the
// jump; one that occurs twice is the later one.
sys_seconds MidnightToSys(const date::time_zone* tz, date::local_days day) {
  const date::local_seconds local{day};
  const date::local_info info = tz->get_info(local);
  switch (info.result) {
    case date::local_info::nonexistent:
      // The skipped midnight has no offset of its own. If clocks jump from 00:00 to 01:00,
      // `first.end` is the instant of the jump, which local clocks show as 01:00 of the same day.
      return info.first.end;
    case date::local_info::ambiguous:
      // `second` describes the time after clocks went back, so its offset is the smaller one and
      // subtracting it gives the later instant. With offsets of +3 h and then +2 h, local 00:00
      // becomes 22:00 UTC of the day before, not 21:00.
      return sys_seconds{local.time_since_epoch() - info.second.offset};
    default:
      return sys_seconds{local.time_since_epoch() - info.first.offset};
  }
}

date::local_days LocalDay(const date::time_zone* tz, sys_seconds t) {
  return floor<date::days>(tz->to_local(t));
}

}  // namespace

// The fraction of a second is dropped downward before the offset is added: 1500000 microseconds in
// a zone at +2 h give 1 + 7200 = 7201.
int64_t LocalSeconds(const date::time_zone* tz, int64_t micros) {
  const sys_seconds t{seconds{FloorDiv(micros, kMicrosPerSecond)}};
  int64_t local = 0;
  if (__builtin_add_overflow(t.time_since_epoch().count(), OffsetAt(tz, t).count(), &local))
    return t.time_since_epoch().count();
  return local;
}

RunRange ResolveOpenRange(const date::time_zone* tz, const std::filesystem::path& storage,
                          int64_t from, int64_t until, system_clock::time_point now) {
  RunRange r{from, until, 0, 0};
  const bool open_from = from == kOpenFrom;
  const bool open_until = until == kOpenUntil;
  if (open_from || open_until) {
    auto hours = strg::GetStorageHourRange(storage, tz);
    // An empty storage answers (INT32_MAX, INT32_MIN): no files, like a failed listing.
    if (hours && hours->first <= hours->second) {
      if (open_from) r.from = int64_t{hours->first} * kMicrosPerHour;
      // The last hour is included whole, and `until` is exclusive, hence the + 1. Hours 5 to 7
      // give 18000000000 up to 28800000000 microseconds. Widening to 64 bits comes first because
      // neither the sum nor the product need fit in 32.
      if (open_until) r.until = (int64_t{hours->second} + 1) * kMicrosPerHour;
    } else {
      const int64_t now_us = duration_cast<microseconds>(now.time_since_epoch()).count();
      if (open_from) r.from = now_us;
      // A closed start may lie in the future, so the end is measured from the later of the two.
      // With a start two hours from now the end is three hours from now, and the range is not
      // empty.
      if (open_until) r.until = (open_from ? now_us : std::max(now_us, r.from)) + kMicrosPerHour;
    }
  }
  r.local_from = LocalSeconds(tz, r.from);
  r.local_until = LocalSeconds(tz, r.until);
  return r;
}

// A group takes precedence: when one is named, the listed originators are not looked at.
std::optional<std::vector<int64_t>> MakeOriginatorFilter(strg::Index& index,
                                                         const strg::FilterRules& filter) {
  if (!filter.group.empty()) {
    auto members = index.GetGroupOriginators(filter.group);
    // An empty list, not nullopt: nullopt means no restriction, and would widen a report about one
    // group to every originator. The same holds for a failed enumeration below.
    if (!members) return std::vector<int64_t>{};
    return std::move(*members);
  }
  if (filter.originators.empty()) return std::nullopt;
  std::vector<strg::OriginatorIdName> all;
  std::vector<int64_t> out;
  if (!index.EnumOrigIdNames(-1, all)) return out;
  // Ids the index does not hold are skipped without an error, so the result can be shorter than
  // the request, or empty. An id listed twice adds its index twice.
  for (const std::string& id : filter.originators) {
    for (const strg::OriginatorIdName& o : all) {
      if (o.id == id) {
        out.push_back(o.index);
        break;
      }
    }
  }
  return out;
}

std::optional<Record> NextRecord(const Record& r, const date::time_zone* tz) {
  const Request& q = r.Request;
  if (q.type < 2 || q.type > 4) return std::nullopt;
  if (r.RangeUntil == sys_seconds::max()) return std::nullopt;
  const int64_t u = r.RangeUntil.time_since_epoch().count();
  int64_t next = 0;
  if (q.type == 2) {
    // Type 2 steps by a fixed number of seconds from the old end, without the zone's calendar. A
    // repeat_num of 3 with repeat_unit 2 is 3 * 3600 = 10800 seconds; a number below 1 counts as
    // 1, so the next end is later than this one.
    const int64_t unit = q.repeat_unit == 1 ? 60 : q.repeat_unit == 2 ? 3600 : 86400;
    int64_t step = 0;
    if (__builtin_mul_overflow(int64_t{std::max(q.repeat_num, 1)}, unit, &step) ||
        __builtin_add_overflow(u, step, &next))
      return std::nullopt;  // saturates at the open end: no meaningful next run
  } else {
    if (tz == nullptr)
      throw std::runtime_error("zoned_time constructed with a time zone pointer == nullptr");
    if (!InCalendar(u)) return std::nullopt;
    const date::local_days day = LocalDay(tz, r.RangeUntil);
    date::local_days target;
    if (q.type == 3) {
      // Counting local days, not 7 * 86400 seconds, keeps the end at local midnight when the
      // offset changes within the week. The time of day is dropped: an end on Wednesday 10:30
      // leads to the next Wednesday 00:00.
      target = day + date::days{7};
    } else {
      const date::year_month_day ymd{day};
      const date::year_month ym = date::year_month{ymd.year(), ymd.month()} + date::months{1};
      const date::day last = date::year_month_day_last{ym.year(), date::month_day_last{ym.month()}}.day();
      // A day the month lacks, or one of zero or less, becomes the month's last. After a January
      // end, day 31 gives February 28 in a common year. The day is taken from the request, not
      // from the previous end, so the run after that is on March 31 again. The sign is tested
      // before the cast, which would turn a negative day into a huge one.
      const date::day d = (q.day_of_month <= 0 || static_cast<unsigned>(q.day_of_month) >
                                                      static_cast<unsigned>(last))
                              ? last
                              : date::day{static_cast<unsigned>(q.day_of_month)};
      target = date::local_days{ym.year() / ym.month() / d};
    }
    next = MidnightToSys(tz, target).time_since_epoch().count();
  }
  // Past year 9999 no local time exists to run at (and Tm in milliseconds would soon not fit).
  if (!InCalendar(next)) return std::nullopt;
  // Type 2 gets here without having needed the zone. OffsetAt would take null as UTC and give a
  // wrong local `at`, so this throws, but only once a next row is known to exist.
  if (tz == nullptr)
    throw std::runtime_error("zoned_time constructed with a time zone pointer == nullptr");

  // Starts from a full copy so that the request carries over; only the fields of the result and
  // the schedule are replaced.
  Record n = r;
  n.Info.clear();
  n.Messages = 0;
  n.Status = kStatusScheduled;
  n.Updated = sys_seconds{};
  // The new range starts exactly where the old one ends. As `until` is exclusive, no message falls
  // between two runs or into both.
  n.RangeFrom = r.RangeUntil;
  n.RangeUntil = sys_seconds{seconds{next}};
  n.Tm = Record::TimePoint{milliseconds{next * 1000}};
  // The offset is the one in force at the new end, which can differ from the offset at the old
  // end.
  n.Request.at = Request::LocalTime{seconds{next} + OffsetAt(tz, n.RangeUntil)};
  return n;
}

std::string CleanReportFileName(std::string_view name) {
  // Both separators count on any platform: "a\b/c:d.html" is cut to "c:d.html" and then becomes
  // "c_d.html". A name ending in a separator is cut to nothing and falls back to the default
  // below.
  const std::size_t slash = name.find_last_of("\\/");
  std::string out(slash == std::string_view::npos ? name : name.substr(slash + 1));
  for (char& c : out)
    if (std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos) c = '_';
  // A name that is no file of its own would write over the run's folder or its parent.
  if (out.empty() || out == "." || out == "..") return "report.html";
  return out;
}

std::int64_t RangeLengthSeconds(std::int64_t from, std::int64_t until) {
  // The length given to the generator when the range's length does not fit in 64 bits.
  constexpr std::int64_t kLengthOverflow = 518400;
  // Besides answering for empty and reversed ranges, this leaves only positive differences, so the
  // remainder below is not negative.
  if (until <= from) return 0;
  std::int64_t d = 0;
  if (__builtin_sub_overflow(until, from, &d)) return kLengthOverflow;
  std::int64_t q = d / kMicrosPerSecond;
  const std::int64_t rem = d % kMicrosPerSecond;
  // A tie goes to the even second: 2500000 microseconds stay at 2, while 3500000 go from 3 to 4.
  if (rem > kMicrosPerSecond / 2 || (rem == kMicrosPerSecond / 2 && (q % 2) != 0)) ++q;
  return q;
}

bool LoadReportMessage(syslog::Enclosure& enclosure, syslog::FilterExpr* filter,
                       const strg::Message& message, std::string* problem) {
  if (problem != nullptr) problem->clear();
  enclosure.Load(message);
  const auto& originator = enclosure.CurrentOriginator();
  // These messages are left out with `problem` empty, so the caller can tell a message that does
  // not belong in the report from a filter that broke a bound.
  if (!originator || !originator->enabled || !enclosure.CurrentParser()) return false;
  if (filter == nullptr) return true;
  std::optional<syslog::RenderLimit> own;
  syslog::RenderLimit* limit = syslog::RenderLimit::Active();
  // The limit has to exist before Passes runs, since rendering is counted against the active one.
  // `own` stays empty when the caller already has a scope, so that the message keeps a single
  // budget.
  if (limit == nullptr) limit = &own.emplace();
  const bool passes = filter->Passes();
  // The filter's answer counts only when no bound was hit; after a stop, `passes` may come from a
  // half-rendered text.
  if (!limit->Stopped()) return passes;
  if (problem != nullptr) *problem = fmt::format("message {}: {}", message.time, limit->Problem());
  return false;
}

// ---- report::Task ----

namespace {

std::int64_t Ms(const Record& r) { return r.Tm.time_since_epoch().count(); }

std::string_view ShownName(std::string_view name) {
  return !name.empty() && name.front() == '#' ? name.substr(1) : name;
}

// Seconds of a row's range end as microseconds: open ends become kOpenFrom/kOpenUntil, others
// saturate.
std::int64_t RangeMicros(std::chrono::sys_seconds t, bool is_from) {
  if (is_from && t == std::chrono::sys_seconds::min()) return kOpenFrom;
  if (!is_from && t == std::chrono::sys_seconds::max()) return kOpenUntil;
  std::int64_t out = 0;
  // The saturated values stay one short of the limits, because INT64_MIN and INT64_MAX mean an
  // open end. An end of 9223372036855 seconds overflows and becomes INT64_MAX - 1, still a closed
  // end.
  if (__builtin_mul_overflow(t.time_since_epoch().count(), std::int64_t{1000000}, &out))
    return t.time_since_epoch().count() < 0 ? INT64_MIN + 1 : INT64_MAX - 1;
  return out;
}

// Clamping comes before the narrowing cast, which alone would wrap: 256 becomes 7, not 0.
std::uint8_t Severity(int s) { return static_cast<std::uint8_t>(std::clamp(s, 0, 7)); }

}  // namespace

// State of one pass, living on the thread's stack. The order of the members matters: the generator
// is built on the enclosure and the filter is compiled against it, so the enclosure comes first
// and is destroyed last.
struct Task::Run {
  Run(strg::Index& index, const Template& tmpl, const ScratchLimits& limits)
      : enclosure(&index), generator(enclosure, tmpl) {
    generator.SetLimits(limits);
  }
  syslog::Enclosure enclosure;
  Generator generator;
  std::optional<syslog::FilterExpr> filter;
  std::chrono::steady_clock::time_point last_progress;
  std::int64_t last_messages = 0;
  // Messages of originator numbers the index does not know (an index older than the hour
  // files), by number: left out, but named on the page and in the log.
  std::map<std::int64_t, std::uint64_t> unknown_originators;
};

Task::Task(strg::Index& index, Records& records, const date::time_zone* tz, Clock clock)
    : tz_(tz), index_(index), records_(records), clock_(std::move(clock)) {}

Task::~Task() {
  if (thread_.joinable()) {
    // Requesting a stop through the token, not through cancel_, is what marks this as a server
    // stop: EndForStop then puts the row back.
    thread_.request_stop();
    thread_.join();
  }
}

std::filesystem::path Task::RunFolder(const std::filesystem::path& out_dir, const Record& r) {
  return out_dir / std::to_string(Ms(r));
}

std::chrono::sys_seconds Task::NowSeconds() const {
  return std::chrono::floor<std::chrono::seconds>(clock_());
}

void Task::Start(const Record& record, const std::filesystem::path& out_dir,
                 const std::vector<std::filesystem::path>& include_dirs) {
  record_ = record;
  // record_ changes as the run goes on; this copy does not, and is what a server stop writes back.
  saved_record_ = record;
  auto loaded = LoadTemplate(record.Request.template_name, index_);
  if (!loaded) {
    Fail(LoadFailureText(loaded.error(), record.Request.template_name));
    // No thread was started, so on_done_ is not called on this path or the next; the engine learns
    // of the end from Done().
    done_.store(true, std::memory_order_release);
    return;
  }
  template_ = std::move(*loaded);
  record_.Status = kStatusRunning;
  record_.Updated = NowSeconds();
  // The row is marked running before the thread exists. If the row is gone or cannot be written,
  // no work starts.
  if (!UpdateRecord(record_)) {
    done_.store(true, std::memory_order_release);
    return;
  }
  spdlog::debug("[Reports] ({}) Report task started, template: {}", Ms(record_),
                ShownName(record_.Request.template_name));
  // The paths are captured by value because the caller's references may end before the thread
  // does. The release store pairs with the acquire in Done(), so an engine that sees true also
  // sees unscheduled_next_. The callback comes after the store, so whoever it wakes finds the task
  // done.
  thread_ = std::jthread([this, out_dir, include_dirs](std::stop_token stop) {
    ThreadBody(stop, out_dir, include_dirs);
    done_.store(true, std::memory_order_release);
    if (on_done_) on_done_();
  });
}

void Task::ThreadBody(std::stop_token stop, std::filesystem::path out_dir,
                      std::vector<std::filesystem::path> include_dirs) {
  try {
    Run run(index_, template_, limits_);
    // Lets the generator notice a stop or a cancel during its own long steps, between which
    // OnProgress is not called.
    run.generator.SetStopTest([this, &stop] {
      return stop.stop_requested() || cancel_.load(std::memory_order_relaxed);
    });
    run_ = &run;
    // Clears run_ on every way out, exceptions included. Declared after `run`, it acts before
    // `run` is destroyed, so run_ does not dangle.
    struct Reset {
      Run*& p;
      ~Reset() { p = nullptr; }
    } reset{run_};

    const std::int64_t from = RangeMicros(record_.RangeFrom, true);
    const std::int64_t until = RangeMicros(record_.RangeUntil, false);
    const RunRange range =
        (from == kOpenFrom || until == kOpenUntil)
            ? ResolveOpenRange(tz_, index_.GetStoragePath(), from, until, clock_())
            : RunRange{from, until, LocalSeconds(tz_, from), LocalSeconds(tz_, until)};

    if (!run.generator.Init(range.local_from, range.local_until,
                            RangeLengthSeconds(range.from, range.until))) {
      // An interrupted step also reports failure, so the interruption is ruled out first;
      // otherwise a cancel or a server stop would be stored as a failed report. Finalize and
      // OnMessage are handled the same way.
      if (EndIfInterrupted(run.generator, stop)) return;
      Fail(fmt::format("Failed to initialize template ({}): {}", template_.name,
                       run.generator.Error()));
      return;
    }
    run.last_progress = std::chrono::steady_clock::now();
    // The request's own expression tests each message the enclosure took; a text that does not
    // compile ends the run with its error.
    if (!record_.Request.filter.filter.empty()) {
      // Caught here so that the row names the filter as the cause; the outer handler would store
      // only the bare exception text.
      try {
        run.filter.emplace(record_.Request.filter.filter, run.enclosure);
      } catch (const std::exception& e) {
        Fail(fmt::format("The report request's filter is not valid: {}", e.what()));
        return;
      }
    }

    const std::filesystem::path storage = index_.GetStoragePath();
    strg::Reader reader([this, &stop](strg::Message& m) { return OnProgress(m, stop); },
                        spdlog::default_logger_raw(), "Reports");
    // A damaged hour does not sink the report of the others: it is named on the page and in
    // the row, which then does not read as a plain success.
    reader.SkipUnreadableFiles(true);
    if (!reader.Open(storage, index_.GetTimeZone())) {
      Fail("Failed to open syslog storage: " + storage.string());
      return;
    }
    strg::Reader::Query query;
    query.from = range.from;
    query.until = range.until;
    query.originators = MakeOriginatorFilter(index_, record_.Request.filter);
    query.min_severity = Severity(record_.Request.filter.min_severity);
    query.max_severity = Severity(record_.Request.filter.max_severity);
    auto read = reader.Read(query);
    // Tested before `read`: when OnProgress ended the pass it has already settled the row, and a
    // Fail here would write over that.
    if (stopped_ != Stopped::No) return;  // failed, canceled or stopped: nothing more to write
    if (!read) {
      Fail(read.error().message());
      return;
    }
    std::string unreadable;
    if (!read->unreadable.empty()) {
      std::vector<std::string> names;
      for (const strg::Reader::Unreadable& u : read->unreadable)
        names.push_back(fmt::format("{} ({})", u.path.string(), u.error.message()));
      unreadable = fmt::format(
          "{} storage hour file(s) of the report's range could not be read; their messages are "
          "not in this report: {}.",
          names.size(), fmt::join(names, ", "));
    }

    const auto now = std::chrono::round<std::chrono::seconds>(clock_());
    const std::int64_t generated =
        LocalSeconds(tz_, std::chrono::duration_cast<std::chrono::microseconds>(
                              now.time_since_epoch()).count());
    // Done before any folder is created, so a page that cannot be built leaves nothing on disk.
    if (!run.generator.Finalize(generated, include_dirs)) {
      if (EndIfInterrupted(run.generator, stop)) return;
      Fail(fmt::format("Failed to generate report ({}): {}", template_.name,
                       run.generator.Error()));
      return;
    }
    // Each run has its own folder: runs of one template never overwrite each other, and the
    // expiry of a run removes exactly its files.
    const std::filesystem::path folder = RunFolder(out_dir, record_);
    const std::filesystem::path file = folder / CleanReportFileName(run.generator.OutputFilename());
    std::error_code fec;
    std::filesystem::create_directories(folder, fec);
    if (fec) {
      Fail(fmt::format("Failed to write report ({}): {}", file.string(), fec.message()));
      return;
    }
    if (!unreadable.empty()) run.generator.AddNotice(unreadable);
    if (!run.unknown_originators.empty()) {
      // With 3 messages of number 7 and 2 of number 9 the notice says 5 messages and lists "7 (3
      // messages), 9 (2 messages)", in ascending order because the map is sorted.
      std::uint64_t left_out = 0;
      std::vector<std::string> numbers;
      for (const auto& [number, count] : run.unknown_originators) {
        left_out += count;
        numbers.push_back(fmt::format("{} ({} messages)", number, count));
      }
      const std::string text = fmt::format(
          "{} messages of originator numbers the storage index does not know are not in this "
          "report: {}.",
          left_out, fmt::join(numbers, ", "));
      spdlog::warn("[Reports] {} ({})", text, record_.Request.template_name);
      run.generator.AddNotice(text);
    }
    if (!run.generator.Save(file)) {
      Fail(fmt::format("Failed to write report ({}): {}", file.string(), run.generator.Error()));
      return;
    }
    // The count stored by the last progress update can be behind; the final one is set here so
    // that the row's closing update carries it.
    record_.Messages = static_cast<std::int64_t>(run.generator.Count());
    // A row deleted or cancelled at the last moment stays so: no next run is scheduled for it,
    // and its file goes, since no row would ever lead to it (or expire it).
    if (unreadable.empty() ? Generated(file) : GeneratedWithout(file, unreadable)) {
      ScheduleNext();
    } else {
      std::error_code ec;
      std::filesystem::remove(file, ec);
      std::filesystem::path dump = file;
      // The scratch database, when kept, has the page's name with another extension: report.html
      // goes with report.sqlite. Errors are ignored, as often there is no such file.
      std::filesystem::remove(dump.replace_extension(".sqlite"), ec);
      std::filesystem::remove(folder, ec);  // only when nothing else is in it
    }
  } catch (const std::exception& e) {
    // An exception that left the thread's function would end the whole process, so everything is
    // turned into a failed row here.
    Fail(e.what());
  } catch (...) {
    Fail("Unexpected error.");
  }
}

bool Task::OnProgress(const strg::Message& message, const std::stop_token& stop) {
  // Checked first, so messages the enclosure or the filter drops never delay a stop.
  if (stop.stop_requested() || cancel_.load(std::memory_order_relaxed)) {
    EndForStop(stop);
    return false;
  }
  Run& run = *run_;
  // The request's filter and the template's filters and commands of one message share one
  // budget.
  syslog::RenderLimit limit;
  std::string problem;
  const bool taken =
      LoadReportMessage(run.enclosure, run.filter ? &*run.filter : nullptr, message, &problem);
  // Only messages without any known originator are counted. Those of a disabled originator, or
  // without a parser, are left out silently.
  if (!taken && !run.enclosure.CurrentOriginator()) ++run.unknown_originators[message.originator];
  if (!problem.empty()) {
    Fail("Failed to evaluate the report request's filter: " + problem);
    stopped_ = Stopped::Failed;
    return false;
  }
  if (taken && !run.generator.OnMessage()) {
    if (EndIfInterrupted(run.generator, stop)) return false;
    Fail(run.generator.Error());
    stopped_ = Stopped::Failed;
    return false;
  }
  // Also after skipped messages: a deleted row is noticed while the reader passes over messages
  // that the report does not count.
  const auto now = std::chrono::steady_clock::now();
  // The steady clock keeps the interval right when the system time is changed during a run.
  if (now - run.last_progress > progress_period_) {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - run.last_progress).count();
    record_.Messages = static_cast<std::int64_t>(run.generator.Count());
    // Messages per second since the last update: going from 400 to 900 in 2000 ms gives 500 * 1000
    // / 2000 = 250. The test avoids a division by zero when less than a millisecond has passed.
    const std::int64_t speed =
        elapsed > 0 ? (record_.Messages - run.last_messages) * 1000 / elapsed : 0;
    boost::json::object info;
    info["speed"] = speed;
    record_.Info = boost::json::serialize(info);
    run.last_progress = now;
    run.last_messages = record_.Messages;
    auto set = records_.SetResult(record_);
    // A failed write is only logged and the run goes on, as the next period tries again. A write
    // that succeeds but changes no row means the report was withdrawn, and ends the run.
    if (!set) {
      spdlog::error("[Reports] Failed to update report progress ({}): {}", Ms(record_),
                    set.error().message());
    } else if (!*set) {
      spdlog::info("[Reports] Report canceled ({}).", record_.Request.template_name);
      stopped_ = Stopped::Canceled;
      return false;
    }
  }
  return true;
}

bool Task::EndIfInterrupted(const Generator& generator, const std::stop_token& stop) {
  // False leaves the row untouched: the failure is then the generator's own, and the caller must
  // report it through Fail.
  if (generator.Interrupted() != Generator::Interrupt::Stopped) return false;
  EndForStop(stop);
  return true;
}

void Task::EndForStop(const std::stop_token& stop) {
  // The server stop is tested first, so it wins when a cancel was asked for as well.
  if (stop.stop_requested()) {
    spdlog::debug("[Reports] ({}) Report canceled due to a server stop. It is rescheduled.",
                  Ms(record_));
    UpdateRecord(saved_record_);
    stopped_ = Stopped::ServerStop;
    return;
  }
  // The row is cancelled or gone: nothing is written to it.
  spdlog::info("[Reports] Report canceled ({}).", record_.Request.template_name);
  stopped_ = Stopped::Canceled;
}

void Task::Fail(const std::string& text) {
  spdlog::error("[Reports] {} ({})", text, Ms(record_));
  record_.Info = text;
  record_.Status = kStatusFailed;
  record_.Updated = NowSeconds();
  UpdateRecord(record_);
  // Set whatever UpdateRecord answered, so the pass ends even when the row could not be written.
  stopped_ = Stopped::Failed;
}

bool Task::Generated(const std::filesystem::path& file) {
  record_.Info = file.string();
  spdlog::info("[Reports] Report generated ({}): {}", record_.Request.template_name,
               record_.Info);
  record_.Status = kStatusGenerated;
  record_.Updated = NowSeconds();
  return UpdateRecord(record_);
}

bool Task::GeneratedWithout(const std::filesystem::path& file, const std::string& unreadable) {
  record_.Info = unreadable + " The report of the other hours: " + file.string();
  spdlog::warn("[Reports] Report generated without unreadable hours ({}): {}",
               record_.Request.template_name, record_.Info);
  // The status is failed, yet the return value still tells whether the row took the update; on
  // true the caller keeps the page and schedules the next run.
  record_.Status = kStatusFailed;
  record_.Updated = NowSeconds();
  return UpdateRecord(record_);
}

bool Task::UpdateRecord(const Record& r) {
  // The result has two layers: no value means that the write failed, a value of false that no row
  // changed. Callers get false for both, and the log tells them apart.
  auto set = records_.SetResult(r);
  if (!set) {
    spdlog::error("[Reports] Failed to update report ({}): {}", Ms(r), set.error().message());
    return false;
  }
  if (!*set) {
    spdlog::info("[Reports] Report canceled ({}).", r.Request.template_name);
    return false;
  }
  return true;
}

void Task::ScheduleNext() {
  // Uses the row's own range, not the one resolved from storage, so a report with an open end has
  // no next run.
  std::optional<Record> next = NextRecord(record_, tz_);
  if (!next) return;
  if (auto tm = records_.ScheduleReport(*next); !tm) {
    // Kept for the engine, which inserts it at a later cycle: a repeating report is never lost.
    spdlog::error("[Reports] ({}) Failed to schedule the next report: {}", Ms(record_),
                  tm.error().message());
    unscheduled_next_ = std::move(next);
  }
}

}  // namespace report
