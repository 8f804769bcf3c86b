// The feature editor base and the syslog forwarder editor in a small window of their own
// under Xvfb: the rows a document shows, the rows that follow Protocol, Verify and Send
// messages, the check order of a save, what every save writes whatever was loaded (kind,
// "fwd", workarounds, suspended flag, key order), the previous-version import question, the
// Feature category's expansion carried to the next editor, the verbs, the editor on screen,
// and documents saved by the editor run by the real Brd7Server, forwarding messages the real
// Brd7Collector received from `logger` to socat and openssl peers over UDP, TCP and TLS.

#include "Manager/app/server/feature_syslog_editor.h"

#include <gtest/gtest.h>
#include <wx/dialog.h>
#include <wx/propgrid/propgrid.h>
#include <wx/sizer.h>

#include <boost/json.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "Manager/Settings/feature_editor_rules.h"
#include "Manager/Settings/sets_page.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/grid/context_category.h"
#include "Manager/app/grid/expression_items.h"
#include "Manager/app/grid/filter_category.h"
#include "Manager/app/grid/multipart_items.h"
#include "Manager/app/grid/value_items.h"
#include "Manager/app/server/server_feature_dlg.h"
#include "Manager/common/res_strings.h"
#include "Manager/shell/interfaces.h"
#include "tests/Manager/app/console_session_fixture.h"
#include "tests/Manager/app/server/feature_editor_fixture.h"
#include "tests/Manager/app/ui_test_util.h"
#include "core/core_common.h"
#include "core/secret_refs.h"
#include "server/feature_files.h"
#include "tests/support/console_run.h"
#include "tests/support/data_root.h"
#include "tests/support/files.h"
#include "tests/support/free_port.h"
#include "tests/support/json_text.h"
#include "tests/support/processes.h"
#include "tests/support/run_tool.h"
#include "tests/support/test_pki.h"
#include "tests/support/two_programs.h"
#include "tests/support/udp_peer.h"
#include "tests/support/wx_dialogs.h"
#include "tests/support/wx_input.h"
#include "tests/support/wx_test.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;
using brd_test::App;
using brd_test::Manager;
using brd_test::DisplayedText;
using brd_test::RowVisible;
using brd_test::CheckedSaveError;

// The feature dialog's part that matters here: one syslog forwarder editor filling the window.
class FwdEditorHostDlg final : public brd_test::FeatureEditorHostDlg<CFPGFwdSyslog> {
 public:
  // The sizes are pixels at 96 DPI, which the base class scales for the display. No `prepare` is
  // passed, so the editors here are offered no field collections and no originator groups.
  FwdEditorHostDlg()
      : FeatureEditorHostDlg("Forward to Syslog Server", wxSize(640, 600), wxSize(700, 760)) {}
};

// Inherits the clearing of the remembered category expansion before and after a test, so a
// collapse left by one test can't decide how the next one's editor opens.
class FwdEditorTest : public brd_test::FeatureEditorTest {};

// The document lacks "exp" altogether, so what the exporter rows show here comes from the editor:
// UDP, port 514 and messages passed on unchanged. The server has no such default, which is what
// the save at the end trips over.
TEST_F(FwdEditorTest, DocumentWithoutExpShowsUdpAsReceived) {
  FwdEditorHostDlg dlg;
  dlg.editor.Load(brd_test::J(R"({"version":"7","kind":"FS","name":"n","active":true})"));
  CPGCExprtSyslog& exp = dlg.Exp();
  EXPECT_EQ(DisplayedText(exp.ProtocolItem()), "Syslog over UDP");
  // Framing matters just for a byte stream. A UDP datagram is a message by itself, so the stream
  // row stays hidden along with the TLS rows.
  EXPECT_FALSE(RowVisible(exp.StreamItem()));
  EXPECT_FALSE(RowVisible(exp.TlsCategory()));
  EXPECT_EQ(DisplayedText(exp.FormatTypeItem()), "As received (no changes)");
  EXPECT_FALSE(RowVisible(exp.FormattersItem()));
  EXPECT_EQ(DisplayedText(exp.PortItem()), "514");
  EXPECT_EQ(dlg.editor.GetTitle(), "Forward to Syslog Server");
  EXPECT_EQ(dlg.editor.GetHelpId(), "ui-feature-forward-syslog");
  EXPECT_TRUE(dlg.editor.ActiveItem()->IsYes());

  // CheckedSaveError returns an empty message when nothing is thrown, so matching the text also
  // proves that the save was refused. The error carries a row's key, which ItemByKey turns back
  // into the row for the comparison.
  const CSetsError error = CheckedSaveError(dlg.editor);
  EXPECT_EQ(error.message, "Please enter a target syslog server IP address or hostname.");
  EXPECT_EQ(dlg.editor.ItemByKey(error.item), exp.ServerItem());
  // Export saves without checks, the empty server included.
  EXPECT_EQ(dlg.editor.GetCfg(false).at_pointer("/exp/server"), "");
}

