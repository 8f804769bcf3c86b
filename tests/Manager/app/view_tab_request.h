#pragma once
// What the console tests give the New View Tab command: a layout of one message column, and
// the request for the whole storage in it, confirmed as it comes.

#include <functional>

#include "Manager/app/viewer/view_request_dlg.h"
#include "Manager/shell/interfaces.h"
#include "options/layout.h"
#include "options/tab.h"
#include "tests/Manager/app/ui_test_util.h"

namespace brd_test {

// Stores the layout "Messages": one column, the message text. False when it was refused.
inline bool AddMessagesLayout() {
  view::Layout layout;
  layout.name = "Messages";
  layout.columns.push_back({"Message", "{MESSAGE}", 400});
  return static_cast<bool>(App().GetInterface<IViewLayouts>().AddViewLayout(layout));
}

// Sets the request to the whole storage in the layout "Messages", with no automatic refresh;
// `more` changes it further.
inline void RequestWholeStorage(CViewRequestDlg& request,
                                const std::function<void(view::Tab&)>& more = {}) {
  view::Tab tab = request.GetTab();
  tab.layout_name = "Messages";
  tab.range.type = 4;  // the whole storage
  tab.auto_refresh = 0;
  if (more) more(tab);
  request.SetTab(tab);
}

}  // namespace brd_test
