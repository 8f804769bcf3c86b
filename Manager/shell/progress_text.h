#pragma once
// What the progress dialog shows, without its window: the record a worker fills after each
// slice, and the dialog's text over it.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

class IFormatter;

// How far a sliced worker got: filled by the worker after every slice.
struct Progress {
  std::uint64_t messages = 0;           // messages processed so far
  std::optional<std::int64_t> current;  // time of the last message reached: µs since 1970 UTC
};

// "1,234 messages in 1 min 5 sec\r\n\r\n", then "Current message: <time>" (in the session's
// zone) once the worker has reported a message time within the years 1 to 9999. `elapsed` is rounded to whole seconds
// (to nearest, ties to even), shown in at most two units; the duration carries its own unit
// words, so no further unit follows it. The current time is rounded to whole seconds the same
// way. Numbers, durations and times come from `formatter`.
std::string ComposeProgressText(const IFormatter& formatter, const Progress& progress,
                                std::chrono::steady_clock::duration elapsed);
