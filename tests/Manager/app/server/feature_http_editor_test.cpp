// The HTTP request feature editor in a small window of its own under Xvfb: the endpoint row
// with the server's names, a deleted one and none at all, the checks of a save, the key order
// written, another kind left alone, the editor on screen, and a document saved by the editor
// run by the real Brd7Server, posting what the real Brd7Collector received from `logger` to a
// recording HTTP peer named by an endpoint of server.config.json.

#include "Manager/app/server/feature_http_editor.h"

#include <gtest/gtest.h>
#include <wx/dialog.h>
#include <wx/propgrid/propgrid.h>
#include <wx/sizer.h>

#include <boost/json.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "Manager/Settings/feature_editor_rules.h"
#include "Manager/Settings/sets_page.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/grid/expression_items.h"
#include "Manager/app/grid/multipart_items.h"
#include "Manager/shell/expression_editors.h"
#include "Manager/shell/interfaces.h"
#include "tests/Manager/app/console_session_fixture.h"
#include "tests/Manager/app/server/feature_editor_fixture.h"
#include "tests/Manager/app/ui_test_util.h"
#include "tests/support/files.h"
#include "tests/support/http_recorder.h"
#include "tests/support/json_text.h"
#include "tests/support/processes.h"
#include "tests/support/run_tool.h"
#include "tests/support/two_programs.h"
#include "tests/support/udp_peer.h"
#include "tests/support/wx_dialogs.h"
#include "tests/support/wx_test.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;
using brd_test::App;
using brd_test::DisplayedText;
using brd_test::CheckedSaveError;

// Hosts the HTTP editor with a list of endpoint names chosen by the test. The editor is a member
// of the base class, so the list goes in through the callback handed to the base constructor,
// which swaps the editor's name source.
class HttpEditorHostDlg final : public brd_test::FeatureEditorHostDlg<CFPGFwdHttp> {
 public:
  // `endpoints`: the server's endpoint names; unset: the console's server.
  explicit HttpEditorHostDlg(const console::Names* endpoints)
      : FeatureEditorHostDlg("Send HTTP Requests", wxSize(640, 560), wxSize(700, 640),
                             [endpoints](CFPGFwdHttp& editor) {
                               // A null pointer leaves the editor's own name source in place, so
                               // the names are asked of whatever server the console session has.
                               if (endpoints == nullptr) return;
                               // The inner lambda keeps its own copy, so a later request for the
                               // names does not go back to the caller's pointer.
                               const console::Names names = *endpoints;
                               editor.m_endpointNames = [names] {
                                 return console::Result<console::Names>(names);
                               };
                             }) {}
};

class HttpEditorTest : public brd_test::FeatureEditorTest {};

