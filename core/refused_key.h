#pragma once
// The key whose number a configuration reader refused, so that the error line that fails the
// file can name it. A reader fills the key's JSON pointer below the object it was given; each
// caller that handed it a part of the document puts that part's place in front.

#include <string>
#include <string_view>

namespace core {

struct RefusedKey {
  std::string pointer;  // "/collector/max_config_backups" once the callers have prefixed it
  std::string reason;   // "5.5 is not a whole number this key can hold"

  bool empty() const noexcept { return pointer.empty(); }
  // Puts the place of the part a reader was given in front of the pointer.
  void Prefix(std::string_view place) { pointer.insert(0, place); }
  // "POINTER: REASON"
  std::string Text() const { return pointer + ": " + reason; }
};

}  // namespace core
