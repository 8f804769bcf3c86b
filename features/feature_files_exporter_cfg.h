#pragma once
// feature::FilesExporterCfg: the "exp" section of a file-writing feature ("WF").

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "features/feature_cfg.h"
#include "features/feature_forwarder_cfg.h"
#include "features/multipart_formatter.h"

namespace feature {

struct FilesExporterCfg {
  std::filesystem::path dir;         // destination folder; not a template
  std::string subdir;                // sub-folder templates separated by "\" or "/"
  std::string filename;              // file-name template
  std::string header;                // written at the start of every new file; not a template
  std::vector<FmtPart> formatters;
  std::string line_endings = "\r\n";
  std::uint64_t max_file_size = 0;     // bytes; 0: never rotate
  std::uint16_t max_open_files = 100;  // 0: no limit
  std::int64_t idle_timeout = 10;      // seconds

  friend bool operator==(const FilesExporterCfg&, const FilesExporterCfg&) = default;
};

// A whole file-writing feature document as the console edits it.
struct FilesCfg {
  Cfg cfg;
  ForwarderCfg fwd;
  FilesExporterCfg exp;

  friend bool operator==(const FilesCfg&, const FilesCfg&) = default;
};

}  // namespace feature
