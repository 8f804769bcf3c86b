#pragma once
// What some of the main window's commands decide before any window is involved: whether the
// storage location changed across its dialog, and which viewer tab a new tab or a view preset
// opens. The windows only run the dialogs and show the outcome. UI thread only.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/system/error_code.hpp>

#include "Manager/shell/interfaces.h"
#include "options/tab.h"

namespace console {

// What the error dialog of a failed service command shows: the text of `message_id` (when not
// 0) and a blank line, then for a remote server's refusal ("http" 403) the note that the account
// may not control the collector with the advice to ask an administrator, else the error's text.
struct CommandErrorText {
  std::string message;
  std::vector<std::string> recommendations;
};
CommandErrorText ComposeCommandError(int message_id, const boost::system::error_code& ec);

// The location counts as unchanged when both queries gave folders equal as paths, or both
// failed with equal error codes; anything else is a change.
bool StorageLocationChanged(const Result<std::filesystem::path>& before,
                            const Result<std::filesystem::path>& after);

// "Syslog Storage Location...": in local mode only, runs `run_dialog` between two queries of
// the storage folder and answers whether the location changed (the caller then disconnects).
// Outside local mode nothing runs and the answer is false.
bool RunStorageLocationChange(IManager& manager, IServer& server,
                              const std::function<void()>& run_dialog);

// The installed layout a new viewer tab starts with on a fresh installation (its name sorts
// first among the installed layouts, so the request dialog picks it while no layout is stored),
// and the one a viewer tab without a layout of its own falls back to.
inline constexpr char kDefaultLayoutName[] = "Default";

// Gives a stored viewer tab that has no layout to show one. A tab that names its layout (a
// record of an earlier version) gets that layout while it exists, stored or installed ("#" and
// the name); a tab whose layout has no columns, or names a layout that is gone, gets the
// installed default layout. The tab then carries its layout and names none. True when `tab`
// changed; a tab that carries columns already stays as it is, and so does a tab without a
// layout when the default layout is not installed either.
bool GiveTabALayout(view::Tab& tab, IViewLayouts& layouts);

// "View/Search Messages...": the last request when one is stored, else a default tab, named
// uniquely.
view::Tab ComposeNewViewTab(IViewTabs& tabs);

// A preset command's outcome: nothing (its index is not in the list), the preset's load error,
// or the tab to open.
struct PresetTab {
  std::optional<view::Tab> tab;
  boost::system::error_code error;
};

// The tab of the preset at `index` of `preset_names` (the names the View/Search popup showed
// when it last opened): the last request (else a default tab) with the preset's range, filter,
// row limit, order, refresh and scrolling, its layout when it names one, the request's
// description, and a unique name made from the preset's.
PresetTab ComposePresetTab(IViewTabs& tabs, IViewPresets& presets,
                           const std::vector<std::string>& preset_names, int index);

}  // namespace console
