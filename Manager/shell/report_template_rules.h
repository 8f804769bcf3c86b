#pragma once
// What the report template list and editor decide without a window: the name offered for a new
// template and for a copy, the row limit of Create New, and how an imported file becomes a
// template (a file of the previous major version is converted onto a default template; a current
// file keeps the defaults for the keys it lacks). Numbers follow the canonical rule of
// Manager/shell/blob_list_model.h. UI thread only.

#include <boost/json/fwd.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/result.hpp>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "report/template.h"

namespace console {

// The list refuses Create New once it holds more than this many rows (installed ones included).
inline constexpr std::size_t kMaxReportTemplateRows = 200;
// The largest file Import reads.
inline constexpr std::uintmax_t kMaxReportTemplateImportBytes = 1048576;

inline constexpr char kReportTemplatesHelpKey[] = "ui-report-templates";
inline constexpr char kReportTemplateHelpKey[] = "ui-report-template";

// One more than the largest n of the names "Report Template n" (1 when none; 2147483647 stays).
std::int32_t NextReportTemplateNumber(const std::vector<std::string>& stored_names);
// "Report Template n".
std::string NewReportTemplateName(std::int32_t number);
// "`source` copy n", n one more than the largest such n among `names` (installed included).
std::string CopyReportTemplateName(const std::string& source,
                                   const std::vector<std::string>& names);
// One row of the template list: a stored (type 0) or an installed (type 1) template, whole.
struct ReportTemplateRow {
  enum Type : std::int32_t { kStored = 0, kInstalled = 1 };
  std::int32_t type = kStored;
  report::Template report_template;
};
using ReportTemplateRows = std::vector<std::unique_ptr<ReportTemplateRow>>;
// A row's group and name for the grouped rows' steps (grouped_rows.h).
struct ReportTemplateRowAccess {
  static int Group(const ReportTemplateRow& row) { return row.type; }
  static const std::string& Name(const ReportTemplateRow& row) {
    return row.report_template.name;
  }
};

// Merges the loaded stored templates into `rows`: the stored row of each name is updated, a
// missing one appended, stored rows of names no longer loaded removed (the last first); installed
// rows stay. The result is the next number of a new template's name.
std::int32_t MergeStoredTemplates(ReportTemplateRows& rows,
                                  const std::vector<report::Template>& loaded);
// The names of every row, installed ones included (what a copy's number counts).
std::vector<std::string> ReportTemplateRowNames(const ReportTemplateRows& rows);

// Whether Create New may add to a list of `rows` rows.
inline bool MayCreateReportTemplate(std::size_t rows) { return rows <= kMaxReportTemplateRows; }

// A file of the previous major version: an object with a value at "/collector/debug_copy" or at
// "/output/dir".
bool IsPreviousVersionTemplate(const boost::json::value& document);
// The template an imported JSON object stands for.
report::Template TemplateFromImport(const boost::json::value& document);

// The import's own failure: the file is JSON but not an object (shown without a message text).
enum class TemplateImportErr { NotAnObject = 1 };
const boost::system::error_category& TemplateImportErrCat() noexcept;
inline boost::system::error_code make_error_code(TemplateImportErr e) noexcept {
  return {static_cast<int>(e), TemplateImportErrCat()};
}

// Reads `file` (at most kMaxReportTemplateImportBytes; a larger one is errc 27) and converts
// it. Errors: the reader's (missing, unreadable, too large, not JSON), or NotAnObject.
boost::system::result<report::Template> ReadReportTemplateImport(const std::filesystem::path& file);

// The compact JSON text Export writes.
std::string ReportTemplateExportText(const report::Template& report_template);

// The placeholders the editors of the template's texts offer, in menu order ("" is a
// separator); the per-message commands offer the message fields (StandardFieldsMenu).
const std::vector<std::string>& ReportInitPlaceholders();      // initialization SQL
const std::vector<std::string>& ReportFinalPlaceholders();     // finalization SQL
const std::vector<std::string>& ReportFilenamePlaceholders();  // file name template
const std::vector<std::string>& ReportBodyPlaceholders();      // file contents

// The delete question for the template `name`.
std::string DeleteReportTemplateQuestion(const std::string& name);

}  // namespace console

template <>
struct boost::system::is_error_code_enum<console::TemplateImportErr> : std::true_type {};
