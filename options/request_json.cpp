#include "options/request_json.h"

#include <boost/json.hpp>

#include "options/detail_view_json.h"
#include "options/layout_json.h"
#include "storage/context_cfg_json.h"
#include "storage/filter_rules_json.h"

namespace view {

namespace json = boost::json;
using namespace view::detail;

Request tag_invoke(json::value_to_tag<Request>, const json::value& jv) {
  Request r;
  const json::object* o = jv.if_object();
  if (o == nullptr) return r;
  if (const json::value* v = o->if_contains("max_msgs"))
    if (auto n = AsExactNumber<std::uint32_t>(*v)) r.max_msgs = *n;
  ReadInteger(*o, "from", r.from);
  ReadInteger(*o, "until", r.until);
  ReadObject(*o, "filter", r.filter);
  ReadRecordList(*o, "columns", r.columns);
  ReadRecordList(*o, "colors", r.colors);
  ReadObject(*o, "context", r.context);
  return r;
}

}  // namespace view
