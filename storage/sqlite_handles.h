#pragma once
// For .cpp files of this folder only: the one storage header that includes sqlite3.h, so no
// folder above storage reaches SQLite by accident.

#include <sqlite3.h>

#include "storage/sqlite_stmt.h"
