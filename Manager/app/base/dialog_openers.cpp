/*
 * Reaches main-window commands through the console's table, looked up anew on each call.
 */
#include "Manager/app/base/dialog_openers.h"

#include "Manager/app/base/command_table.h"
#include "Manager/app/base/console.h"

RowButton CommandOpenerButton(int id, std::string caption, int command, bool link) {
  IConsole* app = GetConsole();
  // Has is asked once, here; later registrations leave this value unchanged.
  return RowButton{id, std::move(caption), link, app != nullptr && app->Commands().Has(command)};
}

bool RunCommandOpener(int command) {
  IConsole* app = GetConsole();
  return app != nullptr && app->Commands().Run(command);
}
