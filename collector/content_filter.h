#pragma once
// The intake filters of received messages: the syslog priority prefix, the severity limit and
// the content tests (permitted words, blocked words, one regular expression).
//
// Invariants: (1) the word lists, `regexp_accept` and the compiled expression pointer change
// and are read only under mutex_ (the search itself runs on a copy of the pointer, unlocked); (2) the default priority, the severity limit and the active flag are
// atomic copies, read without the lock, so a message costs no lock while no content filter is
// configured; (3) the compiled expression is shared and immutable: an apply replaces the
// pointer, never the object a search is using.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "collector/collector_config.h"

namespace core {

struct PriorityPrefix {
  std::uint8_t priority = 0;
  std::size_t length = 0;  // bytes of "<N>" to remove; 0 when the text has no valid prefix
};

// "<N>" with one to three decimal digits at the start of `text`; anything else (no digits, four
// or more, no closing '>') gives `default_priority` and removes nothing. Three digits are taken
// modulo 256.
PriorityPrefix ParsePriority(std::string_view text, std::uint8_t default_priority);

class ContentFilter {
 public:
  ContentFilter();
  ~ContentFilter();
  ContentFilter(const ContentFilter&) = delete;
  ContentFilter& operator=(const ContentFilter&) = delete;

  std::uint8_t DefaultPriority() const { return default_priority_.load(); }
  bool SeverityPasses(std::uint8_t priority) const {
    return (priority & 7) <= max_severity_.load();
  }
  // Any thread. True when `text` passes the permitted words, blocked words and expression.
  bool ContentPasses(std::string_view text) const;

  // Takes the filters of `next`. A `regexp_filter` that is too long or does not compile is
  // logged and leaves the expression in force: `next` then takes over `regexp_filter` and
  // `regexp_accept` from `current`, so `next` is what is really applied.
  void Apply(CollectorConfig& next, const CollectorConfig& current);

 private:
  struct Compiled;

  mutable std::mutex mutex_;
  std::vector<std::string> permitted_;
  std::vector<std::string> blocked_;
  bool accept_ = true;
  std::shared_ptr<const Compiled> expression_;  // null: no expression active

  std::atomic<bool> active_{false};
  std::atomic<std::uint8_t> default_priority_{135};
  std::atomic<std::uint8_t> max_severity_{7};
};

}  // namespace core