TEST_F(FwdEditorTest, RowsFollowProtocolVerifyAndFormat) {
  FwdEditorHostDlg dlg;
  CPGCExprtSyslog& exp = dlg.Exp();
  // The protocol values are 1 for UDP, 2 for TCP and 3 for TLS. Choose offers the change to the
  // grid as a user's pick would, so the reaction that shows and hides dependent rows runs too;
  // setting the value directly would not test that.
  ASSERT_TRUE(dlg.Choose(exp.ProtocolItem(), 2));
  EXPECT_TRUE(RowVisible(exp.StreamItem()));
  EXPECT_FALSE(RowVisible(exp.TlsCategory()));
  // TLS runs over a stream as well, so the stream row stays and the TLS category is added to it.
  ASSERT_TRUE(dlg.Choose(exp.ProtocolItem(), 3));
  EXPECT_TRUE(RowVisible(exp.StreamItem()));
  EXPECT_TRUE(RowVisible(exp.TlsCategory()));
  EXPECT_TRUE(RowVisible(exp.TimeoutItem()));
  EXPECT_FALSE(RowVisible(exp.CaItem())) << "verification is off";
  // The CA row depends on two things at once: TLS as the protocol and verification on. This step
  // meets the second condition.
  ASSERT_TRUE(dlg.Choose(exp.VerifyItem(), 1));
  EXPECT_EQ(DisplayedText(exp.VerifyItem()), "ON: Verify certificate");
  EXPECT_TRUE(RowVisible(exp.CaItem()));
  // Back to UDP with Verify left as chosen. The CA row must go with the TLS category, although
  // nothing has turned verification off.
  ASSERT_TRUE(dlg.Choose(exp.ProtocolItem(), 1));
  EXPECT_FALSE(RowVisible(exp.StreamItem()));
  EXPECT_FALSE(RowVisible(exp.TlsCategory()));
  EXPECT_FALSE(RowVisible(exp.CaItem()));
  // 0 selects the message templates, so the row that holds them appears; the default choice,
  // messages as received, has no use for it.
  ASSERT_TRUE(dlg.Choose(exp.FormatTypeItem(), 0));
  EXPECT_TRUE(RowVisible(exp.FormattersItem()));
  EXPECT_EQ(FromWx(exp.FormattersItem()->GetLabel()), "Message Format");
  // The verify row's help names the roots this system trusts.
  const std::string help = FromWx(exp.VerifyItem()->GetHelpString());
  // Both directions are checked: the help has to name the system's roots, and neither this row's
  // help nor the CA row's may speak of Windows.
  EXPECT_NE(help.find("system's trusted roots"), std::string::npos) << help;
  EXPECT_EQ(help.find("Windows"), std::string::npos) << help;
  EXPECT_EQ(FromWx(exp.CaItem()->GetHelpString()).find("Windows"), std::string::npos);
}

// A key password typed into its row with real keys shows as "*" in the cell; the forwarder
// saves what was typed; a secret reference shows as it is.
TEST_F(FwdEditorTest, TypedKeyPasswordIsMasked) {
  FwdEditorHostDlg dlg;
  CPGCExprtSyslog& exp = dlg.Exp();
  ASSERT_TRUE(dlg.Choose(exp.ProtocolItem(), 3));
  // Real key presses need a window that is already on screen. The flag is set once the dialog is
  // shown, and the event loop runs until then; without the wait the keys could arrive before the
  // grid can take them.
  bool drawn = false;
  brd_test::WhenShown(dlg, [&] { drawn = true; });
  dlg.Show();
  ASSERT_TRUE(brd_test::RunLoopUntil([&] { return drawn; }));
  wxPGProperty& row = *exp.KeyPasswordItem();
  ASSERT_TRUE(brd_test::UserOpensEditor(dlg.Grid(), row));
  for (const char key : std::string("s3cret")) brd_test::UserKey(key);
  // Return commits the text of the cell editor to the row. Selecting the server row afterwards
  // moves the grid off the password, so the check below reads the row at rest and not one being
  // edited.
  brd_test::UserKey(WXK_RETURN);
  dlg.Grid().SelectProperty(exp.ServerItem());
  // One star stands for each typed character: the six of "s3cret" give "******".
  EXPECT_EQ(DisplayedText(&row), "******") << "the typed password shows in clear";
  // Saved without validation because no server was entered; a checked save would be refused before
  // the password could be looked at.
  EXPECT_EQ(dlg.editor.GetCfg(false).at_pointer("/exp/tls/private_key_pwd"), "s3cret");
  // A name between percent signs is a reference and not the password itself, so hiding it would
  // only keep the user from seeing which secret is used.
  ASSERT_TRUE(dlg.Type(&row, "%fwdkey%"));
  EXPECT_EQ(DisplayedText(&row), "%fwdkey%");
  EXPECT_EQ(dlg.editor.GetCfg(false).at_pointer("/exp/tls/private_key_pwd"), "%fwdkey%");
}

// The order is name, context fields, feature filter, server, template filters. Each case but the
// last breaks two of these and expects the error of the earlier one; the last breaks the template
// filter alone. Moving a check in the save shows up here as the wrong message or the wrong row.
TEST_F(FwdEditorTest, ChecksComeInTheirOrder) {
  struct Case {
    const char* name;
    std::string document;
    // A function and not a pointer, because each case builds its own dialog and the rows don't
    // exist when the table is made.
    std::function<wxPGProperty*(FwdEditorHostDlg&)> row;
    // An empty text means that the wording is not compared, just that there is an error and that
    // it names the right row.
    std::string message;
  };
  // The unclosed "(" makes the first template's filter invalid. The server is filled in, so in the
  // cases using this text a server error can't hide the one under test.
  const std::string bad_template =
      R"("exp":{"server":"h","format_type":0,"formatters":[{"filter":"(","format":"a"},
                                                          {"filter":"","format":"b"}]})";
  const Case cases[] = {
      {"empty name before a bad filter",
       R"({"kind":"FS","name":"","filter":{"filter":"("},)" + bad_template + "}",
       [](FwdEditorHostDlg& d) { return d.editor.NameItem(); }, "Please enter a name."},
      {"unnamed context field before a bad filter",
       R"({"kind":"FS","name":"n","context":{"fields":[{"field":"","value":"{MESSAGE}"}]},
          "filter":{"filter":"("}})",
       [](FwdEditorHostDlg& d) {
         // The cast gives null if the first item is not a context field. The null is passed on, so
         // the ASSERT_NE in the loop reports it instead of the test crashing here.
         auto* field = dynamic_cast<CPGIContextField*>(
             d.editor.ContextCategory()->FieldsItem()->Item(0));
         return field != nullptr ? field->NameItem() : nullptr;
       },
       ""},
      {"bad filter before an empty server", R"({"kind":"FS","name":"n","filter":{"filter":"("}})",
       [](FwdEditorHostDlg& d) { return d.editor.FilterCategory()->ExpressionItem(); },
       LoadResString(10258)},
      {"empty server before a bad template filter",
       R"({"kind":"FS","name":"n","exp":{"format_type":0,"formatters":[{"filter":"(","format":"a"},
          {"filter":"","format":"b"}]}})",
       [](FwdEditorHostDlg& d) { return d.Exp().ServerItem(); },
       "Please enter a target syslog server IP address or hostname."},
      {"bad template filter", R"({"kind":"FS","name":"n",)" + bad_template + "}",
       [](FwdEditorHostDlg& d) { return d.Exp().FormattersItem()->PartItem(0)->FilterItem(); },
       LoadResString(31015)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FwdEditorHostDlg dlg;
    // Loading takes the broken filters and empty names as they are; the refusal comes from the
    // checked save that follows.
    dlg.editor.Load(json::parse(c.document));
    const CSetsError error = CheckedSaveError(dlg.editor);
    // An empty message means the save went through. Stopping here avoids comparing the key of an
    // error that was never raised.
    ASSERT_FALSE(error.message.empty());
    if (!c.message.empty()) {
      EXPECT_EQ(error.message, c.message);
    }
    wxPGProperty* row = c.row(dlg);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(dlg.editor.ItemByKey(error.item), row) << error.item;
  }
}

