#pragma once
// JSON readers of report::Template and its parts, and loading a template by name.
// Readers never fail: each starts from the record's defaults and takes a key only when it holds
// the expected JSON type ("dump_data" only as a boolean, "cmds" only as an array, strings only
// as strings); other keys, a "version" among them, are ignored. An element of "cmds" that is not
// an object becomes an empty command.

#include <boost/json/fwd.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/result.hpp>
#include <string>
#include <string_view>

#include "report/template.h"

namespace strg {
class Index;
}

namespace report {

Template tag_invoke(boost::json::value_to_tag<Template>, const boost::json::value& jv);
Template::Collector tag_invoke(boost::json::value_to_tag<Template::Collector>,
                               const boost::json::value& jv);
Template::Output tag_invoke(boost::json::value_to_tag<Template::Output>,
                            const boost::json::value& jv);
Template::FilterCmd tag_invoke(boost::json::value_to_tag<Template::FilterCmd>,
                               const boost::json::value& jv);

// Writers, every field included: a template is "version" "7", "name", "description",
// "context", "collector" ("cmd_pre", "cmd_post", "cmds", "dump_data"), "output" ("body",
// "filename"); a command is "filter", "cmd". Texts are copied unchanged.
void tag_invoke(boost::json::value_from_tag, boost::json::value& jv, const Template& t);
void tag_invoke(boost::json::value_from_tag, boost::json::value& jv, const Template::Collector& c);
void tag_invoke(boost::json::value_from_tag, boost::json::value& jv, const Template::Output& o);
void tag_invoke(boost::json::value_from_tag, boost::json::value& jv, const Template::FilterCmd& c);

// Why a template did not load; LoadFailureText gives the text a report records.
enum class TemplateErr {
  InstalledUnreadable = 1,  // "Failed to load installed report template"
  StoredUnreadable,         // "Failed to load report template"
  NotParsed,                // "Failed to parse report template"
};
const boost::system::error_category& TemplateErrCat() noexcept;
inline boost::system::error_code make_error_code(TemplateErr e) noexcept {
  return {static_cast<int>(e), TemplateErrCat()};
}

// The JSON nesting a template text may use.
inline constexpr unsigned kMaxTemplateDepth = 32;

// Loads the template a report request names. "#NAME" is the installed file NAME.report of the
// installation's ReportTemplates folder (only the first "#" is removed; a NAME that would lead
// out of that folder is not read); any other name, the empty one included, is the named item
// of "ReportTemplates" in `index` (error 22 inside when no index is open). An unreadable or
// empty text is InstalledUnreadable or StoredUnreadable; a text that is not strict JSON of at
// most 32 levels, or not an object, is NotParsed. Any thread may call.
boost::system::result<Template> LoadTemplate(std::string_view name, strg::Index& index);

// "Failed to ...: NAME" for an error of LoadTemplate, NAME being the name as looked up (without
// the leading "#" of an installed template).
std::string LoadFailureText(const boost::system::error_code& ec, std::string_view name);

}  // namespace report

template <>
struct boost::system::is_error_code_enum<report::TemplateErr> : std::true_type {};
