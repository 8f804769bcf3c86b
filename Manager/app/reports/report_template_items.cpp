/*
 * Builds and edits the property grid rows for a report template's collection commands and output
 * texts. Each category starts with plain strings only; Initialize creates rows bound to them, and
 * from then on the getters read the rows instead. The category setters write the strings first and
 * then have the rows refresh from them. The commands have no such copy: the child rows of the list
 * are the data, in order, so adding, moving and deleting change the grid itself. Button presses
 * only queue these changes with CallAfter, since a change may destroy the row that is handling the
 * press.
 */
#include "Manager/app/reports/report_template_items.h"

#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/propgrid/propgrid.h>

#include "Manager/Settings/list_item_rules.h"
#include "Manager/Settings/sets_page.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/common/res_strings.h"
#include "Manager/shell/expression_editors.h"
#include "Manager/shell/report_template_rules.h"

namespace {

constexpr char kCommandDeleteCaption[] = "\xE2\x9C\x96";   // ✖
constexpr char kCommandUpCaption[] = " \xE2\x86\x91 ";     // ↑
constexpr char kCommandDownCaption[] = " \xE2\x86\x93 ";   // ↓
constexpr char kCommandsMenuCaption[] = " \xE2\x96\xBC ";  // ▼

wxString TplText(std::uint32_t id) { return ToWx(LoadResString(id)); }

// Command rows are siblings with one caption: each needs a name of its own, and a name no later
// row gets lets a deferred move or delete find the row it was meant for.
wxString NextCommandRowName() {
  // Shared by all command rows and raised before use, so the first row is cmd1. A moved row is
  // built again and takes a new name too: moving cmd1 below cmd2 leaves cmd2, cmd3. The plain
  // counter relies on the UI thread being the only caller.
  static unsigned long next = 0;
  return wxString::Format("cmd%lu", ++next);
}

// Sets what the constructor does not take. code_mode becomes the multi-line flag: true for the SQL
// texts and the page template, false for the file name.
void SetUpPrinterItem(CPGIPrinterEditor& item, const char* name, std::uint32_t help,
                      const char* help_id, bool code_mode,
                      const std::vector<std::string>& placeholders) {
  item.SetName(name);
  item.SetHelpString(TplText(help));
  item.m_helpId = help_id;
  item.m_multiLine = code_mode;
  item.m_placeholders = placeholders;
}

}  // namespace

// ---- CPGICollectCommand ----

CPGICollectCommand::CPGICollectCommand(const report::Template::FilterCmd& command)
    : CPGIPrinterEditor(22011), m_filter(command.filter) {
  // The base gets no bound string here, so the SQL lives in the row's own value. The filter waits
  // in m_filter until AddChildItems binds the filter row to it.
  SetName(NextCommandRowName());
  SetValue(ToWx(command.cmd));
  SetHelpString(TplText(22012));
  m_helpId = "ui-report-cmd";
  m_multiLine = true;
}

// Does nothing outside a grid or on a second call. The filter row points at m_filter of this
// object, so it must not outlive this row; as its child it goes together with it.
void CPGICollectCommand::AddChildItems() {
  wxPropertyGrid* grid = GetGrid();
  if (grid == nullptr || m_filterItem != nullptr) return;
  m_filterItem = new CPGIFilterEditor(LoadResString(22095), &m_filter);
  m_filterItem->SetName("filter");
  m_filterItem->m_helpId = "ui-report-cmd-filter";
  m_filterItem->m_emptyText = LoadResString(31128);
  grid->AppendIn(this, m_filterItem);
  m_filterItem->SetHelpString(TplText(22031));
  m_filterItem->UpdateColor();
  SetBoldCaption(*this);
}

report::Template::FilterCmd CPGICollectCommand::GetFilterCmd(bool validate) const {
  report::Template::FilterCmd command;
  command.cmd = Text();
  // The row holds the current text once it exists; m_filter only serves a command whose filter row
  // was not built.
  command.filter = m_filterItem != nullptr ? m_filterItem->Text() : m_filter;
  if (!validate) return command;
  if (command.cmd.empty()) throw CSetsError{FromWx(GetName()), LoadResString(22027)};
  // The error carries the row's name. GetName puts the parent's name in front, so the filter rows,
  // all named "filter", still differ, as in "cmd3.filter".
  if (!command.filter.empty() && !console::ValidateFilter(command.filter))
    throw CSetsError{m_filterItem != nullptr ? FromWx(m_filterItem->GetName()) : FromWx(GetName()),
                     LoadResString(31129)};
  return command;
}