TEST_F(FwdEditorTest, SaveWritesTheEditorsFixedPartsInKeyOrder) {
  FwdEditorHostDlg dlg;
  // Another kind is not loaded at all: the editor keeps its rows, and its own kind.
  dlg.editor.Load(brd_test::J(R"({"kind":"SH","name":"http one","exp":{"server":"x"}})"));
  // The name row still shows nothing, so no part of the "SH" document was taken over, not even the
  // fields that both kinds have.
  EXPECT_EQ(DisplayedText(dlg.editor.NameItem()), "");
  EXPECT_EQ(dlg.editor.GetCfg(false).at("kind"), "FS");

  // Most values here are ones the editor must not keep: a port above 65535, a negative timeout, a
  // tab as separator, workarounds off and other "fwd" numbers. The TLS version, the suspended flag
  // and the inactive state are valid and have to survive.
  dlg.editor.Load(brd_test::J(R"({"version":"7","kind":"FS","name":"central","description":"d",
      "active":false,"suspended":true,
      "fwd":{"heartbeat":1,"retry_after":2,"pause_after":3},
      "exp":{"format_type":1,"protocol":"TCP","port":70000,"server":"10.0.0.9",
             "octet_count":false,"separator":"\t",
             "tls":{"version":11,"default_workarounds":false,"timeout":-1}}})"));
  CPGCExprtSyslog& exp = dlg.Exp();
  // A loaded number out of range falls back to the default and is not moved to the nearest limit:
  // port 70000 becomes 514, not 65535, and timeout -1 becomes 2000. A number entered in the row is
  // treated differently: there 90000 ends at the limit of 60000.
  EXPECT_EQ(DisplayedText(exp.PortItem()), "514");
  EXPECT_EQ(DisplayedText(exp.TimeoutItem()), "2000");
  EXPECT_EQ(DisplayedText(exp.StreamItem()), "Separate with \\0");
  EXPECT_FALSE(dlg.editor.ActiveItem()->IsYes());

  const json::value saved = dlg.editor.GetCfg(true);
  EXPECT_EQ(saved.at("kind"), "FS");
  EXPECT_EQ(saved.at("suspended"), true);
  EXPECT_EQ(saved.at("active"), false);
  // The loaded 1, 2 and 3 are replaced by 5, 30 and 600: the editor writes its own "fwd" numbers
  // whatever the document held.
  EXPECT_EQ(saved.at("fwd"), brd_test::J(R"({"heartbeat":5,"retry_after":30,"pause_after":600})"));
  EXPECT_EQ(saved.at_pointer("/exp/port"), 514);
  EXPECT_EQ(saved.at_pointer("/exp/octet_count"), false);
  // The tab is not among the separators the row offers. It was shown as \0 above, and \0 is saved
  // as an empty string.
  EXPECT_EQ(saved.at_pointer("/exp/separator"), "");
  EXPECT_EQ(saved.at_pointer("/exp/tls/default_workarounds"), true);
  EXPECT_EQ(saved.at_pointer("/exp/tls/timeout"), 2000);
  EXPECT_EQ(saved.at_pointer("/exp/tls/version"), 11);

  // The keys as jq sees them in the written text.
  const fs::path file = brd_test::TestRoot() / "feature.json";
  // Two JSON objects compare equal whatever the order of their keys, so the checks above can't see
  // the order. It is read from the serialized text instead, with keys_unsorted, which lists keys
  // as they stand in the file.
  brd_test::WriteText(file, json::serialize(saved));
  const brd_test::ToolResult keys = brd_test::RunTool(
      {"jq", "-c", "[keys_unsorted, (.fwd|keys_unsorted), (.exp|keys_unsorted), "
                   "(.exp.tls|keys_unsorted)]",
       file.string()});
  // Without this stop a missing or failing jq would show up below as a wrong key order.
  ASSERT_EQ(keys.exit_code, 0);
  EXPECT_EQ(keys.out,
            R"([["version","name","description","active","suspended","kind","context","filter",)"
            R"("fwd","exp"],["heartbeat","retry_after","pause_after"],)"
            R"(["format_type","formatters","protocol","port","server","local_ip","octet_count",)"
            R"("separator","tls"],["version","default_workarounds","verify_peer",)"
            R"("ca_certificate","certificate","private_key_pwd","timeout"]])"
            "\n");
}

