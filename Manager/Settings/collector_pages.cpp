/*
 * Converts the collector, preprocessor and queue sections of the configuration document into page
 * values and back. InboundModel and WriterModel each keep the full records between Load and Save;
 * the free functions translate single fields and check the originator rules. Save changes only the
 * fields the page shows and then writes the records out whole, so Load must come first or defaults
 * would replace the document's other settings. Refused input is reported by throwing CSetsError
 * with the key of the row at fault, before a record or the document is touched.
 */
#include "Manager/Settings/collector_pages.h"

#include <algorithm>
#include <boost/json.hpp>
#include <cctype>

#include "Manager/Settings/sets_page.h"
#include "collector/buffer.h"
#include "collector/buffer_config_json.h"
#include "collector/core_collector_config_json.h"
#include "collector/regex_search.h"
#include "syslog/preprocessor/preprocessor_config_json.h"

namespace sets {

namespace json = boost::json;

// Indexes count from 0 and keys from 1, so index 0 is "rules.rule1". The two functions below
// extend this key, and RuleConfig puts them into its errors.
std::string RuleRowKey(std::size_t index) { return "rules.rule" + std::to_string(index + 1); }
std::string RuleStartRowKey(std::size_t index) { return RuleRowKey(index) + ".addr_min"; }
std::string RuleRegexpRowKey(std::size_t index) { return RuleRowKey(index) + ".type.regexp"; }

// A syslog priority is the facility times 8 plus the severity: 134 is facility 16 with severity 6.
int SeverityOfPriority(std::uint8_t priority) { return priority & 7; }

std::uint8_t WithSeverity(std::uint8_t priority, int severity) {
  // Both operands are masked, so a severity beyond 7 cannot spill into the facility bits. Priority
  // 134 with severity 3 becomes 128 | 3 = 131.
  return static_cast<std::uint8_t>((priority & ~7) | (severity & 7));
}

std::string JoinKeywords(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) {
    // The test looks at the text so far, not at the position, so empty words at the front leave no
    // blank lines.
    if (!text.empty()) text += "\r\n";
    text += word;
  }
  return text;
}

std::vector<std::string> SplitKeywords(std::string_view text) {
  std::vector<std::string> words;
  std::size_t from = 0;
  // CR and LF each end a piece, so "\r\n" produces an empty piece between them, which the length
  // test drops: "a\r\n\r\nb" gives "a" and "b". A last line without a break ends at the text's
  // size, and the next start lies past it, which stops the loop.
  while (from <= text.size()) {
    std::size_t end = text.find_first_of("\r\n", from);
    if (end == std::string_view::npos) end = text.size();
    if (end > from) words.emplace_back(text.substr(from, end - from));
    from = end + 1;
  }
  return words;
}

std::string EncodingText(const syslog::PreprocessorConfig& cfg) {
  return cfg.utf8 ? std::string("UTF-8") : cfg.locale;
}

void ApplyEncodingText(syslog::PreprocessorConfig& cfg, std::string_view text) {
  std::string upper(text);
  // The cast to unsigned char is required, because toupper is undefined for negative char values
  // such as non-ASCII bytes. The upper-case copy serves only the comparison; a charset name is
  // stored as typed.
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  cfg.utf8 = upper == "UTF8" || upper == "UTF-8";
  cfg.locale = cfg.utf8 ? std::string() : std::string(text);
}

bool RegexAcceptedByCollector(std::string_view pattern) {
  // The pattern is compiled with the collector's own function and the result thrown away.
  return pattern.empty() || core::CompileRegex(pattern).has_value();
}

bool FilterIsSet(int max_severity, std::string_view blocked, std::string_view permitted,
                 std::string_view regexp) {
  // 7 is the least urgent syslog severity, so a limit of 7 holds nothing back.
  return max_severity != 7 || !blocked.empty() || !permitted.empty() || !regexp.empty();
}

std::string FilterCaption(bool set) { return set ? "Filter" : "Filter [OFF]"; }

std::string RulesCaption(std::size_t count) {
  return "Originator ID Rules (" + std::to_string(count) + ")";
}

OriginatorRuleRows RuleRowsFrom(const core::DynamicOriginatorCfg& cfg) {
  // The values are matched by position, so their order must follow the members of
  // OriginatorRuleRows; two swapped neighbours of the same type would still compile.
  return {
      cfg.addr_min,          cfg.addr_max, cfg.type, cfg.regexp, cfg.discard_if_unable_to_extract,
      cfg.create_originators};
}

core::DynamicOriginatorCfg RuleConfig(const OriginatorRuleRows& rows, std::size_t index) {
  // The start address is only tested for being empty, not for its form.
  if (rows.addr_min.empty()) throw CSetsError{RuleStartRowKey(index), kMsgRuleNoStart};
  core::DynamicOriginatorCfg cfg;
  cfg.addr_min = rows.addr_min;
  cfg.addr_max = rows.addr_max;
  cfg.type = rows.type;
  // The pattern matters to type 0 alone. For another type it is neither checked nor copied, so a
  // bad leftover pattern does not block the save.
  if (rows.type == 0) {
    if (rows.regexp.empty() || !RegexAcceptedByCollector(rows.regexp)) {
      throw CSetsError{RuleRegexpRowKey(index), kMsgRuleBadRegex};
    }
    cfg.regexp = rows.regexp;
  }
  cfg.discard_if_unable_to_extract = rows.discard_if_unable_to_extract;
  cfg.create_originators = rows.create_originators;
  return cfg;
}

