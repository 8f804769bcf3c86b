#pragma once
// What the console's connection-string builder asks of the ODBC driver manager on the console's
// own machine: the data sources and drivers it knows, and one connection attempt that never
// prompts and answers the connection string the driver completed. Blocking calls; any thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace feature {

struct OdbcDataSourceInfo {
  std::string name;     // UTF-8
  std::string driver;   // the driver's description
  bool system = false;  // a system data source (one the server's service sees too)
};

struct OdbcCatalog {
  std::vector<OdbcDataSourceInfo> data_sources;
  std::vector<std::string> drivers;
  // The driver manager's diagnostic when a listing failed (what was listed stays); else empty.
  std::string error;
};

OdbcCatalog ListOdbcCatalog();

struct OdbcConnectAnswer {
  bool connected = false;
  // After a connection: the string the driver completed, as it reported it.
  std::string connection_string;
  // After a failure: the driver manager's diagnostic records (never the connection string).
  std::string diagnostic;
};

// Connects with `connection_string` (UTF-8) without a prompt, waits at most `login_seconds`
// for the login, and disconnects at once.
OdbcConnectAnswer TryOdbcConnection(std::string_view connection_string,
                                    std::uint32_t login_seconds = 15);

}  // namespace feature
