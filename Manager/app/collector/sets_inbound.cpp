/*
 * Shows the message processing settings as a property grid and moves them between the grid and a
 * JSON document. Create builds the fixed rows and must run before Load or Save, which use those
 * rows directly. Load lets `m_model` turn the document into plain row values, fills the grid and
 * rebuilds the originator rules. Save goes the other way: it commits the open editor, gathers the
 * shown values and each rule's rows, and gives them to the model. When the model rejects a rule's
 * row, the error is renamed to the grid's own row name. The filter and the rule list recompute
 * their captions from their current rows.
 */
#include "Manager/app/collector/sets_inbound.h"

#include <fmt/format.h>
#include <wx/msgdlg.h>
#include <wx/settings.h>

#include <boost/json.hpp>
#include <string>
#include <utility>

#include "Manager/Settings/sets_page.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/grid/property_items.h"
#include "Manager/app/grid/sets_entry_list.h"
#include "Manager/app/grid/value_items.h"
#include "Manager/common/formatter.h"

namespace {

// A yes/no row: a list of two texts, 1 for the first.
wxEnumProperty* NewYesNoRow(const wxString& label, const wxString& name, const wxString& yes,
                            const wxString& no, bool value) {
  // The numbers are the choices' values, not their positions: "yes" is at position 0 but has value
  // 1. Code that sets such a row must therefore pass 1L for yes.
  wxPGChoices choices;
  choices.Add(yes, 1);
  choices.Add(no, 0);
  return new wxEnumProperty(label, name, choices, value ? 1 : 0);
}

// A missing row or one with an unspecified value counts as no.
bool RowIsYes(const wxPGProperty* row) {
  return row != nullptr && !row->GetValue().IsNull() && row->GetValue().GetLong() == 1;
}

// The fallback covers both a row that does not exist and one whose value is unspecified, so
// callers can read without testing first.
long RowNumber(const wxPGProperty* row, long fallback) {
  return row != nullptr && !row->GetValue().IsNull() ? row->GetValue().GetLong() : fallback;
}

void SetInboundLabel(wxPGProperty& row, const wxString& label) {
  // A row already in a grid is relabelled through it, so that the grid redraws; before that only
  // the row itself can be told.
  if (wxPropertyGrid* grid = row.GetGrid())
    grid->SetPropertyLabel(&row, label);
  else
    row.SetLabel(label);
}

// A list row that stands for a category: its caption bold on the grid's plain cell.
void ApplyInboundCaptionLook(wxPGProperty& row) {
  wxPropertyGrid* grid = row.GetGrid();
  // The default cell comes from the grid, so a row must be appended before this has an effect.
  if (grid == nullptr) return;
  wxPGCell caption = grid->GetPropertyDefaultCell();
  wxFont bold = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
  bold.MakeBold();
  caption.SetFont(bold);
  row.SetCell(0, caption);
}

// Plain captions for `row` and its rows: wx gives rows added under a bold caption its look.
void SetInboundPlainCaptions(wxPropertyGrid& grid, wxPGProperty& row) {
  // Goes down through all levels, so a row under a row, such as the pattern under the extractor
  // type, is reset as well.
  row.SetCell(0, grid.GetPropertyDefaultCell());
  for (unsigned i = 0; i < row.GetChildCount(); ++i) SetInboundPlainCaptions(grid, *row.Item(i));
}

// An active filter's value in blue; the caption keeps the grid's colour.
void PaintValueBlue(wxPGProperty& row) {
  // The cell is copied, recoloured and set back, which keeps its other attributes.
  wxPGCell cell = row.GetCell(1);
  cell.SetFgCol(wxColour(0, 0, 255));
  row.SetCell(1, cell);
}

}  // namespace

// ---- CInboundFilter ----

CInboundFilter::CInboundFilter() : wxPropertyCategory("Filter", "filter") {
  SetHelpString(
      "The preliminary filter discards unnecessary syslog messages at an early stage, before "
      "they are written to syslog storage.");
}

