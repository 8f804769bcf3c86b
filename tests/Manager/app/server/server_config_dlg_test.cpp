// The server settings dialog under Xvfb, opened by the main window's command 259: against the
// real Brd7Server locally (Apply writes server.config.json and the server applies it), against
// the in-process server remotely (an Observer's read-only dialog), the failures of Apply, the
// questions on closing, export and import through files; and the e-mail accounts and HTTP
// endpoints pages in a one-page host: their rows, numbering, limit, deletion, test buttons and
// the keys they write. Screenshots of every page.

#include "Manager/app/server/server_config_dlg.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>
#include <wx/listbox.h>
#include <wx/msgdlg.h>
#include <wx/propgrid/propgrid.h>
#include <wx/textentry.h>

#include "Manager/RemoteConnection/conn_props.h"
#include "Manager/Settings/server_page.h"
#include "Manager/app/base/command_ids.h"
#include "Manager/app/base/err_message_dlg.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/frame/tarvik_manager.h"
#include "Manager/app/grid/filter_category.h"
#include "Manager/app/grid/value_items.h"
#include "Manager/app/server/sets_http_endpoints.h"
#include "Manager/app/server/sets_smtp_profiles.h"
#include "Manager/shell/remote_access_cert.h"
#include "core/core_common.h"
#include "core/secret_refs.h"
#include "tests/Manager/app/console_session_fixture.h"
#include "tests/Manager/app/sets_page_host.h"
#include "tests/support/data_root.h"
#include "tests/support/files.h"
#include "tests/support/free_port.h"
#include "tests/support/processes.h"
#include "tests/support/run_tool.h"
#include "tests/support/two_programs.h"
#include "tests/support/wx_dialogs.h"
#include "tests/support/wx_input.h"
#include "tests/support/wx_test.h"
#include "users_db/users_database.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;
using SmtpPageDlg = brd_test::PageHostDlg<CSetsSmtpProfiles>;
using HttpPageDlg = brd_test::PageHostDlg<CSetsHttpEndpoints>;

// No report engine: an active one asks for an output folder before Apply.
constexpr char kPlainConfig[] = R"({"version":"7","server":{},"reports":{"active":false}})";

fs::path ServerConfigFile() { return brd_test::DataDir() / "server" / "config" / "server.config.json"; }

// What the dialog showed while it ran: every box and dialog over it, with the error dialogs'
// texts.
struct ConfigDlgRun {
  std::vector<brd_test::DialogAnswerer::Shown> shown;
  std::vector<std::string> errors;  // "<title>|<keyword>|<message>|<recommendation>"
};

// Runs command 259 and `act` with the dialog once it runs modally; boxes over it are answered by
// `answer` (wxID_OK unless it says otherwise), error dialogs closed. A dialog that `act` leaves
// open is ended with wxID_ABORT.
ConfigDlgRun RunServerSettings(const std::function<void(CServerConfigDlg&)>& act,
                               const std::function<int(wxDialog&)>& answer = {}) {
  ConfigDlgRun run;
  brd_test::DialogAnswerer answers([&](wxDialog& dialog) {
    if (auto* config = dynamic_cast<CServerConfigDlg*>(&dialog)) {
      config->CallAfter([config, &act] {
        act(*config);
        if (config->IsModal()) config->EndModal(wxID_ABORT);
      });
      return static_cast<int>(wxID_NONE);
    }
    if (auto* err = dynamic_cast<CErrMessageDlg*>(&dialog)) {
      run.errors.push_back(err->Title + "|" + err->SupportKeyword + "|" + err->Message + "|" +
                           (err->Recommendations.empty() ? "" : err->Recommendations.front()));
      return static_cast<int>(wxID_OK);
    }
    return answer ? answer(dialog) : static_cast<int>(wxID_OK);
  });
  TarvikManager& app = brd_test::App();
  EXPECT_TRUE(app.Commands().Has(kCmdServerSettings));
  app.Commands().Run(kCmdServerSettings);
  // The work queued after the dialog (the users warning) runs now.
  brd_test::RunLoopUntil([] { return false; }, 300);
  run.shown = answers.ShownDialogs();
  return run;
}

// "✖ Cancel" pressed.
void PressCancel(CServerConfigDlg& dlg) {
  wxCommandEvent click(wxEVT_BUTTON, dlg.cancel->GetId());
  click.SetEventObject(dlg.cancel);
  dlg.cancel->GetEventHandler()->ProcessEvent(click);
}

// The rows of the entry `index` of a list page.
CSmtpProfile& AccountAt(CServerConfigDlg& dlg, std::size_t index) {
  return *static_cast<CSmtpProfile*>(dlg.accounts.Entries().at(index));
}

class ServerConfigDlgTest : public brd_test::ConsoleSessionTest {};

