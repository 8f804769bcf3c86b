#include "Manager/app/dialogs/column_fit.h"

#include <algorithm>
#include <vector>

#include <wx/dataview.h>
#include <wx/dcclient.h>

namespace {

struct Cell {
  wxDataViewItem item;
  int depth = 0;  // 0 for top-level rows
};

void CollectRows(const wxDataViewModel& model, const wxDataViewItem& parent, int depth,
                 std::vector<Cell>& out) {
  // A virtual list answers by row number only.
  if (const auto* rows = dynamic_cast<const wxDataViewVirtualListModel*>(&model)) {
    for (unsigned row = 0; row < rows->GetCount(); ++row) out.push_back({rows->GetItem(row), 0});
    return;
  }
  wxDataViewItemArray children;
  model.GetChildren(parent, children);
  for (const wxDataViewItem& child : children) {
    out.push_back({child, depth});
    if (model.IsContainer(child)) CollectRows(model, child, depth + 1, out);
  }
}

// The cell's text and the width of its icon, if any.
wxString CellText(const wxVariant& value, int* icon_width) {
  *icon_width = 0;
  if (value.IsNull()) return wxString();
  if (value.GetType() == "wxDataViewIconText") {
    wxDataViewIconText icon_text;
    icon_text << value;
    if (icon_text.GetIcon().IsOk()) *icon_width = icon_text.GetIcon().GetWidth() + 4;
    return icon_text.GetText();
  }
  if (value.GetType() == "bool") return wxString();  // a check box, not a text
  return value.MakeString();
}

}  // namespace

void FitColumnToCells(wxDataViewCtrl& list, unsigned model_column, int most_dip) {
  wxDataViewModel* model = list.GetModel();
  if (model == nullptr) return;
  wxDataViewColumn* column = nullptr;
  for (unsigned i = 0; i < list.GetColumnCount(); ++i)
    if (list.GetColumn(i)->GetModelColumn() == model_column) column = list.GetColumn(i);
  if (column == nullptr || column->IsHidden()) return;

  std::vector<Cell> cells;
  CollectRows(*model, wxDataViewItem(), 0, cells);
  const bool tree_column = !model->IsListModel() && list.GetExpanderColumn() == column;
  // The room before a row's text that the list takes itself: measured from a row on screen
  // (the column's width less the width the cell is given), else the usual indentation and
  // expander of the toolkit's tree.
  const int current = column->GetWidth();
  std::vector<int> lead_of_depth;
  const auto lead = [&](const Cell& cell) {
    const auto depth = static_cast<std::size_t>(cell.depth);
    if (lead_of_depth.size() <= depth) lead_of_depth.resize(depth + 1, -1);
    if (lead_of_depth[depth] < 0) {
      // Asked only of a list on screen: the toolkit has no rows to measure before.
      const wxRect rect =
          list.IsShownOnScreen() ? list.GetItemRect(cell.item, column) : wxRect();
      if (rect.height > 0 && rect.width > 0 && current > 0)
        lead_of_depth[depth] = std::max(0, current - rect.width);
      else
        lead_of_depth[depth] =
            list.FromDIP(4) + (tree_column ? (cell.depth + 1) * list.FromDIP(18) : 0);
    }
    return lead_of_depth[depth];
  };

  // The texts first; only the longest ones (by characters, at each depth) are measured, so a
  // list of many thousand rows costs a few dozen measurements.
  struct Text {
    const Cell* cell;
    wxString text;
    int icon_width;
  };
  std::vector<Text> texts;
  texts.reserve(cells.size());
  for (const Cell& cell : cells) {
    wxVariant value;
    model->GetValue(value, cell.item, model_column);
    int icon_width = 0;
    wxString text = CellText(value, &icon_width);
    if (!text.empty()) texts.push_back({&cell, std::move(text), icon_width});
  }
  constexpr std::size_t kMeasured = 64;
  if (texts.size() > kMeasured) {
    std::partial_sort(texts.begin(), texts.begin() + kMeasured, texts.end(),
                      [](const Text& a, const Text& b) {
                        return a.cell->depth + a.text.length() > b.cell->depth + b.text.length();
                      });
    texts.resize(kMeasured);
  }

  wxClientDC dc(list.GetMainWindow());
  const wxFont normal = list.GetFont();
  wxFont bold = normal;
  bold.MakeBold();
  int needed = 0;
  for (const Text& t : texts) {
    wxDataViewItemAttr attr;
    dc.SetFont(model->GetAttr(t.cell->item, model_column, attr) && attr.GetBold() ? bold
                                                                                 : normal);
    // The renderer's own padding on both sides and a little air.
    const int width =
        lead(*t.cell) + t.icon_width + dc.GetTextExtent(t.text).x + list.FromDIP(10);
    needed = std::max(needed, width);
  }
  needed = std::min(needed, list.FromDIP(most_dip));
  if (needed > current) column->SetWidth(needed);
}
