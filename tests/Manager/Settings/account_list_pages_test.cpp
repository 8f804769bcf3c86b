// The rules of the e-mail accounts and HTTP endpoints pages and of the server settings dialog
// without a display: the name of a new entry, the SMTP connection types, the checks of a
// confirmed save in order, the records a new entry starts from, and the import decisions over
// real files (the size limit included).

#include "Manager/Settings/account_list_pages.h"

#include <utility>
#include <filesystem>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "tests/support/data_root.h"
#include "tests/support/files.h"

namespace {

namespace json = boost::json;

// The next number is one above the highest in use, so gaps are not filled: 1 and 3 give 4, in
// either order. A name counts only if it is the exact prefix, one space and a plain decimal
// number. "Profile 02", a sign, extra spaces or another letter case leave it out. The largest
// unsigned 64-bit number, whose successor would not fit, and longer ones are ignored as well, so
// numbering starts at 1.
TEST(AccountListPages, NewEntryNames) {
  struct Case {
    std::vector<std::string> names;
    const char* next;
  };
  const Case cases[] = {
      {{}, "Profile 1"},
      {{"Profile 1", "Profile 3"}, "Profile 4"},
      {{"Profile 3", "Profile 1"}, "Profile 4"},
      {{"Profile 2", "Profile 02", "Profile x"}, "Profile 3"},
      {{"Profile 02"}, "Profile 1"},
      {{"Profile -1", "Profile +2", "Profile  3", "Profile 4 ", "Profile 0"}, "Profile 1"},
      {{"profile 5", "Profile5", "Alerts"}, "Profile 1"},
      {{"Profile 18446744073709551615"}, "Profile 1"},
      {{"Profile 99999999999999999999999"}, "Profile 1"},
      {{"Profile 1", "", "Profile 1"}, "Profile 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.next);
    EXPECT_EQ(sets::NextEntryName(c.names, "Profile"), c.next);
  }
  // Only names with the asked prefix count. "Profile 7" does not push the endpoint number up to 8.
  EXPECT_EQ(sets::NextEntryName({"EP 1", "Profile 7"}, "EP"), "EP 2");
}

// Each row goes from the two stored flags to the type shown and back again. The trip is not always
// lossless: starttls without secure is shown as plain, and saving that clears starttls.
TEST(AccountListPages, SmtpConnectionTypes) {
  struct Case {
    bool secure;
    bool starttls;
    int shown;
    bool saved_secure;
    bool saved_starttls;
  };
  const Case cases[] = {
      {false, false, sets::kSmtpPlain, false, false},
      {false, true, sets::kSmtpPlain, false, false},  // not secure wins: saved both false
      {true, false, sets::kSmtps, true, false},
      {true, true, sets::kSmtpStartTls, true, true},
  };
  for (const Case& c : cases) {
    SmtpProfile account;
    account.secure = c.secure;
    account.starttls = c.starttls;
    const int shown = sets::SmtpConnectionOf(account);
    EXPECT_EQ(shown, c.shown) << c.secure << c.starttls;
    // Writes to the same account that still holds the row's flags, so a setter that forgot to
    // clear one of them would be caught.
    sets::SetSmtpConnection(account, shown);
    EXPECT_EQ(account.secure, c.saved_secure);
    EXPECT_EQ(account.starttls, c.saved_starttls);
  }
  SmtpProfile account;
  // An unknown type must write both flags, not leave the account as it was.
  sets::SetSmtpConnection(account, 7);  // no such type: plain
  EXPECT_FALSE(account.secure);
  EXPECT_FALSE(account.starttls);
}

// The checks run as name, server, port, then sender, and only the first failure is reported.
// Several rows break more than one thing to prove that order: "name first" also has no server and
// port 0, yet only the name is named.
TEST(AccountListPages, SmtpChecksInOrder) {
  // A new account has no server and no sender, so both are filled in here to get a record that
  // passes. Each row then spoils a copy of it.
  SmtpProfile full = sets::NewSmtpAccount("Alerts");
  full.server = "127.0.0.1";
  full.from = "ops@example.org";
  struct Case {
    const char* name;
    void (*change)(SmtpProfile&);
    // The port is handed over as a separate int beside the account, which lets the rows try 65536,
    // one past the valid range. The limits 1 and 65535 are both accepted: the "from" row uses
    // 65535 and gets as far as the sender check.
    int port;
    const char* item;
    const char* message;
  };
  const Case cases[] = {
      {"complete", [](SmtpProfile&) {}, 587, "", ""},
      {"no credentials needed", [](SmtpProfile& a) { a.login.clear(); }, 1, "", ""},
      {"name first",
       [](SmtpProfile& a) {
         a.name.clear();
         a.server.clear();
       },
       0, "name", "Please enter a name for the email account."},
      {"server", [](SmtpProfile& a) { a.server.clear(); }, 0, "server",
       "Please enter an email server name or address."},
      {"port 0", [](SmtpProfile&) {}, 0, "port", "Please enter a valid SMTP port: 1-65535."},
      {"port 65536", [](SmtpProfile& a) { a.from.clear(); }, 65536, "port",
       "Please enter a valid SMTP port: 1-65535."},
      {"from", [](SmtpProfile& a) { a.from.clear(); }, 65535, "from",
       "Please enter a 'From' email address."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SmtpProfile account = full;
    c.change(account);
    const auto error = sets::CheckSmtpAccount(account, c.port);
    // No error is turned into an empty string, so passing and failing rows share one comparison.
    EXPECT_EQ(error ? error->item : std::string(), c.item);
    EXPECT_EQ(error ? error->message : std::string(), c.message);
  }
}

// Name comes before content type, and the credentials matter only when authentication is not 0.
// Values 1 and 2 both ask for a username and a password, and a missing username is reported ahead
// of the password.
TEST(AccountListPages, HttpChecksInOrder) {
  // Unlike a new e-mail account, a new endpoint comes with a server address already filled in, so
  // it passes as it stands.
  const HttpEndpoint fresh = sets::NewHttpEndpoint("EP 1");
  struct Case {
    const char* name;
    void (*change)(HttpEndpoint&);
    const char* item;
  };
  const Case cases[] = {
      {"new endpoint passes", [](HttpEndpoint&) {}, ""},
      {"type, agent and headers may be empty",
       [](HttpEndpoint& e) {
         e.request_type.clear();
         e.user_agent.clear();
         e.headers.clear();
       },
       ""},
      {"name first",
       [](HttpEndpoint& e) {
         e.name.clear();
         e.content_type.clear();
       },
       "name"},
      {"server", [](HttpEndpoint& e) { e.server.clear(); }, "server"},
      {"content type", [](HttpEndpoint& e) { e.content_type.clear(); }, "content_type"},
      {"basic without username", [](HttpEndpoint& e) { e.authentication = 1; }, "username"},
      {"basic without password",
       [](HttpEndpoint& e) {
         e.authentication = 2;
         e.username = "u";
       },
       "password"},
      {"none ignores credentials", [](HttpEndpoint& e) { e.password = "p"; }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpEndpoint endpoint = fresh;
    c.change(endpoint);
    const auto error = sets::CheckHttpEndpoint(endpoint);
    EXPECT_EQ(error ? error->item : std::string(), c.item);
  }
  HttpEndpoint basic = fresh;
  basic.authentication = 1;
  EXPECT_EQ(sets::CheckHttpEndpoint(basic)->message,
            "Please enter a username and password for authentication.");
  // An endpoint built without NewHttpEndpoint has no name, and that is the first thing checked.
  EXPECT_EQ(sets::CheckHttpEndpoint(HttpEndpoint{})->message,
            "Please enter an HTTP endpoint name.");
}

// Fixes the starting values of new records, then how the endpoint page's choice is turned into
// what is saved.
TEST(AccountListPages, NewEntriesAndStoredEndpoints) {
  const SmtpProfile account = sets::NewSmtpAccount("Profile 1");
  EXPECT_EQ(account.port, 587);
  EXPECT_TRUE(account.secure);
  // Both flags on means a new account starts as the STARTTLS type.
  EXPECT_TRUE(account.starttls);
  EXPECT_EQ(account.timeout, 10000);
  // The empty server and sender make CheckSmtpAccount refuse the account until the user fills them
  // in.
  EXPECT_TRUE(account.server.empty() && account.login.empty() && account.password.empty() &&
              account.from.empty());

  const HttpEndpoint endpoint = sets::NewHttpEndpoint("EP 1");
  EXPECT_EQ(endpoint.request_type, "POST");
  EXPECT_EQ(endpoint.content_type, "text/plain");
  EXPECT_EQ(endpoint.user_agent, "Brindle/7.0 (Linux)");
  EXPECT_EQ(endpoint.server, "https://www.example.com:8443");
  EXPECT_EQ(endpoint.authentication, 0);

  // "authentication" 2 shows Basic and is saved as 1; None drops the credentials.
  HttpEndpoint loaded = endpoint;
  loaded.authentication = 2;
  loaded.username = "u";
  loaded.password = "%PWD%";
  // The second argument says whether Basic is chosen. Any nonzero stored value counts as Basic, so
  // 2 passes true and comes back as 1.
  const HttpEndpoint basic = sets::StoredEndpoint(loaded, loaded.authentication != 0);
  EXPECT_EQ(basic.authentication, 1);
  EXPECT_EQ(basic.username, "u");
  // The same record with Basic switched off: its username and password must not stay behind in the
  // saved settings.
  const HttpEndpoint none = sets::StoredEndpoint(loaded, false);
  EXPECT_EQ(none.authentication, 0);
  EXPECT_TRUE(none.username.empty());
  EXPECT_TRUE(none.password.empty());
}

// A file is current only with the string "7" as its version and a "server" member. It is previous
// when it has "core", even beside a version 6. Other valid JSON is ignored without an error, while
// text that cannot be parsed or is too long is ignored with one.
TEST(AccountListPages, ImportDecisions) {
  const std::filesystem::path dir = brd_test::TestRoot() / "import";
  std::filesystem::create_directories(dir);
  struct Case {
    const char* name;
    std::string text;
    sets::ImportKind kind;
    bool error;
  };
  // In the oversized row the JSON around the padding takes 36 bytes, so 65537 - 36 = 65501 letters
  // make the file exactly one byte too long. Its content would otherwise count as current, which
  // leaves the size as the only reason for the error.
  const Case cases[] = {
      {"current with /server", R"({"version":"7","server":{}})", sets::ImportKind::kCurrent,
       false},
      {"current alone", R"({"version":"7","ui":{}})", sets::ImportKind::kIgnored, false},
      {"version as a number", R"({"version":7,"server":{}})", sets::ImportKind::kIgnored, false},
      {"previous version", R"({"core":{},"smtp_profiles":[]})", sets::ImportKind::kPrevious,
       false},
      {"previous beside version 6", R"({"version":"6","server":{},"core":{}})",
       sets::ImportKind::kPrevious, false},
      {"other JSON", R"({"hello":1})", sets::ImportKind::kIgnored, false},
      {"an array", R"([1,2])", sets::ImportKind::kIgnored, false},
      {"not JSON", "{\"version\":", sets::ImportKind::kIgnored, true},
      {"65537 bytes",
       R"({"version":"7","server":{},"pad":")" + std::string(65537 - 36, 'x') + "\"}",
       sets::ImportKind::kIgnored, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row writes to the same path, so the file must be read before the next row replaces it.
    const std::filesystem::path file = dir / "import.config.json";
    brd_test::WriteText(file, c.text);
    const sets::ImportedConfig imported = sets::ReadImportedConfig(file);
    EXPECT_EQ(static_cast<bool>(imported.error), c.error) << imported.error.message();
    EXPECT_EQ(imported.kind, c.kind);
  }
  EXPECT_TRUE(sets::ReadImportedConfig(dir / "missing.json").error);

  // 65536 bytes are still read.
  const std::filesystem::path limit = dir / "limit.config.json";
  brd_test::WriteText(limit, R"({"version":"7","server":{},"pad":")" +
                                std::string(65536 - 36, 'x') + "\"}");
  // Confirms the padding sum, 65500 + 36. If the surrounding JSON is edited without changing the
  // 36, this fails instead of quietly testing another size.
  ASSERT_EQ(std::filesystem::file_size(limit), 65536u);
  EXPECT_EQ(sets::ReadImportedConfig(limit).kind, sets::ImportKind::kCurrent);
}

// The previous profiles take the place of the current account list and are not added to it: one
// account before, one after, and it is the old one. Sections the previous file says nothing about,
// such as "ui", are carried over unchanged.
TEST(AccountListPages, PreviousVersionMergedIntoCurrent) {
  const json::value current =
      json::parse(R"({"version":"7","email_accounts":[{"name":"a"}],"ui":{"port":8005}})");
  const json::value merged = sets::MergePreviousServerConfig(
      current, json::parse(R"({"core":{},"smtp_profiles":[{"name":"old"}]})"));
  EXPECT_EQ(merged.at("email_accounts").as_array().size(), 1u);
  EXPECT_EQ(merged.at("email_accounts").at(0).at("name"), "old");
  EXPECT_EQ(merged.at("ui"), current.at("ui"));
}

TEST(AccountListPages, PreviousVersionPasswordsAreNotImported) {
  // The previous password fields hold identifiers of passwords enciphered for the old computer.
  const json::value previous = json::parse(R"({"core":{},
      "archiver":{"active":"true","password":"3f2a1b4c-0000-4000-8000-000000000001"},
      "smtp_profiles":[{"name":"old","password":"3f2a1b4c-0000-4000-8000-000000000002"}]})");
  // One row has passwords of its own and the other has no storage section at all, so the merge
  // must also build the path down to the archive settings.
  struct Case {
    const char* current;
    const char* archive_password;  // nullptr: none
  } cases[] = {
      {R"({"version":"7","storage":{"supervisor":{"archive":{"password":"%zip%"}}},
           "email_accounts":[{"name":"a","password":"%mail%"}]})",
       "%zip%"},
      {R"({"version":"7"})", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.current);
    const json::value merged = sets::MergePreviousServerConfig(json::parse(c.current), previous);
    // The previous file stores the switch as the string "true", and the merged one must hold a
    // real boolean.
    EXPECT_EQ(merged.at_pointer("/storage/supervisor/archive/enable"), true);
    const json::object& archive = merged.at_pointer("/storage/supervisor/archive").as_object();
    // The archive password is either the current one or absent, never the identifier from the
    // previous file.
    if (c.archive_password == nullptr) {
      EXPECT_FALSE(archive.contains("password"));
    } else {
      EXPECT_EQ(archive.at("password"), c.archive_password);
    }
    ASSERT_EQ(merged.at("email_accounts").as_array().size(), 1u);
    EXPECT_EQ(merged.at_pointer("/email_accounts/0/name"), "old");
    // The replaced account list takes the current account's password with it. "%mail%" must not
    // end up on the imported profile, which is a different account.
    EXPECT_FALSE(merged.at_pointer("/email_accounts/0").as_object().contains("password"));
  }

  // Without previous profiles the current accounts stay, passwords and all.
  const json::value kept = sets::MergePreviousServerConfig(
      json::parse(R"({"email_accounts":[{"name":"a","password":"%mail%"}]})"),
      json::parse(R"({"core":{},"archiver":{"active":"false"}})"));
  EXPECT_EQ(kept.at_pointer("/email_accounts/0/password"), "%mail%");
}

// Remote access counts as on only for the boolean true. The string "true", the number 1, a missing
// member, a "ui" that is not an object and a root that is an array all read as off, and none of
// them may throw.
TEST(AccountListPages, RemoteAccessOn) {
  const std::pair<const char*, bool> cases[] = {
      {R"({"ui":{"active":true}})", true},    {R"({"ui":{"active":false}})", false},
      {R"({"ui":{"active":"true"}})", false}, {R"({"ui":{"active":1}})", false},
      {R"({"ui":{}})", false},                {R"({"ui":true})", false},
      {R"({})", false},                       {R"([])", false},
  };
  for (const auto& [text, on] : cases) EXPECT_EQ(sets::RemoteAccessOn(json::parse(text)), on) << text;
}

}  // namespace
