#pragma once
// The header of a named blob (field dictionary, field collection or filter list) of the
// storage index.

#include <cstdint>
#include <string>

namespace strg {

struct BlobHeader {
  std::string name;
  std::string description;
  std::int64_t count = 0;  // the writer's number of entries in the content; stored unchanged

  friend bool operator==(const BlobHeader&, const BlobHeader&) = default;
};

}  // namespace strg