void CInboundFilter::Build(const IFormatter& formatter) {
  // The category must be in a grid by now: GetGrid gives null before it is appended, and the rows
  // below are added through it.
  wxPropertyGrid* grid = GetGrid();
  wxPGChoices levels;
  // The value stored is the highest level still accepted. Choice 4 reads "Discard if level > (4)",
  // so 5, 6 and 7 go and 0 to 4 stay. Level 7 is the last one and nothing lies above it, so value
  // 7 stands for accepting everything.
  for (int i = 0; i < 7; ++i) {
    levels.Add(
        ToWx(fmt::format("{} > ({}) {}", "Discard if level", i, formatter.GetSeverityName(i))), i);
  }
  levels.Add("Do not discard (accept all levels)", 7);
  severity = grid->AppendIn(
      this, new CFilterSeverity("Filter by severity", sets::kRowSeverityFilter, levels, 7));
  severity->SetHelpString(
      "Messages with lower-priority (higher numeric) severity levels are discarded.");
  blocked = grid->AppendIn(this, new CPropertyGridItemKeywordFilter(
                                     "Discard messages with keywords", sets::kRowBlockedWords));
  blocked->SetHelpString(
      "Messages with any of the listed keywords are discarded. Enter one keyword per line. Use "
      "Ctrl+Enter to add a new line. The filter is inactive if the list is empty.");
  permitted =
      grid->AppendIn(this, new CPropertyGridItemKeywordFilter("Accept only messages with keywords",
                                                              sets::kRowPermittedWords));
  permitted->SetHelpString(
      "Messages that do not contain at least one keyword are discarded. Enter one keyword per "
      "line. Use Ctrl+Enter to add a new line. The filter is inactive if the list is empty.");
  regexp = grid->AppendIn(
      this, new CPropertyGridItemWithNotif("Regular expression filter", sets::kRowRegexpFilter));
  regexp->SetHelpString("Discard syslog messages that match the regular expression.");
  // A child of the expression row, because it matters only when an expression is entered.
  accept = grid->AppendIn(
      regexp, NewYesNoRow("If message matches", "regexp_accept", "Accept it", "Discard it", true));
  accept->SetHelpString(
      "Configures what happens if a regular expression is entered and the message matches it.");
  for (wxPGProperty* row : {blocked, permitted, regexp}) PaintValueBlue(*row);
  UpdateCaption();
}

bool CInboundFilter::IsSet() const {
  // The accept/discard choice is not passed on: without an expression it has no effect, so it
  // alone does not make the filter set. An unspecified severity is read as 7, which accepts every
  // level.
  return sets::FilterIsSet(static_cast<int>(RowNumber(severity, 7)), ListRowText(blocked),
                           ListRowText(permitted), ListRowText(regexp));
}

void CInboundFilter::UpdateCaption() { SetInboundLabel(*this, ToWx(sets::FilterCaption(IsSet()))); }

// The text handed over is ignored; the caption depends on four rows together, so it is worked out
// from all of them again.
void CInboundFilter::OnValueChanged(const wxString& /*text*/) { UpdateCaption(); }

// ---- COriginatorIdExtractorType ----

COriginatorIdExtractorType::COriginatorIdExtractorType(const wxString& name, int type)
    : wxEnumProperty("Originator ID", name) {
  // The values 0, 2 and 3 are the type numbers kept in the rule, not list positions. Adding or
  // reordering choices must leave them as they are.
  wxPGChoices choices;
  choices.Add("Extract with regular expression", 0);
  choices.Add("Extract as RFC5424:HOSTNAME", 2);
  choices.Add("Extract as RFC5424:HOSTNAME/APPNAME", 3);
  SetChoices(choices);
  SetValue(static_cast<long>(type));
  SetHelpString("Algorithm to detect the originator ID.");
}

