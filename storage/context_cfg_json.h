#pragma once
// JSON readers and writers of strg::ContextCfg and its element records; keys in this order:
// "extractor", "extractor_msg", "fields" [{"field","value"}], "collections"
// [{"name","collection","selector"}]. The readers never fail: a value that is not an object,
// and a key that is missing or of another JSON type, leave the member empty.

#include <boost/json/fwd.hpp>

#include "storage/context_cfg.h"

namespace strg {

ContextCfg tag_invoke(boost::json::value_to_tag<ContextCfg>, const boost::json::value& jv);
ContextCfg::Field tag_invoke(boost::json::value_to_tag<ContextCfg::Field>,
                             const boost::json::value& jv);
ContextCfg::FieldCollection tag_invoke(boost::json::value_to_tag<ContextCfg::FieldCollection>,
                                       const boost::json::value& jv);

void tag_invoke(boost::json::value_from_tag, boost::json::value& jv, const ContextCfg& c);
void tag_invoke(boost::json::value_from_tag, boost::json::value& jv, const ContextCfg::Field& f);
void tag_invoke(boost::json::value_from_tag, boost::json::value& jv,
                const ContextCfg::FieldCollection& f);

}  // namespace strg
