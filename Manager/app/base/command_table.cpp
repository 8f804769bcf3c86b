/*
 * Keeps at most one handler per command id in a map, which registering, asking and running all
 * look up by id.
 */
#include "Manager/app/base/command_table.h"

#include <utility>

void CommandTable::Add(int id, Handler handler) {
  // An empty handler is dropped and an earlier one stays, so Run finds only callable handlers.
  if (handler) m_handlers[id] = std::move(handler);
}

void CommandTable::AddRange(int first, int last, const Handler& handler) {
  for (int id = first; id <= last; ++id) Add(id, handler);
}

void CommandTable::Remove(int id) { m_handlers.erase(id); }

bool CommandTable::Has(int id) const { return m_handlers.count(id) != 0; }

bool CommandTable::Run(int id) const {
  const auto it = m_handlers.find(id);
  if (it == m_handlers.end()) return false;
  // A copy: the handler may replace its own registration while it runs.
  const Handler handler = it->second;
  handler(id);
  return true;
}
