// The server page's rules without a display: the checks of a confirmed save in order, the
// account matched ignoring case, the computer name a generated certificate gets, and the
// random key password's form.

#include "Manager/Settings/server_page.h"

#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(ServerPage, ChecksInOrder) {
  struct Case {
    const char* name;
    sets::ServerPageRows rows;
    const char* item;  // "" when the save passes
  };
  // The second case also lacks recipients and an account, so it fails three checks and shows that
  // the certificate is reported first. Empty values matter only while their switch is on.
  const Case cases[] = {
      {"plain, no mail", {false, "", false, "", ""}, ""},
      {"secure without certificate comes first", {true, "", true, "", ""}, "Certificate"},
      {"secure with certificate", {true, "remote_access", false, "", ""}, ""},
      {"mail without recipients", {false, "", true, "", "alerts"}, "Send emails to"},
      {"mail without account", {false, "", true, "ops@example.org", ""}, "Use email account"},
      {"mail complete", {false, "", true, "ops@example.org", "alerts"}, ""},
      {"mail off keeps empty values", {false, "", false, "", ""}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto error = sets::CheckServerPage(c.rows);
    EXPECT_EQ(error ? error->item : std::string(), c.item);
  }
  // Dereferenced without a test because these rows are known to fail.
  EXPECT_EQ(sets::CheckServerPage({true, "", false, "", ""})->message,
            "Please provide a certificate and key for a secure connection.");
}

TEST(ServerPage, AccountMatchedIgnoringCase) {
  const std::vector<std::string> names{"Alerts", "backup"};
  // The result is the position in the list, so a saved "alerts" finds "Alerts" at 0; -1 stands for
  // no match, also with an empty list.
  EXPECT_EQ(sets::MatchAccount(names, "alerts"), 0);
  EXPECT_EQ(sets::MatchAccount(names, "BACKUP"), 1);
  EXPECT_EQ(sets::MatchAccount(names, "gone"), -1);
  EXPECT_EQ(sets::MatchAccount({}, "alerts"), -1);
  EXPECT_EQ(sets::NoAccountText(2), "<select account>");
  EXPECT_EQ(sets::NoAccountText(0), "No email accounts");
}

TEST(ServerPage, ComputerNameCutTo15) {
  EXPECT_EQ(sets::ComputerNameFrom("logs"), "logs");
  // The cut counts characters and ignores dots, so it can fall inside the first label.
  EXPECT_EQ(sets::ComputerNameFrom("a-very-long-host-name.example"), "a-very-long-hos");
  EXPECT_EQ(sets::ComputerNameFrom(""), "localhost");
  EXPECT_EQ(sets::ComputerNameFrom(nullptr), "localhost");
  // The real name depends on the machine, so only its length can be checked.
  EXPECT_LE(sets::ComputerName().size(), 15u);
  EXPECT_FALSE(sets::ComputerName().empty());
}

TEST(ServerPage, KeyPasswordIsARandomVersion4Uuid) {
  // The fixed 4 marks the version, and the 8, 9, a or b opening the fourth group marks the
  // variant.
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const std::string uuid = sets::NewKeyPassword();
    EXPECT_TRUE(std::regex_match(uuid, form)) << uuid;
    seen.insert(uuid);
  }
  // A set drops repeats, so a size of 64 means that no two passwords were equal.
  EXPECT_EQ(seen.size(), 64u);
}

}  // namespace
