/*
 * Converts filter and format pairs to and from JSON, and renders compiled parts into one output
 * string. The list reader passes its elements through the single-part reader.
 */
#include "features/multipart_formatter.h"

#include <boost/json.hpp>

#include "core/json_read.h"
#include "features/multipart_formatter_json.h"

FmtPart tag_invoke(boost::json::value_to_tag<FmtPart>, const boost::json::value& jv) {
  FmtPart part;
  if (const boost::json::object* o = jv.if_object()) {
    core::json_read::ReadString(*o, "filter", part.filter);
    core::json_read::ReadString(*o, "format", part.format);
  }
  return part;
}

void tag_invoke(boost::json::value_from_tag, boost::json::value& jv, const FmtPart& part) {
  boost::json::object o(jv.storage());
  o.emplace("filter", part.filter);
  o.emplace("format", part.format);
  jv = std::move(o);
}

namespace feature {

std::vector<FmtPart> ReadFmtParts(const boost::json::value& jv) {
  std::vector<FmtPart> parts;
  if (const boost::json::array* a = jv.if_array()) {
    parts.reserve(a->size());
    for (std::size_t i = 0; i < a->size(); ++i) {
      (void)core::json_read::RecordAt(*a, i);
      core::ReadPlace place(i);
      // An element that is not an object still adds an empty part, so ["x", {}] gives two parts
      // and positions match the array.
      parts.push_back(boost::json::value_to<FmtPart>((*a)[i]));
    }
  }
  return parts;
}

void RenderParts(std::vector<Formatter>& parts, std::string& out) {
  for (Formatter& part : parts) {
    // The empty test comes first, so Passes() runs only for a filter that has an expression; a
    // part that does not pass adds nothing.
    if (part.filter.Empty() || part.filter.Passes()) part.printer.PrintTo(out, 5);
  }
}

}  // namespace feature
