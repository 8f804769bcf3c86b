#pragma once
// A parser definition as stored in the Parsers table of the storage index.

#include <cstdint>
#include <string>
#include <vector>

#include "storage/context_cfg.h"

namespace strg {

struct Parser {
  struct Section {
    std::string type = "header-rfc";  // a section kind of the parser builder
    std::string params;               // its argument, a JSON text

    friend bool operator==(const Section&, const Section&) = default;
  };

  std::int64_t id = -1;     // -1: not stored yet
  std::int64_t stamp = -1;  // the row's Changes value; never in JSON
  std::vector<Section> sections;
  ContextCfg context;
  std::string name;
  std::string description;
  std::string message_example;

  friend bool operator==(const Parser&, const Parser&) = default;
};

}  // namespace strg
