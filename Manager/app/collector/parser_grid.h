#pragma once
// The parser editor's grid: the general category (name, description), the message sections
// (CPGCParserSections with one CPGIParserSection row per section, in order) and the message
// context (CPGCContext). Load shows a strg::Parser; ReadParser builds one back, with or without
// validation. The type rules and the params text of a section are in
// Manager/shell/parser_sections.h. UI thread only.
//
//   auto* grid = new CPGridParser();
//   grid->Create(parent);
//   grid->m_onSectionsChanged = [..] { .. };   // a section added, moved or deleted
//   grid->LoadParser(parser);
//   strg::Parser shown;  grid->ReadParser(shown, true);   // may throw CSetsError

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <wx/propgrid/props.h>

#include "Manager/app/grid/sets.h"
#include "Manager/app/grid/value_items.h"
#include "storage/parser.h"

class CPGCContext;
class CPGCParserSections;
class CPGIMultilineEditor;

// The maximum length of "field-until": a whole number that shows nothing while it is 0.
class CPGIMaxLen : public CPGINumber {
 public:
  using CPGINumber::CPGINumber;
  wxString ValueToString(wxVariant& value, int flags = 0) const override;
};

// One section: its type as a fixed list, the type's parameters as child rows and the buttons
// ✖ (delete, after asking), ↑ and ↓. A type the console does not know shows in red as
// "Unknown: <key>" and reads back as it was loaded until the user picks another type.
class CPGIParserSection : public CPGIWithButtons<wxEnumProperty> {
 public:
  enum Button : int { kUpButton = 1, kDownButton = 2, kDeleteButton = 3 };

  explicit CPGIParserSection(CPGCParserSections* owner);

  // Shows `section`: the type's row and its parameter rows; the row must be in a grid.
  void LoadSection(const strg::Parser::Section& section);
  strg::Parser::Section ReadSection() const;
  // The type key shown (the unknown key while one is kept); empty when none is chosen.
  std::string TypeKey() const;
  bool IsUnknownType() const { return m_unknown.has_value(); }

  wxString ValueToString(wxVariant& value, int flags = 0) const override;
  const wxPGEditor* DoGetEditorClass() const override { return RowButtonsChoiceEditor(); }
  std::vector<RowButton> GetRowButtons() const override;
  void OnInplaceButtonDown(int id) override;
  // The user picked a type: the row starts again as that type with empty parameters.
  void OnValueChanged(const wxString& text) override;

 private:
  void ShowParams(std::size_t type, const std::string& params);

  CPGCParserSections* m_owner;
  std::optional<strg::Parser::Section> m_unknown;  // as loaded, while its type is unknown
};

// "Message Sections (n)" with the Add Section link.
class CPGCParserSections : public CPGIWithButtons<wxStringProperty> {
 public:
  static constexpr int kAddButton = 1;

  CPGCParserSections();

  void SetSections(const std::vector<strg::Parser::Section>& sections);
  std::vector<strg::Parser::Section> GetSections() const;
  std::size_t SectionCount() const { return GetChildCount(); }
  CPGIParserSection* SectionItem(std::size_t index) const;

  // What the buttons do once their press is over (tests call them directly).
  void AddSection();
  void DeleteSection(std::size_t index);
  // One place up or down, keeping the section and its expanded state; nothing at either end.
  void MoveSection(std::size_t index, bool up);
  void UpdateCaption();

  std::vector<RowButton> GetRowButtons() const override;
  void OnInplaceButtonDown(int id) override;

  // Told after a section was added, moved or deleted.
  std::function<void()> m_onChanged;

 private:
  friend class CPGIParserSection;
  CPGIParserSection* InsertSection(const strg::Parser::Section& section, std::size_t index);
  void Changed();
  // The index of the section row named `name`, if it is still there.
  std::optional<std::size_t> IndexOf(const wxString& name) const;
};

class CPGridParser : public CSets {
 public:
  static constexpr int kControlId = 268;

  std::string GetHelpId() const override { return "sets-parser"; }
  void Create(wxWindow* parent) override;
  // A parser object as the parser reader reads it; anything else changes nothing.
  void Load(const boost::json::value& document) override;
  // The parser shown, over what `document` holds when it is a parser object.
  void Save(boost::json::value& document, bool validate) override;

  void LoadParser(const strg::Parser& parser);
  // Fills name, description, context and sections; other members stay as `out` had them.
  // With `validate`: an empty name throws CSetsError {"name", 31017}, then the context's checks.
  void ReadParser(strg::Parser& out, bool validate) const;

  // The verbs: every category and every row directly inside one, expanded or collapsed; the
  // general category stays open.
  void ExpandAll();
  void CollapseAll();

  wxPGProperty* NameItem() const { return m_name; }
  CPGIMultilineEditor* DescriptionItem() const { return m_description; }
  CPGCParserSections* SectionsItem() const { return m_sections; }
  CPGCContext* ContextItem() const { return m_context; }

  // Told after a section was added, moved or deleted (the editor's live test).
  std::function<void()> m_onSectionsChanged;

 private:
  wxPropertyCategory* m_general = nullptr;
  wxPGProperty* m_name = nullptr;
  CPGIMultilineEditor* m_description = nullptr;
  CPGCParserSections* m_sections = nullptr;
  CPGCContext* m_context = nullptr;
};
