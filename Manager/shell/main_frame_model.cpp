/*
 * Turns the connection mode into what the main window shows, using fixed tables of toolbars, icon
 * aliases and popup ids. For the toolbars, the mode is read once into a FrameState, and the layout
 * is then computed from that alone, without further queries. A popup takes two steps: its
 * questions are gathered into a PopupAnswers, through the interfaces or over a forked connection,
 * and the item list is built from these answers and the manager's present mode. Both ways of
 * asking fill the same struct, so the slow part can run on another thread while the items are
 * still built on the UI thread.
 */
#include "Manager/shell/main_frame_model.h"

#include <algorithm>

#include <boost/json.hpp>

#include "Manager/common/res_strings.h"
#include "Manager/shell/item_access.h"
#include "Manager/shell/shell_detail.h"
#include "core/text.h"

namespace console {
namespace {

// The toolbars and their buttons, in order: id, caption, tooltip, popup, begins a group.
const std::vector<Toolbar>& ToolbarTable() {
  // The rows must stand in the order of the ToolbarId values, because GetToolbar uses the id as an
  // index. The table is static and constant, so the button pointers that ShownButtons hands out
  // outlive the layout they came from.
  static const std::vector<Toolbar> table = {
      {ToolbarId::kGeneral,
       "General Toolbar",
       11150,
       {{208, 11151, 11152}, {351, 11153, 11154}, {209, 11155, 11156}}},
      {ToolbarId::kServer,
       "Server Toolbar",
       11000,
       {{217, 11001, 11002},
        {249, 11003, 11004},
        {258, 11018, 11019, true},
        {252, 11007, 11008, true},
        {254, 11011, 11012},
        {419, 11061, 11678, true}}},
      {ToolbarId::kStorage,
       "Storage Toolbar",
       11050,
       {{329, 11050, 11058, true},
        {4927, 11050, 11030},
        {4925, 11050, 21523, true},
        {251, 31000, 11056},
        {213, 11053, 11054},
        {212, 11051, 11052},
        {357, 11061, 11062, true}}},
      {ToolbarId::kMessages,
       "Messages Toolbar",
       11250,
       {{206, 11251, 11252, true, true},
        {231, 11253, 11254},
        {211, 11255, 11256, true, true},
        {207, 11257, 11258}}},
  };
  return table;
}

struct IconAlias {
  int command;
  int icon;
};

// Commands that show another command's icon, or a picture numbered apart from the commands.
constexpr IconAlias kIconTable[] = {
    {400, 200}, {412, 200}, {401, 201}, {258, 217}, {402, 202}, {259, 202},
    {419, 357}, {219, 378}, {418, 379}, {220, 203}, {4925, 329}, {4927, 329},
    {218, 218}, {403, 356}, {404, 205}, {231, 231}, {211, 344}, {5854, 319},
};

// Holds the ids of the buttons flagged as popups in the toolbar table, plus 405, the submenu item
// made by CollectorItems. A new popup button needs its flag there, its id here and a case in
// PopupItems.
constexpr int kPopupCommands[] = {252, 405, 258, 329, 4925, 357, 419, 206, 211};

PopupItem Item(int id, std::uint32_t caption, std::uint32_t tooltip = 0,
               bool begins_group = false) {
  PopupItem item;
  item.id = id;
  item.caption = LoadResString(caption);
  if (tooltip != 0) item.tooltip = LoadResString(tooltip);
  item.begins_group = begins_group;
  return item;
}

// Items 402 and 407 are there whatever was answered; what stands between them depends on the
// answers, and an unanswered right counts as no. With the right granted, running true and the
// start type unanswered, the result is 402, 401, 407.
std::vector<PopupItem> CollectorItems(const PopupAnswers& answers) {
  std::vector<PopupItem> items;
  items.push_back(Item(402, 11039, 11040));
  if (answers.can_control.value_or(false)) {
    if (answers.running) {
      items.push_back(*answers.running ? Item(401, 11014, 0, true) : Item(400, 11013, 0, true));
    }
    if (answers.manual) {
      const bool manual = *answers.manual;
      PopupItem startup;
      startup.id = 405;
      startup.caption = LoadResString(11015) + ": " + LoadResString(manual ? 11044 : 11043);
      startup.submenu.push_back(manual ? Item(411, 11045) : Item(410, 11046));
      items.push_back(std::move(startup));
    }
  }
  items.push_back(Item(407, 11022, 11023, true));
  return items;
}

std::vector<PopupItem> ViewSearchItems(const PopupAnswers& answers, Names& preset_names) {
  std::vector<PopupItem> items;
  PopupItem view = Item(404, 11259, 11260);
  view.is_default = true;
  items.push_back(std::move(view));
  if (answers.preset_names) {
    // Takes the full list, even beyond the shown limit, and an answered empty list clears the
    // caller's old names.
    preset_names = *answers.preset_names;
    const std::size_t shown = std::min(preset_names.size(), kMaxPresetItems);
    for (std::size_t i = 0; i < shown; ++i) {
      PopupItem preset;
      // The id minus 600 is the index into preset_names, so 603 stands for preset_names[3]. With
      // 25 names the ids end at 619.
      preset.id = 600 + static_cast<int>(i);
      preset.caption = LoadResString(10601) + ": " + preset_names[i];
      items.push_back(std::move(preset));
    }
  }
  items.push_back(Item(403, 11261, 11262, true));
  return items;
}

}  // namespace

std::span<const Toolbar> Toolbars() { return ToolbarTable(); }

const Toolbar& GetToolbar(ToolbarId id) { return ToolbarTable()[static_cast<std::size_t>(id)]; }

bool IsPopupCommand(int id) {
  return std::find(std::begin(kPopupCommands), std::end(kPopupCommands), id) !=
         std::end(kPopupCommands);
}

// One lookup, not repeated on its result: 400 gives 200, while 249 has no row and gives 249.
int IconOf(int command) {
  for (const IconAlias& alias : kIconTable)
    if (alias.command == command) return alias.icon;
  return command;
}

FrameState ReadFrameState(IManager& manager) {
  FrameState state;
  state.server_installed = manager.IsServerInstalled();
  state.disconnected = manager.IsDisconnected();
  state.online = manager.IsOnline();
  state.local = manager.IsLocal();
  state.readable = manager.CanReadMessages();
  return state;
}

bool FrameLayout::ButtonShown(int id) const {
  return std::find(buttons.begin(), buttons.end(), id) != buttons.end();
}

std::vector<const ToolbarButton*> FrameLayout::ShownButtons(ToolbarId id) const {
  std::vector<const ToolbarButton*> shown;
  // A hidden page ends here, before any button is looked at.
  if (!PageShown(id)) return shown;
  for (const ToolbarButton& button : GetToolbar(id).buttons)
    if (ButtonShown(button.id)) shown.push_back(&button);
  return shown;
}

// With a default FrameState (disconnected, no server installed) the General, Server and Storage
// pages are shown, and the buttons are 208, 351, 209, 249 and 329.
FrameLayout MakeFrameLayout(const FrameState& s) {
  FrameLayout layout;
  layout.pages[static_cast<std::size_t>(ToolbarId::kGeneral)] = true;
  // When neither flag is set the page is hidden, and the loop below then skips its buttons.
  layout.pages[static_cast<std::size_t>(ToolbarId::kServer)] = s.disconnected || s.online;
  layout.pages[static_cast<std::size_t>(ToolbarId::kStorage)] = true;
  layout.pages[static_cast<std::size_t>(ToolbarId::kMessages)] = s.readable;
  layout.storage_tooltip = s.readable ? 11060 : 11058;
  // Set in every mode, also online, when neither of the two buttons is shown.
  layout.default_server_button = s.server_installed ? 217 : 249;

  // A button added to the toolbar table stays hidden until its id gets a case here.
  auto shown = [&s](int id) {
    switch (id) {
      case 208: case 351: case 209: return true;
      case 217: return !s.online && s.server_installed;
      case 249: return !s.online;
      case 258: case 252: case 254: case 419: return s.online;
      case 329: return !s.online;
      // In local mode this command has no button of its own; the 4925 popup offers it instead.
      case 4927: return s.online && !s.local;
      case 4925: return s.local;
      case 251: case 213: case 212: case 357: return s.readable;
      case 206: case 231: case 211: return true;  // the page itself follows `readable`
      default: return false;                      // 207 (Export) is always hidden
    }
  };
  for (const Toolbar& toolbar : ToolbarTable()) {
    if (!layout.PageShown(toolbar.id)) continue;
    for (const ToolbarButton& button : toolbar.buttons)
      if (shown(button.id)) layout.buttons.push_back(button.id);
  }
  return layout;
}

FrameLayout MakeFrameLayout(IManager& manager) { return MakeFrameLayout(ReadFrameState(manager)); }

// These ids must match the branches of AskPopup and AskRemotePopup, which return empty answers for
// any other popup.
bool PopupAsksServer(int popup) { return popup == 252 || popup == 206; }

PopupAnswers AskPopup(int popup, ICollector* collector, IViewPresets* presets) {
  PopupAnswers answers;
  if (popup == 252 && collector != nullptr) {
    answers.can_control = collector->CanControlCollector();
    // Without the right the two state queries are skipped, since CollectorItems would not use
    // their answers. With it, each may fail alone and leaves only its own items out.
    if (*answers.can_control) {
      if (auto running = collector->IsCollectorRunning()) answers.running = *running;
      if (auto manual = collector->IsCollectorStartupManual()) answers.manual = *manual;
    }
  }
  if (popup == 206 && presets != nullptr) {
    if (auto names = presets->EnumViewPresetNames()) answers.preset_names = std::move(*names);
  }
  return answers;
}

PopupAnswers AskRemotePopup(int popup, RemoteConnection& remote) {
  namespace json = boost::json;
  PopupAnswers answers;
  if (popup == 252) {
    // The same questions as the session's: OPTIONS for the right, then one state read.
    auto bits = remote.GetAllowedMethods("collector-state");
    // A failed request is stored as false rather than left empty; CollectorItems treats both
    // alike.
    answers.can_control = bits && (*bits & kAllowPut) != 0;
    if (!*answers.can_control) return answers;
    auto text = remote.Get("collector-state");
    if (!text) return answers;
    auto reply = detail::ParseBody(*text);
    if (!reply || !reply->is_object()) return answers;
    const json::object& state = reply->get_object();
    // The two members are checked separately, so one that is absent or of the wrong type leaves
    // the other usable. Any startup string but "manual" gives false.
    if (const json::value* v = state.if_contains("running"); v != nullptr && v->is_bool())
      answers.running = v->get_bool();
    if (const json::value* v = state.if_contains("startup"); v != nullptr && v->is_string())
      answers.manual = v->get_string() == "manual";
  }
  if (popup == 206) {
    auto text = remote.Get("view-preset-names");
    if (!text) return answers;
    auto reply = detail::ParseListBody(*text, true);
    if (!reply) return answers;
    Names names;
    for (const json::value& e : reply->get_array()) {
      // A list with anything but names is no answer, as the session's own read fails on it.
      if (!e.is_string()) return answers;
      names.emplace_back(e.get_string());
    }
    // The order decides which presets appear, since ViewSearchItems lists only the first
    // kMaxPresetItems names and numbers them by position.
    std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
      return core::CompareUtf16Units(a, b) < 0;
    });
    answers.preset_names = std::move(names);
  }
  return answers;
}

