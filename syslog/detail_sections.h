#pragma once
// Cursor helpers shared by the parser sections; no other folder includes this file.
//
// Rules every section keeps: (1) a section reads only the cursor (the message part) and never
// reads past it; (2) SetField and Append may reallocate the text buffer, so no section keeps a
// pointer or string_view into the buffer across them: it keeps offsets and takes a fresh view
// (Cursor::View) afterwards; (3) consuming the whole cursor leaves the null part.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "syslog/message.h"

namespace syslog::parser::detail {

constexpr bool IsWhitespace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The cursor at the time a section starts: where it lies in the buffer and how long it is.
// Positions passed to its members are relative to the cursor's first byte.
class Cursor {
 public:
  explicit Cursor(Message& msg) : msg_(msg) {
    const std::string_view rest = msg.View(msg.message);
    begin_ = rest.empty() ? 0 : static_cast<std::size_t>(rest.data() - msg.text.data());
    size_ = rest.size();
  }

  std::size_t Size() const { return size_; }
  // The cursor's bytes, valid until the next SetField or Append.
  std::string_view View() const { return std::string_view(msg_.text).substr(begin_, size_); }
  // The part of the cursor bytes [pos, pos + len); the null part when len is 0.
  MessagePart Part(std::size_t pos, std::size_t len) const {
    if (len == 0) return kNullPart;
    return {static_cast<std::uint32_t>(begin_ + pos), static_cast<std::uint32_t>(len)};
  }
  // Moves the message's cursor (and this view of it) n bytes forward.
  void Consume(std::size_t n) {
    if (n > size_) n = size_;
    begin_ += n;
    size_ -= n;
    msg_.message = Part(0, size_);
  }

 private:
  Message& msg_;
  std::size_t begin_ = 0;
  std::size_t size_ = 0;
};

// A field whose name is fixed when the section is made: the key is computed once.
struct FixedName {
  std::string_view name;
  std::uint64_t key;
  void Set(Message& msg, MessagePart value) const { msg.SetField(key, name, value); }
};
constexpr FixedName Named(std::string_view name) { return {name, FieldKey(name)}; }

}  // namespace syslog::parser::detail
