// The rules of the files feature editor without a display: the size in kilobytes both ways,
// the ranges a save clamps to, the line endings, the written key order, and the import of a
// previous-version file forwarder.

#include "Manager/Settings/feature_exporter_rules.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "features/feature_files_exporter_cfg_json.h"
#include "features/feature_proc_exporter_cfg_json.h"
#include "tests/support/json_text.h"

namespace {

namespace json = boost::json;
using brd_test::J;

// Bytes turn into kilobytes by whole division, so 1500 shows as 1. A stored size that divides to
// zero, such as 1023, shows as no limit, the same as a stored 0. The row tops out at 1000000000,
// and any larger size shows that number instead of overflowing the 32-bit field.
TEST(FilesEditorRules, SizeShownInWholeKilobytes) {
  struct Case {
    const char* name;
    std::uint64_t bytes;
    bool limit;
    std::int32_t kb;
  };
  // The exact upper edge is 1000000000 * 1024 = 1024000000000 bytes, which needs 64 bits, hence
  // the ull in that row. The 64-bit maximum then tests a value far past the edge.
  const Case cases[] = {
      {"no limit", 0, false, 0},
      {"below one kilobyte", 1023, false, 0},
      {"one kilobyte", 1024, true, 1},
      {"rounded down", 1500, true, 1},
      {"one megabyte", 1048576, true, 1024},
      {"largest the row holds", 1000000000ull * 1024, true, 1000000000},
      {"beyond the row", std::numeric_limits<std::uint64_t>::max(), true, 1000000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    feature::FilesExporterCfg exp;
    exp.max_file_size = c.bytes;
    const sets::FilesRows rows = sets::FilesRowsOf(exp);
    EXPECT_EQ(rows.limit_size, c.limit);
    EXPECT_EQ(rows.size_kb, c.kb);
  }
}

// The switch decides before the number does: with the limit off the saved size is 0 even though
// the row still holds 1024. With it on, the number is raised to at least 1 and multiplied by 1024,
// so 0 and -5 both save 1024 bytes and cannot become the 0 that stands for no limit.
TEST(FilesEditorRules, SizeSavedInBytes) {
  struct Case {
    const char* name;
    bool limit;
    std::int32_t kb;
    std::uint64_t bytes;
  };
  const Case cases[] = {
      {"limit off", false, 1024, 0},
      {"one kilobyte", true, 1, 1024},
      {"default", true, 1000, 1024000},
      {"largest", true, 1000000000, 1024000000000ull},
      {"zero clamps to one", true, 0, 1024},
      {"negative clamps to one", true, -5, 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sets::FilesRows rows;
    rows.limit_size = c.limit;
    rows.size_kb = c.kb;
    EXPECT_EQ(sets::FilesExporterOf(rows, {}).max_file_size, c.bytes);
  }
  // Switching the limit on with an empty number starts it at 1000 kilobytes; a number already
  // there, such as 7, is kept.
  EXPECT_EQ(sets::FileSizeKbWhenLimitOn(0), 1000);
  EXPECT_EQ(sets::FileSizeKbWhenLimitOn(7), 7);
}

// Open files are held to 1..999 and idle seconds to 1..3600. The clamp has to work on the row's
// signed 32-bit number, before it is narrowed to the 16-bit field: -1 narrowed first would be
// 65535 and end up as 999 instead of 1.
TEST(FilesEditorRules, NumbersClampedOnSave) {
  struct Case {
    std::int32_t open_files;
    std::int32_t idle;
    std::uint16_t open_saved;
    std::int64_t idle_saved;
  };
  // Each range is tried below, on, inside and above its edges, and the last row gives the two
  // numbers opposite extremes, so a mix-up of the two ranges or fields shows.
  const Case cases[] = {
      {0, 0, 1, 1},        {5000, 10000, 999, 3600}, {-1, -1, 1, 1},
      {1, 1, 1, 1},        {999, 3600, 999, 3600},   {100, 10, 100, 10},
      {std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::min(), 999, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.open_files) + " " + std::to_string(c.idle));
    sets::FilesRows rows;
    rows.max_open_files = c.open_files;
    rows.idle_seconds = c.idle;
    const feature::FilesExporterCfg exp = sets::FilesExporterOf(rows, {});
    EXPECT_EQ(exp.max_open_files, c.open_saved);
    EXPECT_EQ(exp.idle_timeout, c.idle_saved);
  }
  // A stored idle time beyond what a row holds shows as the row's largest.
  feature::FilesExporterCfg huge;
  // The configuration keeps the idle time in 64 bits and the row in 32, so loading has to
  // saturate. The 3600 second ceiling is not applied here; it belongs to the save.
  huge.idle_timeout = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(sets::FilesRowsOf(huge).idle_seconds, std::numeric_limits<std::int32_t>::max());
}

// The row has just two choices, and whatever is not exactly "\n" falls to CrLf: a lone "\r", an
// empty text and a doubled "\n\n" alike. Loading and saving such a value therefore rewrites it as
// "\r\n".
TEST(FilesEditorRules, LineEndingsOnlyLfOrCrLf) {
  struct Case {
    std::string stored;
    std::int32_t shown;
    std::string saved;
  };
  const Case cases[] = {
      {"\r\n", sets::kLineEndingsCrLf, "\r\n"}, {"\n", sets::kLineEndingsLf, "\n"},
      {"\r", sets::kLineEndingsCrLf, "\r\n"},   {"", sets::kLineEndingsCrLf, "\r\n"},
      {"\n\n", sets::kLineEndingsCrLf, "\r\n"},
  };
  for (const Case& c : cases) {
    // Serializing the text as a JSON string escapes its control characters, so a failure prints a
    // readable \r\n instead of breaking the line.
    SCOPED_TRACE(json::serialize(json::string(c.stored)));
    feature::FilesExporterCfg exp;
    exp.line_endings = c.stored;
    const sets::FilesRows rows = sets::FilesRowsOf(exp);
    EXPECT_EQ(rows.line_endings, c.shown);
    EXPECT_EQ(sets::FilesExporterOf(rows, {}).line_endings, c.saved);
  }
}

// The document passes through the reader, the rows and the writer, and what was out of range comes
// out corrected: max_open_files 5000 as 999 and idle_timeout 0 as 1. The 2048 bytes survive
// unchanged because they are a whole number of kilobytes; 1500 would return as 1024.
TEST(FilesEditorRules, DocumentRoundTripsThroughTheReader) {
  const json::value doc = J(R"({"kind":"WF","name":"files","active":true,
      "fwd":{"heartbeat":1,"retry_after":2,"pause_after":3},
      "exp":{"dir":"/var/out","subdir":"{ORIGINATOR_NAME}","filename":"{RECEIVED|%Y}.txt",
             "header":"# head","line_endings":"\n","max_file_size":2048,"max_open_files":5000,
             "idle_timeout":0,"formatters":[{"filter":"","format":"<{PRIORITY}>{RAW_MESSAGE}"}]}})");
  const feature::FilesCfg read = sets::ReadFilesDocument(doc);
  const sets::FilesRows rows = sets::FilesRowsOf(read.exp);
  // The formatters are passed beside the rows, so a caller has to hand over the list it read; the
  // expected document below relies on that.
  const json::value written =
      sets::WriteFilesDocument(read.cfg, sets::FilesExporterOf(rows, read.exp.formatters));
  // The values 1, 2 and 3 come back as 5, 30 and 600. The test fixes the result of the whole path,
  // not whether the reader or the writer raises them.
  EXPECT_EQ(written.at("fwd"), J(R"({"heartbeat":5,"retry_after":30,"pause_after":600})"));
  EXPECT_EQ(written.at("exp"),
            J(R"({"dir":"/var/out","subdir":"{ORIGINATOR_NAME}","filename":"{RECEIVED|%Y}.txt",
                  "header":"# head","line_endings":"\n","max_file_size":2048,
                  "max_open_files":999,"idle_timeout":1,
                  "formatters":[{"filter":"","format":"<{PRIORITY}>{RAW_MESSAGE}"}]})"));
  // Boost.JSON treats two objects as equal whatever the order of their keys, so the comparison
  // above says nothing about order. Walking the members does.
  std::vector<std::string> keys;
  for (const auto& member : written.at("exp").as_object()) keys.emplace_back(member.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"dir", "subdir", "filename", "header", "line_endings",
                                            "max_file_size", "max_open_files", "idle_timeout",
                                            "formatters"}));
  // Read back as written, before any serialization (the writer's numbers are unsigned).
  const feature::FilesCfg again = sets::ReadFilesDocument(written);
  // The second reading must give the same configuration that was written, which also shows that
  // the reader accepts unsigned numbers as well as the signed ones a parser produces.
  EXPECT_EQ(again.exp, sets::FilesExporterOf(rows, read.exp.formatters));

  // "fwd" and "exp" that are not objects read as their defaults.
  const feature::FilesCfg odd = sets::ReadFilesDocument(J(R"({"kind":"WF","fwd":1,"exp":[]})"));
  EXPECT_EQ(odd.exp, feature::FilesExporterCfg{});
}

