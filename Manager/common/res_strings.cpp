#include "Manager/common/res_strings.h"

#include <algorithm>
#include <iterator>

namespace {

struct ResString {
  std::uint32_t id;
  const wchar_t* text;
};

// Sorted by id.
constexpr ResString kStrings[] = {
    {15050, L"Send Emails"},
    {15200, L"Export to Files"},
    {15250, L"Export to DB (ODBC)"},
    {15300, L"Send HTTP Requests"},
    {15350, L"Execute Program/Script"},
    {15400, L"Forward to Syslog Server"},
    {21411, L"*** System time zone: {} ***\r\n"},
    {31058, L"day"},
    {31059, L"days"},
    {31060, L"hour"},
    {31061, L"hours"},
    {31062, L"min"},
    {31063, L"minutes"},
    {31068, L"sec"},
    {31069, L"min"},
    {31155, L"Unknown"},
};

static_assert(std::is_sorted(std::begin(kStrings), std::end(kStrings),
                             [](const ResString& a, const ResString& b) { return a.id < b.id; }));

}  // namespace

std::wstring LoadResString(std::uint32_t id) {
  const auto* it = std::lower_bound(std::begin(kStrings), std::end(kStrings), id,
                                    [](const ResString& s, std::uint32_t v) { return s.id < v; });
  if (it == std::end(kStrings) || it->id != id) return {};
  return it->text;
}
