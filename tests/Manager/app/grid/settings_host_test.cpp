// Settings pages in a host dialog under Xvfb: a row's callback runs for user edits only, an
// invalid value on a page that is not shown brings that page forward with its row selected,
// a row's buttons and its context menu reach the same handler, a button that opens another
// area's dialog waits for that dialog's command, Escape closes even when a page refuses every
// save, and the host as the user sees it.

#include "Manager/app/grid/settings_host.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/hyperlink.h>
#include <wx/listbox.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/propgrid/editors.h>
#include <wx/propgrid/props.h>
#include <wx/sizer.h>

#include "Manager/Settings/settings_document.h"
#include "Manager/app/base/command_ids.h"
#include "Manager/app/base/dialog_openers.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/grid/property_items.h"
#include "Manager/app/grid/sets.h"
#include "tests/Manager/app/ui_test_util.h"
#include "tests/support/data_root.h"
#include "tests/support/wx_dialogs.h"
#include "tests/support/wx_test.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

std::int64_t IntMember(const json::object& o, const char* key, std::int64_t fallback) {
  const json::value* v = o.if_contains(key);
  return v != nullptr && v->is_int64() ? v->as_int64() : fallback;
}

std::string TextMember(const json::object& o, const char* key, const std::string& fallback) {
  const json::value* v = o.if_contains(key);
  return v != nullptr && v->is_string() ? std::string(v->as_string()) : fallback;
}

// An account row as the e-mail and HTTP pages have them: buttons on the row, its settings as
// children, and the secrets dialog of the main window behind a third button.
class HostAccountRow final : public CPGIWithButtons<wxStringProperty> {
 public:
  HostAccountRow(std::vector<int>& pressed, std::vector<wxString>& notified)
      : CPGIWithButtons<wxStringProperty>("Account", "account", "alerts"),
        pressed_(pressed),
        notified_(notified) {}

  std::vector<RowButton> GetRowButtons() const override {
    return {{1, "Test", false, true},
            {2, "Delete", true, true},
            CommandOpenerButton(3, "Secrets...", kCmdSecrets)};
  }
  void OnInplaceButtonDown(int id) override {
    pressed_.push_back(id);
    if (id == 3) RunCommandOpener(kCmdSecrets);
  }
  void OnValueChanged(const wxString& text) override { notified_.push_back(text); }

 private:
  std::vector<int>& pressed_;
  std::vector<wxString>& notified_;
};

// The "/alpha" section: a name that must not be empty, a port whose edits are counted, and an
// account row with buttons and a child.
class HostAlphaPage final : public CSets {
 public:
  std::string GetHelpId() const override { return "sets-test-alpha"; }

  void Create(wxWindow* parent) override {
    CreateGrid(parent, 4951, "Server", "Where the test server listens and how it signs in.", 0.3);
    wxPropertyGrid* grid = Grid();
    wxPGProperty* category = grid->Append(new wxPropertyCategory("Connection", "connection"));
    category->SetHelpString("The address and port of the server.");
    name = grid->Append(new wxStringProperty("Server name", "name", "localhost"));
    name->SetHelpString("The host name or address of the server.");
    port = grid->Append(new CPGIWithCb<wxIntProperty>(
        [this] {
          ++port_callbacks;
          port_at_callback = port->GetValue().GetLong();
        },
        "Port", "port", 514));
    port->SetHelpString("The TCP port of the server.");
    grid->Append(new wxPropertyCategory("Email Accounts", "accounts"));
    account = grid->Append(new HostAccountRow(pressed, notified));
    server = grid->AppendIn(
        account, new CPropertyGridItemWithNotif("SMTP server", "server", "mail.example"));
    smtp_port = grid->AppendIn(account, new CPGIWithNotif<wxIntProperty>("SMTP port", "port", 25));
    SetBoldCaption(*account);
    AddVerb("Add Email Account", [this] { ++verb_runs; });
    AddVerb("Manage Secrets...", [] {});
  }

  void Load(const json::value& document) override {
    if (const json::object* o = FindSection(document, "/alpha")) {
      name_ = TextMember(*o, "name", "localhost");
      port_ = IntMember(*o, "port", 514);
    }
    name->SetValue(ToWx(name_));
    port->SetValue(static_cast<long>(port_));
  }

  void Save(json::value& document, bool validate) override {
    Grid()->CommitChangesFromEditor();
    const std::string shown = FromWx(name->GetValueAsString());
    if (validate && shown.empty()) throw CSetsError{"name", "Enter the server name."};
    name_ = shown;
    port_ = port->GetValue().GetLong();
    StoreSection(document, "/alpha", json::object{{"name", name_}, {"port", port_}});
  }

