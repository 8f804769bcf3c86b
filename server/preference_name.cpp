/*
 * Filters a preference name into a file name: "Log-View2" gives "og-iew.json".
 */
#include "server/preference_name.h"

namespace core {

std::string PreferenceFileName(std::string_view name) {
  std::string file;
  for (char c : name)
    if ((c >= 'a' && c <= 'z') || c == '-') file += c;
  return file + ".json";
}

}  // namespace core