TEST_F(ServerConfigDlgTest, ApplyLocallyAndTheServerKeepsIt) {
  StartLocal(kPlainConfig);
  ASSERT_FALSE(HasFatalFailure());
  const std::uint16_t port = brd_test::FreeTcpPort();
  ASSERT_NE(port, 0);
  bool users_ran = false;
  brd_test::App().Commands().Add(kCmdUsers, [&users_ran](int) { users_ran = true; });

  std::vector<std::string> offered;
  ConfigDlgRun run = RunServerSettings([&](CServerConfigDlg& dlg) {
    EXPECT_EQ(FromWx(dlg.GetTitle()), "Server Configuration");
    EXPECT_TRUE(dlg.apply->IsEnabled());
    ASSERT_EQ(dlg.page_list->GetCount(), 5u);
    const char* titles[] = {"Server", "Syslog Archive", "Syslog Reports", "Email Accounts",
                            "HTTP Endpoints"};
    for (unsigned i = 0; i < 5; ++i) EXPECT_EQ(FromWx(dlg.page_list->GetString(i)), titles[i]);
    EXPECT_EQ(dlg.ShownPage(), &dlg.server);

    // The server page's verb brings the accounts forward; an account added there is offered on
    // the server page before anything is applied.
    dlg.server.OnVerb(CSetsServer::kVerbEmailAccounts);
    EXPECT_TRUE(brd_test::RunLoopUntil([&] { return dlg.ShownPage() == &dlg.accounts; }));
    EXPECT_EQ(dlg.page_list->GetSelection(), 3);
    dlg.accounts.AddAccount();
    CSmtpProfile& account = AccountAt(dlg, 0);
    dlg.accounts.Grid()->ChangePropertyValue(account.server, wxString("127.0.0.1"));
    dlg.accounts.Grid()->ChangePropertyValue(account.from, wxString("brd@example.org"));
    dlg.SelectPage(0);
    for (std::size_t i = 0; i < dlg.server.account->EntryCount(); ++i)
      offered.push_back(FromWx(dlg.server.account->GetChoices().GetLabel(i)));
    CPGGrid& grid = *dlg.server.Grid();
    grid.ChangePropertyValue(dlg.server.send_errors, 1L);
    grid.ChangePropertyValue(dlg.server.recipients, wxString("ops@example.org"));
    grid.ChangePropertyValue(dlg.server.account, 0L);
    grid.ChangePropertyValue(dlg.server.remote_access, 1L);
    grid.ChangePropertyValue(dlg.server.port, static_cast<long>(port));
    grid.ChangePropertyValue(dlg.server.local_ip, wxString("127.0.0.1"));
    dlg.OnOK();
    EXPECT_FALSE(dlg.IsModal());
  });
  EXPECT_TRUE(run.errors.empty()) << run.errors.front();
  EXPECT_EQ(offered, std::vector<std::string>{"Profile 1"});

  // Remote access without a user: the warning after the dialog, then the users command.
  ASSERT_FALSE(run.shown.empty());
  EXPECT_EQ(run.shown.back().title, "Server Configuration");
  EXPECT_EQ(run.shown.back().message,
            "Remote access to the Brindle server is enabled, but no users are configured.\n\n"
            "Please add at least one user to allow remote access.");
  EXPECT_TRUE(users_ran);

  const fs::path file = ServerConfigFile();
  const auto jq = [&](const char* filter) {
    return brd_test::RunTool({"jq", "-c", filter, file.string()}).out;
  };
  EXPECT_EQ(jq(".version"), "\"7\"\n");
  EXPECT_EQ(jq("[.email_accounts[] | .name, .server, .from, .port, .secure, .starttls]"),
            R"(["Profile 1","127.0.0.1","brd@example.org",587,true,true])"
            "\n");
  EXPECT_EQ(jq("[.server.send_errors, .server.send_errors_account, .ui.active, .ui.port]"),
            "[true,\"Profile 1\",true," + std::to_string(port) + "]\n");
  EXPECT_EQ(jq(".http_endpoints"), "[]\n");
  EXPECT_EQ(jq("[(.storage.supervisor | type), (.reports | type)]"), "[\"object\",\"object\"]\n");

  // The server applies the document (its history's newest copy is it) and keeps it: a revert
  // would copy the previous text into the history after it.
  const std::string saved = brd_test::ReadText(file);
  const fs::path history = brd_test::DataDir() / "server" / "config_history";
  const auto newest = [&] {
    fs::path last;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(history, ec))
      if (last.empty() || entry.path().filename() > last.filename()) last = entry.path();
    return last;
  };
  EXPECT_TRUE(brd_test::WaitUntil(
      [&] {
        const fs::path last = newest();
        return !last.empty() && brd_test::ReadText(last) == saved;
      },
      30s));
  std::string served;
  EXPECT_TRUE(brd_test::WaitUntil(
      [&] {
        served = brd_test::RunTool({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}",
                                    "http://127.0.0.1:" + std::to_string(port) + "/"},
                                   10s)
                     .out;
        return !served.empty() && served != "000";
      },
      30s))
      << served;
  EXPECT_EQ(brd_test::ReadText(newest()), saved);
  EXPECT_EQ(brd_test::ReadText(file), saved);
}

TEST_F(ServerConfigDlgTest, ApplyFailuresKeepTheDialogAndTheEdits) {
  StartLocal(kPlainConfig);
  ASSERT_FALSE(HasFatalFailure());
  const std::string before = brd_test::ReadText(ServerConfigFile());
  std::vector<std::string> boxes;
  ConfigDlgRun run = RunServerSettings(
      [&](CServerConfigDlg& dlg) {
        // An invalid value on a hidden page: that page comes forward with the row selected.
        dlg.accounts.AddAccount();
        CSmtpProfile& account = AccountAt(dlg, 0);
        dlg.accounts.Grid()->ChangePropertyValue(account.name, wxString());
        EXPECT_EQ(FromWx(account.GetLabel()), "Email Account: ");
        EXPECT_EQ(dlg.ShownPage(), &dlg.server);
        dlg.OnOK();
        EXPECT_TRUE(dlg.IsModal());
        EXPECT_EQ(dlg.ShownPage(), &dlg.accounts);
        EXPECT_EQ(dlg.page_list->GetSelection(), 3);
        EXPECT_EQ(dlg.accounts.Grid()->GetSelection(), account.name);

        // A document over 64 KiB: refused before anything is written, with the export advice.
        dlg.accounts.Grid()->ChangePropertyValue(account.name, wxString("Alerts"));
        dlg.accounts.Grid()->ChangePropertyValue(account.server, wxString("127.0.0.1"));
        dlg.accounts.Grid()->ChangePropertyValue(account.from, wxString("a@example.org"));
        dlg.endpoints.AddEndpoint();
        auto& endpoint = *static_cast<CHttpEndpoint*>(dlg.endpoints.Entries().at(0));
        endpoint.headers->SetValue(wxString(std::string(65537, 'h')));
        dlg.OnOK();
        EXPECT_TRUE(dlg.IsModal());
        EXPECT_EQ(FromWx(endpoint.headers->GetValue().GetString()).size(), 65537u);
        EXPECT_EQ(dlg.accounts.Entries().size(), 1u);
        PressCancel(dlg);
      },
      [&](wxDialog& dialog) {
        if (auto* box = dynamic_cast<wxMessageDialog*>(&dialog))
          boxes.push_back(FromWx(box->GetTitle()) + "|" + FromWx(box->GetMessage()));
        return static_cast<int>(wxID_OK);
      });
  EXPECT_EQ(boxes, std::vector<std::string>{
                       "Server Configuration|Please enter a name for the email account."});
  ASSERT_EQ(run.errors.size(), 1u);
  EXPECT_EQ(run.errors[0].rfind("Unable to Apply Server Configuration|BRD_ERR_SAVE_SERVER_CONFIG|",
                                0),
            0u)
      << run.errors[0];
  EXPECT_NE(run.errors[0].find("|Export your changes to a file so you do not lose them. You can "
                               "import them later."),
            std::string::npos)
      << run.errors[0];
  EXPECT_EQ(brd_test::ReadText(ServerConfigFile()), before);
}