  wxPGProperty* name = nullptr;
  wxPGProperty* port = nullptr;
  wxPGProperty* account = nullptr;
  wxPGProperty* server = nullptr;
  wxPGProperty* smtp_port = nullptr;
  int port_callbacks = 0;
  long port_at_callback = 0;
  int verb_runs = 0;
  std::vector<int> pressed;
  std::vector<wxString> notified;

 private:
  std::string name_ = "localhost";
  std::int64_t port_ = 514;
};

// The "/beta" section: a limit checked only on OK, retries checked on every save.
class HostBetaPage final : public CSets {
 public:
  std::string GetHelpId() const override { return "sets-test-beta"; }

  void Create(wxWindow* parent) override {
    CreateGrid(parent, 4950, "Limits", "How much the test server keeps.", 0.4);
    wxPropertyGrid* grid = Grid();
    grid->Append(new wxPropertyCategory("Limits", "limits"));
    limit = grid->Append(new wxIntProperty("Limit", "limit", 10));
    limit->SetHelpString("Between 1 and 100.");
    retries = grid->Append(new wxIntProperty("Retries", "retries", 3));
    retries->SetHelpString("Never negative.");
  }

  void Load(const json::value& document) override {
    if (const json::object* o = FindSection(document, "/beta")) {
      limit_ = IntMember(*o, "limit", 10);
      retries_ = IntMember(*o, "retries", 3);
    }
    limit->SetValue(static_cast<long>(limit_));
    retries->SetValue(static_cast<long>(retries_));
  }

  void Save(json::value& document, bool validate) override {
    Grid()->CommitChangesFromEditor();
    const long shown_limit = limit->GetValue().GetLong();
    const long shown_retries = retries->GetValue().GetLong();
    if (shown_retries < 0) throw CSetsError{"retries", "Retries cannot be negative."};
    if (validate && (shown_limit < 1 || shown_limit > 100))
      throw CSetsError{"limit", "The limit must be between 1 and 100."};
    limit_ = shown_limit;
    retries_ = shown_retries;
    StoreSection(document, "/beta", json::object{{"limit", limit_}, {"retries", retries_}});
  }

  wxPGProperty* limit = nullptr;
  wxPGProperty* retries = nullptr;

 private:
  std::int64_t limit_ = 10;
  std::int64_t retries_ = 3;
};

// A host as the settings dialogs are built: a page list, the pages' placeholder, Apply and
// Cancel; Escape asks before it discards changes.
class HostTestDlg final : public wxDialog {
 public:
  HostTestDlg()
      : wxDialog(nullptr, wxID_ANY, "Test Configuration", wxDefaultPosition, wxDefaultSize,
                 wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
        host(*this, {&beta, &alpha}) {
    list = new wxListBox(this, 3005);
    auto* placeholder = new wxPanel(this, 1202);
    host.CreatePages(*placeholder, {&alpha, &beta});
    for (CSets* page : host.DisplayOrder()) list->Append(page->title);
    host.on_page_shown = [this](CSets& page) {
      const auto& pages = host.DisplayOrder();
      for (std::size_t i = 0; i < pages.size(); ++i)
        if (pages[i] == &page) list->SetSelection(static_cast<int>(i));
    };
    list->Bind(wxEVT_LISTBOX, [this](wxCommandEvent&) {
      const int i = list->GetSelection();
      if (i >= 0) host.ShowPage(*host.DisplayOrder()[i]);
    });

    auto* apply = new wxButton(this, wxID_OK, wxString::FromUTF8("\u2714 Apply"));
    auto* cancel = new wxButton(this, wxID_CANCEL, wxString::FromUTF8("\u2716 Cancel"));
    apply->SetDefault();
    const int margin = FromDIP(7);
    auto* body = new wxBoxSizer(wxHORIZONTAL);
    body->Add(list, 1, wxEXPAND | wxRIGHT, margin);
    body->Add(placeholder, 4, wxEXPAND);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->AddStretchSpacer();
    buttons->Add(apply, 0, wxRIGHT, margin);
    buttons->Add(cancel);
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(body, 1, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, margin);
    top->Add(buttons, 0, wxEXPAND | wxALL, margin);
    SetSizer(top);
    SetSize(FromDIP(wxSize(760, 440)));

    apply->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
      if (auto document = host.BuildDocument(true, GetTitle())) {
        applied = *document;
        EndModal(wxID_OK);
      }
    });
    cancel->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnCancel(); });
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { OnCancel(); });
  }

  void OnCancel() {
    if (host.HasUnsavedChanges()) {
      wxMessageDialog box(this, "The changes you have made will be discarded.",
                          "Changes Not Applied", wxOK | wxCANCEL | wxICON_WARNING);
      if (box.ShowModal() != wxID_OK) return;
    }
    EndModal(wxID_CANCEL);
  }

  void Open(const json::value& document) {
    host.Load(document);
    list->SetSelection(0);
    host.ShowPage(alpha);
  }

  HostAlphaPage alpha;
  HostBetaPage beta;
  SettingsHost host;
  wxListBox* list = nullptr;
  json::value applied;
};

