// The collector settings dialog's "Message Processing" and "Syslog Storage" pages in a settings
// host under Xvfb: captions that follow edits, rules added and deleted, the checks reported by
// the host, unshown keys kept, the storage folder locally, remotely and when it cannot be read,
// and the saved document run by the real Brd7Collector.

#include "Manager/Settings/collector_pages.h"

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/propgrid/editors.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/uiaction.h>

#include <boost/json.hpp>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Manager/app/base/err_message_dlg.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/collector/sets_inbound.h"
#include "Manager/app/collector/sets_writer.h"
#include "Manager/app/grid/settings_host.h"
#include "Manager/common/formatter.h"
#include "Manager/shell/interfaces.h"
#include "tests/Manager/app/console_session_fixture.h"
#include "tests/Manager/app/ui_test_util.h"
#include "tests/support/run_tool.h"
#include "tests/support/two_programs.h"
#include "tests/support/udp_peer.h"
#include "tests/support/wx_test.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

// The two pages as the collector settings dialog hosts them, with Apply and Cancel.
class CollectorPagesTestDlg final : public wxDialog {
 public:
  // The host gets the pages twice: in its constructor as the set it manages, and in CreatePages
  // with the panel their windows are built in. The Apply button is there for the layout and the
  // screenshots, as the tests call Apply() directly.
  CollectorPagesTestDlg(const IFormatter& formatter, IServer& server)
      : wxDialog(nullptr, wxID_ANY, "Collector Configuration", wxDefaultPosition, wxDefaultSize,
                 wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
        inbound(formatter),
        writer(server),
        host(*this, {&inbound, &writer}) {
    auto* placeholder = new wxPanel(this, 1202);
    host.CreatePages(*placeholder, {&inbound, &writer});
    auto* apply = new wxButton(this, wxID_OK, wxString::FromUTF8("\u2714 Apply"));
    auto* cancel = new wxButton(this, wxID_CANCEL, wxString::FromUTF8("\u2716 Cancel"));
    const int margin = FromDIP(7);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->AddStretchSpacer();
    buttons->Add(apply, 0, wxRIGHT, margin);
    buttons->Add(cancel);
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(placeholder, 1, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, margin);
    top->Add(buttons, 0, wxEXPAND | wxALL, margin);
    SetSizer(top);
    SetSize(FromDIP(wxSize(760, 620)));
  }

  void Open(const json::value& document) {
    // The document goes into both pages before one is shown, so a test can read the rows of the
    // hidden page too.
    host.Load(document);
    host.ShowPage(inbound);
  }
  // True asks for validation. The result is empty when a check fails, in which case the host has
  // already shown the message.
  std::optional<json::value> Apply() { return host.BuildDocument(true, GetTitle()); }

  CSetsInbound inbound;
  CSetsWriter writer;
  // Declared after the pages because it holds pointers to them: members are built in this order
  // and destroyed in reverse, so the pages exist for the host's whole life.
  SettingsHost host;
};

std::string RowText(CSets& page, const std::string& key) {
  wxPGProperty* row = page.ItemByKey(key);
  // The placeholder names the key, so a renamed or missing row can be told from a wrong value in
  // the failure text.
  return row != nullptr ? FromWx(row->GetValueAsString()) : "<no row " + key + ">";
}

using brd_test::Caption;

// The user's edit of the row `key`.
bool Edit(CSets& page, const std::string& key, const wxVariant& value) {
  wxPGProperty* row = page.ItemByKey(key);
  return row != nullptr && page.Grid()->OfferChange(*row, value);
}

class CollectorPagesTest : public brd_test::ConsoleSessionTest {
 protected:
  std::unique_ptr<CollectorPagesTestDlg> NewDialog() {
    // The storage page asks the server for its folder while it is being built. The session has to
    // be started before this call, and a failure shows its box from within it.
    auto dlg = std::make_unique<CollectorPagesTestDlg>(App().GetInterface<IFormatter>(),
                                                       App().GetInterface<IServer>());
    // Shown without a modal loop, so the test goes on at once and has to run pending events itself
    // where it depends on them.
    dlg->Show();
    return dlg;
  }
};

TEST_F(CollectorPagesTest, CaptionsFollowEditsAndTheHostReportsTheChecks) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  std::unique_ptr<CollectorPagesTestDlg> dlg = NewDialog();
  // net_thread_count has no row on these pages. It is checked again in the saved document to show
  // that such members are kept.
  dlg->Open(json::parse(R"({"version":"7","collector":{"net_thread_count":8}})"));
  CSetsInbound& page = dlg->inbound;

