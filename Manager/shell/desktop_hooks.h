#pragma once
// What the window side does for the console's own operations (IManager): the error box of a
// failed save, and the size of a window named by the caller. Every hook may be empty: without
// them the operations still read and write their files, and show nothing. UI thread only.

#include <functional>
#include <optional>
#include <string>

#include "Manager/common/window_sizes.h"

struct DesktopHooks {
  // Shows the error box: title, message and support keyword ("BRD_ERR_...").
  std::function<void(const std::string& title, const std::string& message,
                     const std::string& keyword)>
      error_box;
  // The client size of the window with this name; nothing when there is none.
  std::function<std::optional<WindowSize>(const std::string& window)> client_size;
  // Gives the window with this name the client size.
  std::function<void(const std::string& window, WindowSize size)> set_client_size;
};
