#pragma once
// The view layout grid: CPGridViewLayout maps one view::Layout onto its categories (general,
// context, layout filter, columns, colour rules, message details) and back, with Expand All /
// Collapse All beside the grid. The three list categories (CPGILayoutColumns,
// CPGILayoutRowColors, CPGIDetailsParts) share one machinery: a caption with the count, an Add
// button, the Copy / Paste / Delete All menu and one entry row per element with delete and
// move buttons. Their rules (numbering, texts, limits, clipboard JSON, check order) are in
// Manager/Settings/layout_items.h. UI thread only.

#include <wx/panel.h>
#include <wx/propgrid/advprops.h>
#include <wx/propgrid/props.h>

#include <boost/json/fwd.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Manager/Settings/layout_items.h"
#include "Manager/app/grid/expression_items.h"
#include "Manager/app/grid/property_grid.h"
#include "options/layout.h"

class CPGCContext;
class CPGCFilter;
class CPGINumber;
class CPGIMultilineEditor;
class CPGILayoutEntry;

// Common part of the three list categories. An owner appends the category to its grid and calls
// AddChildItems once.
class CPGILayoutList : public CPGIWithButtons<wxStringProperty> {
 public:
  enum Button : int { kAddButton = 1, kMenuButton = 101 };

  // Sets the description, the caption and expands the category.
  void AddChildItems();

  console::LayoutList Kind() const { return m_kind; }
  std::size_t EntryCount() const { return GetChildCount(); }
  CPGILayoutEntry* Entry(std::size_t index) const;
  void UpdateCaption();

  // What the buttons do, without the deferral the grid's button needs (tests call them).
  // Add does nothing once the list holds kMaxLayoutListEntries entries.
  void AddEntry();
  // Removes the entry without asking.
  void DeleteEntry(std::size_t index);
  // One place up or down, keeping the entry's values and expanded state; nothing at the ends.
  void MoveEntry(std::size_t index, bool up);
  // The list menu's command once chosen (ListCategoryCommand; wxID_NONE: dismissed).
  void RunMenuCommand(int command);

  std::vector<RowButton> GetRowButtons() const override;
  void OnInplaceButtonDown(int id) override;

 protected:
  explicit CPGILayoutList(console::LayoutList kind);

  // The list's clipboard JSON, built without validation.
  virtual boost::json::value ContentJson() const = 0;
  // Replaces the content from pasted JSON; false (nothing changed) for the wrong kind.
  virtual bool ApplyJson(const boost::json::value& value) = 0;
  // A new entry row for the element at `index` of the current content (moves) or, with no
  // index, a new element named `name` (Add).
  virtual CPGILayoutEntry* CopyEntry(std::size_t index) const = 0;
  virtual CPGILayoutEntry* NewEntry(const std::string& name) const = 0;
  // Where Add puts the selection (null: it stays).
  virtual wxPGProperty* FocusAfterAdd(CPGILayoutEntry* entry) const = 0;

  // Inserts `entry` at `index` and creates its children.
  CPGILayoutEntry* InsertEntry(CPGILayoutEntry* entry, std::size_t index);
  void RemoveAllEntries();
  void ExpandList();
  void ApplyMenuResult(const boost::json::value& value);

 private:
  console::LayoutList m_kind;
};

// Common part of the entry rows: the delete and move buttons and a read-only value.
class CPGILayoutEntry : public CPGIWithButtons<wxStringProperty> {
 public:
  enum Button : int { kDeleteButton = 3, kUpButton = 1, kDownButton = 2 };

  // Creates the children; the row must be in a grid.
  virtual void OnAddChildItem() = 0;
  // Refreshes caption and value from the children.
  virtual void UpdateDisplay() = 0;

  std::vector<RowButton> GetRowButtons() const override;
  void OnInplaceButtonDown(int id) override;
  void OnValueChanged(const wxString& text) override;

 protected:
  explicit CPGILayoutEntry(CPGILayoutList* owner);
  void Redraw();

  CPGILayoutList* m_owner;
};

class CPGILayoutColumn : public CPGILayoutEntry {
 public:
  CPGILayoutColumn(CPGILayoutList* owner, const view::Layout::Column& column);

