#pragma once
// Reads CSV text with a real CSV reader, Python's csv module (the default dialect: "," between
// cells, '"' quoting with doubled quotes inside, CR, LF or CR LF between rows), as a
// spreadsheet or a script reading an exported file does. Header-only: the test binary links
// Boost.JSON.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json.hpp>

#include "tests/support/run_tool.h"

namespace brd_test {

// The rows and their cells, as UTF-8; std::nullopt when the reader failed (the text is not
// UTF-8, python3 is missing).
inline std::optional<std::vector<std::vector<std::string>>> ReadCsv(std::string_view text) {
  static constexpr const char* kScript =
      "import csv, io, json, sys\n"
      "rows = list(csv.reader(io.TextIOWrapper(sys.stdin.buffer, encoding='utf-8', "
      "newline='')))\n"
      "json.dump(rows, sys.stdout)\n";
  const ToolResult r =
      RunTool({"/usr/bin/python3", "-c", kScript}, std::chrono::seconds(30), text);
  if (r.exit_code != 0) return std::nullopt;
  boost::system::error_code ec;
  const boost::json::value v = boost::json::parse(r.out, ec);
  if (ec || !v.is_array()) return std::nullopt;
  std::vector<std::vector<std::string>> rows;
  for (const boost::json::value& row : v.as_array()) {
    if (!row.is_array()) return std::nullopt;
    rows.emplace_back();
    for (const boost::json::value& cell : row.as_array()) {
      if (!cell.is_string()) return std::nullopt;
      rows.back().emplace_back(cell.as_string());
    }
  }
  return rows;
}

}  // namespace brd_test
