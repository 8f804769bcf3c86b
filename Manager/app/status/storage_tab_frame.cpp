/*
 * Builds the storage tab: a toolbar, the calendar, a grid of message counts and a status bar
 * around one shared CTabStorageDoc. A refresh loads the file list, passes its day limits to the
 * calendar and then loads the counters for the chosen days; the view's OnUpdate, registered with
 * the document, rebuilds the grid's nodes from its rows. Both grid modes read the same loaded
 * document, so switching only swaps columns and nodes. Loading and the timers follow the notebook
 * page: they start when the tab comes to the front and stop when it leaves.
 */
#include "Manager/app/status/storage_tab_frame.h"

#include <time.h>

#include <algorithm>
#include <chrono>

#include <boost/json.hpp>
#include <fmt/format.h>
#include <wx/aui/auibook.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/dc.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/wrapsizer.h>

#include "Manager/RemoteConnection/remote_connection.h"
#include "Manager/app/base/console.h"
#include "Manager/app/base/err_message_dlg.h"
#include "Manager/app/base/tab_kinds.h"
#include "Manager/app/base/tab_status_bar.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/status/storage_calendar.h"
#include "Manager/common/formatter.h"
#include "Manager/common/res_strings.h"
#include "Manager/shell/interfaces.h"

namespace {

wxString StText(std::uint32_t id) { return ToWx(LoadResString(id)); }

// Model columns are the cells' item numbers.
constexpr int kItemAllLevels = 8;
// Items 9 and 10 change meaning with the mode. By time range they hold the date and the range, by
// originator the ID and the name; a date group puts its caption in item 10, the column shown first
// in that mode.
constexpr int kItemDateOrId = 9;
constexpr int kItemRangeOrName = 10;
constexpr int kItemSize = 11;
constexpr int kStorageItems = 12;

constexpr int kStatusPaneTimerId = 448;

// A count cell's value: "L" (a link) or "N" (plain text) followed by the formatted number.
wxString CountValue(const std::string& text, bool link) {
  // The renderer receives a single string, so the link flag travels as its first character.
  // CountRenderer::SetValue takes it off again: "L25" becomes a link reading "25".
  return (link ? "L" : "N") + ToWx(text);
}

wxWindow* StorageMainWindow() {
  IConsole* app = GetConsole();
  return app != nullptr ? app->MainFrame() : nullptr;
}

}  // namespace

// ---- the grid's model ----

struct CTabStorageView::Node {
  // One line of the grid. Totals and groups have no document row; only rows inside a date group
  // have a parent, so originator rows are top-level.
  enum Kind { kTotals, kGroup, kRow } kind = kRow;
  int row = -1;             // the document row of a body row
  Node* parent = nullptr;   // a body row's date group
  std::vector<Node*> children;
  // Indexed by model column: slot 8 is kItemAllLevels. Kept beside the formatted cells so that
  // sorting compares numbers.
  std::array<std::uint64_t, 9> counts{};  // levels 0…7, then all levels
  std::array<std::string, kStorageItems> cells;
  bool link = false;        // the counts are links
  std::int64_t order = 0;   // a group's place
};



// Owns the nodes and serves them to the grid as a tree. An item's ID is the raw address of its
// Node, so an item kept from before Clear must not be used afterwards.
class CTabStorageView::Model : public wxDataViewModel {
 public:
  explicit Model(CTabStorageView& view) : view_(view) {}

  // Frees the nodes while the grid may still hold their items. The caller must build the new tree
  // and then call Cleared so that the grid drops them.
  void Clear() {
    nodes_.clear();
    top_.clear();
  }
  // Each node has its own allocation, so its address stays valid as the vector grows; items and
  // the parent and children pointers depend on this. A node added here is not visible until it is
  // put in the top list or in a group's children.
  Node* Add(Node node) {
    nodes_.push_back(std::make_unique<Node>(std::move(node)));
    return nodes_.back().get();
  }
  void AddTop(Node* node) { top_.push_back(node); }
  const std::vector<Node*>& Top() const { return top_; }

  // Null for the invisible root, which the methods below must handle because the grid asks about
  // it.
  static Node* NodeOf(const wxDataViewItem& item) { return static_cast<Node*>(item.GetID()); }
  static wxDataViewItem ItemOf(const Node* node) {
    return wxDataViewItem(const_cast<Node*>(node));
  }

  unsigned int GetColumnCount() const override { return kStorageItems; }
  wxString GetColumnType(unsigned int) const override { return "string"; }

  void GetValue(wxVariant& value, const wxDataViewItem& item, unsigned int column) const override {
    const Node* node = NodeOf(item);
    if (node == nullptr || column >= kStorageItems) {
      value = wxString();
      return;
    }
    // Group rows have no counts, so their empty text goes out without the prefix and the renderer
    // shows a blank that is not a link.
    if (column <= kItemAllLevels && node->kind != Node::kGroup) {
      value = CountValue(node->cells[column], node->link);
      return;
    }
    value = ToWx(node->cells[column]);
  }
  bool SetValue(const wxVariant&, const wxDataViewItem&, unsigned int) override { return false; }

