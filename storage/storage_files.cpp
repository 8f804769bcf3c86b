/*
 * Translates between calendar dates in folder and file names and whole day or hour numbers since
 * 1970, and walks the storage tree by those names. One scanning routine filters a folder by name
 * pattern and entry kind; the four single-folder walks add date checks and turn names into
 * numbers. The two combined walks nest a file walk inside a day-folder walk, so both directory
 * entries are still valid when the caller's callback runs. Calls are synchronous and nothing is
 * kept between them.
 */
#include "storage/storage_files.h"

#include <fmt/format.h>

#include <array>
#include <cctype>
#include <charconv>
#include <system_error>

#include <date/date.h>
#include <date/tz.h>

#include "core/files.h"

namespace strg {
namespace fs = std::filesystem;
namespace {

// Both years are inclusive. A name that fits the pattern but has a year outside them is skipped
// silently, not reported as an error.
constexpr int kMinYear = 1900;
constexpr int kMaxYear = 2100;

// Compares a name with a pattern of the same length: '#' stands for one decimal digit, every
// other character must match ignoring ASCII case. A wildcard search would take any character
// where a digit belongs; we take digits only, so "U2026-0:-07" is no day folder.
bool MatchPattern(std::string_view name, std::string_view pattern) {
  // Equal length keeps both indexes in range below and also rejects longer names such as those
  // ending in ".swd-wal".
  if (name.size() != pattern.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    // std::tolower is undefined for negative values, which a plain char can hold for non-ASCII
    // bytes, hence the unsigned conversion.
    const unsigned char c = static_cast<unsigned char>(name[i]);
    const unsigned char p = static_cast<unsigned char>(pattern[i]);
    if (p == '#') {
      if (c < '0' || c > '9') return false;
    } else if (std::tolower(c) != std::tolower(p)) {
      return false;
    }
  }
  return true;
}

// Reads `count` decimal digits starting at `pos`, with no checks of its own: the caller must have
// matched those positions against '#' first. In "U2026-05-07", position 6 with count 2 gives 0 *
// 10 + 5 = 5.
int Digits(std::string_view s, std::size_t pos, std::size_t count) {
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) value = value * 10 + (s[pos + i] - '0');
  return value;
}

bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must already be 1 to 12, because it indexes the table. The legacy walks test the month
// earlier in the same || chain, so short-circuiting keeps a month of 0 or 13 from getting here.
// February 2000 gives 29, February 1900 gives 28.
int LastDayOfMonth(int y, int m) {
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeapYear(y) ? 29 : kDays[static_cast<std::size_t>(m - 1)];
}

// Lists `folder` and calls `take` for each entry whose name matches `pattern` and whose kind
// (directory or not) is `dirs`. A folder that cannot be opened is its system error.
boost::system::result<void> ScanFolder(
    const fs::path& folder, std::string_view pattern, bool dirs,
    const std::function<void(const fs::directory_entry&, std::string_view)>& take) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return boost::system::error_code(ec.value(), boost::system::system_category());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return boost::system::error_code(ec.value(), boost::system::system_category());
    const std::string name = it->path().filename().string();
    if (!MatchPattern(name, pattern)) continue;
    std::error_code kind_ec;
    // The kind follows symbolic links, so a link to a directory counts as a directory. An entry
    // whose kind cannot be determined is skipped and does not end the scan.
    if (it->is_directory(kind_ec) != dirs || kind_ec) continue;
    take(*it, name);
  }
  // A failed increment turns the iterator into the end iterator, so the loop simply stops; this
  // check is what tells a broken listing from a finished one. Entries passed to `take` before the
  // failure have already been handled.
  if (ec) return boost::system::error_code(ec.value(), boost::system::system_category());
  return {};
}

}  // namespace

std::int32_t DaysFromCivil(int year, int month, int day) {
  // Only the first of the month goes through the calendar conversion, and the day is added as a
  // plain count, so a day beyond the month's end never forms an invalid date. For 3 February 1970:
  // 31 + 3 - 1 = 33.
  const date::sys_days first = date::year_month_day{
      date::year{year}, date::month{static_cast<unsigned>(month)}, date::day{1}};
  return static_cast<std::int32_t>(first.time_since_epoch().count() + day - 1);
}

