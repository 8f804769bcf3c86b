#pragma once
// StorageStructureImpl: the storage's hour files and their message counters
// over the session. A remote session asks the server ("storage-files",
// "count-messages", "count-messages2"); an open storage index (local server or
// storage folder) reads the files itself; otherwise every operation fails with
// the generic error 22 and sends nothing. UI thread only.

#include <cstdint>
#include <vector>

#include "Manager/shell/interfaces.h"
#include "Manager/shell/session.h"

class StorageStructureImpl : public IStorageStructure {
 public:
  explicit StorageStructureImpl(console::Session& session) : session_(session) {}

  // Every file, whatever `known` says; the value returned carries nothing (0).
  // `out` is emptied first and stays empty on failure.
  console::Result<console::Counter> EnumStorageFiles(console::Counter known,
                                                     std::vector<strg::HourSize>& out) override;
  // The counters of the file of each hour, in the order asked; hours without a
  // readable file have no entry. A reply that is not JSON fails with the
  // parser's error, one that is not an array with the generic error 2.
  console::Result<std::vector<strg::HourCounters>> GetCountersForHours(
      const std::vector<std::int32_t>& hours) override;
  // The same with the hour range of each file.
  console::Result<std::vector<strg::HourRangeCounters>> GetCountersForHours2(
      const std::vector<std::int32_t>& hours) override;

 private:
  console::Session& session_;
};