void COriginatorIdExtractorType::AddPatternRow(const wxString& text) {
  // Needs the grid, so this row must have been appended first; that is why the pattern is not
  // added in the constructor.
  pattern = GetGrid()->AppendIn(this, new wxStringProperty("Regular expression", "regexp", text));
  pattern->SetHelpString(
      "Regular expression to extract originator ID from the message contents.\r\nExample: "
      "'^(\\S+)\\s' extracts characters until the first space.");
  ApplyType();
}

void COriginatorIdExtractorType::ApplyType() {
  wxPropertyGrid* grid = GetGrid();
  // The type can be applied before the pattern row exists, and there is nothing to show or hide
  // then.
  if (grid == nullptr || pattern == nullptr) return;
  const bool by_pattern = RowNumber(this, 2) == 0;
  // Hiding keeps the row and its text. Switching from type 0 to 2 and back brings the expression
  // back, and Rows() reads it even while hidden.
  grid->HideProperty(pattern, !by_pattern);
  if (by_pattern) grid->Expand(this);
}

void COriginatorIdExtractorType::OnValueChanged(const wxString& /*text*/) { ApplyType(); }

// ---- CDynamicOriginators ----

CDynamicOriginators::CDynamicOriginators(const wxString& name)
    : CPGIWithButtons<wxStringProperty>("IP Range Rule", name, wxString()) {
  // The row only heads its children: the rule's values are edited in the rows below, not here.
  ChangeFlag(wxPG_PROP_READONLY, true);
  SetHelpString(
      "Rule for determining originator IDs for messages that have passed through a syslog "
      "proxy/forwarder.");
}

void CDynamicOriginators::Build(const sets::OriginatorRuleRows& rows) {
  // As with the filter, the rule must already be appended to the grid.
  wxPropertyGrid* grid = GetGrid();
  start =
      grid->AppendIn(this, new wxStringProperty("IP range start", "addr_min", ToWx(rows.addr_min)));
  start->SetHelpString("The first IP address of the range, e.g., 192.168.0.1 or ::1.");
  end = grid->AppendIn(this, new wxStringProperty("IP range end", "addr_max", ToWx(rows.addr_max)));
  end->SetHelpString(
      "The last IP address of the range. Leave blank for a single IP address range.");
  type = new COriginatorIdExtractorType("type", rows.type);
  // The type row goes into the grid before its pattern is added, since AddPatternRow reaches the
  // grid through it.
  grid->AppendIn(this, type);
  type->AddPatternRow(ToWx(rows.regexp));
  discard = grid->AppendIn(
      this, NewYesNoRow("If unable to extract ID", "discard", "Discard messages",
                        "Apply the default rule", rows.discard_if_unable_to_extract));
  discard->SetHelpString("Behavior in case of an error or missing originator ID.");
  create = grid->AppendIn(this,
                          NewYesNoRow("If originator ID is unknown", "create", "Add new originator",
                                      "Discard messages", rows.create_originators));
  // Done last, when all rows exist: they take over the bold look of the caption they are added
  // under, so each is set back to plain. The rule's own caption is then made bold.
  for (unsigned i = 0; i < GetChildCount(); ++i) SetInboundPlainCaptions(*grid, *Item(i));
  ApplyInboundCaptionLook(*this);
}

sets::OriginatorRuleRows CDynamicOriginators::Rows() const {
  sets::OriginatorRuleRows rows;
  rows.addr_min = ListRowText(start);
  rows.addr_max = ListRowText(end);
  // A missing type is read as 2, the same fallback that ApplyType uses to hide the pattern.
  rows.type = static_cast<std::int32_t>(RowNumber(type, 2));
  rows.regexp = type != nullptr ? ListRowText(type->pattern) : std::string();
  rows.discard_if_unable_to_extract = RowIsYes(discard);
  rows.create_originators = RowIsYes(create);
  return rows;
}

