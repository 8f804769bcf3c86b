/*
 * Turns the date and time pictures of the settings into strftime-style formats.
 * ReadManagerSettings loads the JSON object, SetupDateTimeFormats takes four pictures from it or
 * their defaults, and ConvertDatePicture translates each one letter run at a time. Unreadable
 * settings yield an empty object, which leads to the default pictures.
 */
#include "Manager/common/date_formats.h"

#include <boost/json.hpp>

#include "Manager/common/console_text.h"
#include "core/files.h"
#include "platform/known_folders.h"

namespace {

// Runs of these letters are fields; the rest of a picture is text.
bool IsFieldLetter(char c) {
  return c == 'H' || c == 'M' || c == 'd' || c == 'h' || c == 'm' || c == 's' || c == 't' ||
         c == 'y';
}

// The run length matters for months, days and years alone: "H" and "HH" both give the two-digit
// "%H".
const char* FieldFormat(char letter, std::size_t run) {
  switch (letter) {
    case 'H': return "%H";
    case 'h': return "%I";
    case 'm': return "%M";
    case 's': return "%S";
    case 't': return "%p";
    case 'M': return run <= 2 ? "%m" : run == 3 ? "%b" : "%B";
    case 'd': return run == 1 ? "%e" : run == 2 ? "%d" : run == 3 ? "%a" : "%A";
    default: return run <= 2 ? "%y" : "%Y";  // y
  }
}

std::string Picture(const boost::json::object& settings, std::string_view key,
                    const char* fallback) {
  // A missing key, a value of another type and an empty string all end at the fallback.
  if (const boost::json::value* v = settings.if_contains(key); v && v->is_string()) {
    const boost::json::string& text = v->get_string();
    std::string picture = core::ToValidUtf8(std::string_view(text.data(), text.size()));
    if (!picture.empty()) return picture;
  }
  return fallback;
}

}  // namespace

// Walks the picture once: "dddd, MMMM dd, yyyy" becomes "%A, %B %d, %Y".
std::string ConvertDatePicture(std::string_view picture) {
  std::string out;
  out.reserve(picture.size() * 2);
  std::size_t i = 0;
  while (i < picture.size()) {
    const char c = picture[i];
    if (c == '\'') {
      // A lone quote at the very end opens nothing and is dropped.
      if (i + 1 == picture.size()) break;
      // Two quotes in a row, outside quoted text, stand for one literal quote.
      if (picture[i + 1] == '\'') {
        out += '\'';
        i += 2;
        continue;
      }
      std::size_t k = i + 1;
      for (; k < picture.size() && picture[k] != '\''; ++k) {
        // A literal percent sign is doubled, or the formatter would take it for the start of a
        // field.
        if (picture[k] == '%') out += '%';
        out += picture[k];
      }
      i = k + 1;  // past the closing quote, or past the end
    } else if (IsFieldLetter(c)) {
      std::size_t run = 1;
      while (i + run < picture.size() && picture[i + run] == c) ++run;
      out += FieldFormat(c, run);
      i += run;
    } else {
      if (c == '%') out += '%';
      out += c;
      ++i;
    }
  }
  return out;
}

DateTimeFormats SetupDateTimeFormats(const boost::json::object& settings) {
  DateTimeFormats f;
  f.short_date_picture = Picture(settings, "short_date_fmt", "yyyy/MM/dd");
  f.short_date_format = ConvertDatePicture(f.short_date_picture);
  f.long_date_picture = Picture(settings, "long_date_fmt", "dddd, MMMM dd, yyyy");
  f.long_date_format = ConvertDatePicture(f.long_date_picture);
  f.short_time_picture = Picture(settings, "short_time_fmt", "HH:mm");
  f.short_time_format = ConvertDatePicture(f.short_time_picture);
  f.long_time_picture = Picture(settings, "long_time_fmt", "HH:mm:ss");
  f.long_time_format = ConvertDatePicture(f.long_time_picture);
  // The picker gets the pictures themselves, not the converted formats.
  f.picker_picture = f.short_date_picture + ' ' + f.long_time_picture;
  // Joins formats already converted, so an unclosed quote in the date picture cannot swallow the
  // time.
  f.date_short_time_format = f.short_date_format + ' ' + f.short_time_format;
  f.date_long_time_format = f.short_date_format + ' ' + f.long_time_format;
  return f;
}

std::filesystem::path ManagerSettingsFile() {
  const std::filesystem::path base = platform::RoamingAppDataDir();
  // With an empty base the path below would become relative to the working directory.
  if (base.empty()) return {};
  return base / "Brindle7" / "settings" / "manager.json";
}

boost::json::object ReadManagerSettings() {
  const std::filesystem::path file = ManagerSettingsFile();
  if (file.empty()) return {};
  auto value = core::ReadJsonFile(file);
  // A failed read and a document whose top level is not an object are treated alike.
  if (!value || !value->is_object()) return {};
  return std::move(value->as_object());
}
