#pragma once
// feature::FeatureIntf: what the feature manager sees of a feature: configure, restart, status
// and stop. The manager owns features through shared pointers and calls Configure, Restart and
// Stop from one thread at a time; StatusJson may come from any thread.

#include <cstdint>
#include <filesystem>

#include <boost/json/fwd.hpp>

namespace strg {
class Index;
}

namespace feature {

struct Profiles;

class FeatureIntf {
 public:
  // `state_folder`: the folder of the position files; this feature's is "<id>.json" there.
  // `index` is not owned and outlives the feature.
  FeatureIntf(std::int64_t id, const std::filesystem::path& state_folder, strg::Index& index)
      : id_(id), state_path_(state_folder / (std::to_string(id) + ".json")), index_(index) {}
  virtual ~FeatureIntf() = default;
  FeatureIntf(const FeatureIntf&) = delete;
  FeatureIntf& operator=(const FeatureIntf&) = delete;

  // Applies a feature file (its JSON value); false when the feature could not be started (it is
  // then suspended, with the reason in "em"). No worker may be running.
  virtual bool Configure(const boost::json::value& file, const Profiles& profiles) = 0;
  // Stops the worker, keeping the exporter, and configures again.
  virtual bool Restart(const boost::json::value& file, const Profiles& profiles) = 0;
  // The status record {"n","k","s","c","lc","x","e","r","et","el","nt"} and "em" when asked.
  virtual boost::json::object StatusJson(bool with_error) = 0;
  // Stops and joins the worker (which flushes and saves on its way out) and drops the exporter.
  virtual void Stop() = 0;
  // Stop of a feature whose file is gone: nothing it holds goes again, so what its exporter
  // handed over and could still have sent again is named as possibly lost.
  virtual void StopForGood() = 0;

  std::int64_t Id() const { return id_; }
  const std::filesystem::path& StatePath() const { return state_path_; }

 protected:
  const std::int64_t id_;
  const std::filesystem::path state_path_;
  strg::Index& index_;
};

}  // namespace feature
