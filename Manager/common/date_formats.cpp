#include "Manager/common/date_formats.h"

#include <boost/json.hpp>

#include "Manager/common/console_text.h"
#include "core/files.h"
#include "platform/known_folders.h"

namespace {

// Runs of these letters are fields; the rest of a picture is text.
bool IsFieldLetter(wchar_t c) {
  return c == L'H' || c == L'M' || c == L'd' || c == L'h' || c == L'm' || c == L's' ||
         c == L't' || c == L'y';
}

const wchar_t* FieldFormat(wchar_t letter, std::size_t run) {
  switch (letter) {
    case L'H': return L"%H";
    case L'h': return L"%I";
    case L'm': return L"%M";
    case L's': return L"%S";
    case L't': return L"%p";
    case L'M': return run <= 2 ? L"%m" : run == 3 ? L"%b" : L"%B";
    case L'd': return run == 1 ? L"%e" : run == 2 ? L"%d" : run == 3 ? L"%a" : L"%A";
    default: return run <= 2 ? L"%y" : L"%Y";  // y
  }
}

std::wstring Picture(const boost::json::object& settings, std::string_view key,
                     const wchar_t* fallback) {
  if (const boost::json::value* v = settings.if_contains(key); v && v->is_string()) {
    std::wstring picture = core::Utf8ToWide(std::string(v->get_string()));
    if (!picture.empty()) return picture;
  }
  return fallback;
}

}  // namespace

std::wstring ConvertDatePicture(std::wstring_view picture) {
  std::wstring out;
  out.reserve(picture.size() * 2);
  std::size_t i = 0;
  while (i < picture.size()) {
    const wchar_t c = picture[i];
    if (c == L'\'') {
      if (i + 1 == picture.size()) break;
      if (picture[i + 1] == L'\'') {
        out += L'\'';
        i += 2;
        continue;
      }
      std::size_t k = i + 1;
      for (; k < picture.size() && picture[k] != L'\''; ++k) {
        if (picture[k] == L'%') out += L'%';
        out += picture[k];
      }
      i = k + 1;  // past the closing quote, or past the end
    } else if (IsFieldLetter(c)) {
      std::size_t run = 1;
      while (i + run < picture.size() && picture[i + run] == c) ++run;
      out += FieldFormat(c, run);
      i += run;
    } else {
      if (c == L'%') out += L'%';
      out += c;
      ++i;
    }
  }
  return out;
}

DateTimeFormats SetupDateTimeFormats(const boost::json::object& settings) {
  DateTimeFormats f;
  f.short_date_picture = Picture(settings, "short_date_fmt", L"yyyy/MM/dd");
  f.short_date_format = ConvertDatePicture(f.short_date_picture);
  f.long_date_picture = Picture(settings, "long_date_fmt", L"dddd, MMMM dd, yyyy");
  f.long_date_format = ConvertDatePicture(f.long_date_picture);
  f.short_time_picture = Picture(settings, "short_time_fmt", L"HH:mm");
  f.short_time_format = ConvertDatePicture(f.short_time_picture);
  f.long_time_picture = Picture(settings, "long_time_fmt", L"HH:mm:ss");
  f.long_time_format = ConvertDatePicture(f.long_time_picture);
  f.picker_picture = f.short_date_picture + L' ' + f.long_time_picture;
  f.date_short_time_format = f.short_date_format + L' ' + f.short_time_format;
  f.date_long_time_format = f.short_date_format + L' ' + f.long_time_format;
  return f;
}

std::filesystem::path ManagerSettingsFile() {
  const std::filesystem::path base = platform::RoamingAppDataDir();
  if (base.empty()) return {};
  return base / "Brindle7" / "settings" / "manager.json";
}

boost::json::object ReadManagerSettings() {
  const std::filesystem::path file = ManagerSettingsFile();
  if (file.empty()) return {};
  auto value = core::ReadJsonFile(file);
  if (!value || !value->is_object()) return {};
  return std::move(value->as_object());
}
