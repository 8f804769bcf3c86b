#pragma once
// JSON readers and writers of view::Layout and its element records.
// Readers never fail: anything but an object gives the defaults, unknown keys are ignored, and a
// key of another JSON type or outside its range keeps its default. Texts are taken only as JSON
// strings and flags only as JSON booleans. Integers ("color_front", "color_back", "size",
// "position") only as JSON integers without fraction or exponent; "width" as any number with an
// integral value from 1 to 10000 (250.0 is 250). Lists of columns, colour rules and sections read
// every element; an element that is not an object becomes one with the defaults.
// Writers, keys in this order:
//   Column      "name", "format", "width", "resizable"
//   Color       "name", "filter", "color_front", "color_back"
//   DetailsPart "name", "format", "filter"
//   Details     "style", "size", "position", "parts"
//   Layout      "version" "7", "name", "description", "fit_columns", "columns", "colors",
//               "details", "context", "filter"

#include <boost/json/fwd.hpp>

#include "options/layout.h"

namespace view {

Layout::Column tag_invoke(boost::json::value_to_tag<Layout::Column>, const boost::json::value& jv);
Layout::Color tag_invoke(boost::json::value_to_tag<Layout::Color>, const boost::json::value& jv);
Layout::DetailsPart tag_invoke(boost::json::value_to_tag<Layout::DetailsPart>,
                               const boost::json::value& jv);
Layout::Details tag_invoke(boost::json::value_to_tag<Layout::Details>,
                           const boost::json::value& jv);
Layout tag_invoke(boost::json::value_to_tag<Layout>, const boost::json::value& jv);

void tag_invoke(boost::json::value_from_tag, boost::json::value& jv, const Layout::Column& c);
void tag_invoke(boost::json::value_from_tag, boost::json::value& jv, const Layout::Color& c);
void tag_invoke(boost::json::value_from_tag, boost::json::value& jv, const Layout::DetailsPart& p);
void tag_invoke(boost::json::value_from_tag, boost::json::value& jv, const Layout::Details& d);
void tag_invoke(boost::json::value_from_tag, boost::json::value& jv, const Layout& l);

}  // namespace view
