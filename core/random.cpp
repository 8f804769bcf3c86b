#include "core/random.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace core {
namespace {

// A seed sequence that hands the engine the given words unchanged. std::seed_seq would mix
// them first; this way every state word is a random-device word, and the engine's own seeding
// still applies the rule for an all-zero state (first word set to 0x80000000).
class FullStateSeed {
 public:
  using result_type = std::uint32_t;
  explicit FullStateSeed(const std::array<std::uint32_t, std::mt19937::state_size>& words)
      : words_(words) {}
  template <class It>
  void generate(It begin, It end) const {
    auto word = words_.begin();
    for (; begin != end; ++begin) {
      *begin = *word;
      if (++word == words_.end()) word = words_.begin();
    }
  }

 private:
  const std::array<std::uint32_t, std::mt19937::state_size>& words_;
};

}  // namespace

std::mt19937 MakeRandomEngine() {
  std::random_device device;
  std::array<std::uint32_t, std::mt19937::state_size> words;
  std::generate(words.begin(), words.end(), [&] { return static_cast<std::uint32_t>(device()); });
  FullStateSeed seed(words);
  std::mt19937 engine;
  engine.seed(seed);
  return engine;
}

}  // namespace core
