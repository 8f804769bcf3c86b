/*
 * Three bound child rows edit one message filter held by the category. The severity and
 * originators rows write through raw pointers straight into `m_filter`, while the expression row
 * edits the separate string `m_expression`, which GetFilter and UpdateCaption copy into
 * `m_filter.filter` before using it. The rows report changes to the parent, whose OnValueChanged
 * recomputes the caption. Paste, import and reset go through SetFilter, which replaces the data
 * first and then makes the rows show it; copy and export read through GetFilter. CPGIActive stands
 * apart: its Yes/No value drives the visibility of other rows.
 */
#include "Manager/app/grid/filter_category.h"

#include <wx/filedlg.h>
#include <wx/menu.h>
#include <wx/propgrid/propgrid.h>

#include <boost/json.hpp>
#include <filesystem>
#include <optional>
#include <set>
#include <utility>

#include "Manager/Settings/message_filter.h"
#include "Manager/Settings/sets_page.h"
#include "Manager/app/base/console.h"
#include "Manager/app/base/dialog_openers.h"
#include "Manager/app/base/err_message_dlg.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/common/res_strings.h"
#include "Manager/shell/expression_editors.h"
#include "Manager/shell/interfaces.h"
#include "core/files.h"

namespace json = boost::json;

namespace {

constexpr char kFilterFileTypes[] = "Filter Files (*.filter)|*.filter|JSON Files (*.json)|*.json";
constexpr char kFilterExtension[] = "filter";
constexpr char kDropDownCaption[] = " \xE2\x96\xBC ";  // ▼
constexpr char kLeftArrow[] = "  \xE2\x9D\xAE  ";      // ❮
constexpr char kRightArrow[] = "  \xE2\x9D\xAF  ";     // ❯

// Shows `entries` as a popup menu under the mouse; the chosen entry, or nothing.
std::optional<std::string> ChooseFromList(wxPGProperty& row,
                                          const std::vector<std::string>& entries) {
  wxPropertyGrid* grid = row.GetGrid();
  // A row outside a grid and an empty list both give nothing, without a menu being opened.
  if (grid == nullptr || entries.empty()) return std::nullopt;
  wxMenu menu;
  // Menu ids are the index plus one, so entry 0 has id 1, and the lookup below subtracts one
  // again.
  for (std::size_t i = 0; i < entries.size(); ++i)
    menu.Append(static_cast<int>(i) + 1, ToWx(entries[i]));
  const int chosen = grid->GetPopupMenuSelectionFromUser(menu);
  // A dismissed menu gives wxID_NONE, which is negative, so this test turns it into nothing before
  // it can be used as an index.
  if (chosen < 1 || chosen > static_cast<int>(entries.size())) return std::nullopt;
  return entries[static_cast<std::size_t>(chosen) - 1];
}

// What the console offers when the caller gives no group source: the session's groups.
console::Result<console::Names> ConsoleGroupNames() {
  // Without a console or its groups the result is an error, which LoadGroups treats as having no
  // group names.
  if (IGroups* groups = GetConsoleInterface<IGroups>()) return groups->EnumGroupNames();
  return boost::system::errc::make_error_code(boost::system::errc::invalid_argument);
}

// CPGISeverityRange keeps the returned reference for its whole life, so the fallback is a
// function-level static rather than a temporary. The console's formatter is preferred whenever it
// exists at the time of the call.
const IFormatter& ConsoleFormatter() {
  // Rows outside the console (none in the program) show numbers without names.
  static const class : public IFormatter {
   public:
    std::string FormatNumber(std::int64_t) const override { return {}; }
    std::string FormatLongDate(std::int64_t) const override { return {}; }
    std::string FormatLongDateZ(std::int64_t) const override { return {}; }
    std::string FormatShortDate(std::int64_t) const override { return {}; }
    std::string FormatShortDateZ(std::int64_t) const override { return {}; }
    std::string FormatLongTime(std::int64_t) const override { return {}; }
    std::string FormatLongTimeZ(std::int64_t) const override { return {}; }
    std::string FormatShortTime(std::int64_t) const override { return {}; }
    std::string FormatShortTimeZ(std::int64_t) const override { return {}; }
    std::string FormatDay(std::int32_t) const override { return {}; }
    std::string FormatDateTimeMin(std::int32_t) const override { return {}; }
    std::string FormatDateTimeSec(std::int64_t) const override { return {}; }
    std::string FormatDayZ(std::int32_t) const override { return {}; }
    std::string FormatDateTimeMinZ(std::int32_t) const override { return {}; }
    std::string FormatDateTimeSecZ(std::int64_t) const override { return {}; }
    std::string GetTimeZoneName() const override { return {}; }
    std::string FormatDuration(std::int64_t, std::int32_t) const override { return {}; }
    std::string FormatSize(std::uint64_t) const override { return {}; }
    std::string GetSeverityName(std::int32_t) const override { return {}; }
    std::string GetFacilityName(std::int32_t) const override { return {}; }
    std::string GetFeatureKindName(std::string_view) const override { return {}; }
    std::string GetShortDateFormat() const override { return {}; }
    std::string GetShortTimeFormat() const override { return {}; }
    std::string GetLongTimeFormat() const override { return {}; }
    std::string GetPickerFormat() const override { return {}; }
    std::string FormatCount(std::int32_t, std::int32_t) const override { return {}; }
  } nameless;
  if (IFormatter* formatter = GetConsoleInterface<IFormatter>()) return *formatter;
  return nameless;
}

}  // namespace