  bool GetAttr(const wxDataViewItem& item, unsigned int column,
               wxDataViewItemAttr& attr) const override {
    const Node* node = NodeOf(item);
    if (node == nullptr) return false;
    if (node->kind == Node::kGroup) {
      attr.SetBold(true);
      return true;
    }
    bool changed = false;
    if (node->kind == Node::kTotals || column == kItemAllLevels) {
      attr.SetBold(true);
      changed = true;
    }
    // Emergency to Warning shaded in body rows, darker while the column orders the grid.
    if (node->kind == Node::kRow && column <= 4 && !node->cells[column].empty()) {
      // SortedItem is -1 when the grid is unsorted, which matches no column, so the lighter shade
      // is used.
      const bool sorted = view_.SortedItem() == static_cast<int>(column);
      if (column <= 3)
        attr.SetBackgroundColour(sorted ? wxColour(235, 220, 220) : wxColour(245, 230, 230));
      else
        attr.SetBackgroundColour(sorted ? wxColour(245, 245, 220) : wxColour(255, 255, 230));
      changed = true;
    }
    return changed;
  }

  // An invalid item stands for the root, the parent of the totals row, the groups and the
  // originator rows.
  wxDataViewItem GetParent(const wxDataViewItem& item) const override {
    const Node* node = NodeOf(item);
    return node != nullptr && node->parent != nullptr ? ItemOf(node->parent) : wxDataViewItem();
  }
  bool IsContainer(const wxDataViewItem& item) const override {
    const Node* node = NodeOf(item);
    return node == nullptr || node->kind == Node::kGroup;
  }
  // Without this the grid would treat a group row as having a value in the expander column only.
  bool HasContainerColumns(const wxDataViewItem&) const override { return true; }
  unsigned int GetChildren(const wxDataViewItem& item,
                           wxDataViewItemArray& children) const override {
    const Node* node = NodeOf(item);
    const std::vector<Node*>& list = node == nullptr ? top_ : node->children;
    for (const Node* child : list) children.Add(ItemOf(child));
    return static_cast<unsigned int>(list.size());
  }

  // Gives the grid its order, and VisitShown uses it too, so the two agree. The totals and group
  // cases return before the direction is applied, which is why descending order does not move
  // them.
  int Compare(const wxDataViewItem& a, const wxDataViewItem& b, unsigned int column,
              bool ascending) const override {
    const Node* na = NodeOf(a);
    const Node* nb = NodeOf(b);
    // The totals row stays first whichever way the grid is sorted; date groups keep their
    // order.
    if (na->kind == Node::kTotals) return -1;
    if (nb->kind == Node::kTotals) return 1;
    if (na->kind == Node::kGroup || nb->kind == Node::kGroup)
      return na->order < nb->order ? -1 : na->order > nb->order ? 1 : 0;
    int order = 0;
    if (column <= kItemAllLevels) {
      // Compares the numbers, not their text: 9 comes before 10, whereas as strings "10" would
      // come first.
      order = na->counts[column] < nb->counts[column] ? -1
              : na->counts[column] > nb->counts[column] ? 1
                                                         : 0;
    } else if (column < kStorageItems) {
      order = na->cells[column].compare(nb->cells[column]);
      order = order < 0 ? -1 : order > 0 ? 1 : 0;
    }
    // Equal values fall back to the document row, so two different body rows never compare as
    // equal. Descending order reverses this too.
    if (order == 0) order = na->row < nb->row ? -1 : na->row > nb->row ? 1 : 0;
    return ascending ? order : -order;
  }

 private:
  CTabStorageView& view_;
  std::vector<std::unique_ptr<Node>> nodes_;
  std::vector<Node*> top_;
};

// A count: right-aligned, blue and underlined when it is a link; a click on a link opens its
// viewer tab.
class CTabStorageView::CountRenderer : public wxDataViewCustomRenderer {
 public:
  // The activatable mode is what makes the grid call ActivateCell for these cells.
  explicit CountRenderer(CTabStorageView& view)
      : wxDataViewCustomRenderer("string", wxDATAVIEW_CELL_ACTIVATABLE, wxALIGN_RIGHT),
        view_(view) {}

  bool SetValue(const wxVariant& value) override {
    const wxString text = value.IsNull() ? wxString() : value.GetString();
    link_ = text.StartsWith("L");
    text_ = text.empty() ? text : text.Mid(1);
    return true;
  }
  bool GetValue(wxVariant& value) const override {
    value = (link_ ? "L" : "N") + text_;
    return true;
  }
  wxSize GetSize() const override {
    wxSize size = GetTextExtent(text_);
    size.IncBy(4, 2);
    return size;
  }
  bool Render(wxRect cell, wxDC* dc, int state) override {
    // Starts from the control's font on every call, because one renderer draws all the rows of its
    // column and one cell's bold or underline must not carry over to the next.
    wxFont font = GetOwner() != nullptr ? GetOwner()->GetOwner()->GetFont() : dc->GetFont();
    if (GetAttr().GetBold()) font.MakeBold();
    if (link_) font.MakeUnderlined();
    dc->SetFont(font);
    const bool selected = (state & wxDATAVIEW_CELL_SELECTED) != 0;
    dc->SetTextForeground(selected ? wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHTTEXT)
                          : link_  ? wxColour(0, 0, 204)
                                   : wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT));
    const wxSize extent = dc->GetTextExtent(text_);
    // Right-aligned two pixels in from the edge and centred vertically: a text 16 high in a cell
    // of 22 starts 3 pixels down.
    dc->DrawText(text_, cell.GetRight() - extent.GetWidth() - 2,
                 cell.y + (cell.height - extent.GetHeight()) / 2);
    return true;
  }
  // Relies on link_ having been set for this same cell by SetValue. The mouse event is not used,
  // so activation by keyboard acts like a click.
  bool ActivateCell(const wxRect&, wxDataViewModel*, const wxDataViewItem& item, unsigned int col,
                    const wxMouseEvent*) override {
    if (!link_) return false;
    view_.OpenCount(item, static_cast<int>(col));
    return true;
  }

 private:
  CTabStorageView& view_;
  wxString text_;
  bool link_ = false;
};

