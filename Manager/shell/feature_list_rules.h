#pragma once
// The rules of the features list, apart from its window: the name a new feature gets, the
// document each kind starts from, the texts of a row, which buttons and menu entries are offered
// for the selection, and the resume menu. Headless; any thread.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/value.hpp>

#include "features/feature_cfg.h"

namespace console {

// The six kinds a feature can be created as, in the order of the add menu, with their menu
// commands.
struct FeatureKindEntry {
  const char* kind;
  int command;
  std::uint32_t text;  // the menu text's string id
};
const std::vector<FeatureKindEntry>& FeatureKinds();

// "Feature " (the word and one space): new features are named with it and a number.
std::string FeatureNamePrefix();

// The number after the highest "Feature N" among `names` (1 when there is none); a number
// that cannot grow any further is given again.
std::int32_t NextFeatureNumber(const std::vector<std::string>& names);

// The document a new feature of `kind` starts from, named `name`; null for a kind not in
// FeatureKinds().
boost::json::value NewFeatureTemplate(const std::string& kind, const std::string& name);

// The texts of a row in column order: group ("Active" or "Inactive"), state, name, type and
// description.
struct FeatureRowTexts {
  std::string group;
  std::string state;
  std::string name;
  std::string type;
  std::string description;
};
FeatureRowTexts FeatureRow(const feature::Cfg& cfg, const std::string& kind_name);

// What the list offers for its selection.
struct FeatureListState {
  bool edit_right = false;
  bool suspend_right = false;
  // The selected feature's stored flags; none when nothing is selected.
  std::optional<feature::Cfg> selected;
};
struct FeatureButtons {
  bool add = false;
  bool open = false;
  bool remove = false;
  bool suspend = false;
  bool resume = false;
};
// A feature stored as suspended offers Resume (never Suspend) whether it is active or not: a
// Suspend that could change nothing is not offered.
FeatureButtons FeatureButtonState(const FeatureListState& state);

// The resume menu: with a saved position the feature may also continue where it stopped.
struct FeatureMenuEntry {
  int command = 0;  // 0: a separator
  std::string text;
};
std::vector<FeatureMenuEntry> FeatureResumeMenu(bool has_saved_position);

// What a resume command sends as `from`: none for "from the suspension time", the empty text
// for "from now"; the date and time command asks first and is not handled here.
std::optional<std::string> FeatureResumeFrom(int command);

// What the date and time command sends as `from`: the server reads it as UTC, the user picks
// the time of this machine's zone, so `picked` ("%FT%T", e.g. "2025-03-05T19:04:09", as the
// date and time dialog gives it) is turned into the same instant in UTC, again "%FT%T". A time
// the clock passes twice (the hour of the change back from summer time) is taken as the C
// library's mktime takes it. None for a text that is not such a date and time.
std::optional<std::string> FeatureResumeFromLocal(const std::string& picked);

// The question before deleting the feature `name`.
std::string DeleteFeatureQuestion(const std::string& name);

// Commands of the list's buttons and menus.
inline constexpr int kCmdFeatureSuspend = 3059;
inline constexpr int kCmdFeatureResumeMenu = 3060;
inline constexpr int kCmdResumeFromSuspension = 3067;
inline constexpr int kCmdResumeFromNow = 3068;
inline constexpr int kCmdResumeFromDateTime = 3069;

}  // namespace console