const char kDocument[] =
    R"({"version":"7","alpha":{"name":"syslog.example","port":6514},)"
    R"("beta":{"limit":50,"retries":2}})";

class SettingsHostTest : public brd_test::DataRootTest {};

TEST_F(SettingsHostTest, CallbackRunsForUserEditsOnly) {
  HostTestDlg dlg;
  dlg.Open(json::parse(kDocument));
  EXPECT_EQ(dlg.alpha.port_callbacks, 0) << "loading sets values from code";
  dlg.alpha.Grid()->SetPropertyValue(dlg.alpha.port, 1514L);
  EXPECT_EQ(dlg.alpha.port_callbacks, 0);
  dlg.alpha.Grid()->ChangePropertyValue(dlg.alpha.port, 2514L);
  EXPECT_EQ(dlg.alpha.port_callbacks, 1);
  EXPECT_EQ(dlg.alpha.port_at_callback, 2514) << "the value is stored before the callback";

  // A child that tells its parent: the account row hears of the edit of its server.
  EXPECT_EQ(dlg.alpha.ItemByKey("account.server"), dlg.alpha.server) << "children: parent.child";
  dlg.alpha.Grid()->SetPropertyValue(dlg.alpha.server, "relay.example");
  EXPECT_TRUE(dlg.alpha.notified.empty());
  dlg.alpha.Grid()->ChangePropertyValue(dlg.alpha.server, "smtp.example");
  ASSERT_EQ(dlg.alpha.notified.size(), 1u);
  EXPECT_EQ(dlg.alpha.notified[0], wxString());
  EXPECT_EQ(dlg.alpha.port_callbacks, 1) << "a row of the same name elsewhere is not the port";
  // A row that names itself to its parent.
  dlg.alpha.Grid()->SetPropertyValue(dlg.alpha.smtp_port, 587L);
  EXPECT_EQ(dlg.alpha.notified.size(), 1u);
  dlg.alpha.Grid()->ChangePropertyValue(dlg.alpha.smtp_port, 465L);
  EXPECT_EQ(dlg.alpha.notified, (std::vector<wxString>{wxString(), "SMTP port"}));
}

TEST_F(SettingsHostTest, InvalidValueOnAHiddenPageIsShownWithItsRow) {
  HostTestDlg dlg;
  dlg.Open(json::parse(kDocument));
  dlg.beta.limit->SetValue(0L);
  dlg.alpha.name->SetValue(wxString());  // fails too, but its page saves after the first
  ASSERT_EQ(dlg.host.ShownPage(), &dlg.alpha);

  std::string caption;
  std::string text;
  std::optional<json::value> built;
  wxTEST_DIALOG(built = dlg.host.BuildDocument(true, dlg.GetTitle()),
                brd_test::ExpectMessageBox(wxID_OK, &caption, &text));
  EXPECT_FALSE(built);
  EXPECT_EQ(caption, "Test Configuration");
  EXPECT_EQ(text, "The limit must be between 1 and 100.");
  EXPECT_EQ(dlg.host.ShownPage(), &dlg.beta);
  EXPECT_TRUE(dlg.beta.IsShown());
  EXPECT_FALSE(dlg.alpha.IsShown());
  EXPECT_EQ(dlg.list->GetSelection(), 1);
  EXPECT_EQ(dlg.beta.Grid()->GetSelection(), dlg.beta.limit);

  // Without validation the same pages build; the unvalidated document is what Cancel compares.
  auto unvalidated = dlg.host.BuildDocument(false, dlg.GetTitle());
  ASSERT_TRUE(unvalidated);
  EXPECT_EQ(*unvalidated, json::parse(R"({"version":"7","alpha":{"name":"","port":6514},)"
                                      R"("beta":{"limit":0,"retries":2}})"));
}

