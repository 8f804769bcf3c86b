#pragma once
// CTabStorageDoc: the model of the Storage tab. It keeps the last listing of
// the storage's hour files folded into calendar days of the session zone, and
// the message counters of the days the user picked, as rows per file (range
// rows) and per originator. The frame asks it to load; the views read the
// members and hear of every change through the callbacks added with AddView.
// Loads go through IStorageStructure and IOriginators only; times are converted
// in the session zone of IManager. UI thread only; headless (no window code
// here).
//
// Invariants: (1) a failed load changes no member; (2) after LoadStorageFiles,
// `hour_sizes` holds exactly the files of that listing (a file removed since
// the previous one has no size left behind); (3) `originator_rows` lists
// enabled originators by ascending index, then at most one row of all disabled
// ones, then at most one of all unknown ones.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Manager/shell/interfaces.h"

namespace date {
class time_zone;
}

class CTabStorageDoc {
 public:
  // A calendar day of the session zone (midnight local time).
  using Day = std::chrono::local_days;
  using Counters = std::array<std::uint64_t, 8>;  // by severity, 0 (Emergency) to 7 (Debug)

  static constexpr char kTitle[] = "Storage";

  struct OriginatorName {
    std::string id;
    std::string name;
  };

  struct OriginatorRow {
    enum Kind : int { kEnabled = 0, kDisabled = 1, kUnknown = 2 };
    std::string id;    // empty for kDisabled and kUnknown
    std::string name;  // empty for kDisabled and kUnknown
    Counters counters{};
    Kind kind = kEnabled;  // kDisabled: all disabled originators; kUnknown: all
                           // the list lacks

    friend bool operator==(const OriginatorRow&, const OriginatorRow&) = default;
  };

  struct RangeRow {
    std::int64_t from = 0;                  // seconds since 1970 UTC
    std::int64_t until = 0;                 // seconds since 1970 UTC, exclusive
    const date::time_zone* zone = nullptr;  // the session zone when the row was loaded
    std::uint64_t size = 0;  // bytes of the file of hour `from`; 0 when not in the listing
    Counters counters{};     // summed over the file's originators

    friend bool operator==(const RangeRow&, const RangeRow&) = default;
  };

  CTabStorageDoc(IStorageStructure& structure, IOriginators& originators, IManager& manager);
  CTabStorageDoc(const CTabStorageDoc&) = delete;
  CTabStorageDoc& operator=(const CTabStorageDoc&) = delete;

  const std::string& GetTitle() const { return title_; }

  // `view` runs after every successful load (and only then), in the order
  // added.
  void AddView(std::function<void()> view) { views_.push_back(std::move(view)); }

  // Lists the files again and rebuilds the days, sizes and totals; the rows
  // stay. Errors: those of IStorageStructure, or the generic 22 without a
  // session zone (then nothing is asked).
  console::Result<void> LoadStorageFiles();
  // Loads the counters of every listed file whose day lies from `first` to
  // `last` (inclusive) into `range_rows` and `originator_rows`. A first day
  // after the last asks for no hours and leaves empty rows. Errors as for
  // LoadStorageFiles.
  console::Result<void> LoadCounters(const Day& first, const Day& last);
  // Refreshes the originator maps when the originator list's change counter
  // moved; a failure keeps the maps (originators new since then count as
  // unknown until a load succeeds).
  void LoadOriginators();

  // The frame and the views read these.
  Day first_day{};
  Day last_day{};
  bool has_days = false;
  std::int64_t originators_counter = -1;
  std::map<std::int64_t, OriginatorName> enabled_originators;  // by originator index
  std::set<std::int64_t> disabled_originators;
  std::uint64_t total_size = 0;
  std::uint64_t max_day_size = 0;
  std::multimap<Day, std::int32_t> day_hours;  // hours of one day in listing order
  std::map<Day, std::uint64_t> day_sizes;
  std::map<std::int32_t, std::uint64_t> hour_sizes;
  std::vector<OriginatorRow> originator_rows;
  std::vector<RangeRow> range_rows;

 private:
  void UpdateAllViews();

  IStorageStructure& structure_;
  IOriginators& originators_;
  IManager& manager_;
  std::string title_ = kTitle;
  std::vector<std::function<void()>> views_;
};
