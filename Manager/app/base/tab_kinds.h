#pragma once
// The kinds of tab the main window holds, and the registry through which each console area
// makes its tab's window. The shell opens every tab through this registry; a kind whose area
// has not registered a maker is not opened (its command does nothing). UI thread only.

#include <functional>

#include <wx/event.h>

#include "options/tab.h"

class wxWindow;

enum class TabKind {
  kGeneral,       // the server's status, the first tab while connected
  kCollectorLog,  // the collector's diagnostic records
  kServerLog,     // the server's diagnostic records
  kStorage,       // the storage's hours and counters
  kViewer,        // one stored view of messages (several may be open)
  kReports,       // the report history
};

// Makes the tab's window as a child of `parent` (the tab client). `tab` is the stored view of a
// viewer tab and null for the other kinds. A null result opens no tab.
using TabMaker = std::function<wxWindow*(wxWindow* parent, const view::Tab* tab)>;

// Registers (or with an empty maker, removes) the maker of a kind.
void RegisterTabKind(TabKind kind, TabMaker maker);
bool IsTabKindRegistered(TabKind kind);
// The maker of a kind; empty when none is registered.
const TabMaker& TabKindMaker(TabKind kind);

// Sent to a tab's window when the user closes that tab from its tab, before the window is
// destroyed; closing the tabs of a connection or the program sends nothing.
wxDECLARE_EVENT(EVT_BRD_TAB_USER_CLOSE, wxCommandEvent);
