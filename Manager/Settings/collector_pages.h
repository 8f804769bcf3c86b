#pragma once
// The rules of the collector settings dialog's "Message Processing" and "Syslog Storage" pages,
// kept apart from their windows (Manager/app/collector/sets_inbound.h, sets_writer.h) so they are
// tested without a display. Each model keeps the records of its sections whole: Load replaces a
// record only when its section is an object, Save writes the shown values into the records and
// stores them whole, so keys the page does not show travel unchanged. Errors name the row keys
// below. UI thread only.

#include <boost/json/fwd.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "collector/buffer_config.h"
#include "collector/collector_config.h"
#include "syslog/preprocessor/preprocessor_config.h"

namespace sets {

// ---- Message Processing ----

// Row keys ("<parent>.<child>" for child rows; a rule's rows under "rules.rule<N>", N from 1).
inline constexpr const char* kRowDefaultSeverity = "default_severity";
inline constexpr const char* kRowEncoding = "encoding";
inline constexpr const char* kRowSeverityFilter = "max_severity";
inline constexpr const char* kRowBlockedWords = "blocked_words";
inline constexpr const char* kRowPermittedWords = "permitted_words";
inline constexpr const char* kRowRegexpFilter = "regexp_filter";
std::string RuleRowKey(std::size_t index);        // "rules.rule<index+1>"
std::string RuleStartRowKey(std::size_t index);   // "....addr_min"
std::string RuleRegexpRowKey(std::size_t index);  // "....type.regexp"

inline constexpr const char* kMsgBadFilterRegex = "Please enter a valid regular expression.";
inline constexpr const char* kMsgRuleNoStart = "Please enter a starting IP address of the range.";
inline constexpr const char* kMsgRuleBadRegex =
    "Please enter a valid regular expression to extract the originator ID.";

// The severity a message without one gets: the low three bits of the priority.
int SeverityOfPriority(std::uint8_t priority);
// `priority` with its severity replaced by `severity` (0-7); the facility stays.
std::uint8_t WithSeverity(std::uint8_t priority, int severity);

// Keywords as the row holds them: one per line, "\r\n" between them.
std::string JoinKeywords(const std::vector<std::string>& words);
// The row's text cut at every CR and LF; empty lines dropped, nothing trimmed.
std::vector<std::string> SplitKeywords(std::string_view text);

// The encoding row's text: "UTF-8" for UTF-8 texts, else the charset name.
std::string EncodingText(const syslog::PreprocessorConfig& cfg);
// "UTF8" or "UTF-8" in any letter case: UTF-8 with an empty charset; else that charset.
void ApplyEncodingText(syslog::PreprocessorConfig& cfg, std::string_view text);

// Whether a pattern is one the collector compiles (empty counts: it filters nothing).
bool RegexAcceptedByCollector(std::string_view pattern);

// The filter category's caption: "Filter [OFF]" while nothing filters, else "Filter".
bool FilterIsSet(int max_severity, std::string_view blocked, std::string_view permitted,
                 std::string_view regexp);
std::string FilterCaption(bool set);
// "Originator ID Rules (n)".
std::string RulesCaption(std::size_t count);

// One rule as its rows hold it.
struct OriginatorRuleRows {
  std::string addr_min;
  std::string addr_max;
  std::int32_t type = 2;
  std::string regexp;
  bool discard_if_unable_to_extract = false;
  bool create_originators = true;
};
OriginatorRuleRows RuleRowsFrom(const core::DynamicOriginatorCfg& cfg);
// The rule to save; throws CSetsError (rule `index`'s rows) on every save: no start address, or
// a type-0 rule whose pattern is empty or not one the collector compiles. Types 2 and 3 save an
// empty pattern.
core::DynamicOriginatorCfg RuleConfig(const OriginatorRuleRows& rows, std::size_t index);

// What the page shows, in the records' terms.
struct InboundRows {
  int default_severity = 7;
  std::string encoding = "UTF-8";
  int max_severity = 7;
  std::string blocked;    // "\r\n" between keywords
  std::string permitted;  // "\r\n" between keywords
  std::string regexp;
  bool regexp_accept = true;
  bool resolve_names = true;
  bool create_originators = true;
  std::vector<OriginatorRuleRows> rules;
};

class InboundModel {
 public:
  // Reads "/collector" and "/preprocessor" (each only when it is an object) and returns what
  // the rows show. A "/collector" the collector's reader refuses leaves the record as it was.
  InboundRows Load(const boost::json::value& document);
  // Checks (21081 only with `validate`; the rule checks always), then writes both sections.
  void Save(const InboundRows& rows, boost::json::value& document, bool validate);

  const core::CollectorConfig& Collector() const { return collector_; }
  const syslog::PreprocessorConfig& Preprocessor() const { return preprocessor_; }

 private:
  core::CollectorConfig collector_;
  syslog::PreprocessorConfig preprocessor_;
};

// ---- Syslog Storage ----

inline constexpr const char* kRowBufferSize = "buffer_size";
inline constexpr const char* kRowWarnLevel = "buffer_size.warn_level";
inline constexpr const char* kMsgBadBufferSize =
    "Please enter a valid buffer size between 1,000 and 10,000,000.";
inline constexpr std::int32_t kBufferSizeMin = 1000;
inline constexpr std::int32_t kBufferSizeMax = 10000000;
inline constexpr std::int32_t kWarnLevelMin = 10;
inline constexpr std::int32_t kWarnLevelMax = 99;

class WriterModel {
 public:
  WriterModel();

  // Reads "/queue" when it is an object; the entries take max_size and warn_level, the buffer
  // size clamped into its row's range as the row shows it.
  void Load(const boost::json::value& document);
  // Throws CSetsError for a buffer size outside its range with `validate`; then the byte rules,
  // the warning entry first clamped to its 10-99 slider, and "/queue" written.
  void Save(boost::json::value& document, bool validate);

  std::int32_t buffer_size = 0;  // the buffer size entry
  std::int32_t warn_level = 0;   // the warning entry

  const core::BufferConfig& Queue() const { return queue_; }

 private:
  core::BufferConfig queue_;
};

}  // namespace sets
