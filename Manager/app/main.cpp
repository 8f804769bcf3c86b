#include <wx/app.h>

#include "Manager/app/frame/tarvik_manager.h"
#include "storage/sqlite_stmt.h"

namespace {

// Before main: the application object and everything it opens come later. See
// strg::ConfigureSqliteProcess for why the statistics go.
[[maybe_unused]] const int kSqliteConfigured = strg::ConfigureSqliteProcess();

}  // namespace

wxIMPLEMENT_APP(TarvikManager);
