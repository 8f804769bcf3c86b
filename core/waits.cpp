// The named waits and their test overrides: see waits.h for the rules.

#include "core/waits.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

namespace core {

namespace {

// ProductionWait indexes kWaits by the id's number, so a misplaced row would give a wait another's
// duration: StreamStopQuiet is 7 and must be kWaits[7]. A forgotten row is zero-filled, has id 0
// and fails as well.
constexpr bool InIdOrder() {
  for (std::size_t i = 0; i < kWaits.size(); ++i)
    if (static_cast<std::size_t>(kWaits[i].id) != i) return false;
  return true;
}
static_assert(InIdOrder(), "kWaits lists the waits in the order of WaitId");

// No override can equal this: ParseTestWaits drops negative values and SetWait raises them to 0.
constexpr std::int64_t kNone = -1;

// One slot per wait: the override in milliseconds, or kNone. Filled before the first use by
// ReadEnvironmentOnce.
std::array<std::atomic<std::int64_t>, kWaits.size()> g_overrides;

// Reads BRD_TEST_WAITS into the slots, once per process.
void ReadEnvironmentOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The slots start as 0, which would count as an override of 0 ms, so they are marked empty
    // even when the variable is not set.
    for (auto& slot : g_overrides) slot.store(kNone);
    const char* text = std::getenv(kTestWaitsVariable);
    if (text == nullptr) return;
    for (const auto& [id, ms] : ParseTestWaits(text))
      g_overrides[static_cast<std::size_t>(id)].store(ms.count());
  });
}

}  // namespace

std::chrono::milliseconds Wait(WaitId id) {
  ReadEnvironmentOnce();
  // Loaded once, so a SetWait on another thread cannot slip between the test and the return.
  const std::int64_t ms = g_overrides[static_cast<std::size_t>(id)].load();
  return ms == kNone ? ProductionWait(id) : std::chrono::milliseconds(ms);
}

void SetWait(WaitId id, std::optional<std::chrono::milliseconds> value) {
  // Without this, the first Wait() afterwards would read the environment and overwrite the value
  // stored here.
  ReadEnvironmentOnce();
  g_overrides[static_cast<std::size_t>(id)].store(
      value ? std::max<std::int64_t>(value->count(), 0) : kNone);
}

std::optional<WaitId> FindWait(std::string_view name) {
  for (const WaitInfo& w : kWaits)
    if (w.name == name) return w.id;
  return std::nullopt;
}

std::vector<std::pair<WaitId, std::chrono::milliseconds>> ParseTestWaits(std::string_view text) {
  std::vector<std::pair<WaitId, std::chrono::milliseconds>> out;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    const std::size_t eq = item.find('=');
    if (eq == std::string_view::npos) continue;
    const std::optional<WaitId> id = FindWait(item.substr(0, eq));
    const std::string_view number = item.substr(eq + 1);
    std::int64_t ms = 0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), ms);
    // The number must fill the item: "250ms" stops at "m" and is dropped, as are an empty or
    // overflowing number.
    if (!id || ec != std::errc{} || end != number.data() + number.size() || ms < 0) continue;
    out.emplace_back(*id, std::chrono::milliseconds(ms));
  }
  return out;
}

std::string WaitText(std::chrono::milliseconds wait) {
  // 20000 gives "20 s", 1500 gives "1500 ms" and 0 gives "0 s".
  if (wait.count() % 1000 == 0) return fmt::format("{} s", wait.count() / 1000);
  return fmt::format("{} ms", wait.count());
}

}  // namespace core
