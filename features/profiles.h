#pragma once
// feature::Profiles: the exporter accounts of the server configuration, e-mail accounts and HTTP
// endpoints by name (names compared byte by byte). The server builds one at every configuration
// apply; the feature manager compares it with the last one it applied.

#include <map>
#include <optional>
#include <string>

#include <boost/json/fwd.hpp>

#include "email/smtp_profile.h"
#include "features/http_endpoint.h"

namespace feature {

struct Profiles {
  std::map<std::string, SmtpProfile> email_accounts;
  std::map<std::string, HttpEndpoint> http_endpoints;

  // A copy of the e-mail account `name`; empty when there is none.
  std::optional<SmtpProfile> FindSmtpProfile(const std::string& name) const;

  bool operator==(const Profiles&) const = default;
};

// The accounts of "/email_accounts" and "/http_endpoints" of a server configuration: entries
// without a name are skipped, a later entry replaces an earlier one of the same name, a missing
// key or one that is not an array gives no accounts. Never fails.
Profiles LoadProfiles(const boost::json::value& config);

}  // namespace feature
