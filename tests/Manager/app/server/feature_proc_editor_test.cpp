// The program feature editor in a small window of its own under Xvfb: the success exit check,
// the account text both ways, the fixed timeout and domain, the key order, another kind left
// alone, browse buttons only in local mode, the editor on screen, and a document saved by the
// editor run by the real Brd7Server: a /bin/sh script that appends its arguments to a file for
// what the real Brd7Collector received from `logger`.

#include "Manager/app/server/feature_proc_editor.h"

#include <gtest/gtest.h>
#include <wx/dialog.h>
#include <wx/propgrid/propgrid.h>
#include <wx/sizer.h>

#include <boost/json.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "Manager/Settings/feature_editor_rules.h"
#include "Manager/Settings/sets_page.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/grid/multipart_items.h"
#include "Manager/app/grid/value_items.h"
#include "Manager/app/server/server_feature_dlg.h"
#include "Manager/shell/interfaces.h"
#include "core/core_common.h"
#include "core/secret_refs.h"
#include "server/feature_files.h"
#include "tests/Manager/app/console_session_fixture.h"
#include "tests/Manager/app/server/feature_editor_fixture.h"
#include "tests/support/data_root.h"
#include "tests/support/files.h"
#include "tests/support/json_text.h"
#include "tests/support/processes.h"
#include "tests/support/run_tool.h"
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
using brd_test::DisplayedText;
using brd_test::CheckedSaveError;

// Hosts the program editor. No data source needs replacing here, so the constructor passes just
// the title and sizes; the tests reach rows and type into them through members of the base class.
class ProcEditorHostDlg final : public brd_test::FeatureEditorHostDlg<CFPGFwdProc> {
 public:
  ProcEditorHostDlg()
      : FeatureEditorHostDlg("Execute Program/Script", wxSize(640, 560), wxSize(700, 640)) {}
};

// Tells whether a path row offers a browse button by asking the file or folder item for its row
// buttons. Any other kind of row, or null, records a test failure as well as returning false, so a
// caller that expects false cannot pass by mistake.
bool ProcHasBrowse(wxPGProperty* row) {
  if (auto* file = dynamic_cast<CPropertyGridItemFile*>(row))
    return !file->GetRowButtons().empty();
  if (auto* folder = dynamic_cast<CPropertyGridItemFolder*>(row))
    return !folder->GetRowButtons().empty();
  ADD_FAILURE() << "not a path row";
  return false;
}

class ProcEditorTest : public brd_test::FeatureEditorTest {};

TEST_F(ProcEditorTest, SuccessExitCheckedAsTheExporterTakesIt) {
  struct Case {
    const char* typed;
    bool accepted;
  };
  // The accepted numbers are those of an unsigned 32-bit value: 4294967295 is the largest and
  // 4294967296 is one too many. Outer spaces are tolerated and blank text means any exit code,
  // while signs, hexadecimal and a space between digits are refused.
  const Case cases[] = {
      {" 0 ", true},         {"4294967295", true}, {"", true},    {"   ", true},
      {"4294967296", false}, {"-1", false},        {"+1", false}, {"0x10", false},
      {"1 2", false},
  };
  ProcEditorHostDlg dlg;
  // A file path is loaded because an empty one is reported first and would hide the exit code
  // error. The same dialog serves all the cases, each typing over the last.
  dlg.editor.Load(brd_test::J(R"({"kind":"EC","name":"p","exp":{"file":"/bin/true"}})"));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.typed + "\"");
    ASSERT_TRUE(dlg.Type(dlg.Exp().SuccessExitItem(), c.typed));
    // An accepted save comes back as an error with an empty message, so both outcomes can be read
    // from one object.
    const CSetsError error = CheckedSaveError(dlg.editor);
    if (c.accepted) {
      EXPECT_EQ(error.message, "");
      // The check ignores outer spaces but the document keeps them: " 0 " is saved as " 0 ", not
      // "0".
      EXPECT_EQ(dlg.editor.GetCfg(true).at_pointer("/exp/success_exit"), c.typed)
          << "stored as typed";
    } else {
      EXPECT_EQ(error.message, "Enter a number, or leave empty to accept any exit code.");
      EXPECT_EQ(dlg.editor.ItemByKey(error.item), dlg.Exp().SuccessExitItem());
    }
  }
  // An empty file comes first.
  ASSERT_TRUE(dlg.Type(dlg.Exp().FileItem(), ""));
  // The last case left "1 2" in the exit code row, so two rows are wrong at this point; getting
  // the file error proves which check runs first.
  const CSetsError error = CheckedSaveError(dlg.editor);
  EXPECT_EQ(error.message, "Please enter a file path.");
  EXPECT_EQ(dlg.editor.ItemByKey(error.item), dlg.Exp().FileItem());
}

