#pragma once
// The collector's log sink: one file per start, named by the start time in seconds since 1970
// ("1765584000.log"), in one folder. The sink never deletes files; the folder is pruned when
// the collector applies its `/logging` settings.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <spdlog/sinks/base_sink.h>

namespace hvxcpp {

class OpsLog final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  OpsLog();  // default pattern, CR LF line ends; no file open
  ~OpsLog() override;

  // Opens folder/<start_seconds>.log for appending (a second start within the same second
  // continues that file). Returns whether the file is open.
  bool Open(const std::filesystem::path& folder, std::int64_t start_seconds);

  const std::filesystem::path& Folder() const { return folder_; }
  const std::filesystem::path& FilePath() const { return path_; }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override;

 private:
  std::filesystem::path folder_;
  std::filesystem::path path_;
  std::ofstream file_;
};

}  // namespace hvxcpp