  void OnAddChildItem() override;
  void UpdateDisplay() override;
  // {title, format, width, resizable true}.
  view::Layout::Column GetColumn() const;

  wxPGProperty* TitleItem() const { return m_titleItem; }
  CPGIPrinterEditor* FormatItem() const { return m_formatItem; }
  CPGINumber* WidthItem() const { return m_widthItem; }

 private:
  std::string m_title;
  std::string m_format;  // bound to the format row
  std::int32_t m_width;
  wxPGProperty* m_titleItem = nullptr;
  CPGIPrinterEditor* m_formatItem = nullptr;
  CPGINumber* m_widthItem = nullptr;
};

class CPGILayoutColumns : public CPGILayoutList {
 public:
  CPGILayoutColumns();
  void SetColumns(const std::vector<view::Layout::Column>& columns);
  // With `validate` an empty list throws CSetsError naming this category.
  std::vector<view::Layout::Column> GetColumns(bool validate) const;
  void AddColumn() { AddEntry(); }

 protected:
  boost::json::value ContentJson() const override;
  bool ApplyJson(const boost::json::value& value) override;
  CPGILayoutEntry* CopyEntry(std::size_t index) const override;
  CPGILayoutEntry* NewEntry(const std::string& name) const override;
  wxPGProperty* FocusAfterAdd(CPGILayoutEntry* entry) const override;
};

class CPGILayoutRowColor;

// A rule's colour: the toolkit's colour row shown and typed as "R; G; B"; each change is
// written into the rule's colour and reported to the rule.
class CPGIColor : public wxColourProperty, public CPGItemHooks {
 public:
  CPGIColor(const wxString& label, std::uint32_t* bound);

  std::uint32_t GetColorRef() const;
  wxString ValueToString(wxVariant& value, int flags = 0) const override;
  bool StringToValue(wxVariant& variant, const wxString& text, int flags = 0) const override;
  void OnValueChanged(const wxString& text) override;

 private:
  std::uint32_t* m_bound;
};

class CPGILayoutRowColor : public CPGILayoutEntry {
 public:
  CPGILayoutRowColor(CPGILayoutList* owner, const view::Layout::Color& color);

  void OnAddChildItem() override;
  void UpdateDisplay() override;
  // With `validate` a filter that does not compile throws CSetsError naming the filter row.
  view::Layout::Color GetColor(bool validate) const;

  CPGIFilterEditor* FilterItem() const { return m_filterItem; }
  CPGIColor* TextColorItem() const { return m_frontItem; }
  CPGIColor* BackColorItem() const { return m_backItem; }

 private:
  std::string m_name;
  std::string m_filter;  // bound to the filter row
  std::uint32_t m_front;
  std::uint32_t m_back;
  wxPGProperty* m_nameItem = nullptr;
  CPGIFilterEditor* m_filterItem = nullptr;
  CPGIColor* m_frontItem = nullptr;
  CPGIColor* m_backItem = nullptr;
};

class CPGILayoutRowColors : public CPGILayoutList {
 public:
  CPGILayoutRowColors();
  void SetColors(const std::vector<view::Layout::Color>& colors);
  std::vector<view::Layout::Color> GetColors(bool validate) const;
  void AddColorRule() { AddEntry(); }

 protected:
  boost::json::value ContentJson() const override;
  bool ApplyJson(const boost::json::value& value) override;
  CPGILayoutEntry* CopyEntry(std::size_t index) const override;
  CPGILayoutEntry* NewEntry(const std::string& name) const override;
  wxPGProperty* FocusAfterAdd(CPGILayoutEntry* entry) const override;
};

class CPGIDetailsPart : public CPGILayoutEntry {
 public:
  CPGIDetailsPart(CPGILayoutList* owner, const view::Layout::DetailsPart& part);

  void OnAddChildItem() override;
  void UpdateDisplay() override;
  view::Layout::DetailsPart GetPart(bool validate) const;

  CPGIFilterEditor* FilterItem() const { return m_filterItem; }
  CPGIPrinterEditor* FormatItem() const { return m_formatItem; }

