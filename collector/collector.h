#pragma once
// The collector application object.

#include <cstdint>
#include <memory>

#include <boost/json/fwd.hpp>
#include <boost/system/result.hpp>

namespace hvxcpp {
class OpsLog;
}

namespace core {

class Collector {
 public:
  Collector();
  ~Collector();
  Collector(const Collector&) = delete;
  Collector& operator=(const Collector&) = delete;

  // Opens this start's log file in the collector's logs folder (created when missing) and adds
  // it to the process logger; every logger then logs debug and above, flushes each line and
  // writes the services' line pattern with CR LF. False when the file cannot be opened: the
  // collector goes on with the console only.
  bool OpenLog(std::int64_t start_seconds);

  // The /logging applier: one pruning of the log folder with `max_logs_size` (default
  // 50000000) and `max_file_count` (default 100), never deleting the newest file. Without the
  // section or without a log file nothing is deleted. A value that is not an exact unsigned
  // 32-bit number, or an error while listing the folder, fails the apply.
  boost::system::result<void> ApplyLoggingConfig(const boost::json::value& config);

 private:
  std::shared_ptr<hvxcpp::OpsLog> log_sink_;
};

}  // namespace core