// Asks on the calling thread and returns once the answers are in. A caller holding answers from
// AskRemotePopup passes them to the other overload.
std::vector<PopupItem> PopupItems(int popup, IManager& manager, ICollector* collector,
                                  IViewPresets* presets, Names& preset_names) {
  return PopupItems(popup, manager, AskPopup(popup, collector, presets), preset_names);
}

// Only popups 252 and 206 use the answers; the rest depend on the manager's mode at this moment or
// are fixed.
std::vector<PopupItem> PopupItems(int popup, IManager& manager, const PopupAnswers& answers,
                                  Names& preset_names) {
  std::vector<PopupItem> items;
  switch (popup) {
    case 329:
      if (manager.CanReadMessages())
        items.push_back(Item(204, 11059, 11060));
      else
        items.push_back(Item(203, 11057, 11058));
      break;
    case 4925:
      items.push_back(Item(220, 21554, 21557));
      items.push_back(Item(4927, 21550, 11030));
      items.push_back(Item(4926, 21502, 21500, true));
      break;
    case 252:
      items = CollectorItems(answers);
      break;
    case 206:
      items = ViewSearchItems(answers, preset_names);
      break;
    case 357:
      items.push_back(Item(358, 11063, 11064));
      items.push_back(Item(360, 11067, 11068, true));
      items.push_back(Item(361, 11071, 11072, true));
      items.push_back(Item(362, 11069, 11070));
      break;
    case 258:
      // The service query only where its answer matters: in local mode.
      if (manager.IsLocal() && manager.IsServerStopped()) items.push_back(Item(412, 11032));
      items.push_back(Item(259, 11024, 11025, true));
      items.push_back(Item(210, 11028, 11029));
      items.push_back(Item(260, 11026, 11027, true));
      items.push_back(Item(218, 11005, 11006, true));
      break;
    case 419:
      items.push_back(Item(219, 11048, 11049));
      items.push_back(Item(418, 11650, 11651));
      break;
    case 211:
      // The three conditions are independent, so this popup can hold any number of items from none
      // to three.
      if (manager.IsStorageOpen()) items.push_back(Item(5850, 22000, 22001));
      if (manager.IsOnline()) items.push_back(Item(5849, 22002, 22003));
      if (manager.CanReadMessages()) items.push_back(Item(5854, 22004, 22005, true));
      break;
    // An unknown id yields an empty list, as does 405, whose items already came inside popup 252.
    default:
      break;
  }
  return items;
}

}  // namespace console
