#pragma once
// feature::ProcExporterCfg: the "exp" section of a program-running feature ("EC").

#include <cstdint>
#include <string>
#include <vector>

#include "features/multipart_formatter.h"

namespace feature {

struct ProcExporterCfg {
  std::string file;                  // the program; quoted on the command line
  std::vector<FmtPart> parameters;   // command-line templates
  std::string work_dir;              // empty: the server's own
  std::string username;              // empty: the service's own account
  std::string domain;
  std::string password;              // may hold secret references ("%name%")
  std::string success_exit;          // expected exit code as decimal text; empty: any
  std::int64_t timeout = 10000;      // milliseconds, 1 to 60000
};

}  // namespace feature