// The document describes the framing with two keys, "octet_count" and "separator", while the
// editor has one row for both. The cases go from the keys to the row's text and back to the keys.
TEST_F(FwdEditorTest, StreamModeShownAndSavedPerSeparator) {
  struct Case {
    const char* name;
    const char* stream;  // the "exp" keys
    const char* shown;
    bool octet_count;
    std::string separator;
  };
  // With octet counting on, the separator is dropped: "\n" is loaded and "" is saved. NUL, an
  // unlisted separator such as tab, and an empty one all show as \0 and are saved as "".
  const Case cases[] = {
      {"octet counting", R"("octet_count":true,"separator":"\n")",
       "Use the 'octet counting' algorithm", true, ""},
      {"CR LF", R"("octet_count":false,"separator":"\r\n")", "Separate with \\r\\n", false,
       "\r\n"},
      {"LF", R"("octet_count":false,"separator":"\n")", "Separate with \\n", false, "\n"},
      {"NUL", R"("octet_count":false,"separator":"\u0000")", "Separate with \\0", false, ""},
      {"tab", R"("octet_count":false,"separator":"\t")", "Separate with \\0", false, ""},
      {"empty", R"("octet_count":false,"separator":"")", "Separate with \\0", false, ""},
  };
  FwdEditorHostDlg dlg;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dlg.editor.Load(json::parse(std::string(R"({"kind":"FS","name":"n","exp":{"protocol":"TCP",)"
                                            R"("server":"h",)") +
                                c.stream + "}}"));
    // The protocol is TCP in each document, so the row is visible whichever framing was loaded.
    EXPECT_TRUE(RowVisible(dlg.Exp().StreamItem()));
    EXPECT_EQ(DisplayedText(dlg.Exp().StreamItem()), c.shown);
    const json::value saved = dlg.editor.GetCfg(true);
    EXPECT_EQ(saved.at_pointer("/exp/octet_count"), c.octet_count);
    EXPECT_EQ(saved.at_pointer("/exp/separator"), json::string(c.separator));
  }
}

TEST_F(FwdEditorTest, PreviousVersionDocumentImportedOnlyOnYes) {
  // The older layout keeps its settings under "syslog_sender" and writes numbers and booleans as
  // strings, so the import has to convert "1514" and "true" as well as move the values.
  const json::value previous = brd_test::J(R"({"name":"old","active":"true",
      "syslog_sender":{"server":"10.7.7.7","port":"1514","protocol":"TCP",
                       "octet_count":"true"}})");
  FwdEditorHostDlg dlg;
  // Gives the editor values of its own first; otherwise answering No could not be told from an
  // import that did nothing.
  dlg.editor.Load(brd_test::J(R"({"kind":"FS","name":"mine","exp":{"server":"keep.me"}})"));
  std::string caption;
  std::string text;
  // wxTEST_DIALOG runs the load, answers the box with No and fails if no box comes up. The caption
  // and text are copied out for the checks below.
  wxTEST_DIALOG(dlg.editor.Load(previous),
                brd_test::ExpectMessageBox(wxID_NO, &caption, &text));
  EXPECT_EQ(caption, "Syslog Forwarder");
  EXPECT_EQ(text,
            "This configuration was exported from a previous version of the product. Would you "
            "like to import the settings?");
  EXPECT_EQ(DisplayedText(dlg.editor.NameItem()), "mine");
  EXPECT_EQ(DisplayedText(dlg.Exp().ServerItem()), "keep.me");

  // The same document and the same editor, now answered with Yes: name, server, port and protocol
  // are all replaced.
  wxTEST_DIALOG(dlg.editor.Load(previous), brd_test::ExpectMessageBox(wxID_YES));
  EXPECT_EQ(DisplayedText(dlg.editor.NameItem()), "old");
  EXPECT_EQ(DisplayedText(dlg.Exp().ServerItem()), "10.7.7.7");
  EXPECT_EQ(DisplayedText(dlg.Exp().PortItem()), "1514");
  EXPECT_EQ(DisplayedText(dlg.Exp().ProtocolItem()), "Syslog over TCP");
  // The imported document has no "kind"; the editor supplies its own, and the imported values pass
  // the checks of a save.
  EXPECT_EQ(dlg.editor.GetCfg(true).at("kind"), "FS");

  // A previous key that is not an object asks nothing (the hook fails the test on any box).
  brd_test::GtestModalHook no_box;
  // "syslog_sender" is a string here, so there is nothing to import, and the server row keeps the
  // address from the import before.
  dlg.editor.Load(brd_test::J(R"({"syslog_sender":"10.1.1.1"})"));
  EXPECT_EQ(DisplayedText(dlg.Exp().ServerItem()), "10.7.7.7");
}

TEST_F(FwdEditorTest, PreviousProtocolNamesInAnyCaseAndAnUnknownOneRefused) {
  FwdEditorHostDlg dlg;
  dlg.editor.Load(brd_test::J(R"({"kind":"FS","name":"mine","exp":{"server":"keep.me"}})"));
  wxTEST_DIALOG(dlg.editor.Load(brd_test::J(R"({"name":"lower",
                    "syslog_sender":{"server":"10.7.7.8","protocol":"tls"}})")),
                brd_test::ExpectMessageBox(wxID_YES));
  // The lower-case "tls" selects the TLS row, and the save then writes the name in capitals, not
  // as it was spelled in the old document.
  EXPECT_EQ(DisplayedText(dlg.Exp().ProtocolItem()), "Syslog over TLS");
  EXPECT_EQ(dlg.editor.GetCfg(true).at_pointer("/exp/protocol"), "TLS");

  std::string caption;
  std::string text;
  // Two boxes are expected in this order: the import question, answered Yes, then the refusal,
  // closed with OK. The unknown protocol is found only after the user has agreed.
  wxTEST_DIALOG(dlg.editor.Load(brd_test::J(R"({"name":"odd",
                    "syslog_sender":{"server":"10.7.7.9","protocol":"sctp"}})")),
                brd_test::ExpectMessageBox(wxID_YES),
                brd_test::ExpectMessageBox(wxID_OK, &caption, &text));
  EXPECT_EQ(caption, "Syslog Forwarder");
  EXPECT_EQ(text,
            "The forwarder cannot be imported: /syslog_sender/protocol: \"sctp\" is not UDP, TCP "
            "or TLS.");
  EXPECT_EQ(DisplayedText(dlg.editor.NameItem()), "lower") << "the editor keeps its values";
  EXPECT_EQ(DisplayedText(dlg.Exp().ServerItem()), "10.7.7.8");
}