// Null while the row has no parent or sits under something other than a command list; the button
// handler then ignores the press.
CPGICollectCommands* CPGICollectCommand::Owner() const {
  return dynamic_cast<CPGICollectCommands*>(GetParent());
}

// The base's buttons come first. Ids 0 to 2 are handled by this class, and other ids are passed on
// to the base.
std::vector<RowButton> CPGICollectCommand::GetRowButtons() const {
  std::vector<RowButton> buttons = CPGIPrinterEditor::GetRowButtons();
  buttons.push_back({kDeleteButton, kCommandDeleteCaption});
  buttons.push_back({kUpButton, kCommandUpCaption});
  buttons.push_back({kDownButton, kCommandDownCaption});
  return buttons;
}

void CPGICollectCommand::OnInplaceButtonDown(int id) {
  wxPropertyGrid* grid = GetGrid();
  CPGICollectCommands* owner = Owner();
  if (grid == nullptr || owner == nullptr) return;
  // The row's editor is handling the press: the row changes once the press is over, if it is
  // still listed.
  switch (id) {
    case kDeleteButton: {
      wxMessageDialog ask(RowOwnerWindow(*this), TplText(31102), TplText(31101),
                          wxYES_NO | wxICON_WARNING);
      if (ask.ShowModal() != wxID_YES) return;
      // Holds the list and the row's name rather than the row, which may be gone when the call
      // runs. IndexOf then finds nothing and nothing is deleted.
      grid->CallAfter([owner, name = GetName()] {
        if (auto at = owner->IndexOf(name)) owner->DeleteCommand(*at);
      });
      return;
    }
    case kUpButton:
    case kDownButton:
      // The index is looked up when the call runs, as earlier queued calls may have shifted the
      // rows. A second move queued under the old name does nothing, because the first one renamed
      // the row.
      grid->CallAfter([owner, name = GetName(), up = id == kUpButton] {
        if (auto at = owner->IndexOf(name)) owner->MoveCommand(*at, up);
      });
      return;
    default:
      CPGIPrinterEditor::OnInplaceButtonDown(id);
      return;
  }
}

// ---- CPGICollectCommands ----

CPGICollectCommands::CPGICollectCommands()
    : CPGIWithButtons<wxStringProperty>(TplText(22028), "commands") {
  SetFlag(wxPG_PROP_READONLY);
  SetHelpString(TplText(22029));
}

// Null past the end or for a child of another type. The bounds check comes first, so the cast to
// unsigned loses nothing.
CPGICollectCommand* CPGICollectCommands::CommandItem(std::size_t index) const {
  if (index >= GetChildCount()) return nullptr;
  return dynamic_cast<CPGICollectCommand*>(Item(static_cast<unsigned>(index)));
}

std::optional<std::size_t> CPGICollectCommands::IndexOf(const wxString& name) const {
  for (unsigned i = 0; i < GetChildCount(); ++i)
    if (Item(i)->GetName() == name) return i;
  return std::nullopt;
}

// The grid must not be null; the callers check it. The row has to be inserted before
// AddChildItems, which needs its grid, and belongs to the grid from then on. An index equal to the
// child count appends.
CPGICollectCommand* CPGICollectCommands::InsertCommand(const report::Template::FilterCmd& command,
                                                       std::size_t index) {
  auto* item = new CPGICollectCommand(command);
  GetGrid()->Insert(this, static_cast<int>(index), item);
  item->AddChildItems();
  SetBoldCaption(*this);
  return item;
}

void CPGICollectCommands::SetCommands(const std::vector<report::Template::FilterCmd>& commands) {
  wxPropertyGrid* grid = GetGrid();
  if (grid == nullptr) return;
  // From the last to the first, so that no deletion shifts a row still to go. With three rows i
  // runs 3, 2, 1 and items 2, 1, 0 are deleted; the unsigned counter never passes below zero.
  for (unsigned i = GetChildCount(); i > 0; --i) grid->DeleteProperty(Item(i - 1));
  for (std::size_t i = 0; i < commands.size(); ++i) InsertCommand(commands[i], i);
  grid->RefreshProperty(this);
}

