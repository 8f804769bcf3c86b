#pragma once
// An originator (a sender of syslog messages) as stored in the Originators table of the
// storage index, and the short form that lists of originator names use.

#include <cstdint>
#include <string>

namespace strg {

struct Originator {
  std::int64_t index = -1;   // the row's Indx, stored with every message of the originator
  std::int64_t parser = -1;  // id of the originator's parser; never checked against Parsers
  std::int64_t stamp = -1;   // the row's Changes value when it was read
  std::string id;            // the sender identity the collector registered, e.g. its address
  std::string name;
  bool enabled = true;
  bool valid = true;  // current copy; not stored in the index
  std::string description;

  friend bool operator==(const Originator&, const Originator&) = default;
};

struct OriginatorIdName {
  std::int64_t index = -1;
  std::string id;
  std::string name;
};

}  // namespace strg