// ---- CTabStorageView ----

CTabStorageView::CTabStorageView(wxWindow* parent, CTabStorageDoc& doc)
    : wxPanel(parent, wxID_ANY), m_doc(doc), m_formatter(GetConsoleInterface<IFormatter>()) {
  m_grid = new wxDataViewCtrl(this, kIdGrid, wxDefaultPosition, wxDefaultSize,
                              wxDV_SINGLE | wxDV_ROW_LINES | wxDV_HORIZ_RULES | wxDV_VERT_RULES);
  m_model = new Model(*this);
  m_grid->AssociateModel(m_model.get());
  // An empty storage says so in the grid's place.
  m_empty = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_THEME);
  m_empty->SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_LISTBOX));
  auto* text = new wxStaticText(m_empty, wxID_ANY, StText(13015), wxDefaultPosition,
                                wxDefaultSize, wxALIGN_CENTRE_HORIZONTAL);
  text->Wrap(FromDIP(420));
  auto* empty_sizer = new wxBoxSizer(wxVERTICAL);
  empty_sizer->AddStretchSpacer();
  empty_sizer->Add(text, 0, wxALIGN_CENTER | wxALL, FromDIP(20));
  empty_sizer->AddStretchSpacer();
  m_empty->SetSizer(empty_sizer);
  auto* top = new wxBoxSizer(wxVERTICAL);
  // The grid and the empty panel share the sizer's space. OnUpdate keeps exactly one of them
  // visible, and a hidden window takes no room.
  top->Add(m_grid, 1, wxEXPAND);
  top->Add(m_empty, 1, wxEXPAND);
  SetSizer(top);
  m_empty->Hide();
  ShowTimeRangeColumns();
}

// The grid is a child window and is destroyed by the base class, after this object's own members.
// Detaching the model first keeps the grid from calling a model that refers back to a
// half-destroyed view.
CTabStorageView::~CTabStorageView() { m_grid->AssociateModel(nullptr); }

int CTabStorageView::SortedItem() const {
  const wxDataViewColumn* column = m_grid->GetSortingColumn();
  return column != nullptr ? static_cast<int>(column->GetModelColumn()) : -1;
}

// Rebuilds all columns for m_mode, which must be set beforehand. The grid takes ownership of the
// columns and their renderers, and clearing them also drops the user's sorting.
void CTabStorageView::AddColumns() {
  m_grid->ClearColumns();
  auto add_text = [this](std::uint32_t caption, int item, int width, bool sortable,
                         wxAlignment align) {
    auto* renderer = new wxDataViewTextRenderer("string", wxDATAVIEW_CELL_INERT, align);
    auto* column = new wxDataViewColumn(StText(caption), renderer, static_cast<unsigned>(item),
                                        FromDIP(width), align,
                                        sortable ? wxDATAVIEW_COL_SORTABLE | wxDATAVIEW_COL_RESIZABLE
                                                 : wxDATAVIEW_COL_RESIZABLE);
    m_grid->AppendColumn(column);
    return column;
  };
  auto add_count = [this](const wxString& caption, int item, int width) {
    auto* column = new wxDataViewColumn(caption, new CountRenderer(*this),
                                        static_cast<unsigned>(item), FromDIP(width), wxALIGN_RIGHT,
                                        wxDATAVIEW_COL_SORTABLE | wxDATAVIEW_COL_RESIZABLE);
    m_grid->AppendColumn(column);
  };
  wxDataViewColumn* first = nullptr;
  if (m_mode == storage_tab::kTimeRange) {
    // Wider than the time range needs: the date groups show their caption in this column.
    first = add_text(13006, kItemRangeOrName, 280, false, wxALIGN_LEFT);
    add_text(13005, kItemSize, 160, false, wxALIGN_RIGHT);
  } else {
    first = add_text(13007, kItemDateOrId, 200, true, wxALIGN_LEFT);
    add_text(13008, kItemRangeOrName, 200, true, wxALIGN_LEFT);
  }
  add_count(StText(31056), kItemAllLevels, 200);
  for (int level = 0; level < 8; ++level) {
    // The level doubles as the model column, so a click on a count column yields its severity
    // directly. Without a formatter the number serves as the name.
    const std::string name =
        m_formatter != nullptr ? m_formatter->GetSeverityName(level) : std::to_string(level);
    add_count(ToWx(fmt::format("{} ({})", name, level)), level, 150);
  }
  // The expander belongs in the first column, where date groups have their caption.
  m_grid->SetExpanderColumn(first);
  // Originators start sorted by ID, ascending. Time ranges start unsorted and keep the document's
  // order until a count column is clicked.
  if (m_mode == storage_tab::kOriginators) first->SetSortOrder(true);
}

