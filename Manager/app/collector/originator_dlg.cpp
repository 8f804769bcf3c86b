/*
 * Edits one new or stored originator, or the shared values of several, in a property grid and
 * writes the result to the storage on Apply. The number of records handed in fixes the mode once,
 * in the constructor, and most later steps branch on it. DoModal builds the rows, runs the window
 * and keeps the splitter. OnBnApply checks the input, copies a picked installed parser into the
 * storage, writes the originators and then their groups, and stops at the first step that fails,
 * leaving the dialog open. edited_ carries the originator indexes through to the group step.
 */
#include "Manager/app/collector/originator_dlg.h"

#include <algorithm>
#include <set>
#include <utility>

#include <fmt/format.h>
#include <wx/button.h>
#include <wx/msgdlg.h>
#include <wx/propgrid/manager.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include "Manager/app/base/close_question.h"
#include "Manager/app/base/console.h"
#include "Manager/app/base/control_ids.h"
#include "Manager/app/base/err_message_dlg.h"
#include "Manager/app/base/help.h"
#include "Manager/app/base/open_dialogs.h"
#include "Manager/app/base/window_size.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/grid/option_item.h"
#include "Manager/app/grid/property_grid.h"
#include "Manager/common/res_strings.h"
#include "Manager/shell/interfaces.h"
#include "Manager/shell/user_dialogs.h"
#include "core/text.h"

namespace {

// The wait before a new originator's id row gets the caret. BuildItems starts the timer before
// ShowModal, so the focus is set once the window's event loop runs.
constexpr int kCaretDelayMs = 150;
constexpr int kTimerId = 1704;
constexpr double kDefaultSplit = 0.3;

wxString OText(std::uint32_t id) { return ToWx(LoadResString(id)); }

// Blocks until the user closes the box. It returns void, so handlers can leave with "return
// ShowError(...)" in one statement.
void ShowError(wxWindow* parent, std::uint32_t title, const std::string& message,
               const char* keyword) {
  CErrMessageDlg dlg(LoadResString(title), parent);
  dlg.Message = message;
  dlg.SupportKeyword = keyword;
  dlg.DoModal();
}

}  // namespace

// ---- CPropertyGridItemOptionalActive ----

CPropertyGridItemOptionalActive::CPropertyGridItemOptionalActive(const wxString& label,
                                                                 const wxString& name,
                                                                 std::optional<bool> value)
    : wxEnumProperty(label, name) {
  // The choice values are the property's own coding: 1 is on, 0 is off and 2 is mixed. Value()
  // turns them back, so both places must change together.
  wxPGChoices choices;
  choices.Add(OText(31011), 1);
  choices.Add(OText(31012), 0);
  // The mixed state is offered only while it is the starting one.
  if (!value) choices.Add(OText(31039), 2);
  SetChoices(choices);
  SetValue(value ? (*value ? 1L : 0L) : 2L);
  RefreshColour();
}

// Empty means mixed, which OnBnApply takes as "leave each originator's state alone" when several
// are edited.
std::optional<bool> CPropertyGridItemOptionalActive::Value() const {
  const long value = GetValue().GetLong();
  if (value == 2) return std::nullopt;
  return value == 1;
}

void CPropertyGridItemOptionalActive::OnSetValue() {
  wxEnumProperty::OnSetValue();
  RefreshColour();
}

void CPropertyGridItemOptionalActive::RefreshColour() {
  // The constructor and an early SetValue end here, so BuildItems calls OnSetValue once more after
  // appending the row.
  if (GetGrid() == nullptr) return;  // coloured again once it is in the grid
  const std::optional<bool> value = Value();
  SetTextColour(!value ? *wxBLACK : (*value ? wxColour(0, 200, 0) : wxColour(150, 0, 0)),
                wxPG_DONT_RECURSE);
}

// ---- CPGIParser ----

CPGIParser::CPGIParser(const wxString& label, const wxString& name) : wxEnumProperty(label, name) {}

