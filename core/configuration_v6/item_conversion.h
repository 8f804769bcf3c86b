#pragma once
// Converters of previous-version named items: report templates and view layouts (JSON, merged
// into a value the caller prepares, usually a default record written to JSON) and knowledge-base
// texts. Members the converters do not write keep the caller's values.

#include <string>
#include <string_view>

#include <boost/json/fwd.hpp>

namespace core::v6 {

// Name, description, the collector's commands, output and context. "dump_data" is always written:
// true when the previous "debug_copy" names a file.
void ConvertReportTemplateConfig(boost::json::value& current, const boost::json::value& previous);

// Name, description, columns, colours, details, filter and context; "fit_columns" is always true
// and "details", "filter" and "context" are always replaced (empty when the previous layout had
// none, so that the layout reader supplies the defaults).
void ConvertViewLayoutConfig(boost::json::value& current, const boost::json::value& previous);

// Splits a knowledge-base text into its free-text header (without trailing line ends and blanks)
// and its sections, which start at the first line beginning with "#". A text without such a line
// is all header.
void SplitKbHeader(std::string_view text, std::string& header, std::string& sections);

}  // namespace core::v6
