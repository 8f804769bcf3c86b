/*
 * Builds, from the configured rules, the functions that take an originator id out of a message,
 * and picks the rule for a sender. The constructor turns each rule into an address range plus an
 * extraction function, chosen by the rule's type; a rule that throws on the way is logged and
 * skipped. Later, Find returns the first range holding the sender, and the caller runs its
 * function, where an empty string means no id was found.
 */
#include "collector/dynamic_extractors.h"

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include <spdlog/spdlog.h>

#include "collector/regex_search.h"

namespace core {

namespace {

namespace ip = boost::asio::ip;

ip::address ParseAddress(const std::string& text) {
  boost::system::error_code ec;
  ip::address address = ip::make_address(text, ec);
  if (ec) throw std::invalid_argument("Invalid IP address '" + text + "'");
  return address;
}

// The limit counts bytes, not characters; substr accepts a shorter id and returns it whole.
std::string Cut(std::string_view id) { return std::string(id.substr(0, kMaxOriginatorId)); }

// Positions of the spaces that end the timestamp, the host and the application name of an
// RFC 5424 header ("1 TIMESTAMP HOST APP ..."), as far as `wanted` of them are found.
bool FindSpaces(std::string_view text, std::size_t wanted, std::size_t (&spaces)[3]) {
  // The search starts at 3, not 2, so the timestamp has at least one character. In "1 T H A -" the
  // spaces found are at 3, 5 and 7. After a false return the array may be only partly filled.
  if (text.size() <= 3 || text[0] != '1' || text[1] != ' ') return false;
  std::size_t from = 3;
  for (std::size_t i = 0; i < wanted; ++i) {
    const std::size_t at = text.find(' ', from);
    if (at == std::string_view::npos) return false;
    spaces[i] = at;
    from = at + 1;
  }
  return true;
}

// Compiles the pattern once, when the rule is built, so a bad one throws there and not on a
// message. The id is the first capture group: "host=([a-z]+)" on "host=web up" gives "web".
std::function<std::string(std::string_view)> RegexExtractor(const std::string& pattern) {
  // An over-long pattern is not an error here: the rule simply never finds an id.
  if (pattern.size() > kMaxRegexPattern) return [](std::string_view) { return std::string(); };
  std::string why;
  std::optional<Regex> compiled = CompileRegex(pattern, &why);
  if (!compiled) throw std::runtime_error("Invalid regular expression: " + why);
  return [regex = std::move(*compiled)](std::string_view text) {
    RegexSpans groups;
    // Any outcome but a match, a search that could not finish included, counts as no id.
    if (RegexSearchOutcome(text, regex, &groups, kRegexNoOriginator, kRegexNoOriginator) != RegexOutcome::Match)
      return std::string();
    // The pattern may have no group at all, or an optional one that took no part in the match.
    if (groups.size() < 2 || !groups[1].matched) return std::string();
    return Cut(std::string(text.substr(groups[1].offset, groups[1].length)));
  };
}

}  // namespace

std::string ExtractRfc5424Host(std::string_view text) {
  std::size_t spaces[3];
  if (!FindSpaces(text, 2, spaces)) return {};
  return Cut(text.substr(spaces[0] + 1, spaces[1] - spaces[0] - 1));
}

std::string ExtractRfc5424HostApp(std::string_view text) {
  std::size_t spaces[3];
  if (!FindSpaces(text, 3, spaces)) return {};
  std::string id(text.substr(spaces[0] + 1, spaces[2] - spaces[0] - 1));
  // The copy spans host, space and application, so replacing that one space joins them: "1 T H A
  // -" gives "H A" and then "H/A", with the index 5 - 3 - 1 = 1.
  id[spaces[1] - spaces[0] - 1] = '/';
  return Cut(id);
}

DynamicExtractor DynamicExtractors::CreateDynamicExtractor(const DynamicOriginatorCfg& rule) {
  DynamicExtractor e;
  e.addr_min = ParseAddress(rule.addr_min);
  // An empty upper end makes the range a single address.
  e.addr_max = rule.addr_max.empty() ? e.addr_min : ParseAddress(rule.addr_max);
  switch (rule.type) {
    case 0:
      e.extract = RegexExtractor(rule.regexp);
      break;
    case 1:
      throw std::runtime_error("Originator ID extractor type rfc3164Hostname is not implemented");
    case 2:
      e.extract = ExtractRfc5424Host;
      break;
    case 3:
      e.extract = ExtractRfc5424HostApp;
      break;
    case 4:
      throw std::runtime_error(
          "Originator ID extractor type rfc5424SDOriginIp is not implemented");
    default:
      throw std::runtime_error("Unknown originator ID extractor type " +
                               std::to_string(rule.type));
  }
  e.discard = rule.discard_if_unable_to_extract;
  e.create = rule.create_originators;
  return e;
}

DynamicExtractors::DynamicExtractors(const DynamicOriginatorsCfg& config)
    : create_originators_(config.create_originators) {
  for (const DynamicOriginatorCfg& rule : config.dynamic_originators) {
    try {
      // Rules keep their configured order, which decides in Find when ranges overlap.
      extractors_.push_back(CreateDynamicExtractor(rule));
    } catch (const std::exception& e) {
      spdlog::error("[Main] Failed to create originator ID extractor (type {}): {}", rule.type,
                    e.what());
    } catch (...) {
      spdlog::error("[Main] Failed to create originator ID extractor (type {}).", rule.type);
    }
  }
}

const DynamicExtractor* DynamicExtractors::Find(const boost::asio::ip::address& sender) const {
  for (const DynamicExtractor& e : extractors_) {
    // The first range wins even if its extractor later finds no id; later rules are not tried. The
    // pointer refers into extractors_, so it must not outlive this object.
    if (e.Contains(sender)) return &e;
  }
  return nullptr;
}

}  // namespace core
