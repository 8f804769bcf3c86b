#pragma once
// GroupsImpl: the console's originator groups (IGroups) over the session. Remote first: one
// management API request per call; else the open storage index (a storage folder opened for
// viewing lists groups, its writes fail with 30); else 22. No state of its own. UI thread only.

#include <vector>

#include "Manager/shell/interfaces.h"
#include "Manager/shell/session.h"

class GroupsImpl : public IGroups {
 public:
  template <class T>
  using Result = console::Result<T>;
  using Counter = console::Counter;
  using ItemId = console::ItemId;

  explicit GroupsImpl(console::Session& session) : session_(session) {}

  bool CanEditGroups() override;
  Result<ItemId> AddGroup(const strg::Group& group) override;
  Result<void> EditGroup(const strg::Group& group) override;
  Result<void> DeleteGroup(ItemId id) override;
  // Remotely `out` holds the list only when the counter changed and is cleared otherwise;
  // locally an unchanged counter leaves it as it was.
  Result<Counter> LoadGroups(Counter known, std::vector<strg::Group>& out) override;
  Result<console::Names> EnumGroupNames() override;

 private:
  console::Session& session_;
};
