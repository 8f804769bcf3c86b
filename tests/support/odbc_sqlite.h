#pragma once
// The SQLite ODBC driver as a real data source for database tests. Register() writes a private
// odbcinst.ini naming the driver and points ODBCSYSINI and ODBCINI into a folder of this
// process, so no system-wide ODBC setting is read or changed; ConnectionString() names a
// database file through that driver.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "tests/support/data_root.h"

namespace brd_test {

class OdbcSqlite {
 public:
  static constexpr const char* kDriverName = "Brindle Test SQLite3";

  // The driver library, or an empty path when libsqliteodbc is not installed.
  static std::filesystem::path DriverPath() {
    for (const char* candidate : {"/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so",
                                  "/usr/lib/aarch64-linux-gnu/odbc/libsqlite3odbc.so",
                                  "/usr/lib/odbc/libsqlite3odbc.so",
                                  "/usr/local/lib/libsqlite3odbc.so"}) {
      std::error_code ec;
      if (std::filesystem::exists(candidate, ec)) return candidate;
    }
    return {};
  }

  // Registers the driver once per process. Empty when it is ready, else why not (for
  // GTEST_SKIP or a failure message).
  static std::string Register() {
    static const std::string reason = DoRegister();
    return reason;
  }

  static std::string ConnectionString(const std::filesystem::path& db) {
    return std::string("DRIVER=") + kDriverName + ";Database=" + db.string() + ";";
  }

  // Adds (or replaces) the data source `name` for the database file `db` in the private
  // odbc.ini; Register() must have succeeded. False when the file cannot be written.
  static bool AddDataSource(const std::string& name, const std::filesystem::path& db) {
    const char* ini_path = ::getenv("ODBCINI");
    if (ini_path == nullptr) return false;
    std::string kept;
    {
      std::ifstream in(ini_path);
      std::string line;
      bool skipping = false;
      while (std::getline(in, line)) {
        if (!line.empty() && line.front() == '[') skipping = line == "[" + name + "]";
        if (!skipping) kept += line + "\n";
      }
    }
    std::ofstream out(ini_path, std::ios::trunc);
    out << kept << "[" << name << "]\nDescription=Brindle test database\nDriver=" << kDriverName
        << "\nDatabase=" << db.string() << "\n";
    return static_cast<bool>(out);
  }

 private:
  static std::string DoRegister() {
    const std::filesystem::path driver = DriverPath();
    if (driver.empty()) return "libsqliteodbc is not installed";
    // Beside the data root, not in it: tests empty the data root, the registration stays.
    const std::string folder = (TestRoot() / "odbc").string();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return "cannot make a folder for odbcinst.ini: " + ec.message();
    {
      std::ofstream ini(std::filesystem::path(folder) / "odbcinst.ini");
      ini << "[" << kDriverName << "]\nDescription=SQLite3 for tests\nDriver=" << driver.string()
          << "\nThreading=2\n";
      std::ofstream(std::filesystem::path(folder) / "odbc.ini");
      if (!ini) return "cannot write odbcinst.ini";
    }
    ::setenv("ODBCSYSINI", folder.c_str(), 1);
    ::setenv("ODBCINI", (std::filesystem::path(folder) / "odbc.ini").c_str(), 1);
    return {};
  }
};

}  // namespace brd_test
