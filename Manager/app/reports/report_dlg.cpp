/*
 * Edits one report request in a property grid inside a resizable dialog. CReportDlg gets its
 * request from a stored preference or from its caller, DoModal puts it into the grid with Load,
 * and OnOk takes it back with Read. CPGridReport turns the request's fields into rows and brings
 * numbers outside the rows' ranges into them. The schedule rows are not made when a report is
 * generated at once, so methods test m_schedule before they touch them. A value that fails
 * validation is thrown as CSetsError with the name of its row, which OnOk uses to lead the user
 * there.
 */
#include "Manager/app/reports/report_dlg.h"

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <utility>

#include <boost/json.hpp>
#include <wx/button.h>
#include <wx/hyperlink.h>
#include <wx/msgdlg.h>
#include <wx/propgrid/propgrid.h>
#include <wx/settings.h>
#include <wx/sizer.h>

#include "Manager/Settings/sets_page.h"
#include "Manager/app/base/console.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/grid/expression_items.h"
#include "Manager/app/grid/filter_category.h"
#include "Manager/common/res_strings.h"
#include "Manager/shell/interfaces.h"
#include "Manager/shell/report_request_rules.h"
#include "report/report_request_json.h"

namespace {

wxString ReportDlgText(std::uint32_t id) { return ToWx(LoadResString(id)); }

// True when the text is asked for display, and not for the editor or as the full value. Remarks
// may be added to the text in that case alone.
bool ReportDisplayFlags(int flags) {
  return (flags & (wxPG_EDITABLE_VALUE | wxPG_FULL_VALUE)) == 0;
}

// Red goes into the lowest byte and blue into the third: red 0x12, green 0x34 and blue 0x56 give
// 0x563412.
std::uint32_t ReportNormalColour() {
  const wxColour c = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT);
  return static_cast<std::uint32_t>(c.Red()) | (static_cast<std::uint32_t>(c.Green()) << 8) |
         (static_cast<std::uint32_t>(c.Blue()) << 16);
}

// A time row that takes no change while read-only: its step buttons and calendar included,
// which the plain row offers whatever its flags.
class CPGIReportTime final : public CPGIDateTime {
 public:
  using CPGIDateTime::CPGIDateTime;
  // The base class's buttons stay in place but are disabled, so the row looks the same when
  // locked. The context menu takes its enabled state from this list too.
  std::vector<RowButton> GetRowButtons() const override {
    std::vector<RowButton> buttons = CPGIDateTime::GetRowButtons();
    if (HasFlag(wxPG_PROP_READONLY))
      for (RowButton& b : buttons) b.enabled = false;
    return buttons;
  }
  // Tested here as well, so that a caller which does not look at the enabled flags cannot change a
  // locked row.
  void OnInplaceButtonDown(int id) override {
    if (!HasFlag(wxPG_PROP_READONLY)) CPGIDateTime::OnInplaceButtonDown(id);
  }
};

// Locks the repeat row in the way CPGIReportTime locks the time row: buttons disabled, and presses
// dropped while the row is read-only.
class CPGIReportRepeat final : public CPGIRecent {
 public:
  using CPGIRecent::CPGIRecent;
  std::vector<RowButton> GetRowButtons() const override {
    std::vector<RowButton> buttons = CPGIRecent::GetRowButtons();
    if (HasFlag(wxPG_PROP_READONLY))
      for (RowButton& b : buttons) b.enabled = false;
    return buttons;
  }
  void OnInplaceButtonDown(int id) override {
    if (!HasFlag(wxPG_PROP_READONLY)) CPGIRecent::OnInplaceButtonDown(id);
  }
};

// The session's wall-clock time: what a request without a time shows.
std::chrono::local_seconds ReportNow() {
  // Without a session the time zone is passed as null.
  IManager* manager = GetConsoleInterface<IManager>();
  return time_range::SessionLocalNow(
      manager != nullptr ? manager->GetTimeZone() : nullptr,
      std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now()));
}

}  // namespace

// ---- CPGIReportTemplate ----

CPGIReportTemplate::CPGIReportTemplate(const wxString& label, const wxString& name)
    : wxStringProperty(label, name) {}