void CTabStorageView::ShowTimeRangeColumns() {
  m_mode = storage_tab::kTimeRange;
  AddColumns();
  OnUpdate();
}

void CTabStorageView::ShowOriginatorColumns() {
  m_mode = storage_tab::kOriginators;
  AddColumns();
  OnUpdate();
}

// Throws away all nodes and builds them anew from the document for the current mode, then restores
// the selection by position. The grid is frozen meanwhile so that the half-built state is not
// painted.
void CTabStorageView::OnUpdate() {
  // Must be read before Clear, since it compares the selected item with nodes that Clear frees.
  const int focused = FocusedRow();
  m_grid->Freeze();
  m_model->Clear();
  auto number = [this](std::uint64_t n) {
    return m_formatter != nullptr ? m_formatter->FormatNumber(static_cast<std::int64_t>(n))
                                  : std::to_string(n);
  };
  // Filled while the body rows are built, then added to the top list ahead of them so that it
  // comes first when the grid is unsorted.
  Node totals;
  totals.kind = Node::kTotals;
  totals.link = true;
  // Fills one row and adds it to the totals in the same pass, so it must run once per body row.
  // Counts of 0, 0, 1, 2, 0, 0, 4, 0 give 7 for all levels, and the same 7 goes into the grand
  // total.
  auto fill_counts = [&](Node& node, const CTabStorageDoc::Counters& counts) {
    std::uint64_t all = 0;
    for (std::size_t level = 0; level < 8; ++level) {
      node.counts[level] = counts[level];
      node.cells[level] = number(counts[level]);
      all += counts[level];
      totals.counts[level] += counts[level];
    }
    node.counts[8] = all;
    node.cells[8] = number(all);
    totals.counts[8] += all;
  };
  std::vector<Node*> body;
  if (m_mode == storage_tab::kTimeRange) {
    std::uint64_t total_size = 0;
    Node* group = nullptr;
    for (std::size_t i = 0; i < m_doc.range_rows.size(); ++i) {
      const CTabStorageDoc::RangeRow& r = m_doc.range_rows[i];
      Node node;
      node.row = static_cast<int>(i);
      node.link = true;
      fill_counts(node, r.counters);
      const storage_tab::LocalRange local = storage_tab::LocalRangeOf(r);
      // Not shown by the time-range columns; it serves as the key that decides which date group
      // the row joins.
      node.cells[kItemDateOrId] =
          m_formatter != nullptr ? m_formatter->FormatLongDate(local.from) : std::string();
      node.cells[kItemRangeOrName] =
          m_formatter != nullptr ? storage_tab::RangeText(*m_formatter, r) : std::string();
      node.cells[kItemSize] = m_formatter != nullptr ? m_formatter->FormatSize(r.size) : "";
      total_size += r.size;
      // Rows of one local date form one group, whatever the offset does within the day.
      if (group == nullptr || group->cells[kItemRangeOrName] != node.cells[kItemDateOrId]) {
        // Only the latest group is compared, so a date gets a single group only if its rows are
        // adjacent in the document. Without a formatter all dates are empty text and the rows
        // share one group.
        Node g;
        g.kind = Node::kGroup;
        // The number of groups so far: 0, 1, 2 and so on. Compare uses it to hold the groups in
        // document order.
        g.order = static_cast<std::int64_t>(body.size());
        g.cells[kItemRangeOrName] = node.cells[kItemDateOrId];
        group = m_model->Add(std::move(g));
        body.push_back(group);
      }
      node.parent = group;
      // Add moves the node into the model, so the pointer it returns is the one to keep; the local
      // variable is spent after this.
      group->children.push_back(m_model->Add(std::move(node)));
    }
    totals.cells[kItemRangeOrName] = LoadResString(13010);
    totals.cells[kItemSize] =
        m_formatter != nullptr ? m_formatter->FormatSize(total_size) : std::string();
  } else {
    for (std::size_t i = 0; i < m_doc.originator_rows.size(); ++i) {
      const CTabStorageDoc::OriginatorRow& o = m_doc.originator_rows[i];
      Node node;
      node.row = static_cast<int>(i);
      // Only enabled originators have clickable counts and show their ID. The others show fixed
      // texts in place of the ID and the name.
      node.link = o.kind == CTabStorageDoc::OriginatorRow::kEnabled;
      fill_counts(node, o.counters);
      node.cells[kItemDateOrId] = node.link ? o.id : LoadResString(13013);
      node.cells[kItemRangeOrName] =
          o.kind == CTabStorageDoc::OriginatorRow::kEnabled    ? o.name
          : o.kind == CTabStorageDoc::OriginatorRow::kDisabled ? LoadResString(13016)
                                                                : LoadResString(13014);
      body.push_back(m_model->Add(std::move(node)));
    }
    totals.cells[kItemDateOrId] =
        fmt::format("{} ({})", LoadResString(13011),
                    number(static_cast<std::uint64_t>(m_doc.originator_rows.size())));
  }
  // Slot 8, all levels, is included; hence the inclusive bound.
  for (std::size_t level = 0; level <= 8; ++level) totals.cells[level] = number(totals.counts[level]);
  // No messages: no totals row.
  if (totals.counts[8] != 0) m_model->AddTop(m_model->Add(std::move(totals)));
  // The order of this list is the order on screen while no column is sorted.
  for (Node* node : body) m_model->AddTop(node);
  // Makes the grid read the whole tree again. It has to follow the last AddTop and precede Expand,
  // which needs items the grid already knows.
  m_model->Cleared();
  for (Node* node : m_model->Top())
    if (node->kind == Node::kGroup) m_grid->Expand(Model::ItemOf(node));

  // True only without a totals row and without body rows. Originators whose counts are all zero
  // still show the grid, just without totals.
  const bool empty = m_model->Top().empty();
  m_grid->Show(!empty);
  m_empty->Show(empty);
  Layout();
  m_grid->Thaw();
  // The place is kept by position.
  const std::vector<ShownRow> rows = ShownRows();
  // The old pointers are gone, so the place is an index. If row 5 was selected and only 4 rows
  // remain, nothing is selected.
  if (focused >= 0 && static_cast<std::size_t>(focused) < rows.size()) {
    int index = 0;
    VisitShown([&](Node* node) {
      if (index++ != focused) return false;
      m_grid->Select(Model::ItemOf(node));
      m_grid->SetCurrentItem(Model::ItemOf(node));
      m_grid->EnsureVisible(Model::ItemOf(node));
      return true;
    });
  }
}

