// The console builder's view of the ODBC driver manager, against the SQLite ODBC driver in a
// private odbcinst.ini and odbc.ini: the data sources and drivers listed, the connection string
// a connection completes (usable by isql), and a failed connection's diagnostic without the
// connection string in it.

#include "features/odbc_catalog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "tests/support/data_root.h"
#include "tests/support/odbc_sqlite.h"
#include "tests/support/run_tool.h"

namespace feature {
namespace {

namespace fs = std::filesystem;
using brd_test::OdbcSqlite;

class OdbcCatalogTest : public brd_test::DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    const std::string why = OdbcSqlite::Register();
    ASSERT_TRUE(why.empty()) << why;
    db_ = brd_test::ProgramDataDir() / "catalog.db";
    ASSERT_EQ(brd_test::RunSqlite(db_, "CREATE TABLE t(msg TEXT);").exit_code, 0);
    ASSERT_TRUE(OdbcSqlite::AddDataSource("BrindleCatalogTest", db_));
  }
  fs::path db_;
};

TEST_F(OdbcCatalogTest, ListsTheDataSourceAndTheDriver) {
  const OdbcCatalog catalog = ListOdbcCatalog();
  EXPECT_EQ(catalog.error, "");
  const auto source =
      std::find_if(catalog.data_sources.begin(), catalog.data_sources.end(),
                   [](const OdbcDataSourceInfo& s) { return s.name == "BrindleCatalogTest"; });
  ASSERT_NE(source, catalog.data_sources.end());
  EXPECT_EQ(source->driver, OdbcSqlite::kDriverName);
  EXPECT_EQ(
      std::count_if(catalog.data_sources.begin(), catalog.data_sources.end(),
                    [](const OdbcDataSourceInfo& s) { return s.name == "BrindleCatalogTest"; }),
      1)
      << "a source listed for the user and the system is given once";
  EXPECT_NE(std::find(catalog.drivers.begin(), catalog.drivers.end(), OdbcSqlite::kDriverName),
            catalog.drivers.end());
}

TEST_F(OdbcCatalogTest, ConnectionAnswersTheCompletedString) {
  const OdbcConnectAnswer answer = TryOdbcConnection("DSN=BrindleCatalogTest;");
  ASSERT_TRUE(answer.connected) << answer.diagnostic;
  EXPECT_NE(answer.connection_string.find("BrindleCatalogTest"), std::string::npos)
      << answer.connection_string;
  // What the builder stores connects again, with another program of the driver manager.
  const OdbcConnectAnswer again = TryOdbcConnection(answer.connection_string);
  EXPECT_TRUE(again.connected) << again.diagnostic;
}

TEST_F(OdbcCatalogTest, FailedConnectionKeepsTheStringOutOfTheDiagnostic) {
  const OdbcConnectAnswer answer = TryOdbcConnection("DSN=NoSuchSource;PWD=secret-42;");
  EXPECT_FALSE(answer.connected);
  EXPECT_EQ(answer.connection_string, "");
  EXPECT_FALSE(answer.diagnostic.empty());
  EXPECT_EQ(answer.diagnostic.find("secret-42"), std::string::npos) << answer.diagnostic;
}

}  // namespace
}  // namespace feature