TEST_F(SettingsHostTest, RowButtonsAndMenuReachOneHandlerAndOpenersWaitForTheirCommand) {
  brd_test::App().Commands().Remove(kCmdSecrets);
  HostTestDlg dlg;
  dlg.Open(json::parse(kDocument));
  int secrets_runs = 0;
  std::vector<bool> opener_enabled;
  bool menu_ok = false;
  brd_test::WhenShown(dlg, [&] {
    CPGGrid* grid = dlg.alpha.Grid();
    auto press = [&](unsigned index) {
      grid->SelectProperty(dlg.alpha.account, false);
      auto* multi = dynamic_cast<wxPGMultiButton*>(grid->GetEditorControlSecondary());
      if (multi == nullptr || index >= multi->GetCount()) return;
      wxWindow* button = multi->GetButton(index);
      opener_enabled.push_back(multi->GetButton(2)->IsEnabled());
      if (auto* link = wxDynamicCast(button, wxHyperlinkCtrl)) {
        wxHyperlinkEvent click(link, link->GetId(), link->GetURL());
        link->ProcessWindowEvent(click);
      } else {
        wxCommandEvent click(wxEVT_BUTTON, button->GetId());
        click.SetEventObject(button);
        button->ProcessWindowEvent(click);
      }
    };
    press(0);  // "Test"
    std::unique_ptr<wxMenu> menu = grid->CreateRowMenu(*dlg.alpha.account);
    if (menu) {
      menu_ok = menu->GetMenuItemCount() == 3 && !menu->FindItemByPosition(2)->IsEnabled();
      wxCommandEvent choose(wxEVT_MENU, menu->FindItemByPosition(0)->GetId());
      menu->ProcessEvent(choose);
    }
    press(1);  // "Delete", a link
    press(2);  // disabled: nothing happens
    brd_test::App().Commands().Add(kCmdSecrets, [&](int) { ++secrets_runs; });
    grid->ClearSelection();  // the editor is built again with the command registered
    press(2);
    dlg.EndModal(wxID_CANCEL);
  });
  dlg.host.RunModal();
  brd_test::App().Commands().Remove(kCmdSecrets);

  EXPECT_EQ(dlg.alpha.pressed, (std::vector<int>{1, 1, 2, 3}));
  EXPECT_TRUE(menu_ok);
  EXPECT_EQ(opener_enabled, (std::vector<bool>{false, false, false, true}));
  EXPECT_EQ(secrets_runs, 1);
}

TEST_F(SettingsHostTest, EscapeAsksOnceAndClosesEvenWhenAPageRefusesEverySave) {
  struct Case {
    const char* name;
    std::function<void(HostTestDlg&)> edit;
    bool asks;
  };
  const Case cases[] = {
      {"no edit", [](HostTestDlg&) {}, false},
      {"an edit", [](HostTestDlg& d) { d.beta.limit->SetValue(60L); }, true},
      {"a value no save accepts", [](HostTestDlg& d) { d.beta.retries->SetValue(-1L); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostTestDlg dlg;
    dlg.Open(json::parse(kDocument));
    c.edit(dlg);
      brd_test::WhenShown(dlg, [&] {
      if (c.asks) {
        wxTEST_DIALOG(brd_test::PressEscape(dlg), brd_test::ExpectMessageBox(wxID_OK));
      } else {
        brd_test::GtestModalHook no_box;
        brd_test::PressEscape(dlg);
      }
    });
    EXPECT_EQ(dlg.host.RunModal(), wxID_CANCEL);
  }
}

TEST_F(SettingsHostTest, HostAsTheUserSeesIt) {
  HostTestDlg dlg;
  dlg.Open(json::parse(kDocument));
  fs::path screenshot;
  int help_height = 0;
  wxColour category;
  brd_test::WhenShown(dlg, [&] {
    // The account row selected, as the user sees its buttons.
    dlg.alpha.Grid()->SelectProperty(dlg.alpha.account, false);
    brd_test::WhenDrawn(dlg, "settings_host", [&](const fs::path& file) {
      screenshot = file;
      help_height = dlg.alpha.GridManager()->GetDescBoxHeight();
      category = dlg.alpha.Grid()->GetCaptionBackgroundColour();
      dlg.EndModal(wxID_CANCEL);
    });
  });
  dlg.host.RunModal();
  ASSERT_FALSE(screenshot.empty()) << "every capture of the host was blank";
  EXPECT_FALSE(brd_test::IsBlank(brd_test::LoadPng(screenshot)));
  EXPECT_EQ(help_height, dlg.alpha.Panels().help_height);
  EXPECT_EQ(category, CPGPaintTheme::kCategoryBackground);
  EXPECT_TRUE(dlg.alpha.VerbsPanel()->IsShown());
  EXPECT_FALSE(dlg.beta.VerbsPanel()->IsShown());
}

}  // namespace