core::DynamicOriginatorCfg CDynamicOriginators::GetConfig() const {
  try {
    // The rule is converted as if it were the only one, hence index 0, whatever its place in the
    // list.
    return sets::RuleConfig(Rows(), 0);
  } catch (CSetsError& e) {
    // The rules name their rows by index; this rule's rows are found by its own name.
    const std::string prefix = sets::RuleRowKey(0);
    // The index key at the front is swapped for this rule's name and the rest is kept. For a rule
    // named rule3, the key followed by ".addr_max" becomes "rule3.addr_max".
    e.item = FromWx(GetName()) + e.item.substr(prefix.size());
    // The exception was caught by reference, so the bare throw passes on the same object with its
    // changed item.
    throw;
  }
}

std::vector<RowButton> CDynamicOriginators::GetRowButtons() const {
  return {{kDeleteButton, "Delete", false, true}};
}

void CDynamicOriginators::OnInplaceButtonDown(int /*id*/) {
  wxPropertyGrid* grid = GetGrid();
  if (grid == nullptr) return;
  wxMessageDialog ask(wxGetTopLevelParent(grid), "Are you sure you want to delete it?",
                      "Delete Confirmation", wxYES_NO | wxICON_WARNING);
  if (ask.ShowModal() != wxID_YES) return;
  // The press comes from this rule's own editor: the rule goes once that event is over.
  grid->CallAfter([grid, name = GetName()] {
    wxPGProperty* rule = grid->GetPropertyByName(name);
    if (rule == nullptr) return;
    // The parent is fetched before the deletion, as the rule cannot be asked afterwards. The list
    // is told last, so it counts the rules that remain.
    wxPGProperty* list = rule->GetParent();
    grid->DeleteProperty(rule);
    if (auto* hooks = dynamic_cast<CPGItemHooks*>(list)) hooks->OnValueChanged(wxString());
  });
}

// ---- CPGIOriginatorRules ----

CPGIOriginatorRules::CPGIOriginatorRules()
    : CPGIWithButtons<wxStringProperty>(ToWx(sets::RulesCaption(0)), "rules", wxString()) {
  ChangeFlag(wxPG_PROP_READONLY, true);
}

CDynamicOriginators* CPGIOriginatorRules::AddRule(const sets::OriginatorRuleRows& rows) {
  wxPropertyGrid* grid = GetGrid();
  // Without a grid no rule is created and the caller gets null.
  if (grid == nullptr) return nullptr;
  ApplyInboundCaptionLook(*this);
  // The number only goes up while rules are added and deleted. With rule1 and rule2 present and
  // rule1 deleted, the next is rule3; a name made from the count would be rule2 again and clash.
  auto* rule = new CDynamicOriginators(wxString::Format("rule%d", next_rule_++));
  grid->AppendIn(this, rule);
  rule->Build(rows);
  UpdateCaption();
  return rule;
}

void CPGIOriginatorRules::RemoveAll() {
  wxPropertyGrid* grid = GetGrid();
  if (grid == nullptr) return;
  // Rules() returns a list of its own, so deleting rows does not disturb the loop.
  for (CDynamicOriginators* rule : Rules()) grid->DeleteProperty(rule);
  // The names are free again once the rules are gone, so numbering restarts with each load.
  next_rule_ = 1;
  UpdateCaption();
}

std::vector<CDynamicOriginators*> CPGIOriginatorRules::Rules() const {
  std::vector<CDynamicOriginators*> rules;
  // Grid order is kept, and Save relies on it: a rule's place in this list is its index in the
  // model.
  for (unsigned i = 0; i < GetChildCount(); ++i)
    if (auto* rule = dynamic_cast<CDynamicOriginators*>(Item(i))) rules.push_back(rule);
  return rules;
}

void CPGIOriginatorRules::UpdateCaption() {
  SetInboundLabel(*this, ToWx(sets::RulesCaption(Rules().size())));
}

std::vector<RowButton> CPGIOriginatorRules::GetRowButtons() const {
  return {{kAddButton, "Add Rule", false, true}};
}