// A plain name is joined with its domain as CORP\admin, a name containing "@" is shown without the
// separate domain, and the domain "." is dropped. The save writes the shown text as the username
// and leaves the domain empty.
TEST_F(ProcEditorTest, AccountShownJoinedAndWrittenWithoutDomain) {
  struct Case {
    const char* username;
    const char* domain;
    const char* shown;
  };
  const Case cases[] = {
      {"admin", "CORP", "CORP\\admin"},
      {"user@domain", "CORP", "user@domain"},
      {"admin", ".", "admin"},
  };
  ProcEditorHostDlg dlg;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    json::value doc = brd_test::J(R"({"kind":"EC","name":"p","exp":{"file":"/bin/true",
        "timeout":30000}})");
    doc.at("exp").as_object()["username"] = c.username;
    doc.at("exp").as_object()["domain"] = c.domain;
    dlg.editor.Load(doc);
    EXPECT_EQ(DisplayedText(dlg.Exp().UsernameItem()), c.shown);
    const json::value saved = dlg.editor.GetCfg(true);
    EXPECT_EQ(saved.at_pointer("/exp/username"), c.shown);
    EXPECT_EQ(saved.at_pointer("/exp/domain"), "");
    // The loaded timeout was 30000, so 10000 here shows that the save writes a fixed value instead
    // of passing the loaded one through.
    EXPECT_EQ(saved.at_pointer("/exp/timeout"), 10000);
  }
}

TEST_F(ProcEditorTest, SaveWritesKeysInOrderAndLeavesOtherKinds) {
  ProcEditorHostDlg dlg;
  brd_test::GtestModalHook no_box;
  dlg.editor.Load(brd_test::J(R"({"kind":"SH","name":"http"})"));
  EXPECT_EQ(DisplayedText(dlg.editor.NameItem()), "");
  // Only one "fwd" member is given and several "exp" members are missing; the save must still
  // write the complete set. The password is a secret reference and has to come back unexpanded.
  dlg.editor.Load(brd_test::J(R"({"kind":"EC","name":"p","fwd":{"heartbeat":9},
      "exp":{"file":"/bin/true","password":"%RUNPW%",
             "parameters":[{"filter":"","format":"{MESSAGE}"}]}})"));
  const json::value saved = dlg.editor.GetCfg(true);
  EXPECT_EQ(saved.at("fwd"), brd_test::J(R"({"heartbeat":5,"retry_after":30,"pause_after":600})"));
  EXPECT_EQ(saved.at_pointer("/exp/password"), "%RUNPW%");
  const fs::path file = brd_test::TestRoot() / "proc-feature.json";
  brd_test::WriteText(file, json::serialize(saved));
  // jq reads the order from the file's text, since comparing parsed objects would not notice a
  // changed order.
  const brd_test::ToolResult keys = brd_test::RunTool(
      {"jq", "-c", "[(.exp|keys_unsorted), (.exp.parameters[0]|keys_unsorted)]", file.string()});
  ASSERT_EQ(keys.exit_code, 0);
  // The final newline is a separate ordinary literal, because inside a raw string \n would stay
  // two characters.
  EXPECT_EQ(keys.out,
            R"([["file","parameters","work_dir","username","domain","password","success_exit",)"
            R"("timeout"],["filter","format"]])"
            "\n");
}

// The same two path rows are checked first against a remote server, then in local mode, where the
// console and the server share one file system and a picked path means the same to both.
TEST_F(ProcEditorTest, BrowseButtonsOnlyInLocalMode) {
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  {
    // The inner block destroys this dialog before the session it was built under is detached.
    ProcEditorHostDlg remote;
    EXPECT_FALSE(ProcHasBrowse(remote.Exp().FileItem()));
    EXPECT_FALSE(ProcHasBrowse(remote.Exp().WorkDirItem()));
  }
  App().Session().Detach();
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  // A second host is built so that its rows are created under local mode, not carried over from
  // the remote session.
  ProcEditorHostDlg local;
  EXPECT_TRUE(ProcHasBrowse(local.Exp().FileItem()));
  EXPECT_TRUE(ProcHasBrowse(local.Exp().WorkDirItem()));
}

TEST_F(ProcEditorTest, EditorOnScreen) {
  ProcEditorHostDlg dlg;
  dlg.editor.Load(brd_test::J(R"({"kind":"EC","name":"on alert","active":true,
      "exp":{"file":"/usr/local/bin/on-alert","work_dir":"/var/tmp","username":"runner",
             "success_exit":"0","parameters":[{"filter":"","format":"--host {HOST}"}]}})"));
  dlg.Show();
  const fs::path shot = brd_test::DrawnScreenshot(dlg, "feature_proc_editor");
  EXPECT_FALSE(shot.empty());
}