TEST_F(ServerConfigDlgTest, UnreadableConfigurationIsNeverShown) {
  StartLocal(kPlainConfig);
  ASSERT_FALSE(HasFatalFailure());
  brd_test::WriteText(ServerConfigFile(), "{\"version\":");
  bool shown = false;
  ConfigDlgRun run = RunServerSettings([&shown](CServerConfigDlg&) { shown = true; });
  EXPECT_FALSE(shown);
  ASSERT_EQ(run.errors.size(), 1u);
  EXPECT_EQ(run.errors[0].rfind("Unable to Load Server Configuration|BRD_ERR_LOAD_SERVER_CONFIG|",
                                0),
            0u)
      << run.errors[0];
  ASSERT_EQ(run.shown.size(), 1u);
  EXPECT_EQ(run.shown[0].type, typeid(CErrMessageDlg).name());
}

TEST_F(ServerConfigDlgTest, ClosingAsksOnlyAfterEdits) {
  StartLocal(kPlainConfig);
  ASSERT_FALSE(HasFatalFailure());
  // A first Apply without edits (nothing is written).
  RunServerSettings([](CServerConfigDlg& dlg) { dlg.OnOK(); });
  std::vector<std::string> asked;
  const auto record = [&asked](int answer) {
    return [&asked, answer](wxDialog& dialog) {
      if (auto* box = dynamic_cast<wxMessageDialog*>(&dialog))
        asked.push_back(FromWx(box->GetTitle()) + "|" + FromWx(box->GetMessage()));
      return answer;
    };
  };
  const auto escape = [](CServerConfigDlg& dlg) {
    wxKeyEvent key(wxEVT_CHAR_HOOK);
    key.m_keyCode = WXK_ESCAPE;
    dlg.GetEventHandler()->ProcessEvent(key);
  };

  // Esc without edits closes at once.
  ConfigDlgRun run = RunServerSettings([&](CServerConfigDlg& dlg) {
    escape(dlg);
    EXPECT_FALSE(dlg.IsModal());
  }, record(wxID_OK));
  EXPECT_TRUE(asked.empty());

  // After an edit Esc asks; Cancel keeps the dialog, OK closes it.
  run = RunServerSettings([&](CServerConfigDlg& dlg) {
    dlg.endpoints.AddEndpoint();
    escape(dlg);
    EXPECT_TRUE(dlg.IsModal());
    dlg.Close();
    EXPECT_TRUE(dlg.IsModal());
  }, record(wxID_CANCEL));
  EXPECT_EQ(asked, std::vector<std::string>(
                       2, "Changes Not Applied|The changes you have made will be discarded."));
  asked.clear();
  run = RunServerSettings([&](CServerConfigDlg& dlg) {
    dlg.endpoints.AddEndpoint();
    escape(dlg);
    EXPECT_FALSE(dlg.IsModal());
  }, record(wxID_OK));
  EXPECT_EQ(asked.size(), 1u);

  // "✖ Cancel" never asks.
  asked.clear();
  run = RunServerSettings([&](CServerConfigDlg& dlg) {
    dlg.endpoints.AddEndpoint();
    EXPECT_EQ(FromWx(dlg.cancel->GetLabel()), "\u2716 Cancel");
    PressCancel(dlg);
    EXPECT_FALSE(dlg.IsModal());
  }, record(wxID_OK));
  EXPECT_TRUE(asked.empty());
  // Nothing was applied: the file still leaves the endpoints out.
  EXPECT_EQ(brd_test::RunTool({"jq", "-c", ".http_endpoints // []", ServerConfigFile().string()})
                .out,
            "[]\n");
}

// Escape as the X server delivers it: inside an open edit of a row it ends that edit and puts
// the row's value back, without "Changes Not Applied"; the next Escape, with no edit open,
// asks (an endpoint was added) and closes the dialog on OK.
TEST_F(ServerConfigDlgTest, EscapeEndsAnOpenEditThenTheDialog) {
  StartLocal(kPlainConfig);
  ASSERT_FALSE(HasFatalFailure());
  RunServerSettings([](CServerConfigDlg& dlg) { dlg.OnOK(); });
  const std::string saved = brd_test::ReadText(ServerConfigFile());

  bool opened = false, typed = false, open_after_first = false, editing_after_first = true,
       left_open = true;
  std::size_t asked_after_first = 99;
  std::string row_name, before, after;
  std::vector<std::string> asked;
  brd_test::DialogAnswerer answers([&](wxDialog& dialog) {
    if (auto* box = dynamic_cast<wxMessageDialog*>(&dialog)) {
      asked.push_back(FromWx(box->GetTitle()));
      return static_cast<int>(wxID_OK);
    }
    auto* dlg = dynamic_cast<CServerConfigDlg*>(&dialog);
    if (dlg == nullptr) return static_cast<int>(wxID_OK);
    brd_test::RunSteps(*dlg, {[&, dlg] {
      // A new endpoint's rows are typed into.
      dlg->endpoints.AddEndpoint();
      wxPGProperty* row = nullptr;
      for (int page = 0; page < 5 && row == nullptr; ++page) {
        dlg->SelectPage(page);
        row = brd_test::FirstTextRow(*dlg->ShownPage()->Grid());
      }
      ASSERT_NE(row, nullptr);
      CPGGrid& grid = *dlg->ShownPage()->Grid();
      row_name = FromWx(row->GetName());
      before = FromWx(row->GetValueAsString());
      opened = brd_test::UserOpensEditor(grid, *row);
      typed = brd_test::UserKeyUntil('7', [&] {
        auto* text = dynamic_cast<wxTextEntry*>(grid.GetEditorControl());
        return text != nullptr && FromWx(text->GetValue()) != before;
      });
      brd_test::UserKeyThenReturn(WXK_ESCAPE);
    }, {[dlg] {  // once the first Escape has ended the edit (or the dialog)
      return !dlg->IsModal() || !brd_test::GridEditorFocused(*dlg->ShownPage()->Grid());
    }, [&, dlg] {
      open_after_first = dlg->IsModal();
      asked_after_first = asked.size();
      CPGGrid& grid = *dlg->ShownPage()->Grid();
      editing_after_first = brd_test::GridEditorFocused(grid);
      if (wxPGProperty* row = grid.GetPropertyByName(ToWx(row_name)))
        after = FromWx(row->GetValueAsString());
      brd_test::UserKeyThenReturn(WXK_ESCAPE);
    }}}, &left_open);
    return static_cast<int>(wxID_NONE);
  });
  brd_test::App().Commands().Run(kCmdServerSettings);
  EXPECT_TRUE(opened) << "the click did not open the text box of " << row_name;
  EXPECT_TRUE(typed) << "the typed key did not reach the text box";
  EXPECT_TRUE(open_after_first) << "the first Escape closed the dialog";
  EXPECT_EQ(asked_after_first, 0u) << "the first Escape asked";
  EXPECT_FALSE(editing_after_first) << "the first Escape did not end the edit";
  EXPECT_EQ(after, before);
  EXPECT_FALSE(left_open) << "the second Escape did not close the dialog";
  EXPECT_EQ(asked, std::vector<std::string>{"Changes Not Applied"});
  EXPECT_EQ(brd_test::ReadText(ServerConfigFile()), saved);
}