std::string DayFolderName(std::int32_t day) {
  const date::year_month_day ymd{date::sys_days{date::days{day}}};
  return fmt::format("U{:04d}-{:02d}-{:02d}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
}

std::string HourFileName(std::int32_t hour) {
  // Floor division keeps the hour of day within 0 to 23 before 1970 too. Hour -1 gives day -1 and
  // hour -1 + 24 = 23, thus "U1969-12-31-23.swd"; truncating division would give day 0 and hour
  // -1.
  const std::int64_t day = FloorDiv(hour, 24);
  const std::int64_t hour_of_day = hour - 24 * day;
  const date::year_month_day ymd{date::sys_days{date::days{day}}};
  return fmt::format("U{:04d}-{:02d}-{:02d}-{:02d}{}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                     hour_of_day, kMessageFileExt);
}

boost::system::result<void> EnumDayDirs(const fs::path& storage,
                                        const std::function<void(const DirEntry&)>& callback) {
  return ScanFolder(storage, "U####-##-##", true,
                    [&](const fs::directory_entry& entry, std::string_view name) {
                      const int y = Digits(name, 1, 4), m = Digits(name, 6, 2),
                                d = Digits(name, 9, 2);
                      // Days up to 31 pass in every month, unlike in the legacy walk.
                      // "U2026-02-31" therefore yields the same day number as "U2026-03-03", and a
                      // caller can receive one day twice.
                      if (y < kMinYear || y > kMaxYear || m < 1 || m > 12 || d < 1 || d > 31) {
                        return;
                      }
                      callback(DirEntry{DaysFromCivil(y, m, d), &entry});
                    });
}

boost::system::result<void> EnumHourFiles(const fs::path& day_folder, std::string_view ext,
                                          const std::function<void(const FileEntry&)>& callback) {
  // The extension becomes part of the pattern, so it is matched ignoring case as well, and a '#'
  // in it would stand for a digit.
  const std::string pattern = std::string("U####-##-##-##").append(ext);
  return ScanFolder(day_folder, pattern, false,
                    [&](const fs::directory_entry& entry, std::string_view name) {
                      const int y = Digits(name, 1, 4), m = Digits(name, 6, 2),
                                d = Digits(name, 9, 2), h = Digits(name, 12, 2);
                      if (y < kMinYear || y > kMaxYear || m < 1 || m > 12 || d < 1 || d > 31) {
                        return;
                      }
                      // The hour is taken as written: 24 or more counts into the next days.
                      callback(FileEntry{DaysFromCivil(y, m, d) * 24 + h, &entry});
                    });
}

boost::system::result<void> EnumLegacyDayDirs(
    const fs::path& storage, const std::function<void(const LegacyDirEntry&)>& callback) {
  return ScanFolder(storage, "####-##-##", true,
                    [&](const fs::directory_entry& entry, std::string_view name) {
                      const int y = Digits(name, 0, 4), m = Digits(name, 5, 2),
                                d = Digits(name, 8, 2);
                      // Legacy names must be real calendar dates: "2019-02-29" is skipped, since
                      // 2019 is no leap year.
                      if (y < kMinYear || y > kMaxYear || m < 1 || m > 12 || d < 1 ||
                          d > LastDayOfMonth(y, m)) {
                        return;
                      }
                      callback(LegacyDirEntry{DaysFromCivil(y, m, d), &entry});
                    });
}

boost::system::result<void> EnumLegacyHourFiles(
    const fs::path& day_folder, std::string_view ext,
    const std::function<void(const LegacyFileEntry&)>& callback) {
  const std::string pattern = std::string("####-##-##-##").append(ext);
  return ScanFolder(day_folder, pattern, false,
                    [&](const fs::directory_entry& entry, std::string_view name) {
                      const int y = Digits(name, 0, 4), m = Digits(name, 5, 2),
                                d = Digits(name, 8, 2), h = Digits(name, 11, 2);
                      if (y < kMinYear || y > kMaxYear || m < 1 || m > 12 || d < 1 ||
                          d > LastDayOfMonth(y, m) || h > 23) {
                        return;
                      }
                      // Day and hour stay separate and local here; turning them into an instant
                      // needs the time zone, which this walk does not have.
                      callback(LegacyFileEntry{DaysFromCivil(y, m, d), h, &entry});
                    });
}

std::uint8_t ReadHoursPerFile(const fs::path& legacy_day_folder) {
  constexpr std::uint8_t kDefault = 24;
  // The file holds one small number; a few kilobytes are more than any sound content.
  auto data = core::ReadFileData(legacy_day_folder / "hpf", 0, 4096);
  if (!data) return kDefault;
  std::string_view text = *data;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' ||
                           text.back() == '\t')) {
    text.remove_suffix(1);
  }
  // Leading whitespace has to go because std::from_chars, unlike strtol, does not skip it.
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  bool negative = false;
  // std::from_chars accepts no plus sign, so the sign is taken off by hand. "+6" reads as 6, while
  // "-6" becomes -6 and falls back to 24 in the range check.
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int value = 0;
  // Parsing stops at the first character that is no digit and the rest is ignored, so "12 hours"
  // gives 12. Empty text is an error and gives the default.
  const std::from_chars_result parsed =
      std::from_chars(text.data(), text.data() + text.size(), value);
  if (parsed.ec != std::errc()) return kDefault;  // no number, or beyond the int range
  if (negative) value = -value;
  if (value < 1 || value > 24) return kDefault;
  return static_cast<std::uint8_t>(value);
}

