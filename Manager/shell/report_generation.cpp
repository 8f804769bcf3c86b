// IReports::GenerateReport: a report built in the console from the storage it has open, with
// the server's template language and generator, read in slices from the progress dialog and
// saved where the user chooses. No history row is written.

#include <algorithm>
#include <boost/system/errc.hpp>
#include <chrono>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Manager/common/res_strings.h"
#include "Manager/shell/manager_impl.h"
#include "Manager/shell/report_slices.h"
#include "Manager/shell/shell_detail.h"
#include "core/core_common.h"
#include "report/generator.h"
#include "report/task.h"
#include "syslog/enclosure.h"
#include "syslog/filter_expr.h"

namespace fs = std::filesystem;
namespace errc = boost::system::errc;
using boost::system::error_code;

namespace {

constexpr char kGenerateReportKeyword[] = "BRD_ERR_GENERATE_REPORT";
constexpr int kTitleGenerateFailed = 22119;
constexpr int kTitleGenerating = 22116;

// Clamped before the narrowing cast: -1 becomes 0 and 9 becomes 7, where a bare cast would turn -1
// into 255.
std::uint8_t Severity(int s) { return static_cast<std::uint8_t>(std::clamp(s, 0, 7)); }

}  // namespace

// Shows the error box if the desktop supplied one and hands the same code back, so a failing step
// can report and return in one statement.
error_code ManagerImpl::GenerateReportFailed(const error_code& ec) {
  if (desktop_hooks_.error_box)
    desktop_hooks_.error_box(LoadResString(kTitleGenerateFailed), ec.message(),
                             kGenerateReportKeyword);
  return ec;
}

// For failures known only as text: the text goes to the box alone, and the caller gets the generic
// io_error because the result carries a code, not a message.
error_code ManagerImpl::GenerateReportFailed(const std::string& text) {
  if (desktop_hooks_.error_box)
    desktop_hooks_.error_box(LoadResString(kTitleGenerateFailed),
                             text.empty() ? std::string("Report generation failed.") : text,
                             kGenerateReportKeyword);
  return errc::make_error_code(errc::io_error);
}

// Turns exceptions from the steps into the same reported failure as their error returns. A failure
// the steps return was already shown by them, so it passes through without a second box.
ManagerImpl::Result<fs::path> ManagerImpl::GenerateReport(const report::Request& request) {
  // A filter expression that does not compile throws, here or in the generator's Init.
  try {
    return GenerateReportSteps(request);
  } catch (const std::exception& e) {
    return GenerateReportFailed(std::string(e.what()));
  } catch (...) {
    // Nothing is known about the exception here; the empty text selects the fixed fallback
    // sentence.
    return GenerateReportFailed(std::string());
  }
}

