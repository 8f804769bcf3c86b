#pragma once
// Names and walks of the storage folder's message files.
//
// New-style day folders and hour files carry a "U" prefix and a UTC date and hour
// ("U2026-05-07", "U2026-05-07-13.swd"); each file covers exactly that UTC hour. Legacy folders and
// files carry no prefix and a local date and hour in the storage's time zone ("2019-03-31",
// "2019-03-31-00.swd"); each file covers the hours per file named by the folder's "hpf" file.
// Hour and day numbers count whole hours and days since 1970-01-01 00:00, floor-divided before
// 1970. The walks keep no state; any thread may call them.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <boost/system/result.hpp>

namespace date {
class time_zone;
}

namespace strg {

inline constexpr std::string_view kMessageFileExt = ".swd";

inline constexpr std::int64_t kMicrosPerHour = 3'600'000'000;
inline constexpr std::int64_t kMicrosPerDay = 24 * kMicrosPerHour;

// The floor of a / b for b > 0, also for negative a.
constexpr std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  return a / b - ((a % b != 0 && a < 0) ? 1 : 0);
}

// "U{yyyy}-{mm}-{dd}-{hh}.swd" of the UTC hour number; hour 0 is "U1970-01-01-00.swd".
std::string HourFileName(std::int32_t hour);
// "U{yyyy}-{mm}-{dd}" of the UTC day number; day 0 is "U1970-01-01".
std::string DayFolderName(std::int32_t day);

// The day number of a proleptic Gregorian date. A day past the end of its month counts on into
// the next month (31 February is 3 March in a common year).
std::int32_t DaysFromCivil(int year, int month, int day);

// The find data of the walks is the directory entry; it is valid during the callback only.
struct DirEntry {
  std::int32_t day = 0;  // UTC day of the folder
  const std::filesystem::directory_entry* find_data = nullptr;
};
struct FileEntry {
  std::int32_t hour = 0;  // UTC hour number of the file
  const std::filesystem::directory_entry* find_data = nullptr;
};
struct LegacyDirEntry {
  std::int32_t day = 0;  // local day of the folder
  const std::filesystem::directory_entry* find_data = nullptr;
};
struct LegacyFileEntry {
  std::int32_t day = 0;   // from the file's own name
  std::int32_t hour = 0;  // local hour of day, 0 to 23
  const std::filesystem::directory_entry* find_data = nullptr;
};
struct DirFileEntry {
  std::int32_t day = 0;
  std::int32_t hour = 0;
  const std::filesystem::directory_entry* dir_data = nullptr;
  const std::filesystem::directory_entry* file_data = nullptr;
};
struct LegacyDirFileEntry {
  std::int32_t day = 0;             // local day of the folder
  std::int32_t hour = 0;            // local hour of day of the file, 0 to 23
  std::uint8_t hours_per_file = 24;  // 1 to 24
  const std::filesystem::directory_entry* dir_data = nullptr;
  const std::filesystem::directory_entry* file_data = nullptr;
};

// Each scan lists one folder and calls back once per accepted entry, in listing order. Names
// match their pattern case-insensitively, '#' standing for one digit, and the extension in full
// (so "U2026-05-07-13.swd-wal" is no message file). A folder without matching entries is
// success with no calls; a folder that cannot be listed is its system error.
boost::system::result<void> EnumDayDirs(const std::filesystem::path& storage,
                                        const std::function<void(const DirEntry&)>& callback);
boost::system::result<void> EnumHourFiles(const std::filesystem::path& day_folder,
                                          std::string_view ext,
                                          const std::function<void(const FileEntry&)>& callback);
boost::system::result<void> EnumLegacyDayDirs(
    const std::filesystem::path& storage,
    const std::function<void(const LegacyDirEntry&)>& callback);
boost::system::result<void> EnumLegacyHourFiles(
    const std::filesystem::path& day_folder, std::string_view ext,
    const std::function<void(const LegacyFileEntry&)>& callback);

// The hours per file of a legacy day folder from its "hpf" file; 24 when the file is missing,
// unreadable or holds no number from 1 to 24.
std::uint8_t ReadHoursPerFile(const std::filesystem::path& legacy_day_folder);

// Every hour file of every day folder. A day folder that cannot be listed is passed over; the
// result is that of listing the storage folder.
boost::system::result<void> EnumDirsFiles(const std::filesystem::path& storage,
                                          std::string_view ext,
                                          const std::function<void(const DirFileEntry&)>& callback);
boost::system::result<void> EnumLegacyDirsFiles(
    const std::filesystem::path& storage, std::string_view ext,
    const std::function<void(const LegacyDirFileEntry&)>& callback);

// The UTC instant, in microseconds since 1970, of a local time given in whole hours since
// 1970-01-01 00:00 local in `zone`. A local time that does not exist (a gap) is the instant of
// the transition; one that occurs twice is the earlier instant, or the later with `latest`.
// Starts of legacy folders and files use the earlier, ends the later instant.
std::int64_t LocalHoursToUtcMicros(const date::time_zone& zone, std::int64_t local_hours,
                                   bool latest);

}  // namespace strg