TEST_F(ServerConfigDlgTest, ExportImportExportGivesTheSameFile) {
  StartLocal(kPlainConfig);
  ASSERT_FALSE(HasFatalFailure());
  const fs::path first = brd_test::TestRoot() / "first.config.json";
  const fs::path second = brd_test::TestRoot() / "second.config.json";
  std::string proposed;
  RunServerSettings([&](CServerConfigDlg& dlg) {
    dlg.accounts.AddAccount();
    CSmtpProfile& account = AccountAt(dlg, 0);
    dlg.accounts.Grid()->ChangePropertyValue(account.password, wxString("literal-pw"));
    dlg.endpoints.AddEndpoint();
    wxTEST_DIALOG(dlg.OnExport(),
                  brd_test::ExpectFileDialog(first.string(), wxID_OK, &proposed));
    // Import into fresh pages: the imported accounts replace what is shown.
    dlg.accounts.AddAccount();
    EXPECT_EQ(dlg.accounts.Entries().size(), 2u);
    wxTEST_DIALOG(dlg.OnImport(), brd_test::ExpectFileDialog(first.string(), wxID_OK));
    EXPECT_EQ(dlg.accounts.Entries().size(), 1u);
    wxTEST_DIALOG(dlg.OnExport(), brd_test::ExpectFileDialog(second.string(), wxID_OK));
    PressCancel(dlg);
  });
  EXPECT_EQ(proposed, "server.config.json");
  EXPECT_EQ(brd_test::RunTool({"cmp", first.string(), second.string()}).exit_code, 0);
  EXPECT_EQ(brd_test::ModeText(first), "600");
  EXPECT_EQ(brd_test::ModeText(second), "600");
  const std::string text = brd_test::ReadText(first);
  EXPECT_EQ(text.find('\n'), std::string::npos) << "compact";
  const json::value exported = json::parse(text);
  EXPECT_EQ(exported.at("version"), "7");
  EXPECT_EQ(exported.at("email_accounts").at(0).at("password"), "literal-pw");
  EXPECT_EQ(exported.at("http_endpoints").at(0).at("user_agent"), "Brindle/7.0 (Linux)");
}

TEST_F(ServerConfigDlgTest, ImportDecisions) {
  StartLocal(kPlainConfig);
  ASSERT_FALSE(HasFatalFailure());
  const fs::path file = brd_test::TestRoot() / "import.config.json";
  struct Case {
    const char* name;
    std::string text;
    int answer;             // to the previous-version question
    std::size_t accounts;   // on the page afterwards (one was there)
    const char* first_box;  // "" for none
  };
  const Case cases[] = {
      {"current with /server",
       R"({"version":"7","server":{},"email_accounts":[{"name":"A"},{"name":"B"}]})", wxID_OK,
       2, ""},
      {"current alone", R"({"version":"7","email_accounts":[]})", wxID_OK, 1, ""},
      {"previous, Yes", R"({"core":{},"smtp_profiles":[{"name":"p1"},{"name":"p2"},{"name":"p3"}]})",
       wxID_YES, 3,
       "Server Configuration|This configuration was exported from a previous version of the "
       "product. Would you like to import the syslog server settings?"},
      {"previous, No", R"({"core":{},"smtp_profiles":[]})", wxID_NO, 1,
       "Server Configuration|This configuration was exported from a previous version of the "
       "product. Would you like to import the syslog server settings?"},
      {"other JSON", R"({"hello":[1,2]})", wxID_OK, 1, ""},
      {"65537 bytes", R"({"version":"7","server":{},"pad":")" + std::string(65537 - 36, 'x') + "\"}",
       wxID_OK, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    brd_test::WriteText(file, c.text);
    std::vector<std::string> boxes;
    std::size_t accounts = 0;
    ConfigDlgRun run = RunServerSettings(
        [&](CServerConfigDlg& dlg) {
          dlg.accounts.AddAccount();
          dlg.OnImport();
          accounts = dlg.accounts.Entries().size();
          PressCancel(dlg);
        },
        [&](wxDialog& dialog) {
          if (auto* chooser = dynamic_cast<wxFileDialog*>(&dialog)) {
            chooser->SetPath(wxString(file.string()));
            brd_test::RunLoopUntil([&] { return chooser->GetPath() == wxString(file.string()); },
                                   brd_test::kUserStepLimitMs);
            return static_cast<int>(wxID_OK);
          }
          if (auto* box = dynamic_cast<wxMessageDialog*>(&dialog)) {
            boxes.push_back(FromWx(box->GetTitle()) + "|" + FromWx(box->GetMessage()));
            return boxes.size() == 1 ? c.answer : static_cast<int>(wxID_OK);
          }
          return static_cast<int>(wxID_OK);
        });
    EXPECT_EQ(accounts, c.accounts);
    EXPECT_EQ(boxes.empty() ? std::string() : boxes.front(), c.first_box);
    if (c.answer == wxID_YES) {
      ASSERT_EQ(boxes.size(), 2u);
      EXPECT_EQ(boxes[1].rfind("Server Configuration|Please review the imported settings.", 0), 0u);
    }
    if (c.text.size() > 65536) {
      ASSERT_EQ(run.errors.size(), 1u);
      EXPECT_EQ(run.errors[0].rfind("Failed to Import Configuration|BRD_ERR_IMPORT_SERVER_CONFIG|",
                                    0),
                0u);
    } else {
      EXPECT_TRUE(run.errors.empty());
    }
  }
}

