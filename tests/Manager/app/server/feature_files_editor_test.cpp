// The files feature editor in a small window of its own under Xvfb: the size limit and its
// kilobytes row, the ranges and line endings a save writes, the check order, the warning for a
// feature without message text, the previous-version import question, the browse button only
// in local mode, the editor on screen, and a document saved by the editor run by the real
// Brd7Server, writing what the real Brd7Collector received from `logger` into its folder.

#include "Manager/app/server/feature_files_editor.h"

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
#include "Manager/Settings/feature_exporter_rules.h"
#include "Manager/Settings/sets_page.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/grid/expression_items.h"
#include "Manager/app/grid/multipart_items.h"
#include "Manager/app/grid/value_items.h"
#include "Manager/shell/interfaces.h"
#include "tests/Manager/app/console_session_fixture.h"
#include "tests/Manager/app/server/feature_editor_fixture.h"
#include "tests/support/files.h"
#include "tests/support/free_port.h"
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
using brd_test::RowVisible;
using brd_test::CheckedSaveError;

class FilesEditorHostDlg final : public brd_test::FeatureEditorHostDlg<CFPGFwdFiles> {
 public:
  FilesEditorHostDlg()
      : FeatureEditorHostDlg("Export to Files", wxSize(640, 600), wxSize(700, 760)) {}
};

// A valid document with `exp` keys added after the ones every save needs.
json::value FilesDocument(const std::string& exp) {
  // The argument is the inside of a JSON object without braces, such as "max_file_size":0, and
  // lands in "exp" behind a comma. An empty argument adds no comma, since a trailing one would
  // make the parse throw.
  return json::parse(R"({"kind":"WF","name":"files","active":true,"exp":{"dir":"/tmp/x",)"
                     R"("filename":"f.txt","formatters":[{"filter":"","format":"{MESSAGE}"}])" +
                     (exp.empty() ? std::string() : "," + exp) + "}}");
}

class FilesEditorTest : public brd_test::FeatureEditorTest {};

TEST_F(FilesEditorTest, LoadedValuesShownAndWrittenBack) {
  // Each case changes one key: `pointer` says where to look in the saved document and `written`
  // what must be there. A null `kb` means that the size row must be hidden.
  struct Case {
    const char* name;
    std::string exp;
    const char* limit;  // "Yes" or "No"
    const char* kb;     // shown while the limit is on
    json::value written;
    const char* pointer;
  };
  // Sizes are edited in whole kilobytes: 1048576 / 1024 shows 1024, while 1500 / 1024 shows 1 and
  // is saved as 1024, so a load and save can shrink an odd limit. Open files are held to 1 to 999
  // and the idle time to 1 to 3600. A lone CR becomes CR LF.
  const Case cases[] = {
      {"one megabyte", R"("max_file_size":1048576)", "Yes", "1024", 1048576, "/exp/max_file_size"},
      {"rounded down to whole kilobytes", R"("max_file_size":1500)", "Yes", "1", 1024,
       "/exp/max_file_size"},
      {"no limit", R"("max_file_size":0)", "No", nullptr, 0, "/exp/max_file_size"},
      {"open files 0", R"("max_open_files":0)", "No", nullptr, 1, "/exp/max_open_files"},
      {"open files 5000", R"("max_open_files":5000)", "No", nullptr, 999, "/exp/max_open_files"},
      {"idle 0", R"("idle_timeout":0)", "No", nullptr, 1, "/exp/idle_timeout"},
      {"idle 10000", R"("idle_timeout":10000)", "No", nullptr, 3600, "/exp/idle_timeout"},
      {"CR alone", R"("line_endings":"\r")", "No", nullptr, "\r\n", "/exp/line_endings"},
      {"LF", R"("line_endings":"\n")", "No", nullptr, "\n", "/exp/line_endings"},
  };
  // One editor loads all the cases in turn, so "no limit" also shows that the size row disappears
  // again after the two cases that displayed it.
  FilesEditorHostDlg dlg;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dlg.editor.Load(FilesDocument(c.exp));
    EXPECT_EQ(DisplayedText(dlg.Exp().LimitItem()), c.limit);
    // The size row is hidden, not removed, so it can be asked for in both states.
    EXPECT_EQ(RowVisible(dlg.Exp().LimitItem()->SizeItem()), c.kb != nullptr);
    if (c.kb != nullptr) {
      EXPECT_EQ(DisplayedText(dlg.Exp().LimitItem()->SizeItem()), c.kb);
    }
    // This save validates. It gets through without a message because FilesDocument() supplies a
    // folder, a file name and a message format.
    EXPECT_EQ(dlg.editor.GetCfg(true).at_pointer(c.pointer), c.written);
  }
}

