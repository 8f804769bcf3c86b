// The certificate rows in a small host grid under Xvfb, driven as the user drives them (the
// rows' own buttons, values changed through the grid): a generated password in both password
// rows and a failing random source shown with both rows unchanged, the SAN list's default rows,
// its limit of 32 and its caption, a row's kind switch with its drop-down, the checks of the
// entries, an enumeration row that tells its parent, and the rows as the user sees them.

#include "Manager/app/grid/cert_property_items.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/propgrid/editors.h>
#include <wx/propgrid/props.h>
#include <wx/sizer.h>

#include "Manager/Settings/sets_page.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/grid/property_grid.h"
#include "Manager/common/cert_candidates.h"
#include "tests/support/data_root.h"
#include "tests/support/wx_dialogs.h"
#include "tests/support/wx_test.h"

namespace {

namespace fs = std::filesystem;

// A row that records what its children tell it.
class CertNotifiedRow final : public wxStringProperty, public CPGItemHooks {
 public:
  // The test adds "Key size" as a child of this row, so a change there is reported here.
  CertNotifiedRow() : wxStringProperty("Key", "key", "RSA") {}
  // Texts are kept in order of arrival and never cleared, so a notice sent twice shows up as a
  // second element when a test compares the whole vector.
  void OnValueChanged(const wxString& text) override { heard.push_back(FromWx(text)); }
  std::vector<std::string> heard;
};

// The rows as the certificate dialog has them, in a plain dialog.
class CertItemsDlg final : public wxDialog {
 public:
  // With san_defaults false the SAN list starts empty. Tests that count rows or read back a single
  // entry need that, because the number of default rows depends on the computer's names and
  // addresses.
  explicit CertItemsDlg(bool san_defaults = true)
      : wxDialog(nullptr, wxID_ANY, "Generate Self-signed Certificate", wxDefaultPosition,
                 wxDefaultSize, wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
    // The dialog is the parent window and destroys the manager, and the grid owns the rows
    // appended to it. The pointers kept here are therefore plain references that must not be
    // deleted.
    manager = new CPGGridManager(this, 1201);
    SetUpPropertyGrid(*manager);
    grid = manager->Grid();
    grid->Append(new wxPropertyCategory("Private Key", "private_key"));
    key_row = new CertNotifiedRow();
    grid->Append(key_row);
    wxPGChoices bits;
    bits.Add("2048", 2048);
    bits.Add("4096", 4096);
    key_bits = grid->AppendIn(key_row, new CPropertyGridItemEnumWithNotif("Key size", "bits",
                                                                          bits, 2048));
    password = new CPGIKeyPassword("Encrypt key with password", "password");
    grid->Append(password);
    confirm = grid->Append(new wxStringProperty("Confirm password", "confirm"));
    // From here on GetValueAsString gives asterisks for this row. A test that wants the real text
    // has to pass wxPG_FULL_VALUE.
    confirm->ChangeFlag(wxPG_PROP_PASSWORD, true);
    // Links the two password rows, so that one press of the generate button fills both.
    password->SetCompanion(confirm);
    grid->Append(new wxPropertyCategory("Subject", "subject"));
    host = new CPGIHostName("Common Name (CN)", "cn", ToWx(core::DefaultCommonName()));
    grid->Append(host);
    san = new CPGISanNames("san");
    grid->Append(san);
    if (san_defaults) san->AddDefaultEntries();

    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(manager, 1, wxEXPAND | wxALL, FromDIP(7));
    SetSizer(top);
    SetSize(FromDIP(wxSize(560, 520)));
    Layout();
    // Comes after Layout, which gives the grid its real width; a splitter position set earlier
    // would apply to a grid that has not been sized yet.
    grid->SetSplitterPosition(FromDIP(300));
  }