// Walks the nodes in the order the grid sorts them, each group before its children, until the
// visitor returns true. Rows of a collapsed group are visited as well. FocusedRow, ShownRows,
// CellOnScreen and ClickCount all count rows this way, so their indexes can be exchanged.
void CTabStorageView::VisitShown(const std::function<bool(Node*)>& visit) const {
  const wxDataViewColumn* column = m_grid->GetSortingColumn();
  std::function<bool(const std::vector<Node*>&)> walk = [&](const std::vector<Node*>& list) {
    // Sorts a copy; the model's own lists keep the document's order for when no column is sorted.
    std::vector<Node*> shown = list;
    if (column != nullptr) {
      const unsigned item = column->GetModelColumn();
      const bool ascending = column->IsSortOrderAscending();
      std::stable_sort(shown.begin(), shown.end(), [&](Node* a, Node* b) {
        return m_model->Compare(Model::ItemOf(a), Model::ItemOf(b), item, ascending) < 0;
      });
    }
    // A true from the visitor, or from a nested walk, ends every level of the recursion at once.
    for (Node* node : shown)
      if (visit(node) || walk(node->children)) return true;
    return false;
  };
  walk(m_model->Top());
}

std::vector<CTabStorageView::ShownRow> CTabStorageView::ShownRows() const {
  std::vector<ShownRow> rows;
  VisitShown([&rows](Node* node) {
    ShownRow row;
    row.totals = node->kind == Node::kTotals;
    row.group = node->kind == Node::kGroup;
    row.cells.assign(node->cells.begin(), node->cells.end());
    rows.push_back(std::move(row));
    return false;
  });
  return rows;
}

bool CTabStorageView::ShowsEmptyText() const { return m_empty->IsShown(); }

// Based on the selected item, not the keyboard's current one. Returns -1 when nothing is selected
// or the item is not found.
int CTabStorageView::FocusedRow() const {
  const wxDataViewItem current = m_grid->GetSelection();
  if (!current.IsOk()) return -1;
  int index = 0;
  int found = -1;
  VisitShown([&](Node* node) {
    if (Model::ItemOf(node) == current) {
      found = index;
      return true;
    }
    ++index;
    return false;
  });
  return found;
}

// The centre of a cell in screen coordinates, or a default point when the row or column does not
// exist.
wxPoint CTabStorageView::CellOnScreen(std::size_t row, int item) const {
  std::size_t index = 0;
  const Node* target = nullptr;
  VisitShown([&](Node* node) {
    if (index++ != row) return false;
    target = node;
    return true;
  });
  // Searched by model item because the position on screen differs: the column for all levels, item
  // 8, stands before level 0.
  wxDataViewColumn* column = nullptr;
  for (unsigned i = 0; i < m_grid->GetColumnCount(); ++i)
    if (static_cast<int>(m_grid->GetColumn(i)->GetModelColumn()) == item)
      column = m_grid->GetColumn(i);
  if (target == nullptr || column == nullptr) return wxPoint();
  const wxRect cell = m_grid->GetItemRect(Model::ItemOf(target), column);
  return m_grid->ClientToScreen(wxPoint(cell.x + cell.width / 2, cell.y + cell.height / 2));
}

// Opens the same tab as a click on the link would. Returns false for a row out of range, a group
// or a row whose counts are not links.
bool CTabStorageView::ClickCount(std::size_t row, int item) {
  std::size_t index = 0;
  const Node* target = nullptr;
  VisitShown([&](Node* node) {
    if (index++ != row) return false;
    target = node;
    return true;
  });
  if (target == nullptr || target->kind == Node::kGroup || !target->link) return false;
  OpenCount(Model::ItemOf(target), item);
  return true;
}

