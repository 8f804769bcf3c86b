#pragma once
// feature::HttpExporterCfg: the "exp" section of an HTTP feature ("SH"); feature::HttpCfg: the
// whole HTTP feature document as the console edits it.

#include <string>
#include <vector>

#include "features/feature_cfg.h"
#include "features/feature_forwarder_cfg.h"
#include "features/multipart_formatter.h"

namespace feature {

struct HttpExporterCfg {
  std::string endpoint;       // name of the HTTP endpoint account
  std::string resource;       // template of the request target (path and query)
  std::vector<FmtPart> body;  // output parts that make up the request body

  friend bool operator==(const HttpExporterCfg&, const HttpExporterCfg&) = default;
};

struct HttpCfg {
  Cfg cfg;
  ForwarderCfg fwd;
  HttpExporterCfg exp;

  friend bool operator==(const HttpCfg&, const HttpCfg&) = default;
};

}  // namespace feature
