#pragma once
// The message context of a feature, report, view or parser as one grid category: CPGCContext
// with the extractor row (tried on a sample message), the Fields sub-category (a row per
// field: name and template) and the Field Collections sub-category (a row per collection:
// access name, stored "FC" collection, keyword selector). Each sub-category has an Add link and
// the Copy / Paste / Delete All menu; the category's own menu copies and pastes the whole
// context. The check order and captions are in Manager/Settings/list_item_rules.h. UI thread
// only.
//
// An owner constructs the category, appends it to its grid, calls Create once, then
// SetContext; on saving GetContext(true).

#include <wx/propgrid/props.h>

#include <boost/json/fwd.hpp>
#include <functional>
#include <string>
#include <vector>

#include "Manager/app/grid/expression_items.h"
#include "Manager/app/grid/property_grid.h"
#include "Manager/app/grid/property_items.h"
#include "Manager/shell/interfaces.h"
#include "storage/context_cfg.h"

class CPGIContextFields;
class CPGIContextCollections;

// The in-place buttons of the context rows.
enum ContextButton : int { kContextAddButton = 1, kContextMenuButton = 101 };
inline constexpr int kContextDeleteButton = 1;

class CPGCContext : public CPGIWithButtons<wxStringProperty> {
 public:
  using NameSource = std::function<console::Result<console::Names>()>;

  CPGCContext();

  // Creates the rows; the category must be in a grid.
  void Create();
  void SetContext(const strg::ContextCfg& context);
  // With `validate` the first empty field name, then the first incomplete collection, throws
  // CSetsError naming the row to fix.
  strg::ContextCfg GetContext(bool validate) const;
  // The menu's command once chosen (ListCategoryCommand; wxID_NONE: dismissed).
  void RunMenuCommand(int command);

  CPGIExtractorEditor* ExtractorItem() const { return m_extractorItem; }
  CPGIContextFields* FieldsItem() const { return m_fields; }
  CPGIContextCollections* CollectionsItem() const { return m_collections; }

  std::vector<RowButton> GetRowButtons() const override;
  void OnInplaceButtonDown(int id) override;

  // Where the collection rows take the stored field collections from; set before Create
  // (tests). Unset: the console's IStorageExtra.
  NameSource m_collectionNames;

 private:
  void ApplyMenuResult(const boost::json::value& result);

  std::string m_extractor;  // bound to the extractor row
  std::string m_sample;     // the extractor row's sample message
  CPGIExtractorEditor* m_extractorItem = nullptr;
  CPGIContextFields* m_fields = nullptr;
  CPGIContextCollections* m_collections = nullptr;
};

// Common part of the two list sub-categories.
class CPGIContextList : public CPGIWithButtons<wxStringProperty> {
 public:
  // Sets the texts and buttons; the sub-category must be in a grid.
  void AddChildItems();
  void UpdateCaption();
  // Adds the list's new row (Add Field / Add Collection) and expands it.
  virtual void AddRow() = 0;
  // The menu's command once chosen.
  void RunMenuCommand(int command);

  std::vector<RowButton> GetRowButtons() const override;
  void OnInplaceButtonDown(int id) override;
  void OnValueChanged(const wxString& text) override;

 protected:
  CPGIContextList(unsigned caption, unsigned description, unsigned add_caption);
  virtual boost::json::value ListJson() const = 0;
  virtual void SetFromJson(const boost::json::value& array) = 0;
  void ApplyMenuResult(const boost::json::value& result);
  void RemoveRows();
  void Expand(wxPGProperty& row);

  unsigned m_captionId;
  unsigned m_descriptionId;
  unsigned m_addCaptionId;
};

class CPGIContextFields : public CPGIContextList {
 public:
  CPGIContextFields();
  std::vector<strg::ContextCfg::Field> GetFields(bool validate) const;
  void SetFields(const std::vector<strg::ContextCfg::Field>& fields);
  void AddRow() override;

 protected:
  boost::json::value ListJson() const override;
  void SetFromJson(const boost::json::value& array) override;

 private:
  void Append(const strg::ContextCfg::Field& field);
};

class CPGIContextCollections : public CPGIContextList {
 public:
  explicit CPGIContextCollections(CPGCContext::NameSource names);
  std::vector<strg::ContextCfg::FieldCollection> GetCollections(bool validate) const;
  void SetCollections(const std::vector<strg::ContextCfg::FieldCollection>& collections);
  void AddRow() override;

 protected:
  boost::json::value ListJson() const override;
  void SetFromJson(const boost::json::value& array) override;

 private:
  void Append(const strg::ContextCfg::FieldCollection& collection);
  CPGCContext::NameSource m_names;
};

// A row with children whose caption sums them up; a click on ✖ removes it.
class CPGIContextRow : public CPGIWithButtons<wxStringProperty> {
 public:
  std::vector<RowButton> GetRowButtons() const override;
  void OnInplaceButtonDown(int id) override;
  void OnValueChanged(const wxString& text) override;
  virtual void UpdateCaption() = 0;

 protected:
  CPGIContextRow();
  void SetCaption(const std::string& caption, bool unnamed);
};

class CPGIContextField : public CPGIContextRow {
 public:
  explicit CPGIContextField(const strg::ContextCfg::Field& field);
  // Creates the two child rows; the row must be in a grid.
  void AddChildItems();
  strg::ContextCfg::Field GetField() const;
  void UpdateCaption() override;

  wxPGProperty* NameItem() const { return m_nameItem; }
  CPGIPrinterEditor* FormatItem() const { return m_formatItem; }

 private:
  std::string m_name;
  std::string m_format;  // bound to the format row
  CPropertyGridItemWithNotif* m_nameItem = nullptr;
  CPGIPrinterEditor* m_formatItem = nullptr;
};

class CPGIContextCollection : public CPGIContextRow {
 public:
  explicit CPGIContextCollection(const strg::ContextCfg::FieldCollection& collection);
  // Creates the three child rows, the collection row listing `names`.
  void AddChildItems(const std::vector<std::string>& names);
  strg::ContextCfg::FieldCollection GetCollection(bool validate) const;
  void UpdateCaption() override;

  wxPGProperty* AccessNameItem() const { return m_nameItem; }
  wxPGProperty* CollectionItem() const { return m_collectionItem; }
  CPGIPrinterEditor* SelectorItem() const { return m_selectorItem; }

 private:
  strg::ContextCfg::FieldCollection Current() const;

  std::string m_name;
  std::string m_collection;
  std::string m_selector;  // bound to the selector row
  CPropertyGridItemWithNotif* m_nameItem = nullptr;
  wxPGProperty* m_collectionItem = nullptr;
  CPGIPrinterEditor* m_selectorItem = nullptr;
};
