#pragma once
// feature::OdbcExporterCfg: the "exp" section of a database-writing feature ("EO").

#include <cstdint>
#include <string>
#include <vector>

#include "features/multipart_formatter.h"

namespace feature {

struct OdbcExporterCfg {
  std::vector<FmtPart> commands;    // SQL command templates
  std::string connection_string;    // may hold secret references ("%name%")
  std::int32_t per_transaction = 10000;  // statements per transaction; 0: no transactions
};

}  // namespace feature
