#pragma once
// syslog::Message: the working form of one stored message while it is parsed, tested and
// printed. Field names and values are parts (offset, length) of the message's own text buffer;
// text that does not occur in the stored message is appended to that buffer, which is therefore
// both the message text and the string pool of its fields.
//
// Invariants: (1) between two loads `text` only grows, so every part handed out stays valid;
// (2) `fields` is sorted by strictly ascending key: at most one entry per key, and of two names
// whose keys collide the one stored first stays; (3) every part lies inside `text` (a part that
// would not fit the 32-bit offsets is never made: the append is refused instead).
// One thread at a time: the thread that owns the enclosure.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace syslog {

// A located part of a message's text buffer. Length 0 is empty whatever the offset; the null
// part (offset 0xFFFFFFFF, length 0) is the canonical empty part.
struct MessagePart {
  static constexpr std::uint32_t kNullOffset = 0xFFFFFFFFu;

  std::uint32_t offset = kNullOffset;
  std::uint32_t length = 0;

  constexpr bool Empty() const { return length == 0; }
  constexpr bool IsNull() const { return offset == kNullOffset && length == 0; }
  friend constexpr bool operator==(MessagePart, MessagePart) = default;
};

inline constexpr MessagePart kNullPart{};

// The key of a field name: FNV-1a 64 over the name's bytes, case-sensitive, no trimming. Every
// place that names a message field computes its key with this one function.
constexpr std::uint64_t FieldKey(std::string_view name) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (char c : name) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ull;
  }
  return hash;
}

struct Message {
  struct Field {
    std::uint64_t key = 0;  // FieldKey(name)
    MessagePart name;
    MessagePart value;
  };

  // The largest buffer the 32-bit parts can address: the null offset is never a real position.
  static constexpr std::size_t kMaxText = MessagePart::kNullOffset - 1;
  // Reset keeps the buffers of the last message for the next only up to these sizes.
  static constexpr std::size_t kKeptText = 1 << 20;
  static constexpr std::size_t kKeptFields = 1024;

  std::string text;           // the stored text (UTF-8), then appended names and values
  std::int64_t time = 0;      // receive time, microseconds since 1970 UTC (the message id)
  MessagePart raw;            // the whole stored text
  MessagePart message;        // the cursor: what no parser section has consumed yet
  std::vector<Field> fields;  // sorted by key, keys unique
  std::uint8_t severity = 7;
  std::uint8_t facility = 23;

  // The bytes of a part: offset 0 stands in for the null offset; a part reaching past the
  // buffer is cut at its end rather than read out of bounds.
  std::string_view View(MessagePart part) const;

  // Appends bytes (which may lie inside `text` itself) and returns where they now lie: the null
  // part for empty bytes, or when the buffer would outgrow the 32-bit parts (nothing appended).
  MessagePart Append(std::string_view bytes);

  // Makes `stored` the current text: raw and cursor cover it all, the field table is emptied
  // (its storage kept up to kKeptFields entries, the text's up to kKeptText bytes or twice the
  // new text), time, severity and facility are set. A text beyond kMaxText is cut.
  void Reset(std::string_view stored, std::int64_t receive_time, std::uint8_t sev,
             std::uint8_t fac);

  // Sets the named field's value, adding the field when missing. `name` may point into `text`.
  // A name whose key is taken by a different name is not stored.
  void SetField(std::uint64_t key, std::string_view name, MessagePart value);
  // Sets the named field to a text that need not occur in the buffer (appended when it differs
  // from the current value); returns the value part (for a colliding name: where the text was
  // appended, though the field is not stored).
  MessagePart SetFieldText(std::uint64_t key, std::string_view name, std::string_view value);
  // Copies the field's value into `out` (replacing it) and returns true; false, with `out`
  // untouched, when the field is not set.
  bool GetField(std::uint64_t key, std::string_view name, std::string& out) const;
  // The field entry for key and name, or null.
  const Field* FindField(std::uint64_t key, std::string_view name) const;
};

}  // namespace syslog