// ---- CPGISeverityRange ----

CPGISeverityRange::CPGISeverityRange(const IFormatter& names, int* min, int* max)
    : CPGIWithButtons<wxStringProperty>(ToWx(LoadResString(10252)), wxPG_LABEL),
      m_names(names),
      m_min(min),
      m_max(max) {
  SetHelpString(ToWx(LoadResString(10253)));
  // The text cannot be typed: it is computed from the two numbers, which change through the row's
  // buttons or through the owner.
  SetFlag(wxPG_PROP_READONLY);
}

std::string CPGISeverityRange::FormatRange(const IFormatter& names, int min, int max) {
  return console::FormatSeverityRange(min, max, names);
}

std::vector<std::string> CPGISeverityRange::ListEntries() const {
  return console::SeverityListEntries(m_names);
}

// The two numbers belong to the owner and are rewritten in place; Update must follow, because the
// row holds no copy that would reveal the change.
void CPGISeverityRange::ChooseEntry(const std::string& entry) {
  console::ChooseSeverityEntry(entry, m_names, *m_min, *m_max);
  Update();
}

// Call this after the numbers behind the pointers have changed. The range 0 to 7 restricts nothing
// and is grey; 0 to 6 or 7 to 7 is blue.
void CPGISeverityRange::Update() {
  const bool all = *m_min == 0 && *m_max == 7;
  SetValueColour(*this, all ? console::kColourGrey : console::kColourBlue);
  NotifyParentOfValue(*this);
}

std::vector<RowButton> CPGISeverityRange::GetRowButtons() const {
  // The first pair of arrows moves the minimum and the second pair the maximum. Their ids are the
  // ones PressSeverityArrow takes, so the press handler passes them on untranslated.
  return {{console::kLowerMinimum, kLeftArrow},
          {console::kRaiseMinimum, kRightArrow},
          {console::kLowerMaximum, kLeftArrow},
          {console::kRaiseMaximum, kRightArrow},
          {kDropDownButtonId, kDropDownCaption}};
}

void CPGISeverityRange::OnInplaceButtonDown(int id) {
  if (id == kDropDownButtonId) {
    if (auto entry = ChooseFromList(*this, ListEntries())) ChooseEntry(*entry);
    return;
  }
  console::PressSeverityArrow(id, *m_min, *m_max);
  Update();
}

// The variant is ignored: the text is formed from the bound numbers at each call, so a redraw is
// enough to show a new range.
wxString CPGISeverityRange::ValueToString(wxVariant&, int) const {
  return ToWx(FormatRange(*m_min, *m_max));
}

// ---- CPGIOriginators ----

CPGIOriginators::CPGIOriginators(std::string* group, std::vector<std::string>* originators,
                                 GroupSource groups)
    : CPGIWithButtons<wxStringProperty>(ToWx(LoadResString(31000)), wxPG_LABEL),
      m_group(group),
      m_originators(originators),
      m_groupSource(groups ? std::move(groups) : GroupSource(ConsoleGroupNames)) {
  SetHelpString(ToWx(LoadResString(10257)));
  SetFlag(wxPG_PROP_READONLY);
  // The group source is called during construction, so it must be usable by then. Groups added
  // later appear once LoadGroups runs again.
  LoadGroups();
}

void CPGIOriginators::LoadGroups() {
  // Cleared first, so a failed listing leaves no names from an earlier one.
  m_groups.clear();
  // Without a group listing the list keeps its two fixed entries.
  if (auto names = m_groupSource()) m_groups = console::SortGroupNames(std::move(*names));
  // Rebuilt together with `m_groups`, because ChooseEntry turns an entry's text back into an index
  // into that vector.
  m_entries = console::OriginatorListEntries(m_groups);
}