// The password of the account the program runs under, typed as the X server delivers the
// keys, shows as "*" and is edited again in a masked box; the document keeps what was typed.
TEST_F(ProcEditorTest, TypedPasswordIsMasked) {
  Start();
  ASSERT_FALSE(HasFatalFailure());
  ProcEditorHostDlg dlg;
  dlg.editor.Load(brd_test::J(R"({"kind":"EC","name":"on alert","active":true,
      "exp":{"file":"/usr/local/bin/on-alert","username":"runner"}})"));
  dlg.Show();
  bool drawn = false;
  brd_test::WhenShown(dlg, [&] { drawn = true; });
  // Keys sent through the X server reach only a window that is really on screen, so the event loop
  // runs until the dialog has been shown.
  ASSERT_TRUE(brd_test::RunLoopUntil([&] { return drawn; }));
  wxPGProperty& row = *dlg.Exp().PasswordItem();
  const brd_test::TypedPassword typed = brd_test::TypePassword(dlg.Grid(), row, "s3cret");
  ASSERT_TRUE(typed.opened) << "the row did not open for typing";
  // One asterisk stands for each character, so the six characters of "s3cret" show as six.
  EXPECT_EQ(FromWx(typed.shown), "******") << "the typed password shows in clear";
  EXPECT_TRUE(typed.masked_box) << "the password is edited in clear";
  // Masking affects only the drawing; the edit box still holds the real text, otherwise the
  // asterisks would be saved as the password.
  EXPECT_EQ(FromWx(typed.box_text), "s3cret");
  EXPECT_FALSE(brd_test::DrawnScreenshot(dlg, "feature_proc_editor_password").empty());
  // The bare editor returns the typed text. Turning it into a secret reference happens at Create
  // in the surrounding feature dialog, which this host does not have.
  EXPECT_EQ(dlg.editor.GetCfg(false).at_pointer("/exp/password"), "s3cret");
}

// Follows one message from logger through the collector and server to a script run by the feature.
// The script's output file is the only evidence looked at, so the feature is built entirely by
// typing into the editor rows.
TEST_F(ProcEditorTest, LocalProgramFeatureRunsTheScript) {
  const std::uint16_t collector_udp = brd_test::FreeLoopbackPort();
  ASSERT_NE(collector_udp, 0);
  const fs::path out = brd_test::TestRoot() / "proc-args.txt";
  const fs::path script = brd_test::TestRoot() / "append-args.sh";
  // Each run appends one line with its arguments joined by spaces, so repeated messages do not
  // erase earlier evidence. The single quotes keep an output path with spaces in one piece.
  brd_test::WriteText(script, "#!/bin/sh\necho \"$@\" >> '" + out.string() + "'\n");
  // WriteText gives the script its content; the owner's execute bit set here lets it be started by
  // its path.
  fs::permissions(script, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);

  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  brd_test::TwoPrograms programs(BRD_SERVER_PROGRAM, BRD_COLLECTOR_PROGRAM);
  programs.StartCollector(
      brd_test::TwoPrograms::CollectorConfig(brd_test::TwoPrograms::UdpEntry(collector_udp)));
  programs.WaitListener("UDP/127.0.0.1/" + std::to_string(collector_udp));
  ASSERT_FALSE(HasFatalFailure());

  json::value document;
  {
    ProcEditorHostDlg dlg;
    dlg.editor.Load(brd_test::J(R"({"kind":"EC","active":true,"suspended":false})"));
    ASSERT_TRUE(dlg.Type(dlg.editor.NameItem(), "run script"));
    ASSERT_TRUE(dlg.Type(dlg.Exp().FileItem(), script.string()));
    ASSERT_TRUE(dlg.Type(dlg.Exp().WorkDirItem(), brd_test::TestRoot().string()));
    // The padded value is used on purpose: the editor stores the spaces, so the running server
    // receives " 0 " as the expected exit code.
    ASSERT_TRUE(dlg.Type(dlg.Exp().SuccessExitItem(), " 0 "));
    ASSERT_TRUE(dlg.Type(dlg.Exp().ParametersItem()->SingleItem(), "sev-{SEVERITY_NUM} {MESSAGE}"));
    document = dlg.editor.GetCfg(true);
  }
  auto id = App().GetInterface<IServerFeatures>().AddFeature(document);
  ASSERT_TRUE(id) << id.error().message();

  // The output file does not exist until the script first runs, so its presence is tested before
  // it is read.
  const auto ran = [&] {
    return fs::exists(out) && brd_test::ReadText(out).find("proc-marker") != std::string::npos;
  };
  // A message sent before the feature is in force may go unhandled, so a new one is sent every
  // round, with 1.5 seconds to see its effect and a minute overall.
  ASSERT_TRUE(brd_test::WaitUntil(
      [&] {
        brd_test::RunTool({"logger", "--udp", "-n", "127.0.0.1", "-P",
                           std::to_string(collector_udp), "-p", "user.warning", "proc-marker"});
        return brd_test::WaitUntil(ran, 1500ms);
      },
      60s));
  // The priority user.warning is syslog severity 4, so "sev-{SEVERITY_NUM}" expands to "sev-4";
  // the trailing space marks the end of the number.
  EXPECT_NE(brd_test::ReadText(out).find("sev-4 "), std::string::npos) << brd_test::ReadText(out);
}

