// The TLS client allow-list dialogs' rules without their window: which known rows come checked,
// which allowed lines stay as rows not seen yet, what Apply writes and the title's counts.

#include "Manager/shell/tls_allow_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using console::TlsListKind;

// A fingerprint of `bytes` bytes, each written as `pair`.
std::string Hex(const std::string& pair, int bytes) {
  // The first pair stands alone and the loop starts at 1, so three bytes of "AB" give "AB:AB:AB",
  // with no colon at either end.
  std::string text = pair;
  for (int i = 1; i < bytes; ++i) text += ":" + pair;
  return text;
}

// Sends each case's two texts through BuildTlsAllowRows, then hands those same rows to
// TlsAllowApplyText and TlsAllowTitle, so the three results are held to one another.
TEST(TlsAllowListTest, RowsApplyTextAndTitleFollowTheCollectorsMatching) {
  const std::string ab = "sha256:" + Hex("AB", 32);
  const std::string ab_lower = "sha256:" + Hex("ab", 32);
  const std::string cd = "sha256:" + Hex("CD", 32);
  const std::string sha1 = "sha1:" + Hex("AB", 20);
  // A seen row comes from a known line and is checked when an allowed line matches it; a row not
  // seen is an allowed line without a known match, so it starts checked and follows the known
  // ones.
  struct Row {
    std::string address;
    bool checked;
    bool seen;
  };
  // Both inputs are raw multi-line texts. In the title the first number counts the checked rows
  // and the second all rows, seen or not.
  struct Case {
    const char* name;
    TlsListKind kind;
    std::string known;
    std::string allowed;
    std::vector<Row> rows;
    std::string apply;
    std::string title;
  };
  // When the two texts spell one entry differently, the known spelling is the one written back:
  // with AB known and ab allowed, Apply yields the AB line. Each written line ends in "\n", even
  // where the input had "\r\n" or no line end, and comments are dropped. An allowed line without
  // an address keeps that form in the text, while its row shows "*".
  const Case cases[] = {
      {"empty lists", TlsListKind::kFingerprints, "", "", {}, "",
       "Certificate fingerprints [0 / 0]"},
      {"hexadecimal case does not matter", TlsListKind::kFingerprints, "10.0.0.5 " + ab + "\r\n",
       "10.0.0.5 " + ab_lower + "\n", {{"10.0.0.5", true, true}}, "10.0.0.5 " + ab + "\n",
       "Certificate fingerprints [1 / 1]"},
      {"any address does not match a named one; the allowed line stays as a row not seen yet",
       TlsListKind::kFingerprints, "10.0.0.5 " + ab + "\n", "* " + ab + "\n",
       {{"10.0.0.5", false, true}, {"*", true, false}}, "* " + ab + "\n",
       "Certificate fingerprints [1 / 2]"},
      {"two identical known lines give two rows written twice", TlsListKind::kFingerprints,
       "10.0.0.5 " + ab + "\n10.0.0.5 " + ab + "\n", "10.0.0.5 " + ab,
       {{"10.0.0.5", true, true}, {"10.0.0.5", true, true}},
       "10.0.0.5 " + ab + "\n10.0.0.5 " + ab + "\n", "Certificate fingerprints [2 / 2]"},
      {"addresses compared parsed", TlsListKind::kFingerprints, "::1 " + cd + "\n",
       "0:0:0:0:0:0:0:1 " + cd + "\n", {{"::1", true, true}}, "::1 " + cd + "\n",
       "Certificate fingerprints [1 / 1]"},
      {"other algorithm or bytes do not match", TlsListKind::kFingerprints,
       "* " + sha1 + "\n* " + cd + "\n", "# admitted by hand\n" + ab + "  # lab box\n",
       {{"*", false, true}, {"*", false, true}, {"*", true, false}}, ab + "\n",
       "Certificate fingerprints [1 / 3]"},
      {"comments, blanks and malformed lines give no row", TlsListKind::kFingerprints,
       "# known\n\n10.0.0.5 sha256:AB\nnot a line\n10.0.0.6 " + cd + " # printer\n", "",
       {{"10.0.0.6", false, true}}, "", "Certificate fingerprints [0 / 1]"},
      {"an unmatched allowed line after a cleared known list is kept", TlsListKind::kFingerprints,
       "", "192.0.2.7 " + ab + "\n", {{"192.0.2.7", true, false}}, "192.0.2.7 " + ab + "\n",
       "Certificate fingerprints [1 / 1]"},
      {"DNS names ignore ASCII case", TlsListKind::kNames, "10.0.0.5 dns Host.Example.COM\n",
       "10.0.0.5 DNS host.example.com\n", {{"10.0.0.5", true, true}},
       "10.0.0.5 dns Host.Example.COM\n", "Client names [1 / 1]"},
      {"common names compare exactly", TlsListKind::kNames, "* cn Collector A\n",
       "* cn collector a\n", {{"*", false, true}, {"*", true, false}}, "* cn collector a\n",
       "Client names [1 / 2]"},
      {"a type does not match the other", TlsListKind::kNames, "* cn host\n", "* dns host\n",
       {{"*", false, true}, {"*", true, false}}, "* dns host\n", "Client names [1 / 2]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto rows = console::BuildTlsAllowRows(c.kind, c.known, c.allowed);
    // Stops the test on a different count, since the loop below reads c.rows at the same index.
    ASSERT_EQ(rows.size(), c.rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(rows[i].address, c.rows[i].address);
      EXPECT_EQ(rows[i].checked, c.rows[i].checked);
      EXPECT_EQ(rows[i].seen, c.rows[i].seen);
    }
    EXPECT_EQ(console::TlsAllowApplyText(rows), c.apply);
    EXPECT_EQ(console::TlsAllowTitle(c.kind, rows, false), c.title);
  }
}

TEST(TlsAllowListTest, RowTextsUncheckingAndReadOnlyTitle) {
  const std::string ab = "sha256:" + Hex("ab", 32);
  // Two rows result: the known line, which is matched, and the sha1 line, which nothing known
  // matches.
  auto rows = console::BuildTlsAllowRows(TlsListKind::kFingerprints,
                                         "10.0.0.5 " + ab + " # seen twice\n",
                                         "10.0.0.5 " + ab + "\n* sha1:" + Hex("01", 20) + "\n");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].type, "sha256");
  EXPECT_EQ(rows[0].value, Hex("ab", 32));
  // The line holds no trailing comment, so "# seen twice" does not reach the allowed list.
  EXPECT_EQ(rows[0].line, "10.0.0.5 " + ab);
  EXPECT_EQ(rows[1].type, "sha1");
  // Taken before the edit below, because a later snapshot that differs from it is what shows a
  // change.
  const std::vector<bool> initial = console::TlsAllowStates(rows);
  EXPECT_EQ(initial, (std::vector<bool>{true, true}));
  // Unchecking a row not seen yet is how an administrator removes it.
  rows[1].checked = false;
  EXPECT_NE(console::TlsAllowStates(rows), initial);
  // An unchecked row is left out of the text but stays in the rows, which is why the title below
  // still counts 2.
  EXPECT_EQ(console::TlsAllowApplyText(rows), "10.0.0.5 " + ab + "\n");
  EXPECT_EQ(console::TlsAllowTitle(TlsListKind::kFingerprints, rows, true),
            "Certificate fingerprints [1 / 2] (Read Only)");

  const auto names = console::BuildTlsAllowRows(TlsListKind::kNames, "* cn A B  C\n", "");
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0].type, "CN");
  EXPECT_EQ(names[0].value, "A B C");  // inner blanks made one, as the collector reads it
}

}  // namespace
