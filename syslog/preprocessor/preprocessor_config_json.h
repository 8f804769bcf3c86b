#pragma once

#include <boost/json/fwd.hpp>

#include "syslog/preprocessor/preprocessor_config.h"

namespace syslog {

// Starts from the defaults; a key of another JSON type keeps its default.
PreprocessorConfig tag_invoke(boost::json::value_to_tag<PreprocessorConfig>,
                              const boost::json::value& jv);
void tag_invoke(boost::json::value_from_tag, boost::json::value& jv,
                const PreprocessorConfig& cfg);

}  // namespace syslog
