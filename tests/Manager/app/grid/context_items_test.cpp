// The multipart formatter and message context categories in a grid under Xvfb: the modes and
// captions of a list of output parts, its buttons and checks; the context's rows, captions,
// checks, Add buttons, menus through the real clipboard, the stored field collections listed
// by the real server in local and remote mode, and both categories on screen.

#include "Manager/app/grid/context_category.h"
#include "Manager/app/grid/multipart_items.h"

#include <gtest/gtest.h>
#include <wx/dialog.h>
#include <wx/propgrid/propgrid.h>
#include <wx/sizer.h>

#include <boost/json.hpp>
#include <filesystem>
#include <string>
#include <vector>

#include "Manager/Settings/sets_page.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/grid/expression_items.h"
#include "Manager/app/grid/property_grid.h"
#include "Manager/shell/interfaces.h"
#include "features/multipart_formatter_json.h"
#include "storage/blob_header.h"
#include "tests/Manager/app/console_session_fixture.h"
#include "tests/Manager/app/ui_test_util.h"
#include "tests/support/data_root.h"
#include "tests/support/run_tool.h"
#include "tests/support/wx_dialogs.h"
#include "tests/support/wx_test.h"

namespace {

namespace json = boost::json;
using CtxField = strg::ContextCfg::Field;
using CtxCollection = strg::ContextCfg::FieldCollection;

// A feature editor's grid with the forwarder's output parts and two contexts.
class ContextHostDlg final : public wxDialog {
 public:
  // With fixed_names each context gets a stub listing of two stored collections, so a test needs
  // no session. Passing false leaves m_collectionNames as the category sets it, which the
  // ContextCollectionsTest cases need to read the names from a real storage.
  explicit ContextHostDlg(bool fixed_names = true)
      : wxDialog(nullptr, wxID_ANY, "Context Host", wxDefaultPosition, wxDefaultSize,
                 wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
    manager = new CPGGridManager(this, 4961, wxDefaultPosition, wxDefaultSize,
                                 wxPG_DEFAULT_STYLE | wxPG_SPLITTER_AUTO_CENTER);
    SetUpPropertyGrid(*manager);
    parts = new CPGIMultipartFormatters();
    parts->m_simpleCaption = 15409;
    parts->m_advancedCaption = 15444;
    parts->m_addCaption = 15445;
    parts->m_description = 15404;
    parts->m_switchCaption = 31168;
    parts->m_singleCaption = 15441;
    parts->m_singleDescription = 15404;
    parts->m_partCaption = 15441;
    parts->m_partDescription = 15404;
    parts->m_filterCaption = 15442;
    parts->m_filterDescription = 15443;
    parts->m_filterEmptyText = 31013;
    parts->m_helpId = "ui-feature-syslog-message-format";
    // The list joins the grid before AddChildItems makes its rows, and the contexts below keep the
    // same order with Append and then Create.
    Grid()->Append(parts);
    parts->AddChildItems();
    // The loop walks the addresses of the two member pointers, so one body creates both categories
    // and stores each in its own member.
    for (CPGCContext** context : {&first, &second}) {
      *context = new CPGCContext();
      // The stub gives the same two names on each call; the tests count on exactly two choices in
      // a new collection row.
      if (fixed_names) (*context)->m_collectionNames = [] {
        return console::Result<console::Names>(console::Names{"hosts", "users"});
      };
      Grid()->Append(*context);
      (*context)->Create();
    }
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(manager, 1, wxEXPAND | wxALL, FromDIP(7));
    SetSizer(top);
    SetSize(FromDIP(wxSize(700, 640)));
    Grid()->SetColumnProportion(0, 35);
    Grid()->SetColumnProportion(1, 65);
  }

  CPGGrid* Grid() const { return manager->Grid(); }

