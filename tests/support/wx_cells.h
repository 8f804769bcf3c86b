#pragma once
// Whether the cells of a list show their whole text as the list draws them: the room the list
// gives each cell (after a tree's indentation and expander) against the width of the cell's
// text in the list's font (bold where the model says so); whether a caption shows in a
// window's picture; whether a grid's captions end before its divider; and whether a list's
// column header has room for its caption. Window tests only.

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <wx/dataview.h>
#include <wx/dcclient.h>
#include <wx/image.h>
#include <wx/propgrid/propgrid.h>

#include "tests/support/wx_test.h"

namespace brd_test {

// The texts of the rows whose cell in the column of `model_column` is narrower than its text;
// "<no column>" when the list shows no such column, "<no row measured>" when no row is laid
// out. Rows inside collapsed groups are not measured.
inline std::vector<std::string> CutCells(wxDataViewCtrl& list, unsigned model_column) {
  wxDataViewColumn* column = nullptr;
  for (unsigned i = 0; i < list.GetColumnCount(); ++i)
    if (list.GetColumn(i)->GetModelColumn() == model_column) column = list.GetColumn(i);
  if (column == nullptr || list.GetModel() == nullptr) return {"<no column>"};
  wxDataViewModel& model = *list.GetModel();
  std::vector<wxDataViewItem> items;
  std::vector<wxDataViewItem> pending{wxDataViewItem()};
  // A virtual list answers by row number only.
  if (const auto* rows = dynamic_cast<const wxDataViewVirtualListModel*>(&model)) {
    for (unsigned row = 0; row < rows->GetCount(); ++row) items.push_back(rows->GetItem(row));
    pending.clear();
  }
  while (!pending.empty()) {
    const wxDataViewItem parent = pending.back();
    pending.pop_back();
    wxDataViewItemArray children;
    model.GetChildren(parent, children);
    for (const wxDataViewItem& child : children) {
      items.push_back(child);
      if (model.IsContainer(child)) pending.push_back(child);
    }
  }
  wxClientDC dc(list.GetMainWindow());
  std::vector<std::string> cut;
  int measured = 0;
  for (const wxDataViewItem& item : items) {
    const wxRect rect = list.GetItemRect(item, column);
    if (rect.height <= 0) continue;
    ++measured;
    wxVariant value;
    model.GetValue(value, item, model_column);
    wxString text;
    int icon = 0;
    if (value.GetType() == "wxDataViewIconText") {
      wxDataViewIconText icon_text;
      icon_text << value;
      text = icon_text.GetText();
      if (icon_text.GetIcon().IsOk()) icon = icon_text.GetIcon().GetWidth();
    } else if (!value.IsNull() && value.GetType() != "bool") {
      text = value.MakeString();
    }
    if (text.empty()) continue;
    wxFont font = list.GetFont();
    wxDataViewItemAttr attr;
    if (model.GetAttr(item, model_column, attr) && attr.GetBold()) font.MakeBold();
    dc.SetFont(font);
    // The cell renderer keeps two pixels free on either side of its text.
    if (icon + dc.GetTextExtent(text).x + 4 > rect.width)
      cut.push_back(text.ToStdString(wxConvUTF8));
  }
  if (measured == 0) cut.push_back("<no row measured>");
  return cut;
}

// The number of pixels in `area` of a window's picture (CaptureWindow) that stand out from the
// colour at the area's right end (the cell's background): the ink of a caption drawn there.
inline int InkPixels(const wxImage& shot, const wxRect& area) {
  if (!shot.IsOk() || area.IsEmpty()) return 0;
  const int y_mid = std::clamp(area.y + area.height / 2, 0, shot.GetHeight() - 1);
  const int x_bg = std::clamp(area.GetRight() - 2, 0, shot.GetWidth() - 1);
  const int bg[3] = {shot.GetRed(x_bg, y_mid), shot.GetGreen(x_bg, y_mid),
                     shot.GetBlue(x_bg, y_mid)};
  int ink = 0;
  for (int y = std::max(area.y, 0); y <= std::min(area.GetBottom(), shot.GetHeight() - 1); ++y)
    for (int x = std::max(area.x, 0); x <= std::min(area.GetRight(), shot.GetWidth() - 1); ++x) {
      const int diff = std::abs(shot.GetRed(x, y) - bg[0]) +
                       std::abs(shot.GetGreen(x, y) - bg[1]) + std::abs(shot.GetBlue(x, y) - bg[2]);
      if (diff > 200) ++ink;
    }
  return ink;
}

// The captions of the grid's rows shown on screen that run on to the divider, as the picture
// of `window` (the grid's top-level window, CaptureWindow) shows them: ink in the last pixels
// of the caption column, against the colour at the top of that row's cell. Category rows span
// the grid and are not measured; clear the selection first (a selected row has another
// colour).
inline std::vector<std::string> CaptionsCutAtDivider(wxWindow& window, wxPropertyGrid& grid) {
  const wxImage shot = CaptureWindow(window);
  if (!shot.IsOk()) return {"<no picture>"};
  const wxPoint origin = window.GetScreenPosition();
  const int splitter = grid.GetSplitterPosition();
  std::vector<std::string> cut;
  for (wxPropertyGridIterator it = grid.GetIterator(wxPG_ITERATE_VISIBLE); !it.AtEnd(); ++it) {
    wxPGProperty* row = *it;
    if (row->IsCategory() || row->GetLabel().empty()) continue;
    const wxRect logical = grid.GetPropertyRect(row, row);
    const wxPoint top = grid.CalcScrolledPosition(logical.GetTopLeft());
    if (top.y < 0 || top.y + logical.height > grid.GetClientSize().y) continue;
    const wxPoint at = grid.ClientToScreen(wxPoint(splitter, top.y)) - origin;
    const int bg_x = std::clamp(at.x - 3, 0, shot.GetWidth() - 1);
    const int bg_y = std::clamp(at.y + 1, 0, shot.GetHeight() - 1);
    const int bg[3] = {shot.GetRed(bg_x, bg_y), shot.GetGreen(bg_x, bg_y),
                       shot.GetBlue(bg_x, bg_y)};
    int ink = 0;
    for (int y = at.y + 2; y <= at.y + logical.height - 3; ++y)
      for (int x = at.x - grid.FromDIP(5); x <= at.x - 2; ++x) {
        if (x < 0 || y < 0 || x >= shot.GetWidth() || y >= shot.GetHeight()) continue;
        const int diff = std::abs(shot.GetRed(x, y) - bg[0]) +
                         std::abs(shot.GetGreen(x, y) - bg[1]) +
                         std::abs(shot.GetBlue(x, y) - bg[2]);
        if (diff > 200) ++ink;
      }
    if (ink > 0) cut.push_back(row->GetLabel().ToStdString(wxConvUTF8));
  }
  return cut;
}

// How the list's header lays out the caption of `column`, as the toolkit measures it; -1 where
// it cannot tell (no toolkit widget yet).
struct HeaderRoom {
  int needed = -1;      // the width the header button needs: the caption with its padding
  int given = -1;       // the width the button has: the column's
  int text = -1;        // the width the caption's text needs in the header's font
  int text_given = -1;  // the width the caption's label has
};
inline HeaderRoom ColumnHeaderRoom(wxDataViewColumn& column) {
  struct GList {
    void* data;
    GList* next;
    GList* prev;
  };
  using WidgetFn = void* (*)(void*);
  using PreferredFn = void (*)(void*, int*, int*);
  using WidthFn = int (*)(void*);
  using ChildrenFn = GList* (*)(void*);
  using FreeFn = void (*)(GList*);
  using TypeFn = unsigned long (*)();
  using IsAFn = int (*)(void*, unsigned long);
  const auto symbol = [](const char* name) { return ::dlsym(RTLD_DEFAULT, name); };
  static const auto button_of =
      reinterpret_cast<WidgetFn>(symbol("gtk_tree_view_column_get_button"));
  static const auto preferred =
      reinterpret_cast<PreferredFn>(symbol("gtk_widget_get_preferred_width"));
  static const auto width_of =
      reinterpret_cast<WidthFn>(symbol("gtk_widget_get_allocated_width"));
  static const auto widget_of =
      reinterpret_cast<WidgetFn>(symbol("gtk_tree_view_column_get_widget"));
  static const auto children_of =
      reinterpret_cast<ChildrenFn>(symbol("gtk_container_get_children"));
  static const auto list_free = reinterpret_cast<FreeFn>(symbol("g_list_free"));
  static const auto label_type = reinterpret_cast<TypeFn>(symbol("gtk_label_get_type"));
  static const auto container_type = reinterpret_cast<TypeFn>(symbol("gtk_container_get_type"));
  static const auto is_a = reinterpret_cast<IsAFn>(symbol("g_type_check_instance_is_a"));
  HeaderRoom room;
  void* handle = column.GetGtkHandle();
  if (handle == nullptr || button_of == nullptr || preferred == nullptr || width_of == nullptr)
    return room;
  if (void* button = button_of(handle)) {
    int least = 0;
    preferred(button, &least, &room.needed);
    room.given = width_of(button);
  }
  // The caption's label: the header widget itself, or inside the box wx puts it in.
  if (widget_of == nullptr || children_of == nullptr || list_free == nullptr ||
      label_type == nullptr || container_type == nullptr || is_a == nullptr)
    return room;
  std::vector<void*> pending{widget_of(handle)};
  while (!pending.empty()) {
    void* widget = pending.back();
    pending.pop_back();
    if (widget == nullptr) continue;
    if (is_a(widget, label_type()) != 0) {
      int least = 0;
      preferred(widget, &least, &room.text);
      room.text_given = width_of(widget);
      break;
    }
    if (is_a(widget, container_type()) == 0) continue;
    GList* children = children_of(widget);
    for (GList* child = children; child != nullptr; child = child->next)
      pending.push_back(child->data);
    list_free(children);
  }
  return room;
}

}  // namespace brd_test