  // Presses the row's in-place button `index` as the user does: the row selected, the button
  // of its editor clicked.
  void Press(wxPGProperty* row, unsigned index) {
    // The grid creates editor controls only for the selected row, so without this selection there
    // would be no secondary control to fetch.
    grid->SelectProperty(row, false);
    auto* multi = dynamic_cast<wxPGMultiButton*>(grid->GetEditorControlSecondary());
    // A failed ASSERT returns from Press only. The calling steps go on, so they still have to cope
    // with a press that did nothing.
    ASSERT_NE(multi, nullptr) << row->GetName();
    ASSERT_LT(index, multi->GetCount());
    wxWindow* button = multi->GetButton(index);
    wxCommandEvent click(wxEVT_BUTTON, button->GetId());
    click.SetEventObject(button);
    // The handlers run before this call returns, so callers can read most results right away. Work
    // that a handler puts off, such as removing a SAN row, is not done yet at that point.
    button->ProcessWindowEvent(click);
  }

  CPGGridManager* manager = nullptr;
  CPGGrid* grid = nullptr;
  CertNotifiedRow* key_row = nullptr;
  wxPGProperty* key_bits = nullptr;
  CPGIKeyPassword* password = nullptr;
  wxPGProperty* confirm = nullptr;
  CPGIHostName* host = nullptr;
  CPGISanNames* san = nullptr;
};

// Labels keep the order of the drop-down, so they can be compared directly with the candidate
// lists, order included.
std::vector<std::string> CertChoiceLabels(const wxPGProperty& row) {
  std::vector<std::string> labels;
  const wxPGChoices& choices = row.GetChoices();
  for (unsigned i = 0; i < choices.GetCount(); ++i) labels.push_back(FromWx(choices.GetLabel(i)));
  return labels;
}

// The range check also covers callers that pass GetChildCount() - 1 for an empty list: the
// unsigned 0 - 1 wraps to a huge index, which is not below 0, and the result is null.
CPGISanName* CertSanRow(const CPGISanNames& list, unsigned index) {
  return index < list.GetChildCount() ? dynamic_cast<CPGISanName*>(list.Item(index)) : nullptr;
}

// Runs `steps` from the dialog's modal loop once it is on screen, then closes it.
void RunCertDlg(CertItemsDlg& dlg, const std::function<void()>& steps) {
  brd_test::WhenShown(dlg, [&] {
    // A return or a failed ASSERT inside the steps leaves only the steps; EndModal still runs, so
    // the modal loop cannot hang.
    steps();
    dlg.EndModal(wxID_CANCEL);
  });
  // Blocks until the steps have run, which is why tests may capture locals by reference and check
  // them after this call.
  dlg.ShowModal();
}

class CertPropertyItemsTest : public brd_test::DataRootTest {};

TEST_F(CertPropertyItemsTest, GenerateRandomFillsBothRowsAndAFailureChangesNeither) {
  CertItemsDlg dlg;
  std::string generated, companion, shown, caption, text;
  std::string after_failure, companion_after_failure;
  RunCertDlg(dlg, [&] {
    dlg.Press(dlg.password, 0);
    generated = dlg.password->GetPassword();
    // The companion row is masked, so the full value is requested; the call on the next line
    // leaves the flag out to get what the grid displays.
    companion = FromWx(dlg.confirm->GetValueAsString(wxPG_FULL_VALUE));
    shown = FromWx(dlg.password->GetValueAsString());

    // Replaces the random source with one that throws, so the second press takes the failure path
    // while both rows still hold the first password.
    dlg.password->SetPasswordSource(
        []() -> std::string { throw std::runtime_error("Failed to generate a random password."); });
    // The message box is modal and would block the steps; the expectation answers it with OK and
    // hands back its caption and text.
    wxTEST_DIALOG(dlg.Press(dlg.password, 0),
                  brd_test::ExpectMessageBox(wxID_OK, &caption, &text));
    after_failure = dlg.password->GetPassword();
    companion_after_failure = FromWx(dlg.confirm->GetValueAsString(wxPG_FULL_VALUE));
  });
  // Checked first, because the comparisons after the failure would also hold if every password
  // were empty.
  ASSERT_EQ(generated.size(), 12u);
  EXPECT_EQ(generated.find_first_not_of(core::kPasswordAlphabet), std::string::npos) << generated;
  EXPECT_EQ(companion, generated);
  EXPECT_EQ(shown, std::string(12, '*')) << "the grid shows the password masked";
  EXPECT_EQ(text, "Failed to generate a random password.");
  EXPECT_EQ(caption, "Generate Self-signed Certificate");
  EXPECT_EQ(after_failure, generated);
  EXPECT_EQ(companion_after_failure, generated);
}

TEST_F(CertPropertyItemsTest, SanListDefaultsLimitAndCaption) {
  CertItemsDlg dlg;
  std::vector<core::SanEntry> defaults;
  unsigned after_add = 0, after_no = 0, after_yes = 0;
  std::string caption_full, caption_after_remove, remove_text, remove_caption;
  bool removed_in_time = false;
  // Uses WhenShown directly instead of RunCertDlg, because the dialog must stay open until the
  // delayed removal has happened. Each path through this callback therefore has to call EndModal
  // itself.
  brd_test::WhenShown(dlg, [&] {
    try {
      defaults = dlg.san->GetEntries();
    } catch (const CSetsError& e) {
      ADD_FAILURE() << e.item << ": " << e.message;
    }
    // AddEntry returns null once the list is full. Looping until then reaches the limit however
    // many default rows this computer produced.
    while (dlg.san->AddEntry(core::kSanDns, "extra", false) != nullptr) {
    }
    dlg.Press(dlg.san, 0);  // "Add" on a full list
    after_add = dlg.san->GetChildCount();
    caption_full = FromWx(dlg.san->GetLabel());

    CPGISanName* last = CertSanRow(*dlg.san, dlg.san->GetChildCount() - 1);
    if (last == nullptr) return dlg.EndModal(wxID_CANCEL);
    wxTEST_DIALOG(dlg.Press(last, 0), brd_test::ExpectMessageBox(wxID_NO));
    // Handles whatever the press may have queued before counting, so a removal wrongly scheduled
    // after "No" would show in after_no.
    wxTheApp->ProcessPendingEvents();
    after_no = dlg.san->GetChildCount();
    wxTEST_DIALOG(dlg.Press(last, 0),
                  brd_test::ExpectMessageBox(wxID_YES, &remove_caption, &remove_text));
    // The row goes once the press's event is over.
    brd_test::WhenTrue([&] { return dlg.san->GetChildCount() != 32; },
                       [&](bool changed) {
                         // The dialog is closed whether or not the count changed, so a removal
                         // that never comes ends as a failed expectation and not as a hang.
                         removed_in_time = changed;
                         after_yes = dlg.san->GetChildCount();
                         caption_after_remove = FromWx(dlg.san->GetLabel());
                         dlg.EndModal(wxID_CANCEL);
                       });
  });
  dlg.ShowModal();

  // The computer's names without "localhost" as DNS rows, its addresses without the loopback
  // ones as IP rows.
  std::vector<core::SanEntry> expected;
  for (const std::string& name : core::GetHostNameCandidates())
    if (name != "localhost") expected.push_back({core::kSanDns, name});
  for (const std::string& address : core::GetLocalAddressCandidates())
    if (address != "127.0.0.1" && address != "::1") expected.push_back({core::kSanIp, address});
  // Must stop the test on a mismatch, since the loop indexes defaults by the size of expected.
  ASSERT_EQ(defaults.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(defaults[i].kind, expected[i].kind) << i;
    EXPECT_EQ(defaults[i].value, expected[i].value) << i;
  }
  EXPECT_EQ(after_add, 32u);
  EXPECT_EQ(caption_full, "SAN: Subject Alternative Names (32)");
  EXPECT_EQ(after_no, 32u);
  EXPECT_EQ(remove_text, "Are you sure you want to delete it?");
  EXPECT_EQ(remove_caption, "Delete Confirmation");
  EXPECT_TRUE(removed_in_time);
  EXPECT_EQ(after_yes, 31u);
  EXPECT_EQ(caption_after_remove, "SAN: Subject Alternative Names (31)");
}

TEST_F(CertPropertyItemsTest, AddAppendsAnEmptyDnsRowAndTheCaptionCounts) {
  CertItemsDlg dlg(false);
  std::string before, after;
  int kind = -1;
  // Differs from the expected empty text, so a row that was never added cannot pass for an empty
  // one.
  std::string value = "?";
  RunCertDlg(dlg, [&] {
    before = FromWx(dlg.san->GetLabel());
    dlg.Press(dlg.san, 0);
    after = FromWx(dlg.san->GetLabel());
    if (CPGISanName* row = CertSanRow(*dlg.san, 0)) {
      kind = row->GetKind();
      value = FromWx(row->ValueItem()->GetValueAsString());
    }
  });
  // An empty list shows no count at all, not "(0)".
  EXPECT_EQ(before, "SAN: Subject Alternative Names");
  EXPECT_EQ(after, "SAN: Subject Alternative Names (1)");
  EXPECT_EQ(kind, core::kSanDns);
  EXPECT_EQ(value, "");
}

TEST_F(CertPropertyItemsTest, KindSwitchClearsTheValueAndSwitchesTheList) {
  CertItemsDlg dlg(false);
  struct Seen {
    int kind;
    std::string label, row_value, value;
    std::vector<std::string> choices;
  };
  std::vector<Seen> seen;
  RunCertDlg(dlg, [&] {
    CPGISanName* row = dlg.san->AddEntry(core::kSanDns, "web01", true);
    if (row == nullptr) return;
    // Takes one snapshot per stage: 0 as added, 1 after the switch to IP, 2 with an address
    // entered, 3 after the switch back to DNS.
    auto look = [&] {
      seen.push_back({row->GetKind(), FromWx(row->GetLabel()),
                      FromWx(row->GetValueAsString()),
                      FromWx(row->ValueItem()->GetValueAsString()),
                      CertChoiceLabels(*row->ValueItem())});
    };
    look();
    // ChangePropertyValue goes through the grid's validation and change events like a user's edit,
    // which SetPropertyValue does not.
    dlg.grid->ChangePropertyValue(row->TypeItem(), long{core::kSanIp});
    look();
    // Gives the row a value again, so that the switch back to DNS has something to clear.
    dlg.grid->ChangePropertyValue(row->ValueItem(), wxString("10.0.0.7"));
    look();
    dlg.grid->ChangePropertyValue(row->TypeItem(), long{core::kSanDns});
    look();
  });
  const std::vector<std::string>& hosts = core::GetHostNameCandidates();
  const std::vector<std::string>& addresses = core::GetLocalAddressCandidates();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].label, "DNS");
  EXPECT_EQ(seen[0].row_value, "web01");
  EXPECT_EQ(seen[0].choices, hosts);
  EXPECT_NE(std::find(hosts.begin(), hosts.end(), "localhost"), hosts.end());
  EXPECT_EQ(seen[1].kind, core::kSanIp);
  EXPECT_EQ(seen[1].label, "IP");
  EXPECT_EQ(seen[1].value, "");
  EXPECT_EQ(seen[1].row_value, "");
  EXPECT_EQ(seen[1].choices, addresses);
  EXPECT_NE(std::find(addresses.begin(), addresses.end(), "127.0.0.1"), addresses.end());
  EXPECT_EQ(seen[2].row_value, "10.0.0.7") << "the row shows its value";
  EXPECT_EQ(seen[3].kind, core::kSanDns);
  EXPECT_EQ(seen[3].label, "DNS");
  EXPECT_EQ(seen[3].value, "");
  EXPECT_EQ(seen[3].choices, hosts);
}