  // A document without filters: every filter row off, resolve and create on, no rules.
  EXPECT_EQ(Caption(page.Filter()), "Filter [OFF]");
  EXPECT_EQ(Caption(page.RulesList()), "Originator ID Rules (0)");
  // 7 is the highest syslog severity number, so discarding what lies above it discards nothing and
  // the filter counts as off.
  EXPECT_EQ(page.ItemByKey(sets::kRowSeverityFilter)->GetValue().GetLong(), 7);
  EXPECT_EQ(RowText(page, sets::kRowSeverityFilter), "Do not discard (accept all levels)");
  EXPECT_EQ(RowText(page, "default_rule.resolve_names"), "Yes");
  EXPECT_EQ(RowText(page, "create_originators"), "Add new originator");
  EXPECT_EQ(RowText(page, sets::kRowEncoding), "UTF-8");

  // Several lines with empty ones and spaces between them, as a user may paste them. The caption
  // loses its [OFF] as soon as one filter is set.
  ASSERT_TRUE(Edit(page, sets::kRowBlockedWords, wxVariant(wxString("error\r\n\r\n warn "))));
  EXPECT_EQ(Caption(page.Filter()), "Filter");
  ASSERT_TRUE(Edit(page, sets::kRowBlockedWords, wxVariant(wxString())));
  EXPECT_EQ(Caption(page.Filter()), "Filter [OFF]");
  ASSERT_TRUE(Edit(page, sets::kRowSeverityFilter, wxVariant(4L)));
  EXPECT_EQ(Caption(page.Filter()), "Filter");
  ASSERT_TRUE(Edit(page, sets::kRowSeverityFilter, wxVariant(7L)));
  // An unclosed group, which is no valid expression. The caption counts the filter as on all the
  // same: it follows the presence of a text, and validity is checked at OK.
  ASSERT_TRUE(Edit(page, sets::kRowRegexpFilter, wxVariant(wxString("("))));
  EXPECT_EQ(Caption(page.Filter()), "Filter");

  // OK refuses the expression and selects its row; without validation it is written.
  {
    // One answerer for each block, so the count of shown dialogs covers this refusal alone.
    brd_test::DialogAnswerer answers;
    EXPECT_FALSE(dlg->Apply());
    ASSERT_EQ(answers.ShownDialogs().size(), 1u);
    EXPECT_EQ(answers.ShownDialogs()[0].message, sets::kMsgBadFilterRegex);
    ASSERT_NE(page.Grid()->GetSelection(), nullptr);
    EXPECT_EQ(FromWx(page.Grid()->GetSelection()->GetName()), sets::kRowRegexpFilter);
  }
  // Cleared so that later refusals can only come from the rule being tested.
  ASSERT_TRUE(Edit(page, sets::kRowRegexpFilter, wxVariant(wxString())));