void CPGIOriginators::UpdateColor() {
  const bool active = !m_group->empty() || !m_originators->empty();
  SetValueColour(*this, active ? console::kColourBlue : console::kColourGrey);
}

// A group and a list of originators exclude each other: a branch that sets one clears the other.
// With both empty, originators are not restricted. `group_index` has a meaning only for kGroup.
void CPGIOriginators::ChooseEntry(const std::string& entry) {
  std::size_t group_index = 0;
  switch (console::ClassifyOriginatorEntry(entry, m_groups, group_index)) {
    case console::OriginatorChoice::kAll:
      m_group->clear();
      m_originators->clear();
      break;
    case console::OriginatorChoice::kSelect:
      SelectOriginators();
      break;
    case console::OriginatorChoice::kGroup:
      *m_group = m_groups[group_index];
      m_originators->clear();
      break;
    case console::OriginatorChoice::kNone:
      break;
  }
  // Also reached after a cancelled picker or an unknown entry; the colour and the parent's caption
  // are then worked out again from unchanged data.
  UpdateColor();
  CPGNotifyParent(*this, wxString());
}

void CPGIOriginators::SelectOriginators() {
  IConsole* app = GetConsole();
  // Without a console or a picker to open, the current choice stays.
  if (app == nullptr || !app->Openers().select_originators) return;
  // The picker works on a copy, so cancelling leaves both the group and the originators untouched.
  // The set also drops duplicate names.
  std::set<std::string> names(m_originators->begin(), m_originators->end());
  if (!app->Openers().select_originators(RowOwnerWindow(*this), names)) return;
  m_group->clear();
  m_originators->assign(names.begin(), names.end());  // a std::set keeps byte order
}

std::vector<RowButton> CPGIOriginators::GetRowButtons() const {
  return {{kDropDownButtonId, kDropDownCaption}};
}

void CPGIOriginators::OnInplaceButtonDown(int id) {
  if (id != kDropDownButtonId) return;
  if (auto entry = ChooseFromList(*this, m_entries)) ChooseEntry(*entry);
}

wxString CPGIOriginators::ValueToString(wxVariant&, int) const {
  return ToWx(console::OriginatorsText(*m_group, *m_originators));
}

// ---- CPGCFilter ----

CPGCFilter::CPGCFilter(std::string help_id)
    : CPGIWithButtons<wxStringProperty>(ToWx(LoadResString(15002)), "filter"),
      m_name(LoadResString(15002)),
      m_helpId(std::move(help_id)) {
  // The category's own cell takes no typing; the filter is changed through the child rows and the
  // menu.
  SetFlag(wxPG_PROP_READONLY);
}

// The grid pointer is used without a test, so the category must be appended first. The grid owns
// the appended rows, and the pointers kept here are for access. The rows hold addresses of this
// object's members, so those members have to live as long as the rows do.
void CPGCFilter::AddChildItems() {
  wxPropertyGrid* grid = GetGrid();
  UpdateCaption();
  m_severity =
      new CPGISeverityRange(ConsoleFormatter(), &m_filter.min_severity, &m_filter.max_severity);
  grid->AppendIn(this, m_severity);
  m_originatorsItem = new CPGIOriginators(&m_filter.group, &m_filter.originators, m_groupSource);
  grid->AppendIn(this, m_originatorsItem);
  // Bound to `m_expression`, not to `m_filter.filter`: the field in `m_filter` can lag behind
  // until GetFilter or UpdateCaption copies the text over.
  m_expressionItem = new CPGIFilterEditor(LoadResString(10254), &m_expression);
  m_expressionItem->m_notifyParent = true;
  m_expressionItem->SetHelpString(ToWx(LoadResString(10254)));
  m_expressionItem->m_emptyText = LoadResString(31013);
  m_expressionItem->m_helpId = m_helpId;
  m_expressionItem->m_validColour = console::kColourBlue;
  grid->AppendIn(this, m_expressionItem);
  SetBoldCaption(*this);
  // The colours come last, when the three rows exist, since Update also notifies this category.
  m_severity->Update();
  m_originatorsItem->UpdateColor();
  m_expressionItem->UpdateColor();
}

