#include "collector/originator_map.h"

#include <algorithm>

#include <spdlog/spdlog.h>

#include "collector/collector_index.h"

namespace core {

std::optional<std::int64_t> OriginatorMap::Find(const std::string& id) const {
  auto it = map_.find(id);
  if (it == map_.end()) return std::nullopt;
  return it->second;
}

void OriginatorMap::Reload(strg::CollectorIndex& index, std::int64_t now_seconds) {
  auto counter = index.ReadOriginatorIndexes(counter_, map_);
  if (!counter) {
    spdlog::error("[Storage] Failed to read syslog originators. Error: {}",
                  counter.error().message());
  } else if (*counter != counter_) {
    counter_ = *counter;
    const auto enabled =
        std::count_if(map_.begin(), map_.end(), [](const auto& e) { return e.second != -1; });
    spdlog::debug("[Storage] {}/{} originator(s) are registered.", enabled, map_.size());
  }
  last_reload_ = now_seconds;
}

void OriginatorMap::Clear() {
  map_.clear();
  counter_ = -1;
  last_reload_ = 0;
}

}  // namespace core