// Fills the three lookup maps together with the choices. It must run before SetParser, which finds
// the name of an id in names_. The two sources fail separately: after an error in the first list
// the second is still read.
void CPGIParser::OnAddChildItem(wxWindow* owner) {
  IParsers* parsers = GetConsoleInterface<IParsers>();
  wxPGChoices choices;
  if (parsers != nullptr) {
    auto names = parsers->EnumParserNames();
    if (!names) {
      ShowError(owner, 10461, names.error().message(), "BRD_ERR_ENUM_PARSER_NAMES");
    } else {
      for (const auto& [id, name] : *names) {
        names_.emplace(id, name);
        // Choices are looked up by their text later, so a name is offered once. If two parsers
        // share a name, the first one enumerated keeps the entry.
        if (ids_.emplace(name, id).second) choices.Add(ToWx(name));
      }
    }
    auto installed = parsers->EnumInstalledParserNames();
    if (!installed) {
      ShowError(owner, 10461, installed.error().message(), "BRD_ERR_ENUM_INSTALLED_PARSER_NAMES");
    } else {
      for (const std::string& name : *installed) {
        // The prefix keeps an installed parser apart from a storage parser of the same name.
        // installed_ maps the prefixed text back to the bare name that LoadInstalledParser needs.
        const std::string shown = LoadResString(31041) + ": " + name;
        if (installed_.emplace(shown, name).second) choices.Add(ToWx(shown));
      }
    }
  }
  SetChoices(choices);
}

// Three outcomes: no id shows the "different" text, an id missing from names_ shows the "unknown"
// text in red, and a known id shows its name in black. An unknown id stays in id_, so StoredId()
// still reports it.
void CPGIParser::SetParser(std::optional<std::int64_t> id, wxWindow* owner) {
  id_ = id;
  // Id 0 stands for the default parser and is replaced by the real id here. If that lookup fails,
  // id_ stays 0 and goes through the name search below like any other id.
  if (id_ && *id_ == 0) {
    if (IParsers* parsers = GetConsoleInterface<IParsers>()) {
      auto fallback = parsers->GetDefaultParser();
      if (fallback)
        id_ = *fallback;
      else
        ShowError(owner, 10461, fallback.error().message(), "BRD_ERR_GET_DEFAULT_PARSER");
    }
  }
  if (!id_) return Show(OText(10323), *wxBLACK);
  auto name = names_.find(*id_);
  if (name == names_.end()) return Show(OText(10326), wxColour(255, 0, 0));
  Show(ToWx(name->second), *wxBLACK);
}

void CPGIParser::Show(const wxString& text, const wxColour& colour) {
  // A text that is no parser (unknown, different) is a choice of its own while it is shown.
  wxPGChoices& choices = m_choices;
  int at = choices.Index(text);
  if (at == wxNOT_FOUND) {
    choices.Add(text);
    at = static_cast<int>(choices.GetCount()) - 1;
  }
  // Selection first, colour second: OnSetValue paints a new value black, which would wipe out the
  // red of an unknown parser if the order were turned round.
  SetChoiceSelection(at);
  if (GetGrid() != nullptr) SetTextColour(colour, wxPG_DONT_RECURSE);
}

// Returns an empty text when nothing valid is selected. The two Chosen methods search their maps
// for this text, so the "unknown" and "different" entries, which Show adds to the choices only,
// normally give no result in either.
std::string CPGIParser::ShownText() const {
  const int at = GetChoiceSelection();
  if (at < 0 || static_cast<unsigned>(at) >= m_choices.GetCount()) return {};
  return FromWx(m_choices.GetLabel(static_cast<unsigned>(at)));
}

std::optional<std::int64_t> CPGIParser::ChosenStorageId() const {
  auto found = ids_.find(ShownText());
  if (found == ids_.end()) return std::nullopt;
  return found->second;
}

std::optional<std::string> CPGIParser::ChosenInstalledName() const {
  auto found = installed_.find(ShownText());
  if (found == installed_.end()) return std::nullopt;
  return found->second;
}

void CPGIParser::OnSetValue() {
  wxEnumProperty::OnSetValue();
  // A pick shows in black; the stored id changes only on Apply.
  if (GetGrid() != nullptr) SetTextColour(*wxBLACK, wxPG_DONT_RECURSE);
}

// ---- COriginatorDlg ----