// Stored names come first, then the installed ones, which are marked with "#" before they are
// turned into their shown form. A name that occurs twice keeps its first place. A list that cannot
// be read is left out without a message.
void CPGIReportTemplate::LoadNames(IReportTemplates* templates) {
  m_entries.clear();
  m_known.clear();
  auto add = [this](const std::string& shown) {
    if (m_known.insert(shown).second) m_entries.push_back(shown);
  };
  if (templates != nullptr) {
    if (auto names = templates->EnumReportTemplateNames())
      for (const std::string& name : *names) add(name);
    if (auto names = templates->EnumInstalledReportTemplateNames())
      for (const std::string& name : *names) add(console::ReportTemplateShown("#" + name));
  }
  // The choices have the order of m_entries, because IntToValue uses the chosen index to look into
  // that vector.
  wxPGChoices choices;
  for (const std::string& entry : m_entries) choices.Add(ToWx(entry));
  m_choices.Assign(choices);
}

void CPGIReportTemplate::SetTemplate(const std::string& value) {
  std::string shown = console::ReportTemplateShown(value);
  // An empty request gets the first element of the set of known names, which need not be the first
  // entry of the drop-down. An unknown name is kept, so that the row can show it as missing.
  // LoadNames must have run before this.
  if (shown.empty() && !m_known.empty()) shown = *m_known.begin();
  SetValue(ToWx(shown));
  UpdateColour();
}

// With validate, an empty or unknown name throws, carrying the row's name for OnOk. Without it
// whatever the row holds is returned, which the comparison in MayCancel needs.
std::string CPGIReportTemplate::GetTemplate(bool validate) const {
  const std::string shown = FromWx(GetValue().IsNull() ? wxString() : GetValue().GetString());
  if (validate && (shown.empty() || !IsKnown(shown)))
    throw CSetsError{FromWx(GetName()), LoadResString(31125)};
  return console::ReportTemplateStored(shown);
}

// There are three cases: empty, not among the known names, and known, which has the system's text
// colour. It must run after each change of the value, so SetTemplate and OnValueChanged both call
// it.
void CPGIReportTemplate::UpdateColour() {
  const std::string shown = FromWx(GetValue().IsNull() ? wxString() : GetValue().GetString());
  std::uint32_t colour = ReportNormalColour();
  if (shown.empty())
    colour = kDarkRed;
  else if (!IsKnown(shown))
    colour = kRed;
  SetValueColour(*this, colour);
}

wxString CPGIReportTemplate::ValueToString(wxVariant& value, int flags) const {
  const wxString text = value.IsNull() ? wxString() : value.GetString();
  // The bare name goes out for editing and for the full value, so the remark in brackets does not
  // become part of the name.
  if (!ReportDisplayFlags(flags)) return text;
  if (text.empty()) return ReportDlgText(22086);
  if (!IsKnown(FromWx(text))) return text + " (" + ReportDlgText(31109) + ")";
  return text;
}

// False means that the value does not change: the index lies outside the list, or the entry chosen
// is the one already set.
bool CPGIReportTemplate::IntToValue(wxVariant& variant, int number, int) const {
  if (number < 0 || number >= static_cast<int>(m_entries.size())) return false;
  const wxString chosen = ToWx(m_entries[static_cast<std::size_t>(number)]);
  if (!variant.IsNull() && variant.GetString() == chosen) return false;
  variant = chosen;
  return true;
}

const wxPGEditor* CPGIReportTemplate::DoGetEditorClass() const {
  // Chosen, never typed.
  return wxPGEditor_Choice;
}

void CPGIReportTemplate::OnValueChanged(const wxString&) { UpdateColour(); }

// ---- CPGridReport ----

