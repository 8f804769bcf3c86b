#pragma once
// What a connection transition asks the window side to show. The transitions themselves
// (ManagerImpl::AttachLocal, ConnectRemote, StartRemoteSession, AttachStorageFolder,
// ReopenStorage, Detach) run without windows; they collect their boxes and error dialogs as
// notices in the order the user is to see them, and the application shows them.

#include <string>
#include <vector>

namespace console {

struct Notice {
  enum class Kind {
    kErrorDialog,  // the error message dialog: title, message, support keyword
    kErrorBox,     // a message box with the error icon: caption, message
    kInfoBox,      // a message box with the information icon
    kWarningBox,   // a message box with the warning icon
  };
  Kind kind = Kind::kErrorDialog;
  std::string title;    // the dialog's title or the box's caption
  std::string message;  // "\r\n" line breaks
  std::string keyword;  // the error dialog's support keyword ("BRD_ERR_...")
};

using Notices = std::vector<Notice>;

}  // namespace console