TEST_F(ServerConfigDlgTest, ApplyRemotely) {
  // A fixed port (the later key wins over the fixture's 0): the applied "/ui" keeps the session's
  // listener where it is.
  const std::uint16_t port = brd_test::FreeTcpPort();
  ASSERT_NE(port, 0);
  StartApiServer(",\"port\":" + std::to_string(port), R"(,"reports":{"active":false})");
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(Port(), port);
  api_started_ = true;
  Start();
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  ConfigDlgRun run = RunServerSettings([](CServerConfigDlg& dlg) {
    EXPECT_FALSE(dlg.ReadOnly());
    dlg.endpoints.AddEndpoint();
    auto& endpoint = *static_cast<CHttpEndpoint*>(dlg.endpoints.Entries().at(0));
    dlg.endpoints.Grid()->ChangePropertyValue(endpoint.name, wxString("Hooks"));
    dlg.endpoints.Grid()->ChangePropertyValue(endpoint.authentication, 1L);
    dlg.endpoints.Grid()->ChangePropertyValue(endpoint.username, wxString("brd"));
    dlg.endpoints.Grid()->ChangePropertyValue(endpoint.password, wxString("%PWD_hooks%"));
    dlg.OnOK();
    EXPECT_FALSE(dlg.IsModal());
  });
  EXPECT_TRUE(run.errors.empty()) << run.errors.front();
  EXPECT_EQ(run.shown.size(), 1u) << "the dialog alone, no box: " << run.shown.back().message;
  EXPECT_EQ(brd_test::RunTool({"jq", "-c",
                               ".http_endpoints[] | [.name, .authentication, .username, "
                               ".password, .user_agent]",
                               ServerConfigFile().string()})
                .out,
            "[\"Hooks\",1,\"brd\",\"%PWD_hooks%\",\"Brindle/7.0 (Linux)\"]\n");
  // The session reads back what it applied.
  auto config = brd_test::App().GetInterface<IServer>().LoadServerConfig();
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_EQ(config->at_pointer("/http_endpoints/0/name"), "Hooks");
}

// A server configuration whose e-mail account and HTTP endpoint show their password rows.
constexpr char kPasswordPagesMembers[] =
    R"(,"reports":{"active":false},
       "email_accounts":[{"name":"Alerts","server":"127.0.0.1","from":"brd@example.org"}],
       "http_endpoints":[{"name":"Hooks","server":"https://127.0.0.1/hook",
                          "request_type":"POST","content_type":"application/json",
                          "authentication":1,"username":"brd"}])";

// Every password row of every page (each row the pages make of the password kind, found by
// walking the grids) gets a password of its own, typed with real key presses where the row is
// on screen (as a user's change in the grid where a switched-off row hides it); after Apply no
// typed password is in any file of the data folder or the console's folder: each went to a
// secret, which reads it back, and the configuration holds its reference.
void ApplyTypedPasswordsAndFindNoneInClear() {
  struct Typed {
    std::string page;
    std::string row;
    std::string text;
    bool by_keys = false;
    std::string value_after = {};
  };
  std::vector<Typed> typed;
  ConfigDlgRun run = RunServerSettings([&](CServerConfigDlg& dlg) {
    // Keys go to the window on screen.
    brd_test::RunLoopUntil([&dlg] { return dlg.IsShownOnScreen(); });
    CSets* pages[] = {&dlg.server, &dlg.storage, &dlg.reports, &dlg.accounts, &dlg.endpoints};
    std::vector<std::pair<CSets*, CPGIWithSecrets*>> rows;
    for (int i = 0; i < 5; ++i) {
      dlg.SelectPage(i);
      ASSERT_TRUE(brd_test::RunLoopUntil([&] { return dlg.ShownPage() == pages[i]; }));
      CPGGrid& grid = *pages[i]->Grid();
      for (CPGIWithSecrets* row : PasswordRows(grid)) {
          Typed t{pages[i]->title.ToStdString(), FromWx(row->GetName()),
                  "typed-" + std::to_string(typed.size()) + "-pw"};
          if (row->IsVisible()) {
            grid.EnsureVisible(row);
            const brd_test::TypedPassword keys = brd_test::TypePassword(grid, *row, t.text);
            t.by_keys = keys.opened && keys.value == ToWx(t.text);
          }
          if (!t.by_keys) grid.ChangePropertyValue(row, ToWx(t.text));
          typed.push_back(t);
          rows.emplace_back(pages[i], row);
        }
    }
    dlg.OnOK();
    EXPECT_FALSE(dlg.IsModal());
    for (std::size_t i = 0; i < rows.size(); ++i)
      typed[i].value_after = FromWx(rows[i].second->GetValue().GetString());
  });
  EXPECT_TRUE(run.errors.empty()) << run.errors.front();
  std::string boxes;
  for (const auto& box : run.shown) boxes += "[" + box.message + "]";
  SCOPED_TRACE("boxes: " + boxes);
  // The rows the pages make: the remote access key, the archive's two, the account's, the
  // endpoint's.
  ASSERT_EQ(typed.size(), 5u);
  int by_keys = 0;
  for (const Typed& t : typed) {
    SCOPED_TRACE(t.page + " / " + t.row);
    by_keys += t.by_keys ? 1 : 0;
    ASSERT_TRUE(t.value_after.starts_with("%PWD_") && t.value_after.ends_with("%"))
        << t.value_after;
    EXPECT_EQ(core::ReadSecret(t.value_after), t.text);
  }
  // The account's and the endpoint's rows are on screen and take real keys; the others are
  // under a switched-off row (Plain connection, archive disabled) and get a user's change.
  EXPECT_EQ(by_keys, 2);
  const std::string saved = brd_test::ReadText(ServerConfigFile());
  for (const Typed& t : typed)
    EXPECT_NE(saved.find("\"" + t.value_after + "\""), std::string::npos) << saved;
  for (const fs::path& root : {brd_test::DataDir(), brd_test::AppDataDir()}) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (!it->is_regular_file() || it->file_size() > 4 * 1024 * 1024) continue;
      const std::string text = brd_test::ReadText(it->path());
      for (const Typed& t : typed)
        EXPECT_EQ(text.find(t.text), std::string::npos) << t.text << " in " << it->path();
    }
  }
}

TEST_F(ServerConfigDlgTest, LocallyTypedPasswordsOfEveryPageGoToSecrets) {
  StartLocal(std::string(R"({"version":"7","server":{})") + kPasswordPagesMembers + "}");
  ASSERT_FALSE(HasFatalFailure());
  ApplyTypedPasswordsAndFindNoneInClear();
}