void CTabStorageView::OpenCount(const wxDataViewItem& item, int column_item) {
  const Node* node = Model::NodeOf(item);
  if (node == nullptr || node->kind == Node::kGroup) return;
  storage_tab::CountCell cell;
  cell.mode = m_mode;
  // -1 stands for all rows here and for all levels in the next line. Clicking item 3 of the totals
  // row gives row -1, level 3; clicking item 8 of body row 2 gives row 2, level -1.
  cell.row = node->kind == Node::kTotals ? -1 : node->row;
  cell.level = column_item < kItemAllLevels ? column_item : -1;
  std::optional<view::Tab> tab =
      storage_tab::CountTab({m_doc.range_rows, m_doc.originator_rows}, cell);
  IViewTabs* tabs = GetConsoleInterface<IViewTabs>();
  // No tab for this cell, or no tab interface, means the click does nothing.
  if (!tab || tabs == nullptr) return;
  tab->name = tabs->MakeUniqueTabName("");
  // After the click: the grid takes the focus as part of it, which would bring this tab back
  // to the front over the new one.
  CallAfter([tabs, request = std::move(*tab)] { tabs->OpenNewTab(request); });
}

// ---- CTabStorageFrame ----

CTabStorageFrame::CTabStorageFrame(wxWindow* parent)
    : wxPanel(parent, wxID_ANY),
      m_manager(GetConsoleInterface<IManager>()),
      m_formatter(GetConsoleInterface<IFormatter>()),
      m_timer(this, kTimerId),
      m_paneTimer(this, kStatusPaneTimerId) {
  SetName("Storage Toolbar");
  // Created before the view, which keeps a reference to it.
  m_doc = std::make_unique<CTabStorageDoc>(*GetConsoleInterface<IStorageStructure>(),
                                           *GetConsoleInterface<IOriginators>(), *m_manager);
  // A narrow window wraps the controls to a second row rather than cutting the last ones off.
  auto* bar = new wxWrapSizer(wxHORIZONTAL);
  auto add_button = [&](int id, const wxString& caption, std::uint32_t tip) {
    auto* button = new wxButton(this, id, caption, wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT);
    button->SetToolTip(StText(tip));
    bar->Add(button, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, FromDIP(2));
    return button;
  };
  add_button(kIdHelp, StText(31086), 31085);
  bar->AddSpacer(FromDIP(12));
  add_button(kIdRefresh, StText(31047) + " ", 31048);
  bar->AddSpacer(FromDIP(12));
  m_interval = new wxChoice(this, kIdInterval, wxDefaultPosition, wxSize(FromDIP(180), -1));
  m_interval->Append(StText(31071));
  // Entry 0 is the choice without a timer, appended above. Starting at 1 keeps each list position
  // equal to its index in kRefreshSeconds, which OnRefresh relies on.
  for (int i = 1; i < storage_tab::kRefreshChoices; ++i)
    m_interval->Append(ToWx(fmt::format("{} {} {}", LoadResString(31070),
                                        storage_tab::kRefreshSeconds[i], LoadResString(31068))));
  m_interval->SetToolTip(StText(31055));
  bar->Add(m_interval, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, FromDIP(2));
  bar->AddSpacer(FromDIP(12));
  auto* label = new wxStaticText(this, wxID_ANY, StText(13000));
  label->SetToolTip(StText(13004));
  bar->Add(label, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, FromDIP(4));
  m_modeChoice = new wxChoice(this, kIdMode, wxDefaultPosition, wxSize(FromDIP(180), -1));
  // The position of an entry is the mode number that is stored and compared with kOriginators, so
  // the order of these two lines matters.
  m_modeChoice->Append(StText(13002));
  m_modeChoice->Append(StText(31000));
  m_modeChoice->SetToolTip(StText(13004));
  bar->Add(m_modeChoice, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, FromDIP(2));

  // The calendar at the left of the grid, in a pane of its own.
  m_body = new wxPanel(this, wxID_ANY);
  // The pane manager controls only this inner panel, leaving the toolbar and the status bar to the
  // ordinary sizer.
  m_aui.SetManagedWindow(m_body);
  m_calendar = new CStorageCalendar(m_body, kIdCalendar);
  m_view = new CTabStorageView(m_body, *m_doc);
  m_aui.AddPane(m_calendar, wxAuiPaneInfo()
                                .Name("calendar")
                                .Caption("Date Picker")
                                .Left()
                                .CaptionVisible(false)
                                .CloseButton(false)
                                .Floatable(false)
                                .Movable(false)
                                .Dockable(false)
                                .MinSize(m_calendar->MonthWidth(), -1)
                                .BestSize(m_calendar->MonthWidth(), -1));
  m_aui.AddPane(m_view, wxAuiPaneInfo().Name("grid").CenterPane());
  m_aui.Update();

  m_status = new CTabStatusBar(this, wxSTB_SHOW_TIPS | wxSTB_ELLIPSIZE_END);
  // The first field takes the remaining width. Field 1 shows the total size, field 2 the time
  // zone, set once here, and field 3 the age and duration of the last load.
  const int widths[] = {-1, FromDIP(200), FromDIP(260), FromDIP(300)};
  m_status->SetFieldsCount(4, widths);
  m_status->SetStatusText(
      ToWx(LoadResString(31126) + ": " +
           (m_formatter != nullptr ? m_formatter->GetTimeZoneName() : std::string())),
      2);

  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(bar, 0, wxEXPAND | wxALL, FromDIP(3));
  top->Add(m_body, 1, wxEXPAND);
  top->Add(m_status, 0, wxEXPAND);
  SetSizer(top);

  // Called by the calendar while it paints, so it must stay cheap. Days without files keep the
  // default look.
  m_calendar->day_metrics = [this](storage_tab::Day day, CStorageCalendar::DayMetrics& metrics) {
    bool bold = false;
    std::uint32_t shade = 0;
    GetDayMetrics(day, bold, shade);
    if (!bold) return;
    metrics.bold = true;
    // The shade has red in its lowest byte: 0x00C8E6FF gives red 255, green 230 and blue 200.
    metrics.background = wxColour(shade & 0xFF, (shade >> 8) & 0xFF, (shade >> 16) & 0xFF);
  };
  // A choice made by clicking reloads everything. CStorageCalendar::Select does not trigger this,
  // so OnRefresh can call it without starting itself again.
  m_calendar->selection_changed = [this] { OnRefresh(); };
  m_doc->AddView([this] { m_view->OnUpdate(); });

  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    if (m_manager != nullptr) (void)m_manager->ShowHelp(storage_tab::kPreferenceName);
  }, kIdHelp);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnRefresh(); }, kIdRefresh);
  m_interval->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { OnIntervalChanged(); });
  m_modeChoice->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { OnModeChanged(); });
  // Two timers report to this window; the ID tells the reload timer from the one that only renews
  // the status text.
  Bind(wxEVT_TIMER, [this](wxTimerEvent&) { OnRefresh(); }, kTimerId);
  Bind(wxEVT_TIMER, [this](wxTimerEvent&) { UpdateStatusPanes(); }, kStatusPaneTimerId);

  // The preference as stored; a storage folder is never refreshed on its own.
  const bool folder = m_manager != nullptr && m_manager->IsStorageFolder();
  // Only read here. The controls get these values on the first activation, so a tab that is never
  // shown neither loads nor saves anything.
  m_preference = storage_tab::ReadPreference(
      m_manager != nullptr ? m_manager->GetPreference(storage_tab::kPreferenceName)
                           : boost::json::value(),
      folder);

  // The notebook's page changes are what activate and deactivate this tab.
  if (auto* book = wxDynamicCast(parent, wxAuiNotebook)) {
    m_notebook = book;
    book->Bind(wxEVT_AUINOTEBOOK_PAGE_CHANGED, &CTabStorageFrame::OnPageChanged, this);
  }
  UpdateStatusPanes();
}

