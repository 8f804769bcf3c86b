#pragma once
// The collector settings dialog's "Message Processing" page: the severity of messages without
// one, the text encoding, the preliminary filter and the originator ID rules, over "/collector"
// and "/preprocessor" (rules in Manager/Settings/collector_pages.h). The rule checks run on
// every save, the filter expression's only when validating. UI thread only.

#include <wx/propgrid/props.h>

#include <cstddef>
#include <vector>

#include "Manager/Settings/collector_pages.h"
#include "Manager/app/grid/property_grid.h"
#include "Manager/app/grid/sets.h"

class IFormatter;

// The filter category: its caption says "Filter [OFF]" while none of its rows filters, and
// follows every edit of them.
class CInboundFilter : public wxPropertyCategory, public CPGItemHooks {
 public:
  CInboundFilter();

  // Adds the filter rows; the category must be in a grid. `formatter` names the severities.
  void Build(const IFormatter& formatter);
  void UpdateCaption();
  bool IsSet() const;
  void OnValueChanged(const wxString& text) override;

  wxPGProperty* severity = nullptr;
  wxPGProperty* blocked = nullptr;
  wxPGProperty* permitted = nullptr;
  wxPGProperty* regexp = nullptr;
  wxPGProperty* accept = nullptr;
};

// How a rule finds the originator ID; its "Regular expression" row shows only for type 0.
class COriginatorIdExtractorType : public wxEnumProperty, public CPGItemHooks {
 public:
  COriginatorIdExtractorType(const wxString& name, int type);
  // Adds the "Regular expression" row; the type row must be in a grid.
  void AddPatternRow(const wxString& pattern);
  void ApplyType();
  void OnValueChanged(const wxString& text) override;

  wxPGProperty* pattern = nullptr;
};

// One "IP Range Rule" with its "Delete" button.
class CDynamicOriginators : public CPGIWithButtons<wxStringProperty> {
 public:
  static constexpr int kDeleteButton = 1;

  explicit CDynamicOriginators(const wxString& name);
  // Adds the rule's rows from `rows`; the rule must be in a grid.
  void Build(const sets::OriginatorRuleRows& rows);
  sets::OriginatorRuleRows Rows() const;
  // The rule to save; throws CSetsError naming this rule's rows (see sets::RuleConfig).
  core::DynamicOriginatorCfg GetConfig() const;

  std::vector<RowButton> GetRowButtons() const override;
  void OnInplaceButtonDown(int id) override;

  wxPGProperty* start = nullptr;
  wxPGProperty* end = nullptr;
  COriginatorIdExtractorType* type = nullptr;
  wxPGProperty* discard = nullptr;
  wxPGProperty* create = nullptr;
};

// "Originator ID Rules (n)" with its "Add Rule" button.
class CPGIOriginatorRules : public CPGIWithButtons<wxStringProperty> {
 public:
  static constexpr int kAddButton = 1;

  CPGIOriginatorRules();
  // Appends a rule built from `rows`; the list must be in a grid.
  CDynamicOriginators* AddRule(const sets::OriginatorRuleRows& rows);
  void RemoveAll();
  std::vector<CDynamicOriginators*> Rules() const;
  void UpdateCaption();

  std::vector<RowButton> GetRowButtons() const override;
  void OnInplaceButtonDown(int id) override;
  // A rule was removed.
  void OnValueChanged(const wxString& text) override;

 private:
  int next_rule_ = 1;
};

class CSetsInbound : public CSets {
 public:
  explicit CSetsInbound(const IFormatter& formatter);

  std::string GetHelpId() const override { return "sets-preprocessor"; }
  void Create(wxWindow* parent) override;
  void Load(const boost::json::value& document) override;
  void Save(boost::json::value& document, bool validate) override;

  CInboundFilter* Filter() const { return m_filter; }
  CPGIOriginatorRules* RulesList() const { return m_rules; }

 private:
  sets::InboundRows ShownRows() const;

  const IFormatter& m_formatter;
  sets::InboundModel m_model;
  CInboundFilter* m_filter = nullptr;
  CPGIOriginatorRules* m_rules = nullptr;
  wxPGProperty* m_severity = nullptr;
  wxPGProperty* m_encoding = nullptr;
  wxPGProperty* m_defaultRule = nullptr;
  wxPGProperty* m_resolve = nullptr;
  wxPGProperty* m_createOriginators = nullptr;
};
