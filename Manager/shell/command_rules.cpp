/*
 * Turns what the manager, server, tab, layout and preset interfaces answer into plain values that
 * a window can show or act on. Nothing is kept between calls, so each function works only from its
 * arguments and fresh queries. A tab from ComposePresetTab may carry a layout name beside the
 * columns of the last request; GiveTabALayout looks at the name first, so the preset's layout wins
 * when it is resolved.
 */
#include "Manager/shell/command_rules.h"

#include <algorithm>
#include <cstdint>
#include <system_error>

#include "Manager/RemoteConnection/remote_connection.h"
#include "Manager/common/res_strings.h"

namespace fs = std::filesystem;

namespace console {

CommandErrorText ComposeCommandError(int message_id, const boost::system::error_code& ec) {
  CommandErrorText text;
  if (message_id != 0) text.message = LoadResString(message_id) + "\r\n\r\n";
  // Category and value are tested together, since 403 in another category is a different error and
  // keeps its own text.
  if (ec.category() == HttpCategory() && ec.value() == 403) {
    text.message += LoadResString(11073);
    text.recommendations.push_back(LoadResString(11074));
  } else {
    text.message += ec.message();
  }
  return text;
}

bool StorageLocationChanged(const Result<fs::path>& before, const Result<fs::path>& after) {
  // Past this test both queries succeeded or both failed, so reading either value or error below
  // is valid.
  if (before.has_value() != after.has_value()) return true;
  if (!before) return before.error() != after.error();
  // Equal as paths: "/a/./b/" and "/a/b" name one location.
  auto normal = [](const fs::path& p) {
    fs::path n = p.lexically_normal();
    // Normalising "/a/./b/" leaves "/a/b/", whose filename is empty, and the parent step makes it
    // "/a/b". The root "/" has no relative part and stays whole. Symbolic links are not resolved.
    if (!n.has_filename() && n.has_relative_path()) n = n.parent_path();
    return n;
  };
  return normal(*before) != normal(*after);
}

bool RunStorageLocationChange(IManager& manager, IServer& server,
                              const std::function<void()>& run_dialog) {
  if (!manager.IsLocal()) return false;
  const Result<fs::path> before = server.GetStorageDir();
  // The second query follows at once, so the callback must return only after the new location is
  // stored.
  if (run_dialog) run_dialog();
  const Result<fs::path> after = server.GetStorageDir();
  return StorageLocationChanged(before, after);
}

bool GiveTabALayout(view::Tab& tab, IViewLayouts& layouts) {
  if (!tab.layout_name.empty()) {
    const bool installed = tab.layout_name.front() == '#';
    Result<view::Layout> named = installed
                                     ? layouts.LoadInstalledViewLayout(tab.layout_name.substr(1))
                                     : layouts.LoadViewLayout(tab.layout_name);
    if (named && !named->columns.empty()) {
      tab.layout = std::move(*named);
      tab.layout_name.clear();
      return true;
    }
  } else if (!tab.layout.columns.empty()) {
    return false;
  }
  // Reached without a usable layout. If the default fails too, the tab is left untouched, its
  // layout name included.
  Result<view::Layout> fallback = layouts.LoadInstalledViewLayout(kDefaultLayoutName);
  if (!fallback || fallback->columns.empty()) return false;
  tab.layout = std::move(*fallback);
  tab.layout_name.clear();
  return true;
}

view::Tab ComposeNewViewTab(IViewTabs& tabs) {
  view::Tab tab;
  if (std::optional<view::Tab> last = tabs.LoadLastRequest()) tab = std::move(*last);
  tab.name = tabs.MakeUniqueTabName({});
  return tab;
}

PresetTab ComposePresetTab(IViewTabs& tabs, IViewPresets& presets,
                           const std::vector<std::string>& preset_names, int index) {
  PresetTab outcome;
  if (index < 0 || static_cast<std::size_t>(index) >= preset_names.size()) return outcome;
  const std::string& name = preset_names[static_cast<std::size_t>(index)];
  if (name.empty()) return outcome;
  Result<view::Preset> preset = presets.LoadViewPreset(name);
  if (!preset) {
    outcome.error = preset.error();
    return outcome;
  }
  view::Tab tab;
  if (std::optional<view::Tab> last = tabs.LoadLastRequest()) tab = std::move(*last);
  tab.range = preset->range;
  tab.filter = preset->filter;
  tab.max_rows = preset->max_rows;
  tab.ascending = preset->ascending;
  // The preset reader keeps auto_refresh within 32 bits; a preset built in memory may not.
  tab.auto_refresh = static_cast<std::int64_t>(
      std::min<std::uint64_t>(preset->auto_refresh, UINT32_MAX));
  tab.autoscroll = preset->autoscroll;
  // Without a layout in the preset, the last request's layout and layout name remain.
  if (!preset->layout.empty()) tab.layout_name = preset->layout;
  tab.name = tabs.MakeUniqueTabName(preset->name);
  outcome.tab = std::move(tab);
  return outcome;
}

}  // namespace console
