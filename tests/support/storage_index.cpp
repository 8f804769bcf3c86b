/*
 * Builds, reopens and damages storage folders for tests. AddParser and AddOriginator fill an
 * index, ReopenReadOnly opens one inside AsReadOnlyReader, and WriteMessages sends messages such
 * as those of StoredMessage through strg::Writer. DamageHourFile applies one kind of fault and
 * leaves the body case to DamageMessageFile. Failures are reported through gtest, where an ASSERT
 * ends only the helper it stands in, so the calling test runs on unless it checks for a fatal
 * failure.
 */
#include "tests/support/storage_index.h"

#include <gtest/gtest.h>

#include <fstream>

#include <sys/fsuid.h>
#include <unistd.h>

#include <boost/json.hpp>

#include "storage/index.h"
#include "storage/writer.h"
#include "tests/support/data_root.h"
#include "tests/support/run_tool.h"

namespace brd_test {

namespace json = boost::json;

// For name "p" and extractor "x" the text is
// {"name":"p","context":{"extractor":"x"},"sections":[]}.
std::string ParserJson(const std::string& name, const std::string& extractor) {
  json::object context{{"extractor", extractor}};
  return json::serialize(
      json::object{{"name", name}, {"context", std::move(context)}, {"sections", json::array{}}});
}

std::int64_t AddParser(strg::Index& index, const std::string& name, const std::string& extractor) {
  auto id = index.AddParser(name, ParserJson(name, extractor));
  // EXPECT and not ASSERT: a fatal assertion cannot stand in a function that returns a value.
  EXPECT_TRUE(id) << id.error().message();
  return id ? *id : -1;
}

std::int64_t AddOriginator(strg::Index& index, const std::string& id, std::int64_t parser,
                           bool enabled) {
  strg::Originator o;
  o.id = id;
  o.name = "name of " + id;
  o.parser = parser;
  o.enabled = enabled;
  auto added = index.AddOriginator(o);
  EXPECT_TRUE(added) << added.error().message();
  return added ? *added : -1;
}

void AsReadOnlyReader(const std::filesystem::path& folder, const std::function<void()>& open) {
  namespace fs = std::filesystem;
  const fs::perms search = fs::perms::others_read | fs::perms::others_exec |
                           fs::perms::group_read | fs::perms::group_exec;
  // Only the test root and what lies below it; the storage folder of a test lies there.
  const fs::path stop = TestRoot().parent_path();
  // With a test root /tmp/t and the folder /tmp/t/a/b this changes b, a and t, and stops at /tmp.
  for (fs::path p = folder; !p.empty() && p != stop && p != p.root_path(); p = p.parent_path())
    fs::permissions(p, search, fs::perm_options::add);
  // Replaces the mode, giving 0444, whereas the folders above only gain bits.
  fs::permissions(folder / "storage7.index",
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // Root passes permission checks, so the mode alone would not stop it from writing. The
  // file-system identity belongs to the calling thread on Linux, so `open` must do its file access
  // on this thread. Other users need no switch.
  const bool root = ::geteuid() == 0;
  if (root) ::setfsuid(65534);
  open();
  if (root) ::setfsuid(0);
}

void CloseForGood(strg::Index& index, const std::filesystem::path& folder) {
  // A retry may open the index between the close and the write: then close it again.
  for (int round = 0; round < 10; ++round) {
    index.Close();
    // SQLite could apply a leftover log or journal to the file that replaces the index, so these
    // go first, once the index has let go of them.
    for (const char* extra : {"-wal", "-shm", "-journal"})
      std::filesystem::remove(folder / (std::string("storage7.index") + extra));
    // The bytes lack SQLite's header string, so a later open is refused as not being a database.
    std::ofstream(folder / "storage7.index", std::ios::binary | std::ios::trunc)
        << std::string(4096, 'x');
    if (!index.IsOpen()) return;
  }
  ADD_FAILURE() << "the index of " << folder << " kept being opened again";
}

void ReopenReadOnly(strg::Index& index, const std::filesystem::path& folder,
                    const date::time_zone* tz) {
  boost::system::result<void> opened;
  // The result is kept outside the callback so that it is checked after the identity has been put
  // back.
  AsReadOnlyReader(folder, [&] { opened = index.Open(folder, tz); });
  ASSERT_TRUE(opened) << opened.error().message();
  // A successful open alone would not show that the write protection took effect.
  EXPECT_FALSE(index.IsWritable());
}

void MakeLegacyIndex(const std::filesystem::path& folder, const std::string& rows) {
  std::filesystem::create_directories(folder);
  // The tables are created without IF NOT EXISTS, so `folder` must not hold them already. `rows`
  // is appended as it stands and must be complete SQL statements.
  const std::string script =
      "CREATE TABLE Settings(Name TEXT PRIMARY KEY,Value TEXT);"
      "CREATE TABLE Parsers(Indx INTEGER PRIMARY KEY,Type INTEGER,Name TEXT,Regexp TEXT,"
      "Config TEXT);"
      "CREATE TABLE Originators(Indx INTEGER PRIMARY KEY,Id TEXT,Name TEXT,Parser INTEGER,"
      "Description TEXT,Enabled INTEGER);"
      "CREATE TABLE Groups(Indx INTEGER PRIMARY KEY,Name TEXT,Description TEXT,"
      "Originators TEXT);" +
      rows;
  const ToolResult r = RunTool({"sqlite3", "-batch", (folder / "storage.index").string()},
                               std::chrono::seconds(20), script);
  ASSERT_EQ(r.exit_code, 0) << script;
}

void WriteMessages(const std::filesystem::path& storage,
                   const std::vector<strg::Message>& messages) {
  strg::Writer writer;
  writer.Open(storage);
  for (const strg::Message& m : messages) {
    // A refused message returns from here, before the explicit Commit and Close.
    ASSERT_TRUE(writer.Write(m)) << "message at " << m.time;
  }
  EXPECT_TRUE(writer.Commit(true));
  writer.Close();
}

strg::Message StoredMessage(std::int64_t time, std::int64_t originator, std::string text) {
  strg::Message m;
  m.time = time;
  m.text = std::move(text);
  m.from = "127.0.0.1";
  m.originator = originator;
  m.severity = 6;
  m.facility = 1;
  return m;
}

void DamageMessageFile(const std::filesystem::path& file) {
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  ASSERT_TRUE(f) << file;
  unsigned char header[18] = {};
  f.read(reinterpret_cast<char*>(header), sizeof header);
  ASSERT_TRUE(f);
  // Bytes 16-17: the page size, big-endian; 1 stands for 65536.
  std::size_t page = (std::size_t{header[16]} << 8) | header[17];
  if (page == 1) page = 65536;
  const auto size = std::filesystem::file_size(file);
  // Also keeps the unsigned size - page below from wrapping around.
  ASSERT_GT(size, page) << "no page after the schema page";
  // The seek is also what lets the stream change from reading to writing. With 4096-byte pages and
  // a 12288-byte file, the last 8192 bytes are overwritten and the size stays the same.
  f.seekp(static_cast<std::streamoff>(page));
  const std::string garbage(size - page, '\xA5');
  f.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  ASSERT_TRUE(f);
}

const char* HourFaultName(HourFault fault) {
  // Without a default case, compilers can warn when a new HourFault has no name here; the "?"
  // serves values outside the enum.
  switch (fault) {
    case HourFault::kHead:
      return "head overwritten";
    case HourFault::kBody:
      return "pages after the first overwritten";
    case HourFault::kTruncated:
      return "cut off at half";
  }
  return "?";
}

void DamageHourFile(const std::filesystem::path& file, HourFault fault) {
  const auto size = std::filesystem::file_size(file);
  switch (fault) {
    case HourFault::kHead: {
      // The file must reach past the overwritten part, so that the damage neither extends it nor
      // covers all of it.
      ASSERT_GT(size, 4096u) << file;
      std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
      ASSERT_TRUE(f) << file;
      const std::string garbage(4096, 'x');
      f.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
      ASSERT_TRUE(f) << file;
      return;
    }
    case HourFault::kBody:
      DamageMessageFile(file);
      return;
    case HourFault::kTruncated:
      // A 12288-byte file becomes 6144 bytes: with 4096-byte pages the first page stays whole and
      // the cut falls inside the second.
      std::filesystem::resize_file(file, size / 2);
      return;
  }
}

}  // namespace brd_test