COriginatorDlg::COriginatorDlg(wxWindow* parent, std::vector<strg::Originator>& originators,
                               bool read_only)
    : wxDialog(parent, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER, kHelpKey),
      originators_(originators),
      read_only_(read_only),
      mode_(originators.empty() ? Mode::kNew
                                : (originators.size() == 1 ? Mode::kOne : Mode::kSeveral)),
      timer_(this, kTimerId) {
  // originators_ is a reference to the caller's vector, which must outlive the dialog. The rows
  // are not made here but in BuildItems, so the handlers bound below may touch them only once
  // DoModal has run.
  auto* help = CreateHelpButton(this, kIdEditorHelp);
  const wxSize button_size = ConvertDialogToPixels(wxSize(68, 16));
  auto* apply = new wxButton(this, 3032, OText(mode_ == Mode::kNew ? 31040 : 31022),
                             wxDefaultPosition, button_size);
  auto* cancel = new wxButton(this, kIdEditorCancel, OText(31023), wxDefaultPosition,
                              button_size);
  apply->SetDefault();
  // OnBnApply tests read_only_ again, as it is public and can be called without the button.
  apply->Enable(!read_only_);
  grid_ = new CPGGridManager(this, 3079, wxDefaultPosition,
                             ConvertDialogToPixels(wxSize(260, 150)));
  SetUpPropertyGrid(*grid_);

  const int margin = ConvertDialogToPixels(wxSize(7, 0)).GetWidth();
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->Add(help, 0, wxALIGN_CENTER_VERTICAL);
  buttons->AddStretchSpacer();
  buttons->Add(apply, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, margin);
  buttons->Add(cancel, 0, wxALIGN_CENTER_VERTICAL);
  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(grid_, 1, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, margin);
  top->Add(buttons, 0, wxEXPAND | wxALL, margin);
  SetSizer(top);
  SetOpeningSize(*this, wxSize(274, 181));

  help->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    ShowHelpTopic(this, GetConsoleInterface<IManager>(), kHelpKey);
  });
  apply->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBnApply(); });
  cancel->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(wxID_CANCEL); });
  // Escape (with no edit of a row open) and the close box: cancelled, after a question when a
  // row was changed.
  AskBeforeClosing(*this, [this] {
    if (!read_only_ && grid_->GetGrid()->IsAnyModified()) {
      wxMessageDialog ask(this, OText(31025), OText(31024), wxOK | wxCANCEL | wxICON_WARNING);
      if (ask.ShowModal() != wxID_OK) return;
    }
    EndModal(wxID_CANCEL);
  });
  // The timer tells its owner, the dialog.
  Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
    grid_->GetGrid()->SetFocus();
    FocusItem(Item("id"));
  }, kTimerId);
}

COriginatorDlg::~COriginatorDlg() { timer_.Stop(); }

wxPGProperty* COriginatorDlg::Item(const char* name) const {
  return grid_->GetGrid()->GetPropertyByName(name);
}

