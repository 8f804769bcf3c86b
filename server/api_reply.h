#pragma once
// Reply texts that several API handlers share.

#include <cstdint>
#include <string>

namespace core {

// {"id":n}: the reply of a POST that added an object, n its new id (or index)
// in decimal.
std::string MakeIdReply(std::int64_t id);

}  // namespace core
