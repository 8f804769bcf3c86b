#pragma once
// The sizes of a property grid's panels below its rows, designed at 96 dots per inch: the verbs
// panel (the page's command links) and the help panel (the selected row's description).

struct PropertyGridPanels {
  int verbs_height = 25;
  int help_height = 58;
};

// `value` designed at 96 dpi, at `dpi`: value x dpi / 96 rounded half away from zero. A dpi
// that is not positive counts as 96.
int ScaleForDpi(int value, int dpi);

// The panels' heights at `dpi` (not positive: 96).
PropertyGridPanels ScalePanelsForDpi(int dpi, PropertyGridPanels at96 = {});
