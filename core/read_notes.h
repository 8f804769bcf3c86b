#pragma once
// What the configuration and record readers could not take. Every reader starts from its
// defaults and keeps one for a key that holds another JSON type or a value out of its range:
// right for a file read at start, which a person may have edited by hand. A write through the
// management API is read by the same readers with a ReadNotes open on the thread: then each key a
// reader passes over becomes a note naming its place as a JSON pointer ("/ui/port"), and the
// write is refused at the first note. A ReadNotes also lists every key the readers asked for,
// with the kind of value they take, so that a test can send each one every wrong kind.
// Without a ReadNotes open, noting costs one look at a thread-local pointer. One thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/fwd.hpp>

namespace core {

// The kind of value a reader takes for a key.
enum class KeyKind {
  kText,         // a JSON string
  kBool,         // true or false
  kInteger,      // a whole number (range in KeyAsked)
  kObject,       // an object, read by a reader of its own
  kTextList,     // an array of strings
  kIntegerList,  // an array of whole numbers
  kRecordList,   // an array of objects, each read by a reader of its own
  kArray,        // an array read element by element by the reader itself
  kTextOrObject,   // a name (a text) or the record itself (an object)
  kTextOrInteger,  // a text or a whole number
};

struct ReadNote {
  std::string pointer;  // "/ui/port"; empty for the value read itself
  std::string why;      // "a whole number from 1 to 65535 is required; it is a text."
};

struct KeyAsked {
  std::string pointer;  // "/ui/port"
  KeyKind kind = KeyKind::kText;
  std::optional<std::int64_t> low;   // for kInteger and kIntegerList: the least value taken
  std::optional<std::int64_t> high;  // and the greatest
};

// Opens noting on this thread until destroyed; a ReadNotes opened inside another one collects
// alone and hands the thread back to the outer one when it closes.
class ReadNotes {
 public:
  ReadNotes();
  ~ReadNotes();
  ReadNotes(const ReadNotes&) = delete;
  ReadNotes& operator=(const ReadNotes&) = delete;

  // In the order the readers made them.
  const std::vector<ReadNote>& Notes() const { return notes_; }
  const std::vector<KeyAsked>& Keys() const { return keys_; }

 private:
  friend struct ReadNotesAccess;
  ReadNotes* outer_;
  std::vector<ReadNote> notes_;
  std::vector<KeyAsked> keys_;
  std::vector<std::string> place_;  // the pointer's parts below the body
};

// True while a ReadNotes is open on this thread.
bool Noting() noexcept;

// A key of the current place that is there but that the reader does not take: `why` says what
// it must hold ("a whole number from 1 to 65535 is required; it is a text.").
void NoteKey(std::string_view key, std::string_view why);
// The same for the value at the current place itself (a list element that is not an object).
void NoteHere(std::string_view why);
// A key of the wrong kind: the note says what the reader takes and what `value` is.
void NoteWrongKey(std::string_view key, KeyKind kind, const boost::json::value& value,
                  std::optional<std::int64_t> low = {}, std::optional<std::int64_t> high = {});
// The reader asks for `key` of the current place.
void AskKey(std::string_view key, KeyKind kind, std::optional<std::int64_t> low = {},
            std::optional<std::int64_t> high = {});

// Readers called inside read the value of `key` (or element `index`) of the current place.
class ReadPlace {
 public:
  explicit ReadPlace(std::string_view key);
  explicit ReadPlace(std::size_t index);
  ~ReadPlace();
  ReadPlace(const ReadPlace&) = delete;
  ReadPlace& operator=(const ReadPlace&) = delete;

 private:
  bool pushed_ = false;
};

// The member a pointer names as a person reads it: "/network/0/port" is "network[0].port".
std::string PointerAsPath(std::string_view pointer);

// "a text", "a whole number from 1 to 65535", ...: what a note says a key must hold.
std::string KeyKindText(KeyKind kind, std::optional<std::int64_t> low = {},
                        std::optional<std::int64_t> high = {});
// "a text", "null", "a number with a fraction", ...: what a value is, for a note.
std::string ValueKindText(const boost::json::value& value);

}  // namespace core
