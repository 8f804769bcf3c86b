// The template and filter reference (docs/templates-and-filters.md) against the printer, the
// modifiers and the filter compiler.
//
// Both ways: the page's tables of fields, modifier keywords and filter operators name exactly
// what the code registers, so a name added, renamed or dropped in the code fails here until the
// page says it. The standard parser's table is checked by parsing the page's own sample
// messages: every field the parser sets has a row, and every cell is what renders. The example
// tables ("Template" | "Result", "Filter" | "Result") are rendered or compiled as written.

#include <date/tz.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "collector/content_filter.h"
#include "features/exprt_odbc.h"
#include "storage/message.h"
#include "syslog/enclosure.h"
#include "syslog/filter_expr.h"
#include "syslog/modifiers.h"
#include "syslog/printer.h"
#include "tests/support/csv_reader.h"
#include "tests/support/data_root.h"
#include "tests/support/memory_index.h"
#include "tests/support/odbc_sqlite.h"
#include "tests/support/run_tool.h"

// A namespace of its own: the unity build compiles this file with the other page tests.
namespace templates_page {
namespace {

namespace fs = std::filesystem;

const fs::path kPage = fs::path(BRD_SOURCE_DIR) / "docs" / "templates-and-filters.md";

// The receive time of the examples, 2026-03-05 14:07:09.123456 UTC, and the storage's zone.
constexpr std::int64_t kExampleTime = 1772719629123456;
constexpr const char* kExampleZone = "Europe/Berlin";

using Row = std::vector<std::string>;

struct Table {
  Row header;
  std::vector<Row> rows;
};

// One section of the page: its lines from the heading up to the next heading of any level.
struct Section {
  std::string heading;
  std::vector<std::string> lines;
};

std::vector<Section> Sections() {
  std::ifstream in(kPage);
  EXPECT_TRUE(in) << kPage;
  std::vector<Section> sections(1);
  std::string line;
  bool in_code = false;
  while (std::getline(in, line)) {
    if (line.starts_with("```")) in_code = !in_code;
    if (!in_code && line.starts_with("#")) {
      sections.push_back({line, {}});
    } else {
      sections.back().lines.push_back(line);
    }
  }
  return sections;
}

const Section& FindSection(const std::vector<Section>& sections, const std::string& heading) {
  for (const Section& s : sections)
    if (s.heading == heading) return s;
  ADD_FAILURE() << "the page has no heading \"" << heading << "\"";
  static const Section kNone;
  return kNone;
}

std::string Trim(std::string s) {
  const auto first = s.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

// A cell as the programs see it: "\|" is "|", a code span is its content, "—" is empty text.
std::string CellText(std::string cell) {
  cell = Trim(cell);
  if (cell == "—") return {};
  if (cell.size() >= 2 && cell.front() == '`' && cell.back() == '`')
    cell = cell.substr(1, cell.size() - 2);
  return cell;
}

Row SplitRow(const std::string& line) {
  Row cells;
  std::string cell;
  for (std::size_t i = 1; i < line.size(); ++i) {
    if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '|') {
      cell += '|';
      ++i;
    } else if (line[i] == '|') {
      cells.push_back(CellText(cell));
      cell.clear();
    } else {
      cell += line[i];
    }
  }
  return cells;
}

std::vector<Table> Tables(const Section& section) {
  std::vector<Table> tables;
  bool in_table = false;
  for (const std::string& line : section.lines) {
    if (!line.starts_with("|")) {
      in_table = false;
      continue;
    }
    if (!in_table) {
      tables.push_back({SplitRow(line), {}});
      in_table = true;
    } else if (!line.starts_with("|---")) {
      tables.back().rows.push_back(SplitRow(line));
    }
  }
  return tables;
}

// The tables of every section whose first header cell is `first`.
std::vector<Table> TablesHeaded(const std::vector<Section>& sections, const std::string& first) {
  std::vector<Table> found;
  for (const Section& s : sections)
    for (Table& t : Tables(s))
      if (!t.header.empty() && t.header[0] == first) found.push_back(std::move(t));
  return found;
}

// "{NAME}" -> "NAME".
std::string FieldName(const std::string& cell) {
  EXPECT_TRUE(cell.size() > 2 && cell.front() == '{' && cell.back() == '}') << cell;
  return cell.size() > 2 ? cell.substr(1, cell.size() - 2) : cell;
}

template <class Names>
std::set<std::string> AsSet(const Names& names) {
  std::set<std::string> set;
  for (const auto& n : names) set.emplace(n);
  return set;
}

std::vector<std::string> ParserSamples(const std::vector<Section>& sections) {
  std::vector<std::string> samples;
  bool in_block = false;
  for (const Section& s : sections)
    for (const std::string& line : s.lines) {
      if (line == "```text parser-samples") {
        in_block = true;
      } else if (in_block && line.starts_with("```")) {
        return samples;
      } else if (in_block) {
        samples.push_back(line);
      }
    }
  return samples;
}

// The enclosure the examples render in: originator "router" with the standard parser, a
// storage in Europe/Berlin.
class TemplatesPage : public ::testing::Test {
 protected:
  TemplatesPage() : index_(date::locate_zone(kExampleZone)), sections_(Sections()) {
    index_.ParserDefinition().name = "Standard IETF/BSD format";
    index_.ParserDefinition().sections = {{"header-rfc", ""}};
  }