// The order matters: the generator needs the template and the range before Init, Init comes before
// the first message, and Finalize comes after the last one. The user is asked for a file only once
// the report is complete, so a failure on the way never opens the save dialog.
ManagerImpl::Result<fs::path> ManagerImpl::GenerateReportSteps(const report::Request& request) {
  // Without any connection the console's operations are not available; connected without a
  // readable storage, there are no messages to read.
  if (IsDisconnected()) return GenerateReportFailed(console::detail::NotAvailable());
  if (!CanReadMessages())
    return GenerateReportFailed(errc::make_error_code(errc::no_such_file_or_directory));

  const std::string& name = request.template_name;
  // A leading '#' selects an installed template: "#Daily" loads the installed "Daily", plain
  // "Daily" goes to LoadReportTemplate. The empty test must come first, as front() needs a
  // character.
  auto loaded = !name.empty() && name.front() == '#' ? LoadInstalledReportTemplate(name.substr(1))
                                                     : LoadReportTemplate(name);
  if (!loaded) return GenerateReportFailed(loaded.error());

  strg::Index& index = StorageIndex();
  const date::time_zone* zone = GetTimeZone();
  syslog::Enclosure enclosure(&index);
  report::Generator generator(enclosure, *loaded);

  // The range as UTC microseconds and as local seconds; open ends come from the storage's
  // first and last hour.
  const auto now = std::chrono::system_clock::now();
  report::RunRange range;
  // Type 4 is open at both ends, so it skips Resolve and takes both bounds from the storage.
  if (request.range.type == 4) {
    range = report::ResolveOpenRange(zone, index.GetStoragePath(), report::kOpenFrom,
                                     report::kOpenUntil, now);
  } else {
    auto span = request.range.Resolve(zone, std::chrono::floor<std::chrono::seconds>(now));
    if (!span) return GenerateReportFailed(span.error());
    // One open end is enough to send the whole span through ResolveOpenRange. A closed span gets
    // its local seconds from GetLocalSpan, with the same `now`, so both forms of the range are
    // worked out from one moment.
    if (span->first == report::kOpenFrom || span->second == report::kOpenUntil) {
      range = report::ResolveOpenRange(zone, index.GetStoragePath(), span->first, span->second,
                                       now);
    } else {
      const auto local =
          request.range.GetLocalSpan(zone, std::chrono::floor<std::chrono::seconds>(now));
      range = {span->first, span->second, local.first, local.second};
    }
  }

  std::optional<syslog::FilterExpr> filter;
  // Bound to the same enclosure the slices load each message with. The optional stays empty for a
  // blank filter, which becomes a null pointer below and lets every message through.
  if (!request.filter.filter.empty()) filter.emplace(request.filter.filter, enclosure);

  // The length is taken from the UTC bounds, so a daylight saving change inside the range does not
  // distort it as subtracting the local bounds would.
  if (!generator.Init(range.local_from, range.local_until,
                      report::RangeLengthSeconds(range.from, range.until)))
    return GenerateReportFailed(generator.Error());

  // Keeps references to the enclosure and generator and a pointer to the filter, so it is declared
  // after all three and destroyed before them.
  console::ReportSlices slices(enclosure, generator, filter ? &*filter : nullptr,
                               report_slice_limit_);
  if (!slices.Open(index.GetStoragePath(), index.GetTimeZone()))
    return GenerateReportFailed(errc::make_error_code(errc::no_such_file_or_directory));
  // A reference to the slices' own query: everything must be set before the first step, because
  // Step moves `from` forward to resume where the last slice ended.
  strg::Reader::Query& query = slices.Query();
  query.from = range.from;
  query.until = range.until;
  query.originators = report::MakeOriginatorFilter(index, request.filter);
  query.min_severity = Severity(request.filter.min_severity);
  query.max_severity = Severity(request.filter.max_severity);

  // Captures `slices` by reference, so the callable must not be kept beyond this function.
  const auto step = [&slices](Progress& progress) { return slices.Step(progress); };
  if (desktop_hooks_.run_progress) {
    desktop_hooks_.run_progress(LoadResString(kTitleGenerating), "ui-view-report-progress",
                                step);
  } else {
    Progress progress;
    // Without a progress dialog the slices run back to back; the condition does the work and turns
    // false when the reading ends or fails.
    while (step(progress)) {
    }
  }
  // Tested before Error() because a broken rendering bound sets both, and only the problem text
  // tells which message and which bound were involved.
  if (!slices.Problem().empty())
    return GenerateReportFailed("The report's filter cannot be evaluated: " + slices.Problem());
  if (slices.Error()) return GenerateReportFailed(slices.Error());

  fs::path chosen;
  {
    // The enclosing block ends the wait cursor before the save dialog opens.
    console::detail::WaitCursor wait(hooks_.wait_cursor);
    const auto seconds = std::chrono::round<std::chrono::seconds>(std::chrono::system_clock::now());
    const std::int64_t generated = report::LocalSeconds(
        zone, std::chrono::duration_cast<std::chrono::microseconds>(seconds.time_since_epoch())
                  .count());
    if (!generator.Finalize(generated, {core::GetInstallDir() / "ReportResources"}))
      return GenerateReportFailed(generator.Error());
  }

  // The template's name for the file is only a proposal: no folder of its own, no characters
  // that file systems refuse.
  if (!desktop_hooks_.save_as) return fs::path();
  const std::optional<fs::path> target =
      desktop_hooks_.save_as(report::CleanReportFileName(generator.OutputFilename()));
  // A cancelled dialog is not a failure: the result is an empty path and no error box appears.
  if (!target || target->empty()) return fs::path();
  {
    console::detail::WaitCursor wait(hooks_.wait_cursor);
    if (!generator.Save(*target)) return GenerateReportFailed(generator.Error());
  }
  return *target;
}
