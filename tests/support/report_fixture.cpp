/*
 * Puts on disk what the report tests read. InstallShippedItems fills the installation folder,
 * while ReportStorage creates a storage folder and keeps its index open for its own lifetime. Each
 * Write and Read opens its own writer or reader on that folder, so messages travel between them
 * through the folder and not through the object.
 */
#include "tests/support/report_fixture.h"

#include <date/tz.h>
#include <gtest/gtest.h>

#include <system_error>

#include "storage/index_schema.h"
#include "storage/originator.h"
#include "storage/reader.h"
#include "storage/writer.h"
#include "tests/support/data_root.h"

namespace brd_test {

namespace fs = std::filesystem;

void InstallShippedItems() {
  const fs::path target = InstallBaseDir() / "Installation";
  std::error_code ec;
  fs::create_directories(target, ec);
  fs::copy(BRD_INSTALLATION_SOURCE_DIR, target,
           fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
  // ASSERT leaves this function only; the calling test runs on unless it checks for a fatal
  // failure itself.
  ASSERT_FALSE(ec) << ec.message();
}

ReportStorage::ReportStorage(fs::path folder) : folder_(std::move(folder)) {
  auto created = strg::CreateStorage(folder_, "UTC");
  // EXPECT rather than ASSERT, because a fatal assertion returns and cannot be used in a
  // constructor. A failed step is reported and the next one still runs.
  EXPECT_TRUE(created) << created.error().message();
  auto opened = index_.Open(folder_, date::locate_zone("UTC"));
  EXPECT_TRUE(opened) << opened.error().message();
}

ReportStorage::~ReportStorage() { index_.Close(); }

std::int64_t ReportStorage::AddOriginator(const std::string& id, const std::string& name) {
  strg::Originator o;
  o.id = id;
  o.name = name;
  o.parser = 1;  // the standard parser every new index has
  o.enabled = true;
  auto index = index_.AddOriginator(o);
  EXPECT_TRUE(index) << index.error().message();
  return index ? *index : -1;
}

void ReportStorage::Write(const std::vector<strg::Message>& messages) {
  strg::Writer writer;
  writer.Open(folder_);
  for (const strg::Message& m : messages) EXPECT_TRUE(writer.Write(m));
  EXPECT_TRUE(writer.Commit(true));
  writer.Close();
}

std::vector<strg::Message> ReportStorage::Read(std::int64_t from, std::int64_t until) {
  std::vector<strg::Message> out;
  strg::Reader reader(
      [&out](strg::Message& m) {
        out.push_back(m);
        return true;
      },
      nullptr, "Reports");
  EXPECT_TRUE(reader.Open(folder_, date::locate_zone("UTC")));
  strg::Reader::Query query;
  query.from = from;
  query.until = until;
  auto read = reader.Read(query);
  EXPECT_TRUE(read) << read.error().message();
  return out;
}

strg::Message StoredMessage(std::int64_t time, std::int64_t originator, int severity,
                            std::string text) {
  strg::Message m;
  m.time = time;
  m.text = std::move(text);
  m.from = "127.0.0.1";
  m.originator = originator;
  // Narrowed to eight bits: 0 to 255 pass unchanged, but 256 would be stored as 0.
  m.severity = static_cast<std::uint8_t>(severity);
  m.facility = 1;
  return m;
}

}  // namespace brd_test