TEST_F(FilesEditorTest, LimitSwitchedOnShowsDefaultSize) {
  FilesEditorHostDlg dlg;
  // Before any load the editor holds the values of a new feature, which has a limit of 1000
  // kilobytes.
  EXPECT_EQ(DisplayedText(dlg.Exp().LimitItem()), "Yes") << "a new feature";
  EXPECT_EQ(DisplayedText(dlg.Exp().LimitItem()->SizeItem()), "1000");
  dlg.editor.Load(FilesDocument(R"("max_file_size":0)"));
  // The loaded 0 means no limit and must not turn up as a size. Switching the limit on offers 1000
  // kilobytes instead, saved as 1000 * 1024 = 1024000 bytes.
  ASSERT_TRUE(dlg.Choose(dlg.Exp().LimitItem(), 1));
  EXPECT_TRUE(RowVisible(dlg.Exp().LimitItem()->SizeItem()));
  EXPECT_EQ(DisplayedText(dlg.Exp().LimitItem()->SizeItem()), "1000");
  EXPECT_EQ(dlg.editor.GetCfg(true).at_pointer("/exp/max_file_size"), 1024000);

  // A typed size survives No and Yes again.
  ASSERT_TRUE(dlg.Choose(dlg.Exp().LimitItem()->SizeItem(), 5));
  ASSERT_TRUE(dlg.Choose(dlg.Exp().LimitItem(), 0));
  EXPECT_FALSE(RowVisible(dlg.Exp().LimitItem()->SizeItem()));
  // While the limit is off the hidden 5 isn't written: the saved 0 comes from the switch.
  // Switching back brings out 5 * 1024 = 5120 bytes.
  EXPECT_EQ(dlg.editor.GetCfg(true).at_pointer("/exp/max_file_size"), 0);
  ASSERT_TRUE(dlg.Choose(dlg.Exp().LimitItem(), 1));
  EXPECT_EQ(dlg.editor.GetCfg(true).at_pointer("/exp/max_file_size"), 5 * 1024);
}

TEST_F(FilesEditorTest, ChecksComeInTheirOrder) {
  FilesEditorHostDlg dlg;
  // The folder and the file name are both missing, and the folder is reported first. Filling it in
  // brings up the second error.
  dlg.editor.Load(brd_test::J(R"({"kind":"WF","name":"n","exp":{"filename":""}})"));
  CSetsError error = CheckedSaveError(dlg.editor);
  EXPECT_EQ(error.message, "Please enter a destination folder path.");
  EXPECT_EQ(dlg.editor.ItemByKey(error.item), dlg.Exp().FolderItem());

  ASSERT_TRUE(dlg.Type(dlg.Exp().FolderItem(), "/srv/out"));
  error = CheckedSaveError(dlg.editor);
  EXPECT_EQ(error.message, "Please enter a filename template.");
  EXPECT_EQ(dlg.editor.ItemByKey(error.item), dlg.Exp().FilenameItem());

  // Empty subfolders and header are fine; no message text warns and saves anyway.
  dlg.Exp().FilenameItem()->SetText("{RECEIVED|%Y-%m-%d}.txt");
  std::string caption;
  std::string text;
  json::value saved;
  // The warning doesn't stop the save: the document is still returned, with the date template in
  // the file name stored as typed and not filled in.
  wxTEST_DIALOG(saved = dlg.editor.GetCfg(true),
                brd_test::ExpectMessageBox(wxID_OK, &caption, &text));
  EXPECT_EQ(caption, "Export to Files");
  EXPECT_EQ(text, "No message-to-text converters are configured. The output file will be empty.");
  EXPECT_EQ(saved.at_pointer("/exp/subdir"), "");
  EXPECT_EQ(saved.at_pointer("/exp/header"), "");
  EXPECT_EQ(saved.at_pointer("/exp/filename"), "{RECEIVED|%Y-%m-%d}.txt");

  // Without validation nothing is said and nothing is thrown.
  brd_test::GtestModalHook no_box;
  // The empty name and the missing folder are left as they are when a save doesn't validate: the
  // folder is simply written as empty text.
  dlg.editor.Load(brd_test::J(R"({"kind":"WF","name":""})"));
  EXPECT_EQ(dlg.editor.GetCfg(false).at_pointer("/exp/dir"), "");
}