TEST_F(FwdEditorTest, FeatureCategoryOpensAsTheLastEditorLeftIt) {
  {
    // The expansion is saved when an editor is destroyed. The block ends this one's life before
    // the next is created; with both alive, the second would open before the first had saved
    // anything.
    FwdEditorHostDlg first;
    EXPECT_TRUE(first.editor.FeatureCategory()->IsExpanded()) << "first editor of the run";
    first.Grid().Collapse(first.editor.FeatureCategory());
  }
  {
    // Opens collapsed as the first left it, then goes the other way, so the third editor shows
    // that an expansion is carried over just as a collapse is.
    FwdEditorHostDlg second;
    EXPECT_FALSE(second.editor.FeatureCategory()->IsExpanded());
    second.Grid().Expand(second.editor.FeatureCategory());
  }
  FwdEditorHostDlg third;
  EXPECT_TRUE(third.editor.FeatureCategory()->IsExpanded());
}

TEST_F(FwdEditorTest, VerbsCollapseAndExpandEveryRow) {
  FwdEditorHostDlg dlg;
  // TLS, a context field and two templates give the grid rows on several levels, so the verbs have
  // to reach more than the top categories.
  dlg.editor.Load(brd_test::J(R"({"kind":"FS","name":"n","context":{"fields":[
      {"field":"f","value":"{MESSAGE}"}]},"exp":{"server":"h","protocol":"TLS","format_type":0,
      "formatters":[{"filter":"{SEVERITY} < 3","format":"a"},{"filter":"","format":"b"}]}})"));
  CPGGrid& grid = dlg.Grid();
  dlg.editor.OnVerb(CFPGFwd::kCollapseAll);
  // The iterator visits visible rows. After collapsing everything, those left must hang directly
  // below the root, so a deeper row still showing means some parent stayed open.
  for (wxPropertyGridIterator it = grid.GetIterator(wxPG_ITERATE_VISIBLE); !it.AtEnd(); ++it)
    EXPECT_EQ((*it)->GetParent(), grid.GetRoot()) << FromWx((*it)->GetLabel());
  EXPECT_FALSE(dlg.editor.FeatureCategory()->IsExpanded());

  dlg.editor.OnVerb(CFPGFwd::kExpandAll);
  int rows = 0;
  for (wxPropertyGridIterator it = grid.GetIterator(wxPG_ITERATE_VISIBLE); !it.AtEnd(); ++it) {
    ++rows;
    // Rows without children have no expanded state worth checking, so they are counted but skipped
    // here.
    if ((*it)->GetChildCount() > 0) {
      EXPECT_TRUE((*it)->IsExpanded()) << FromWx((*it)->GetLabel());
    }
  }
  EXPECT_TRUE(dlg.Exp().FormattersItem()->PartItem(0)->IsVisible());
  EXPECT_TRUE(dlg.editor.DescriptionItem()->IsVisible());
  // Guards the loop above: with few visible rows its checks would pass without having looked at
  // much.
  EXPECT_GT(rows, 20);
}

TEST_F(FwdEditorTest, ProtocolRowStaysExpanded) {
  FwdEditorHostDlg dlg;
  dlg.editor.Load(brd_test::J(R"({"kind":"FS","name":"n","exp":{"protocol":"TCP"}})"));
  wxPGProperty* protocol = dlg.Exp().ProtocolItem();
  // As a click on its button does: the grid collapses it and tells its owner.
  dlg.Grid().Collapse(protocol);
  // The event is built by hand, with the manager as its sender, and ProcessWindowEvent hands it to
  // the editor's handler straight away.
  wxPropertyGridEvent collapsed(wxEVT_PG_ITEM_COLLAPSED, dlg.editor.GridManager()->GetId());
  collapsed.SetProperty(protocol);
  collapsed.SetEventObject(dlg.editor.GridManager());
  dlg.editor.GridManager()->ProcessWindowEvent(collapsed);
  // The row need not be open again when the handler returns, so the event loop runs until it is.
  EXPECT_TRUE(brd_test::RunLoopUntil([&] { return protocol->IsExpanded(); }, 20000));
}

// Rows such as the description and the stream mode are children of other rows, and a property grid
// can rebuild a parent's value from its children. The test edits the children and then checks that
// the name is still "n" and the protocol still TLS.
TEST_F(FwdEditorTest, ChildRowEditsKeepTheirParentsValues) {
  FwdEditorHostDlg dlg;
  dlg.editor.Load(brd_test::J(R"({"kind":"FS","name":"n","exp":{"server":"h"}})"));
  CPGCExprtSyslog& exp = dlg.Exp();
  ASSERT_TRUE(dlg.Choose(exp.ProtocolItem(), 3));
  ASSERT_TRUE(dlg.Choose(exp.StreamItem(), sets::kStreamLf));
  ASSERT_TRUE(dlg.Type(dlg.editor.DescriptionItem(), "nested under the name"));
  ASSERT_TRUE(dlg.Choose(exp.TlsVersionItem(), 13));
  // The row takes the entry and limits it, so the choice counts as accepted and 60000 is what gets
  // saved.
  ASSERT_TRUE(dlg.Choose(exp.TimeoutItem(), 90000));
  const json::value saved = dlg.editor.GetCfg(true);
  EXPECT_EQ(saved.at("name"), "n");
  EXPECT_EQ(saved.at("description"), "nested under the name");
  EXPECT_EQ(saved.at_pointer("/exp/protocol"), "TLS");
  EXPECT_EQ(saved.at_pointer("/exp/octet_count"), false);
  EXPECT_EQ(saved.at_pointer("/exp/separator"), "\n");
  EXPECT_EQ(saved.at_pointer("/exp/tls/version"), 13);
  EXPECT_EQ(saved.at_pointer("/exp/tls/timeout"), 60000) << "the row's range";
}