std::vector<report::Template::FilterCmd> CPGICollectCommands::GetCommands(bool validate) const {
  std::vector<report::Template::FilterCmd> commands;
  for (std::size_t i = 0; i < GetChildCount(); ++i)
    if (const CPGICollectCommand* item = CommandItem(i))
      commands.push_back(item->GetFilterCmd(validate));
  return commands;
}

// The new command has no SQL yet, so GetCommands(true) throws on it until the user enters some.
CPGICollectCommand* CPGICollectCommands::AddCommand() {
  wxPropertyGrid* grid = GetGrid();
  if (grid == nullptr) return nullptr;
  CPGICollectCommand* item = InsertCommand({}, GetChildCount());
  grid->Expand(this);
  return item;
}

void CPGICollectCommands::DeleteCommand(std::size_t index) {
  CPGICollectCommand* item = CommandItem(index);
  wxPropertyGrid* grid = GetGrid();
  if (item == nullptr || grid == nullptr) return;
  grid->DeleteProperty(item);
}

void CPGICollectCommands::MoveCommand(std::size_t index, bool up) {
  CPGICollectCommand* item = CommandItem(index);
  wxPropertyGrid* grid = GetGrid();
  if (item == nullptr || grid == nullptr) return;
  // With three rows, moving row 0 down gives place 1: the copy goes in at 2 and drops to 1 once
  // the old row is deleted. Moving row 2 up inserts at 1 and pushes the old row to 3.
  const auto to = console::MovedIndex(index, GetChildCount(), up);
  if (!to) return;
  // Read without validation, so an unfinished command can be moved as well.
  const report::Template::FilterCmd command = item->GetFilterCmd(false);
  const bool expanded = item->IsExpanded();
  // Inserted before the old row goes, so a place below counts the old row too.
  CPGICollectCommand* moved = InsertCommand(command, up ? *to : *to + 1);
  // By pointer, as the insertion may have changed the old row's index. Its texts and expanded
  // state had to be read before this.
  grid->DeleteProperty(item);
  if (expanded)
    grid->Expand(moved);
  else
    grid->Collapse(moved);
  grid->SelectProperty(moved, false);
}

void CPGICollectCommands::ExpandCommands(bool expand) {
  wxPropertyGrid* grid = GetGrid();
  if (grid == nullptr) return;
  for (unsigned i = 0; i < GetChildCount(); ++i) {
    if (expand)
      grid->Expand(Item(i));
    else
      grid->Collapse(Item(i));
  }
}

// A menu closed without a choice hands over wxID_NONE, which matches neither command.
void CPGICollectCommands::RunMenuCommand(int command) {
  if (command == kExpandAll) ExpandCommands(true);
  if (command == kCollapseAll) ExpandCommands(false);
}

std::vector<RowButton> CPGICollectCommands::GetRowButtons() const {
  std::vector<RowButton> buttons;
  // Rows of a grid the user may not change offer no new command.
  if (!HasFlag(wxPG_PROP_DISABLED)) buttons.push_back({kAddButton, LoadResString(22013), true});
  buttons.push_back({kMenuButton, kCommandsMenuCaption});
  return buttons;
}

void CPGICollectCommands::OnInplaceButtonDown(int id) {
  wxPropertyGrid* grid = GetGrid();
  if (grid == nullptr) return;
  switch (id) {
    case kAddButton:
      // The list row is not rebuilt by its own commands, so unlike a command row it can be
      // captured directly.
      grid->CallAfter([this] { AddCommand(); });
      return;
    case kMenuButton: {
      wxMenu menu;
      menu.Append(kExpandAll, TplText(31007));
      menu.Append(kCollapseAll, TplText(31008));
      const wxRect cell = grid->GetPropertyRect(this, this);
      const int chosen = grid->GetPopupMenuSelectionFromUser(menu, cell.GetRight(), cell.GetTop());
      grid->CallAfter([this, chosen] { RunMenuCommand(chosen); });
      return;
    }
    default:
      return;
  }
}

