#pragma once
// What the window side does for the console's own operations (IManager, IReports): the error
// box of a failed save, the size of a window named by the caller, the Save-as question and the
// opening of a document. Every hook may be empty: without them the operations still read and
// write their files, and show, ask and open nothing. UI thread only.

#include <boost/system/result.hpp>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "Manager/common/window_sizes.h"
#include "Manager/shell/progress_text.h"

struct DesktopHooks {
  // Shows the error box: title, message and support keyword ("BRD_ERR_...").
  std::function<void(const std::string& title, const std::string& message,
                     const std::string& keyword)>
      error_box;
  // The client size of the window with this name; nothing when there is none.
  std::function<std::optional<WindowSize>(const std::string& window)> client_size;
  // Gives the window with this name the client size.
  std::function<void(const std::string& window, WindowSize size)> set_client_size;
  // Asks where to save a file, proposing the file name `name`; nothing when the user cancels.
  std::function<std::optional<std::filesystem::path>(const std::string& name)> save_as;
  // Opens a document in the desktop's application for its kind.
  std::function<boost::system::result<void>(const std::filesystem::path& file)> open_document;
  // Runs a sliced worker (true: call again) in the modal progress dialog with the caption and
  // help topic, until the worker returns false or the user stops it. Without this hook the
  // worker runs to its end without a window.
  std::function<void(const std::string& title, const std::string& help_topic,
                     const std::function<bool(Progress&)>& worker)>
      run_progress;
};

// What open_document does in the console: the desktop's opener ("xdg-open") started detached
// on `file`, never the file itself run as a program. The opener's start error.
boost::system::result<void> OpenWithDesktop(const std::filesystem::path& file);
