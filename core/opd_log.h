#pragma once
// The server's daily log file sink: one file per local calendar day, "yyyy-mm-dd.log", in one
// folder, kept small by deleting the oldest files beyond a total size and a file count: at each
// day change and, while it writes, every few writes; a day file that alone reaches the size
// limit is cut to its newest lines and written on.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>

#include <boost/system/error_code.hpp>
#include <spdlog/sinks/base_sink.h>

#include "platform/append_stream.h"

namespace hvxcpp {

class OpdLog final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  static constexpr std::uint32_t kDefaultMaxBytes = 50000000;
  static constexpr std::uint32_t kDefaultMaxFiles = 500;

  // Nothing is opened or deleted until the first message.
  OpdLog(std::filesystem::path folder, std::uint32_t max_bytes, std::uint32_t max_files);
  ~OpdLog() override;

  // One clean-up run: walking the regular files of the folder from the greatest name down,
  // deletes each file once the running total of sizes passes max_bytes or the running count
  // passes max_files. Sub-folders and other entries are neither counted nor deleted, and the
  // file this sink has open is never deleted (it still counts). A folder that cannot be
  // opened is not an error; an error met while listing it is returned. Any thread may call.
  boost::system::error_code Cleanup(std::uint32_t max_bytes, std::uint32_t max_files);

  // Replaces the limits of the day changes and of the checks while writing; any thread.
  void SetLimits(std::uint32_t max_bytes, std::uint32_t max_files);

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override;

 private:
  void CloseFile();
  bool OpenFile(const std::string& name);
  void CheckLimits();

  const std::filesystem::path folder_;
  std::uint32_t max_bytes_;
  std::uint32_t max_files_;
  std::string current_name_;  // name of the day file open now; empty before the first one
  platform::AppendStream file_;     // close-on-exec
  std::uintmax_t file_size_ = 0;    // size of the open file as written
  std::uintmax_t since_check_ = 0;  // bytes written since the last check of the folder

  // Cleanup() may run outside the base sink's mutex: the open file's path has its own lock.
  std::mutex open_mutex_;
  std::filesystem::path open_path_;
};

}  // namespace hvxcpp