TEST_F(ServerConfigDlgTest, RemotelyTypedPasswordsOfEveryPageGoToSecrets) {
  const std::uint16_t port = brd_test::FreeTcpPort();
  ASSERT_NE(port, 0);
  StartApiServer(",\"port\":" + std::to_string(port), kPasswordPagesMembers);
  ASSERT_FALSE(HasFatalFailure());
  api_started_ = true;
  Start();
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  ApplyTypedPasswordsAndFindNoneInClear();
}

TEST_F(ServerConfigDlgTest, ObserverGetsAReadOnlyDialog) {
  Start();
  ConnectAs("observer");
  ASSERT_FALSE(HasFatalFailure());
  RunServerSettings([](CServerConfigDlg& dlg) {
    EXPECT_TRUE(dlg.ReadOnly());
    EXPECT_EQ(FromWx(dlg.GetTitle()), "Server Configuration (Read Only)");
    EXPECT_FALSE(dlg.apply->IsEnabled());
    dlg.accounts.AddAccount();
    dlg.endpoints.AddEndpoint();
    const std::vector<RowButton> account = dlg.accounts.Entries().at(0)->GetRowButtons();
    ASSERT_EQ(account.size(), 1u);
    EXPECT_EQ(account[0].caption, "Delete");
    ASSERT_EQ(dlg.endpoints.Entries().at(0)->GetRowButtons().size(), 1u);
    // Closing never asks, even after edits.
    brd_test::GtestModalHook no_boxes;
    dlg.Close();
    EXPECT_FALSE(dlg.IsModal());
  });
}

TEST_F(ServerConfigDlgTest, TestButtonsHandOverTheValuesOnScreen) {
  Start();
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  json::value mailed;
  json::value requested;
  std::string help_ids;
  brd_test::App().Openers().test_email = [&](wxWindow*, const json::value& account,
                                             const std::string& help) {
    mailed = account;
    help_ids += help + ";";
  };
  brd_test::App().Openers().test_http_request = [&](wxWindow*, const json::value& endpoint,
                                                    const std::string& help) {
    requested = endpoint;
    help_ids += help + ";";
  };
  std::vector<std::string> boxes;
  RunServerSettings(
      [&](CServerConfigDlg& dlg) {
        EXPECT_FALSE(dlg.ReadOnly());
        dlg.accounts.AddAccount();
        CSmtpProfile& account = AccountAt(dlg, 0);
        const std::vector<RowButton> buttons = account.GetRowButtons();
        ASSERT_EQ(buttons.size(), 2u);
        EXPECT_EQ(buttons[0].caption, "Test Account");
        EXPECT_TRUE(buttons[0].enabled);
        // Not yet complete: the category reports the first missing value and opens nothing.
        account.OnInplaceButtonDown(CListEntryCategory::kTestButton);
        EXPECT_EQ(dlg.accounts.Grid()->GetSelection(), account.server);
        dlg.accounts.Grid()->ChangePropertyValue(account.server, wxString("mail.example.org"));
        dlg.accounts.Grid()->ChangePropertyValue(account.from, wxString("a@example.org"));
        dlg.accounts.Grid()->ChangePropertyValue(account.connection, 1L);
        account.OnInplaceButtonDown(CListEntryCategory::kTestButton);

        dlg.endpoints.AddEndpoint();
        auto& endpoint = *static_cast<CHttpEndpoint*>(dlg.endpoints.Entries().at(0));
        EXPECT_EQ(endpoint.GetRowButtons().at(0).caption, "Send Test Request");
        dlg.endpoints.Grid()->ChangePropertyValue(endpoint.request_type, 1L);
        endpoint.OnInplaceButtonDown(CListEntryCategory::kTestButton);
        PressCancel(dlg);
      },
      [&](wxDialog& dialog) {
        if (auto* box = dynamic_cast<wxMessageDialog*>(&dialog))
          boxes.push_back(FromWx(box->GetTitle()) + "|" + FromWx(box->GetMessage()));
        return static_cast<int>(wxID_OK);
      });
  EXPECT_EQ(boxes, std::vector<std::string>{
                       "Email Account: Profile 1|Please enter an email server name or address."});
  EXPECT_EQ(help_ids, "ui-test-smtp-profile;ui-test-http-endpoint;");
  ASSERT_TRUE(mailed.is_object());
  EXPECT_EQ(mailed.at("server"), "mail.example.org");
  EXPECT_EQ(mailed.at("secure"), true);
  EXPECT_EQ(mailed.at("starttls"), false);
  ASSERT_TRUE(requested.is_object());
  EXPECT_EQ(requested.at("request_type"), "PUT");
  EXPECT_EQ(requested.at("name"), "EP 1");
}

TEST_F(ServerConfigDlgTest, EveryPageOnScreen) {
  StartLocal(R"J({"version":"7","server":{},"reports":{"active":false},
    "email_accounts":[{"name":"Alerts","server":"mail.example.org","from":"brd@example.org"}],
    "http_endpoints":[{"name":"Tickets","server":"https://tickets.example.org:8443",
                       "request_type":"POST","content_type":"application/json",
                       "user_agent":"Brindle/7.0 (Linux)","authentication":1,
                       "username":"brd","password":"%PWD_tickets%"}]})J");
  ASSERT_FALSE(HasFatalFailure());
  std::vector<fs::path> shots;
  RunServerSettings([&](CServerConfigDlg& dlg) {
    const char* names[] = {"server_config_server", "server_config_archive",
                           "server_config_reports", "server_config_accounts",
                           "server_config_endpoints"};
    for (int i = 0; i < 5; ++i) {
      dlg.SelectPage(i);
      shots.push_back(brd_test::SaveScreenshot(dlg, names[i]));
    }
    PressCancel(dlg);
  });
  ASSERT_EQ(shots.size(), 5u);
  for (const fs::path& shot : shots) {
    ASSERT_FALSE(shot.empty()) << "every capture was blank";
    EXPECT_FALSE(brd_test::IsBlank(brd_test::LoadPng(shot))) << shot;
  }
}

// ---- The list pages in a one-page host ----

class ListPagesTest : public brd_test::ConsoleSessionTest {};

