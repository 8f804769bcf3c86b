// The viewer grid's page at sizes a user may ask for: filling a page (the rows handed over by
// the back end, the lower-case copies for find, the filter row's pass and the restore plan of a
// refill) and scrolling through it (every row's cells asked once, as the virtual grid asks for
// the rows it draws), in both display orders; then a filter-row text, a find that matches
// nothing (a pass over every cell) and a timed refresh that finds nothing new. The back end is
// an in-memory one with typical cell texts, so the page's own cost is what is measured.
// Usage: brd_tab_viewer_bench [ROWS...] (default 10000 200000).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Manager/TabViewer/tab_viewer_page.h"
#include "Manager/shell/interfaces.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Serves `total` messages one microsecond apart from id 1, at most 5,000 per call (a back
// end's page limit), with five cells each.
class GeneratedViewer : public IStorageViewer {
 public:
  explicit GeneratedViewer(std::int64_t total) : total_(total) {}

  console::Result<std::int64_t> ReadMessages(const view::Request& request,
                                             std::vector<strg::GridMessage>& rows) override {
    const std::int64_t first = std::max<std::int64_t>(request.from, 1);
    const std::int64_t last = std::min<std::int64_t>(
        {total_, first + std::min<std::int64_t>(request.max_msgs, 5000) - 1, request.until - 1});
    for (std::int64_t id = first; id <= last; ++id) {
      strg::GridMessage row;
      row.i = id;
      row.f = id % 17 == 0 ? 0x0000C0 : 0;
      row.c = {"2026-12-13 04:03:" + std::to_string(id % 60),
               "192.0.2." + std::to_string(id % 250), "Warning",
               "sshd[" + std::to_string(1000 + id % 9000) + "]",
               "Failed password for invalid user admin" + std::to_string(id % 997) +
                   " from 198.51.100.7 port 52144 ssh2"};
      rows.push_back(std::move(row));
    }
    return last >= total_ ? request.until : last;
  }
  console::Result<std::string> FormatMessageDetails(
      std::int64_t, const strg::ContextCfg&,
      const std::vector<view::Layout::DetailsPart>&) override {
    return std::string();
  }

 private:
  std::int64_t total_;
};

void Run(std::uint32_t rows) {
  GeneratedViewer viewer(static_cast<std::int64_t>(rows) + 1000);
  CTabViewerPage page(viewer);
  view::Tab tab;
  tab.max_rows = rows;
  tab.range.type = 4;
  tab.layout.columns.resize(5);
  if (!page.ResetPages(tab, nullptr)) std::exit(1);
  int calls = 0;
  auto runner = [&](const CTabViewerPage::Worker& worker) {
    Progress progress;
    do {
      ++calls;
    } while (worker(progress));
  };
  const auto t0 = Clock::now();
  auto loaded = page.LoadData(tab, true, runner);
  if (!loaded) {
    std::fprintf(stderr, "load failed: %s\n", loaded.error().message().c_str());
    std::exit(1);
  }
  const auto t1 = Clock::now();
  page.ApplyRowFilter({});
  const auto plan = page.PlanRefill(false, true);
  const auto t2 = Clock::now();
  std::size_t bytes = 0;
  for (bool ascending : {true, false})
    for (std::size_t i = 0; i < page.ShownCount(); ++i)
      for (const std::string& cell : page.GetRowAt(i, ascending)->c) bytes += cell.size();
  const auto t3 = Clock::now();
  page.ApplyRowFilter({"", "192.0.2.7"});
  const std::size_t filtered = page.ShownCount();
  const auto t4 = Clock::now();
  page.ApplyRowFilter({});
  const auto found = page.FindRow(false, "no such text anywhere", -1, 0, true);
  const auto t5 = Clock::now();
  auto timed = page.LoadData(tab, false, {});
  const auto t6 = Clock::now();

  std::printf("%u rows (%d reads under the progress dialog):\n", rows, calls);
  std::printf("  fill: read, copy, lower-case   %8.1f ms\n", Ms(t1 - t0));
  std::printf("  fill: filter pass, refill plan %8.1f ms (%zu selected)\n", Ms(t2 - t1),
              plan.select.size());
  std::printf("  scroll every row, both orders  %8.1f ms (%.1f MB of cells)\n", Ms(t3 - t2),
              static_cast<double>(bytes) / 1e6);
  std::printf("  filter-row text                %8.1f ms (%zu rows pass)\n", Ms(t4 - t3), filtered);
  std::printf("  find without a match           %8.1f ms (%s)\n", Ms(t5 - t4),
              found ? "found?" : "none");
  std::printf("  timed refresh of a full page   %8.3f ms (%s)\n", Ms(t6 - t5),
              timed && !*timed ? "nothing read" : "read");
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::uint32_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(static_cast<std::uint32_t>(std::atol(argv[i])));
  if (sizes.empty()) sizes = {10000, 200000};
  for (std::uint32_t rows : sizes) Run(rows);
  return 0;
}