// The old document is laid over the current one: what it has replaces the current value, what it
// lacks stays. Its exporter settings stand under "destination_files", not "exp".
TEST(FilesEditorRules, PreviousVersionImportedOverCurrent) {
  const json::value current = sets::WriteFilesDocument(
      [] {
        // The two lambdas are called on the spot, so each configuration is filled field by field
        // and all other fields keep their defaults.
        feature::Cfg cfg;
        cfg.kind = sets::kFilesKind;
        cfg.name = "mine";
        return cfg;
      }(),
      [] {
        feature::FilesExporterCfg exp;
        exp.filename = "keep.txt";
        exp.max_file_size = 2048;
        return exp;
      }());
  // The line ending is given here as the hexadecimal text "0A" and has to arrive as the single
  // character "\n".
  const feature::FilesCfg imported = sets::ImportPreviousFiles(
      current, J(R"({"name":"old","destination_files":{"dir":"/srv/old","line_endings":"0A"}})"));
  // The old document names no kind, so the kind comes from the current one.
  EXPECT_EQ(imported.cfg.kind, "WF");
  EXPECT_EQ(imported.cfg.name, "old");
  EXPECT_EQ(imported.exp.dir, "/srv/old");
  EXPECT_EQ(imported.exp.line_endings, "\n");
  EXPECT_EQ(imported.exp.filename, "keep.txt") << "what the old file lacks stays";
  EXPECT_EQ(imported.exp.max_file_size, 2048u) << "numbers too";
}