  CPGGridManager* manager = nullptr;
  CPGIMultipartFormatters* parts = nullptr;
  CPGCContext* first = nullptr;
  CPGCContext* second = nullptr;
};

using brd_test::Caption;

// The CSetsError a call throws; an empty message when it throws none.
template <class F>
CSetsError ThrownBy(F call) {
  // Only CSetsError is caught. Another exception type leaves the helper and fails the test, so it
  // cannot be mistaken for a call that threw nothing.
  try {
    call();
  } catch (const CSetsError& error) {
    return error;
  }
  return {};
}

// The extractor, its sample message, two fields and one collection are all filled, so comparing a
// pasted context with this one notices any lost part. The bytes C3 A4 are the UTF-8 form of a
// single letter, which makes the clipboard trip cover text outside ASCII.
strg::ContextCfg SampleContext() {
  strg::ContextCfg c;
  c.extractor = "user=(?<USER>\\w+)";
  c.extractor_msg = "login user=ann";
  c.fields = {{"HOST", "{HOSTNAME}"}, {"SITE", "b\xC3\xA4r"}};
  // The three texts are the access name, the stored collection and the keyword selector. All are
  // non-blank, so the sample passes GetContext(true).
  c.collections = {{"COL1", "hosts", "{MSGID}"}};
  return c;
}

class MultipartItemsTest : public brd_test::DataRootTest {};

TEST_F(MultipartItemsTest, SetPartsChoosesTheModeAndCaption) {
  ContextHostDlg dlg;
  CPGIMultipartFormatters& parts = *dlg.parts;
  EXPECT_TRUE(parts.IsSimpleMode());
  EXPECT_EQ(Caption(&parts), "Message Format");
  EXPECT_EQ(parts.GetParts(true), (std::vector<FmtPart>{{"", ""}})) << "a new list is unchecked";

  // The cases run in order on one list and the last depends on the one before it: an empty input
  // expects the template that "one without filter" left behind. Reordering them changes what that
  // case must expect.
  struct Case {
    const char* name;
    std::vector<FmtPart> in;
    bool simple;
    std::string caption;
    std::vector<FmtPart> out;
  };
  const Case cases[] = {
      {"one with filter", {{"{SEVERITY} < 3", "urgent"}}, false, "Format Templates (1)",
       {{"{SEVERITY} < 3", "urgent"}}},
      {"two", {{"", "a"}, {"{SEVERITY} < 3", "b"}}, false, "Format Templates (2)",
       {{"", "a"}, {"{SEVERITY} < 3", "b"}}},
      {"one without filter", {{"", "<{PRI}>{MESSAGE}"}}, true, "Message Format",
       {{"", "<{PRI}>{MESSAGE}"}}},
      {"none keeps the template", {}, true, "Message Format", {{"", "<{PRI}>{MESSAGE}"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The mode follows from the input: a single part without a filter, or no part at all, gives
    // simple mode, while one part with a filter already needs the advanced list.
    parts.SetParts(c.in);
    EXPECT_EQ(parts.IsSimpleMode(), c.simple);
    EXPECT_EQ(Caption(&parts), c.caption);
    EXPECT_EQ(parts.GetParts(false), c.out);
    if (c.simple) {
      ASSERT_NE(parts.SingleItem(), nullptr);
      EXPECT_EQ(parts.SingleItem()->Text(), c.out.front().format);
      // The template row must be the only child, so part rows left over from the previous advanced
      // case would show up here.
      EXPECT_EQ(parts.GetChildCount(), 1u);
    } else {
      ASSERT_EQ(parts.PartCount(), c.out.size());
      // The first part is expected open exactly when it has a filter: open for "one with filter",
      // closed for "two", whose first part has an empty one.
      EXPECT_EQ(parts.PartItem(0)->IsExpanded(), !c.out.front().filter.empty());
    }
  }
}

TEST_F(MultipartItemsTest, SwitchAddMoveAndDelete) {
  ContextHostDlg dlg;
  CPGIMultipartFormatters& parts = *dlg.parts;
  parts.SetParts({{"", "only"}});
  ASSERT_EQ(parts.GetRowButtons().size(), 1u);
  EXPECT_EQ(parts.GetRowButtons()[0].caption, "Switch to Advanced Mode");
  EXPECT_TRUE(parts.GetRowButtons()[0].link);
  // The press only queues the switch, so the mode is polled while the event loop runs. The direct
  // SwitchToAdvanced call further down takes effect before it returns.
  parts.OnInplaceButtonDown(CPGIMultipartFormatters::kSwitchButton);
  ASSERT_TRUE(brd_test::RunLoopUntil([&] { return !parts.IsSimpleMode(); }));
  // Setting one part without a filter brings the list back to simple mode, so the same switch can
  // be tried a second time by the direct call.
  parts.SetParts({{"", "only"}});
  ASSERT_TRUE(parts.IsSimpleMode());
  parts.SwitchToAdvanced();
  EXPECT_FALSE(parts.IsSimpleMode());
  EXPECT_EQ(Caption(&parts), "Format Templates (1)");
  // Switching carries the simple template over as the first part, with an empty filter.
  EXPECT_EQ(parts.GetParts(false), (std::vector<FmtPart>{{"", "only"}}));
  EXPECT_EQ(parts.GetRowButtons()[0].caption, "Add Template");
  EXPECT_EQ(dlg.Grid()->GetSelection(), parts.PartItem(0));

  parts.SetParts({{"{SEVERITY} < 3", "a"}, {"", "b"}, {"{FACILITY} = 4", "c"}});
  // One part is closed by hand so that the moves below can show that the open state travels with
  // the part and does not stay at the position.
  dlg.Grid()->Collapse(parts.PartItem(2));
  // The flag is true for up and false for down. The first part moved up and the last moved down
  // have nowhere to go.
  parts.MovePart(0, true);
  parts.MovePart(2, false);
  const std::vector<FmtPart> start = {{"{SEVERITY} < 3", "a"}, {"", "b"}, {"{FACILITY} = 4", "c"}};
  EXPECT_EQ(parts.GetParts(false), start) << "the ends do not move";

  // Moving index 0 down swaps it with index 1, so a, b, c becomes b, a, c, and part a is still
  // open with its filter text at its new place.
  parts.MovePart(0, false);
  EXPECT_EQ(parts.GetParts(false),
            (std::vector<FmtPart>{{"", "b"}, {"{SEVERITY} < 3", "a"}, {"{FACILITY} = 4", "c"}}));
  EXPECT_TRUE(parts.PartItem(1)->IsExpanded());
  EXPECT_EQ(parts.PartItem(1)->FilterItem()->Text(), "{SEVERITY} < 3");
  // Moving index 2 up turns b, a, c into b, c, a. Index 1 now holds the part that was collapsed
  // before the first move.
  parts.MovePart(2, true);
  EXPECT_EQ(parts.GetParts(false),
            (std::vector<FmtPart>{{"", "b"}, {"{FACILITY} = 4", "c"}, {"{SEVERITY} < 3", "a"}}));
  EXPECT_FALSE(parts.PartItem(1)->IsExpanded()) << "the collapsed part stays collapsed";
  EXPECT_EQ(Caption(&parts), "Format Templates (3)");

  // Through the row's own buttons, which act once the press is over.
  CPGIMultipartFormatter* last = parts.PartItem(2);
  last->OnInplaceButtonDown(CPGIMultipartFormatter::kUpButton);
  ASSERT_TRUE(brd_test::RunLoopUntil([&] { return parts.PartItem(1)->Text() == "a"; }));
  // The first part cannot go up, so there is no change to wait for. Running the pending events
  // once makes sure the queued move has been handled before the order is checked.
  parts.PartItem(0)->OnInplaceButtonDown(CPGIMultipartFormatter::kUpButton);
  wxTheApp->ProcessPendingEvents();
  EXPECT_EQ(parts.PartItem(0)->Text(), "b");

  std::string caption;
  std::string text;
  // The row at index 0 is fetched again in each round because the previous one has been deleted.
  // The expected count 2u - i goes 2, 1, 0 and cannot wrap, since i stops at 2.
  for (int i = 0; i < 3; ++i) {
    CPGIMultipartFormatter* first = parts.PartItem(0);
    // The confirmation box comes up during the press itself, which is why the expectation wraps
    // this call, while the removal follows in the event loop below.
    wxTEST_DIALOG(first->OnInplaceButtonDown(CPGIMultipartFormatter::kDeleteButton),
                  brd_test::ExpectMessageBox(wxID_YES, &caption, &text));
    ASSERT_TRUE(brd_test::RunLoopUntil([&] { return parts.PartCount() == 2u - i; }));
  }
  EXPECT_EQ(caption, "Delete Confirmation");
  EXPECT_EQ(text, "Are you sure you want to delete it?");
  // Deleting the last part does not return to simple mode: the list stays advanced with a count of
  // 0, and a validating read accepts it as empty.
  EXPECT_FALSE(parts.IsSimpleMode());
  EXPECT_EQ(Caption(&parts), "Format Templates (0)");
  EXPECT_TRUE(parts.GetParts(true).empty());

  parts.OnInplaceButtonDown(CPGIMultipartFormatters::kAddButton);
  ASSERT_TRUE(brd_test::RunLoopUntil([&] { return parts.PartCount() == 1u; }));
  EXPECT_EQ(dlg.Grid()->GetSelection(), parts.PartItem(0));
  EXPECT_EQ(Caption(&parts), "Format Templates (1)");

  // Add stops at 100 parts; a paste does not.
  for (int i = 0; i < 105; ++i) parts.AddPart();
  // One part was there before the loop, so 105 more calls would have made 106 without the limit.
  EXPECT_EQ(parts.PartCount(), 100u);
  EXPECT_EQ(Caption(&parts), "Format Templates (100)");
  // The paste replaces the rows and does not append: 120 pasted parts over 100 existing ones give
  // 120, not 220.
  std::vector<FmtPart> many(120, FmtPart{"", "x"});
  CopyJsonToClipboard(&dlg, json::value_from(many));
  parts.RunMenuCommand(kListPaste);
  EXPECT_EQ(parts.PartCount(), 120u);
}

TEST_F(MultipartItemsTest, ValidationNamesTheRowToFix) {
  ContextHostDlg dlg;
  CPGIMultipartFormatters& parts = *dlg.parts;
  // The second part has both an unbalanced filter and a blank template. The filter error is the
  // one reported, which fixes the order of the two checks within a part.
  parts.SetParts({{"", "fine"}, {"(", ""}});
  CSetsError error = ThrownBy([&] { parts.GetParts(true); });
  EXPECT_EQ(error.message, "Please enter a valid filter expression.");
  // The error carries the name of the row to fix: the filter row for a bad expression, and the
  // part's own row for a blank template below.
  EXPECT_EQ(error.item, FromWx(parts.PartItem(1)->FilterItem()->GetName()));

  parts.SetParts({{"", "fine"}, {"{SEVERITY} < 3", ""}});
  error = ThrownBy([&] { parts.GetParts(true); });
  EXPECT_EQ(error.message, "Please enter a non-blank template or delete it.");
  EXPECT_EQ(error.item, FromWx(parts.PartItem(1)->GetName()));
  EXPECT_EQ(parts.GetParts(false).size(), 2u) << "without the flag nothing is checked";

  // Simple mode is never checked.
  parts.SetParts({{"", ""}});
  EXPECT_EQ(parts.GetParts(true), (std::vector<FmtPart>{{"", ""}}));
}

TEST_F(MultipartItemsTest, PastingOnePartWithoutFilterReturnsToSimpleMode) {
  ContextHostDlg dlg;
  CPGIMultipartFormatters& parts = *dlg.parts;
  // Two parts stay a list even though neither has a filter; only a single part of that kind is
  // shown in simple mode.
  parts.SetParts({{"", "a"}, {"", "b"}});
  parts.RunMenuCommand(kListCopy);
  // Different content is set before pasting, so the equality below can come only from the
  // clipboard and shows that the old part was replaced.
  parts.SetParts({{"{SEVERITY} < 3", "z"}});
  parts.RunMenuCommand(kListPaste);
  EXPECT_EQ(parts.GetParts(false), (std::vector<FmtPart>{{"", "a"}, {"", "b"}}));

  CopyJsonToClipboard(&dlg, json::parse(R"({"filter":"","format":"x"})"));
  parts.RunMenuCommand(kListPaste);
  EXPECT_EQ(parts.PartCount(), 2u) << "an object is not a list";

  // The list is advanced with two rows at this point, so the paste has to remove both and put back
  // the single template row.
  CopyJsonToClipboard(&dlg, json::parse(R"([{"filter":"","format":"one"}])"));
  parts.RunMenuCommand(kListPaste);
  EXPECT_TRUE(parts.IsSimpleMode());
  EXPECT_EQ(parts.SingleItem()->Text(), "one");
  EXPECT_EQ(parts.GetChildCount(), 1u);
  EXPECT_EQ(Caption(&parts), "Message Format");
}

class ContextCategoryTest : public brd_test::DataRootTest {};

TEST_F(ContextCategoryTest, NewCategoryAndAddButtons) {
  ContextHostDlg dlg;
  CPGCContext& context = *dlg.first;
  EXPECT_EQ(Caption(&context), "Data Fields (Optional)");
  EXPECT_FALSE(context.IsExpanded());
  EXPECT_EQ(Caption(context.FieldsItem()), "Fields (0)");
  EXPECT_EQ(Caption(context.CollectionsItem()), "Field Collections (0)");

  context.FieldsItem()->AddRow();
  context.FieldsItem()->AddRow();
  EXPECT_EQ(Caption(context.FieldsItem()), "Fields (2)");
  // The cast gives null for a row of another type, which the assertion below turns into a failure
  // before the pointer is used.
  auto* field = dynamic_cast<CPGIContextField*>(context.FieldsItem()->Item(1));
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(Caption(field), "{FIELD_NAME}");
  EXPECT_EQ(FromWx(field->GetValueAsString()), "field_value");
  EXPECT_TRUE(field->IsExpanded());
  EXPECT_EQ(field->GetCell(0).GetFont().GetWeight(), wxFONTWEIGHT_BOLD) << "rows with children";
  // Both rows still carry the default name, and the validating read must let that pass.
  EXPECT_EQ(context.GetContext(true).fields.size(), 2u) << "duplicate names are allowed";

  // The next name takes the highest number after COL plus one: 1, 7 and 07 give COL8. Filling the
  // gap at 2 would be wrong here.
  context.SetContext({"", "", {}, {{"COL1", "hosts", "s"}, {"COL7", "hosts", "s"},
                                   {"COL07", "hosts", "s"}}});
  context.CollectionsItem()->AddRow();
  // The read does not validate, because the new row has a blank collection that GetContext(true)
  // refuses.
  auto collections = context.GetContext(false).collections;
  ASSERT_EQ(collections.size(), 4u);
  EXPECT_EQ(collections.back(), (CtxCollection{"COL8", "", "{MSGID}"}));
  auto* row = dynamic_cast<CPGIContextCollection*>(context.CollectionsItem()->Item(3));
  ASSERT_NE(row, nullptr);
  // The escaped bytes are UTF-8 for a bottom bracket (U+23B5) standing where a key would follow
  // the dot. Those in the row's value are a right arrow (U+2192).
  EXPECT_EQ(Caption(row), "{COL8.\xE2\x8E\xB5}");
  EXPECT_EQ(FromWx(row->GetValueAsString()), "{MESSAGE} \xE2\x86\x92 [{MSGID}]");
  EXPECT_EQ(row->CollectionItem()->GetChoices().GetCount(), 2u);

  // Picking a stored collection as the user does shows it in the row's value at once.
  ASSERT_TRUE(dlg.Grid()->OfferChange(*row->CollectionItem(), wxVariant("users")));
  // The value shows the collection in front of the bracket, where there was nothing while it was
  // blank. With the collection picked, the validating read below succeeds.
  EXPECT_EQ(FromWx(row->GetValueAsString()), "{MESSAGE} \xE2\x86\x92 users[{MSGID}]");
  EXPECT_EQ(context.GetContext(true).collections.back().collection, "users");

  // The Add links act once the press is over.
  context.FieldsItem()->OnInplaceButtonDown(kContextAddButton);
  // SetContext above replaced the two fields with none, so a single press must end at exactly one
  // row.
  ASSERT_TRUE(brd_test::RunLoopUntil([&] { return context.FieldsItem()->GetChildCount() == 1; }));
  EXPECT_EQ(Caption(context.FieldsItem()), "Fields (1)");

  // COL0 gives COL1. The lower-case col3 does not count towards the highest number, or the new
  // name would be COL4.
  context.SetContext({"", "", {}, {{"COL0", "c", "s"}, {"col3", "c", "s"}}});
  context.CollectionsItem()->AddRow();
  EXPECT_EQ(context.GetContext(false).collections.back().name, "COL1");
}

TEST_F(ContextCategoryTest, ChecksAndTheUnnamedCaption) {
  ContextHostDlg dlg;
  CPGCContext& context = *dlg.first;
  // Both fields and COL1 are complete, so the blank collection of COL2 is the first thing the
  // check can refuse.
  context.SetContext({"", "", {{"A", "x"}, {"B", "y"}},
                      {{"COL1", "hosts", "{MSGID}"}, {"COL2", "", "{MSGID}"}}});
  CSetsError error = ThrownBy([&] { context.GetContext(true); });
  EXPECT_EQ(error.message, "Please enter a non-blank field collection.");
  auto* second = dynamic_cast<CPGIContextCollection*>(context.CollectionsItem()->Item(1));
  EXPECT_EQ(error.item, FromWx(second->CollectionItem()->GetName()));

  // Clearing a name as the user does: red "<unnamed>" at once, and the first error.
  auto* field = dynamic_cast<CPGIContextField*>(context.FieldsItem()->Item(1));
  // COL2 is still blank at this point. The error below names the field row, so fields are checked
  // before collections.
  ASSERT_TRUE(dlg.Grid()->OfferChange(*field->NameItem(), wxVariant(wxString())));
  EXPECT_EQ(Caption(field), "<unnamed>");
  EXPECT_EQ(field->GetCell(0).GetFgCol(), wxColour(255, 0, 0));
  error = ThrownBy([&] { context.GetContext(true); });
  EXPECT_EQ(error.message, "Please enter a non-blank field name.");
  EXPECT_EQ(error.item, FromWx(field->NameItem()->GetName()));
  ASSERT_TRUE(dlg.Grid()->OfferChange(*field->NameItem(), wxVariant("B2")));
  EXPECT_EQ(Caption(field), "{B2}");
  EXPECT_EQ(field->GetCell(0).GetFgCol(), wxColour(0, 0, 0));

  // All three texts are blank and the access name is the one reported, so it is checked first. The
  // next context leaves only the selector blank.
  context.SetContext({"", "", {}, {{"", "", ""}}});
  EXPECT_EQ(ThrownBy([&] { context.GetContext(true); }).message,
            "Please enter a non-blank access name.");
  context.SetContext({"", "", {}, {{"N", "c", ""}}});
  EXPECT_EQ(ThrownBy([&] { context.GetContext(true); }).message,
            "Please enter a non-blank keyword selector.");
}

TEST_F(ContextCategoryTest, MenusThroughTheClipboard) {
  ContextHostDlg dlg;
  // Show does not block, so the test goes on while the dialog is on screen, as the screenshot at
  // the end needs.
  dlg.Show();
  CPGCContext& first = *dlg.first;
  CPGCContext& second = *dlg.second;

  strg::ContextCfg sample_only;
  sample_only.extractor_msg = "just a sample";
  second.SetContext(sample_only);
  EXPECT_FALSE(second.IsExpanded()) << "a sample alone does not open the category";

  first.SetContext(SampleContext());
  EXPECT_TRUE(first.IsExpanded());
  // The copy comes from one category and is pasted into the other, which held only a sample
  // message, so equality proves the whole context went through the clipboard.
  first.RunMenuCommand(kListCopy);
  second.RunMenuCommand(kListPaste);
  EXPECT_EQ(second.GetContext(true), SampleContext());
  EXPECT_TRUE(second.FieldsItem()->IsExpanded());
  EXPECT_EQ(Caption(second.FieldsItem()), "Fields (2)");
  EXPECT_EQ(second.ExtractorItem()->Text(), SampleContext().extractor);

  // A list's Copy gives an array; an object pasted on Fields changes nothing.
  CopyJsonToClipboard(&dlg, json::parse(R"({"fields":[]})"));
  second.FieldsItem()->RunMenuCommand(kListPaste);
  EXPECT_EQ(second.GetContext(false).fields, SampleContext().fields);
  // The sample has one collection, so the copied array holds one object. Pasted on Fields it
  // replaces both fields with a single row, whose two texts are empty.
  second.CollectionsItem()->RunMenuCommand(kListCopy);
  second.FieldsItem()->RunMenuCommand(kListPaste);
  EXPECT_EQ(second.GetContext(false).fields, (std::vector<CtxField>{{"", ""}}))
      << "members of other types give empty texts";
  CopyJsonToClipboard(&dlg, json::parse(R"([{"field":"N","value":"v"}])"));
  second.FieldsItem()->RunMenuCommand(kListPaste);
  EXPECT_EQ(second.GetContext(false).fields, (std::vector<CtxField>{{"N", "v"}}));

  // Delete All on Fields leaves the collections of the same context alone; the row removed below
  // is still the sample's.
  wxTEST_DIALOG(first.FieldsItem()->RunMenuCommand(kListDeleteAll),
                brd_test::ExpectMessageBox(wxID_YES));
  EXPECT_EQ(first.FieldsItem()->GetChildCount(), 0u);
  EXPECT_EQ(Caption(first.FieldsItem()), "Fields (0)");
  EXPECT_TRUE(first.GetContext(true).fields.empty());

  // A row's ✖ removes it once the press is over.
  first.CollectionsItem()->Item(0)->SetExpanded(true);
  dynamic_cast<CPGIContextRow*>(first.CollectionsItem()->Item(0))
      ->OnInplaceButtonDown(kContextDeleteButton);
  ASSERT_TRUE(brd_test::RunLoopUntil([&] { return first.CollectionsItem()->GetChildCount() == 0; }));
  EXPECT_EQ(Caption(first.CollectionsItem()), "Field Collections (0)");

  // A press on a row that a paste replaces before the press is over removes nothing.
  first.SetContext(SampleContext());
  first.RunMenuCommand(kListCopy);
  // The press queues a removal and the paste then replaces the row it was meant for. The removal
  // must neither use the old row nor take the new one at the same index.
  dynamic_cast<CPGIContextRow*>(first.FieldsItem()->Item(0))
      ->OnInplaceButtonDown(kContextDeleteButton);
  first.RunMenuCommand(kListPaste);
  // Queued calls and idle work both run before the check, so a removal that was still waiting
  // would have happened by now.
  wxTheApp->ProcessPendingEvents();
  wxTheApp->ProcessIdle();
  EXPECT_EQ(first.GetContext(false).fields, SampleContext().fields);

  second.SetContext(SampleContext());
  dlg.parts->SetParts({{"", "a"}, {"{SEVERITY} < 3", "b"}});
  const auto shot = brd_test::SaveScreenshot(dlg, "context_and_parts");
  EXPECT_FALSE(shot.empty());
}

class ContextCollectionsTest : public brd_test::ConsoleSessionTest {};

// The stored names can be seen only as the choices of a collection row, so one is added first.
// Item(0) is that row only while the context is fresh, and each caller therefore makes its own
// dialog.
std::vector<std::string> ListedCollections(ContextHostDlg& dlg) {
  dlg.first->CollectionsItem()->AddRow();
  auto* row = dynamic_cast<CPGIContextCollection*>(dlg.first->CollectionsItem()->Item(0));
  std::vector<std::string> names;
  const wxPGChoices& choices = row->CollectionItem()->GetChoices();
  for (unsigned i = 0; i < choices.GetCount(); ++i) names.push_back(FromWx(choices.GetLabel(i)));
  return names;
}

// The index is read with an outside tool, which gives the tests an answer that does not pass
// through the console's own listing code. The names keep the order in which SQLite returns them,
// and callers compare that order too.
std::vector<std::string> StoredCollections(const std::filesystem::path& index) {
  const auto result = brd_test::RunSqlite(index, "select Name from FC;");
  std::vector<std::string> names;
  std::string line;
  for (char c : result.out) {
    if (c == '\n') {
      // A name is stored when its line break arrives, and empty lines are skipped.
      if (!line.empty()) names.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  return names;
}

// The function returns void because the ASSERT macros leave it with a plain return. The blob
// content is the same for each name, since these tests look at names alone.
void AddCollections(std::initializer_list<const char*> names) {
  IStorageExtra* extra = GetConsoleInterface<IStorageExtra>();
  ASSERT_NE(extra, nullptr);
  for (const char* name : names) {
    strg::BlobHeader header;
    header.name = name;
    ASSERT_TRUE(extra->AddNamedBlob("FC", header, "x")) << name;
  }
}

TEST_F(ContextCollectionsTest, NoConnectionLeavesTheListEmpty) {
  // The session is started but not connected, so the row must offer no choices and must not fail.
  Start();
  ContextHostDlg dlg(false);
  EXPECT_TRUE(ListedCollections(dlg).empty());
}

TEST_F(ContextCollectionsTest, LocalListIsTheStorageIndex) {
  StartLocal();
  // A fatal assertion inside the start helper ends only the helper, so the test has to stop itself
  // here.
  ASSERT_FALSE(HasFatalFailure());
  AddCollections({"web hosts", "abc", "zeta"});
  ContextHostDlg dlg(false);
  const auto listed = ListedCollections(dlg);
  // The count is checked as well because two empty lists would also compare equal.
  EXPECT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed, StoredCollections(brd_test::Manager().GetStoragePath() / "storage7.index"));
}

TEST_F(ContextCollectionsTest, RemoteListIsTheServers) {
  Start();
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  // The names are added after connecting, so they go to the server's storage, and the comparison
  // below reads the server's index, not the console's.
  AddCollections({"routers", "abc"});
  ContextHostDlg dlg(false);
  const auto listed = ListedCollections(dlg);
  EXPECT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed, StoredCollections(Server().StorageIndex().GetStoragePath() / "storage7.index"));
}

}  // namespace