TEST_F(FilesEditorTest, SaveWritesKeysInOrder) {
  FilesEditorHostDlg dlg;
  dlg.editor.Load(brd_test::J(R"({"kind":"SH","name":"http"})"));
  EXPECT_EQ(DisplayedText(dlg.editor.NameItem()), "") << "another kind is not loaded";
  // This "fwd" lands inside "exp", where it doesn't belong. It must be missing from the saved
  // exporter keys, while the top-level "fwd" gets the editor's fixed policy.
  dlg.editor.Load(FilesDocument(R"("fwd":1)"));
  const json::value saved = dlg.editor.GetCfg(true);
  EXPECT_EQ(saved.at("kind"), "WF");
  EXPECT_EQ(saved.at("fwd"), brd_test::J(R"({"heartbeat":5,"retry_after":30,"pause_after":600})"));
  const fs::path file = brd_test::TestRoot() / "files-feature.json";
  brd_test::WriteText(file, json::serialize(saved));
  // The plain `keys` of jq would sort the names and hide the order under test. With -c the result
  // is a single line, so it can be compared as one string with its line feed.
  const brd_test::ToolResult keys = brd_test::RunTool(
      {"jq", "-c", "[(.exp|keys_unsorted), (.exp.formatters[0]|keys_unsorted)]", file.string()});
  ASSERT_EQ(keys.exit_code, 0);
  EXPECT_EQ(keys.out,
            R"([["dir","subdir","filename","header","line_endings","max_file_size",)"
            R"("max_open_files","idle_timeout","formatters"],["filter","format"]])"
            "\n");
}

TEST_F(FilesEditorTest, PreviousVersionDocumentImportedOnlyOnYes) {
  // The older layout has no "kind", holds "active" as text and gives the line ending as the
  // hexadecimal code "0A", which has to arrive as a line feed.
  const json::value previous = brd_test::J(R"({"name":"old","active":"true",
      "destination_files":{"dir":"/srv/old","filename":"old.log","line_endings":"0A"}})");
  FilesEditorHostDlg dlg;
  // 2048 is a whole number of kilobytes, so rounding can't change it. The older document has no
  // size limit, and this value must therefore survive the import.
  dlg.editor.Load(FilesDocument(R"("max_file_size":2048)"));
  std::string caption;
  wxTEST_DIALOG(dlg.editor.Load(previous), brd_test::ExpectMessageBox(wxID_NO, &caption));
  EXPECT_EQ(caption, "File Exporter");
  // After No the folder is still the one loaded before the question.
  EXPECT_EQ(DisplayedText(dlg.Exp().FolderItem()), "/tmp/x");

  wxTEST_DIALOG(dlg.editor.Load(previous), brd_test::ExpectMessageBox(wxID_YES));
  EXPECT_EQ(DisplayedText(dlg.editor.NameItem()), "old");
  EXPECT_EQ(DisplayedText(dlg.Exp().FolderItem()), "/srv/old");
  const json::value saved = dlg.editor.GetCfg(true);
  EXPECT_EQ(saved.at_pointer("/exp/line_endings"), "\n");
  EXPECT_EQ(saved.at_pointer("/exp/max_file_size"), 2048) << "kept from the editor";
  EXPECT_EQ(saved.at("kind"), "WF");
}

TEST_F(FilesEditorTest, BrowseButtonOnlyInLocalMode) {
  {
    // The inner scope closes this dialog before the session becomes local.
    FilesEditorHostDlg dlg;  // no connection: not local
    auto* folder = dynamic_cast<CPropertyGridItemFolder*>(dlg.Exp().FolderItem());
    ASSERT_NE(folder, nullptr);
    EXPECT_TRUE(folder->GetRowButtons().empty());
  }
  StartLocal();
  // A failed ASSERT inside a helper leaves just the helper, so the test has to stop itself here.
  ASSERT_FALSE(HasFatalFailure());
  // A new editor is made after the session turned local. The test thus covers an editor opened in
  // that state, not one that was already open when it changed.
  FilesEditorHostDlg dlg;
  auto* folder = dynamic_cast<CPropertyGridItemFolder*>(dlg.Exp().FolderItem());
  ASSERT_NE(folder, nullptr);
  EXPECT_FALSE(folder->GetRowButtons().empty());
}

