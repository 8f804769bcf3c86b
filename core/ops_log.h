#pragma once
// The collector's log sink: one file per start, named by the start time in seconds since 1970
// ("1765584000.log"), in one folder. The folder is pruned when the collector applies its
// `/logging` settings, and while the sink writes it keeps the last applied limits (the
// defaults until then): every few writes it prunes the folder, never deleting the file it
// holds, and a file that alone reaches the limit is cut to its newest lines and followed by a
// file named by the second of the switch.

#include <cstdint>
#include <filesystem>
#include <mutex>

#include <spdlog/sinks/base_sink.h>

#include "platform/append_stream.h"

namespace hvxcpp {

class OpsLog final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  static constexpr std::uint32_t kDefaultMaxBytes = 50000000;
  static constexpr std::uint32_t kDefaultMaxFiles = 100;

  OpsLog();  // default pattern, CR LF line ends; no file open
  ~OpsLog() override;

  // Opens folder/<start_seconds>.log for appending (a second start within the same second
  // continues that file). Returns whether the file is open.
  bool Open(const std::filesystem::path& folder, std::int64_t start_seconds);

  // The limits the sink keeps while it writes; any thread.
  void SetLimits(std::uint32_t max_bytes, std::uint32_t max_files);

  // The folder and the file of the last Open; read them on the thread that opened the sink.
  const std::filesystem::path& Folder() const { return folder_; }
  const std::filesystem::path& FilePath() const { return path_; }
  // The file written now (FilePath() or a later one); any thread.
  std::filesystem::path CurrentPath();

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override;

 private:
  bool OpenFile(std::int64_t seconds);
  void CheckLimits(std::int64_t now_seconds);

  std::filesystem::path folder_;
  std::filesystem::path path_;
  platform::AppendStream file_;        // close-on-exec
  std::filesystem::path current_;      // the file open now
  std::int64_t current_seconds_ = 0;   // its name
  std::uintmax_t file_size_ = 0;       // its size as written
  std::uintmax_t since_check_ = 0;     // bytes written since the last check of the folder
  std::uint32_t max_bytes_ = kDefaultMaxBytes;
  std::uint32_t max_files_ = kDefaultMaxFiles;
};

}  // namespace hvxcpp
