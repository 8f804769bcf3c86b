#pragma once
// ServerFeaturesImpl: the features of the server, read and changed by the feature list and the
// feature editor. Remotely each operation is one request on "feature", "features" or
// "feature-state"; locally it works on the feature files of the data folder through the
// server's own feature routines, and the running server's directory watcher applies a changed
// configuration. The mode is looked up on every call; without a server every operation fails
// with 22 and both access checks say no. No state of its own. UI thread only.

#include <boost/json/fwd.hpp>
#include <cstddef>
#include <map>
#include <optional>
#include <string>

#include "Manager/shell/interfaces.h"

namespace console {
class Session;
}

class ServerFeaturesImpl : public IServerFeatures {
 public:
  // The largest document text a feature may have: a larger configuration file could not be
  // opened again (LoadFeature and the import refuse it).
  static constexpr std::size_t kMaxDocumentBytes = 65536;

  explicit ServerFeaturesImpl(console::Session& session) : session_(session) {}

  bool CanEditFeatures() override;
  bool CanSuspendFeatures() override;
  // A document whose text exceeds kMaxDocumentBytes is refused with 27 before anything is
  // written or sent.
  console::Result<console::ItemId> AddFeature(const boost::json::value& feature) override;
  console::Result<void> EditFeature(console::ItemId id, const boost::json::value& feature) override;
  // Locally the state file first (a missing one is no error), then the configuration file.
  console::Result<void> DeleteFeature(console::ItemId id) override;
  // `out` is replaced on success and left unchanged on any failure.
  console::Result<void> EnumFeatures(std::map<console::ItemId, feature::Cfg>& out) override;
  console::Result<boost::json::value> LoadFeature(console::ItemId id) override;
  console::Result<void> SuspendFeature(console::ItemId id) override;
  console::Result<void> ResumeFeature(console::ItemId id, std::optional<std::string> from) override;
  console::Result<boost::json::value> GetFeatureState(console::ItemId id) override;

 private:
  console::Session& session_;
};
