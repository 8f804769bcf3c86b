#pragma once
// Columns of a wxDataViewCtrl as wide as their longest cell. A list opens with the widths its
// dialog chose; once its rows are in, a column whose texts need more room is widened so no
// cell shows a cut text (never narrowed, so a width the user dragged stays). UI thread only.

class wxDataViewCtrl;

// Widens the column that shows `model_column` until the text of every row of the list's model
// fits (bold rows measured bold, an icon's width added), at most to `most_dip` (dialog
// pixels). Rows in a tree column are measured after the room the tree takes before them (its
// indentation and expander): from the rows on screen when the list is laid out, else as the
// toolkit usually draws them. Of a long list only the longest few dozen texts are measured.
void FitColumnToCells(wxDataViewCtrl& list, unsigned model_column, int most_dip = 400);
