#pragma once
// The server application object.

#include <memory>

#include <boost/json/fwd.hpp>
#include <boost/system/result.hpp>

namespace hvxcpp {
class OpdLog;
}

namespace core {

class Server {
 public:
  Server();
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Attaches the daily log sink (server logs folder, created when missing) to the process
  // logger, which keeps its console sink; every logger then logs debug and above, flushes
  // after each line and uses kLogPattern with CR LF. Calling it again replaces the sink.
  void SetupLogging();

  // The /logging applier: one clean-up run of the log folder with `max_logs_size` and
  // `max_file_count`. A value that is not an exact unsigned 32-bit number, or an error while
  // listing the folder, is returned and fails the configuration apply.
  boost::system::result<void> ApplyLoggingConfig(const boost::json::value& config);

 private:
  std::shared_ptr<hvxcpp::OpdLog> log_sink_;
};

}  // namespace core
