#include "Manager/shell/report_slices.h"

#include <spdlog/spdlog.h>

#include "report/generator.h"
#include "report/task.h"
#include "storage/message.h"
#include "syslog/render_limit.h"

namespace console {

ReportSlices::ReportSlices(syslog::Enclosure& enclosure, report::Generator& generator,
                           syslog::FilterExpr* filter, Clock::duration limit)
    : enclosure_(enclosure),
      generator_(generator),
      filter_(filter),
      limit_(limit),
      reader_([this](strg::Message& m) { return OnMessage(m); }, spdlog::default_logger_raw(),
              "Reader") {}

bool ReportSlices::Open(const std::filesystem::path& folder, const date::time_zone* zone) {
  return reader_.Open(folder, zone);
}

bool ReportSlices::Step(Progress& progress) {
  slice_start_ = Clock::now();
  to_skip_ = last_time_ && query_.from == *last_time_ ? at_last_time_ : 0;
  auto read = reader_.Read(query_);
  if (!read) {
    error_ = read.error();
    return false;
  }
  if (error_) return false;
  progress.messages = count_;
  progress.current = last_time_;
  if (read->completed) return false;
  // The handler ended the slice, so a message was handled; the position the reader reports is
  // only the fallback of a reader that stopped without one.
  query_.from = last_time_ ? *last_time_ : read->largest + 1;
  return true;
}

bool ReportSlices::OnMessage(const strg::Message& message) {
  if (to_skip_ > 0 && last_time_ && message.time == *last_time_) {
    --to_skip_;  // handled by an earlier slice
    return true;
  }
  to_skip_ = 0;
  if (last_time_ && message.time == *last_time_) {
    ++at_last_time_;
  } else {
    last_time_ = message.time;
    at_last_time_ = 1;
  }
  // A command that fails on this message leaves it uncounted; the next message may pass. A
  // filter that breaks a rendering bound ends the reading: the report would lack messages.
  syslog::RenderLimit limit;
  const bool taken = report::LoadReportMessage(enclosure_, filter_, message, &problem_);
  if (!problem_.empty()) {
    error_ = make_error_code(boost::system::errc::value_too_large);
    return false;
  }
  if (taken && generator_.OnMessage()) ++count_;
  return Clock::now() - slice_start_ < limit_;
}

}  // namespace console
