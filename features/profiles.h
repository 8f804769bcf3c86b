#pragma once
// feature::Profiles: the exporter accounts of the server configuration (e-mail accounts and
// HTTP endpoints) that a feature hands to the exporters that use them. The records and their
// reader come with those exporters; until then the set holds no account.

namespace feature {

struct Profiles {
  bool operator==(const Profiles&) const = default;
};

}  // namespace feature
