/*
 * Tells from a header's name alone, by searching it for credential words, whether its value must
 * be hidden.
 */
#include "core/credential_headers.h"

#include <algorithm>
#include <cctype>

namespace core {

namespace {

bool ContainsNoCase(std::string_view text, std::string_view part) {
  return std::search(text.begin(), text.end(), part.begin(), part.end(), [](char x, char y) {
           // The casts keep bytes above 127 from reaching tolower as negative values.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         }) != text.end();
}

}  // namespace

bool IsCredentialHeader(std::string_view name) {
  while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
  // A word may stand anywhere in the name: "X-Api-Key" fails the first five and matches at "key".
  for (std::string_view word : {"authorization", "authentication", "cookie", "token", "secret",
                                "key", "session", "password", "signature", "credential", "auth"})
    if (ContainsNoCase(name, word)) return true;
  return false;
}

}  // namespace core
