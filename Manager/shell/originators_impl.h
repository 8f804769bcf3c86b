#pragma once
// OriginatorsImpl: the console's originators (IOriginators) over the session. The open storage
// index first (local mode, or a storage folder opened for viewing, where writes fail with 30);
// else a remote session: one management API request per call; else 22. No state of its own.
// UI thread only.

#include <vector>

#include "Manager/shell/interfaces.h"
#include "Manager/shell/session.h"

class OriginatorsImpl : public IOriginators {
 public:
  template <class T>
  using Result = console::Result<T>;
  using Counter = console::Counter;
  using ItemId = console::ItemId;

  explicit OriginatorsImpl(console::Session& session) : session_(session) {}

  bool CanEditOriginators() override;
  Result<ItemId> AddOriginator(const strg::Originator& originator) override;
  Result<void> EditOriginator(const strg::Originator& originator) override;
  // Remotely an empty list goes to the server as it is, which refuses it.
  Result<void> SetParserForOriginators(ItemId parser_id,
                                       const std::vector<ItemId>& originators) override;
  Result<void> EnableOriginators(bool enabled, const std::vector<ItemId>& originators) override;
  // Also takes the originator out of every group.
  Result<void> DeleteOriginator(ItemId index) override;
  // Remotely `out` is cleared first and holds the list only when the counter changed;
  // locally an unchanged counter leaves it as it was.
  Result<Counter> LoadOriginators(Counter known, std::vector<strg::Originator>& out) override;
  Result<Counter> EnumOrigIdNames(Counter known, std::vector<strg::OriginatorIdName>& out) override;

 private:
  console::Session& session_;
};