  // "Add Rule": a HOSTNAME rule; an empty start is refused even without validation.
  page.RulesList()->OnInplaceButtonDown(CPGIOriginatorRules::kAddButton);
  // Runs what the button has queued, so that the new rule and the caption are in place before they
  // are read.
  wxTheApp->ProcessPendingEvents();
  EXPECT_EQ(Caption(page.RulesList()), "Originator ID Rules (1)");
  std::vector<CDynamicOriginators*> rules = page.RulesList()->Rules();
  ASSERT_EQ(rules.size(), 1u);
  // Stays usable until the rule is deleted at the end of the test.
  CDynamicOriginators& rule = *rules[0];
  EXPECT_EQ(FromWx(rule.type->GetValueAsString()), "Extract as RFC5424:HOSTNAME");
  EXPECT_EQ(FromWx(rule.discard->GetValueAsString()), "Apply the default rule");
  EXPECT_EQ(FromWx(rule.create->GetValueAsString()), "Add new originator");
  // The pattern row belongs to type 0. For the HOSTNAME type a new rule starts with, it is hidden.
  EXPECT_FALSE(rule.type->pattern->IsVisible());
  EXPECT_TRUE(dlg->host.HasUnsavedChanges());
  {
    brd_test::DialogAnswerer answers;
    EXPECT_FALSE(dlg->host.BuildDocument(false, "Export"));
    ASSERT_EQ(answers.ShownDialogs().size(), 1u);
    EXPECT_EQ(answers.ShownDialogs()[0].message, sets::kMsgRuleNoStart);
    EXPECT_EQ(page.Grid()->GetSelection(), rule.start);
  }
  ASSERT_TRUE(page.Grid()->OfferChange(*rule.start, wxVariant(wxString("127.0.0.1"))));
  // Type 0 takes the name from the text with an expression. It brings the pattern row into view,
  // and as that row is still empty, the next Apply is refused there.
  ASSERT_TRUE(page.Grid()->OfferChange(*rule.type, wxVariant(0L)));
  EXPECT_TRUE(rule.type->pattern->IsVisible());
  {
    brd_test::DialogAnswerer answers;
    EXPECT_FALSE(dlg->Apply());
    ASSERT_EQ(answers.ShownDialogs().size(), 1u);
    EXPECT_EQ(answers.ShownDialogs()[0].message, sets::kMsgRuleBadRegex);
    EXPECT_EQ(page.Grid()->GetSelection(), rule.type->pattern);
  }
  ASSERT_TRUE(page.Grid()->OfferChange(*rule.type->pattern, wxVariant(wxString("abc"))));
  // Going back to type 3 hides the pattern with "abc" still typed into it. The saved rule is
  // expected to have an empty regexp, so a hidden pattern is not written.
  ASSERT_TRUE(page.Grid()->OfferChange(*rule.type, wxVariant(3L)));
  EXPECT_FALSE(rule.type->pattern->IsVisible());

  EXPECT_FALSE(brd_test::DrawnScreenshot(*dlg, "collector_message_processing").empty());
  std::optional<json::value> saved = dlg->Apply();
  ASSERT_TRUE(saved);
  // Neither page edits this value, so 8 has to come from the loaded document.
  EXPECT_EQ(saved->at_pointer("/collector/net_thread_count").to_number<int>(), 8);
  EXPECT_EQ(saved->at_pointer("/collector/originators/dynamic_originators/0/type").to_number<int>(),
            3);
  EXPECT_EQ(saved->at_pointer("/collector/originators/dynamic_originators/0/regexp").as_string(),
            "");

  // Delete asks first; No keeps the rule, Yes removes it and the caption follows.
  {
    // Answers No to the confirmation. The rule has to survive this, since the next block presses
    // the same button on it again.
    brd_test::DialogAnswerer answers([](wxDialog&) { return static_cast<int>(wxID_NO); });
    rule.OnInplaceButtonDown(CDynamicOriginators::kDeleteButton);
    wxTheApp->ProcessPendingEvents();
    ASSERT_EQ(answers.ShownDialogs().size(), 1u);
    EXPECT_EQ(answers.ShownDialogs()[0].title, "Delete Confirmation");
    EXPECT_EQ(page.RulesList()->Rules().size(), 1u);
  }
  {
    brd_test::DialogAnswerer answers([](wxDialog&) { return static_cast<int>(wxID_YES); });
    // Once this has been confirmed and the pending events have run, `rule` refers to a removed row
    // and must not be used any more.
    rule.OnInplaceButtonDown(CDynamicOriginators::kDeleteButton);
    wxTheApp->ProcessPendingEvents();
  }
  EXPECT_TRUE(page.RulesList()->Rules().empty());
  EXPECT_EQ(Caption(page.RulesList()), "Originator ID Rules (0)");
}

