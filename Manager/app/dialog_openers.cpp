/*
 * Connects dialog buttons to the console's commands by number; with no console application, the
 * button's last field and the run's result are false.
 */
#include "Manager/app/dialog_openers.h"

#include "Manager/app/tarvik_manager.h"

RowButton CommandOpenerButton(int id, std::string caption, int command, bool link) {
  TarvikManager* app = GetConsoleApp();
  return RowButton{id, std::move(caption), link, app != nullptr && app->Commands().Has(command)};
}

bool RunCommandOpener(int command) {
  TarvikManager* app = GetConsoleApp();
  return app != nullptr && app->Commands().Run(command);
}
