#pragma once
// The texts the error and progress dialogs show, composed without a window. Texts are UTF-8
// and keep "\r\n" line breaks; the windows show them with "\n".

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class IFormatter;

// How far a progress dialog's worker got; the worker fills it in.
struct Progress {
  std::uint64_t messages = 0;
  std::optional<std::int64_t> current;  // microseconds since 1970 UTC of the last message reached
};

// The message with "\r\n\r\n", then the recommendations block (heading, one "- " line and an
// empty line each) when there are any, then the "Support keyword: " line when there is one.
std::string ComposeErrorText(std::string_view message, const std::vector<std::string>& recommendations,
                             std::string_view support_keyword);

// "<count> messages in <duration>\r\n\r\n", then "Current message: <time>" once the worker
// has reported a message time; elapsed and current rounded to whole seconds, ties to even.
std::string FormatProgressText(const IFormatter& formatter, const Progress& progress,
                               std::chrono::steady_clock::duration elapsed);
