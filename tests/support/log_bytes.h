#pragma once
// Counts what the process logger would write into a log file while it lives: the bytes and lines
// at `level` and above, formatted with the log files' own pattern. Safe while other threads log.

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "core/log.h"

namespace brd_test {

class LogBytes {
 public:
  explicit LogBytes(spdlog::level::level_enum level = spdlog::level::info)
      : sink_(std::make_shared<Sink>()), old_level_(spdlog::default_logger()->level()) {
    sink_->set_level(level);
    spdlog::set_level(level);
    core::AddLogSink(sink_);
  }
  ~LogBytes() {
    core::RemoveLogSink(sink_);
    spdlog::set_level(old_level_);
  }
  LogBytes(const LogBytes&) = delete;
  LogBytes& operator=(const LogBytes&) = delete;

  std::size_t Bytes() const { return sink_->Totals().first; }
  std::size_t Lines() const { return sink_->Totals().second; }
  // The longest line seen, for checks on how long one line may get.
  std::string Longest() const { return sink_->Longest(); }
  // Lines holding `part`.
  std::size_t Count(std::string_view part) const { return sink_->Count(part); }

 private:
  class Sink final : public spdlog::sinks::base_sink<std::mutex> {
   public:
    std::pair<std::size_t, std::size_t> Totals() {
      std::lock_guard lock(mutex_);
      return {bytes_, lines_};
    }
    std::string Longest() {
      std::lock_guard lock(mutex_);
      return longest_;
    }
    std::size_t Count(std::string_view part) {
      std::lock_guard lock(mutex_);
      std::size_t n = 0;
      for (const std::string& line : kept_) n += line.find(part) != std::string::npos;
      return n;
    }

   protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
      spdlog::memory_buf_t text;
      own_.format(msg, text);
      bytes_ += text.size();
      ++lines_;
      kept_.emplace_back(text.data(), text.size());
      if (text.size() > longest_.size()) longest_ = kept_.back();
    }
    void flush_() override {}
    void set_formatter_(std::unique_ptr<spdlog::formatter>) override {}
    void set_pattern_(const std::string&) override {}

   private:
    spdlog::pattern_formatter own_{core::kLogPattern};
    std::size_t bytes_ = 0;
    std::size_t lines_ = 0;
    std::string longest_;
    std::vector<std::string> kept_;
  };

  std::shared_ptr<Sink> sink_;
  spdlog::level::level_enum old_level_;
};

}  // namespace brd_test
