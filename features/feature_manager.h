#pragma once
// feature::Manager: keeps the running features in step with the feature files ("<id>.json" and
// any name that starts with the id) of the feature configuration folder. Each Apply compares
// every file's text, and the accounts, with what it applied last: unchanged features keep
// running, changed ones are stopped and configured again (or created), features whose files are
// gone or inactive are stopped and released; one whose file is gone is stopped for good (what
// it could have sent again is named as possibly lost). A feature that fails to start is written
// back into its file with "suspended": true so that it is not retried at every reload.
//
// Rules: (1) one mutex guards everything; Apply holds it through every stop, configure and
// write-back, so StatusJson waits for a whole apply; (2) feature workers never take it;
// (3) StopAll takes the features out under the lock and stops them after releasing it;
// (4) ChangeStopped holds the lock from the stop through the change to the new configure, so no
// Apply in between starts the feature on the old position.

#include <optional>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/fwd.hpp>
#include <boost/system/result.hpp>

#include "features/start_refusal.h"
#include "features/profiles.h"

namespace strg {
class Index;
}

namespace feature {

class FeatureIntf;

class Manager {
 public:
  // `index` is not owned; it outlives the manager and is handed to every feature.
  explicit Manager(strg::Index& index);
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Brings the features in line with the folder and `profiles`. The error (a system error) is
  // that the folder could not be listed: nothing new was applied then. A feature that fails to
  // start, or whose configuring throws, is suspended; the others are applied all the same.
  boost::system::result<void> Apply(const Profiles& profiles);
  // Runs `change`, file work on feature `id` (its state, its configuration), while that feature
  // does not run: a running feature is stopped first (its worker saves its position on the
  // way), then configured again from its file as Apply would, with the accounts of the last
  // Apply. So a position the change writes is where it continues, not one its worker saves
  // over it. A feature that does not run is left to the next Apply. Returns what `change`
  // returned; any thread but a feature worker's.
  // With `for_good` the change removes the feature's files: it is stopped for good
  // (FeatureIntf::StopForGood), so its worker saves no position after the removal and what it
  // could have sent again is named as possibly lost.
  boost::system::result<void> ChangeStopped(
      std::int64_t id, const std::function<boost::system::result<void>()>& change,
      bool for_good = false);
  // Stops and releases every feature and forgets what was applied. Never fails.
  void StopAll();
  // The features' status records (error texts included) in ascending id order.
  boost::json::array StatusArray();
  // The same as JSON text; "[]" without features.
  std::string StatusJson();

  // A new feature of the file's "kind"; null for a kind this server does not know.
  std::shared_ptr<FeatureIntf> Create(std::int64_t id, const boost::json::value& file);

  // The id a feature file's name gives (leading digits of the name without its last
  // extension); 0 or less: not a feature file.
  static std::int64_t IdOfFileName(const std::string& file_name);

  // Whether `kind` is a "kind" this server makes features of; `list` receives them as
  // "WF, SE, ..." when not null.
  static bool KnownKind(std::string_view kind, std::string* list = nullptr);
  // Reads a feature file with the readers a feature of its kind applies it with (the common
  // part, and the kind's "exp" section), the result unused: with a ReadNotes open, each key
  // they do not take is noted.
  static void ReadDocument(const boost::json::value& file);
  // What the start of the feature of `file` refuses of its "exp" section, when the file asks
  // it to run (active, not suspended); nothing when it would start or is not to run.
  static std::optional<StartRefusal> StartRefusalOf(const boost::json::value& file,
                                                    const Profiles& profiles);

 private:
  // Apply's work, under the lock.
  boost::system::result<void> ApplyLocked(const Profiles& profiles);

  // The state file of feature `id`, whose configuration file is gone: what its last stop kept
  // as unread by its destination is named as possibly lost (`why` says how it went), and the
  // file is removed.
  static void RemoveGoneState(std::int64_t id, std::string_view why);
  // At the first apply: the state files, there since before the start, of features that have
  // no configuration file (`listed`: the ids that have one).
  void SweepGoneStates(const std::vector<std::int64_t>& listed);

  struct Entry {
    std::shared_ptr<FeatureIntf> feature;
    std::string kind;
  };

  strg::Index& index_;
  std::mutex mutex_;
  std::map<std::int64_t, Entry> features_;
  std::map<std::int64_t, std::string> applied_;
  Profiles profiles_;
  const std::filesystem::file_time_type started_;
  bool swept_ = false;
};

}  // namespace feature