// The local console run under a umask that opens new files to every account (as root's
// usually does) writes a program feature's file as the server would, readable by the data
// folder's group only; the run-as password typed with real key presses reaches no file of the
// data folder in clear: at Create it is stored as a secret and the document keeps the
// reference, which reads back what was typed.
TEST_F(ProcEditorTest, LocalFeatureFileIsTheGroupsAndHoldsNoClearPassword) {
  // Set before the local console starts, so that whatever it creates falls under this mask. A file
  // created with the usual 0666 would end up as 644, readable by everyone and not writable by the
  // group.
  const brd_test::ScopedUmask wide(022);
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  const std::string typed = "s3cretpw";
  CServerFeatureDlg<CFPGFwdProc> dlg(nullptr, -1, false);
  dlg.m_document = brd_test::J(R"({"kind":"EC","name":"run as","active":false,
      "exp":{"file":"/bin/true","username":"runner"}})");
  bool typed_in = false;
  int code = wxID_NONE;
  std::vector<brd_test::DialogAnswerer::Shown> shown;
  {
    // Called for each dialog about to open. The feature dialog gets wxID_NONE, so it really opens
    // and is driven by the steps below; any other box, such as the notice about the saved secret,
    // is answered with OK.
    brd_test::DialogAnswerer answers([&](wxDialog& dialog) -> int {
      if (&dialog != &dlg) return wxID_OK;
      brd_test::WhenShown(dlg, [&] {
        auto& editor = static_cast<CFPGFwdProc&>(dlg.Editor());
        const brd_test::TypedPassword keys =
            brd_test::TypePassword(*editor.Grid(), *editor.ExporterCategory()->PasswordItem(),
                                   typed);
        typed_in = keys.opened && keys.value == ToWx(typed);
        brd_test::ClickOnScreen(dlg.ApplyButton());
        // The click is only an event sent to the window, so events are processed until Create has
        // closed the dialog.
        brd_test::YieldUntil([&dlg] { return !dlg.IsModal(); });
        // If Create did not close the dialog, it is ended here with another code, so DoModal
        // returns and the check of the code fails instead of the test hanging.
        if (dlg.IsModal()) dlg.EndModal(wxID_ABORT);
      });
      return wxID_NONE;
    });
    code = dlg.DoModal();
    // The record belongs to the answerer, so it is copied out before the block ends and destroys
    // it.
    shown = answers.ShownDialogs();
  }
  ASSERT_TRUE(typed_in) << "the password row did not take the keys";
  ASSERT_EQ(code, wxID_OK);
  // The secret is named after the feature, with the space turned into an underscore: "run as"
  // gives PWD_PROC_run_as. The notice is searched for among all the boxes, since others may have
  // been shown.
  bool told = false;
  for (const auto& box : shown)
    told = told || box.message == "The password was saved to Secret Strings as PWD_PROC_run_as.";
  EXPECT_TRUE(told);

  const fs::path file = core::FeatureFile(core::GetFeatureConfigsDir(false), dlg.FeatureId());
  ASSERT_TRUE(fs::is_regular_file(file)) << file;
  // Owner and group may read and write and others have no access. The mask alone would not give
  // this, as 022 removes the group's write bit and leaves others able to read.
  EXPECT_EQ(brd_test::ModeText(file), "660");
  const json::value stored = json::parse(brd_test::ReadText(file));
  EXPECT_EQ(stored.at_pointer("/exp/password"), "%PWD_PROC_run_as%");
  // Resolving the reference must return the exact text typed, which shows the secret was stored
  // and not merely removed from the document.
  EXPECT_EQ(core::ReadSecret("%PWD_PROC_run_as%"), typed);
  // Searches the whole data folder, not just the feature file, because a clear copy could equally
  // land in another file. Entries that are not regular files and files above 4 MiB (4194304 bytes)
  // are passed over.
  for (const auto& entry : fs::recursive_directory_iterator(brd_test::DataDir())) {
    if (!entry.is_regular_file() || entry.file_size() > 4 * 1024 * 1024) continue;
    EXPECT_EQ(brd_test::ReadText(entry.path()).find(typed), std::string::npos) << entry.path();
  }
}

}  // namespace