void CPGIOriginatorRules::OnInplaceButtonDown(int id) {
  if (id != kAddButton) return;
  wxPropertyGrid* grid = GetGrid();
  if (grid == nullptr) return;
  // A new rule starts with the values of a default configuration, turned into rows the same way as
  // a stored one.
  CDynamicOriginators* rule = AddRule(sets::RuleRowsFrom(core::DynamicOriginatorCfg{}));
  if (rule == nullptr) return;
  grid->Expand(this);
  grid->Expand(rule);
  // Selecting now would take the editor away from under the press that is still running.
  grid->CallAfter([grid, name = rule->GetName()] {
    // Looked up by name, since the rule may have been removed before this runs.
    if (wxPGProperty* added = grid->GetPropertyByName(name)) grid->SelectProperty(added);
  });
}

void CPGIOriginatorRules::OnValueChanged(const wxString& /*text*/) { UpdateCaption(); }

// ---- CSetsInbound ----

CSetsInbound::CSetsInbound(const IFormatter& formatter) : m_formatter(formatter) {}

void CSetsInbound::Create(wxWindow* parent) {
  CreateGrid(parent, 4700, "Message Processing",
             "Settings that define how messages are processed before being written to the "
             "syslog storage.",
             0.4);
  wxPropertyGrid* grid = Grid();

  wxPGProperty* pre = grid->Append(new wxPropertyCategory("Preprocessor", "preprocessor"));
  pre->SetHelpString(
      "The first step in message processing is to extract the severity level and determine the "
      "encoding.");
  wxPGChoices severities;
  // All eight levels, 0 to 7, can be assigned here, while the filter offers only 0 to 6 as limits
  // and uses 7 for no limit.
  for (int i = 0; i < 8; ++i)
    severities.Add(ToWx(fmt::format("({}) {}", i, m_formatter.GetSeverityName(i))), i);
  m_severity = grid->Append(new wxEnumProperty("If a message has no severity, assign",
                                               sets::kRowDefaultSeverity, severities, 7));
  m_severity->SetHelpString(
      "Assign this severity level if a syslog message does not contain severity information.");
  m_encoding =
      grid->Append(new wxStringProperty("Message body encoding", sets::kRowEncoding, "UTF-8"));
  m_encoding->SetHelpString(
      "Can be UTF-8 (default) or another text encoding, e.g., Latin1, Shift-JIS, ISO-8859-8, "
      "etc.");

  m_filter = new CInboundFilter();
  // Appended before Build, which needs the category's grid.
  grid->Append(m_filter);
  m_filter->Build(m_formatter);

  wxPGProperty* ids = grid->Append(new wxPropertyCategory("Originator IDs", "originator_ids"));
  ids->SetHelpString(
      "An originator ID uniquely identifies the message source. IP addresses are used by "
      "default, but more complex cases may need extra rules.");
  // With a single choice there is nothing to save: ShownRows does not read this row. It mainly
  // carries the name lookup row below it.
  wxPGChoices default_rule;
  default_rule.Add("ID = IP address of the message sender", 0);
  m_defaultRule = grid->Append(
      new wxEnumProperty("Default originator ID rule", "default_rule", default_rule, 0));
  m_defaultRule->SetHelpString("Default rule for originator IDs.");
  m_resolve = grid->AppendIn(m_defaultRule, NewYesNoRow("Resolve name (reverse DNS lookup)",
                                                        "resolve_names", "Yes", "No", true));
  m_resolve->SetHelpString(
      "Turns on reverse DNS lookup to resolve an originator name from an originator ID.");
  grid->Expand(m_defaultRule);
  m_createOriginators =
      grid->Append(NewYesNoRow("If originator ID is unknown", "create_originators",
                               "Add new originator", "Discard messages", true));
  m_createOriginators->SetHelpString(
      "Behavior when a new message is received from an unknown originator.");
  m_rules = new CPGIOriginatorRules();
  grid->Append(m_rules);
  // Takes effect only now that the row is in the grid.
  ApplyInboundCaptionLook(*m_rules);
  grid->Expand(m_rules);
}

