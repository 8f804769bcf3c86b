#pragma once
// The output parts of an exporter as one grid category: CPGIMultipartFormatters shows either a
// single template (simple mode, one part without filter) or one CPGIMultipartFormatter row per
// part, each with its filter row, delete and move buttons (advanced mode), an Add link and the
// Copy / Paste / Delete All menu. The mode and caption rules are in
// Manager/Settings/list_item_rules.h. UI thread only.
//
// An owner constructs the category, sets the settings below, appends it to its grid, calls
// AddChildItems once and then SetParts.

#include <wx/propgrid/props.h>

#include <boost/json/fwd.hpp>
#include <cstddef>
#include <string>
#include <vector>

#include "Manager/app/grid/expression_items.h"
#include "Manager/app/grid/property_grid.h"
#include "features/multipart_formatter.h"

class CPGIMultipartFormatter;

class CPGIMultipartFormatters : public CPGIWithButtons<wxStringProperty> {
 public:
  // In-place buttons of the category.
  enum Button : int { kAddButton = 1, kSwitchButton = 2, kMenuButton = 101 };

  CPGIMultipartFormatters();

  // Sets the description and starts in simple mode; the category must be in a grid.
  void AddChildItems();

  // Simple mode: one part {no filter, the single template}, unchecked. Advanced mode: one part
  // per row in order; with `validate` the first faulty row throws CSetsError (31015 naming its
  // filter row before 31164 naming the part).
  std::vector<FmtPart> GetParts(bool validate) const;
  void SetParts(const std::vector<FmtPart>& parts);
  void SetSimpleMode();
  void SetMultipartMode();
  void UpdateCaption();

  bool IsSimpleMode() const { return m_singleItem != nullptr; }
  CPGIPrinterEditor* SingleItem() const { return m_singleItem; }
  std::size_t PartCount() const;
  CPGIMultipartFormatter* PartItem(std::size_t index) const;

  // What the buttons do, without the deferral the grid's button needs (tests call them).
  void AddPart();
  void SwitchToAdvanced();
  // Deletes the part without asking; the caption follows.
  void DeletePart(std::size_t index);
  // Moves the part one place up or down, keeping its texts and expanded state; nothing at
  // either end.
  void MovePart(std::size_t index, bool up);
  // The list menu's command once chosen (ListCategoryCommand; wxID_NONE: dismissed).
  void RunMenuCommand(int command);

  std::vector<RowButton> GetRowButtons() const override;
  void OnInplaceButtonDown(int id) override;
  void OnValueChanged(const wxString& text) override;

  // The owner's settings (string ids) and the help topic of the parts' editors.
  unsigned m_simpleCaption = 0;
  unsigned m_advancedCaption = 0;
  unsigned m_addCaption = 0;
  unsigned m_description = 0;
  unsigned m_switchCaption = 0;
  unsigned m_singleCaption = 0;
  unsigned m_singleDescription = 0;
  unsigned m_partCaption = 0;
  unsigned m_partDescription = 0;
  unsigned m_filterCaption = 0;
  unsigned m_filterDescription = 0;
  unsigned m_filterEmptyText = 0;
  std::string m_helpId;

 private:
  friend class CPGIMultipartFormatter;
  CPGIMultipartFormatter* InsertPart(const FmtPart& part, std::size_t index);
  void RemoveAllChildren();
  void ApplyMenuResult(const boost::json::value& result);
  boost::json::value PartsJson() const;
  void Expand();

  std::string m_singleText;  // bound to the single template row
  CPGIPrinterEditor* m_singleItem = nullptr;
};

class CPGIMultipartFormatter : public CPGIPrinterEditor {
 public:
  enum Button : int { kDeleteButton = 0, kUpButton = 1, kDownButton = 2 };

  CPGIMultipartFormatter(CPGIMultipartFormatters* owner, const FmtPart& part);

  // {filter, template}; with `validate` a refused filter throws 31015 naming the filter row,
  // else an empty template 31164 naming this row.
  FmtPart GetPart(bool validate) const;
  // Creates the filter row; the part must be in the grid.
  void AddChildItems();

  CPGIFilterEditor* FilterItem() const { return m_filterItem; }
  std::size_t Index() const;

  std::vector<RowButton> GetRowButtons() const override;
  void OnInplaceButtonDown(int id) override;

 private:
  CPGIMultipartFormatters* m_owner;
  std::string m_filter;  // bound to the filter row
  CPGIFilterEditor* m_filterItem = nullptr;
};
