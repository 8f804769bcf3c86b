// The named-blob editors' decisions without a window: the section index and the sort over the
// text as the box shows it, the type line of a field collection, the filter-list count, the
// export file's layout, the import limit, the stored form of the box's text and the save plan.

#include "Manager/shell/blob_editor_model.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <boost/system/errc.hpp>

#include "Manager/RemoteConnection/remote_connection.h"
#include "storage/sqlite_stmt.h"
#include "tests/support/data_root.h"
#include "tests/support/files.h"

namespace {

using console::SectionIndex;

TEST(BlobSectionIndex, Table) {
  struct Case {
    const char* name;
    std::wstring text;
    std::vector<std::wstring> names;
    std::vector<long> lines;
    std::vector<long> starts;  // the last is the end plus the appended line end
  };
  const Case cases[] = {
      {"empty", L"", {}, {}, {1}},
      {"no section", L"abc\ndef", {}, {}, {8}},
      {"# alone is the section without a name", L"#\nx = y\n", {L""}, {0}, {0, 9}},
      {"blanks before # start at the first blank", L"pre\n  #a \nv\n", {L"a"}, {1}, {4, 13}},
      {"# not first on its line starts nothing", L"x#a\n#b\n", {L"b"}, {1}, {4, 8}},
      {"name trimmed twice", L"#\t  two words \t\n", {L"two words"}, {0}, {0, 17}},
      {"text before the first section", L"head\n\n#one\n1\n#two\n2",
       {L"one", L"two"}, {2, 4}, {6, 13, 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The one added to the end does not depend on how the text ends: "abc\ndef" has 7 characters
    // and ends at 8, and "#\nx = y\n" has 8 and ends at 9 although it already closes with a line
    // end.
    const SectionIndex index = console::ScanSections(c.text);
    EXPECT_EQ(index.names, c.names);
    EXPECT_EQ(index.lines, c.lines);
    EXPECT_EQ(index.starts, c.starts);
  }
  // A section without a name would be an invisible row in the list, so it gets a label of its own.
  // The index itself keeps the empty name.
  EXPECT_EQ(console::SectionRowText(L""), L"[DEFAULT]");
  EXPECT_EQ(console::SectionRowText(L"a"), L"a");
  EXPECT_EQ(console::SectionCountLabel(0), "Index [0]:");
  EXPECT_EQ(console::SectionCountLabel(12), "Index [12]:");
}

TEST(BlobSectionIndex, CaretLineSelectsTheSectionAboveIt) {
  const SectionIndex index = console::ScanSections(L"head\n#a\n1\n#b\n2\n");
  EXPECT_EQ(console::SectionAtLine(index, 0), std::nullopt) << "text before the first section";
  EXPECT_EQ(console::SectionAtLine(index, 1), 0u);
  EXPECT_EQ(console::SectionAtLine(index, 2), 0u);
  EXPECT_EQ(console::SectionAtLine(index, 3), 1u);
  // A line past the end of the text falls into the last section instead of being an error.
  EXPECT_EQ(console::SectionAtLine(index, 40), 1u);
  EXPECT_EQ(console::SectionAtLine(console::ScanSections(L"plain"), 0), std::nullopt);
}

TEST(BlobSectionSort, Table) {
  struct Case {
    const char* name;
    std::wstring text;
    std::wstring sorted;
  };
  // The sort moves whole sections, each with its lines, and leaves the text before the first #
  // where it is. A last section without a line end gains one when there are sections to sort:
  // otherwise the "1" of #a would run into "#b", and that # would no longer be first on its line.
  // Text without sections comes back unchanged. In the last row U+1F600 is the UTF-16 pair D83D
  // DE00, and D83D is below E000, so code units decide and not code points.
  const Case cases[] = {
      {"empty", L"", L""},
      {"no section", L"just text", L"just text"},
      {"b then a, no final line end", L"#b\n2\n#a\n1", L"#a\n1\n#b\n2\n"},
      {"upper case first", L"#a\nlow\n#B\nup\n", L"#B\nup\n#a\nlow\n"},
      {"empty name first, head kept first", L"head\n#z\n#\nd\n", L"head\n#\nd\n#z\n"},
      {"equal names keep text order", L"#x\n1\n#a\n#x\n2\n", L"#a\n#x\n1\n#x\n2\n"},
      {"beyond U+FFFF after U+D7FF but before U+E000", L"#\U0000E000\n#\U0001F600\n",
       L"#\U0001F600\n#\U0000E000\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(console::SortSectionsText(c.text), c.sorted);
  }
}

TEST(BlobFieldCollection, TypeLines) {
  struct Case {
    const char* name;
    std::string text;
    bool csv;
    std::string shown;
  };
  // The type line must stand first and be in upper case; blanks and tabs around the word are
  // accepted, and it may end with CR LF, CR, LF or the end of the text. It is cut off together
  // with that one line end. Anything else is content and stays in the shown text, with the type
  // left at expressions.
  const Case cases[] = {
      {"csv", "!CSV\r\n#a\r\nx,y", true, "#a\r\nx,y"},
      {"csv with blanks and tab", " !CSV\t\r\n#a", true, "#a"},
      {"regexp line dropped", "!REGEXP\r\n#a\r\n(?<x>.*)", false, "#a\r\n(?<x>.*)"},
      {"csv without line end", "!CSV", true, ""},
      {"CR only", "!CSV\r#a", true, "#a"},
      {"LF only", "!REGEXP\n#a", false, "#a"},
      {"no type line", "#a\r\n(?<x>.*)", false, "#a\r\n(?<x>.*)"},
      {"lower case is not a type line", "!csv\r\n#a", false, "!csv\r\n#a"},
      {"empty", "", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const console::FieldCollectionText parsed = console::ParseFieldCollectionText(c.text);
    EXPECT_EQ(parsed.csv, c.csv);
    EXPECT_EQ(parsed.shown, c.shown);
  }
  // A typed "!CSV" line is dropped: the type box decides.
  EXPECT_EQ(console::FieldCollectionStored("!CSV\r\n#a\r\nx", false), "#a\r\nx");
  // For the CSV type one "!CSV" line is put in front, while the expression type gets no line at
  // all. That reads back correctly because a text without a type line is parsed as expressions.
  EXPECT_EQ(console::FieldCollectionStored("#a\r\nx", true), "!CSV\r\n#a\r\nx");
  // A type line typed with blanks is removed before the new one is written, so the stored text
  // does not end up with two.
  EXPECT_EQ(console::FieldCollectionStored(" !CSV \r\n#a", true), "!CSV\r\n#a");
  EXPECT_EQ(console::FieldCollectionLabel(true),
            "List of #keywords, each followed by comma-separated field names:");
  EXPECT_EQ(console::FieldCollectionLabel(false),
            "List of #keywords, each followed by a field extractor expression:");
}

TEST(BlobFilterList, Count) {
  struct Case {
    const char* name;
    std::string text;
    std::int64_t count;
  };
  // A line counts when it holds something other than blanks, tabs, vertical tabs or form feeds. As
  // empty lines do not count, it makes no difference whether CR LF is taken as one line end or
  // two: "a\r\n\r\n \r\nb\r\n" gives 2 either way.
  const Case cases[] = {
      {"empty", "", 0},
      {"one without line end", "a", 1},
      {"blank line and blank-only line", "a\r\n\r\n \r\nb\r\n", 2},
      {"bare CR", "a\rb\r", 2},
      {"bare LF", "a\nb\nc", 3},
      {"tabs, vertical tab, form feed", "\t\v\f\r\nx", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(console::FilterListCount(c.text), c.count);
  }
}

TEST(BlobTextForms, ShownAndStored) {
  EXPECT_EQ(console::ShownFromStored("a\r\nb\r\n"), L"a\nb\n");
  // Only the pair CR LF turns into LF. In "a\r\r\nb\rc" the first CR has no LF behind it and
  // stays, as does the one before c.
  EXPECT_EQ(console::ShownFromStored("a\r\r\nb\rc"), L"a\r\nb\rc");
  // This conversion loses information: the byte FF becomes U+FFFD and cannot be recovered from the
  // shown text. Saving therefore needs the stored original as well.
  EXPECT_EQ(console::ShownFromStored("bad \xFF byte"), L"bad \uFFFD byte");
  // CR LF text goes back byte for byte; untouched text of any form as it came.
  for (const std::string stored : {"a\r\nb\r\n", "a\r\r\nb", "", "x"}) {
    SCOPED_TRACE(stored);
    const std::wstring shown = console::ShownFromStored(stored);
    // With its own original the text counts as untouched and the original is returned. With a
    // different original it is really converted, each LF to CR LF, and has to arrive at the same
    // bytes.
    EXPECT_EQ(console::StoredFromShown(shown, stored), stored);
    EXPECT_EQ(console::StoredFromShown(shown, "something else"), stored);
  }
  EXPECT_EQ(console::StoredFromShown(L"a\nb\n", "a\nb\n"), "a\nb\n") << "unchanged LF text";
  // One edit rewrites the line ends of the whole text: the two bare LF of the original become CR
  // LF too, not just the part that was typed.
  EXPECT_EQ(console::StoredFromShown(L"a\nb\nc", "a\nb\n"), "a\r\nb\r\nc") << "an edit";
  EXPECT_EQ(console::StoredFromShown(L"bad \uFFFD byte", "bad \xFF byte"), "bad \xFF byte");
  EXPECT_EQ(console::StoredFromShown(L"\u00E9\n", ""), "\xC3\xA9\r\n");
}

TEST(BlobFile, ExportLayoutAndSplit) {
  EXPECT_EQ(console::BlobFileText("desc", "#a\r\n1\r\n"), "desc\r\n---\r\n#a\r\n1\r\n");
  struct Case {
    const char* name;
    std::string bytes;
    // No value means that the file had no separator and is content from its first byte. An empty
    // string means that the separator was there with nothing before it, so the description is
    // known to be empty.
    std::optional<std::string> description;
    std::string content;
  };
  const Case cases[] = {
      {"no separator", "#a\r\n1\r\n", std::nullopt, "#a\r\n1\r\n"},
      {"separator", "d\r\n---\r\n#a", "d", "#a"},
      {"starts with it", "\r\n---\r\n#a", "", "#a"},
      {"the first one splits", "d\r\n---\r\nx\r\n---\r\ny", "d", "x\r\n---\r\ny"},
      {"LF only is no separator", "d\n---\nx", std::nullopt, "d\n---\nx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The split is made at the first separator, so the content may hold the same three-dash line
    // again and still come back whole.
    const console::BlobFileParts parts = console::SplitBlobFile(c.bytes);
    EXPECT_EQ(parts.description, c.description);
    EXPECT_EQ(parts.content, c.content);
  }
}

class BlobImportFileTest : public brd_test::DataRootTest {};

TEST_F(BlobImportFileTest, LargerThanTheLimitIsRefusedWithoutReading) {
  const std::filesystem::path small = brd_test::TestRoot() / "small.fd";
  brd_test::WriteText(small, "d\r\n---\r\n#a");
  // The bytes come back as they are in the file, separator included; SplitBlobFile is a separate
  // step.
  auto read = console::ReadBlobImportFile(small);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, "d\r\n---\r\n#a");

  // A sparse file: its size counts, not its blocks.
  const std::filesystem::path big = brd_test::TestRoot() / "big.fd";
  brd_test::WriteText(big, "x");
  std::filesystem::resize_file(big, console::kMaxBlobImportBytes + 1);
  auto refused = console::ReadBlobImportFile(big);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), boost::system::errc::file_too_large);
  std::filesystem::resize_file(big, console::kMaxBlobImportBytes);
  EXPECT_TRUE(console::ReadBlobImportFile(big)) << "exactly the limit is read";

  auto missing = console::ReadBlobImportFile(brd_test::TestRoot() / "none.fd");
  EXPECT_FALSE(missing);
}

TEST(BlobSavePlan, Table) {
  // The header holds the name, the description and the count, in that order. The count is stored
  // beside the content, so a difference in it alone still needs a save.
  const strg::BlobHeader initial{"n", "d", 2};
  const std::string content = "#a\r\n#b\r\n";
  struct Case {
    const char* name;
    bool is_new;
    strg::BlobHeader edited;
    std::string content;
    console::BlobSave plan;
  };
  const Case cases[] = {
      {"new always adds", true, initial, content, console::BlobSave::kAdd},
      {"unchanged", false, initial, content, console::BlobSave::kNothing},
      {"content", false, initial, content + "#c\r\n", console::BlobSave::kEdit},
      {"description", false, {"n", "e", 2}, content, console::BlobSave::kEdit},
      {"count alone", false, {"n", "d", 3}, content, console::BlobSave::kEdit},
      {"name", false, {"m", "d", 2}, content, console::BlobSave::kRename},
      {"name of blanks is a name", false, {" ", "d", 2}, content, console::BlobSave::kRename},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new blob is added even when nothing differs from the initial values. For an existing one a
    // changed name gives a rename, any other difference an edit. Header and content are both
    // compared, since content can change while the count passed in stays 2.
    EXPECT_EQ(console::PlanBlobSave(c.is_new, initial, content, c.edited, c.content), c.plan);
  }
}

TEST(BlobFailureTexts, TitlesKeywordsAndTakenName) {
  using console::BlobFailure;
  using console::BlobKind;
  EXPECT_EQ(console::BlobFailureTitle(BlobFailure::kRenameAdd), "Unable to Modify");
  EXPECT_EQ(console::BlobFailureTitle(BlobFailure::kExport), "Unable to Export");
  EXPECT_EQ(console::BlobFailureTitle(BlobFailure::kImport), "Unable to Import");
  // The keyword table is indexed by the numeric value of BlobFailure, so its entries must follow
  // the order of the enumerators. Moving one without the other would pair a failure with the wrong
  // keyword.
  EXPECT_STREQ(console::BlobKindOf(BlobKind::kFieldDictionary)
                   .keywords[static_cast<int>(BlobFailure::kRenameAdd)],
               "BRD_ERR_RENAME_ADD_FIELD_DICT");
  EXPECT_STREQ(console::BlobKindOf(BlobKind::kFieldCollection)
                   .keywords[static_cast<int>(BlobFailure::kRenameDelete)],
               "BRD_ERR_RENAME_DEL_FIELD_COLL");
  EXPECT_STREQ(console::BlobKindOf(BlobKind::kFilterList)
                   .keywords[static_cast<int>(BlobFailure::kImport)],
               "BRD_ERR_IMPORT_FILTER_LIST");
  EXPECT_EQ(console::BlobEditorTitle(BlobKind::kFieldCollection, true, false),
            "New Field Collection");
  EXPECT_EQ(console::BlobEditorTitle(BlobKind::kFilterList, false, true),
            "Filter List (Read Only)");
  EXPECT_EQ(console::BlobEditorTitle(BlobKind::kFieldDictionary, false, false),
            "Edit Field Dictionary");

  const std::string taken =
      "An item with the same name already exists.\r\nPlease specify a different name.";
  const auto other = boost::system::errc::make_error_code(boost::system::errc::io_error);
  // 19 is SQLite's constraint error, which a save reports when the name is taken. It can come
  // straight from the storage code or, as in the next check, in the category of errors received
  // from a server, and both have to give the same text.
  EXPECT_EQ(console::BlobFailureMessage(BlobFailure::kRenameAdd, strg::MakeSqliteError(19)), taken);
  EXPECT_EQ(console::BlobFailureMessage(BlobFailure::kEdit,
                                        {19, ServerErrorCategory("SQLite Error")}),
            taken);
  EXPECT_EQ(console::BlobFailureMessage(BlobFailure::kImport, strg::MakeSqliteError(19)),
            strg::MakeSqliteError(19).message())
      << "a file failure is never a taken name";
  EXPECT_EQ(console::BlobFailureMessage(BlobFailure::kAdd, other), other.message());
  EXPECT_EQ(console::BlobFailureMessage(BlobFailure::kExport, other), other.message());
}

}  // namespace