CPGridReport::CPGridReport(wxWindow* parent, int id, const wxPoint& pos, const wxSize& size,
                           int mode, const wxString& title)
    : wxPanel(parent, id, pos, size, wxTAB_TRAVERSAL), m_mode(mode), m_title(title) {
  m_manager = new CPGGridManager(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                 wxPG_DEFAULT_STYLE | wxPG_SPLITTER_AUTO_CENTER);
  auto* verbs = new wxPanel(this);
  auto* verbs_sizer = new wxBoxSizer(wxHORIZONTAL);
  verbs->SetSizer(verbs_sizer);
  // The link panel must exist by now, since the set-up colours it along with the grid.
  const PropertyGridPanels panels = SetUpPropertyGrid(*m_manager, verbs);
  verbs->SetMinSize(wxSize(-1, panels.verbs_height));
  int verb_number = 0;
  for (std::uint32_t caption : {31007u, 31008u}) {
    auto* link =
        new wxHyperlinkCtrl(verbs, wxID_ANY, ReportDlgText(caption), ReportDlgText(caption),
                            wxDefaultPosition, wxDefaultSize, wxHL_ALIGN_LEFT | wxBORDER_NONE);
    link->SetBackgroundColour(CPGPaintTheme::kPanelBackground);
    // The number is captured by value before it is raised below, so the first link runs verb 0 and
    // the second verb 1. The event is not skipped, so wx does not go on to open the caption as an
    // address.
    link->Bind(wxEVT_HYPERLINK, [this, verb_number](wxHyperlinkEvent&) { RunVerb(verb_number); });
    verbs_sizer->Add(link, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, FromDIP(6));
    ++verb_number;
  }
  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(m_manager, 1, wxEXPAND);
  top->Add(verbs, 0, wxEXPAND);
  SetSizer(top);

  CPGGrid* grid = Grid();
  // When this is false the rows of the block below are not made, and a null m_schedule stands for
  // the absence of them all.
  const bool scheduled = m_mode != console::kReportGenerate;
  wxPGProperty* general = grid->Append(new wxPropertyCategory(ReportDlgText(22053), "general"));
  general->SetHelpString(ReportDlgText(22054));
  m_template = new CPGIReportTemplate(ReportDlgText(22032), "template");
  m_template->SetHelpString(ReportDlgText(22033));
  grid->AppendIn(general, m_template);
  m_template->LoadNames(GetConsoleInterface<IReportTemplates>());

  if (scheduled) {
    wxPGChoices kinds;
    // The choice's value is the kind itself, and the captions have consecutive ids: kind 3 shows
    // text 22039. Load limits the type to the same 0 to 4.
    for (int kind = 0; kind <= 4; ++kind)
      kinds.Add(ReportDlgText(22036 + static_cast<std::uint32_t>(kind)), kind);
    m_schedule =
        new CPGISchedule([this] { ApplyVisibility(); }, ReportDlgText(22034), "run", kinds, 0);
    m_schedule->SetHelpString(ReportDlgText(22035));
    grid->AppendIn(general, m_schedule);
    // The row is given the address of m_at, and Read takes the time from m_at instead of asking
    // the row.
    m_time = new CPGIReportTime(ReportDlgText(22074), "at", &m_at);
    grid->AppendIn(m_schedule, m_time);
    m_repeat = new CPGIReportRepeat(ReportDlgText(22076), "repeat");
    m_repeat->SetHelpString(ReportDlgText(22077));
    grid->AppendIn(m_schedule, m_repeat);
    wxPGChoices days;
    for (int day = 0; day <= 6; ++day)
      days.Add(ReportDlgText(22106 + static_cast<std::uint32_t>(day)), day);
    m_runOn = new wxEnumProperty(ReportDlgText(22042), "day_of_week", days, 0);
    m_runOn->SetHelpString(ReportDlgText(22043));
    grid->AppendIn(m_schedule, m_runOn);
    wxPGChoices month_days;
    // The list ends at 28, the last day that occurs in all months.
    for (int day = 1; day <= 28; ++day) month_days.Add(wxString::Format("%d", day), day);
    m_runOnMonth = new wxEnumProperty(ReportDlgText(22044), "day_of_month", month_days, 1);
    m_runOnMonth->SetHelpString(ReportDlgText(22045));
    grid->AppendIn(m_schedule, m_runOnMonth);
    m_schedule->SetExpanded(true);
  }

  m_range = new CPGCRange(ReportDlgText(22041), "range", true);
  grid->Append(m_range);
  m_range->Initialize();

  m_filter = new CPGCFilter("ui-report-filter");
  m_filter->m_name = LoadResString(31104);
  m_filter->SetHelpString(ReportDlgText(22062));
  grid->Append(m_filter);
  m_filter->AddChildItems();

  ShowDescription();
  // wx empties the help panel when the selection goes; the grid's own description returns.
  m_manager->Bind(wxEVT_PG_SELECTED, [this](wxPropertyGridEvent& event) {
    event.Skip();
    if (event.GetProperty() == nullptr) CallAfter([this] { ShowDescription(); });
  });
  // Deferred, so that the manager has handled the new size before the text is set.
  m_manager->Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
    event.Skip();
    CallAfter([this] { ShowDescription(); });
  });
}

// While a row is selected the panel shows that row's help, which must not be overwritten.
void CPGridReport::ShowDescription() {
  if (Grid()->GetSelection() == nullptr) m_manager->SetDescription(m_title, ReportDlgText(22046));
}

// A missing schedule row or an unset value counts as "as soon as possible", so callers always get
// a usable kind.
int CPGridReport::RunKind() const {
  if (m_schedule == nullptr || m_schedule->GetValue().IsNull())
    return console::kRunAsSoonAsPossible;
  return static_cast<int>(m_schedule->GetValue().GetLong());
}

