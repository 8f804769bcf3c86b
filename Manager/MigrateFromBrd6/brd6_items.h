#pragma once
// The previous version's own named items carried into the new storage index: knowledge-base
// files (".kb") as field dictionaries, filter lists (".fl"), view layouts (".json") and report
// templates (any file). Each routine is one numbered step of the migration run or the dry run:
// it writes its step line, handles every regular file directly in its source folder (no
// subfolders), and ends with its totals line. A bad file is reported and counted and never ends
// the run; neither does an index that cannot be opened. UI thread (or any one thread per run).

#include <cstdint>
#include <filesystem>

#include "Manager/MigrateFromBrd6/log_sink.h"

namespace date {
class time_zone;
}

namespace brd6 {

// The migration run's part: each step opens the storage index of `storage` on its own and
// closes it again, so that a step whose open failed leaves the next one its own try.
struct ItemImportContext {
  const LogSink& log;
  std::int32_t& step;
  const std::filesystem::path& storage;
  const date::time_zone* tz;
  // Items skipped or not added, and steps that could not open the index or list their folder:
  // a run with any ends with the warning ending.
  std::int32_t failed = 0;
};

void ImportKnowledgeBase(ItemImportContext& context);    // kind "FD"
void ImportFilterLists(ItemImportContext& context);      // kind "FL"
void ImportViewLayouts(ItemImportContext& context);      // "ViewLayouts"
void ImportReportTemplates(ItemImportContext& context);  // "ReportTemplates"

// The dry run's part: the same files read, converted and named in memory, and told and counted
// in the run's lines (what the run would import, what it would skip and why); every file the
// run would skip clears `ok`.
struct ItemCheckContext {
  const LogSink& log;
  std::int32_t& step;
  bool& ok;
};

void CheckKnowledgeBase(ItemCheckContext& context);
void CheckFilterLists(ItemCheckContext& context);
void CheckViewLayouts(ItemCheckContext& context);
void CheckReportTemplates(ItemCheckContext& context);

}  // namespace brd6
