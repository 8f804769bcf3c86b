#pragma once
// The file work behind the feature resources of the management API. A feature is two files
// named by its id in decimal with ".json": its configuration in the feature configuration
// folder and its state in the feature store folder. Nothing here calls a running feature: the
// directory watcher of the configuration folder reloads the features, and a feature reads its
// state when it starts. No locks: two changes of one feature race and the last write wins.
// Any thread.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string_view>

#include <boost/json/fwd.hpp>
#include <boost/system/result.hpp>

#include "features/feature_cfg.h"

namespace core {

// "ID.json" in `folder`.
std::filesystem::path FeatureFile(const std::filesystem::path& folder, std::int64_t id);

// Writes the compact text of `document` as a new feature's file in `folder` and returns its id,
// a new object id (server/object_ids.h). The file is created new: an existing file of the id,
// which another process may have made, is never replaced; the next id is tried instead. With
// `mark_start`, a feature that runs at once (see MarkFeatureStart) first gets a new state file
// that starts it at this moment.
boost::system::result<std::int64_t> AddFeature(const std::filesystem::path& folder,
                                               const boost::json::value& document,
                                               bool mark_start = false);

// A feature starts where its state file says; one without a position would start whenever the
// server gets to it, after messages that came in meanwhile. So when `config` runs (its
// "active" is true and its "suspended" false) and the feature's state holds no "ll", the state
// gets "ll" = now - 1 (a new file, or the other members kept): the feature exports everything
// from the moment it was created or activated. A state that holds "ll", or cannot be read or
// parsed, is left as it is. Call it before the configuration is written.
boost::system::result<void> MarkFeatureStart(std::int64_t id, const boost::json::value& config);

// Writes the compact text of `document` to the feature's file in `folder`, created or replaced.
boost::system::result<void> WriteFeatureFile(const std::filesystem::path& folder, std::int64_t id,
                                             const boost::json::value& document);

// Adds to `features` every configuration of `folder` whose entry name (without its last
// extension) starts with a number n > 0 and whose file "n.json" holds a JSON object. Unreadable
// and broken files are skipped; the first entry of a number wins. A folder that cannot be
// listed is the result; a failure while listing it is thrown as a filesystem error.
boost::system::result<void> EnumFeatures(const std::filesystem::path& folder,
                                         std::map<std::int64_t, feature::Cfg>& features);

// Sets "suspended" to true in the feature's configuration. A configuration that is valid JSON
// but not an object is left as it is, with success.
boost::system::result<void> SuspendFeature(std::int64_t id);

// Sets "suspended" to false in the feature's configuration, after changing the state file when
// `from` has a value: a time "YYYY-MM-DDTHH:MM:SS" (UTC) makes the state {"ll": t - 1} in
// microseconds, so the feature starts with the first message at or after t; an empty text
// removes "ll" from an existing state, so it continues at "fit" or at the current time. A time
// that does not parse, or a configuration (or, for the empty text, a state) that is not an
// object, is error 22. The state is always written before the configuration; a feature that
// then runs without a position gets the current time as its start (MarkFeatureStart).
boost::system::result<void> ResumeFeature(std::int64_t id,
                                          std::optional<std::string_view> from);
// Whether `text` is a time ResumeFeature takes ("YYYY-MM-DDTHH:MM:SS").
bool IsFeatureResumeTime(std::string_view text);
// True when the feature manager runs a feature of this configuration ("active" true,
// "suspended" false).
bool FeatureRuns(const boost::json::value& config);
// A resume time after the present: the feature would pass over every message until then.
bool IsFutureResumeTime(std::string_view text);

}  // namespace core
