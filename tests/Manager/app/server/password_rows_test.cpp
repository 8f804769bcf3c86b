// The console's password rows under Xvfb, each on its page or editor in a host window of its
// own: a password typed into the row as the X server delivers the keys shows as bullets in the
// row's box while it is typed and after Enter, as one "*" per character in the cell once the
// row is left, and is edited again in a masked box, while a secret reference ("%name%") shows
// as it is. The page saves what was typed.

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include <boost/json.hpp>
#include <gtest/gtest.h>
#include <wx/dialog.h>
#include <wx/propgrid/propgrid.h>

#include "Manager/app/base/wx_text.h"
#include "Manager/app/collector/sets_network.h"
#include "Manager/app/grid/value_items.h"
#include "Manager/app/server/feature_proc_editor.h"
#include "Manager/app/server/feature_syslog_editor.h"
#include "Manager/app/server/sets_http_endpoints.h"
#include "Manager/app/server/sets_server.h"
#include "Manager/app/server/sets_smtp_profiles.h"
#include "Manager/app/server/sets_storage.h"
#include "tests/Manager/app/console_session_fixture.h"
#include "tests/Manager/app/sets_page_host.h"
#include "tests/Manager/app/server/feature_editor_fixture.h"
#include "tests/support/json_text.h"
#include "tests/support/wx_input.h"
#include "tests/support/wx_test.h"