CTabStorageFrame::~CTabStorageFrame() {
  m_timer.Stop();
  m_paneTimer.Stop();
  // The notebook can outlive this page, and a handler left bound would then be called on a
  // destroyed object.
  if (m_notebook != nullptr)
    m_notebook->Unbind(wxEVT_AUINOTEBOOK_PAGE_CHANGED, &CTabStorageFrame::OnPageChanged, this);
  // wxAuiManager must let go of its managed window before that window is destroyed.
  m_aui.UnInit();
}

void CTabStorageFrame::OnPageChanged(wxBookCtrlEvent& event) {
  // Lets the other handlers of the same event run, including those of other storage tabs in this
  // notebook.
  event.Skip();
  auto* book = static_cast<wxAuiNotebook*>(m_notebook);
  if (book->GetCurrentPage() == this)
    ActivateFrame();
  else
    DeactivateFrame();
}

void CTabStorageFrame::ActivateFrame() {
  // Once a second, so that the age of the last load keeps counting while the tab is in front.
  m_paneTimer.Start(1000);
  if (!m_bound) {
    m_bound = true;
    // The stored mode and interval; the interval is stored back (a storage folder's 0).
    m_modeChoice->SetSelection(m_preference.mode);
    // Setting a wxChoice from code sends no event, so the columns have to be switched explicitly.
    OnModeChanged();
    m_interval->SetSelection(m_preference.refresh);
    // Must follow the interval's selection. If OnModeChanged has just saved, the interval had no
    // selection yet and was stored as 0; this call writes the real value.
    SavePreference();
  }
  OnRefresh();
}

// A tab in the background does not load. ActivateFrame refreshes on return, and that starts the
// reload timer again.
void CTabStorageFrame::DeactivateFrame() {
  m_timer.Stop();
  m_paneTimer.Stop();
}

// The refresh also puts the new interval into effect, since OnRefresh is where the timer is
// started.
void CTabStorageFrame::OnIntervalChanged() {
  SavePreference();
  OnRefresh();
}

void CTabStorageFrame::OnModeChanged() {
  const bool originators = m_modeChoice->GetSelection() == storage_tab::kOriginators;
  // Choosing the mode already shown would otherwise rebuild the columns and lose the sorting.
  if (originators == m_originatorsShown) return;
  if (m_bound) SavePreference();
  m_originatorsShown = originators;
  // The document is not asked again: the rows of both modes are loaded together.
  if (originators)
    m_view->ShowOriginatorColumns();
  else
    m_view->ShowTimeRangeColumns();
}

