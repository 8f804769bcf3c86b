/*
 * Works out template names, merges loaded templates into the list's rows, and converts templates
 * from and to JSON. Numbered names come from one pass in which each existing name may raise the
 * next number, which is then joined to the prefix. An import goes from the size-limited read
 * through the object test to the version test, and both versions end in the same conversion to a
 * template. Only the error category and the placeholder lists persist between calls; each is built
 * on first use.
 */
#include "Manager/shell/report_template_rules.h"

#include <boost/json.hpp>

#include "Manager/shell/blob_list_model.h"
#include "Manager/shell/grouped_rows.h"
#include "core/configuration_v6/item_conversion.h"
#include "core/configuration_v6/json_pointer.h"
#include "core/files.h"
#include "report/template_json.h"

namespace json = boost::json;

namespace console {

namespace {

// The trailing space belongs to the prefix, since the number follows it directly.
constexpr char kNewTemplatePrefix[] = "Report Template ";

class TemplateImportErrCatImpl final : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "Report Template Import"; }
  // The value is ignored because this category has a single error.
  std::string message(int) const override { return "The file does not hold a JSON object."; }
};

}  // namespace

const boost::system::error_category& TemplateImportErrCat() noexcept {
  // An error_code holds only a pointer to its category, so one static object has to outlive every
  // code made from it.
  static const TemplateImportErrCatImpl category;
  return category;
}

// Starts at 1 and lets each name raise the number: "Report Template 3" and "Report Template 7"
// give 8, and gaps are not filled.
std::int32_t NextReportTemplateNumber(const std::vector<std::string>& stored_names) {
  std::int32_t next = 1;
  for (const std::string& name : stored_names)
    next = RaiseNextNumber(next, name, kNewTemplatePrefix);
  return next;
}

std::string NewReportTemplateName(std::int32_t number) {
  return NumberedName(kNewTemplatePrefix, number);
}

std::string CopyReportTemplateName(const std::string& source,
                                   const std::vector<std::string>& names) {
  // The whole source name is part of the prefix, so each source counts separately. Copying "Daily"
  // beside "Daily copy 2" gives "Daily copy 3", but copying "Daily copy 2" itself starts at "Daily
  // copy 2 copy 1".
  const std::string prefix = source + " copy ";
  std::int32_t next = 1;
  for (const std::string& name : names) next = RaiseNextNumber(next, name, prefix);
  return NumberedName(prefix, next);
}

std::int32_t MergeStoredTemplates(ReportTemplateRows& rows,
                                  const std::vector<report::Template>& loaded) {
  // Only the loaded names count towards the next number; the names of installed rows do not raise
  // it.
  std::vector<std::string> names;
  for (const report::Template& t : loaded) names.push_back(t.name);
  // The first lambda gives the name to match rows by; the second overwrites the row's whole
  // template, so nothing of its earlier content survives a merge.
  MergeStoredByName<ReportTemplateRowAccess>(
      rows, loaded, [](const report::Template& t) { return t.name; },
      [](ReportTemplateRow& row, const report::Template& t) { row.report_template = t; });
  return NextReportTemplateNumber(names);
}

std::vector<std::string> ReportTemplateRowNames(const ReportTemplateRows& rows) {
  std::vector<std::string> names;
  for (const auto& row : rows) names.push_back(row->report_template.name);
  return names;
}

// Either key is enough. An object with neither counts as a current file, and anything but an
// object is refused before the lookups.
bool IsPreviousVersionTemplate(const json::value& document) {
  return document.is_object() &&
         (core::v6::FindPointer(document, "/collector/debug_copy") != nullptr ||
          core::v6::FindPointer(document, "/output/dir") != nullptr);
}

report::Template TemplateFromImport(const json::value& document) {
  if (!IsPreviousVersionTemplate(document)) return json::value_to<report::Template>(document);
  // Converted onto a default template, so what the old file lacks takes today's defaults.
  json::value current = json::value_from(report::Template{});
  // Writes the old file's settings into `current` in place, so the result can take the same final
  // conversion as a current file.
  core::v6::ConvertReportTemplateConfig(current, document);
  return json::value_to<report::Template>(current);
}

boost::system::result<report::Template> ReadReportTemplateImport(
    const std::filesystem::path& file) {
  auto read = core::ReadJsonFile(file, kMaxReportTemplateImportBytes);
  if (!read) return read.error();
  // Valid JSON such as [] or 3 reads without error, so it has to be stopped here before
  // conversion. The enumerator becomes an error_code through the is_error_code_enum specialization
  // in the header.
  if (!read->is_object()) return TemplateImportErr::NotAnObject;
  return TemplateFromImport(*read);
}

std::string ReportTemplateExportText(const report::Template& report_template) {
  // Uses the template type's own JSON conversion, the counterpart of the one TemplateFromImport
  // reads with.
  return json::serialize(json::value_from(report_template));
}

// The list is a function-local static, so the returned reference stays valid for later calls.
// {GENERATED} is not offered, as the generator is given the generation time only at Finalize.
const std::vector<std::string>& ReportInitPlaceholders() {
  static const std::vector<std::string> list{
      "{FROM}", "{FROM|%Y-%m-%d %H:%M:%S}", "", "{TO}", "{TO|%Y-%m-%d %H:%M:%S}", "",
      "{SAMPLING_INTERVAL}"};
  return list;
}

// Adds {GENERATED} to what the initialization list offers, since finalization is the step that
// receives that time.
const std::vector<std::string>& ReportFinalPlaceholders() {
  static const std::vector<std::string> list{"{FROM}",
                                             "{FROM|%Y-%m-%d %H:%M:%S}",
                                             "",
                                             "{TO}",
                                             "{TO|%Y-%m-%d %H:%M:%S}",
                                             "",
                                             "{GENERATED}",
                                             "{GENERATED|%Y-%m-%d %H:%M:%S}",
                                             "",
                                             "{SAMPLING_INTERVAL}"};
  return list;
}

// Offers the generation time only, neither the range nor the sampling interval.
const std::vector<std::string>& ReportFilenamePlaceholders() {
  static const std::vector<std::string> list{"{GENERATED}", "{GENERATED|%Y-%m-%d %H:%M:%S}"};
  return list;
}

const std::vector<std::string>& ReportBodyPlaceholders() {
  static const std::vector<std::string> list{"{GENERATED}", "{GENERATED|%Y-%m-%d %H:%M:%S}", "",
                                             "{SAMPLING_INTERVAL}"};
  return list;
}

std::string DeleteReportTemplateQuestion(const std::string& name) {
  return "Are you sure you want to delete the items listed below?\r\n\r\nReport Template: " + name;
}

}  // namespace console