// Copies the expression into `m_filter` before anything else, so both the check and the returned
// copy see the latest text. Copy and export pass false, which lets an unfinished expression be
// saved. Before AddChildItems the thrown error carries an empty row name.
strg::FilterRules CPGCFilter::GetFilter(bool validate) {
  m_filter.filter = m_expression;
  if (validate && !console::ValidateFilter(m_filter.filter)) {
    const std::string item =
        m_expressionItem != nullptr ? FromWx(m_expressionItem->GetName()) : std::string();
    throw CSetsError{item, LoadResString(10258)};
  }
  return m_filter;
}

void CPGCFilter::SetFilter(const strg::FilterRules& filter) {
  // Assigning the whole struct keeps its members at the same addresses, so the rows' pointers stay
  // valid. The data must be in place before the rows are refreshed, as they read it from here.
  // Before AddChildItems the row pointers are null and the filter is just stored, to be picked up
  // when the rows are created.
  m_filter = filter;
  m_expression = filter.filter;
  if (m_severity != nullptr) m_severity->Update();
  if (m_originatorsItem != nullptr) {
    m_originatorsItem->UpdateColor();
    // UpdateColor sets just the colour, so the row is redrawn explicitly to show the new text.
    if (wxPropertyGrid* grid = GetGrid()) grid->RefreshProperty(m_originatorsItem);
  }
  if (m_expressionItem != nullptr) {
    m_expressionItem->SetText(m_expression);
    m_expressionItem->UpdateColor();
  }
  UpdateCaption();
  // An empty filter leaves the category as it was, open or closed; it is not collapsed.
  if (!console::IsEmptyFilter(m_filter)) Expand();
}

void CPGCFilter::SetFilterJson(const json::object& object) {
  SetFilter(console::ReadFilterJson(object));
}

void CPGCFilter::UpdateCaption() {
  // The expression is copied first, or the caption would be judged from old text: after typing an
  // expression into an otherwise empty filter, it would still read "[OFF]".
  m_filter.filter = m_expression;
  SetLabel(ToWx(console::FilterCaption(m_name, m_filter)));
  if (wxPropertyGrid* grid = GetGrid()) grid->RefreshProperty(this);
}

// The text argument is not needed, because the rows have already written their changes into the
// bound members.
void CPGCFilter::OnValueChanged(const wxString&) { UpdateCaption(); }

void CPGCFilter::Expand() {
  if (wxPropertyGrid* grid = GetGrid()) grid->Expand(this);
}

std::vector<RowButton> CPGCFilter::GetRowButtons() const {
  return {{kDropDownButtonId, kDropDownCaption}};
}

// The id is ignored because the row has a single button. The menu ids are the Command values, so
// the selection goes straight to RunCommand, where the wxID_NONE of a dismissed menu falls into
// the default case.
void CPGCFilter::OnInplaceButtonDown(int) {
  wxPropertyGrid* grid = GetGrid();
  if (grid == nullptr) return;
  wxMenu menu;
  menu.Append(kCopy, ToWx(LoadResString(31009)));
  menu.Append(kPaste, ToWx(LoadResString(31010)));
  menu.AppendSeparator();
  menu.Append(kExport, ToWx(LoadResString(31005)));
  menu.Append(kImport, ToWx(LoadResString(31006)));
  menu.AppendSeparator();
  menu.Append(kReset, ToWx(LoadResString(10256)));
  RunCommand(grid->GetPopupMenuSelectionFromUser(menu));
}

// Kept apart from the popup, so a command can be run from code without showing the menu.
void CPGCFilter::RunCommand(int command) {
  switch (command) {
    case kCopy: {
      IConsole* app = GetConsole();
      CopyJsonToClipboard(app != nullptr ? app->MainFrame() : nullptr,
                          console::FilterToJson(GetFilter(false)));
      return;
    }
    case kPaste: {
      const json::value pasted = PasteJsonFromClipboard();
      if (!pasted.is_object()) return;  // an array, a number or no JSON at all: ignored
      SetFilterJson(pasted.as_object());
      UpdateCaption();
      // SetFilter opens the category just for a filter that does something; this call opens it
      // after pasting an empty filter too. Import and reset do the same.
      Expand();
      return;
    }
    case kExport:
      Export();
      return;
    case kImport:
      Import();
      return;
    case kReset:
      // Going through SetFilter keeps `m_expression` and the rows in step with the cleared filter.
      SetFilter(strg::FilterRules());
      UpdateCaption();
      Expand();
      return;
    default:
      return;
  }
}

