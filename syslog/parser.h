#pragma once
// syslog::Parser: a parser definition compiled against one enclosure (see parser_compiler.h).
// Shared by the enclosure's parser cache and the current-parser slot; read-only once built,
// except `valid`, which the enclosure clears when the parsers' change counter moves.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace syslog {

class Context;
struct Message;

struct Parser {
  // One section: reads the message at its cursor, sets fields, and returns false to stop the
  // sections after it.
  using Section = std::function<bool(Message&)>;

  std::shared_ptr<Context> context;  // compiled from the definition's context; never null
  std::int64_t stamp = -1;           // the definition's change stamp
  std::string name;
  bool valid = true;
  std::vector<Section> sections;
};

}  // namespace syslog
