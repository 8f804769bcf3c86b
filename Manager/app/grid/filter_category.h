#pragma once
// CPGCFilter: the grid category that edits one message filter (a feature's, a view's, a
// report's): the severity range, an originator group or originators, and the filter expression,
// with its caption showing "[OFF]" while the filter lets everything through and a menu to copy,
// paste, export, import and reset the filter (filter files, "*.filter"). CPGIActive: a Yes/No
// row that hides rows while it is No. The rules behind the rows are in
// Manager/Settings/message_filter.h. UI thread only.
//
// An owner constructs the category, sets m_name (and the help string), appends it to its grid
// and then calls AddChildItems once, which creates the three rows.

#include <wx/propgrid/props.h>

#include <boost/json/fwd.hpp>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Manager/app/grid/expression_items.h"
#include "Manager/app/grid/property_grid.h"
#include "Manager/shell/interfaces.h"
#include "storage/filter_rules.h"

class IFormatter;

// The list button of the category, the severity and the originators rows.
inline constexpr int kDropDownButtonId = 101;

// The severity range row: its text comes from the two numbers of its owner.
class CPGISeverityRange : public CPGIWithButtons<wxStringProperty> {
 public:
  CPGISeverityRange(const IFormatter& names, int* min, int* max);

  // The text of the range (see console::FormatSeverityRange).
  static std::string FormatRange(const IFormatter& names, int min, int max);
  std::string FormatRange(int min, int max) const { return FormatRange(m_names, min, max); }

  // The colour (grey for 0 to 7, else blue), a redraw, and the parent told.
  void Update();
  // The list's entries, and choosing one of them as the user does.
  std::vector<std::string> ListEntries() const;
  void ChooseEntry(const std::string& entry);

  std::vector<RowButton> GetRowButtons() const override;
  void OnInplaceButtonDown(int id) override;
  wxString ValueToString(wxVariant& value, int argFlags = 0) const override;

 private:
  const IFormatter& m_names;
  int* m_min;
  int* m_max;
};

// The originators row: a group or a list of originators of its owner.
class CPGIOriginators : public CPGIWithButtons<wxStringProperty> {
 public:
  using GroupSource = std::function<console::Result<console::Names>()>;

  // `groups` lists the group names the list offers (the console's IGroups unless given).
  CPGIOriginators(std::string* group, std::vector<std::string>* originators,
                  GroupSource groups = {});

  // Blue while a group or originators are set, else grey.
  void UpdateColor();
  // Opens the originator picker with the current originators checked; on OK the group is
  // cleared and the originators become the checked names in byte order.
  void SelectOriginators();
  // The list's entries, and choosing one as the user does.
  const std::vector<std::string>& ListEntries() const { return m_entries; }
  void ChooseEntry(const std::string& entry);
  // Asks for the group names again.
  void LoadGroups();

  std::vector<RowButton> GetRowButtons() const override;
  void OnInplaceButtonDown(int id) override;
  wxString ValueToString(wxVariant& value, int argFlags = 0) const override;

 private:
  std::string* m_group;
  std::vector<std::string>* m_originators;
  GroupSource m_groupSource;
  std::vector<std::string> m_groups;   // sorted by UTF-16 code units
  std::vector<std::string> m_entries;  // what the list shows
};

class CPGCFilter : public CPGIWithButtons<wxStringProperty> {
 public:
  // Menu commands of the category's button.
  enum Command : int { kCopy = 1, kPaste = 2, kExport = 3, kImport = 4, kReset = 5 };
  // The largest filter file that Import reads.
  static constexpr std::uintmax_t kMaxImportBytes = 1048576;

  explicit CPGCFilter(std::string help_id);

  // Creates the three rows under the category, which must be in a grid already.
  void AddChildItems();

  // The filter as edited. With `validate`, an expression that does not compile throws
  // CSetsError naming the expression row; the severity range is not checked.
  strg::FilterRules GetFilter(bool validate);
  // Shows `filter`; the category is expanded when the filter does anything.
  void SetFilter(const strg::FilterRules& filter);
  // Reads a filter file's or the clipboard's object, previous-version objects converted.
  void SetFilterJson(const boost::json::object& object);
  void UpdateCaption();
  // What the category's menu does once `command` was chosen (wxID_NONE: nothing).
  void RunCommand(int command);

  std::vector<RowButton> GetRowButtons() const override;
  void OnInplaceButtonDown(int id) override;
  void OnValueChanged(const wxString& text) override;

  std::string m_name;  // the caption before "[OFF]"
  // Where the originators row takes its groups from; set before AddChildItems (tests).
  CPGIOriginators::GroupSource m_groupSource;

  CPGISeverityRange* SeverityItem() const { return m_severity; }
  CPGIOriginators* OriginatorsItem() const { return m_originatorsItem; }
  CPGIFilterEditor* ExpressionItem() const { return m_expressionItem; }

 private:
  void Export();
  void Import();
  void Expand();

  std::string m_helpId;
  strg::FilterRules m_filter;
  std::string m_expression;  // bound to the expression row
  CPGISeverityRange* m_severity = nullptr;
  CPGIOriginators* m_originatorsItem = nullptr;
  CPGIFilterEditor* m_expressionItem = nullptr;
};

// A Yes/No row. While it is No it hides, by its flags, every row of its parent after the first
// (m_hidesSiblings) or its own children (m_hidesChildren); with m_colourValue its value is green
// while Yes and red while No.
class CPGIActive : public wxEnumProperty, public CPGItemHooks {
 public:
  CPGIActive(const std::string& caption, bool value);

  // Replaces the two texts (defaults "Yes" and "No").
  void SetTexts(const std::string& yes, const std::string& no);
  bool IsYes() const;
  // The value from code, with the colour and the hiding rule applied.
  void SetYes(bool yes);
  // Applies the colour and the hiding rule; owners call it once the row and the rows it hides
  // are in the grid.
  void Apply();

  void OnValueChanged(const wxString& text) override;

  bool m_colourValue = false;
  bool m_hidesChildren = false;
  bool m_hidesSiblings = false;
};
