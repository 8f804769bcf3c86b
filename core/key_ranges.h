#pragma once
// The documented range of the integer keys whose readers clamp, map or wrap a value that lies
// outside it when they read a file a person edited. A write through the management API must
// hold a value inside, so that what is stored is what the program then uses. The readers, the
// checks of a write and the pages (configuration.md, reports.md, which a test compares with
// this table) take the ranges from here.

#include <cstdint>
#include <string_view>

namespace core {

struct KeyRange {
  std::string_view page;     // the page of docs/ whose row of the key states the range
  std::string_view pointer;  // the key in its file or body: "/collector/max_config_backups"
  std::int64_t low;
  std::int64_t high;
};

inline constexpr KeyRange kKeyRanges[] = {
    {"configuration.md", "/server/dir_watch_poll_interval", 1, 3600},
    {"configuration.md", "/collector/dir_watch_poll_interval", 1, 3600},
    {"configuration.md", "/collector/max_config_backups", 1, 1000},
    {"configuration.md", "/storage/supervisor/archive/sync_every", 1, 24},
    {"reports.md", "/day_of_week", 0, 6},
    {"reports.md", "/day_of_month", 0, 31},
};

// The range of `pointer`; the table must hold it (checked when compiled where the argument is
// a constant).
constexpr const KeyRange& RangeOf(std::string_view pointer) {
  for (const KeyRange& range : kKeyRanges)
    if (range.pointer == pointer) return range;
  throw "a key of no range";  // not a constant expression: a wrong name fails the build
}

}  // namespace core
