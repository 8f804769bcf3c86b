/*
 * Collects, per thread, the keys that readers ask for and those they pass over, each named by a
 * JSON pointer. The noting functions reach the innermost open ReadNotes through a thread-local
 * pointer and return at once when there is none. ReadPlace objects push and pop the parts of the
 * current place, from which a bare key gets its full pointer. The remaining functions turn
 * pointers, key kinds and values into words for a person.
 */
#include "core/read_notes.h"

#include <boost/json.hpp>
#include <fmt/format.h>

namespace core {

namespace json = boost::json;

namespace {

// Each ReadNotes puts back the pointer it found, so they must close in the reverse order of
// opening.
thread_local ReadNotes* open_notes = nullptr;

// One part of a JSON pointer: "~" and "/" escaped.
std::string PointerPart(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  for (char c : key) {
    // One pass over the source, so the "~" of an escape just written is not escaped again: "a/b~c"
    // becomes "a~1b~0c".
    if (c == '~') out += "~0";
    else if (c == '/') out += "~1";
    else out += c;
  }
  return out;
}

}  // namespace

struct ReadNotesAccess {
  static std::string Pointer(const ReadNotes& n, std::string_view key) {
    std::string out;
    // Parts were escaped before they were pushed; only `key` still needs it.
    for (const std::string& part : n.place_) out += "/" + part;
    // An empty key names the place itself: "/ui" inside "ui", but "/" at the top, which NoteHere
    // has to turn into the empty pointer.
    if (!key.empty() || n.place_.empty()) out += "/" + PointerPart(key);
    return out;
  }
  static void Note(ReadNotes& n, std::string pointer, std::string_view why) {
    n.notes_.push_back(ReadNote{std::move(pointer), std::string(why)});
  }
  static void Ask(ReadNotes& n, KeyAsked key) { n.keys_.push_back(std::move(key)); }
  static void Push(ReadNotes& n, std::string part) { n.place_.push_back(std::move(part)); }
  static void Pop(ReadNotes& n) {
    if (!n.place_.empty()) n.place_.pop_back();
  }
};

ReadNotes::ReadNotes() : outer_(open_notes) { open_notes = this; }

ReadNotes::~ReadNotes() { open_notes = outer_; }

bool Noting() noexcept { return open_notes != nullptr; }

void NoteKey(std::string_view key, std::string_view why) {
  if (open_notes == nullptr) return;
  ReadNotesAccess::Note(*open_notes, ReadNotesAccess::Pointer(*open_notes, key), why);
}

void NoteHere(std::string_view why) {
  if (open_notes == nullptr) return;
  std::string pointer = ReadNotesAccess::Pointer(*open_notes, {});
  // In a JSON pointer "/" means a member with an empty name; the whole value is the empty pointer.
  if (pointer == "/") pointer.clear();
  ReadNotesAccess::Note(*open_notes, std::move(pointer), why);
}

void NoteWrongKey(std::string_view key, KeyKind kind, const json::value& value,
                  std::optional<std::int64_t> low, std::optional<std::int64_t> high) {
  // NoteKey checks this too, but only after both texts would have been built.
  if (open_notes == nullptr) return;
  NoteKey(key, KeyKindText(kind, low, high) + " is required; it is " + ValueKindText(value) +
                   ".");
}

void AskKey(std::string_view key, KeyKind kind, std::optional<std::int64_t> low,
            std::optional<std::int64_t> high) {
  if (open_notes == nullptr) return;
  ReadNotesAccess::Ask(*open_notes,
                       KeyAsked{ReadNotesAccess::Pointer(*open_notes, key), kind, low, high});
}

ReadPlace::ReadPlace(std::string_view key) {
  if (open_notes == nullptr) return;
  ReadNotesAccess::Push(*open_notes, PointerPart(key));
  pushed_ = true;
}

ReadPlace::ReadPlace(std::size_t index) {
  if (open_notes == nullptr) return;
  ReadNotesAccess::Push(*open_notes, std::to_string(index));
  pushed_ = true;
}

ReadPlace::~ReadPlace() {
  // `pushed_` keeps a place made with no notes open from popping a part it did not add. The pop
  // goes to whichever ReadNotes is open now, so places and ReadNotes must nest strictly.
  if (pushed_ && open_notes != nullptr) ReadNotesAccess::Pop(*open_notes);
}

std::string PointerAsPath(std::string_view pointer) {
  std::string out;
  std::size_t at = 0;
  // Parts are split before they are unescaped, so a "~1" inside a name does not end it.
  while (at < pointer.size() && pointer[at] == '/') {
    std::size_t end = pointer.find('/', at + 1);
    if (end == std::string_view::npos) end = pointer.size();
    std::string part;
    for (std::size_t i = at + 1; i < end; ++i) {
      if (pointer[i] == '~' && i + 1 < end) {
        part += pointer[i + 1] == '1' ? '/' : '~';
        ++i;
      } else {
        part += pointer[i];
      }
    }
    // A pointer does not tell an index from a member named in digits, so a part of digits alone
    // gets brackets.
    const bool index = !part.empty() && part.find_first_not_of("0123456789") == std::string::npos;
    if (index) out += "[" + part + "]";
    else out += (out.empty() ? "" : ".") + part;
    at = end;
  }
  return out;
}

std::string KeyKindText(KeyKind kind, std::optional<std::int64_t> low,
                        std::optional<std::int64_t> high) {
  std::string range;
  // Only the two whole-number kinds use this text; the others ignore the bounds.
  if (low && high)
    range = " from " + std::to_string(*low) + " to " + std::to_string(*high);
  else if (low)
    range = " of at least " + std::to_string(*low);
  else if (high)
    range = " of at most " + std::to_string(*high);
  switch (kind) {
    case KeyKind::kText:
      return "a text";
    case KeyKind::kBool:
      return "true or false";
    case KeyKind::kInteger:
      return "a whole number" + range;
    case KeyKind::kObject:
      return "an object";
    case KeyKind::kTextList:
      return "an array of texts";
    case KeyKind::kIntegerList:
      return "an array of whole numbers" + range;
    case KeyKind::kRecordList:
      return "an array of objects";
    case KeyKind::kArray:
      return "an array";
    case KeyKind::kTextOrObject:
      return "a text or an object";
    case KeyKind::kTextOrInteger:
      return "a text or a whole number";
  }
  // Reached only by a value that is no enumerator; with no default case, compilers can warn about
  // a kind left out above.
  return "a value";
}

std::string ValueKindText(const json::value& value) {
  switch (value.kind()) {
    case json::kind::null:
      return "null";
    case json::kind::bool_:
      return value.get_bool() ? "true" : "false";
    case json::kind::int64:
      return std::to_string(value.get_int64());
    case json::kind::uint64:
      return std::to_string(value.get_uint64());
    case json::kind::double_:
    {
      // As written, 50.0 and not the library's 5E1, so the sender sees the value it sent.
      std::string text = fmt::format("{}", value.get_double());
      // A point, an exponent or the "n" of "inf" and "nan" already marks a non-integer. Without
      // the added ".0", a refused 50.0 would read like the whole number 50.
      if (text.find_first_of(".en") == std::string::npos) text += ".0";
      return "the number " + text;
    }
    case json::kind::string:  // never shown: it may be a password sent in the wrong key
      return value.get_string().empty() ? "an empty text" : "a text";
    case json::kind::array:
      return "an array";
    case json::kind::object:
      return "an object";
  }
  return "a value";
}

}  // namespace core
