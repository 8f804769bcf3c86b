/*
 * Keeps originator ids and their indexes in memory, together with the change counter they belong
 * to. Reload brings the map up to date from the index, while the Follow overloads take in the
 * collector's own writes without a reread, as long as no other change came between.
 */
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
    ++reads_;
    counter_ = *counter;
    const auto enabled =
        std::count_if(map_.begin(), map_.end(), [](const auto& e) { return e.second != -1; });
    spdlog::debug("[Storage] {}/{} originator(s) are registered.", enabled, map_.size());
  }
  // Set after a failure too, so it tells when a reload was last tried, not when one last
  // succeeded.
  last_reload_ = now_seconds;
}

bool OriginatorMap::Follow(const strg::OriginatorWrite& write) {
  // With the counter at 5, a write from 5 to 6 is followed, but one from 6 to 7 means a change was
  // missed. A false return alters nothing.
  if (counter_ < 0 || write.counter_before != counter_) return false;
  counter_ = write.counter_after;
  return true;
}

bool OriginatorMap::Follow(const strg::OriginatorWrite& write, const std::string& id,
                           std::int64_t index) {
  if (!Follow(write)) return false;
  map_.emplace(id, index);  // a new originator is enabled
  return true;
}

bool OriginatorMap::Follow(const strg::OriginatorWrite& write,
                           const std::vector<std::pair<std::string, std::string>>& request) {
  if (!Follow(write)) return false;
  // Only the request entries listed in done are added, matched by their position.
  for (const auto& [position, index] : write.done) map_.emplace(request[position].first, index);
  return true;
}

void OriginatorMap::Clear() {
  map_.clear();
  // A negative counter makes Follow refuse until a reload has succeeded; reads_ keeps counting
  // across storages.
  counter_ = -1;
  last_reload_ = 0;
}

}  // namespace core