TEST_F(CertPropertyItemsTest, EntriesAreCheckedRowByRow) {
  struct Case {
    const char* name;
    int kind;
    const char* value;
    const char* error;  // empty: accepted
    const char* entry;  // the value delivered; empty: the row is skipped
  };
  const Case cases[] = {
      {"DNS name trimmed", core::kSanDns, "  web01 ", "", "web01"},
      {"IPv4", core::kSanIp, "10.1.2.3", "", "10.1.2.3"},
      {"IPv6", core::kSanIp, " fe80::1 ", "", "fe80::1"},
      {"blanks only", core::kSanIp, "   ", "", ""},
      {"not an IPv4 address", core::kSanIp, "10.1.2.300",
       "Please enter a valid IPv4 or IPv6 address.", ""},
      {"a name as IP", core::kSanIp, "web01", "Please enter a valid IPv4 or IPv6 address.", ""},
      {"a comma", core::kSanDns, "a,b", "Please enter a SAN value.", ""},
      {"a comma in an address", core::kSanIp, "10.0.0.1,10.0.0.2", "Please enter a SAN value.", ""},
  };
  CertItemsDlg dlg(false);
  RunCertDlg(dlg, [&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      CPGISanName* row = dlg.san->AddEntry(c.kind, ToWx(c.value), false);
      ASSERT_NE(row, nullptr);
      try {
        const std::vector<core::SanEntry> entries = dlg.san->GetEntries();
        // Reached only when GetEntries did not throw, so a case that expects an error fails here.
        EXPECT_STREQ(c.error, "");
        if (*c.entry == '\0') {
          EXPECT_TRUE(entries.empty());
        } else {
          ASSERT_EQ(entries.size(), 1u);
          EXPECT_EQ(entries[0].kind, c.kind);
          EXPECT_EQ(entries[0].value, c.entry);
        }
      } catch (const CSetsError& e) {
        EXPECT_EQ(e.message, c.error);
        EXPECT_EQ(e.item, FromWx(row->ValueItem()->GetName()));
        // The error's item must be a name the grid can resolve, and it must lead to the value row
        // rather than to the SAN row around it.
        EXPECT_EQ(dlg.grid->GetPropertyByName(ToWx(e.item)), row->ValueItem());
      }
      // Empties the list for the next case; a leftover row would add a second entry or raise its
      // own error.
      dlg.grid->DeleteProperty(row);
    }
  });
}