// Having no endpoints at all is told apart from having some with none chosen, so the editor can
// react differently. The first argument says whether endpoints exist, the second whether one is
// chosen.
TEST(HttpEditorRules, EndpointCheckAndLookUp) {
  using sets::HttpEndpointCheck;
  EXPECT_EQ(sets::CheckHttpEndpoint(false, false), HttpEndpointCheck::kWarnNoEndpoints);
  EXPECT_EQ(sets::CheckHttpEndpoint(true, false), HttpEndpointCheck::kChooseEndpoint);
  EXPECT_EQ(sets::CheckHttpEndpoint(true, true), HttpEndpointCheck::kOk);
  const std::vector<std::string> names{"A", "B"};
  // The index counts from zero and -1 means not found. An empty name in an empty list is also not
  // found.
  EXPECT_EQ(sets::HttpEndpointIndex(names, "B"), 1);
  EXPECT_EQ(sets::HttpEndpointIndex(names, "C"), -1);
  EXPECT_EQ(sets::HttpEndpointIndex(names, "b"), -1) << "names are exact";
  EXPECT_EQ(sets::HttpEndpointIndex({}, ""), -1);
}

// Here "fwd" has just a heartbeat of 1, yet all three numbers are written: 5, 30 and 600. The
// exporter part is expected back unchanged.
TEST(HttpEditorRules, DocumentRoundTripsThroughTheReader) {
  const feature::HttpCfg read = sets::ReadHttpDocument(J(R"({"kind":"SH","name":"h",
      "fwd":{"heartbeat":1},"exp":{"endpoint":"A","resource":"/r",
      "body":[{"filter":"","format":"x"}]}})"));
  const json::value written = sets::WriteHttpDocument(read.cfg, read.exp);
  EXPECT_EQ(written.at("fwd"), J(R"({"heartbeat":5,"retry_after":30,"pause_after":600})"));
  EXPECT_EQ(written.at("exp"),
            J(R"({"endpoint":"A","resource":"/r","body":[{"filter":"","format":"x"}]})"));
  EXPECT_EQ(sets::ReadHttpDocument(written).exp, read.exp);
  // An "exp" of the wrong type, here a string, leaves the exporter at its defaults and does not
  // fail the reading.
  EXPECT_EQ(sets::ReadHttpDocument(J(R"({"kind":"SH","exp":"x"})")).exp,
            feature::HttpExporterCfg{});
}