void COriginatorDlg::BuildItems() {
  const wxString mark = read_only_ ? " (" + OText(31108) + ")" : wxString();
  std::optional<bool> active;
  std::optional<std::int64_t> parser;
  switch (mode_) {
    case Mode::kNew:
      SetTitle(OText(10312));
      // The blank record lets the code below read originators_.front() for a new originator just
      // as for a stored one. mode_ was set in the constructor, so it stays kNew although the
      // vector is no longer empty. edited_ stays empty until the storage has given out an index.
      originators_.push_back(strg::Originator{0, 0, -1, {}, {}, true, true, {}});
      active = true;
      parser = 0;
      timer_.StartOnce(kCaretDelayMs);
      break;
    case Mode::kOne:
      SetTitle(read_only_ ? OText(10358) + mark : OText(10313));
      active = originators_.front().enabled;
      parser = originators_.front().parser;
      edited_.push_back(originators_.front().index);
      break;
    case Mode::kSeveral:
      SetTitle(read_only_ ? OText(10306) + mark : OText(10314));
      active = originators_.front().enabled;
      parser = originators_.front().parser;
      for (const strg::Originator& o : originators_) {
        if (o.enabled != *active) active.reset();
        edited_.push_back(o.index);
      }
      // The first difference empties the value, and the test of parser then skips the rest.
      // Parsers 3, 3, 5, 3 match twice, are reset at 5 and end as "different".
      for (const strg::Originator& o : originators_)
        if (parser && o.parser != *parser) parser.reset();
      break;
  }
  const bool several = mode_ == Mode::kSeveral;
  wxPropertyGrid* grid = grid_->GetGrid();
  wxPGProperty* category = grid->Append(
      new wxPropertyCategory(OText(several ? 10306 : 10308), "originator"));
  category->SetHelpString(OText(several ? 10307 : 10309));
  active_ = new CPropertyGridItemOptionalActive(OText(10310), "active", active);
  grid->Append(active_)->SetHelpString(OText(10311));
  active_->OnSetValue();
  // Id, name and description belong to a single originator, so these rows do not exist for
  // several. Code that calls Item("id") or Item("name") must check the mode first. The id of a
  // stored originator is shown but locked.
  if (!several) {
    const strg::Originator& o = originators_.front();
    wxPGProperty* id = grid->Append(new wxStringProperty(OText(10315), "id", ToWx(o.id)));
    id->SetHelpString(OText(10316));
    if (mode_ == Mode::kOne) grid->SetPropertyReadOnly(id, true);
    grid->Append(new wxStringProperty(OText(10317), "name", ToWx(o.name)))
        ->SetHelpString(OText(10318));
    grid->Append(new wxLongStringProperty(OText(31020), "description", ToWx(o.description)))
        ->SetHelpString(OText(31021));
  }
  parser_ = new CPGIParser(OText(10319), "parser");
  parser_->OnAddChildItem(this);
  grid->Append(parser_)->SetHelpString(OText(10320));
  // Comes after Append because Show sets a colour only when the property is already in the grid.
  parser_->SetParser(parser, this);
  AddGroupsItem();
  grid_->SetDescription(OText(several ? 10306 : 10308), OText(several ? 10327 : 10309));
}

void COriginatorDlg::AddGroupsItem() {
  std::vector<strg::Group> loaded;
  if (IGroups* groups = GetConsoleInterface<IGroups>()) (void)groups->LoadGroups(-1, loaded);
  for (strg::Group& group : loaded) {
    // -1 means no originator looked at yet, 0 none is a member, 1 all are, 2 some are. With
    // originators 4 and 7 and a group holding only 4, the state goes from 1 to 2 and the loop
    // ends.
    int state = -1;
    for (const strg::Originator& o : originators_) {
      const int member = group.originators.count(o.index) != 0 ? 1 : 0;
      if (state == -1) {
        state = member;
      } else if (state != member) {
        state = 2;
        break;
      }
    }
    std::u16string name = core::Utf8ToWide(group.name);
    // The map sorts the groups by name, and the options are added in that order below. SaveGroups
    // counts through the same map to find each option's state, so groups_ must not gain or lose
    // entries in between.
    groups_.emplace(std::move(name), GroupEntry{std::move(group), std::max(state, 0)});
  }
  groups_item_ = new CPropertyGridItemOption(OText(10321), "groups");
  grid_->GetGrid()->Append(groups_item_)->SetHelpString(OText(10322));
  for (const auto& [name, entry] : groups_)
    groups_item_->AddOption(ToWx(entry.group.name), entry.initial);
  if (groups_.empty()) groups_item_->SetTextColour(wxColour(128, 128, 128));
}

int COriginatorDlg::DoModal() {
  BuildItems();
  // The split is a share of the grid's width, not pixels, so it fits other window sizes: 0.3 of
  // 400 pixels puts the splitter at 120. The default stands unless LoadWindowSplit changes it.
  double split = kDefaultSplit;
  IManager* manager = GetConsoleInterface<IManager>();
  if (manager != nullptr) manager->LoadWindowSplit(kHelpKey, FromWx(GetName()), split);
  Layout();
  wxPropertyGrid* grid = grid_->GetGrid();
  grid->SetSplitterPosition(static_cast<int>(split * grid->GetClientSize().GetWidth()));
  CentreOnParent();
  int code = wxID_CANCEL;
  {
    ScopedOpenDialog open(*this);
    code = ShowModal();
  }
  // Stopped here too, so that a pending tick cannot move the focus after the window has closed.
  timer_.Stop();
  // A width of 0 would make the division below meaningless, so nothing is saved then.
  const int width = grid->GetClientSize().GetWidth();
  if (manager != nullptr && width > 0)
    manager->SaveWindowSplit(kHelpKey, FromWx(GetName()),
                             static_cast<double>(grid->GetSplitterPosition()) / width);
  return code == wxID_OK ? wxID_OK : wxID_CANCEL;
}

