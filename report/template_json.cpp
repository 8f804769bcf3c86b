/*
 * Turns JSON text into a report::Template and back, and finds that text by name. LoadTemplate
 * takes it from an installed file or from the index, parses it under a depth limit and hands the
 * root object to the Template reader, which reads the nested records in turn. The writers build
 * the same tree in reverse. Failures leave as TemplateErr codes, which LoadFailureText joins with
 * the name for display.
 */
#include "report/template_json.h"

#include <boost/json.hpp>
#include <filesystem>
#include <system_error>

#include "core/core_common.h"
#include "core/files.h"
#include "core/json_read.h"
#include "report/detail_paths.h"
#include "storage/context_cfg_json.h"
#include "storage/index.h"

namespace report {
namespace {

namespace json = boost::json;
namespace fs = std::filesystem;
using core::json_read::ReadBool;
using core::json_read::ReadString;

class TemplateErrCatImpl final : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "report template"; }
  std::string message(int code) const override {
    switch (static_cast<TemplateErr>(code)) {
      case TemplateErr::InstalledUnreadable:
        return "Failed to load installed report template";
      case TemplateErr::StoredUnreadable:
        return "Failed to load report template";
      case TemplateErr::NotParsed:
        return "Failed to parse report template";
    }
    // Reached for a number outside the enumeration, such as 0, since an error_code can pair any
    // int with this category.
    return "Unknown report template error";
  }
};

// The installed template file of `name`, or nothing when the name would leave the folder.
boost::system::result<fs::path> InstalledFile(std::string_view name) {
  std::error_code ec;
  // Both paths are made canonical before they are compared, so ".." parts and symbolic links are
  // resolved first; the weak form also accepts a path whose last parts do not exist.
  const fs::path folder = fs::weakly_canonical(core::GetInstallDir() / "ReportTemplates", ec);
  if (ec) return ec;
  if (name.empty()) return std::make_error_code(std::errc::invalid_argument);
  // The suffix is appended as text, so "a.b" gives "a.b.report". An absolute name would replace
  // the folder in this join, which is why the result is checked below.
  fs::path file = fs::weakly_canonical(folder / (std::string(name) + ".report"), ec);
  if (ec) return ec;
  // "#../x" or "#/etc/x" must not read a file elsewhere.
  if (!detail::IsBelow(file, folder))
    return std::make_error_code(std::errc::invalid_argument);
  return file;
}

}  // namespace

// Error categories compare by address, so all codes must share this one object; a function-local
// static is also initialised safely when threads race to the first call.
const boost::system::error_category& TemplateErrCat() noexcept {
  static const TemplateErrCatImpl cat;
  return cat;
}

Template::FilterCmd tag_invoke(json::value_to_tag<Template::FilterCmd>, const json::value& jv) {
  Template::FilterCmd c;
  if (const json::object* o = jv.if_object()) {
    ReadString(*o, "filter", c.filter);
    ReadString(*o, "cmd", c.cmd);
  }
  return c;
}

Template::Collector tag_invoke(json::value_to_tag<Template::Collector>, const json::value& jv) {
  Template::Collector c;
  const json::object* o = jv.if_object();
  if (o == nullptr) return c;
  ReadString(*o, "cmd_pre", c.cmd_pre);
  ReadString(*o, "cmd_post", c.cmd_post);
  core::json_read::ReadRecordList(*o, "cmds", c.cmds);
  ReadBool(*o, "dump_data", c.dump_data);
  return c;
}

Template::Output tag_invoke(json::value_to_tag<Template::Output>, const json::value& jv) {
  Template::Output out;
  if (const json::object* o = jv.if_object()) {
    ReadString(*o, "body", out.body);
    ReadString(*o, "filename", out.filename);
  }
  return out;
}

Template tag_invoke(json::value_to_tag<Template>, const json::value& jv) {
  Template t;
  const json::object* o = jv.if_object();
  if (o == nullptr) return t;
  ReadString(*o, "name", t.name);
  ReadString(*o, "description", t.description);
  core::json_read::ReadRecord(*o, "context", t.context);
  core::json_read::ReadRecord(*o, "collector", t.collector);
  core::json_read::ReadRecord(*o, "output", t.output);
  return t;
}

boost::system::result<Template> LoadTemplate(std::string_view name, strg::Index& index) {
  std::string text;
  if (name.starts_with('#')) {
    auto file = InstalledFile(name.substr(1));
    // The cause found by InstalledFile is dropped here: a bad name and a path error look the same
    // to the caller.
    if (!file) return TemplateErr::InstalledUnreadable;
    auto data = core::ReadFileData(*file);
    if (!data || data->empty()) return TemplateErr::InstalledUnreadable;
    text = std::move(*data);
  } else {
    auto value = index.LoadNamedItem("ReportTemplates", name);
    if (!value || value->empty()) return TemplateErr::StoredUnreadable;
    text = std::move(*value);
  }
  json::parse_options options;
  options.max_depth = kMaxTemplateDepth;
  boost::system::error_code ec;
  json::value jv = json::parse(text, ec, {}, options);
  // The root type is tested here because the reader would turn a text such as "[]" into a default
  // Template instead of an error.
  if (ec || !jv.is_object()) return TemplateErr::NotParsed;
  return json::value_to<Template>(jv);
}

std::string LoadFailureText(const boost::system::error_code& ec, std::string_view name) {
  // Strips one "#", matching the lookup: "##a" is reported as "#a".
  if (name.starts_with('#')) name.remove_prefix(1);
  return ec.message() + ": " + std::string(name);
}

void tag_invoke(json::value_from_tag, json::value& jv, const Template::FilterCmd& c) {
  // Building the object on the storage of jv lets the final move hand over its contents; with a
  // different memory resource it would copy them.
  json::object o(jv.storage());
  o.emplace("filter", c.filter);
  o.emplace("cmd", c.cmd);
  jv = std::move(o);
}

void tag_invoke(json::value_from_tag, json::value& jv, const Template::Collector& c) {
  json::object o(jv.storage());
  o.emplace("cmd_pre", c.cmd_pre);
  o.emplace("cmd_post", c.cmd_post);
  o.emplace("cmds", json::value_from(c.cmds, jv.storage()));
  o.emplace("dump_data", c.dump_data);
  jv = std::move(o);
}

void tag_invoke(json::value_from_tag, json::value& jv, const Template::Output& out) {
  json::object o(jv.storage());
  o.emplace("body", out.body);
  o.emplace("filename", out.filename);
  jv = std::move(o);
}

void tag_invoke(json::value_from_tag, json::value& jv, const Template& t) {
  json::object o(jv.storage());
  // Written as a string, not a number; the reader above does not look at it.
  o.emplace("version", "7");
  o.emplace("name", t.name);
  o.emplace("description", t.description);
  o.emplace("context", json::value_from(t.context, jv.storage()));
  o.emplace("collector", json::value_from(t.collector, jv.storage()));
  o.emplace("output", json::value_from(t.output, jv.storage()));
  jv = std::move(o);
}

}  // namespace report