// Shows the rows that belong to the current run kind. The time row also changes its caption and
// help text with the kind, hence the repaint at the end. Hidden rows keep their values, and Read
// returns those too.
void CPGridReport::ApplyVisibility() {
  if (m_schedule == nullptr) return;
  const console::ReportScheduleRows rows = console::ReportRowsOf(RunKind());
  m_time->SetLabel(ReportDlgText(rows.time_caption));
  m_time->SetHelpString(ReportDlgText(rows.time_description));
  CPGGrid* grid = Grid();
  grid->HideProperty(m_time, !rows.time);
  grid->HideProperty(m_repeat, !rows.repeat);
  grid->HideProperty(m_runOn, !rows.run_on);
  grid->HideProperty(m_runOnMonth, !rows.run_on_month);
  // Not into the range's rows: which of them show is the range's own affair.
  grid->HideProperty(m_range, !rows.messages, wxPG_DONT_RECURSE);
  grid->RefreshProperty(m_time);
}

void CPGridReport::RunVerb(int verb) {
  CPGGrid* grid = Grid();
  // This iterator also visits rows inside collapsed parents, so nested groups are opened or closed
  // along with the outer ones.
  for (wxPropertyGridIterator it = grid->GetIterator(wxPG_ITERATE_ALL); !it.AtEnd(); ++it) {
    wxPGProperty* row = *it;
    if (row->GetChildCount() == 0) continue;
    if (verb == 0)
      grid->Expand(row);
    else if (verb == 1)
      grid->Collapse(row);
  }
}

// Puts a request into the rows. Numbers out of range are brought into it instead of being refused,
// so a Read right after may differ from the request given here.
void CPGridReport::Load(const report::Request& request) {
  m_template->SetTemplate(request.template_name);
  m_filter->SetFilter(request.filter);
  if (m_schedule != nullptr) {
    m_schedule->SetValue(static_cast<long>(std::clamp(request.type, 0, 4)));
    // 9 becomes 2 through the remainder. A negative number keeps its sign in C++, so -3 stays -3
    // and the clamp makes it 0.
    m_runOn->SetValue(static_cast<long>(std::clamp(request.day_of_week % 7, 0, 6)));
    // A stored 31 becomes 28, the last day that the row offers.
    m_runOnMonth->SetValue(static_cast<long>(std::clamp(request.day_of_month, 1, 28)));
    time_range::RecentPeriod period;
    period.unit = std::clamp(request.repeat_unit, time_range::kMinutes, time_range::kDays);
    period.count = std::clamp(request.repeat_num, time_range::kMinCount, time_range::kMaxCount);
    m_repeat->SetPeriod(period);
    m_repeat->UpdateCaption();
    m_time->SetDate(console::ReportAtToCivil(request.at, ReportNow()));
    // Must follow the setting of m_schedule, from which it reads the kind; setting a value from
    // code raises no change event that would do it.
    ApplyVisibility();
    const console::ReportEditableRows editable =
        console::ReportEditableRowsOf(m_mode, request.type);
    CPGGrid* grid = Grid();
    // The other schedule rows are children of this one. Without the flag the lock would spread to
    // them, while the lines below decide about each by itself.
    grid->SetPropertyReadOnly(m_schedule, !editable.run, wxPG_DONT_RECURSE);
    grid->SetPropertyReadOnly(m_time, !editable.time);
    grid->SetPropertyReadOnly(m_repeat, !editable.repeat);
    grid->SetPropertyReadOnly(m_runOn, !editable.run_on);
    grid->SetPropertyReadOnly(m_runOnMonth, !editable.run_on_month);
  }
  m_range->SetRange(request.range);
}

// Collects the rows into a new request. With validate set it may throw CSetsError, so the caller
// must be ready to catch it; with false it takes the values as they stand.
report::Request CPGridReport::Read(bool validate) {
  report::Request request;
  request.template_name = m_template->GetTemplate(validate);
  request.filter = m_filter->GetFilter(validate);
  // This stands outside the test below, so m_at goes into the request even when there is no time
  // row.
  request.at = console::ReportAtFromCivil(m_at);
  if (m_schedule != nullptr) {
    request.type = RunKind();
    request.day_of_week = static_cast<int>(m_runOn->GetValue().GetLong());
    request.day_of_month = static_cast<int>(m_runOnMonth->GetValue().GetLong());
    request.repeat_unit = m_repeat->GetPeriod().unit;
    request.repeat_num = m_repeat->GetPeriod().count;
  }
  request.range = m_range->GetRange();
  return request;
}