TEST_F(FwdEditorTest, EditorMayGoBeforeItsWindow) {
  wxDialog host(nullptr, wxID_ANY, "Editor Gone");
  // Held by pointer so that it can be destroyed while the host window lives on; in the other tests
  // the dialog owns the editor and both go together.
  auto editor = std::make_unique<CFPGFwdSyslog>();
  editor->Create(wxRect(0, 0, 500, 500), &host);
  // The manager and its rows belong to the window, not to the editor. These pointers are taken now
  // because the editor can't be asked for them after the reset, and they stay valid as long as the
  // host does.
  CPGGridManager* manager = editor->GridManager();
  wxPGProperty* protocol = editor->ExporterCategory()->ProtocolItem();
  manager->GetGrid()->Collapse(editor->FeatureCategory());
  editor.reset();
  // Entry 0 is the Feature category, collapsed just before. The state was written by the editor's
  // destruction, not by that of the window, which still exists.
  EXPECT_FALSE(sets::TrackedCategoryStartsExpanded(0)) << "saved when the editor went";
  // Events of the window that stays call nothing of the editor.
  manager->GetGrid()->Collapse(protocol);
  wxPropertyGridEvent collapsed(wxEVT_PG_ITEM_COLLAPSED, manager->GetId());
  collapsed.SetProperty(protocol);
  collapsed.SetEventObject(manager);
  manager->ProcessWindowEvent(collapsed);
  wxPropertyGridEvent unselected(wxEVT_PG_SELECTED, manager->GetId());
  unselected.SetEventObject(manager);
  manager->ProcessWindowEvent(unselected);
  // Runs whatever the events above may have queued, so a delayed call into the destroyed editor
  // would happen here, inside the test.
  wxTheApp->ProcessPendingEvents();
  // A living editor would have opened the row again. It stays collapsed, which shows that no
  // handler of the editor ran.
  EXPECT_FALSE(protocol->IsExpanded());
}

TEST_F(FwdEditorTest, EditorOnScreen) {
  FwdEditorHostDlg dlg;
  // TLS with verification on brings up the stream, TLS and CA rows, so the picture covers the rows
  // that a default document hides.
  dlg.editor.Load(brd_test::J(R"({"kind":"FS","name":"to central","description":"all warnings",
      "active":true,"exp":{"server":"logs.example.net","port":6514,"protocol":"TLS",
      "format_type":1,"tls":{"verify_peer":true,"timeout":5000}}})"));
  dlg.Show();
  const fs::path shot = brd_test::DrawnScreenshot(dlg, "feature_syslog_editor");
  EXPECT_FALSE(shot.empty());
}

// ---- passwords ----

// The key password typed with real key presses into a TLS forwarder reaches no file of the data
// folder in clear: at Apply it is stored as a secret, the box says so, and the feature's file
// keeps the reference, which reads back what was typed.
// Locally the console stores the secret and the feature itself, remotely through the server's
// API; the files are the server's in both.
void TypedKeyPasswordGoesToASecretAndTheFileHoldsItsReference() {
  const std::string typed = "certpw-9";  // the key simulator types no capitals
  CServerFeatureDlg<CFPGFwdSyslog> dlg(nullptr, -1, false);
  // Complete except for the password, so that Apply is not refused by the checks. The space in the
  // name matters: the secret is named after the feature and turns it into an underscore,
  // PWD_SYSLOG_relay_tls.
  dlg.m_document = brd_test::J(R"({"kind":"FS","name":"relay tls","active":false,
      "exp":{"server":"127.0.0.1","protocol":"TLS","port":6514}})");
  bool typed_in = false;
  int code = wxID_NONE;
  std::vector<brd_test::DialogAnswerer::Shown> shown;
  {
    // Called for each modal dialog. Message boxes are closed with OK; for the feature dialog it
    // arranges the typing for when the window is shown and returns wxID_NONE, which leaves it open
    // to be worked with.
    brd_test::DialogAnswerer answers([&](wxDialog& dialog) -> int {
      if (&dialog != &dlg) return wxID_OK;
      brd_test::WhenShown(dlg, [&] {
        // The dialog hands out the editor by a more general type. The cast holds because the
        // dialog was created for CFPGFwdSyslog.
        auto& editor = static_cast<CFPGFwdSyslog&>(dlg.Editor());
        CPGIWithSecrets& row = *editor.ExporterCategory()->KeyPasswordItem();
        editor.Grid()->EnsureVisible(&row);
        const brd_test::TypedPassword keys = brd_test::TypePassword(*editor.Grid(), row, typed);
        typed_in = keys.opened && keys.value == ToWx(typed);
        brd_test::ClickOnScreen(dlg.ApplyButton());
        // A successful Apply closes the dialog. If it is still modal after the wait, it is ended
        // with wxID_ABORT, so DoModal returns and the check of the code fails instead of the test
        // hanging.
        brd_test::YieldUntil([&dlg] { return !dlg.IsModal(); });
        if (dlg.IsModal()) dlg.EndModal(wxID_ABORT);
      });
      return wxID_NONE;
    });
    code = dlg.DoModal();
    // Copied out before the answerer goes out of scope, since the boxes are examined after the
    // block.
    shown = answers.ShownDialogs();
  }
  ASSERT_TRUE(typed_in) << "the key password row did not take the keys";
  ASSERT_EQ(code, wxID_OK);
  bool told = false;
  // Other boxes may have appeared too, so it is enough that one of them carries this message.
  for (const auto& box : shown)
    told = told ||
           box.message == "The password was saved to Secret Strings as PWD_SYSLOG_relay_tls.";
  EXPECT_TRUE(told);
  const fs::path file = core::FeatureFile(core::GetFeatureConfigsDir(false), dlg.FeatureId());
  ASSERT_TRUE(fs::is_regular_file(file)) << file;
  const json::value stored = json::parse(brd_test::ReadText(file));
  // Both halves are needed: the file holds the reference, and the reference resolves to the typed
  // text. Either alone would pass with the password lost or with a reference to nothing.
  EXPECT_EQ(stored.at_pointer("/exp/tls/private_key_pwd"), "%PWD_SYSLOG_relay_tls%");
  EXPECT_EQ(core::ReadSecret("%PWD_SYSLOG_relay_tls%"), typed);
  // Searches the data folder and its subfolders, not just the feature's file, because a copy in a
  // log or a backup would reveal the password as well. Files above 4 MiB are skipped.
  for (const auto& entry : fs::recursive_directory_iterator(brd_test::DataDir())) {
    if (!entry.is_regular_file() || entry.file_size() > 4 * 1024 * 1024) continue;
    EXPECT_EQ(brd_test::ReadText(entry.path()).find(typed), std::string::npos) << entry.path();
  }
}

