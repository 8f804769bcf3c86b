#pragma once
// The commands of the main window's toolbars and popups. Each console area registers the
// commands it handles here, by id; the main window enables exactly the commands that have a
// handler, so a command whose window is not there yet shows disabled instead of doing nothing.
// UI thread only.

#include <functional>
#include <map>

class CommandTable {
 public:
  // The handler gets the id it was run for (one handler may serve a range of ids).
  using Handler = std::function<void(int id)>;

  // Registers `handler` for `id`, replacing an earlier one.
  void Add(int id, Handler handler);
  // Registers `handler` for every id from `first` to `last`, both included.
  void AddRange(int first, int last, const Handler& handler);
  void Remove(int id);

  bool Has(int id) const;
  // Runs the handler of `id`; false when the id has none.
  bool Run(int id) const;

 private:
  std::map<int, Handler> m_handlers;
};