  // Loads a sample as the collector stores it: the "<PRI>" prefix taken off as severity and
  // facility.
  void Load(syslog::Enclosure& enc, const std::string& sample) {
    const core::PriorityPrefix pri = core::ParsePriority(sample, 13);
    strg::Message m;
    m.time = kExampleTime;
    m.text = sample.substr(pri.length);
    m.originator = 1;
    m.severity = pri.priority & 7;
    m.facility = pri.priority >> 3;
    enc.Load(m);
  }

  brd_test::MemoryIndex index_;
  std::vector<Section> sections_;
};

TEST_F(TemplatesPage, BuiltInFieldsAreTheOnesThePrinterKnows) {
  std::set<std::string> documented;
  for (const char* heading : {"### Fields of every message", "### Receive time"}) {
    const std::vector<Table> tables = Tables(FindSection(sections_, heading));
    ASSERT_FALSE(tables.empty()) << heading;
    ASSERT_EQ(tables[0].header.at(0), "Field") << heading;
    for (const Row& row : tables[0].rows) documented.insert(FieldName(row.at(0)));
  }
  std::set<std::string> known = AsSet(syslog::Printer::BuiltInFields());
  known.merge(AsSet(syslog::Printer::TimeFields()));
  EXPECT_EQ(documented, known);
}

TEST_F(TemplatesPage, ModifierKeywordsAreTheOnesTheCodeKnows) {
  const std::vector<Table> tables = Tables(FindSection(sections_, "## Modifiers"));
  ASSERT_FALSE(tables.empty());
  ASSERT_EQ(tables[0].header.at(0), "Modifier");
  std::set<std::string> documented;
  for (const Row& row : tables[0].rows) documented.insert(row.at(0));
  std::set<std::string> known;
  for (const auto& [name, func] : syslog::printer::Keywords()) known.emplace(name);
  EXPECT_EQ(documented, known);
}

TEST_F(TemplatesPage, OperatorsAreTheOnesTheFilterCompilerKnows) {
  const std::vector<Table> tables = TablesHeaded(sections_, "Operator");
  ASSERT_EQ(tables.size(), 1u);
  std::set<std::string> documented;
  for (const Row& row : tables[0].rows) documented.insert(row.at(0));
  EXPECT_EQ(documented, AsSet(syslog::FilterExpr::OperatorNames()));
}

// Every field the standard parser sets for the page's samples has a row, every row's cells
// are what renders for each sample.
TEST_F(TemplatesPage, StandardParserTableIsWhatTheParserSets) {
  const std::vector<std::string> samples = ParserSamples(sections_);
  ASSERT_EQ(samples.size(), 4u);
  const std::vector<Table> tables =
      Tables(FindSection(sections_, "### Fields the standard parser sets"));
  ASSERT_FALSE(tables.empty());
  const Table& table = tables[0];
  ASSERT_EQ(table.header,
            (Row{"Field", "RFC 5424", "RFC 3164", "RFC 5424 without time", "Unparsed"}));

  const std::set<std::string> built_in = [] {
    std::set<std::string> names = AsSet(syslog::Printer::BuiltInFields());
    names.merge(AsSet(syslog::Printer::TimeFields()));
    return names;
  }();
  std::set<std::string> documented;
  for (const Row& row : table.rows)
    if (const std::string name = FieldName(row.at(0)); !built_in.contains(name))
      documented.insert(name);

  std::set<std::string> set_by_parser;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    syslog::Enclosure enc(&index_);
    Load(enc, samples[i]);
    for (const syslog::Message::Field& f : enc.Msg().fields)
      set_by_parser.emplace(enc.Msg().View(f.name));
    for (const Row& row : table.rows) {
      ASSERT_EQ(row.size(), samples.size() + 1) << row.at(0);
      EXPECT_EQ(syslog::Printer(row[0], enc).Print(), row[i + 1])
          << row[0] << " for the sample " << samples[i];
    }
  }
  EXPECT_EQ(documented, set_by_parser);
}

TEST_F(TemplatesPage, TemplateExamplesRenderAsShown) {
  const std::vector<std::string> samples = ParserSamples(sections_);
  ASSERT_FALSE(samples.empty());
  const std::vector<Table> tables = TablesHeaded(sections_, "Template");
  ASSERT_GE(tables.size(), 2u);
  syslog::Enclosure enc(&index_);
  Load(enc, samples[0]);
  for (const Table& table : tables)
    for (const Row& row : table.rows) {
      ASSERT_EQ(row.size(), 2u) << row.at(0);
      EXPECT_EQ(syslog::Printer(row[0], enc).Print(), row[1]) << row[0];
    }
}

TEST_F(TemplatesPage, FilterExamplesDecideAsShown) {
  const std::vector<std::string> samples = ParserSamples(sections_);
  ASSERT_FALSE(samples.empty());
  const std::vector<Table> tables = TablesHeaded(sections_, "Filter");
  ASSERT_EQ(tables.size(), 1u);
  syslog::Enclosure enc(&index_);
  Load(enc, samples[0]);
  for (const Row& row : tables[0].rows) {
    ASSERT_EQ(row.size(), 2u) << row.at(0);
    auto compiled = syslog::FilterExpr::Compile(row[0], enc);
    std::string result;
    if (!compiled) {
      result = "\"" + compiled.error().message() + "\"";
    } else {
      result = compiled->Passes() ? "passes" : "fails";
    }
    EXPECT_EQ(result, row[1]) << row[0];
  }
}

// The database exporter's commands of the page run through the exporter on the SQLite ODBC
// driver: each stores, for the page's RFC 3164 sample (its text holds quotes), exactly the
// text the page shows.
TEST_F(TemplatesPage, DatabaseCommandsStoreWhatThePageShows) {
  const std::string why = brd_test::OdbcSqlite::Register();
  ASSERT_TRUE(why.empty()) << why;
  const std::vector<std::string> samples = ParserSamples(sections_);
  ASSERT_GE(samples.size(), 2u);
  ASSERT_TRUE(samples[1].starts_with("<34>Oct 11")) << samples[1];
  const std::vector<Table> tables = TablesHeaded(sections_, "Database exporter command");
  ASSERT_EQ(tables.size(), 1u);
  ASSERT_GE(tables[0].rows.size(), 2u);
  const fs::path folder = brd_test::TestRoot() / "templates_page_odbc";
  fs::remove_all(folder);
  fs::create_directories(folder);
  const auto hex = [](std::string_view text) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
      out += kDigits[c >> 4];
      out += kDigits[c & 15];
    }
    return out;
  };
  int n = 0;
  for (const Row& row : tables[0].rows) {
    ASSERT_EQ(row.size(), 2u) << row.at(0);
    SCOPED_TRACE(row[0]);
    const fs::path db = folder / ("export" + std::to_string(++n) + ".db");
    ASSERT_EQ(brd_test::RunSqlite(db, "CREATE TABLE syslog(host TEXT, app TEXT, msg TEXT);")
                  .exit_code,
              0);
    syslog::Enclosure enc(&index_);
    feature::ExprtOdbc exporter;
    const boost::json::object exp{
        {"connection_string", brd_test::OdbcSqlite::ConnectionString(db)},
        {"per_transaction", 1},
        {"commands", boost::json::array{boost::json::object{{"format", row[0]}}}}};
    const auto started = exporter.Init(exp, enc);
    ASSERT_TRUE(started) << started.error().message();
    Load(enc, samples[1]);
    const auto processed = exporter.Process();
    ASSERT_TRUE(processed) << processed.error().message();
    const auto committed = exporter.Commit();
    ASSERT_TRUE(committed) << committed.error().message();
    // Byte for byte: the stored bytes in hex against the page's text in hex.
    EXPECT_EQ(brd_test::RunSqlite(db, "SELECT host, app, hex(msg) FROM syslog;").out,
              "mymachine|su|" + hex(row[1]) + "\n");
  }
  fs::remove_all(folder);
}