TEST_F(FwdEditorTest, LocalTypedKeyPasswordGoesToASecretAndTheFileHoldsItsReference) {
  StartLocal();
  // A fatal failure inside a helper returns from that helper only. Without this check the test
  // would carry on with a console that never started.
  ASSERT_FALSE(HasFatalFailure());
  TypedKeyPasswordGoesToASecretAndTheFileHoldsItsReference();
}

TEST_F(FwdEditorTest, RemoteTypedKeyPasswordGoesToASecretAndTheFileHoldsItsReference) {
  Start();
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  TypedKeyPasswordGoesToASecretAndTheFileHoldsItsReference();
}

// ---- end to end ----

// The editor's document for a forwarder to 127.0.0.1:`port`, saved with validation.
json::value FwdSavedDocument(const std::string& name, long protocol, std::uint16_t port) {
  FwdEditorHostDlg dlg;
  // Starts from a nearly empty document and fills the rest through the rows, so what the server
  // later runs is what a user's edits would produce.
  dlg.editor.Load(brd_test::J(R"({"kind":"FS","active":true,"suspended":false})"));
  // EXPECT and not ASSERT, because an ASSERT can't be used in a function that returns a value.
  EXPECT_TRUE(dlg.Type(dlg.editor.NameItem(), name));
  EXPECT_TRUE(dlg.Type(dlg.Exp().ServerItem(), "127.0.0.1"));
  EXPECT_TRUE(dlg.Choose(dlg.Exp().ProtocolItem(), protocol));
  EXPECT_TRUE(dlg.Choose(dlg.Exp().PortItem(), port));
  EXPECT_TRUE(dlg.Choose(dlg.Exp().FormatTypeItem(), 0));
  // The fixed "<14>fwd " in front marks a message as having passed through this template, which a
  // search for the marker alone would not prove.
  EXPECT_TRUE(dlg.Type(dlg.Exp().FormattersItem()->SingleItem(), "<14>fwd {MESSAGE}"));
  EXPECT_TRUE(dlg.Choose(dlg.editor.ActiveItem(), 1));
  return dlg.editor.GetCfg(true);
}

// Shares the sending loop between the tests that run the real programs.
class FwdEndToEndTest : public FwdEditorTest {
 protected:
  // Sends `logger` messages to the collector's UDP listener until `received` sees one: the
  // feature starts at the time it is loaded, so what came before it is not forwarded.
  bool SendUntilForwarded(std::uint16_t collector_udp, const std::string& marker,
                          const std::function<bool()>& received) {
    // Each round sends one message and waits up to 1.5 seconds for it, so within 60 seconds there
    // are at most about 40 tries. The peer may therefore receive the marker several times, and the
    // callers search for it rather than compare whole outputs.
    return brd_test::WaitUntil(
        [&] {
          brd_test::RunTool({"logger", "--udp", "-n", "127.0.0.1", "-P",
                             std::to_string(collector_udp), "-p", "user.warning", marker});
          return brd_test::WaitUntil(received, 1500ms);
        },
        60s);
  }
};

TEST_F(FwdEndToEndTest, LocalUdpForwarderReachesSocat) {
  const std::uint16_t collector_udp = brd_test::FreeLoopbackPort();
  const std::uint16_t target = brd_test::FreeLoopbackPort();
  // Both ports are UDP and were picked one after the other, so they could turn out the same; the
  // collector and socat would then compete for it.
  ASSERT_TRUE(collector_udp != 0 && target != 0 && collector_udp != target);
  const fs::path out = brd_test::TestRoot() / "socat-udp.out";
  // With -u socat copies one way, from the UDP port to its standard output, which ConsoleRun
  // writes to the file. It is started before the forwarder exists, so the first datagram already
  // has a receiver.
  brd_test::ConsoleRun peer("/usr/bin/env", out, brd_test::ConsoleRun::Input::Pipe,
                            {"socat", "-u", "UDP-RECV:" + std::to_string(target), "STDOUT"});
  ASSERT_TRUE(peer.Started());

  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  brd_test::TwoPrograms programs(BRD_SERVER_PROGRAM, BRD_COLLECTOR_PROGRAM);
  programs.StartCollector(
      brd_test::TwoPrograms::CollectorConfig(brd_test::TwoPrograms::UdpEntry(collector_udp)));
  // UDP gives the sender no sign that nobody listens, so messages sent before the collector is
  // ready would just vanish.
  programs.WaitListener("UDP/127.0.0.1/" + std::to_string(collector_udp));
  ASSERT_FALSE(HasFatalFailure());

  auto id = App().GetInterface<IServerFeatures>().AddFeature(
      FwdSavedDocument("to socat udp", 1, target));
  ASSERT_TRUE(id) << id.error().message();
  // Two searches: the first shows that the template was applied, the second that the text is the
  // one sent by `logger`.
  EXPECT_TRUE(SendUntilForwarded(collector_udp, "fwd-udp-marker", [&] {
    return brd_test::ReadText(out).find("<14>fwd ") != std::string::npos &&
           brd_test::ReadText(out).find("fwd-udp-marker") != std::string::npos;
  })) << brd_test::ReadText(out);
}

