// Times the originators list's work without its window over 20,000 originators: a reload (the
// six shown cells lower-cased per row and the group names per originator) and one keystroke
// of the ID filter (every row tested against the lower-cased filters).
//
//   brd_originators_list_bench [rows]

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Manager/shell/originators_list.h"
#include "storage/group.h"

namespace {

double MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

}  // namespace

int main(int argc, char** argv) {
  // The argument sets the number of simulated originators. Text that is not a number gives 0, and
  // the loops below then have no rows to work on.
  const std::size_t rows = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 20000;
  std::vector<strg::Group> groups(20);
  for (std::size_t g = 0; g < groups.size(); ++g) {
    groups[g].name = "Group " + std::to_string(g);
    // Group g takes originators g, g+7, g+14 and so on, so from 19 upwards each originator sits in
    // two or three of the 20 groups. Number 20 is in groups 6 and 13, number 21 in groups 0, 7 and
    // 14.
    for (std::size_t i = g; i < rows; i += 7) groups[g].originators.insert(static_cast<std::int64_t>(i));
  }

  // The groups are filled before the clock starts, so the reload figure covers the name lookup
  // table, the building of the cells and their lower-casing, but not the test data.
  const auto reload = std::chrono::steady_clock::now();
  const auto names = console::GroupNamesByOriginator(groups);
  std::vector<std::vector<std::string>> lowered(rows);
  for (std::size_t i = 0; i < rows; ++i) {
    auto found = names.find(static_cast<std::int64_t>(i));
    // The address is derived from the row number: row 300 becomes 10.0.1.44. An originator without
    // a group gets an empty cell, so each row still has six cells.
    const std::string cells[6] = {
        i % 5 == 0 ? "No" : "Yes",
        "10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) + "." +
            std::to_string(i % 256),
        "Host-" + std::to_string(i) + " Überwachung", "Standard IETF/BSD format",
        found != names.end() ? found->second : std::string(), "Rack " + std::to_string(i % 40)};
    for (const std::string& cell : cells) lowered[i].push_back(console::LowerForFilter(cell));
  }
  const double reload_ms = MsSince(reload);

  const auto keystroke = std::chrono::steady_clock::now();
  // There is one filter per cell, in the same order as the cells above. The texts go through the
  // same LowerForFilter as the cells, because a filter with capitals would otherwise be compared
  // with lowered text.
  const std::vector<std::string> filters = {console::LowerForFilter("Yes"),
                                            console::LowerForFilter("10.1"), "", "", "", ""};
  std::size_t shown = 0;
  for (const auto& row : lowered) shown += console::RowMatchesFilters(row, filters) ? 1 : 0;
  const double keystroke_ms = MsSince(keystroke);

  std::printf("rows %zu: reload %.1f ms, one filter keystroke %.2f ms (%zu rows shown)\n", rows,
              reload_ms, keystroke_ms, shown);
  return 0;
}
