/*
 * Runs one configured program per message and turns its outcome into a result for the worker. Init
 * has to succeed first, as it fills the settings and the compiled parameters that CommandLine
 * renders. Process then renders, starts, waits and checks the exit code in that order, leaving at
 * the first stage that fails.
 */
#include "features/exprt_program.h"

#include <limits>
#include <string_view>
#include <utility>

#include <boost/json.hpp>

#include "core/process.h"
#include "core/secret_refs.h"
#include "features/feature_proc_exporter_cfg_json.h"
#include "platform/win32_errors.h"
#include "syslog/enclosure.h"
#include "syslog/render_limit.h"

namespace feature {

namespace json = boost::json;

namespace {

class ExprtProcErrCatImpl final : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "Execute Program/Script"; }
  std::string message(int ev) const override {
    switch (ev) {
      case 1: return "Invalid configuration: file path is blank.";
      case 2: return "Invalid filter.";
      case 3: return "Timeout while waiting for completion.";
      case 4: return "Process exited with an unexpected exit code.";
      case 5: return "No command-line parameters.";
      default: return "Unknown";
    }
  }
};

}  // namespace

const boost::system::error_category& ExprtProcErrCat() noexcept {
  // One shared instance, because error codes compare their categories by address.
  static const ExprtProcErrCatImpl category;
  return category;
}

std::optional<StartRefusal> ExprtProc::StartRefusalOf(const ProcExporterCfg& cfg) {
  // Tested before the parameters, so a configuration lacking both is reported for its file.
  if (cfg.file.empty()) return StartRefusal{"file", ExprtProcErr::BlankFile};
  if (cfg.parameters.empty()) return StartRefusal{"parameters", ExprtProcErr::NoParameters};
  return std::nullopt;
}

boost::system::result<void> ExprtProc::Init(const json::value& exp,
                                            syslog::Enclosure& enclosure) {
  cfg_ = json::value_to<ProcExporterCfg>(exp);
  if (auto refusal = StartRefusalOf(cfg_)) return refusal->why;
  for (const FmtPart& part : cfg_.parameters) {
    auto filter = syslog::FilterExpr::Compile(part.filter, enclosure);
    if (!filter) return ExprtProcErr::InvalidFilter;
    parameters_.push_back(Formatter{std::move(*filter), syslog::Printer(part.format, enclosure)});
  }
  return {};
}

std::string ExprtProc::CommandLine() {
  // The quotes keep a path with spaces in one piece: /opt/my tool/run becomes "/opt/my tool/run"
  // and a space.
  std::string line = "\"" + cfg_.file + "\" ";
  RenderParts(parameters_, line);
  return line;
}

boost::system::result<bool> ExprtProc::Process() {
  // Otherwise a text left by an earlier message would describe a later time-out, which sets none.
  error_text.clear();
  const std::string command_line = CommandLine();
  // Asked only after CommandLine, since rendering is what can reach the limit. The false is a
  // success value: the program is not started and no error is raised.
  if (const syslog::RenderLimit* limit = syslog::RenderLimit::Active(); limit && limit->Stopped())
    return false;
  auto started = core::StartProcessAsUser(command_line, cfg_.username, cfg_.domain,
                                          core::ReadSecret(cfg_.password), cfg_.work_dir);
  if (!started) return {boost::system::in_place_error, started.error()};
  // A feature stop ends the run at once (SIGTERM, then SIGKILL): a stop must not wait out the
  // time-out of up to 60 s.
  auto ended = std::move(*started).Wait(static_cast<std::uint32_t>(cfg_.timeout), stop_);
  if (!ended) {
    // Only the time-out gets this exporter's own code; other wait errors, a stop included, pass
    // through unchanged.
    if (ended.error() == platform::Win32Err::Timeout) return ExprtProcErr::Timeout;
    return {boost::system::in_place_error, ended.error()};
  }
  const std::uint32_t code = *ended;
  const std::string_view expected = TrimExitCodeBlanks(cfg_.success_exit);
  // A blank setting turns the check off, so a program that ends with 7 still succeeds.
  if (expected.empty()) return false;
  std::uint32_t wanted = 0;
  if (!ParseSuccessExitCode(expected, wanted)) {
    // Both failures below return UnexpectedExit; this text tells an unreadable setting from a real
    // mismatch.
    error_text = "Invalid success exit code.";
    return ExprtProcErr::UnexpectedExit;
  }
  if (wanted != code) {
    error_text = "Process exited with code " + std::to_string(code) + ".";
    return ExprtProcErr::UnexpectedExit;
  }
  return false;
}

}  // namespace feature
