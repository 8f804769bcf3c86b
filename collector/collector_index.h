#pragma once
// strg::CollectorIndex: the collector's own connection to storage7.index, which the server
// creates and owns. The collector only reads the originators and registers new ones.
//
// Invariants: (1) Open and Close run while the buffer's consumer is stopped; every other call
// runs on the consumer thread, so the connection needs no lock of its own; (2) the index is
// never created here: a missing file is an error.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include <boost/system/result.hpp>

#include "storage/index_impl.h"
#include "storage/sqlite_stmt.h"

namespace strg {

class CollectorIndex {
 public:
  CollectorIndex();
  ~CollectorIndex();
  CollectorIndex(const CollectorIndex&) = delete;
  CollectorIndex& operator=(const CollectorIndex&) = delete;

  // Opens storage7.index of `folder` read-write and checks its schema. Errors: generic 22 for an
  // empty or relative folder, generic 2 when there is no index file, the SQLite code when it
  // cannot be opened, the schema check's error. Each failure is logged with its reason unless
  // `log_failure` is false.
  boost::system::result<void> Open(const std::filesystem::path& folder, bool log_failure = true);
  void Close();
  bool IsOpen() const { return open_.load(); }

  // Inserts an originator with the index's default parser; its Indx. Errors: the SQLite error
  // (a UNIQUE violation when another process registered the id first), generic 22 when no row
  // was inserted (no default parser setting), SQLite 21 when the index is not open.
  boost::system::result<std::int64_t> RegisterOriginator(std::string_view id,
                                                         std::string_view name);

  // The Originators change counter; `indexes` is refilled (id -> Indx, -1 when disabled) only
  // when the counter differs from `known_counter`, and left alone on any failure.
  boost::system::result<std::int64_t> ReadOriginatorIndexes(std::int64_t known_counter,
                                                            OriginatorIndexMap& indexes);

 private:
  SqlitePtr db_;
  std::atomic<bool> open_{false};
};

}  // namespace strg
