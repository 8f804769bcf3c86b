// The user account dialogs' rules without their windows: which buttons and menu entries the
// list offers, the titles, the password marker and the texts of a failed save.

#include "Manager/shell/user_dialogs.h"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "Manager/RemoteConnection/remote_connection.h"
#include "storage/sqlite_stmt.h"

namespace {

using console::UsersListState;

// In a state the first flag is self-only mode, the second a read-only list, and the last says
// whether the selected row is the session user's own, with nullopt for no selection.
TEST(UserDialogsTest, ButtonsFollowModeAndSelectedRow) {
  struct Case {
    const char* name;
    UsersListState state;
    bool create, open, remove;
  };
  // Create needs both flags off but no row. Open needs just a row, as it also serves for viewing.
  // Remove needs both flags off and a row that is not one's own.
  const Case cases[] = {
      {"nothing selected", {false, false, std::nullopt}, true, false, false},
      {"other row", {false, false, false}, true, true, true},
      {"own row is never deleted", {false, false, true}, true, true, false},
      {"read-only list", {false, true, false}, false, true, false},
      {"self only", {true, false, true}, false, true, false},
      {"self only, read-only", {true, true, true}, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const console::UsersButtons b = console::UsersButtonState(c.state);
    EXPECT_EQ(b.create, c.create);
    EXPECT_EQ(b.open, c.open);
    EXPECT_EQ(b.remove, c.remove);
    // Held to the same expected value, so that the Delete key cannot remove a row for which the
    // button is off.
    EXPECT_EQ(console::CanDeleteSelectedUser(c.state), c.remove) << "key and menu follow the button";
  }
}

TEST(UserDialogsTest, ContextMenuOnRowsAndEmptySpace) {
  using E = console::UsersMenuEntry;
  // Edit and View share the number 3029 and differ in text alone, so whatever handles the command
  // must take the read-only state from elsewhere.
  const E edit{3029, "\xE2\x9C\x8E Edit...", true};
  const E view{3029, "\xF0\x9F\x91\x81 View...", true};
  const E create{3027, "\xE2\x9E\x95 Create New", true};
  const E separator{0, "", true};
  struct Case {
    const char* name;
    UsersListState state;
    std::vector<E> menu;
  };
  // One's own row keeps a disabled Delete, while a read-only or self-only list drops Delete, the
  // separator and Create altogether. With no row selected just Create can remain, so the menu may
  // be empty.
  const Case cases[] = {
      {"other row", {false, false, false}, {edit, {3030, "\xE2\x9D\x8C Delete", true}, separator, create}},
      {"own row: delete refused", {false, false, true}, {edit, {3030, "\xE2\x9D\x8C Delete", false}, separator, create}},
      {"row of a read-only list", {false, true, false}, {view}},
      {"row in self-only mode", {true, false, true}, {edit}},
      {"empty space", {false, false, std::nullopt}, {create}},
      {"empty space, read-only", {false, true, std::nullopt}, {}},
      {"empty space, self only", {true, false, std::nullopt}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(console::UsersContextMenu(c.state), c.menu);
  }
}

TEST(UserDialogsTest, Titles) {
  struct ListCase {
    bool self_only, read_only;
    const char* title;
  };
  const ListCase lists[] = {
      {false, false, "Remote Access Users"},
      {false, true, "Remote Access Users"},  // the title tells read-only only in self-only mode
      {true, false, "Remote Access Users: Self Only"},
      {true, true, "Remote Access Users: Self Only (Read Only)"},
  };
  for (const ListCase& c : lists)
    EXPECT_EQ(console::UsersListTitle(c.self_only, c.read_only), c.title);

  struct EditorCase {
    bool is_new, self, read_only;
    const char* title;
  };
  // Read-only turns "Edit User" into "User" and adds the suffix, but leaves "New User" as it is.
  const EditorCase editors[] = {
      {true, false, false, "New User"},
      {false, false, false, "Edit User"},
      {false, true, false, "Edit User: Self"},
      {false, false, true, "User (Read Only)"},
      {false, true, true, "User: Self (Read Only)"},
      {true, false, true, "New User (Read Only)"},
  };
  for (const EditorCase& c : editors)
    EXPECT_EQ(console::UserEditorTitle(c.is_new, c.self, c.read_only), c.title);
}

TEST(UserDialogsTest, PasswordMarkerIsAFreshVersion4UuidAndNeverSent) {
  // The fixed 4 is the UUID version, and 8, 9, a or b carries the variant bits. Upper-case digits
  // do not match.
  const std::regex v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string marker = console::MakePasswordMarker();
    EXPECT_TRUE(std::regex_match(marker, v4)) << marker;
    seen.insert(marker);
  }
  EXPECT_EQ(seen.size(), 50u);

  const std::string marker = console::MakePasswordMarker();
  std::string upper = marker;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  struct Case {
    const char* name;
    std::string value, marker, sent;
  };
  // A value equal to its marker byte for byte was not typed, and an empty string is sent for it,
  // which EditUser takes as "keep the password". One more character or another letter case makes
  // it a typed password. With an empty marker a typed value passes through as it is.
  const Case cases[] = {
      {"untouched", marker, marker, ""},
      {"retyped", "S3cret!", marker, "S3cret!"},
      {"marker with one more character", marker + "x", marker, marker + "x"},
      {"marker upper-cased", upper, marker, upper},
      {"new account without marker", "", "", ""},
      {"new account", "pw", "", "pw"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(console::PasswordToSend(c.value, c.marker), c.sent);
  }
}

TEST(UserDialogsTest, UnknownRoleIsKeptNotTurnedIntoAdmin) {
  EXPECT_EQ(console::UserRoleIndex("Admin"), 0);
  EXPECT_EQ(console::UserRoleIndex("Operator"), 1);
  EXPECT_EQ(console::UserRoleIndex("Observer"), 2);
  // The match is exact: lower case or a trailing blank already makes a role unknown, and it gives
  // no index rather than 0, which would stand for Admin.
  for (const char* other : {"Auditor", "admin", "", "Admin "})
    EXPECT_EQ(console::UserRoleIndex(other), std::nullopt) << other;
  EXPECT_EQ(console::UserRoleOfIndex(1), "Operator");
  EXPECT_EQ(console::UserRoleOfIndex(3), "");
  EXPECT_EQ(console::UserRoleOfIndex(-1), "");

  // Auditor has no index, so an untouched editor hands back an empty role, which UserEdited takes
  // as no change.
  const users::User auditor{"aud", "Aud It", "Auditor"};
  // Opened and closed unchanged: no question.
  EXPECT_FALSE(console::UserEdited(auditor, {"aud", "Aud It", ""}, ""));
  EXPECT_TRUE(console::UserEdited(auditor, {"aud", "Aud It", "Admin"}, ""));
  EXPECT_TRUE(console::UserEdited(auditor, {"aud", "Aud", ""}, ""));
  EXPECT_TRUE(console::UserEdited(auditor, {"aud", "Aud It", ""}, "pw"));
  EXPECT_FALSE(console::UserEdited({"a", "A", "Observer"}, {"a", "A", "Observer"}, ""));
}

TEST(UserDialogsTest, TemplatesLimitAndNeighbour) {
  const users::User first = console::NewUserTemplate(true);
  EXPECT_EQ(first.username, "admin");
  EXPECT_EQ(first.full_name, "Administrator");
  EXPECT_EQ(first.role, "Admin");
  const users::User next = console::NewUserTemplate(false);
  EXPECT_EQ(next.username, "");
  EXPECT_EQ(next.role, "Observer");

  // The limit is first reached at 101, not at 100.
  EXPECT_FALSE(console::UserLimitReached(100));
  EXPECT_TRUE(console::UserLimitReached(101));

  // Takes the row count before the deletion and the deleted index, and answers in the old
  // numbering. The next row is preferred: of three, deleting 1 gives 2. Deleting the last, 2,
  // falls back to 1, and deleting the sole row gives none.
  EXPECT_EQ(console::NeighbourAfterDelete(3, 1), 2u);
  EXPECT_EQ(console::NeighbourAfterDelete(3, 2), 1u);
  EXPECT_EQ(console::NeighbourAfterDelete(3, 0), 1u);
  EXPECT_EQ(console::NeighbourAfterDelete(1, 0), std::nullopt);

  EXPECT_EQ(console::DeleteUserQuestion("Jo Bloggs"),
            "Are you sure you want to delete the items listed below?\r\n\r\nUser: Jo Bloggs");
}

TEST(UserDialogsTest, SaveErrorTexts) {
  const std::string taken =
      "An item with the same name already exists.\r\nPlease specify a different name.";
  // 19 is SQLite's constraint error, here a user name already in the table; this text replaces
  // SQLite's own.
  EXPECT_EQ(console::ComposeUserSaveError(strg::MakeSqliteError(19), false).message, taken);
  // A remote duplicate: the server's "SQLite Error" 19 through the console's stand-in.
  EXPECT_EQ(console::ComposeUserSaveError({19, ServerErrorCategory("SQLite Error")}, false).message,
            taken);
  EXPECT_TRUE(console::IsNameTakenError({19, ServerErrorCategory("SQLite Error")}));
  EXPECT_FALSE(console::IsNameTakenError(strg::MakeSqliteError(14)));
  // The number 19 alone is not enough: the error must also belong to SQLite's category, either the
  // local one or the one named by the server.
  EXPECT_FALSE(console::IsNameTakenError(MakeHttpError(19)));
  EXPECT_FALSE(console::IsNameTakenError({19, ServerErrorCategory("Other Error")}));

  const auto refused = console::ComposeUserSaveError(MakeHttpError(403), true);
  // The HTTP error's own message stays; the flag, true here, adds the hint on the current password
  // to a 403.
  EXPECT_EQ(refused.message, MakeHttpError(403).message());
  EXPECT_EQ(refused.recommendations,
            std::vector<std::string>{"Check that the current password is right."});
  EXPECT_TRUE(console::ComposeUserSaveError(MakeHttpError(403), false).recommendations.empty());
}

}  // namespace
