#pragma once
// The reading of an on-demand report: the storage read in short slices, each run from the
// progress dialog's idle processing on the UI thread, every message that the report takes
// handed to the generator.
//
// Invariants: (1) a slice ends at the first message handled after its time limit has passed
// (a limit of 0 makes every message a slice); (2) a slice resumes at the time of the last
// message handled and skips the messages already handled at that time, so messages that share
// a microsecond are neither lost nor handled twice across a slice border; (3) a collector
// command that fails on one message leaves that message uncounted and the reading goes on (the
// generator keeps the text); (4) the filter and commands of one message render within one
// budget (syslog::RenderLimit), and a filter that breaks it ends the reading with Problem().

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <boost/system/error_code.hpp>

#include "Manager/shell/progress_text.h"
#include "storage/reader.h"

namespace date {
class time_zone;
}
namespace report {
class Generator;
}
namespace syslog {
class Enclosure;
class FilterExpr;
}  // namespace syslog

namespace console {

class ReportSlices {
 public:
  using Clock = std::chrono::steady_clock;
  // The time one slice may take.
  static constexpr Clock::duration kSliceLimit = std::chrono::milliseconds(750);

  // `enclosure`, `generator` and `filter` (null: every message) must outlive the reading.
  ReportSlices(syslog::Enclosure& enclosure, report::Generator& generator,
               syslog::FilterExpr* filter, Clock::duration limit = kSliceLimit);
  ReportSlices(const ReportSlices&) = delete;
  ReportSlices& operator=(const ReportSlices&) = delete;

  // Opens the storage folder for reading; false when it is blank, missing or not a folder.
  bool Open(const std::filesystem::path& folder, const date::time_zone* zone);

  // What to read; set before the first slice.
  strg::Reader::Query& Query() { return query_; }

  // One slice; copies how far the reading got into `progress`. False when the reading is over:
  // the range was read to its end, or it failed (Error()).
  bool Step(Progress& progress);

  const boost::system::error_code& Error() const { return error_; }
  // Why the reading ended early: the report's filter broke a rendering bound on a message
  // ("message <time>: <the bound>"); "" otherwise. Error() is then value_too_large.
  const std::string& Problem() const { return problem_; }
  // Messages given to the generator and taken by it.
  std::uint64_t Count() const { return count_; }

 private:
  bool OnMessage(const strg::Message& message);

  syslog::Enclosure& enclosure_;
  report::Generator& generator_;
  syslog::FilterExpr* filter_;
  Clock::duration limit_;
  strg::Reader reader_;
  strg::Reader::Query query_;
  boost::system::error_code error_;
  std::string problem_;
  Clock::time_point slice_start_;
  std::uint64_t count_ = 0;
  std::optional<std::int64_t> last_time_;  // time of the last message handled
  std::uint64_t at_last_time_ = 0;         // messages handled at last_time_
  std::uint64_t to_skip_ = 0;              // of those, still to pass over in this slice
};

}  // namespace console