void CPGCFilter::Export() {
  // The text is taken before the dialog opens, so the file holds the filter as it was when the
  // command was chosen.
  const std::string text = console::FilterFileText(GetFilter(false));
  wxFileDialog dlg(RowOwnerWindow(*this), wxEmptyString, wxEmptyString, wxEmptyString,
                   kFilterFileTypes, wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
  if (dlg.ShowModal() != wxID_OK) return;
  std::filesystem::path path(FromWx(dlg.GetPath()));
  // The name `errors` becomes `errors.filter`, while `errors.json` stays. A name such as `v1.2`
  // already has an extension, `.2`, and is also kept.
  if (!path.has_extension()) path.replace_extension(kFilterExtension);
  auto written = core::WriteFileData(path, text, core::WriteMode::Overwrite);
  if (written) return;
  // A filter the user believes saved but that is not on disk is lost work: say so.
  CErrMessageDlg err("Failed to Export Configuration", GetGrid());
  err.Message = written.error().message();
  err.SupportKeyword = "BRD_ERR_EXPORT_FILTER";
  err.DoModal();
}

void CPGCFilter::Import() {
  wxFileDialog dlg(RowOwnerWindow(*this), wxEmptyString, wxEmptyString, wxEmptyString,
                   kFilterFileTypes, wxFD_OPEN | wxFD_FILE_MUST_EXIST);
  if (dlg.ShowModal() != wxID_OK) return;
  // The size limit of 1048576 bytes goes to the reader, and exceeding it is meant to come back as
  // a read error like a missing file or broken JSON.
  auto read = core::ReadJsonFile(std::filesystem::path(FromWx(dlg.GetPath())), kMaxImportBytes);
  // The file must hold a JSON object; an array or a number reads without error but still ends in
  // the message below, with the current filter kept.
  if (read && read->is_object()) {
    SetFilterJson(read->as_object());
    UpdateCaption();
    Expand();
    return;
  }
  CErrMessageDlg err(LoadResString(12107), GetGrid());
  // There is a reason to show just when reading failed. For valid JSON that is not an object,
  // `Message` keeps its default.
  if (!read) err.Message = read.error().message();
  err.SupportKeyword = "BRD_ERR_IMPORT_FILTER";
  err.DoModal();
}

// ---- CPGIActive ----

CPGIActive::CPGIActive(const std::string& caption, bool value)
    : wxEnumProperty(ToWx(caption), wxPG_LABEL) {
  // The choices must exist before the value is set, since the value selects one of them by number.
  SetTexts(LoadResString(31011), LoadResString(31012));
  SetValue(static_cast<long>(value ? 1 : 0));
}

void CPGIActive::SetTexts(const std::string& yes, const std::string& no) {
  // The answer is read before the choices are replaced and written back afterwards, so changing
  // the texts does not change Yes into No.
  const bool yes_now = IsYes();
  wxPGChoices choices;
  choices.Add(ToWx(yes), 1);
  choices.Add(ToWx(no), 0);
  SetChoices(choices);
  SetValue(static_cast<long>(yes_now ? 1 : 0));
}

bool CPGIActive::IsYes() const {
  const wxVariant value = GetValue();
  // A row without a value counts as No.
  return !value.IsNull() && value.GetLong() == 1;
}

// Setting a value from code does not raise the grid's change event, so the colour and the hiding
// are applied here directly.
void CPGIActive::SetYes(bool yes) {
  SetValue(static_cast<long>(yes ? 1 : 0));
  Apply();
}

// Works from the current value alone, so it can be repeated after rows are added. Yes shows again
// the rows that No had hidden.
void CPGIActive::Apply() {
  const bool yes = IsYes();
  if (m_colourValue) SetValueColour(*this, yes ? 0x00C800 : console::kColourRed);
  switch (console::ActiveHiding(m_hidesChildren, m_hidesSiblings)) {
    case console::ActiveHides::kSiblings:
      if (wxPGProperty* parent = GetParent()) {
        // Starts at 1 because row 0 is taken to be this one: with four children, rows 1 to 3 are
        // hidden. Placed elsewhere under its parent, the row would hide itself.
        for (unsigned i = 1; i < parent->GetChildCount(); ++i) parent->Item(i)->Hide(!yes);
      }
      break;
    case console::ActiveHides::kChildren:
      for (unsigned i = 0; i < GetChildCount(); ++i) Item(i)->Hide(!yes);
      // Showing the children is not enough if the row is collapsed, so Yes also expands it.
      if (yes) {
        if (wxPropertyGrid* grid = GetGrid()) grid->Expand(this);
      }
      break;
    case console::ActiveHides::kNothing:
      break;
  }
}

void CPGIActive::OnValueChanged(const wxString&) { Apply(); }
