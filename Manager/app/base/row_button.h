#pragma once
// The in-place buttons of grid rows (see CPGIRowButtons in property_grid.h).

#include <string>

// One in-place button of a row: `id` is the row's own command number, passed back to
// OnInplaceButtonDown; a link-style button shows its caption as a link; a disabled one shows
// but does nothing (its dialog is not available).
struct RowButton {
  int id = 0;
  std::string caption;  // UTF-8
  bool link = false;
  bool enabled = true;
};