// ---- CPGCReportTemplateCollector ----

CPGCReportTemplateCollector::CPGCReportTemplateCollector()
    : wxPropertyCategory(TplText(22014), "collector") {
  SetHelpString(TplText(22015));
}

void CPGCReportTemplateCollector::Initialize() {
  wxPropertyGrid* grid = GetGrid();
  // m_commands doubles as the mark that the rows were built, so a second call adds none. The order
  // of the AppendIn calls is the display order.
  if (grid == nullptr || m_commands != nullptr) return;
  m_preItem = new CPGIPrinterEditor(22016, &m_cmdPre);
  SetUpPrinterItem(*m_preItem, "cmd_pre", 22017, "ui-report-cmd-pre", true,
                   console::ReportInitPlaceholders());
  grid->AppendIn(this, m_preItem);
  m_commands = new CPGICollectCommands();
  grid->AppendIn(this, m_commands);
  SetBoldCaption(*m_commands);
  m_postItem = new CPGIPrinterEditor(22018, &m_cmdPost);
  SetUpPrinterItem(*m_postItem, "cmd_post", 22019, "ui-report-cmd-post", true,
                   console::ReportFinalPlaceholders());
  grid->AppendIn(this, m_postItem);
  grid->Expand(m_commands);
  grid->Expand(this);
}

// Without Initialize the two texts come from the strings and the command list stays empty.
// Validation reaches the commands only, and the first invalid one throws out of here.
report::Template::Collector CPGCReportTemplateCollector::GetCollector(bool validate) const {
  report::Template::Collector collector;
  collector.cmd_pre = m_preItem != nullptr ? m_preItem->Text() : m_cmdPre;
  if (m_commands != nullptr) collector.cmds = m_commands->GetCommands(validate);
  collector.cmd_post = m_postItem != nullptr ? m_postItem->Text() : m_cmdPost;
  collector.dump_data = false;
  return collector;
}

// Call Initialize first: commands are kept only as rows, so without the list just the two texts
// are taken. Each string is written before its row refreshes from it.
void CPGCReportTemplateCollector::SetCollector(const report::Template::Collector& collector) {
  m_cmdPre = collector.cmd_pre;
  if (m_preItem != nullptr) m_preItem->RefreshFromBound();
  if (m_commands != nullptr) m_commands->SetCommands(collector.cmds);
  m_cmdPost = collector.cmd_post;
  if (m_postItem != nullptr) m_postItem->RefreshFromBound();
  if (wxPropertyGrid* grid = GetGrid()) grid->Refresh();
}

// ---- CPGCReportTemplateOutput ----

CPGCReportTemplateOutput::CPGCReportTemplateOutput()
    : wxPropertyCategory(TplText(22020), "output") {
  SetHelpString(TplText(22021));
}

void CPGCReportTemplateOutput::Initialize() {
  wxPropertyGrid* grid = GetGrid();
  // m_bodyItem is the last row created, so when it is set both rows exist.
  if (grid == nullptr || m_bodyItem != nullptr) return;
  m_filenameItem = new CPGIPrinterEditor(22022, &m_filename);
  SetUpPrinterItem(*m_filenameItem, "filename", 22023, "ui-report-output-filename", false,
                   console::ReportFilenamePlaceholders());
  grid->AppendIn(this, m_filenameItem);
  m_bodyItem = new CPGIPrinterEditor(22024, &m_body);
  SetUpPrinterItem(*m_bodyItem, "body", 22025, "ui-report-output-body", true,
                   console::ReportBodyPlaceholders());
  grid->AppendIn(this, m_bodyItem);
  grid->Expand(this);
}

report::Template::Output CPGCReportTemplateOutput::GetOutput() const {
  report::Template::Output output;
  output.filename = m_filenameItem != nullptr ? m_filenameItem->Text() : m_filename;
  output.body = m_bodyItem != nullptr ? m_bodyItem->Text() : m_body;
  return output;
}

void CPGCReportTemplateOutput::SetOutput(const report::Template::Output& output) {
  m_filename = output.filename;
  m_body = output.body;
  if (m_filenameItem != nullptr) m_filenameItem->RefreshFromBound();
  if (m_bodyItem != nullptr) m_bodyItem->RefreshFromBound();
}