// The rules a second load brings replace the first load's, named so the checks find them.
// The description box names the selected row, also once "Add Rule" has renamed the list and
// selected the new rule: a real click on the list's row, then one on its "Add Rule" link.
TEST_F(CollectorPagesTest, DescriptionBoxNamesTheRowAfterAddRule) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  std::unique_ptr<CollectorPagesTestDlg> dlg = NewDialog();
  dlg->Open(json::parse(R"({"version":"7","collector":{}})"));
  CSetsInbound& page = dlg->inbound;
  CPGGrid* grid = page.Grid();
  ASSERT_NE(grid, nullptr);
  // The description box is a sibling of the grid, so it is looked up among the children of their
  // common parent.
  wxWindow* manager = grid->GetParent();
  CPGIOriginatorRules* rules = page.RulesList();
  ASSERT_NE(rules, nullptr);
  // Simulated clicks use screen positions, which mean something only once the window is really on
  // screen.
  ASSERT_TRUE(brd_test::RunLoopUntil([&] { return dlg->IsShownOnScreen(); }));
  grid->EnsureVisible(rules);
  wxTheApp->Yield(true);
  // The caption line of the description box, as drawn.
  auto described = [manager] {
    for (wxWindow* child : manager->GetChildren())
      if (auto* text = wxDynamicCast(child, wxStaticText)) return FromWx(text->GetLabel());
    return std::string("<no description box>");
  };

  wxUIActionSimulator input;
  const wxRect row = grid->GetPropertyRect(rules, rules);
  // The rectangle is in the grid's unscrolled coordinates, so it is first corrected for scrolling
  // and then turned into screen coordinates. The offset of 40 pixels and half the row's height
  // lands inside the row.
  input.MouseMove(grid->ClientToScreen(grid->CalcScrolledPosition(row.GetPosition()) +
                                       wxPoint(40, row.height / 2)));
  input.MouseClick();
  // The link buttons exist only while their row is selected, so the test waits for both before it
  // looks for the link.
  ASSERT_TRUE(brd_test::RunLoopUntil([&] {
    return grid->GetSelection() == rules && grid->GetEditorControlSecondary() != nullptr;
  }));
  EXPECT_EQ(described(), "Originator ID Rules (0)");
  auto* buttons = dynamic_cast<wxPGMultiButton*>(grid->GetEditorControlSecondary());
  ASSERT_NE(buttons, nullptr);
  // Button 0 is the "Add Rule" link. Its rectangle is already in screen coordinates, so the click
  // goes straight to its centre.
  const wxRect link = buttons->GetButton(0)->GetScreenRect();
  input.MouseMove(link.GetPosition() + wxPoint(link.width / 2, link.height / 2));
  input.MouseClick();
  // Adding renames the list to (1) and moves the selection to the new rule. Both must have
  // happened before the description box is compared.
  ASSERT_TRUE(brd_test::RunLoopUntil([&] {
    return rules->Rules().size() == 1 && grid->GetSelection() == rules->Rules()[0];
  }));
  EXPECT_EQ(Caption(rules), "Originator ID Rules (1)");
  // Waits for the box to catch up with the selection, since its redraw may come later. The
  // expected text is read from the selected row each time, not fixed in advance.
  EXPECT_TRUE(brd_test::RunLoopUntil(
      [&] { return described() == Caption(grid->GetSelection()); }, 20000))
      << described() << " while " << Caption(grid->GetSelection()) << " is selected";
}

TEST_F(CollectorPagesTest, LoadedRulesAndSeverityNames) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  std::unique_ptr<CollectorPagesTestDlg> dlg = NewDialog();
  dlg->Open(json::parse(R"J({"collector":{"default_priority":134,"max_severity_level":3,
      "originators":{"dynamic_originators":[{"addr_min":"10.0.0.1","type":0,"regexp":"(x)"},
                                            {"addr_min":"10.0.0.2","type":2}]}},
      "preprocessor":{"utf8":false,"locale":"Latin1"}})J"));
  CSetsInbound& page = dlg->inbound;
  const IFormatter& names = App().GetInterface<IFormatter>();
  // A syslog priority is facility times 8 plus severity: 134 is 16 * 8 + 6, so the row shows
  // severity 6.
  EXPECT_EQ(RowText(page, sets::kRowDefaultSeverity), "(6) " + names.GetSeverityName(6));
  EXPECT_EQ(RowText(page, sets::kRowSeverityFilter),
            "Discard if level > (3) " + names.GetSeverityName(3));
  EXPECT_EQ(RowText(page, sets::kRowEncoding), "Latin1");
  EXPECT_EQ(Caption(page.Filter()), "Filter");
  EXPECT_EQ(Caption(page.RulesList()), "Originator ID Rules (2)");
  // The first rule has type 0, so its pattern row has to be visible right after loading, without
  // an edit of the type.
  ASSERT_TRUE(page.RulesList()->Rules()[0]->type->pattern->IsVisible());

  dlg->Open(json::parse(R"({"collector":{"originators":{"dynamic_originators":[
      {"addr_min":"","type":2}]}}})"));
  // One rule and not three: the second load replaced the two rules of the first.
  ASSERT_EQ(page.RulesList()->Rules().size(), 1u);
  brd_test::DialogAnswerer answers;
  EXPECT_FALSE(dlg->Apply());
  // The rule of the second load has an empty start. Selecting its row shows that the check looked
  // at the new rows and not at those of the first load.
  EXPECT_EQ(page.Grid()->GetSelection(), page.RulesList()->Rules()[0]->start);
}