// Domain and user name are trimmed and joined with a backslash, unless the name already carries a
// domain ("user@domain", "OTHER\\admin"), the domain is empty or ".", or the name is empty. Saving
// puts the joined account into username and clears domain, so a later load has nothing to join a
// second time.
TEST(ProcEditorRules, AccountJoinedOnLoadAndWrittenWithoutDomain) {
  struct Case {
    const char* username;
    const char* domain;
    const char* shown;
  };
  const Case cases[] = {
      {"admin", "CORP", "CORP\\admin"},   {"user@domain", "CORP", "user@domain"},
      {"admin", ".", "admin"},            {"admin", "", "admin"},
      {" admin\t", " CORP ", "CORP\\admin"}, {"", "CORP", ""},
      {"OTHER\\admin", "CORP", "OTHER\\admin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.username) + " / " + c.domain);
    feature::ProcExporterCfg exp;
    exp.username = c.username;
    exp.domain = c.domain;
    // The timeout of 30000 is above the ceiling and has to be saved as 10000. The blanks around
    // the exit code are deliberate: the account is trimmed, this text is not.
    exp.timeout = 30000;
    exp.success_exit = " 0 ";
    const sets::ProcRows rows = sets::ProcRowsOf(exp);
    EXPECT_EQ(rows.account, c.shown);
    const feature::ProcExporterCfg saved = sets::ProcExporterOf(rows, {});
    EXPECT_EQ(saved.username, c.shown);
    EXPECT_EQ(saved.domain, "");
    EXPECT_EQ(saved.timeout, 10000);
    EXPECT_EQ(saved.success_exit, " 0 ") << "kept as typed";
  }
}

// A fractional success_exit cannot be read as an exit code. It becomes empty text, while the
// fields around it, name and file, must still load.
TEST(ProcEditorRules, DocumentReadEvenWithAnUnreadableExitNumber) {
  const feature::ProcCfg read = sets::ReadProcDocument(J(R"({"kind":"EC","name":"p",
      "exp":{"file":"/bin/true","success_exit":1.5,"timeout":30000}})"));
  EXPECT_EQ(read.cfg.name, "p");
  EXPECT_EQ(read.exp.file, "/bin/true");
  EXPECT_EQ(read.exp.success_exit, "");
  const json::value written = sets::WriteProcDocument(read.cfg, sets::ProcExporterOf(
                                                                    sets::ProcRowsOf(read.exp), {}));
  // The 30000 from the document passes through the rows and is written as 10000. at_pointer throws
  // if the path is absent, so a missing timeout fails the test too.
  EXPECT_EQ(written.at_pointer("/exp/timeout"), 10000);
  EXPECT_EQ(sets::ReadProcDocument(written).exp.file, "/bin/true");
}

// The range is 0..1000000 with both ends allowed, so a typed 0 is kept and not raised to 1 as the
// file numbers are.
TEST(OdbcEditorRules, TypedTransactionSizeClamped) {
  EXPECT_EQ(sets::ClampPerTransaction(-5), 0);
  EXPECT_EQ(sets::ClampPerTransaction(0), 0);
  EXPECT_EQ(sets::ClampPerTransaction(100), 100);
  EXPECT_EQ(sets::ClampPerTransaction(2000000), 1000000);
}

// An "exp" that is an array counts as no exporter: the connection string is empty, the transaction
// size 10000 and the command list empty.
TEST(OdbcEditorRules, DocumentWithoutExporterShowsDefaults) {
  const feature::OdbcCfg read = sets::ReadOdbcDocument(J(R"({"kind":"EO","name":"db","exp":[]})"));
  EXPECT_EQ(read.exp.connection_string, "");
  EXPECT_EQ(read.exp.per_transaction, 10000);
  EXPECT_TRUE(read.exp.commands.empty());
  // Each entry is a filter followed by a command text, and only the text counts: a list whose
  // entries have a filter at most holds no command.
  EXPECT_FALSE(sets::HasOdbcCommand({{"", ""}, {"Severity = 3", ""}}));
  EXPECT_TRUE(sets::HasOdbcCommand({{"", ""}, {"", "INSERT INTO t VALUES (1)"}}));
}

// The old export keeps its exporter under "destination_db". Name and connection string are
// replaced, while the description and the transaction size of 50, which it lacks, stay as they are
// in the current document.
TEST(OdbcEditorRules, PreviousVersionMergedIntoCurrent) {
  const json::value current = sets::WriteOdbcDocument(
      sets::ReadOdbcDocument(J(R"({"kind":"EO","name":"now","description":"kept"})")).cfg,
      feature::OdbcExporterCfg{{}, "DSN=now", 50});
  const feature::OdbcCfg merged = sets::ImportPreviousOdbc(
      current, J(R"({"name":"old","destination_db":{"connection_string":"DSN=old"}})"));
  EXPECT_EQ(merged.cfg.name, "old");
  EXPECT_EQ(merged.cfg.description, "kept");
  EXPECT_EQ(merged.exp.connection_string, "DSN=old");
  EXPECT_EQ(merged.exp.per_transaction, 50) << "not in the previous export: kept";
}

// A pick is a data source name, a driver and extra text. The name wins over the driver, and with
// neither the result is empty even if there is extra text. Blanks and semicolons in front of the
// extra text are dropped, so no empty item appears between the parts.
TEST(OdbcEditorRules, PickComposesConnectionString) {
  struct Case {
    sets::OdbcPick pick;
    const char* expected;
  };
  // In these rows a driver is put in braces even when plain, a data source name when it holds a
  // semicolon or outer blanks. A closing brace inside is doubled, so "Odd}Driver" becomes
  // "{Odd}}Driver}" and the value does not end early.
  const Case cases[] = {
      {{"", "", ""}, ""},
      {{"", "", "Database=/x"}, ""},
      {{"Logs", "", ""}, "DSN=Logs;"},
      {{"Logs", "SQLite3", ""}, "DSN=Logs;"},
      {{"", "SQLite3", ""}, "DRIVER={SQLite3};"},
      {{"Logs", "", " ; Database=/srv/a.db;UID=app; "},
       "DSN=Logs;Database=/srv/a.db;UID=app;"},
      // A name cannot bring keys of its own.
      {{"a;UID=root", "", ""}, "DSN={a;UID=root};"},
      {{" spaced ", "", ""}, "DSN={ spaced };"},
      {{"", "Odd}Driver", ""}, "DRIVER={Odd}}Driver};"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(sets::ComposeOdbcConnectionString(c.pick), c.expected);
  }
}

// Only a password given in clear is found, with its braces; references, the server's mask,
// empty values and other items that merely look like one are not.
TEST(OdbcPasswordRules, ClearPasswordFoundWhereItStands) {
  // The key matches in any letter case and with blanks around it, but the value starts right after
  // the equals sign, so " s3cret" keeps its blank. In "{a;b}};c}" neither the semicolon nor the
  // doubled brace ends the value. Each item splits at its first equals sign, so
  // "Description=PWD=x" is a description.
  const struct {
    const char* text;
    const char* found;  // null: none
  } cases[] = {
      {"DSN=logs", nullptr},
      {"DSN=logs;UID=app;PWD=s3cret;", "s3cret"},
      {"DSN=logs;UID=app;pwd = s3cret", " s3cret"},
      {"DRIVER={SQLite3};Password={a;b}};c};Database=x", "{a;b}};c}"},
      {"DSN=logs;PWD=%PWD_ODBC_db%;", nullptr},
      {"DSN=logs;PWD={%PWD_ODBC_db%}", nullptr},
      {"DSN=logs;PWD=;UID=app", nullptr},
      {"DSN=logs;PWD=********", nullptr},
      {"UID=pwd;Description=PWD=x;PASSWORD=z", "z"},
      {"DSN=logs;PWD=%half", "%half"},
      {"NoValue;PWD=1", "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string text = c.text;
    // The result is a start and a size within the given text, so a caller can replace just that
    // stretch and leave the rest of the connection string as it was.
    const std::optional<sets::OdbcClearPassword> found = sets::FindOdbcClearPassword(text);
    if (c.found == nullptr) {
      // The streamed part is evaluated only when the expectation fails, which means found holds a
      // value, so an empty optional is not dereferenced here.
      EXPECT_FALSE(found.has_value()) << text.substr(found->start, found->size);
    } else {
      // ASSERT leaves the test at once if nothing was found, before the next line reads through
      // the optional.
      ASSERT_TRUE(found.has_value());
      EXPECT_EQ(text.substr(found->start, found->size), c.found);
    }
  }
}

// Blanks in the feature name become underscores, a name already taken gets a number ("_1"), and an
// empty feature name falls back to "feature".
TEST(OdbcPasswordRules, SecretNamesAreStoreNamesAndUnique) {
  EXPECT_EQ(sets::OdbcPasswordSecretName("db export", {}), "PWD_ODBC_db_export");
  EXPECT_EQ(sets::OdbcPasswordSecretName("db export", {"PWD_ODBC_db_export"}),
            "PWD_ODBC_db_export_1");
  EXPECT_EQ(sets::OdbcPasswordSecretName("", {}), "PWD_ODBC_feature");
  // A long feature name must be cut so that the whole name, prefix included, fits in 128
  // characters.
  EXPECT_LE(sets::OdbcPasswordSecretName(std::string(300, 'x'), {}).size(), 128u);
}

// The program's run-as password: only a password in clear is moved to the secrets; a reference,
// the server's mask and an empty row stay as they are.
TEST(ProcPasswordRules, ClearPasswordsAndSecretNames) {
  // A reference is one non-empty name between two percent signs that fill the whole text. "%%" has
  // no name, "%a%b%" has a percent sign inside and "%half" no closing one, so all three count as
  // clear passwords.
  const struct {
    const char* text;
    bool clear;
  } cases[] = {{"s3cret", true},   {"%PWD_PROC_run%", false}, {"********", false},
               {"", false},        {"%half", true},           {"a%b%c", true},
               {"%a%b%", true},    {"%%", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(sets::IsClearProcPassword(c.text), c.clear);
  }
  // Same naming scheme as for ODBC, but with its own prefix, so both kinds of secret for one
  // feature get different names.
  EXPECT_EQ(sets::ProcPasswordSecretName("run as", {}), "PWD_PROC_run_as");
  EXPECT_EQ(sets::ProcPasswordSecretName("run as", {"PWD_PROC_run_as"}), "PWD_PROC_run_as_1");
  EXPECT_EQ(sets::ProcPasswordSecretName("", {}), "PWD_PROC_feature");
  EXPECT_LE(sets::ProcPasswordSecretName(std::string(300, 'x'), {}).size(), 128u);
}

}  // namespace
