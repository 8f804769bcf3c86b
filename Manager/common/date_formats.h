#pragma once
// The console's date and time formats: pictures in the Windows notation ("dd.MM.yyyy",
// "h:mm tt") as the console settings hold them, and the date library's formats converted from
// them ("%d.%m.%Y"). Pictures come from manager.json, else fixed defaults. Texts are UTF-8.

#include <filesystem>
#include <string>
#include <string_view>

#include <boost/json/fwd.hpp>

// The picture as a date library format, left to right: text in single quotes is copied ("''"
// is one quote, an unclosed quote runs to the end, a quote at the very end is dropped); runs of
// H, h, m, s, t, M, d, y become fields (d "%e", dd "%d", ddd "%a", dddd "%A"; M and MM "%m",
// MMM "%b", MMMM "%B"; y and yy "%y", more "%Y"; H "%H", h "%I", m "%M", s "%S", t "%p");
// "%" becomes "%%"; anything else is copied. Every letter, quote and "%" is one ASCII byte, and
// no byte of a multi-byte UTF-8 sequence is ASCII, so other characters are copied whole.
std::string ConvertDatePicture(std::string_view picture);

struct DateTimeFormats {
  std::string short_date_picture;
  std::string short_date_format;
  std::string long_date_picture;
  std::string long_date_format;
  std::string short_time_picture;
  std::string short_time_format;
  std::string long_time_picture;
  std::string long_time_format;
  std::string date_short_time_format;  // short date format, a space, short time format
  std::string picker_picture;          // short date picture, a space, long time picture
  std::string date_long_time_format;   // short date format, a space, long time format
};

// The formats from the console settings: "short_date_fmt", "long_date_fmt", "short_time_fmt"
// and "long_time_fmt" when they are non-empty JSON strings (made well-formed UTF-8), else
// "yyyy/MM/dd", "dddd, MMMM dd, yyyy", "HH:mm" and "HH:mm:ss".
DateTimeFormats SetupDateTimeFormats(const boost::json::object& settings);

// The console settings file: "manager.json" in the "settings" folder of the per-user folder.
// Empty when no per-user folder is known.
std::filesystem::path ManagerSettingsFile();

// The settings file's object; a missing, unreadable or oversized file, or one that is not a
// JSON object, gives an empty object.
boost::json::object ReadManagerSettings();