TEST_F(FwdEndToEndTest, RemoteTcpAndTlsForwardersReachTheirPeers) {
  const std::uint16_t api = brd_test::FreeLoopbackPort();
  const std::uint16_t collector_udp = brd_test::FreeLoopbackPort();
  const std::uint16_t tcp = static_cast<std::uint16_t>(brd_test::FreeTcpPort());
  // Drawn again below until it differs from the TCP port, since both peers listen at the same
  // time. The collector's port needs no such comparison: UDP and TCP ports don't collide.
  std::uint16_t tls = static_cast<std::uint16_t>(brd_test::FreeTcpPort());
  while (tls == tcp) tls = static_cast<std::uint16_t>(brd_test::FreeTcpPort());
  ASSERT_TRUE(api != 0 && collector_udp != 0 && tcp != 0 && tls != 0);
  const brd_test::TestPki& pki = brd_test::GetTestPki();
  ASSERT_TRUE(pki.Ok());

  const fs::path tcp_out = brd_test::TestRoot() / "socat-tcp.out";
  // With "fork" socat goes on accepting after the first connection, so a forwarder that reconnects
  // still finds its peer.
  brd_test::ConsoleRun tcp_peer(
      "/usr/bin/env", tcp_out, brd_test::ConsoleRun::Input::Pipe,
      {"socat", "-u", "TCP-LISTEN:" + std::to_string(tcp) + ",bind=127.0.0.1,reuseaddr,fork",
       "STDOUT"});
  ASSERT_TRUE(tcp_peer.Started());
  const fs::path tls_out = brd_test::TestRoot() / "s_server.out";
  // With -quiet openssl leaves out its session details, so the file holds mainly the received
  // data. The forwarder's document leaves verification off, so the test certificate needs no CA on
  // its side.
  brd_test::ConsoleRun tls_peer(
      "/usr/bin/env", tls_out, brd_test::ConsoleRun::Input::Pipe,
      {"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(tls), "-cert",
       pki.server_cert.string(), "-key", pki.server_key.string(), "-quiet"});
  ASSERT_TRUE(tls_peer.Started());

  brd_test::TwoPrograms programs(BRD_SERVER_PROGRAM, BRD_COLLECTOR_PROGRAM);
  programs.StartServerWithApi(api);
  ASSERT_FALSE(HasFatalFailure());
  programs.StartCollector(
      brd_test::TwoPrograms::CollectorConfig(brd_test::TwoPrograms::UdpEntry(collector_udp)));
  programs.WaitListener("UDP/127.0.0.1/" + std::to_string(collector_udp));
  ASSERT_FALSE(HasFatalFailure());

  Start();
  ConnProps props;
  props.server = "127.0.0.1";
  props.port = api;
  props.username = "admin";
  props.password = "admin-pw";
  {
    // The console asks for the connection in a modal dialog. The answerer fills in the properties
    // and confirms; other boxes get OK. It has to exist before ConnectRemote is called, as that
    // call waits for the dialog.
    brd_test::DialogAnswerer answers([props](wxDialog& dialog) {
      if (auto* connect = dynamic_cast<CConnectRemoteDlg*>(&dialog)) connect->SetProps(props);
      return static_cast<int>(wxID_OK);
    });
    App().ConnectRemote();
  }
  ASSERT_TRUE(Manager().IsRemote());

  IServerFeatures& features = App().GetInterface<IServerFeatures>();
  auto tcp_id = features.AddFeature(FwdSavedDocument("to socat tcp", 2, tcp));
  ASSERT_TRUE(tcp_id) << tcp_id.error().message();
  auto tls_id = features.AddFeature(FwdSavedDocument("to s_server tls", 3, tls));
  ASSERT_TRUE(tls_id) << tls_id.error().message();

  // The two forwarders may become ready at different times. Sending goes on until both outputs
  // have the marker, so the faster one can hold more messages than the other.
  const auto both_received = [&] {
    return brd_test::ReadText(tcp_out).find("fwd-stream-marker") != std::string::npos &&
           brd_test::ReadText(tls_out).find("fwd-stream-marker") != std::string::npos;
  };
  ASSERT_TRUE(SendUntilForwarded(collector_udp, "fwd-stream-marker", both_received))
      << "tcp: " << brd_test::ReadText(tcp_out) << "\ntls: " << brd_test::ReadText(tls_out)
      << "\n" << programs.server->Output();

  // Octet counting: every frame is its length, a space, then the message from "<".
  const std::string framed = brd_test::ReadText(tcp_out);
  // The pattern is tied to the start of the output, so the very first bytes must be a length. For
  // example, "<14>fwd hi" has 10 bytes and is framed as "10 <14>fwd hi".
  EXPECT_TRUE(std::regex_search(framed, std::regex("^[1-9][0-9]* <14>fwd ")))
      << brd_test::RunTool({"od", "-c", tcp_out.string()}).out;
  // od -c prints each byte four columns wide. The space after the length takes four blanks and "<"
  // is padded with three, so a digit, seven blanks and "<" prove that exactly one space stands
  // between the length and the message.
  const std::string dump = brd_test::RunTool({"od", "-c", tcp_out.string()}).out;
  EXPECT_TRUE(std::regex_search(dump, std::regex(R"(\d {7}<   1   4   >)"))) << dump;
  // Not tied to the start, unlike the TCP check. Excluding line breaks keeps the length, the
  // prefix and the marker within one line of output.
  EXPECT_TRUE(std::regex_search(brd_test::ReadText(tls_out),
                                std::regex("[1-9][0-9]* <14>fwd [^\\n]*fwd-stream-marker")))
      << brd_test::ReadText(tls_out);
  // Ends the console's session while the server still runs; `programs` is destroyed only when the
  // test returns.
  App().Session().Detach();
}

}  // namespace
