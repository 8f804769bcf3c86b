#pragma once
// The originator of a stored message as the message model keeps it: made by the storage index,
// shared by the caches of the enclosures. Header only, so the storage library can build it
// without depending on the message model's library.

#include <cstdint>
#include <string>

namespace syslog {

struct Originator {
  std::int64_t index = -1;   // the originator's Indx, the number stored with each message
  std::int64_t parser = -1;  // id of the originator's parser
  std::int64_t stamp = -1;   // the row's Changes value when it was read
  std::string id;            // the sender identity the collector assigned
  std::string name;
  bool enabled = false;  // the stored Enabled value is exactly 1
  bool valid = true;     // cleared when the index's originators counter moves
};

}  // namespace syslog
