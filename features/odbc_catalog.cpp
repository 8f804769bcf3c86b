/*
 * Lists the ODBC data sources and drivers and makes trial connections, returning a failed status
 * as text in the result.
 */
#include "features/odbc_catalog.h"

#include <utility>

#include "core/text.h"
#include "features/detail_odbc.h"

namespace feature {

OdbcCatalog ListOdbcCatalog() {
  OdbcCatalog catalog;
  std::vector<detail_odbc::DataSource> sources;
  const detail_odbc::DbStatus listed = detail_odbc::ListDataSources(sources);
  for (detail_odbc::DataSource& source : sources)
    catalog.data_sources.push_back(
        {std::move(source.name), std::move(source.driver), source.system});
  // Checked after the copy, so sources listed before a failure are kept.
  if (!listed.Ok()) catalog.error = listed.text;
  const detail_odbc::DbStatus drivers = detail_odbc::ListDrivers(catalog.drivers);
  // The first diagnostic wins: a driver listing error is stored only when the data source listing
  // left none.
  if (!drivers.Ok() && catalog.error.empty()) catalog.error = drivers.text;
  return catalog;
}

OdbcConnectAnswer TryOdbcConnection(std::string_view connection_string,
                                    std::uint32_t login_seconds) {
  OdbcConnectAnswer answer;
  detail_odbc::Database db;
  // Set before Open, because ODBC's login timeout applies while the connection is being made.
  db.SetLoginTimeout(login_seconds);
  const detail_odbc::DbStatus opened = db.Open(core::Utf8ToWide(connection_string));
  if (!opened.Ok()) {
    answer.diagnostic = opened.text;
    return answer;
  }
  answer.connected = true;
  answer.connection_string = core::WideToUtf8(db.CompletedConnectionString());
  db.Close();
  return answer;
}

}  // namespace feature