TEST_F(CertPropertyItemsTest, EnumerationRowTellsItsParentAndTheHostNameRowListsTheNames) {
  CertItemsDlg dlg(false);
  std::vector<std::string> heard_after_code, heard_after_user;
  std::vector<std::string> host_choices;
  std::string host_value;
  RunCertDlg(dlg, [&] {
    // Set from code, which must not notify the parent. It also moves the value to 4096, so that
    // going back to 2048 below is a real change.
    dlg.grid->SetPropertyValue(dlg.key_bits, 4096L);
    heard_after_code = dlg.key_row->heard;
    dlg.grid->ChangePropertyValue(dlg.key_bits, 2048L);
    heard_after_user = dlg.key_row->heard;
    host_choices = CertChoiceLabels(*dlg.host);
    dlg.grid->ChangePropertyValue(dlg.host, wxString("mail.example.org"));
    host_value = FromWx(dlg.host->GetValueAsString());
  });
  EXPECT_TRUE(heard_after_code.empty());
  // The parent hears the child's label, not its new value, and hears it once.
  EXPECT_EQ(heard_after_user, std::vector<std::string>{"Key size"});
  EXPECT_EQ(host_choices, core::GetHostNameCandidates());
  EXPECT_EQ(host_value, "mail.example.org") << "a name of the user's own";
}

TEST_F(CertPropertyItemsTest, RowsAsTheUserSeesThem) {
  CertItemsDlg dlg;
  fs::path screenshot;
  brd_test::WhenShown(dlg, [&] {
    dlg.san->AddEntry(core::kSanIp, "10.0.0.1", true);
    dlg.Press(dlg.password, 0);
    // Selecting the SAN row brings up its own editor and buttons, so they are part of the captured
    // picture.
    dlg.grid->SelectProperty(dlg.san, false);
    brd_test::WhenDrawn(dlg, "cert_property_items", [&](const fs::path& file) {
      screenshot = file;
      dlg.EndModal(wxID_CANCEL);
    });
  });
  dlg.ShowModal();
  // The path is set only by the capture callback, so an empty one means there is no file to load
  // below.
  ASSERT_FALSE(screenshot.empty()) << "every capture was blank";
  EXPECT_FALSE(brd_test::IsBlank(brd_test::LoadPng(screenshot)));
}

}  // namespace
