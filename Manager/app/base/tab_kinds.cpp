/*
 * Keeps one maker slot per tab kind in a single static array indexed by the enum's value;
 * registering overwrites a slot, and the lookups read it.
 */
#include "Manager/app/base/tab_kinds.h"

#include <array>
#include <cstddef>

namespace {

// Sized from the last enumerator, so kReports must stay last.
constexpr std::size_t kKinds = static_cast<std::size_t>(TabKind::kReports) + 1;

std::array<TabMaker, kKinds>& Makers() {
  static std::array<TabMaker, kKinds> makers;
  return makers;
}

}  // namespace

wxDEFINE_EVENT(EVT_BRD_TAB_USER_CLOSE, wxCommandEvent);

void RegisterTabKind(TabKind kind, TabMaker maker) {
  Makers()[static_cast<std::size_t>(kind)] = std::move(maker);
}

bool IsTabKindRegistered(TabKind kind) {
  return static_cast<bool>(Makers()[static_cast<std::size_t>(kind)]);
}

const TabMaker& TabKindMaker(TabKind kind) { return Makers()[static_cast<std::size_t>(kind)]; }
