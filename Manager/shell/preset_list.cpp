/*
 * Builds the preset list's texts from string resources and the caller's data, keeping no state.
 * Both name builders end their prefix in a space and let NextTabNumber choose the number that
 * follows.
 */
#include "Manager/shell/preset_list.h"

#include "Manager/common/res_strings.h"
#include "Manager/common/time_range.h"
#include "Manager/shell/view_tabs_impl.h"

namespace console {

std::string NewPresetName(const std::vector<std::string>& names) {
  const std::string prefix = LoadResString(10601) + " ";
  return prefix + std::to_string(NextTabNumber(prefix, names));
}

std::string DuplicatePresetName(const std::string& name, const std::vector<std::string>& names) {
  // The whole name goes into the prefix, so copying "A - copy 1" starts a series of its own: "A -
  // copy 1 - copy 1".
  const std::string prefix = name + " - " + LoadResString(31037) + " ";
  return prefix + std::to_string(NextTabNumber(prefix, names));
}

PresetCells MakePresetCells(const view::Preset& preset, const IFormatter& formatter) {
  const std::string dash = LoadResString(31075);
  PresetCells cells;
  cells.name = preset.name;
  cells.range = FormatRangeCaption(preset.range, formatter);
  // Compared with a default-constructed rule set, so any differing rule shows the mark.
  cells.filter = preset.filter == strg::FilterRules{} ? dash : "\xE2\x9C\x94";
  cells.layout = preset.layout.empty() ? dash : preset.layout;
  cells.description = preset.description;
  return cells;
}

std::string DeletePresetQuestion(const std::string& name) {
  return LoadResString(31036) + "\r\n\r\n" + LoadResString(10601) + ": " + name;
}

}  // namespace console
