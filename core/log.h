#pragma once
// Fixed-format lines through the process logger, for parts that log one known line.

#include <cstdint>
#include <string_view>
#include <vector>

#include <spdlog/common.h>

namespace core {

// The line layout of every log file: level letter, local time with offset, message.
inline constexpr char kLogPattern[] = "%^%L,%Y-%m-%dT%T%z,%v%$";

void LogInfo(std::string_view text);                             // one info line
void LogWarningLine(std::string_view text);                      // one warning line
void LogWarning(std::string_view format, std::uint64_t value);  // `format` takes `value`
void LogWarning(std::string_view format, std::string_view text);
void LogErrorLine(std::string_view text);                        // one error line
void LogError1(std::string_view format, std::string_view text);  // `format` takes `text`
// One error line whose format takes two values, or two texts.
void LogError(std::string_view format, std::int64_t first, std::int64_t second);
void LogError2(std::string_view format, std::string_view first, std::string_view second);

// Sinks that come and go while other threads log: log files opened at a start, captures. The
// process logger holds one fixed sink, in place before main, that hands every line to these under
// its own lock; the logger's own sink list is never changed while threads run.
void AddLogSink(spdlog::sink_ptr sink);
void RemoveLogSink(const spdlog::sink_ptr& sink);
std::vector<spdlog::sink_ptr> LogSinks();
void SetLogSinks(std::vector<spdlog::sink_ptr> sinks);

// The lowest level the process logger copies to standard output (its console sink); the log
// files and the other sinks above are not affected. Any thread.
void SetConsoleLogLevel(spdlog::level::level_enum level);

}  // namespace core
