#pragma once
// Fixed-format lines through the process logger, for parts that log one known line.

#include <cstdint>
#include <string_view>

namespace core {

void LogInfo(std::string_view text);                             // one info line
void LogWarningLine(std::string_view text);                      // one warning line
void LogWarning(std::string_view format, std::uint64_t value);  // `format` takes `value`
void LogWarning(std::string_view format, std::string_view text);
void LogErrorLine(std::string_view text);                        // one error line
void LogError1(std::string_view format, std::string_view text);  // `format` takes `text`

}  // namespace core
