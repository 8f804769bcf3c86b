#pragma once
// feature::HttpCfg: the "exp" section of an HTTP feature ("SH").

#include <string>
#include <vector>

#include "features/multipart_formatter.h"

namespace feature {

struct HttpCfg {
  std::string endpoint;       // name of the HTTP endpoint account
  std::string resource;       // template of the request target (path and query)
  std::vector<FmtPart> body;  // output parts that make up the request body
};

}  // namespace feature