void COriginatorDlg::FocusItem(wxPGProperty* item) {
  if (item == nullptr) return;
  wxPropertyGrid* grid = grid_->GetGrid();
  grid->EnsureVisible(item);
  grid->SelectProperty(item, true);
  // Only rows with a text editor get the caret and a full selection; for a choice row, selecting
  // it is all that happens.
  if (auto* edit = wxDynamicCast(grid->GetEditorControl(), wxTextCtrl)) {
    edit->SetFocus();
    edit->SelectAll();
  }
}

void COriginatorDlg::Warn(std::uint32_t text, wxPGProperty* item) {
  // Marks the row before the message so the user sees which one is meant. The caret is set after
  // the box closes, since the box takes the focus while it is open.
  if (item != nullptr) grid_->GetGrid()->SelectProperty(item, false);
  wxMessageDialog box(this, OText(text), GetTitle(), wxOK | wxICON_WARNING);
  box.ShowModal();
  FocusItem(item);
}

void COriginatorDlg::OnBnApply() {
  if (read_only_) return;
  // Text still being typed in an open row editor is not yet the property's value. Without this
  // commit the checks and the save below would use the old text.
  grid_->GetGrid()->CommitChangesFromEditor();
  const std::string id = mode_ == Mode::kSeveral ? "" : FromWx(Item("id")->GetValueAsString());
  const std::string name =
      mode_ == Mode::kSeveral ? "" : FromWx(Item("name")->GetValueAsString());
  if (mode_ != Mode::kSeveral) {
    if (id.empty()) return Warn(10324, Item("id"));
    if (name.empty()) return Warn(10325, Item("name"));
  }

  std::optional<std::int64_t> chosen = parser_->ChosenStorageId();
  const std::optional<std::string> installed = parser_->ChosenInstalledName();
  // An unknown stored parser passes, because StoredId() still holds its id. Several originators
  // with different parsers have no stored id, so there the user must pick one.
  if (!chosen && !installed && !parser_->StoredId()) return Warn(10331, parser_);

  if (installed) {
    wxMessageDialog ask(this, ToWxLines(LoadResString(10332)), GetTitle(),
                        wxYES_NO | wxICON_QUESTION);
    if (ask.ShowModal() != wxID_YES) return;
    IParsers* parsers = GetConsoleInterface<IParsers>();
    auto names = parsers->EnumParserNames();
    if (!names) return ShowError(this, 10461, names.error().message(), "BRD_ERR_ENUM_PARSER_NAMES");
    // Names are read afresh, as parsers may have been added since the list was filled.
    std::set<std::string> taken;
    for (const auto& [pid, pname] : *names) taken.insert(pname);
    auto copy = parsers->LoadInstalledParser(*installed);
    if (!copy)
      return ShowError(this, 10461, copy.error().message(), "BRD_ERR_LOAD_INSTALLED_PARSER");
    std::string copy_name = *installed;
    if (taken.count(copy_name) != 0) {
      const std::string base = copy->name;
      // Numbers are tried from 1 until one is free. If the plain name and the one ending in 1 are
      // taken, the copy gets the ending 2.
      for (int counter = 1;; ++counter) {
        copy_name = base + fmt::format(" {} {}", LoadResString(31037), counter);
        if (taken.count(copy_name) == 0) break;
      }
    }
    copy->name = copy_name;
    auto added = parsers->AddParser(*copy);
    if (!added)
      return ShowError(this, 10466, added.error().message(), "BRD_ERR_ADD_SYSLOG_PARSER");
    chosen = *added;
    // Reads the names again so that SetParser can show the copy under its final name. If a later
    // step fails, the next Apply then finds a storage parser and does not copy a second time.
    parser_->OnAddChildItem(this);
    parser_->SetParser(*added, this);
    grid_->GetGrid()->Refresh();
  }

  IOriginators* originators = GetConsoleInterface<IOriginators>();
  if (originators == nullptr) return;
  // Only shared values are written, each with one call for all of edited_. A mixed active state is
  // skipped, so each originator keeps its own.
  if (mode_ == Mode::kSeveral) {
    if (auto active = active_->Value()) {
      auto done = originators->EnableOriginators(*active, edited_);
      if (!done)
        return ShowError(this, 10329, done.error().message(), "BRD_ERR_ENABLE_ORIGINATORS");
    }
    if (chosen) {
      auto done = originators->SetParserForOriginators(*chosen, edited_);
      if (!done)
        return ShowError(this, 10329, done.error().message(),
                         "BRD_ERR_SET_PARSER_FOR_ORIGINATORS");
    }
  } else {
    // This is the caller's own record, so the caller sees the applied values, including the index
    // of a new originator, after the dialog ends.
    strg::Originator& record = originators_.front();
    const std::int64_t stored_parser = record.parser;
    record.enabled = active_->Value().value_or(true);
    record.id = id;
    record.name = name;
    record.description = FromWx(Item("description")->GetValueAsString());
    // "<unknown parser>" left alone keeps what is stored rather than replacing it with 0.
    record.parser = chosen ? *chosen : (mode_ == Mode::kOne ? stored_parser : 0);
    boost::system::error_code failed;
    if (mode_ == Mode::kOne) {
      auto done = originators->EditOriginator(record);
      if (!done) failed = done.error();
    } else {
      auto added = originators->AddOriginator(record);
      if (added) {
        record.index = *added;
        // SaveGroups adds members by index, and a new originator has one only from this point on.
        edited_ = {*added};
      } else {
        failed = added.error();
      }
    }
    if (failed) {
      if (!IsModal()) return;
      CErrMessageDlg dlg(LoadResString(mode_ == Mode::kOne ? 10329 : 10328), this);
      // A name clash gets the dialog's own wording; other failures show the storage's text.
      dlg.Message = console::IsNameTakenError(failed) ? LoadResString(10305) : failed.message();
      dlg.SupportKeyword = mode_ == Mode::kOne ? "BRD_ERR_MODIFY_ORIGINATOR"
                                               : "BRD_ERR_ADD_ORIGINATOR";
      dlg.DoModal();
      return;
    }
  }
  // Groups come last because they refer to originators that must already be stored.
  if (!SaveGroups()) return;
  EndModal(wxID_OK);
}