// ---- CReportDlg ----

CReportDlg::CReportDlg(wxWindow* owner, int mode)
    : ResizableDialog(owner, ReportDlgText(console::ReportTextsOf(mode).title),
                      console::kReportDialogKey, wxSize(302, 270)),
      m_mode(mode) {
  const console::ReportModeTexts texts = console::ReportTextsOf(m_mode);
  // The other modes read no preference: their caller sets the request before DoModal.
  if ((m_mode == console::kReportSchedule || m_mode == console::kReportGenerate) &&
      m_manager != nullptr) {
    const boost::json::value stored = m_manager->GetPreference(texts.preference);
    // Anything but a JSON object, such as null for a preference that was not saved, leaves the
    // request at its defaults.
    if (stored.is_object()) request = boost::json::value_to<report::Request>(stored);
  }

  m_grid = new CPGridReport(this, kIdGrid, DluPoint(7, 7), DluSize(288, 233), m_mode,
                            ReportDlgText(texts.title));
  AddHelpButton(7, 247);
  m_ok = new wxButton(this, kIdOk, ReportDlgText(texts.ok), DluPoint(153, 247), DluSize(68, 16));
  m_cancel =
      new wxButton(this, kIdCancel, ReportDlgText(31023), DluPoint(227, 247), DluSize(68, 16));
  m_ok->SetDefault();
  SetResizePercentWnd(Anchors(), *m_grid, 0, 0, 100, 100);
  SetResizePercent(Anchors(), kIdOk, 100, 100, 0, 0);
  SetResizePercent(Anchors(), kIdCancel, 100, 100, 0, 0);
  m_ok->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnOk(); });
  m_cancel->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(wxID_CANCEL); });
  FinishAnchors();
}

// The request must be complete before this call. Load has to come before the snapshot in m_shown,
// which MayCancel compares with the grid later.
int CReportDlg::DoModal() {
  m_grid->Load(request);
  // What an untouched grid gives back: the range's ends and the time's seconds come back
  // filled and dropped, which is no edit of the user's.
  m_shown = m_grid->Read(false);
  m_grid->Layout();
  return ResizableDialog::DoModal();
}

void CReportDlg::OnOk() {
  // A value still in its editor box counts as entered.
  m_grid->Grid()->CommitChangesFromEditor();
  // Read fills a local request, so that a failed validation leaves the member as it was.
  report::Request accepted;
  try {
    accepted = m_grid->Read(true);
  } catch (const CSetsError& error) {
    wxMessageDialog box(this, ToWx(error.message), GetTitle(), wxOK | wxICON_WARNING);
    box.ShowModal();
    // The error's item is the name of a row. If no row has that name, the message has still been
    // shown and only the jump to the row is left out.
    if (wxPGProperty* row = m_grid->Grid()->GetPropertyByName(ToWx(error.item))) {
      m_grid->Grid()->EnsureVisible(row);
      m_grid->Grid()->SelectProperty(row, false);
    }
    m_grid->Grid()->SetFocus();
    return;
  }
  request = accepted;
  const std::string preference = console::ReportTextsOf(m_mode).preference;
  // A mode with an empty preference name saves nothing. The result of saving is dropped on purpose
  // of the cast: a failure there does not keep the dialog open.
  if (!preference.empty() && m_manager != nullptr)
    (void)m_manager->SetPreference(preference, report::WriteRequest(request));
  EndModal(wxID_OK);
}

std::string CReportDlg::HelpTopic() const { return console::ReportTextsOf(m_mode).help; }

wxPropertyGrid* CReportDlg::DividerGrid() const { return m_grid->Grid(); }

// Asks before changes are lost, and does so for an existing request alone; the other modes close
// at once.
bool CReportDlg::MayCancel() {
  if (m_mode != console::kReportModify) return true;
  // Text still in the editor box is taken over first, so that it counts as a change in the
  // comparison.
  m_grid->Grid()->CommitChangesFromEditor();
  // Compared with the snapshot and not with the request: a stored day 31 is shown as 28, which
  // would look like an edit though the user touched nothing.
  if (m_grid->Read(false) == m_shown) return true;
  wxMessageDialog ask(this, ReportDlgText(31025), ReportDlgText(31024),
                      wxOK | wxCANCEL | wxICON_WARNING);
  // OK lets the dialog close and drops the changes; Cancel returns to the grid.
  return ask.ShowModal() == wxID_OK;
}