void CSetsInbound::Load(const boost::json::value& document) {
  // The whole document is read before the first row changes, so if the model throws, the grid
  // still shows its earlier values.
  const sets::InboundRows rows = m_model.Load(document);
  // The list rows hold long values, so the integers and flags are converted to that type.
  m_severity->SetValue(static_cast<long>(rows.default_severity));
  m_encoding->SetValue(ToWx(rows.encoding));
  m_filter->severity->SetValue(static_cast<long>(rows.max_severity));
  m_filter->blocked->SetValue(ToWx(rows.blocked));
  m_filter->permitted->SetValue(ToWx(rows.permitted));
  m_filter->regexp->SetValue(ToWx(rows.regexp));
  m_filter->accept->SetValue(rows.regexp_accept ? 1L : 0L);
  m_createOriginators->SetValue(rows.create_originators ? 1L : 0L);
  m_resolve->SetValue(rows.resolve_names ? 1L : 0L);

  // The old rules go first, otherwise a second load would add its rules to those already shown.
  m_rules->RemoveAll();
  for (const sets::OriginatorRuleRows& rule : rows.rules) m_rules->AddRule(rule);
  m_rules->UpdateCaption();
  wxPropertyGrid* grid = Grid();
  if (!rows.rules.empty()) grid->Expand(m_rules);

  grid->RefreshGrid();
  // Setting values from code sends no change event, so the captions are brought up to date by hand
  // after loading.
  m_filter->UpdateCaption();
  // An active filter is opened so that the user sees why messages are being discarded.
  if (m_filter->IsSet()) grid->Expand(m_filter);
}

// Covers the fixed rows only; the rules stay empty here and are added by Save.
sets::InboundRows CSetsInbound::ShownRows() const {
  sets::InboundRows rows;
  rows.default_severity = static_cast<int>(RowNumber(m_severity, 7));
  rows.encoding = ListRowText(m_encoding);
  rows.max_severity = static_cast<int>(RowNumber(m_filter->severity, 7));
  rows.blocked = ListRowText(m_filter->blocked);
  rows.permitted = ListRowText(m_filter->permitted);
  rows.regexp = ListRowText(m_filter->regexp);
  // Unlike the other yes/no rows, an unspecified value here counts as yes, because the fallback is
  // 1.
  rows.regexp_accept = RowNumber(m_filter->accept, 1) != 0;
  rows.resolve_names = RowIsYes(m_resolve);
  rows.create_originators = RowIsYes(m_createOriginators);
  return rows;
}

void CSetsInbound::Save(boost::json::value& document, bool validate) {
  // Text still being typed in an open editor is not in its row yet; without this it would be
  // missing from the saved document.
  Grid()->CommitChangesFromEditor();
  sets::InboundRows rows = ShownRows();
  // The pointers are kept next to the rows in the same order, so index i in the model's error
  // leads back to `rules[i]`.
  const std::vector<CDynamicOriginators*> rules = m_rules->Rules();
  for (CDynamicOriginators* rule : rules) rows.rules.push_back(rule->Rows());
  try {
    m_model.Save(rows, document, validate);
  } catch (CSetsError& e) {
    // The model names a rule's rows by its place; the grid by the rule's own name.
    for (std::size_t i = 0; i < rules.size(); ++i) {
      // The dot makes the whole key match, so one rule's key cannot match a longer key that merely
      // begins the same way. Taking one off the length below keeps the dot in the new name.
      const std::string prefix = sets::RuleRowKey(i) + ".";
      if (e.item.rfind(prefix, 0) == 0) {
        e.item = FromWx(rules[i]->GetName()) + e.item.substr(prefix.size() - 1);
        // The item now carries a grid name, so comparing it with further index keys would make no
        // sense.
        break;
      }
    }
    // An error about a fixed row matches no rule and passes on with its item unchanged.
    throw;
  }
}
