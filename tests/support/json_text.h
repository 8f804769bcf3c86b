#pragma once
// Checks on JSON texts that a writer produced: python3's json.tool as an outside parser.

#include <string>
#include <string_view>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include "tests/support/run_tool.h"

namespace brd_test {

// A JSON literal of a test, parsed; a text that does not parse throws.
inline boost::json::value J(std::string_view text) { return boost::json::parse(text); }

// Passes when `python3 -m json.tool` parses the text; otherwise fails with its output.
inline ::testing::AssertionResult AcceptedByJsonTool(std::string_view text) {
  const ToolResult r = RunTool({"python3", "-m", "json.tool"}, std::chrono::seconds(30), text,
                               /*with_stderr=*/true);
  if (r.exit_code == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "json.tool refused " << text << ": " << r.out;
}

}  // namespace brd_test
