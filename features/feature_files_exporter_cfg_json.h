#pragma once
// Reader of feature::FilesExporterCfg. Never fails: starts from the defaults and takes a key
// only with the expected JSON type. The three numbers are taken only as integers that fit a
// signed 64-bit number; "max_open_files" keeps their low 16 bits.

#include <boost/json/fwd.hpp>

#include "features/feature_files_exporter_cfg.h"

namespace feature {

FilesExporterCfg tag_invoke(boost::json::value_to_tag<FilesExporterCfg>,
                            const boost::json::value& jv);

// Writers. The exporter part: "dir" (as UTF-8; bytes that are not UTF-8 become U+FFFD),
// "subdir", "filename", "header", "line_endings", "max_file_size", "max_open_files",
// "idle_timeout", "formatters". The whole document: the common part's keys, "fwd", "exp".
void tag_invoke(boost::json::value_from_tag, boost::json::value& jv, const FilesExporterCfg& c);
void tag_invoke(boost::json::value_from_tag, boost::json::value& jv, const FilesCfg& c);

}  // namespace feature