TEST_F(ListPagesTest, AccountsLoadSaveAndNumbering) {
  SmtpPageDlg dlg;
  CSetsSmtpProfiles& page = dlg.page;
  EXPECT_EQ(FromWx(page.title), "Email Accounts");
  // No array, or not an array: no accounts, an empty array saved.
  for (const char* text : {R"({})", R"({"email_accounts":{"name":"x"}})"}) {
    page.Load(json::parse(text));
    EXPECT_TRUE(page.Entries().empty());
    EXPECT_EQ(dlg.Saved(true).at("email_accounts"), json::array{});
  }
  page.Load(json::parse(R"({"email_accounts":[
      {"name":"Profile 2","server":"s","from":"f","secure":false,"starttls":true,"timeout":30000,
       "verify_peer":false},
      {"name":"Profile 02","server":"s","from":"f","port":465,"secure":true,"starttls":false},
      {"name":"Profile x","server":"s","from":"f"}]})"));
  ASSERT_EQ(page.Entries().size(), 3u);
  // Several accounts are shown closed; the mapping of the connection types.
  for (CListEntryCategory* entry : page.Entries()) EXPECT_FALSE(entry->IsExpanded());
  auto& first = *static_cast<CSmtpProfile*>(page.Entries()[0]);
  EXPECT_EQ(FromWx(first.GetLabel()), "Email Account: Profile 2");
  EXPECT_EQ(FromWx(first.connection->GetValueAsString()), "SMTP (non-secure)");
  EXPECT_EQ(FromWx(static_cast<CSmtpProfile*>(page.Entries()[1])->connection->GetValueAsString()),
            "SMTPS");
  const json::value saved = dlg.Saved(true);
  const json::value& stored = saved.at("email_accounts").at(0);
  EXPECT_EQ(stored.at("secure"), false);
  EXPECT_EQ(stored.at("starttls"), false);
  EXPECT_EQ(stored.at("timeout"), 30000);
  EXPECT_EQ(stored.at("verify_peer"), false);
  EXPECT_EQ(saved.at("email_accounts").at(1).at("port"), 465);

  page.AddAccount();
  ASSERT_EQ(page.Entries().size(), 4u);
  EXPECT_EQ(page.Entries()[3]->NameText(), "Profile 3");
  EXPECT_TRUE(page.Entries()[3]->IsExpanded());

  // Renaming changes the caption at once.
  page.Grid()->ChangePropertyValue(first.name, wxString("Alerts"));
  EXPECT_EQ(FromWx(first.GetLabel()), "Email Account: Alerts");

  // Deleting "Profile 3" after the question; then a new one is "Profile 3" again, and without
  // any numbered name "Profile 1".
  std::string caption;
  wxTEST_DIALOG(page.Entries()[3]->OnInplaceButtonDown(CListEntryCategory::kDeleteButton),
                brd_test::ExpectMessageBox(wxID_NO, &caption));
  EXPECT_EQ(caption, "Email Account: Profile 3");
  EXPECT_EQ(page.Entries().size(), 4u);
  wxTEST_DIALOG(page.Entries()[3]->OnInplaceButtonDown(CListEntryCategory::kDeleteButton),
                brd_test::ExpectMessageBox(wxID_YES));
  EXPECT_TRUE(brd_test::RunLoopUntil([&] { return page.Entries().size() == 3u; }));
  page.AddAccount();
  EXPECT_EQ(page.Entries().back()->NameText(), "Profile 1");

  // The silent limit of 20.
  for (int i = 0; i < 30; ++i) page.AddAccount();
  EXPECT_EQ(page.Entries().size(), 20u);
  EXPECT_EQ(page.Entries().back()->NameText(), "Profile 17");

  // One account is shown open; a typed port is moved into 1 to 65535 (so the port check only
  // meets a stored value); an empty 'From' address fails the confirmed save on its row.
  page.Load(json::parse(R"({"email_accounts":[{"name":"A","server":"s","from":"f"}]})"));
  ASSERT_EQ(page.Entries().size(), 1u);
  EXPECT_TRUE(page.Entries()[0]->IsExpanded());
  auto& only = *static_cast<CSmtpProfile*>(page.Entries()[0]);
  wxVariant typed;
  ASSERT_TRUE(only.port->StringToValue(typed, "0"));
  ASSERT_TRUE(page.Grid()->OfferChange(*only.port, typed));
  EXPECT_EQ(dlg.Saved(true).at_pointer("/email_accounts/0/port"), 1);
  page.Grid()->ChangePropertyValue(only.from, wxString());
  const std::optional<CSetsError> error = dlg.SaveError();
  ASSERT_TRUE(error);
  EXPECT_EQ(page.ItemByKey(error->item), only.from);
  EXPECT_EQ(error->message, "Please enter a 'From' email address.");
}

TEST_F(ListPagesTest, EndpointsLoadSaveAndAuthentication) {
  HttpPageDlg dlg;
  CSetsHttpEndpoints& page = dlg.page;
  page.AddEndpoint();
  ASSERT_EQ(page.Entries().size(), 1u);
  auto& fresh = *static_cast<CHttpEndpoint*>(page.Entries()[0]);
  EXPECT_EQ(FromWx(fresh.GetLabel()), "HTTP Endpoint: EP 1");
  EXPECT_FALSE(fresh.username->IsVisible());
  EXPECT_EQ(FromWx(fresh.authentication->GetValueAsString()), "None");
  const json::value saved = dlg.Saved(true).at("http_endpoints").at(0);
  EXPECT_EQ(saved, json::parse(R"J({"name":"EP 1","server":"https://www.example.com:8443",
      "content_type":"text/plain","request_type":"POST","user_agent":"Brindle/7.0 (Linux)",
      "headers":"","authentication":0,"username":"","password":""})J"));

  page.Load(json::parse(R"({"http_endpoints":[
      {"name":"A","server":"https://a","content_type":"x/y","request_type":"GET",
       "authentication":2,"username":"","password":"p"},
      {"name":"B","server":"https://b","content_type":"text/plain","request_type":"PUT",
       "authentication":1,"username":"u","password":"p"}]})"));
  ASSERT_EQ(page.Entries().size(), 2u);
  auto& a = *static_cast<CHttpEndpoint*>(page.Entries()[0]);
  auto& b = *static_cast<CHttpEndpoint*>(page.Entries()[1]);
  EXPECT_EQ(FromWx(a.authentication->GetValueAsString()), "Basic");
  // Basic with an empty username fails on that row.
  std::optional<CSetsError> error = dlg.SaveError();
  ASSERT_TRUE(error);
  EXPECT_EQ(page.ItemByKey(error->item), a.username);
  EXPECT_EQ(error->message, "Please enter a username and password for authentication.");
  // Switched to None the credentials go, though the rows keep their text; a request type that
  // is neither POST nor PUT is saved empty; "authentication" 1 stays 1.
  page.Grid()->ChangePropertyValue(a.authentication, 0L);
  EXPECT_FALSE(a.password->IsVisible());
  EXPECT_EQ(FromWx(a.password->GetValue().GetString()), "p");
  page.Grid()->ChangePropertyValue(b.content_type, wxString("application/vnd.custom+json"));
  json::value both = dlg.Saved(true).at("http_endpoints");
  EXPECT_EQ(both.at(0).at("authentication"), 0);
  EXPECT_EQ(both.at(0).at("password"), "");
  EXPECT_EQ(both.at(0).at("request_type"), "");
  EXPECT_EQ(both.at(1).at("authentication"), 1);
  EXPECT_EQ(both.at(1).at("request_type"), "PUT");
  EXPECT_EQ(both.at(1).at("content_type"), "application/vnd.custom+json");
  page.Grid()->ChangePropertyValue(b.content_type, wxString());
  error = dlg.SaveError();
  ASSERT_TRUE(error);
  EXPECT_EQ(page.ItemByKey(error->item), b.content_type);
  EXPECT_EQ(error->message, "Please specify the content type.");
  // "authentication" 2 is saved as 1.
  page.Load(json::parse(R"({"http_endpoints":[{"name":"C","server":"s","content_type":"t",
      "authentication":2,"username":"u","password":"p"}]})"));
  EXPECT_EQ(dlg.Saved(true).at("http_endpoints").at(0).at("authentication"), 1);
  // Outside the console nothing may be tested: Delete only.
  EXPECT_EQ(page.Entries()[0]->GetRowButtons().size(), 1u);
}

