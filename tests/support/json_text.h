#pragma once
// Checks on JSON texts that a writer produced: python3's json.tool as an outside parser.

#include <cstdlib>
#include <string>
#include <string_view>

#include <boost/json.hpp>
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

// Sets the member a JSON pointer names (no "~" escapes), making missing objects on the way; an
// array index equal to the array's size appends.
inline void SetAtPointer(boost::json::value& doc, std::string_view pointer,
                         boost::json::value value) {
  boost::json::value* at = &doc;
  while (!pointer.empty()) {
    pointer.remove_prefix(1);
    const std::size_t slash = pointer.find('/');
    const std::string token(pointer.substr(0, slash));
    pointer = slash == std::string_view::npos ? std::string_view() : pointer.substr(slash);
    if (boost::json::array* a = at->if_array()) {
      const std::size_t i = std::strtoull(token.c_str(), nullptr, 10);
      if (i == a->size()) a->emplace_back(boost::json::object());
      at = &(*a)[i];
    } else {
      if (!at->is_object()) *at = boost::json::object();
      at = &at->as_object()[token];
    }
  }
  *at = std::move(value);
}

}  // namespace brd_test
