#pragma once
// What the main window shows, without any window: its four toolbars (General, Server,
// Storage, Messages) with their buttons, which of them the current connection mode shows, and
// the items of the eight popups, made anew each time one opens. The window (CMainFrame) draws
// what this says; the rules are tested here without a display. Command ids are the stable
// numbers of the main window's commands (Manager/app/base/command_ids.h names them).
// UI thread only (the popups ask the interfaces), except AskRemotePopup.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Manager/RemoteConnection/remote_connection.h"
#include "Manager/shell/interfaces.h"

namespace console {

// The toolbars in their order on the window.
enum class ToolbarId { kGeneral = 0, kServer = 1, kStorage = 2, kMessages = 3 };
inline constexpr std::size_t kToolbarCount = 4;

struct ToolbarButton {
  int id = 0;
  std::uint32_t caption = 0;  // string-table ids
  std::uint32_t tooltip = 0;  // tooltip and description
  bool popup = false;         // opens a popup instead of running a command
  bool begins_group = false;
};

struct Toolbar {
  ToolbarId id;
  const char* name;           // "General Toolbar", ...
  std::uint32_t caption = 0;  // the tab's caption (string-table id)
  std::vector<ToolbarButton> buttons;
};

// The four toolbars in order, with every button each may show.
std::span<const Toolbar> Toolbars();
const Toolbar& GetToolbar(ToolbarId id);

// The ids whose buttons open a popup (and the collector's start-type submenu): they have no
// command handler of their own and stay enabled so that they can open.
bool IsPopupCommand(int id);

// The icon of a command: the icon of another command (or a picture of its own number) where
// the icon table says so, else the command's own id.
int IconOf(int command);

// The mode questions the layout depends on, asked once.
struct FrameState {
  bool server_installed = false;
  bool disconnected = true;
  bool online = false;    // local, or remote with a live session
  bool local = false;
  bool readable = false;  // messages can be read (an open storage or a remote session)
};
FrameState ReadFrameState(IManager& manager);

// What the window shows in one mode.
struct FrameLayout {
  std::array<bool, kToolbarCount> pages{};  // by ToolbarId
  std::vector<int> buttons;                 // the shown buttons of every shown page, in order
  std::uint32_t storage_tooltip = 0;        // of button 329: 11060 when readable, else 11058
  int default_server_button = 0;            // 217 with the server installed, else 249

  bool PageShown(ToolbarId id) const { return pages[static_cast<std::size_t>(id)]; }
  bool ButtonShown(int id) const;
  // The shown buttons of one toolbar, in its order (empty when the page is hidden).
  std::vector<const ToolbarButton*> ShownButtons(ToolbarId id) const;
};
FrameLayout MakeFrameLayout(const FrameState& state);
FrameLayout MakeFrameLayout(IManager& manager);

struct PopupItem {
  int id = 0;
  std::string caption;
  std::string tooltip;  // tooltip and description; empty for none
  bool begins_group = false;
  bool is_default = false;
  std::vector<PopupItem> submenu;  // a submenu item (405) holds its items here
};

// What the server answered for a popup: the Collector popup's state (252) and the View/Search
// popup's preset names (206). An unanswered question is empty.
struct PopupAnswers {
  std::optional<bool> can_control;  // the collector's service may be started and stopped
  std::optional<bool> running;
  std::optional<bool> manual;  // the collector's start type is manual
  std::optional<Names> preset_names;
};

// Whether popup `popup` asks the server anything when it opens (252 and 206).
bool PopupAsksServer(int popup);
// The questions of popup `popup` through the interfaces (null ones left unasked).
PopupAnswers AskPopup(int popup, ICollector* collector, IViewPresets* presets);
// The same questions over `remote`, a fork of the session's connection, for a thread of its
// own: a failed request leaves its answer empty and ends no session.
PopupAnswers AskRemotePopup(int popup, RemoteConnection& remote);

// The items of popup `popup` (329, 4925, 252, 206, 357, 258, 419 or 211; any other id has
// none) as the mode is now, with the server's answers given; `preset_names` takes the names of
// a View/Search popup whose names are answered, else it is left alone.
std::vector<PopupItem> PopupItems(int popup, IManager& manager, const PopupAnswers& answers,
                                  Names& preset_names);
// The items of popup `popup` (329, 4925, 252, 206, 357, 258, 419 or 211; any other id has
// none) as the mode is now. A query that fails (collector state or start type, preset names)
// leaves its items out. A null `collector` or `presets` counts as a failed query. The
// View/Search popup (206) replaces `preset_names` with every preset name and lists the first
// 20 as commands 600 to 619; `preset_names` is left alone by every other popup and by a failed
// name query.
std::vector<PopupItem> PopupItems(int popup, IManager& manager, ICollector* collector,
                                  IViewPresets* presets, Names& preset_names);

// The number of presets the View/Search popup lists (commands 600 to 600 + 19).
inline constexpr std::size_t kMaxPresetItems = 20;

}  // namespace console
