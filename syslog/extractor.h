#pragma once
// syslog::Extractor: a regular expression whose named groups "(?<name>...)" become message
// fields. The named groups are those the engine that compiled the pattern lists (so a
// lookbehind "(?<=" is a lookbehind), and a putter per named group remembers, by position,
// what to do with a match: the n-th named group's putter receives capturing group n, so every
// other grouping in a pattern must be non-capturing.
// Immutable after construction; Apply only reads it, so one extractor may be shared by many
// holders, used by one thread at a time per message.

#include "core/regex_engine.h"

#include <cstdint>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "syslog/message.h"

namespace syslog {

class Extractor {
 public:
  // The longest pattern that is kept, counted without its group names ("(?<name>" counts as
  // "(").
  static constexpr std::size_t kMaxPattern = 16384;
  // The longest message part that is searched: one pathological text must not stall a worker.
  static constexpr std::size_t kMaxSubject = 65536;

  // What one named group does with its match.
  struct Putter {
    enum class Kind { Ignore, Message, Field };
    Kind kind = Kind::Ignore;
    std::uint64_t key = 0;  // FieldKey(name), computed once
    std::string name;

    void operator()(Message& msg, MessagePart part, std::string_view prefix) const;
  };

  // Never fails: an empty pattern gives no expression and no error; a pattern that is too long
  // or does not compile gives no expression, no putters and the reason in Error().
  explicit Extractor(std::string_view pattern);
  ~Extractor();
  Extractor(Extractor&&) noexcept;
  Extractor& operator=(Extractor&&) noexcept;

  // Appends the putter for a group name: "" ignores the match, "MESSAGE" replaces the message
  // part (the cursor), anything else sets the field of that name.
  void AddPutter(std::string_view group_name);

  // Searches the message part of `msg` and sets a field for every named group that took part
  // in the first match with a non-empty text; each name is preceded by `prefix`. Does nothing
  // without an expression or putters, or when the message part is empty or longer than
  // kMaxSubject; an engine failure during the search counts as no match.
  void Apply(Message& msg, std::string_view prefix) const;

  bool HasExpression() const { return expression_.has_value(); }
  // Empty when compiled (or when the pattern was empty), else why it was not.
  const std::string& Error() const { return error_; }
  const std::vector<Putter>& Putters() const { return putters_; }

 private:
  std::optional<core::Regex> expression_;
  std::string error_;
  std::vector<Putter> putters_;
};

}  // namespace syslog
