/*
 * Turns console settings into the support window's links, and an installation identifier into a
 * file name; the two functions share nothing.
 */
#include "Manager/common/support_links.h"

#include <boost/json/object.hpp>

namespace {

std::string TextOf(const boost::json::object& settings, std::string_view key) {
  const boost::json::value* v = settings.if_contains(key);
  // get_string needs a value that holds a string, so both tests come first.
  if (v == nullptr || !v->is_string()) return {};
  return std::string(v->get_string());
}

constexpr std::size_t kMaxIdentifier = 64;

}  // namespace

SupportLinks ReadSupportLinks(const boost::json::object& settings) {
  return {TextOf(settings, "user_guide_url"), TextOf(settings, "support_url"),
          TextOf(settings, "support_email")};
}

std::string SupportDataFileName(std::string_view installation) {
  std::string name = "tarvik_support_";
  // The limit counts bytes, so a UTF-8 "é" becomes "__".
  for (std::size_t i = 0; i < installation.size() && i < kMaxIdentifier; ++i) {
    const unsigned char c = static_cast<unsigned char>(installation[i]);
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                      (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
    name += kept ? static_cast<char>(c) : '_';
  }
  name += ".zip";
  return name;
}