// Managed remotely through the name "localhost" (the real Brd7Server on 127.0.0.1, two accounts),
// the user turns Server > Connection to Secure with the keyboard and clicks Apply: the
// certificate made on the way is issued to "localhost", in its common name and alternative
// name, not to this computer's name, and the server serves it. The server then speaks HTTPS
// only, so the console's plain connection is gone: it says so, and nothing else (no claim that
// there are no users, no failed users list).
class RemoteSecureSwitchTest : public brd_test::ConsoleSessionTest {
 protected:
  void TearDown() override {
    programs_.server.reset();
    ConsoleSessionTest::TearDown();
  }
  brd_test::TwoPrograms programs_{BRD_SERVER_PROGRAM, BRD_COLLECTOR_PROGRAM};
};

TEST_F(RemoteSecureSwitchTest, SecureIsIssuedToTheConnectionsHostAndTheSwitchSaysOnlyThat) {
  const std::uint16_t api = brd_test::FreeLoopbackPort();
  ASSERT_NE(api, 0);
  programs_.StartServerWithApi(api, {}, true);
  ASSERT_FALSE(HasFatalFailure());
  {
    users::Database db;
    ASSERT_TRUE(db.Open(core::GetUsersDbFile(false), true));
    ASSERT_TRUE(db.AddUser({"watcher", "watcher", "Observer"}, "watcher-pw"));
  }
  ConnProps props;
  props.server = "localhost";
  props.port = api;
  props.username = "admin";
  props.password = "admin-pw";
  ConnectWith(props);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_NE(sets::ComputerName(), "localhost");

  bool left_open = false;
  brd_test::DialogAnswerer answers([&](wxDialog& dialog) {
    auto* config = dynamic_cast<CServerConfigDlg*>(&dialog);
    if (config == nullptr) return static_cast<int>(wxID_OK);
    // The steps run after this answer has returned: they hold the dialog, not this frame.
    // Apply is clicked once the keys have turned the row to Secure.
    auto plain = std::make_shared<wxString>();
    brd_test::RunSteps(
        *config,
        {[config, plain] {
           *plain = config->server.connection->GetValueAsString();
           EXPECT_TRUE(
               brd_test::UserOpensEditor(*config->server.Grid(), *config->server.connection));
         },
         [] {
           brd_test::UserKey(WXK_UP);
           brd_test::UserKey(WXK_RETURN);
         },
         {[config, plain] { return config->server.connection->GetValueAsString() != *plain; },
          [config] { brd_test::UserClickThenReturn(*config->apply); }}},
        &left_open);
    return static_cast<int>(wxID_NONE);
  });
  brd_test::App().Commands().Run(kCmdServerSettings);
  EXPECT_FALSE(left_open) << "Apply did not end the dialog";
  std::vector<std::string> boxes;
  const auto boxes_shown = [&] {
    boxes.clear();
    for (const auto& shown : answers.ShownDialogs())
      boxes.push_back(shown.title + "|" + shown.message.substr(0, shown.message.find('.') + 1));
    return testing::PrintToString(boxes);
  };
  // The server moves to HTTPS; the console finds its connection gone. Without the switch there
  // is nothing more to wait for.
  ASSERT_TRUE(brd_test::YieldUntil(
      [&] { return answers.CountBoxes("Brindle server has disconnected.") > 0; }, 60000))
      << "the console did not lose its plain connection; boxes: " << boxes_shown();
  // Nothing more comes after it.
  brd_test::YieldUntil([] { return false; }, 1500);
  boxes_shown();
  EXPECT_EQ(boxes, (std::vector<std::string>{
                       "Server Configuration|",
                       "Certificate for Encrypted Connection|A certificate and private key for "
                       "an encrypted connection will be automatically generated.",
                       "Remote Brindle Server|Brindle server has disconnected."}));

  // What the server serves now.
  std::string served;
  const bool secure = brd_test::WaitUntil(
      [&] {
        served = brd_test::RunTool({"openssl", "s_client", "-connect",
                                    "127.0.0.1:" + std::to_string(api), "-servername",
                                    "localhost"},
                                   10s, "", true)
                     .out;
        return served.find("-----BEGIN CERTIFICATE-----") != std::string::npos;
      },
      30s);
  ASSERT_TRUE(secure) << served;
  EXPECT_EQ(brd_test::RunTool({"jq", "-c", "[.ui.https, .ui.tls_config.certificate]",
                               ServerConfigFile().string()})
                .out,
            "[true,\"" + std::string(console::kRemoteAccessCertificate) + "\"]\n");
  const brd_test::ToolResult names = brd_test::RunTool(
      {"openssl", "x509", "-noout", "-subject", "-ext", "subjectAltName"}, 10s, served);
  EXPECT_NE(names.out.find("subject=CN = localhost\n"), std::string::npos) << names.out;
  EXPECT_NE(names.out.find("DNS:localhost\n"), std::string::npos) << names.out;
  EXPECT_EQ(names.out.find(sets::ComputerName()), std::string::npos) << names.out;
}

}  // namespace
