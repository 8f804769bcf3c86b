#pragma once
// Boost.Regex with the project's bound on matching work (core/regex_limit.h), and the warning
// about texts that exceed it. Heavy header: include it from .cpp files only.

#include "core/regex_limit.h"

#include <cstddef>
#include <exception>
#include <string_view>

#include <boost/regex.hpp>

namespace core {

// True when `e` is the matcher giving up: too many states visited, or its backtracking memory
// used up. Such a text is treated as not matching.
bool IsRegexOverBudget(const std::exception& e) noexcept;

// Warns that `pattern` (UTF-8) exceeded its budget on a text of `text_bytes`; at most one line
// per pattern a minute, the next one counting what was left out. Any thread.
void WarnRegexOverBudget(std::string_view pattern, std::size_t text_bytes);
// Texts over budget since the process started. Any thread.
std::size_t RegexOverBudgetCount();

}  // namespace core
