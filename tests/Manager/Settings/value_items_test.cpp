// The rules of the common value rows without a display: typed numbers clamped into a range,
// address texts and lists, secret references in UTF-16 order, certificate choices and what
// stays chosen, the key-password reference, the option row's toggles and focus, and the
// session's current minute in a zone far from the machine's.

#include "Manager/Settings/value_items.h"

#include <chrono>
#include <string>
#include <vector>

#include <date/date.h>
#include <date/tz.h>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// Calls the plain functions behind the settings rows directly with literal inputs, so no window or
// store is needed. Many of the tests walk a local table of cases, where SCOPED_TRACE or a streamed
// text names the entry that failed. The tests share no state and need no order; Cert, the one
// helper, builds entries for the tests that list and reselect certificates. The lists of
// addresses, secrets and certificates come in as arguments, and a null certificate list stands for
// a listing that failed.
TEST(ValueNumber, TypedTextIsReadThenClamped) {
  const sets::NumberRange port{1, 65535, true};
  struct Case {
    const char* typed;
    std::int32_t parsed;
    std::int32_t stored;
  };
  // Parsing skips leading white space, takes one sign directly before the digits and stops at the
  // first other character: "\t+80x" gives 80, but "- 5" gives 0. Too many digits stop at the
  // 32-bit limits instead of wrapping, so 99999999999 becomes 2147483647 and is then clamped to
  // 65535. The minimum is written as -2147483647 - 1 because 2147483648 does not fit a 32-bit int.
  const Case cases[] = {{"0", 0, 1},          {"70000", 70000, 65535}, {"abc", 0, 1},
                        {" 12", 12, 12},      {"-5", -5, 1},          {"\t+80x", 80, 80},
                        {"", 0, 1},           {"- 5", 0, 1},          {"514 ", 514, 514},
                        {"99999999999", 2147483647, 65535},
                        {"-99999999999", -2147483647 - 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(sets::ParseLeadingInteger(c.typed), c.parsed);
    EXPECT_EQ(sets::ClampNumber(sets::ParseLeadingInteger(c.typed), port), c.stored);
  }
  // Without a range the number is kept as read.
  EXPECT_EQ(sets::ClampNumber(-5, sets::NumberRange{}), -5);
}

TEST(ValueAddress, DisplayTextAndList) {
  struct Case {
    const char* value;
    const char* shown;
  };
  const Case cases[] = {{"0.0.0.0", "All local IPv4 addresses (0.0.0.0)"},
                        {"::0", "All local IPv6 addresses (::0)"},
                        {" 0.0.0.0", " 0.0.0.0"},
                        {"0.0.0.0 ", "0.0.0.0 "},
                        {"::", "::"},
                        {"192.168.1.5", "192.168.1.5"},
                        {"", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(sets::AddressDisplayText(c.value), c.shown);
  }
  const std::vector<std::string> local{"10.0.0.2", "127.0.0.1", "::1"};
  // The two wildcards come first, then the local addresses in the order given. With true as the
  // first argument the local addresses are left out.
  EXPECT_EQ(sets::AddressChoices(false, local),
            (std::vector<std::string>{"0.0.0.0", "::0", "10.0.0.2", "127.0.0.1", "::1"}));
  EXPECT_EQ(sets::AddressChoices(true, local), (std::vector<std::string>{"0.0.0.0", "::0"}));
}

TEST(ValueSecrets, ReferencesInUtf16Order) {
  // U+FF21 (fullwidth A) sorts after U+1F511 in UTF-16 units, before it in UTF-8 bytes.
  const std::vector<std::string> names{"b", "B", "\xEF\xBC\xA1", "\xF0\x9F\x94\x91", "a_1"};
  // Each name is wrapped in percent signs, and upper case sorts before lower case: B is 0x42, a is
  // 0x61, b is 0x62. The key sign starts with the surrogate 0xD83D, which is below 0xFF21, so a
  // plain byte sort would swap the last two entries.
  EXPECT_EQ(sets::SecretReferences(names),
            (std::vector<std::string>{"%B%", "%a_1%", "%b%", "%\xF0\x9F\x94\x91%",
                                      "%\xEF\xBC\xA1%"}));
  EXPECT_TRUE(sets::SecretReferences({}).empty());
}

TEST(ValueSecrets, OnlyAWholeSingleReferenceIsShownInClear) {
  struct Case {
    const char* text;
    bool reference;
  };
  // A reference needs a percent sign at both ends, at least one character between them and no
  // further percent sign inside. Blanks inside are fine, but text outside the signs, even one
  // space, makes it an ordinary password that must stay hidden.
  for (const Case& c : {Case{"%key%", true}, Case{"%\xF0\x9F\x94\x91%", true},
                        Case{"%a b%", true}, Case{"s3cret", false}, Case{"", false},
                        Case{"%", false}, Case{"%%", false}, Case{"%key", false},
                        Case{"key%", false}, Case{"%a%b%", false}, Case{"%a%%b%", false},
                        Case{" %key%", false}, Case{"pre%key%", false}})
    EXPECT_EQ(sets::IsSecretReference(c.text), c.reference) << c.text;
}

// What a password row keeps as a secret on Apply, and under which name: a typed text only (no
// reference, no mask, nothing), named after its kind and owner as a store name, unique.
TEST(ValueSecrets, TypedPasswordsAndTheNamesTheirSecretsGet) {
  for (const char* text : {"s3cret", "%a%b%", "pre%key%", " ", "*******"})
    EXPECT_TRUE(sets::IsClearPassword(text)) << text;
  // Eight asterisks are the mask and must not be stored as a password; the seven in the loop above
  // count as typed text.
  for (const char* text : {"", "%key%", "********"})
    EXPECT_FALSE(sets::IsClearPassword(text)) << text;
  // The name is PWD_, the kind with its own underscore, then the owner, whose blanks, dots and
  // colons become underscores. A name already in the list gets _1 appended. An owner of 300
  // characters is cut to 100, which gives 4 + 5 + 100 = 109.
  EXPECT_EQ(sets::PasswordSecretName("SMTP_", "Alerts", {}), "PWD_SMTP_Alerts");
  EXPECT_EQ(sets::PasswordSecretName("ARCHIVE", "", {}), "PWD_ARCHIVE");
  EXPECT_EQ(sets::PasswordSecretName("TLS_", "TLS 0.0.0.0:6514", {}), "PWD_TLS_TLS_0_0_0_0_6514");
  EXPECT_EQ(sets::PasswordSecretName("SYSLOG_", "relay", {"PWD_SYSLOG_relay"}),
            "PWD_SYSLOG_relay_1");
  EXPECT_EQ(sets::PasswordSecretName("HTTP_", std::string(300, 'x'), {}).size(), 4u + 5 + 100);
}

core::CertificateInfo Cert(std::string name, bool ca = false) {
  core::CertificateInfo info;
  info.name = std::move(name);
  info.ca = ca;
  return info;
}

TEST(ValueCertificates, ChoicesByKindWithTheEmptyEntryOnlyWhenOptional) {
  const std::vector<core::CertificateInfo> store{Cert("web"), Cert("root", true), Cert("api")};
  struct Case {
    const char* name;
    // A pointer, because null (the listing failed) and an empty store are different inputs. The
    // vectors pointed to must outlive the table.
    const std::vector<core::CertificateInfo>* listed;
    bool required, ca;
    std::vector<std::string> entries;
    bool drop_down;
  };
  const std::vector<core::CertificateInfo> none;
  // The ca flag picks one kind and hides the other, and the entries keep the order of the store:
  // web before api. An optional row has at least the empty entry, even after a failed listing, so
  // it can still be opened and cleared; a required row with no match has nothing to offer.
  const Case cases[] = {
      {"required", &store, true, false, {"web", "api"}, true},
      {"optional", &store, false, false, {"", "web", "api"}, true},
      {"ca", &store, true, true, {"root"}, true},
      {"required, empty store", &none, true, false, {}, false},
      {"optional, empty store", &none, false, false, {""}, true},
      {"required, listing failed", nullptr, true, false, {}, false},
      {"optional, listing failed", nullptr, false, true, {""}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const sets::CertificateChoices choices =
        sets::ListCertificateChoices(c.listed, c.required, c.ca);
    EXPECT_EQ(choices.entries, c.entries);
    EXPECT_EQ(choices.drop_down, c.drop_down);
    // A row without a list to open is marked red, so the two flags are opposites in each case
    // here.
    EXPECT_EQ(choices.red, !c.drop_down);
  }
  // The last argument is the number of certificates to choose from. It matters for a required row
  // with no choice; a chosen name is shown even when the number is 0.
  EXPECT_EQ(sets::CertificateDisplayText("", true, 0), "No certificates");
  EXPECT_EQ(sets::CertificateDisplayText("", true, 2), "<select certificate>");
  EXPECT_EQ(sets::CertificateDisplayText("", false, 0), "");
  EXPECT_EQ(sets::CertificateDisplayText("web", true, 0), "web");
}

TEST(ValueCertificates, ReselectKeepsTheChoiceOnlyWhileItIsThere) {
  const std::vector<core::CertificateInfo> store{Cert("web"), Cert("root", true)};
  const std::vector<core::CertificateInfo> none;
  // The choice survives when the store still holds that name with the same CA flag. A null list
  // proves nothing about the certificate, so the choice is kept, whereas an empty list clears it.
  EXPECT_EQ(sets::ReselectCertificate("web", &store, false), "web");
  EXPECT_EQ(sets::ReselectCertificate("web", &none, false), "") << "deleted";
  EXPECT_EQ(sets::ReselectCertificate("root", &store, false), "") << "of the other kind";
  EXPECT_EQ(sets::ReselectCertificate("root", &store, true), "root");
  EXPECT_EQ(sets::ReselectCertificate("web", nullptr, false), "web") << "listing failed";
  EXPECT_EQ(sets::ReselectCertificate("", &store, false), "");
}

TEST(ValueCertificates, PasswordReference) {
  struct Case {
    const char* name;
    std::vector<std::string> secrets;
    const char* reference;
  };
  // The exact name PWD_web beats the numbered ones wherever it stands in the list. Numbers compare
  // by value: 3 wins over 12, although "12" sorts before "3" as text.
  const Case cases[] = {
      {"numbered only: the smallest number", {"PWD_web_12", "PWD_web_3", "other"}, "%PWD_web_3%"},
      {"the base name wins", {"PWD_web_12", "PWD_web", "PWD_web_3"}, "%PWD_web%"},
      {"no digits after the separator", {"PWD_web_x"}, ""},
      {"none", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sets::PasswordReference("web", c.secrets), c.reference);
  }
  // Without a certificate name there is no reference, even though a secret named exactly like the
  // bare prefix exists.
  EXPECT_EQ(sets::PasswordReference("", {"PWD_"}), "");
}

TEST(ValueTexts, FormatKeywordsAndSeverity) {
  EXPECT_EQ(sets::FormatFieldDisplayText(""), "System settings");
  EXPECT_EQ(sets::FormatFieldDisplayText("%Y"), "%Y");
  // Each CR LF pair becomes "; ", the last one included, while a lone line feed stays as it is.
  EXPECT_EQ(sets::KeywordFilterDisplayText("error\r\nfail\r\n"), "error; fail; ");
  EXPECT_EQ(sets::KeywordFilterDisplayText("a\nb"), "a\nb");
  EXPECT_EQ(sets::LinesFromControl("error\nfail"), "error\r\nfail");
  // Lone line feeds gain a carriage return, but an existing pair must not be doubled, so "a\r\nb"
  // is unchanged while both feeds of the blank line are completed.
  EXPECT_EQ(sets::LinesFromControl("a\r\nb\n\nc"), "a\r\nb\r\n\r\nc");
  EXPECT_EQ(sets::LinesFromControl("\n"), "\r\n");
  EXPECT_FALSE(sets::SeverityFilterActive(7));
  EXPECT_TRUE(sets::SeverityFilterActive(3));
}

TEST(ValueOption, TogglesSizesAndFocus) {
  struct Toggle {
    int from, to;
  };
  // State 2 goes to 0, not to 1, so one toggle from the third state switches the option off.
  for (const Toggle t : {Toggle{0, 1}, Toggle{1, 0}, Toggle{2, 0}}) {
    SCOPED_TRACE(t.from);
    EXPECT_EQ(sets::NextOptionState(t.from), t.to);
  }

  // -1 means that no option has the focus. Moving stops at both ends rather than wrapping: from 2
  // of 3 a forward step stays at 2. With no options the result stays -1.
  EXPECT_EQ(sets::MoveOptionFocus(-1, 3, 1), 0);
  EXPECT_EQ(sets::MoveOptionFocus(2, 3, 1), 2);
  EXPECT_EQ(sets::MoveOptionFocus(0, 3, -1), 0);
  EXPECT_EQ(sets::MoveOptionFocus(1, 3, -1), 0);
  EXPECT_EQ(sets::MoveOptionFocus(-1, 0, 1), -1);

  struct Tab {
    int focused;
    bool backward;
    std::optional<int> next;
  };
  // Unlike the moves above, Tab gives an empty result at either end, so the focus can leave the
  // row. Coming in from outside, forward starts at option 0 and backward at the last one, 2.
  const Tab tabs[] = {{-1, false, 0}, {-1, true, 2},          {0, false, 1},
                      {2, false, {}}, {0, true, std::nullopt}, {2, true, 1}};
  for (const Tab& t : tabs) {
    SCOPED_TRACE(std::to_string(t.focused) + (t.backward ? " back" : " forward"));
    EXPECT_EQ(sets::TabOptionFocus(t.focused, 3, t.backward), t.next);
  }
  EXPECT_EQ(sets::TabOptionFocus(-1, 0, false), std::nullopt);
}

TEST(ValueSessionNow, ZoneOfTheSessionToTheMinute) {
  using namespace date;
  // Almost a full minute past 10:45 UTC: the expected 45 shows that seconds are cut off, since
  // rounding would give 46.
  const auto now = sys_days{2026_y / December / 15} + 10h + 45min + 59s + 900ms;
  // Kiritimati is 14 hours ahead: already the next day.
  EXPECT_EQ(sets::SessionNow(locate_zone("Pacific/Kiritimati"), now),
            (sets::CivilMinute{2026, 12, 16, 0, 45}));
  EXPECT_EQ(sets::SessionNow(locate_zone("America/New_York"), now),
            (sets::CivilMinute{2026, 12, 15, 5, 45}));
  // A null zone means the machine's own. Its offset is unknown here, so just the minute is
  // checked: 45 shifted by whole quarter hours gives 0, 15, 30 or 45.
  const std::optional<sets::CivilMinute> machine = sets::SessionNow(nullptr, now);
  ASSERT_TRUE(machine);
  EXPECT_EQ(machine->minute % 15, 0) << "every zone is a whole quarter hour off";
}

}  // namespace
