#pragma once
// core::OriginatorMap: originator ids to their index in storage7.index, following the index's
// Originators change counter. Used only on the buffer's consumer thread (and by the storage
// open and close, which run while the consumer is stopped).

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "storage/index_impl.h"

namespace strg {
class CollectorIndex;
struct OriginatorWrite;
}

namespace core {

class OriginatorMap {
 public:
  // The index of `id`: -1 when the originator is disabled, nothing when it is unknown.
  std::optional<std::int64_t> Find(const std::string& id) const;

  // Rereads the originators when the index's counter moved; a failure is logged and keeps the
  // map. Either way the attempt time becomes `now_seconds`.
  void Reload(strg::CollectorIndex& index, std::int64_t now_seconds);
  // Takes in a write of the collector's own: true when the write was the table's only change
  // since the map was loaded, so the map now matches the index again (with `id` added at
  // `index` for a registration); false when the caller must reload.
  bool Follow(const strg::OriginatorWrite& write);
  bool Follow(const strg::OriginatorWrite& write, const std::string& id, std::int64_t index);
  // The same for RegisterOriginators of `request` (id, name).
  bool Follow(const strg::OriginatorWrite& write,
              const std::vector<std::pair<std::string, std::string>>& request);
  // How often the originator rows were read (reloads that found the counter moved).
  std::uint64_t Reads() const { return reads_; }

  // Empty map, counter -1, no reload yet: the state while no storage is open.
  void Clear();

  std::int64_t Counter() const { return counter_; }
  std::int64_t LastReload() const { return last_reload_; }
  std::size_t Size() const { return map_.size(); }

 private:
  strg::OriginatorIndexMap map_;
  std::int64_t counter_ = -1;
  std::int64_t last_reload_ = 0;  // seconds since 1970
  std::uint64_t reads_ = 0;
};

}  // namespace core
