#pragma once
// feature::OdbcExporterCfg: the "exp" section of a database-writing feature ("EO").

#include <cstdint>
#include <string>
#include <vector>

#include "features/feature_cfg.h"
#include "features/feature_forwarder_cfg.h"
#include "features/multipart_formatter.h"

namespace feature {

struct OdbcExporterCfg {
  std::vector<FmtPart> commands;    // SQL command templates
  std::string connection_string;    // may hold secret references ("%name%")
  std::int32_t per_transaction = 10000;  // statements per transaction; 0: no transactions

  friend bool operator==(const OdbcExporterCfg&, const OdbcExporterCfg&) = default;
};

// A whole database-writing feature document as the console edits it.
struct OdbcCfg {
  Cfg cfg;
  ForwarderCfg fwd;
  OdbcExporterCfg exp;

  friend bool operator==(const OdbcCfg&, const OdbcCfg&) = default;
};

}  // namespace feature
