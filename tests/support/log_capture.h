#pragma once
// Captures what the process logger writes while it lives: one string per line, "L message" with
// L the level letter. Safe while other threads log.

#include <algorithm>
#include <functional>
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

class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<Sink>()) {
    core::AddLogSink(sink_);
    old_level_ = spdlog::default_logger()->level();
    spdlog::set_level(spdlog::level::trace);
  }
  ~LogCapture() {
    core::RemoveLogSink(sink_);
    spdlog::set_level(old_level_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> Lines() const { return sink_->Lines(); }
  // Runs `action` once, on the logging thread, when the first line containing `part` is
  // logged, before the logging call returns: a test's hook at a known point of the code under
  // test. The action must not log.
  void OnLine(std::string part, std::function<void()> action) {
    sink_->OnLine(std::move(part), std::move(action));
  }
  // Every line so far, each ended by "\n": for failure messages.
  std::string Text() const {
    std::string all;
    for (const std::string& l : sink_->Lines()) all += l + "\n";
    return all;
  }

 private:
  // Formats with its own pattern whatever formatter the logger is given later.
  class Sink final : public spdlog::sinks::base_sink<std::mutex> {
   public:
    std::vector<std::string> Lines() {
      std::lock_guard lock(mutex_);
      return lines_;
    }
    void OnLine(std::string part, std::function<void()> action) {
      std::lock_guard lock(mutex_);
      hook_part_ = std::move(part);
      hook_ = std::move(action);
    }

   protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
      spdlog::memory_buf_t text;
      own_.format(msg, text);
      lines_.emplace_back(text.data(), text.size());
      if (hook_ && lines_.back().find(hook_part_) != std::string::npos) {
        const std::function<void()> action = std::move(hook_);
        hook_ = nullptr;
        action();
      }
    }
    void flush_() override {}
    void set_formatter_(std::unique_ptr<spdlog::formatter>) override {}
    void set_pattern_(const std::string&) override {}

   private:
    spdlog::pattern_formatter own_{"%L %v", spdlog::pattern_time_type::local, ""};
    std::vector<std::string> lines_;
    std::string hook_part_;
    std::function<void()> hook_;
  };

  std::shared_ptr<Sink> sink_;
  spdlog::level::level_enum old_level_;
};

// How many of `lines` contain `part`.
inline std::size_t CountContaining(const std::vector<std::string>& lines, std::string_view part) {
  return static_cast<std::size_t>(
      std::count_if(lines.begin(), lines.end(),
                    [&](const std::string& l) { return l.find(part) != std::string::npos; }));
}

}  // namespace brd_test
