#pragma once
// One line of a service log file as the console's log tabs show it. The services write
// "L,yyyy-mm-ddThh:mm:ss+hh:mm,[Tag] message" (level letter T, D, I, W, E or C).

#include <string>
#include <string_view>

namespace logs {

// Texts are well-formed UTF-8: invalid bytes of the line become U+FFFD.
struct Record {
  char level = 0;       // the line's first byte
  std::string time;     // the line's 25 bytes from the third on, a blank between date and time
  std::string tag;      // the bracketed component, may be empty
  std::string message;  // never empty
};

// Fills `record` from a line without its line break; false when the line is not of that form
// (the record may then be partly filled: callers drop it).
bool ParseLine(std::string_view line, Record& record);

}  // namespace logs
