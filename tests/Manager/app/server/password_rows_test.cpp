// The password rows of the server settings pages under Xvfb, each in a one-page host: a
// password typed into the row as the X server delivers the keys shows as one "*" per
// character and is edited again in a masked box, while a secret reference ("%name%") shows as
// it is. The page saves what was typed. (The program feature's password row: its editor's
// test.)

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include <boost/json.hpp>
#include <gtest/gtest.h>
#include <wx/dialog.h>
#include <wx/propgrid/propgrid.h>

#include "Manager/app/base/wx_text.h"
#include "Manager/app/grid/value_items.h"
#include "Manager/app/server/sets_http_endpoints.h"
#include "Manager/app/server/sets_server.h"
#include "Manager/app/server/sets_smtp_profiles.h"
#include "Manager/app/server/sets_storage.h"
#include "tests/Manager/app/console_session_fixture.h"
#include "tests/Manager/app/sets_page_host.h"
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

class PasswordRowsTest : public brd_test::ConsoleSessionTest {};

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
