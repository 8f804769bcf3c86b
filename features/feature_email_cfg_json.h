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

// Writers. The exporter part: "emailer", "consolidated_subject", "to", "between_emails",
// "alerts_per_email", "alerts" (each alert "name", "filter", "subject", "body"). The whole
// document: the common part's keys, then "fwd" and "exp".
void tag_invoke(boost::json::value_from_tag, boost::json::value& jv,
                const EmailExporterCfg::Alert& a);
void tag_invoke(boost::json::value_from_tag, boost::json::value& jv, const EmailExporterCfg& c);
void tag_invoke(boost::json::value_from_tag, boost::json::value& jv, const EmailCfg& c);

}  // namespace feature