namespace {

namespace json = boost::json;

// One password row on its page: the shown host, its grid, the row, and the saved text.
struct PasswordRowOnPage {
  struct Closer {
    void operator()(wxDialog* dlg) const { dlg->Destroy(); }
  };
  std::unique_ptr<wxDialog, Closer> host;
  wxPropertyGrid* grid = nullptr;
  wxPGProperty* row = nullptr;
  std::function<json::value()> saved;  // the value the page saves for the row
};

template <class Page>
PasswordRowOnPage OnPage(const char* document, const std::function<wxPGProperty*(Page&)>& row,
                         const char* pointer) {
  auto* dlg = new brd_test::PageHostDlg<Page>();
  dlg->page.Load(json::parse(document));
  PasswordRowOnPage out;
  out.host.reset(dlg);
  out.grid = dlg->page.Grid();
  out.row = row(dlg->page);
  out.saved = [dlg, pointer] {
    const json::value doc = dlg->Saved(false);
    boost::system::error_code ec;
    const json::value* found = doc.find_pointer(pointer, ec);
    return found != nullptr ? *found : json::value(pointer + std::string(" not in ") +
                                                   json::serialize(doc));
  };
  return out;
}

// A feature editor of kind `Editor` loaded with `document`, its password row and the saved
// value at `pointer`; `prepare` runs on the loaded editor (a choice that shows the row).
template <class Editor>
PasswordRowOnPage InEditor(const char* title, const char* document,
                           const std::function<wxPGProperty*(brd_test::FeatureEditorHostDlg<Editor>&)>& row,
                           const char* pointer) {
  auto* dlg = new brd_test::FeatureEditorHostDlg<Editor>(ToWx(title), wxSize(640, 600),
                                                          wxSize(700, 700));
  dlg->editor.Load(brd_test::J(document));
  PasswordRowOnPage out;
  out.host.reset(dlg);
  out.grid = &dlg->Grid();
  out.row = row(*dlg);
  out.saved = [dlg, pointer] {
    const json::value doc = dlg->editor.GetCfg(false);
    boost::system::error_code ec;
    const json::value* found = doc.find_pointer(pointer, ec);
    return found != nullptr ? *found : json::value(pointer + std::string(" not in ") +
                                                   json::serialize(doc));
  };
  return out;
}

// True when `drawn` is `count` bullets: one character, no letter or digit, repeated.
testing::AssertionResult Bullets(const wxString& drawn, std::size_t count) {
  bool ok = drawn.length() == count;
  for (const wxUniChar c : drawn)
    ok = ok && c == drawn[0] && !wxIsalnum(c);
  if (ok) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "the box draws \"" << FromWx(drawn) << "\"";
}

class PasswordRowsTest : public brd_test::FeatureEditorTest {};

TEST_F(PasswordRowsTest, TypedPasswordsAreMaskedAndReferencesShown) {
  Start();
  ASSERT_FALSE(HasFatalFailure());
  struct Case {
    const char* what;
    std::function<PasswordRowOnPage()> open;
  };
  const Case cases[] = {
      {"HTTP endpoint",
       [] {
         return OnPage<CSetsHttpEndpoints>(
             R"({"http_endpoints":[{"name":"A","server":"https://a","authentication":1}]})",
             [](CSetsHttpEndpoints& page) {
               return static_cast<CHttpEndpoint*>(page.Entries().at(0))->password;
             },
             "/http_endpoints/0/password");
       }},
      {"e-mail account",
       [] {
         return OnPage<CSetsSmtpProfiles>(
             R"({"email_accounts":[{"name":"A","server":"s","from":"f"}]})",
             [](CSetsSmtpProfiles& page) {
               return static_cast<CSmtpProfile*>(page.Entries().at(0))->password;
             },
             "/email_accounts/0/password");
       }},
      {"server key",
       [] {
         return OnPage<CSetsServer>(
             R"({"ui":{"active":true,"https":true,"certificate":"remote_access"}})",
             [](CSetsServer& page) { return page.key_password; }, "/ui/tls_config/private_key_pwd");
       }},
      {"archive files",
       [] {
         return OnPage<CSetsStorage>(
             R"({"storage":{"supervisor":{"archive":{"enable":true,"sync_every":24,
                 "location":"/srv/archive","cmd":"/bin/true"}}}})",
             [](CSetsStorage& page) { return page.Archive()->password; },
             "/storage/supervisor/archive/password");
       }},
      {"archive command account",
       [] {
         return OnPage<CSetsStorage>(
             R"({"storage":{"supervisor":{"archive":{"enable":true,"sync_every":24,
                 "location":"/srv/archive","cmd":"/bin/true","cmd_username":"backup"}}}})",
             [](CSetsStorage& page) { return page.Archive()->account_password; },
             "/storage/supervisor/archive/cmd_password");
       }},
      {"TLS listener key",
       [] {
         return OnPage<CSetsNetwork>(
             R"({"network":[{"type":"tls","port":6514}]})",
             [](CSetsNetwork& page) {
               return dynamic_cast<CTlsInterface*>(page.Interfaces().at(0))->KeyPasswordRow();
             },
             "/network/0/tls/private_key_pwd");
       }},
      {"forwarder key",
       [] {
         return InEditor<CFPGFwdSyslog>(
             "Forward to Syslog Server",
             R"({"version":"7","kind":"FS","name":"f","active":true,"exp":{"server":"h"}})",
             [](brd_test::FeatureEditorHostDlg<CFPGFwdSyslog>& dlg) {
               // Syslog over TLS shows the key's rows.
               EXPECT_TRUE(dlg.Choose(dlg.Exp().ProtocolItem(), 3));
               return dlg.Exp().KeyPasswordItem();
             },
             "/exp/tls/private_key_pwd");
       }},
      {"program feature account",
       [] {
         return InEditor<CFPGFwdProc>(
             "Execute Program/Script",
             R"({"kind":"EC","name":"on alert","active":true,
                 "exp":{"file":"/usr/local/bin/on-alert","username":"runner"}})",
             [](brd_test::FeatureEditorHostDlg<CFPGFwdProc>& dlg) {
               return dlg.Exp().PasswordItem();
             },
             "/exp/password");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PasswordRowOnPage on_page = c.open();
    ASSERT_NE(on_page.row, nullptr);
    wxDialog& host = *on_page.host;
    wxPropertyGrid& grid = *on_page.grid;
    wxPGProperty& row = *on_page.row;
    host.Show();
    bool drawn = false;
    brd_test::WhenShown(host, [&] { drawn = true; });
    ASSERT_TRUE(brd_test::RunLoopUntil([&] { return drawn; }));
    ASSERT_TRUE(row.IsVisible());

    const brd_test::TypedPassword typed = brd_test::TypePassword(grid, row, "s3cret");
    ASSERT_TRUE(typed.opened) << "the row did not open for typing";
    EXPECT_TRUE(Bullets(typed.typing_drawn, 6)) << "the password shows in clear while typed";
    EXPECT_TRUE(Bullets(typed.entered_drawn, 6)) << "the password shows in clear after Enter";
    EXPECT_EQ(FromWx(typed.value), "s3cret");
    EXPECT_EQ(FromWx(typed.shown), "******") << "the typed password shows in clear";
    EXPECT_TRUE(typed.masked_box) << "the password is edited in clear";
    EXPECT_EQ(FromWx(typed.box_text), "s3cret");
    std::string shot = std::string("password-row-") + c.what;
    std::replace(shot.begin(), shot.end(), ' ', '-');
    EXPECT_FALSE(brd_test::DrawnScreenshot(host, shot).empty());
    EXPECT_EQ(on_page.saved(), "s3cret");

    grid.ChangePropertyValue(&row, wxVariant("%key_secret%"));
    EXPECT_EQ(FromWx(row.GetDisplayedString()), "%key_secret%");
  }
}

}  // namespace