 private:
  std::string m_name;
  std::string m_filter;  // bound to the filter row
  std::string m_format;  // bound to the template row
  wxPGProperty* m_nameItem = nullptr;
  CPGIFilterEditor* m_filterItem = nullptr;
  CPGIPrinterEditor* m_formatItem = nullptr;
};

class CPGIDetailsParts : public CPGILayoutList {
 public:
  CPGIDetailsParts();
  void SetParts(const std::vector<view::Layout::DetailsPart>& parts);
  std::vector<view::Layout::DetailsPart> GetParts(bool validate) const;
  void AddSection() { AddEntry(); }

 protected:
  boost::json::value ContentJson() const override;
  bool ApplyJson(const boost::json::value& value) override;
  CPGILayoutEntry* CopyEntry(std::size_t index) const override;
  CPGILayoutEntry* NewEntry(const std::string& name) const override;
  wxPGProperty* FocusAfterAdd(CPGILayoutEntry* entry) const override;
};

// The details panel: position, size, CSS and the sections list, with a Copy / Paste menu of
// the whole details object.
class CPGIDetails : public CPGIWithButtons<wxStringProperty> {
 public:
  enum Button : int { kMenuButton = 101 };

  CPGIDetails();
  // Creates the children; the category must be in a grid.
  void AddChildItems();
  void SetDetails(const view::Layout::Details& details);
  // With `validate` a section's filter that does not compile throws CSetsError.
  view::Layout::Details GetDetails(bool validate) const;
  void RunMenuCommand(int command);

  CPGIDetailsParts* Parts() const { return m_parts; }
  wxPGProperty* PositionItem() const { return m_positionItem; }
  wxPGProperty* SizeItem() const { return m_sizeItem; }

  std::vector<RowButton> GetRowButtons() const override;
  void OnInplaceButtonDown(int id) override;

 private:
  void ApplyMenuResult(const boost::json::value& value);

  wxPGProperty* m_positionItem = nullptr;
  wxPGProperty* m_sizeItem = nullptr;
  CPGIMultilineEditor* m_styleItem = nullptr;
  CPGIDetailsParts* m_parts = nullptr;
};

// The grid of the view layout editor (control id 264) with the Expand All / Collapse All
// buttons beside it. `editable` (the General category with name and description) is given at
// creation.
class CPGridViewLayout : public wxPanel {
 public:
  static constexpr int kGridId = 264;

  CPGridViewLayout(wxWindow* parent, bool editable, const wxPoint& pos = wxDefaultPosition,
                   const wxSize& size = wxDefaultSize);

  // Keeps a copy as the starting point of GetLayout and fills every category.
  void SetLayout(const view::Layout& layout);
  // The stored layout with the grid's values; with `validate` the first invalid value throws
  // CSetsError (name, context, filter, columns, rules, sections in that order).
  view::Layout GetLayout(bool validate);

  // The two verbs: expand or collapse the categories and the rows directly inside them.
  void ExpandAll();
  void CollapseAll();
  // The grid's own help in the help panel, as while no row is chosen.
  void ShowGridHelp();

  CPGGridManager* GridManager() const { return m_grid; }
  wxPropertyGrid* Grid() const;
  bool Editable() const { return m_editable; }
  wxPGProperty* NameItem() const { return m_nameItem; }
  CPGCContext* Context() const { return m_context; }
  CPGCFilter* Filter() const { return m_filter; }
  CPGILayoutColumns* Columns() const { return m_columns; }
  CPGILayoutRowColors* Colors() const { return m_colors; }
  CPGIDetails* Details() const { return m_details; }

 private:
  void Create();

  bool m_editable;
  view::Layout m_stored;
  CPGGridManager* m_grid = nullptr;
  wxPGProperty* m_general = nullptr;
  wxPGProperty* m_nameItem = nullptr;
  CPGIMultilineEditor* m_descriptionItem = nullptr;
  CPGCContext* m_context = nullptr;
  CPGCFilter* m_filter = nullptr;
  CPGILayoutColumns* m_columns = nullptr;
  CPGILayoutRowColors* m_colors = nullptr;
  CPGIDetails* m_details = nullptr;
};
