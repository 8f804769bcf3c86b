#pragma once
// Ids of objects that are named by their creation time (features, viewer tabs): 100-ns ticks
// since 1970-01-01 UTC. The clock alone can give two creations the same tick, or go back, so
// every id comes from one process-wide generator that hands out max(now, last + 1). Any thread.

#include <cstdint>
#include <string>

namespace core {

// A new id, strictly greater than every id this process handed out before.
std::int64_t NewObjectId();

// The reply of a newly added object: {"id":N}, N in decimal without white space.
std::string IdReplyText(std::int64_t id);

}  // namespace core
