#pragma once
// A console window resized the way a user resizes it, and the wait for the toolkit's new
// layout: the X server is asked from outside the program to give the window its new size (as a
// window manager does while the user drags the window's border), and the test goes on once the
// toolkit has laid the whole window out at that size. Window tests only.

#include <set>
#include <string>
#include <utility>
#include <vector>

class wxSize;
class wxTopLevelWindow;
class wxWindow;

namespace brd_test {

// Resizes `window` to `size` (the size of its X window, without a window manager's frame) from
// outside the program, then runs the event loop until the window has settled at the size it
// ends at, whoever decides it (a window manager, the X server, the toolkit putting the window
// back within its least and largest sizes): the X server holds that size, the toolkit has
// given it to the window, wx has handled its size event, and every shown window inside it has
// the size wx gave it (WaitForLayout). False when that did not happen within `timeout_ms`, and
// when the window settled at another size than `size` (it is then laid out at that size).
bool ResizeOnScreen(wxTopLevelWindow& window, const wxSize& size, int timeout_ms = 10000);

// Runs the event loop until every shown window inside `top`, `top` included, has been given by
// the toolkit the size wx gave it, and no event waits; false after `timeout_ms`.
bool WaitForLayout(wxWindow& top, int timeout_ms = 10000);

// The shown windows inside `top` whose toolkit size differs from their wx size, each as
// "ClassName wxW x H, toolkit W x H": what a layout that did not settle left behind.
std::vector<std::string> UnsettledWindows(wxWindow& top);

// The shown windows inside `top`, `top` included, that wx gave a negative width or height, each
// as "ClassName WxH".
std::vector<std::string> NegativeSizes(wxWindow& top);

// Resizes windows as users, window managers and the X server do, and collects what went wrong
// at each size: the window did not settle (ResizeOnScreen), a window inside it got a negative
// size, or the toolkit reported a critical or an invalid rectangle (toolkit_diagnostics.h).
// Each fault is a line "at WxH: ...". Window tests only.
class ResizeSweep {
 public:
  // Sweeps `window`; `large` is the size a step "after a large size" starts from.
  ResizeSweep(wxTopLevelWindow& window, const wxSize& large);

  // One size, reached from the size before.
  void To(const wxSize& size);
  // Each size after the one before it, then each again straight after the large size.
  void Through(const std::vector<wxSize>& sizes);

  const std::vector<std::string>& Faults() const { return faults_; }
  // Sizes asked for so far.
  int Count() const { return count_; }
  // How many different sizes the window took: one for a window that kept its size (a dialog
  // of a fixed size, a maximized window under a window manager).
  int SizesTaken() const { return static_cast<int>(taken_.size()); }

 private:
  wxTopLevelWindow& window_;
  wxSize large_;
  std::vector<std::string> faults_;
  std::set<std::pair<int, int>> taken_;
  int count_ = 0;
};

// The sizes a sweep of a window takes: heights and widths from below its least size `least`
// (a window manager keeps a window at its least size, the X server alone does not) up to
// `most`, `count` of them. The first ones are fixed: the least size, one and a half times it,
// half of it, a few pixels under it in each direction, and `most`; the rest are random from
// `seed`. Sizes are at least 1x1.
std::vector<wxSize> SweepSizes(const wxSize& least, const wxSize& most, int count,
                               unsigned seed);

// The count and seed of a sweep's random sizes: `fixed_count` and a fixed seed, unless the
// environment sets BRD_RESIZE_SWEEP_COUNT (a longer sweep) and BRD_RESIZE_SWEEP_SEED.
int SweepCount(int fixed_count);
unsigned SweepSeed();

}  // namespace brd_test