// The CSV cells of the page: what EscCSV2 writes for each text, and what a CSV reader reads
// from a line of those cells ("⇥" stands for the tab).
TEST_F(TemplatesPage, CsvCellsReadBackAsShown) {
  const std::vector<Table> tables = TablesHeaded(sections_, "Text of the field");
  ASSERT_EQ(tables.size(), 1u);
  ASSERT_GE(tables[0].rows.size(), 3u);
  const auto tabs = [](std::string cell) {
    for (std::size_t at; (at = cell.find("⇥")) != std::string::npos;) cell.replace(at, 3, "\t");
    return cell;
  };
  std::string line;
  for (const Row& row : tables[0].rows) {
    ASSERT_EQ(row.size(), 3u) << row.at(0);
    EXPECT_EQ(syslog::printer::EscCSV2(row[0]), tabs(row[1])) << row[0];
    line += (line.empty() ? "" : ",") + tabs(row[1]);
  }
  const auto read = brd_test::ReadCsv(line + "\r\n");
  ASSERT_TRUE(read) << line;
  ASSERT_EQ(read->size(), 1u) << line;
  ASSERT_EQ(read->front().size(), tables[0].rows.size()) << line;
  for (std::size_t i = 0; i < tables[0].rows.size(); ++i)
    EXPECT_EQ(read->front()[i], tabs(tables[0].rows[i][2])) << tables[0].rows[i][0];
}

}  // namespace
}  // namespace templates_page
