#pragma once
// The texts and names of the view preset list, without any window: the name a new preset or a
// copy is offered under, and the cells of one row.

#include <cstddef>
#include <string>
#include <vector>

#include "options/preset.h"

class IFormatter;

namespace console {

// The most presets the list lets the user create or duplicate.
inline constexpr std::size_t kMaxViewPresets = 20;

// "Preset N": N after the largest plain number a name "Preset N" carries (1 when none does;
// "Preset 05" and "Preset 3a" carry none).
std::string NewPresetName(const std::vector<std::string>& names);
// "`name` - copy N", N found the same way among `names`.
std::string DuplicatePresetName(const std::string& name, const std::vector<std::string>& names);

// The five cells of a row: name, time range, filter mark ("✔" when the filter differs from
// the default one, else "—"), view layout as stored ("—" when none), description.
struct PresetCells {
  std::string name;
  std::string range;
  std::string filter;
  std::string layout;
  std::string description;
};
PresetCells MakePresetCells(const view::Preset& preset, const IFormatter& formatter);

// The question before deleting the preset `name`.
std::string DeletePresetQuestion(const std::string& name);

}  // namespace console