void CTabStorageFrame::SavePreference() {
  if (m_manager == nullptr) return;
  storage_tab::Preference preference;
  // GetSelection returns -1 when nothing is chosen; that is stored as entry 0.
  preference.mode = std::max(0, m_modeChoice->GetSelection());
  preference.refresh = std::max(0, m_interval->GetSelection());
  (void)m_manager->SetPreference(storage_tab::kPreferenceName,
                                 storage_tab::WritePreference(preference));
}

void CTabStorageFrame::ShowReadError(const boost::system::error_code& error) {
  // A lost connection has been told already, by the session.
  if (IsConnectionError(error)) return;
  CErrMessageDlg dlg(LoadResString(10860), StorageMainWindow());
  dlg.Message = error.message();
  dlg.SupportKeyword = "BRD_ERR_READ_STORAGE";
  dlg.DoModal();
}

// Runs one complete load: files, limits, counters, status, and then the timer again. Each error
// return leaves the timer stopped, so a failing server does not bring up one dialog after another;
// the next manual refresh, change of choice or interval, or activation starts it again.
void CTabStorageFrame::OnRefresh() {
  // Loads never overlap: the timer runs only between them.
  m_timer.Stop();
  wxBusyCursor wait;
  const auto start = std::chrono::steady_clock::now();
  auto size_pane = [this] {
    m_status->SetStatusText(
        ToWx(LoadResString(13009) + ": " +
             (m_formatter != nullptr ? m_formatter->FormatSize(m_doc->total_size) : "")),
        1);
  };
  if (auto listed = m_doc->LoadStorageFiles(); !listed) {
    ShowReadError(listed.error());
    return;
  }
  // Without any days the calendar keeps its old limits and no counters are requested.
  if (m_doc->has_days) {
    m_calendar->SetLimits(m_doc->first_day, m_doc->last_day);
    // On the first load the latest day is chosen. Later refreshes keep the user's choice as long
    // as the calendar still holds one.
    if (m_calendar->Selection().Empty()) m_calendar->Select(m_doc->last_day);
    if (!m_calendar->Selection().Empty()) {
      if (auto counted =
              m_doc->LoadCounters(m_calendar->Selection().First(), m_calendar->Selection().Last());
          !counted) {
        ShowReadError(counted.error());
        // The size comes from the file list, which did load, so it is shown even though the
        // counters failed.
        size_pane();
        return;
      }
    }
  }
  // The bold days and their shades come from the document's new sizes, which can change while
  // limits and choice stay the same.
  m_calendar->Refresh();
  size_pane();
  m_lastLoadMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - start)
                     .count();
  // Wall-clock time for showing the age; the duration above uses the steady clock, which a clock
  // change does not disturb.
  m_lastLoadTime = static_cast<std::int64_t>(::time(nullptr));
  UpdateStatusPanes();
  const int choice = m_interval->GetSelection();
  // Entry 0 and "no selection" (-1) both leave the timer off. The table is in seconds and the
  // timer in milliseconds, so an entry of 30 would start it with 30000.
  if (choice > 0 && choice < storage_tab::kRefreshChoices)
    m_timer.Start(storage_tab::kRefreshSeconds[choice] * 1000);
}

void CTabStorageFrame::UpdateStatusPanes() {
  // Shown until the first load succeeds, while m_lastLoadTime is still 0. After that the age is
  // kept at 0 or above, in case the system clock was set back.
  std::string ago = LoadResString(31075);
  if (m_lastLoadTime != 0 && m_formatter != nullptr)
    ago = m_formatter->FormatDuration(
        std::max<std::int64_t>(0, static_cast<std::int64_t>(::time(nullptr)) - m_lastLoadTime), 1);
  const std::string ms = m_formatter != nullptr ? m_formatter->FormatNumber(m_lastLoadMs)
                                                : std::to_string(m_lastLoadMs);
  m_status->SetStatusText(ToWx(fmt::format("{}: {} {} ({} {})", LoadResString(31053), ago,
                                           LoadResString(31152), ms, LoadResString(31054))),
                          3);
}

std::string CTabStorageFrame::PaneText(int pane) const {
  return FromWx(m_status->GetStatusText(pane));
}

// Both results are always set, to "no files" unless the day is found. Before the first activation
// every day looks plain.
void CTabStorageFrame::GetDayMetrics(storage_tab::Day day, bool& bold, std::uint32_t& shade) const {
  bold = false;
  shade = 0;
  if (!m_bound) return;
  const auto it = m_doc->day_sizes.find(day);
  if (it == m_doc->day_sizes.end()) return;
  bold = true;
  // The shade is relative to the largest day in the storage, so a new largest day changes the
  // colour of the others too.
  shade = storage_tab::DayShade(storage_tab::DayPercent(it->second, m_doc->max_day_size));
}

void RegisterStorageTab() {
  RegisterTabKind(TabKind::kStorage, [](wxWindow* parent, const view::Tab*) -> wxWindow* {
    // The frame's constructor dereferences both interfaces without a check, so no tab is created
    // when either is absent.
    if (GetConsoleInterface<IStorageStructure>() == nullptr ||
        GetConsoleInterface<IManager>() == nullptr)
      return nullptr;
    return new CTabStorageFrame(parent);
  });
}
