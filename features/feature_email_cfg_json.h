#pragma once
// Reader of feature::EmailExporterCfg. Never fails: a key of another JSON type keeps its
// default; "between_emails" and "alerts_per_email" take any number with an integral value that
// fits (signed 64, signed 32 bits), else the default; every element of "alerts" is an alert (one
// that is not an object has empty texts).

#include <boost/json/fwd.hpp>

#include "features/feature_email_cfg.h"

namespace feature {

EmailExporterCfg tag_invoke(boost::json::value_to_tag<EmailExporterCfg>,
                            const boost::json::value& jv);

}  // namespace feature