TEST_F(CollectorPagesTest, StoragePageShowsTheLocalStorageFolderAndTheQueue) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  auto folder = App().GetInterface<IServer>().GetStorageDir();
  ASSERT_TRUE(folder) << folder.error().message();
  std::unique_ptr<CollectorPagesTestDlg> dlg = NewDialog();
  // 500 lies below what the page accepts and is expected to show as 1000. The missing warn_level
  // shows as 75.
  dlg->Open(json::parse(R"({"queue":{"max_size":500}})"));
  CSetsWriter& page = dlg->writer;
  EXPECT_EQ(RowText(page, "path"), folder->string());
  EXPECT_EQ(RowText(page, "path"), brd_test::TwoPrograms::StorageDir().string());
  EXPECT_TRUE(page.PathRow()->HasFlag(wxPG_PROP_READONLY));
  EXPECT_EQ(RowText(page, sets::kRowBufferSize), "1000");
  EXPECT_EQ(RowText(page, sets::kRowWarnLevel), "75");

  // A typed 300 is clamped by the row and the page alike: the warning stays above its reset.
  wxPGProperty* warn = page.ItemByKey(sets::kRowWarnLevel);
  ASSERT_NE(warn, nullptr);
  wxVariant typed;
  // Takes the way of a typed text through the row's own parser, where 300 is cut down, and then
  // offers the result to the grid like any other edit.
  ASSERT_TRUE(warn->StringToValue(typed, "300"));
  ASSERT_TRUE(page.Grid()->OfferChange(*warn, typed));
  EXPECT_EQ(RowText(page, sets::kRowWarnLevel), "99");
  dlg->host.ShowPage(page);
  EXPECT_FALSE(brd_test::DrawnScreenshot(*dlg, "collector_syslog_storage").empty());
  std::optional<json::value> saved = dlg->Apply();
  ASSERT_TRUE(saved);
  // The whole section is compared, so it also covers members the document did not have: they are
  // written with values of the page's own, and the reset level of 49 stays below the warning at
  // 99.
  EXPECT_EQ(saved->at("queue"), json::parse(R"({"delay_before_retry":1000,"max_size":1000,
                                                "warn_level":99,"warn_reset_level":49})"));
}

TEST_F(CollectorPagesTest, StoragePageShowsTheRemoteServersFolder) {
  Start();
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  // The expected folder is asked from the server's own API in a separate login. The reply is a
  // bare JSON string, not an object.
  const brd_test::HttpResult reply = Call(Login("admin"), "GET", "/api/storage-dir");
  ASSERT_EQ(reply.status, 200) << reply.body;
  const std::string remote(json::parse(reply.body).as_string());
  ASSERT_FALSE(remote.empty());
  // No document is opened here: the path row is filled while the page is being built and does not
  // depend on the settings.
  std::unique_ptr<CollectorPagesTestDlg> dlg = NewDialog();
  EXPECT_EQ(RowText(dlg->writer, "path"), remote);
}

TEST_F(CollectorPagesTest, StorageFolderFailureShowsTheErrorBox) {
  Start();  // no connection: the folder cannot be asked for
  ASSERT_FALSE(HasFatalFailure());
  std::string keyword;
  // Has to exist before NewDialog, because the error box opens while the storage page is being
  // built.
  brd_test::DialogAnswerer answers([&keyword](wxDialog& dialog) {
    if (auto* box = dynamic_cast<CErrMessageDlg*>(&dialog)) keyword = box->SupportKeyword;
    return static_cast<int>(wxID_CANCEL);
  });
  std::unique_ptr<CollectorPagesTestDlg> dlg = NewDialog();
  ASSERT_EQ(answers.ShownDialogs().size(), 1u);
  EXPECT_EQ(answers.ShownDialogs()[0].title, "Unable to Get Storage Folder");
  EXPECT_EQ(keyword, "BRD_ERR_GET_STORAGE_DIR");
  // The dialog still comes up after the failure, with the folder left empty.
  EXPECT_EQ(RowText(dlg->writer, "path"), "");
}

