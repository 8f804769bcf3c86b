#pragma once
// JSON writers of strg::ContextCfg and its element records; keys in this order:
// "extractor", "extractor_msg", "fields" [{"field","value"}], "collections"
// [{"name","collection","selector"}].

#include <boost/json/fwd.hpp>

#include "storage/context_cfg.h"

namespace strg {

void tag_invoke(boost::json::value_from_tag, boost::json::value& jv, const ContextCfg& c);
void tag_invoke(boost::json::value_from_tag, boost::json::value& jv, const ContextCfg::Field& f);
void tag_invoke(boost::json::value_from_tag, boost::json::value& jv,
                const ContextCfg::FieldCollection& f);

}  // namespace strg
