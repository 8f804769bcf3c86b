/*
 * Scales panel heights designed at 96 dpi to the actual dpi, using integers only.
 */
#include "Manager/Settings/grid_metrics.h"

#include <cstdint>

int ScaleForDpi(int value, int dpi) {
  if (dpi <= 0) dpi = 96;
  const std::int64_t product = std::int64_t{value} * dpi;
  // Adding half the divisor rounds the truncating division: 25 at 120 dpi is 3048 / 96 = 31.
  const std::int64_t half = product >= 0 ? 48 : -48;
  return static_cast<int>((product + half) / 96);
}

PropertyGridPanels ScalePanelsForDpi(int dpi, PropertyGridPanels at96) {
  return {ScaleForDpi(at96.verbs_height, dpi), ScaleForDpi(at96.help_height, dpi)};
}