boost::system::result<void> EnumDirsFiles(
    const fs::path& storage, std::string_view ext,
    const std::function<void(const DirFileEntry&)>& callback) {
  return EnumDayDirs(storage, [&](const DirEntry& dir) {
    // A day folder that cannot be listed only contributes no files.
    (void)EnumHourFiles(storage / dir.find_data->path().filename(), ext,
                        [&](const FileEntry& file) {
                          // The day comes from the folder's name and the hour from the file's own
                          // name. They are not compared, so a file lying in another day's folder
                          // is reported with both as they stand.
                          callback(DirFileEntry{dir.day, file.hour, dir.find_data,
                                                file.find_data});
                        });
  });
}

boost::system::result<void> EnumLegacyDirsFiles(
    const fs::path& storage, std::string_view ext,
    const std::function<void(const LegacyDirFileEntry&)>& callback) {
  return EnumLegacyDayDirs(storage, [&](const LegacyDirEntry& dir) {
    const fs::path folder = storage / dir.find_data->path().filename();
    // Read once per folder, before its files are listed, so every file of the folder is reported
    // with the same value.
    const std::uint8_t hours_per_file = ReadHoursPerFile(folder);
    (void)EnumLegacyHourFiles(folder, ext, [&](const LegacyFileEntry& file) {
      // The folder's day is passed on; the day in the file's own name is dropped.
      callback(LegacyDirFileEntry{dir.day, file.hour, hours_per_file, dir.find_data,
                                  file.find_data});
    });
  });
}

std::int64_t LocalHoursToUtcMicros(const date::time_zone& zone, std::int64_t local_hours,
                                   bool latest) {
  using std::chrono::duration_cast;
  using std::chrono::microseconds;
  const date::local_seconds local{std::chrono::hours{local_hours}};
  const date::local_info info = zone.get_info(local);
  // UTC is local time minus the zone's offset: local hour 0 in a zone one hour ahead is
  // -3,600,000,000 microseconds.
  const auto utc_of = [&](std::chrono::seconds offset) {
    return duration_cast<microseconds>(local.time_since_epoch() - offset).count();
  };
  switch (info.result) {
    case date::local_info::nonexistent:
      // The skipped hour maps to the moment the clocks jumped, for starts and ends alike.
      return duration_cast<microseconds>(info.first.end.time_since_epoch()).count();
    case date::local_info::ambiguous:
      // `first` holds the offset before the transition, `second` the one after it. When clocks go
      // back from two hours ahead to one, local 02:00 is 00:00 UTC by the first and 01:00 UTC by
      // the second, so `latest` picks the later instant.
      return utc_of(latest ? info.second.offset : info.first.offset);
    default:
      return utc_of(info.first.offset);
  }
}

}  // namespace strg