TEST_F(FilesEditorTest, EditorOnScreen) {
  FilesEditorHostDlg dlg;
  // The limit of 10485760 bytes is 10240 whole kilobytes, and the templates give the picture rows
  // with placeholders in them.
  dlg.editor.Load(brd_test::J(R"({"kind":"WF","name":"daily files","description":"all",
      "active":true,"exp":{"dir":"/var/log/brindle","subdir":"{ORIGINATOR_NAME}",
      "filename":"{RECEIVED|%Y-%m-%d}.txt","max_file_size":10485760,
      "formatters":[{"filter":"","format":"<{PRIORITY}>{RAW_MESSAGE}"}]}})"));
  dlg.Show();
  const fs::path shot = brd_test::DrawnScreenshot(dlg, "feature_files_editor");
  EXPECT_FALSE(shot.empty());
}

TEST_F(FilesEditorTest, LocalFilesFeatureWritesLoggerMessages) {
  const std::uint16_t collector_udp = brd_test::FreeLoopbackPort();
  // Port 0 means that no free port was found.
  ASSERT_NE(collector_udp, 0);
  const fs::path out_dir = brd_test::TestRoot() / "wf-out";
  fs::create_directories(out_dir);

  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  brd_test::TwoPrograms programs(BRD_SERVER_PROGRAM, BRD_COLLECTOR_PROGRAM);
  programs.StartCollector(
      brd_test::TwoPrograms::CollectorConfig(brd_test::TwoPrograms::UdpEntry(collector_udp)));
  // A datagram sent before the collector listens is simply lost, so the test waits for the UDP
  // port first.
  programs.WaitListener("UDP/127.0.0.1/" + std::to_string(collector_udp));
  ASSERT_FALSE(HasFatalFailure());

  // The document is declared outside the block so that it outlives the dialog, which is gone
  // before the feature runs.
  json::value document;
  {
    FilesEditorHostDlg dlg;
    // Just the switches are loaded; the remaining values go in through the rows, so the document
    // handed to the server is one built by editing.
    dlg.editor.Load(brd_test::J(R"({"kind":"WF","active":true,"suspended":false})"));
    ASSERT_TRUE(dlg.Type(dlg.editor.NameItem(), "to files"));
    ASSERT_TRUE(dlg.Type(dlg.Exp().FolderItem(), out_dir.string()));
    dlg.Exp().FilenameItem()->SetText("out.txt");
    ASSERT_TRUE(dlg.Choose(dlg.Exp().LineEndingsItem(), sets::kLineEndingsLf));
    ASSERT_TRUE(dlg.Type(dlg.Exp().FormattersItem()->SingleItem(), "<{PRIORITY}>{RAW_MESSAGE}"));
    document = dlg.editor.GetCfg(true);
  }
  // The result is false when the feature wasn't added, and it then carries the error that is
  // printed.
  auto id = App().GetInterface<IServerFeatures>().AddFeature(document);
  ASSERT_TRUE(id) << id.error().message();

  const fs::path out = out_dir / "out.txt";
  // The file appears with the first message written, so its existence is checked before it is
  // read.
  const auto written = [&] {
    return fs::exists(out) && brd_test::ReadText(out).find("wf-marker") != std::string::npos;
  };
  // The feature starts when it is loaded: what came before is not written.
  EXPECT_TRUE(brd_test::WaitUntil(
      [&] {
        // A single message could be sent too early, so each round sends another and gives it 1.5
        // seconds to reach the file, for up to 60 seconds. Several copies of the marker may
        // therefore end up in the file, and the checks below look for presence, not for a count.
        brd_test::RunTool({"logger", "--udp", "-n", "127.0.0.1", "-P",
                           std::to_string(collector_udp), "-p", "user.warning", "wf-marker"});
        return brd_test::WaitUntil(written, 1500ms);
      },
      60s))
      << brd_test::RunTool({"find", out_dir.string()}).out;
  const std::string text = brd_test::RunTool({"cat", out.string()}).out;
  // The priority is facility * 8 + severity: user is 1 and warning is 4, so 1 * 8 + 4 = 12.
  EXPECT_NE(text.find("<12>"), std::string::npos) << text;
  // The default ending is CR LF, so a file without any CR proves that the choice made in the
  // editor reached the server.
  EXPECT_EQ(text.find('\r'), std::string::npos) << "LF chosen";
}

}  // namespace
