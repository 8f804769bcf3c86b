#pragma once
// The migration's log: every step reports through one callable, one call per line (UTF-8, no
// line end). The run writes the lines to its log file, the dry run shows them.

#include <functional>
#include <string_view>

namespace brd6 {

using LogSink = std::function<void(std::string_view line)>;

}  // namespace brd6