// The saved sections run by the real collector: the blocked word drops a message, the rule
// names the originator from the text.
TEST_F(CollectorPagesTest, SavedDocumentRunsInTheCollector) {
  // A free port is asked for so that parallel runs do not collide. Zero means that none was found.
  const std::uint16_t udp = brd_test::FreeLoopbackPort();
  ASSERT_NE(udp, 0);
  brd_test::TwoPrograms programs(BRD_SERVER_PROGRAM, BRD_COLLECTOR_PROGRAM);
  programs.StartServer();
  ASSERT_FALSE(HasFatalFailure());

  // Starts the console's own session without connecting it, which is why building the dialog
  // brings up the storage folder box handled below.
  Start();
  ASSERT_FALSE(HasFatalFailure());
  json::value config =
      json::parse(brd_test::TwoPrograms::CollectorConfig(brd_test::TwoPrograms::UdpEntry(udp)));
  std::unique_ptr<CollectorPagesTestDlg> dlg;
  {
    brd_test::DialogAnswerer answers;  // the storage folder box of a console without a server
    dlg = NewDialog();
  }
  dlg->Open(config);
  CSetsInbound& page = dlg->inbound;
  ASSERT_TRUE(Edit(page, sets::kRowBlockedWords, wxVariant(wxString("forbidden-word"))));
  page.RulesList()->OnInplaceButtonDown(CPGIOriginatorRules::kAddButton);
  wxTheApp->ProcessPendingEvents();
  ASSERT_EQ(page.RulesList()->Rules().size(), 1u);
  CDynamicOriginators& rule = *page.RulesList()->Rules()[0];
  ASSERT_TRUE(page.Grid()->OfferChange(*rule.start, wxVariant(wxString("127.0.0.1"))));
  ASSERT_TRUE(page.Grid()->OfferChange(*rule.type, wxVariant(0L)));
  // Captures the first word up to a blank. For "rack-7 pages-rule" that is "rack-7", which becomes
  // the originator's name.
  ASSERT_TRUE(page.Grid()->OfferChange(*rule.type->pattern, wxVariant(wxString(R"(^(\S+)\s)"))));
  std::optional<json::value> saved = dlg->Apply();
  ASSERT_TRUE(saved);
  // Copies only the sections these pages write, so the network part with the UDP listener stays as
  // generated.
  for (const char* section : {"collector", "preprocessor", "queue"})
    config.as_object()[section] = saved->at(section);
  // The interval has no row on the pages. It must have survived the trip through them inside the
  // collector section.
  EXPECT_EQ(config.at_pointer("/collector/status/update_interval").to_number<int>(), 200);

  programs.StartCollector(json::serialize(config));
  ASSERT_FALSE(HasFatalFailure());
  // UDP gives the sender no sign that nobody is listening, so a message sent before the port is
  // open would just be lost.
  programs.WaitListener("UDP/127.0.0.1/" + std::to_string(udp));
  ASSERT_FALSE(HasFatalFailure());

  // The blocked message is sent first. The later ones then serve as proof that the collector has
  // got past it.
  ASSERT_EQ(brd_test::RunTool({"logger", "--udp", "-n", "127.0.0.1", "-P", std::to_string(udp),
                               "-p", "user.info", "pages-blocked forbidden-word"})
                .exit_code,
            0);
  ASSERT_EQ(brd_test::RunTool({"logger", "--udp", "-n", "127.0.0.1", "-P", std::to_string(udp),
                               "-p", "user.info", "pages-kept"})
                .exit_code,
            0);
  // 14 is 1 * 8 + 6, the same user.info as above. The text is sent raw, without the header logger
  // adds, so that it begins with the name the rule should extract.
  ASSERT_TRUE(brd_test::SendUdp(udp, "<14>rack-7 pages-rule"));
  ASSERT_TRUE(brd_test::TwoPrograms::WaitText("pages-kept"));
  const std::optional<strg::Message> by_rule = brd_test::TwoPrograms::WaitText("pages-rule");
  ASSERT_TRUE(by_rule);
  // Sent after the blocked one over the same path: had it been kept, it would be stored by now.
  for (const strg::Message& m : brd_test::TwoPrograms::ReadAll())
    EXPECT_EQ(m.text.find("forbidden-word"), std::string::npos) << m.text;
  // The index is expected to be negative when there is no such originator, so the assertion shows
  // that the rule has created one.
  const std::int64_t index = brd_test::TwoPrograms::OriginatorIndex("rack-7");
  ASSERT_GE(index, 0);
  // Ties the two together: the originator named in the text is also the one the stored message
  // belongs to.
  EXPECT_EQ(by_rule->originator, index);
}

}  // namespace