bool COriginatorDlg::SaveGroups() {
  IGroups* groups = GetConsoleInterface<IGroups>();
  if (groups == nullptr || groups_item_ == nullptr) return true;
  int option = 0;
  for (auto& [name, entry] : groups_) {
    const int state = groups_item_->GetOptionState(option++);
    // Only groups whose state the user changed are loaded and written. A group left mixed
    // therefore keeps its members as they are.
    if (state == entry.initial) continue;
    // Others may have changed the group since the dialog opened: write their version with
    // only the edited originators added or removed.
    std::vector<strg::Group> current;
    auto loaded = groups->LoadGroups(-1, current);
    if (!loaded) {
      if (IsModal())
        ShowError(this, 10564, loaded.error().message(), "BRD_ERR_SET_GROUP_FOR_ORIGINATORS");
      return false;
    }
    // Matched by id, so a group renamed in the meantime is still found.
    auto found = std::find_if(current.begin(), current.end(),
                              [id = entry.group.id](const strg::Group& g) { return g.id == id; });
    if (found == current.end()) continue;  // deleted meanwhile: nothing to keep it for
    strg::Group group = *found;
    // With originators 4 and 7 edited and a current group of 4 and 9, switching it on gives 4, 7
    // and 9, and switching it off leaves 9. Inserting a member twice or erasing a missing one
    // changes nothing.
    for (std::int64_t index : edited_) {
      if (state != 0)
        group.originators.insert(index);
      else
        group.originators.erase(index);
    }
    auto done = groups->EditGroup(group);
    if (!done) {
      if (IsModal())
        ShowError(this, 10564, done.error().message(), "BRD_ERR_SET_GROUP_FOR_ORIGINATORS");
      return false;
    }
    entry.group = group;
    // Marks this group as done. If a later group fails and the user applies again, the loop skips
    // it and goes on with those still unsaved.
    entry.initial = state;
  }
  return true;
}