// Each case loads a document naming one endpoint against a given list, then checks the row and the
// save. A name missing from the list is not carried along: "C" against A and B shows the
// placeholder, and a save without validation writes "" instead of "C".
TEST_F(HttpEditorTest, EndpointChosenByName) {
  const console::Names ab{"A", "B"};
  const console::Names none;
  struct Case {
    const char* name;
    const console::Names* endpoints;
    const char* endpoint;   // in the loaded document
    const char* shown;
    // Expected only when the list itself is empty; a deleted or unset endpoint is reported at save
    // time, not by colour.
    bool red;
    const char* error;      // of a save with validation; "" none
    // A warning is a message box and the save still yields a document, whereas an error yields
    // none.
    bool warns;
    const char* saved;      // "exp/endpoint" of a save (without validation when it fails)
  };
  const Case cases[] = {
      {"B of A and B", &ab, "B", "B", false, "", false, "B"},
      {"deleted C", &ab, "C", "<select endpoint>", false,
       "Please choose an existing HTTP endpoint or create a new one.", false, ""},
      {"none chosen", &ab, "", "<select endpoint>", false,
       "Please choose an existing HTTP endpoint or create a new one.", false, ""},
      {"no endpoints", &none, "B", "No HTTP endpoints", true, "", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpEditorHostDlg dlg(c.endpoints);
    // The endpoint is pasted into the JSON text without escaping, so a case's name must not
    // contain quotes or backslashes.
    dlg.editor.Load(json::parse(std::string(R"({"kind":"SH","name":"n","exp":{"endpoint":")") +
                                c.endpoint + R"(","resource":"","body":[{"filter":"",)"
                                             R"("format":"{MESSAGE}"}]}})"));
    CPGIHttpEndpoint* row = dlg.Exp().EndpointItem();
    EXPECT_EQ(DisplayedText(row), c.shown);
    EXPECT_EQ(GetValueColour(*row) == console::kColourRed, c.red);
    // The row is locked according to the list, not the loaded value: with no names there is
    // nothing to pick, even though the document says "B".
    EXPECT_EQ(row->HasFlag(wxPG_PROP_READONLY) != 0, c.endpoints->empty());
    json::value saved;
    // A refused save returns no document, so the error is checked first and the document is then
    // taken with validation off to see what the row holds.
    if (*c.error != '\0') {
      const CSetsError error = CheckedSaveError(dlg.editor);
      EXPECT_EQ(error.message, c.error);
      // The error carries an item key; looking it up must lead back to the endpoint row, the one
      // the user has to correct.
      EXPECT_EQ(dlg.editor.ItemByKey(error.item), row);
      saved = dlg.editor.GetCfg(false);
    } else if (c.warns) {
      std::string caption;
      std::string text;
      // The box is modal and would wait for an answer, so the save runs inside wxTEST_DIALOG,
      // which answers OK and fails the test if the box never comes.
      wxTEST_DIALOG(saved = dlg.editor.GetCfg(true),
                    brd_test::ExpectMessageBox(wxID_OK, &caption, &text));
      EXPECT_EQ(caption, "Configuration Warning");
      EXPECT_EQ(text, "No HTTP requests will be sent because no HTTP endpoint is selected. Please "
                      "create an HTTP endpoint: Main Toolbar > Server > Server Configuration...");
    } else {
      saved = dlg.editor.GetCfg(true);
    }
    EXPECT_EQ(saved.at_pointer("/exp/endpoint"), c.saved);
    EXPECT_EQ(saved.at_pointer("/exp/resource"), "");
  }
}

// Two failures must look the same as an empty list: the default source with no session behind it,
// and a source that returns an error.
TEST_F(HttpEditorTest, FailedEndpointListShowsNone) {
  HttpEditorHostDlg dlg(nullptr);  // no console: no server to ask
  EXPECT_EQ(DisplayedText(dlg.Exp().EndpointItem()), "No HTTP endpoints");
  // Built by hand because the host class can only supply a list or keep the default source, never
  // an error. The sources are set before Create, after which the row already shows the outcome.
  CFPGFwdHttp failing;
  failing.m_endpointNames = [] {
    return console::Result<console::Names>(
        boost::system::errc::make_error_code(boost::system::errc::invalid_argument));
  };
  // The other two sources are borrowed from the hosted editor, so the endpoint list is the only
  // one replaced by a failure.
  failing.m_collectionNames = dlg.editor.m_collectionNames;
  failing.m_groupSource = dlg.editor.m_groupSource;
  wxDialog host(nullptr, wxID_ANY, "Failing");
  failing.Create(wxRect(0, 0, 500, 500), &host);
  EXPECT_EQ(DisplayedText(failing.ExporterCategory()->EndpointItem()), "No HTTP endpoints");
}

TEST_F(HttpEditorTest, SaveWritesKeysInOrderAndLeavesOtherKinds) {
  const console::Names ab{"A", "B"};
  HttpEditorHostDlg dlg(&ab);
  // Stays in scope to the end of the test, covering the load of the foreign kind and both saves,
  // none of which may open a box.
  brd_test::GtestModalHook no_box;
  dlg.editor.Load(brd_test::J(R"({"kind":"WF","name":"files","destination_files":{}})"));
  EXPECT_EQ(DisplayedText(dlg.editor.NameItem()), "") << "another kind: nothing, and no question";
  EXPECT_EQ(dlg.editor.GetCfg(false).at("kind"), "SH") << "no throw without validation";

  // The "fwd" numbers 1, 2 and 3 differ on purpose from what the save writes, so the check below
  // can tell fixed values from loaded ones.
  dlg.editor.Load(brd_test::J(R"({"kind":"SH","name":"hook","suspended":false,
      "fwd":{"heartbeat":1,"retry_after":2,"pause_after":3},
      "exp":{"endpoint":"A","resource":"/api/{SEVERITY_NUM}",
             "body":[{"filter":"{SEVERITY} < 3","format":"urgent {MESSAGE}"},
                     {"filter":"","format":"{MESSAGE}"}]}})"));
  const json::value saved = dlg.editor.GetCfg(true);
  EXPECT_EQ(saved.at("fwd"), brd_test::J(R"({"heartbeat":5,"retry_after":30,"pause_after":600})"));
  EXPECT_EQ(saved.at_pointer("/exp/resource"), "/api/{SEVERITY_NUM}");
  EXPECT_EQ(saved.at_pointer("/exp/body/0/format"), "urgent {MESSAGE}");
  // Boost.JSON compares objects without regard to member order, so the order is read from the
  // written text by jq, whose keys_unsorted keeps it as it stands in the file.
  const fs::path file = brd_test::TestRoot() / "http-feature.json";
  brd_test::WriteText(file, json::serialize(saved));
  const brd_test::ToolResult keys = brd_test::RunTool(
      {"jq", "-c", "[(.exp|keys_unsorted), (.exp.body[1]|keys_unsorted)]", file.string()});
  ASSERT_EQ(keys.exit_code, 0);
  EXPECT_EQ(keys.out, "[[\"endpoint\",\"resource\",\"body\"],[\"filter\",\"format\"]]\n");
}

TEST_F(HttpEditorTest, EditorOnScreen) {
  const console::Names ab{"alerts-hook", "ticketing"};
  HttpEditorHostDlg dlg(&ab);
  // The body format is itself JSON, with its quotes escaped once for the document, so the row
  // displays plain quotes.
  dlg.editor.Load(brd_test::J(R"({"kind":"SH","name":"tickets","active":true,
      "exp":{"endpoint":"ticketing","resource":"/api/send-message/{SEVERITY_NUM}",
             "body":[{"filter":"","format":"{\"text\":\"{MESSAGE}\"}"}]}})"));
  dlg.Show();
  const fs::path shot = brd_test::DrawnScreenshot(dlg, "feature_http_editor");
  EXPECT_FALSE(shot.empty());
}

// The recorder starts first because its address goes into the server configuration, and the
// collector must be listening before anything is sent. The feature is then added through the
// console's interface.
TEST_F(HttpEditorTest, LocalHttpFeaturePostsToTheEndpoint) {
  brd_test::HttpRecorder peer;
  ASSERT_NE(peer.Port(), 0);
  const std::uint16_t collector_udp = brd_test::FreeLoopbackPort();
  ASSERT_NE(collector_udp, 0);
  StartLocal(R"({"http_endpoints":[{"name":"recorder","server":")" + peer.Url() +
             R"(/","authentication":0,"content_type":"text/plain"}]})");
  // A fatal assertion inside a helper only leaves that helper, so the test has to stop itself
  // here.
  ASSERT_FALSE(HasFatalFailure());
  brd_test::TwoPrograms programs(BRD_SERVER_PROGRAM, BRD_COLLECTOR_PROGRAM);
  programs.StartCollector(
      brd_test::TwoPrograms::CollectorConfig(brd_test::TwoPrograms::UdpEntry(collector_udp)));
  // A UDP datagram sent before the port is bound is simply lost.
  programs.WaitListener("UDP/127.0.0.1/" + std::to_string(collector_udp));
  ASSERT_FALSE(HasFatalFailure());

  json::value document;
  {
    HttpEditorHostDlg dlg(nullptr);  // the names from the running server
    // The placeholder, rather than "No HTTP endpoints", shows that the server's list arrived
    // before any document was loaded.
    ASSERT_EQ(DisplayedText(dlg.Exp().EndpointItem()), "<select endpoint>");
    dlg.editor.Load(brd_test::J(R"({"kind":"SH","active":true,"suspended":false,"name":"hook",
        "exp":{"endpoint":"recorder","resource":"/hook/{SEVERITY_NUM}",
               "body":[{"filter":"","format":"got {MESSAGE}"}]}})"));
    ASSERT_EQ(DisplayedText(dlg.Exp().EndpointItem()), "recorder");
    document = dlg.editor.GetCfg(true);
  }
  auto id = App().GetInterface<IServerFeatures>().AddFeature(document);
  ASSERT_TRUE(id) << id.error().message();

  const auto posted = [&] {
    for (const brd_test::RecordedRequest& r : peer.Requests()) {
      if (r.body.find("http-marker") != std::string::npos) return true;
    }
    return false;
  };
  // Each round sends a fresh message and watches the recorder for 1.5 seconds, for up to a minute,
  // because a message sent before the whole chain is ready may never be posted. Several marked
  // requests can therefore arrive.
  ASSERT_TRUE(brd_test::WaitUntil(
      [&] {
        brd_test::RunTool({"logger", "--udp", "-n", "127.0.0.1", "-P",
                           std::to_string(collector_udp), "-p", "user.warning", "http-marker"});
        return brd_test::WaitUntil(posted, 1500ms);
      },
      60s));
  // Only the first marked request is examined. The priority user.warning has syslog severity 4, so
  // "/hook/{SEVERITY_NUM}" becomes "/hook/4".
  for (const brd_test::RecordedRequest& r : peer.Requests()) {
    if (r.body.find("http-marker") == std::string::npos) continue;
    EXPECT_EQ(r.target, "/hook/4");
    // With a start position of 0, rfind can match only at the beginning, which makes this a prefix
    // test.
    EXPECT_EQ(r.body.rfind("got ", 0), 0u) << r.body;
    break;
  }
}

}  // namespace
