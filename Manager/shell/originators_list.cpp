/*
 * Matches filter texts against rows and builds the list's title, group names, delete question and
 * next selection. Cells and filters must both go through LowerForFilter before RowMatchesFilters
 * compares them, since that comparison is by plain bytes. The lower-casing rests on a locale
 * cached per thread, the only state kept between calls; the other functions work purely from their
 * arguments and the string resources.
 */
#include "Manager/shell/originators_list.h"

#include <langinfo.h>
#include <locale.h>
#include <strings.h>
#include <wctype.h>

#include <algorithm>
#include <cstdlib>
#include <fmt/format.h>
#include <utility>

#include "Manager/common/res_strings.h"
#include "core/text.h"

namespace console {

namespace {

// The environment's name for the character classes, as setlocale(LC_CTYPE, "") reads it.
std::string CtypeLocaleName() {
  // The first variable with a non-empty value wins; one set to an empty string counts as unset.
  // With LC_ALL empty, LC_CTYPE unset and LANG=de_DE.UTF-8 the result is de_DE.UTF-8.
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return "C";
}

struct FilterLocale {
  locale_t locale = static_cast<locale_t>(nullptr);
  bool ascii_plain = true;  // A-Z lower to a-z, so ASCII texts need no conversion
};

// The locale the environment names when it is a UTF-8 one, else C.UTF-8. Kept per thread and
// loaded again only when the environment names another one.
const FilterLocale& CurrentFilterLocale() {
  thread_local std::string loaded_name;
  thread_local FilterLocale current;
  std::string name = CtypeLocaleName();
  // Compares the name asked for, not the locale in use, so a name that led to a fallback is not
  // tried again on each call.
  if (current.locale != static_cast<locale_t>(nullptr) && name == loaded_name) return current;
  if (current.locale != static_cast<locale_t>(nullptr)) freelocale(current.locale);
  // Drops the freed handle before a new one is loaded and sets ascii_plain back to true, since the
  // loop below can only clear it.
  current = FilterLocale{};
  locale_t user = newlocale(LC_CTYPE_MASK, name.c_str(), static_cast<locale_t>(nullptr));
  if (user != static_cast<locale_t>(nullptr)) {
    const char* codeset = nl_langinfo_l(CODESET, user);
    if (codeset != nullptr && strcasecmp(codeset, "UTF-8") == 0)
      current.locale = user;
    else
      freelocale(user);
  }
  // Reached when the named locale does not exist or is not UTF-8. "C" follows as the last resort
  // for systems without C.UTF-8.
  if (current.locale == static_cast<locale_t>(nullptr))
    current.locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (current.locale == static_cast<locale_t>(nullptr))
    current.locale = newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(nullptr));
  // In a Turkish locale 'I' lowers to a dotless i, outside ASCII, so the byte-wise shortcut in
  // LowerForFilter would give a different text there.
  for (wint_t c = L'A'; c <= L'Z'; ++c)
    if (towlower_l(c, current.locale) != c - L'A' + L'a') current.ascii_plain = false;
  loaded_name = std::move(name);
  return current;
}

}  // namespace

std::string LowerForFilter(std::string_view text) {
  const FilterLocale& locale = CurrentFilterLocale();
  // ASCII-only texts (addresses, most names) skip the conversions where the locale allows.
  if (locale.ascii_plain && std::all_of(text.begin(), text.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(text);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  // Each character is mapped on its own, so one never becomes two: a German sharp s stays as it
  // is.
  std::wstring wide = core::Utf16ToWchar(core::Utf8ToWide(text));
  for (wchar_t& c : wide)
    c = static_cast<wchar_t>(towlower_l(static_cast<wint_t>(c), locale.locale));
  return core::WideToUtf8(std::wstring_view(wide));
}

bool RowMatchesFilters(const std::vector<std::string>& lowered_cells,
                       const std::vector<std::string>& lowered_filters) {
  for (std::size_t i = 0; i < lowered_filters.size(); ++i) {
    const std::string& filter = lowered_filters[i];
    // An empty filter is skipped before the cell check, so trailing empty filters do not hide a
    // row with fewer cells.
    if (filter.empty()) continue;
    if (i >= lowered_cells.size()) return false;
    if (lowered_cells[i].find(filter) == std::string::npos) return false;
  }
  return true;
}

std::string OriginatorsListTitle(std::size_t active, std::size_t inactive, bool read_only) {
  std::string title = LoadResString(10350);
  title += fmt::format(" [{}", active);
  if (inactive > 0) title += fmt::format(" + {} {}", LoadResString(10356), inactive);
  title += "]";
  if (read_only) title += " (" + LoadResString(31108) + ")";
  return title;
}

// Groups are sorted once and then appended in that order, so each originator's names come out
// sorted. Group "b" with {7} and group "a" with {7, 9} give 7 "a; b" and 9 "a".
std::unordered_map<std::int64_t, std::string> GroupNamesByOriginator(
    const std::vector<strg::Group>& groups) {
  std::vector<const strg::Group*> sorted;
  sorted.reserve(groups.size());
  for (const strg::Group& group : groups) sorted.push_back(&group);
  // Sorts pointers to avoid copying groups; the stable sort keeps groups of equal name in the
  // order they came.
  std::stable_sort(sorted.begin(), sorted.end(), [](const strg::Group* a, const strg::Group* b) {
    return core::CompareUtf16Units(a->name, b->name) < 0;
  });
  std::unordered_map<std::int64_t, std::string> names;
  for (const strg::Group* group : sorted) {
    for (std::int64_t index : group->originators) {
      std::string& text = names[index];
      if (!text.empty()) text += "; ";
      text += group->name;
    }
  }
  return names;
}

// The result counts rows as they stood before the delete. With rows 1 and 2 of four selected it is
// 3; with rows 2 and 3 selected nothing follows, so it is 1, the row before the first selected
// one.
std::optional<std::size_t> RowAfterDelete(const std::vector<bool>& selected) {
  const auto first = std::find(selected.begin(), selected.end(), true);
  if (first == selected.end()) return std::nullopt;
  const auto first_row = static_cast<std::size_t>(first - selected.begin());
  for (std::size_t row = first_row + 1; row < selected.size(); ++row)
    if (!selected[row]) return row;
  if (first_row > 0) return first_row - 1;
  return std::nullopt;
}

// `id` and `name` are used only when count is 1; other counts show just the number.
std::string DeleteOriginatorsQuestion(std::size_t count, const std::string& id,
                                      const std::string& name) {
  std::string text = LoadResString(31036) + "\r\n\r\n";
  if (count == 1)
    text += fmt::format("{}: {} ({})", LoadResString(10358), id, name);
  else
    text += fmt::format("{} {}", count, LoadResString(10350));
  return text;
}

}  // namespace console