InboundRows InboundModel::Load(const json::value& document) {
  if (const json::object* section = FindSection(document, "/collector")) {
    // When the conversion fails, the rows below are filled from the record held before.
    auto read = json::try_value_to<core::CollectorConfig>(json::value(*section));
    if (read) collector_ = *read;
  }
  if (const json::object* section = FindSection(document, "/preprocessor")) {
    preprocessor_ = json::value_to<syslog::PreprocessorConfig>(json::value(*section));
  }
  InboundRows rows;
  rows.default_severity = SeverityOfPriority(collector_.default_priority);
  rows.encoding = EncodingText(preprocessor_);
  rows.max_severity = collector_.max_severity_level;
  rows.blocked = JoinKeywords(collector_.blocked_words);
  rows.permitted = JoinKeywords(collector_.permitted_words);
  rows.regexp = collector_.regexp_filter;
  rows.regexp_accept = collector_.regexp_accept;
  rows.resolve_names = collector_.resolve_ip_addresses;
  rows.create_originators = collector_.originators.create_originators;
  for (const core::DynamicOriginatorCfg& rule : collector_.originators.dynamic_originators) {
    rows.rules.push_back(RuleRowsFrom(rule));
  }
  return rows;
}

void InboundModel::Save(const InboundRows& rows, json::value& document, bool validate) {
  // Without validation a bad filter pattern is saved as typed, while the rule checks below still
  // apply.
  if (validate && !RegexAcceptedByCollector(rows.regexp)) {
    throw CSetsError{kRowRegexpFilter, kMsgBadFilterRegex};
  }
  // The rules are checked before anything is kept, so a refused save changes nothing.
  std::vector<core::DynamicOriginatorCfg> rules;
  for (std::size_t i = 0; i < rows.rules.size(); ++i) rules.push_back(RuleConfig(rows.rules[i], i));

  // The facility has no row here, so it is taken from the record's old priority.
  collector_.default_priority = WithSeverity(collector_.default_priority, rows.default_severity);
  // Clamping before the narrowing cast makes 300 a 7; the cast alone would make it 44.
  collector_.max_severity_level = static_cast<std::uint8_t>(std::clamp(rows.max_severity, 0, 7));
  collector_.blocked_words = SplitKeywords(rows.blocked);
  collector_.permitted_words = SplitKeywords(rows.permitted);
  collector_.regexp_filter = rows.regexp;
  collector_.regexp_accept = rows.regexp_accept;
  collector_.originators.create_originators = rows.create_originators;
  collector_.originators.dynamic_originators = std::move(rules);
  ApplyEncodingText(preprocessor_, rows.encoding);
  collector_.resolve_ip_addresses = rows.resolve_names;

  StoreSection(document, "/collector", json::value_from(collector_));
  StoreSection(document, "/preprocessor", json::value_from(preprocessor_));
}

WriterModel::WriterModel() = default;

// The size is clamped in 64 bits, so a stored size of 3000000000 shows as the maximum instead of
// turning negative first. Without a queue section both entries are refilled from the record
// already held.
void WriterModel::Load(const json::value& document) {
  if (const json::object* section = FindSection(document, "/queue")) {
    queue_ = core::Buffer::LoadConfig(json::value(*section));
  }
  // The row clamps what it shows into its range and keeps the clamped value.
  buffer_size = std::clamp(static_cast<std::int64_t>(queue_.max_size),
                           static_cast<std::int64_t>(kBufferSizeMin),
                           static_cast<std::int64_t>(kBufferSizeMax));
  warn_level = queue_.warn_level;
}

void WriterModel::Save(json::value& document, bool validate) {
  if (validate && (buffer_size < kBufferSizeMin || buffer_size > kBufferSizeMax)) {
    throw CSetsError{kRowBufferSize, kMsgBadBufferSize};
  }
  // This wider range matters only without validation: 500 is then saved, while 0 leaves the
  // record's size alone.
  if (buffer_size >= 1 && buffer_size <= 99999999) {
    queue_.max_size = static_cast<std::uint32_t>(buffer_size);
  }
  // A typed level outside the slider would otherwise wrap through its lowest byte (300 gave 44)
  // or leave a reset level above the warning level (120 kept 75 and set 60).
  const std::int32_t warn = std::clamp(warn_level, kWarnLevelMin, kWarnLevelMax);
  const auto level = static_cast<std::uint8_t>(warn & 0xFF);
  if (level >= 1 && level <= 99) queue_.warn_level = level;
  // The reset level is half the clamped warning level, rounded down: 75 gives 37, 10 gives 5 and
  // 99 gives 49. It therefore stays below the warning level and inside its own test.
  const auto reset = static_cast<std::uint8_t>((warn / 2) & 0xFF);
  if (reset >= 1 && reset <= 99) queue_.warn_reset_level = reset;
  StoreSection(document, "/queue", json::value_from(queue_));
}

}  // namespace sets
