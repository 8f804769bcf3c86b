// The viewer grid window with pages of many rows, under an X display (xvfb-run -a): the time to
// fill the grid from a timed load (the back end's rows, the page, the grid's rows and the first
// paint) and to scroll through the page in 200 jumps, each painted, then from the last row back
// to the first. The back end is an in-memory one, so the window's own cost is what is measured.
// Usage: xvfb-run -a brd_tab_viewer_grid_bench [ROWS...] (default 10000 200000).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/init.h>

#include "Manager/app/viewer/tab_viewer_view.h"
#include "Manager/shell/interfaces.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Serves `total` messages one microsecond apart from id 1, at most 5,000 per call, with five
// typical cells each and a coloured row now and then.
class GridBenchViewer : public IStorageViewer {
 public:
  explicit GridBenchViewer(std::int64_t total) : total_(total) {}

  console::Result<std::int64_t> ReadMessages(const view::Request& request,
                                             std::vector<strg::GridMessage>& rows) override {
    const std::int64_t first = std::max<std::int64_t>(request.from, 1);
    const std::int64_t last = std::min<std::int64_t>(
        {total_, first + std::min<std::int64_t>(request.max_msgs, 5000) - 1, request.until - 1});
    for (std::int64_t id = first; id <= last; ++id) {
      strg::GridMessage row;
      row.i = id;
      if (id % 17 == 0) {
        row.f = 0x0000C0;
        row.b = 0xE0E0FF;
      }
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

// Lets the toolkit lay out and paint what is pending.
void Paint(wxWindow& window) {
  window.Update();
  wxTheApp->Yield(true);
}

void Run(std::uint32_t rows) {
  GridBenchViewer viewer(static_cast<std::int64_t>(rows));
  view::Tab tab;
  tab.max_rows = rows;
  tab.range.type = 4;
  tab.layout.columns = {{"Time", "", 150},
                        {"Originator", "", 120},
                        {"Severity", "", 80},
                        {"Application", "", 120},
                        {"Message", "", 500}};
  auto* frame = new wxFrame(nullptr, wxID_ANY, "Viewer grid benchmark", wxDefaultPosition,
                            wxSize(1100, 700));
  auto* view = new CTabViewerView(frame, tab, CTabViewerView::Interfaces{&viewer});
  frame->Show();
  Paint(*frame);

  const auto t0 = Clock::now();
  view->ResetPages();
  if (!view->Reload(false)) std::exit(1);
  Paint(*frame);
  const auto t1 = Clock::now();

  wxDataViewCtrl& grid = view->Grid();
  auto* model = static_cast<wxDataViewVirtualListModel*>(grid.GetModel());
  const unsigned n = view->ShownRows();
  constexpr int kJumps = 200;
  for (int k = 1; k <= kJumps; ++k) {
    grid.EnsureVisible(model->GetItem(static_cast<unsigned>((std::uint64_t(n) - 1) * k / kJumps)));
    Paint(grid);
  }
  const auto t2 = Clock::now();
  grid.EnsureVisible(model->GetItem(0));
  Paint(grid);
  const auto t3 = Clock::now();
  // A refill of the same page, as after a filter-row change.
  view->ShowFilterRow(true);
  Paint(*frame);
  const auto t4 = Clock::now();

  std::printf("%u rows shown:\n", n);
  std::printf("  fill (read, page, grid, first paint)  %8.1f ms\n", Ms(t1 - t0));
  std::printf("  scroll in %d painted jumps            %8.1f ms (%.2f ms a jump)\n", kJumps,
              Ms(t2 - t1), Ms(t2 - t1) / kJumps);
  std::printf("  back to the first row                 %8.1f ms\n", Ms(t3 - t2));
  std::printf("  refill with the filter row shown      %8.1f ms\n", Ms(t4 - t3));
  frame->Destroy();
  wxTheApp->Yield(true);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::uint32_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(static_cast<std::uint32_t>(std::atol(argv[i])));
  if (sizes.empty()) sizes = {10000, 200000};
  int wx_argc = 1;
  char* wx_argv[] = {argv[0], nullptr};
  wxApp::SetInstance(new wxApp);
  if (!wxEntryStart(wx_argc, wx_argv) || !wxTheApp->CallOnInit()) {
    std::fprintf(stderr, "no display: run under xvfb-run -a\n");
    return 1;
  }
  for (std::uint32_t rows : sizes) Run(rows);
  wxTheApp->OnExit();
  wxEntryCleanup();
  return 0;
}
