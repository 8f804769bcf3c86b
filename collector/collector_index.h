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
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/system/result.hpp>

#include "storage/index_impl.h"
#include "storage/sqlite_stmt.h"

namespace strg {

// A write to the Originators table with the table's change counter read inside the same
// transaction, before and after: when `counter_before` is the counter the caller's map was
// loaded at, the write was the only change since, and the map can follow it without a reload.
struct OriginatorWrite {
  std::int64_t index = 0;  // RegisterOriginator: the new originator's Indx
  std::int64_t counter_before = -1;
  std::int64_t counter_after = -1;
  // RegisterOriginators and NameOriginators: the positions in the request that changed a row,
  // with the new Indx (registration) or 0 (naming).
  std::vector<std::pair<std::size_t, std::int64_t>> done;
};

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

  // Inserts an originator with the index's default parser; its Indx and the change counter
  // around the insert. Errors: the SQLite error (a UNIQUE violation when another process
  // registered the id first), generic 22 when no row was inserted (no default parser setting),
  // SQLite 21 when the index is not open. Nothing is written on an error.
  boost::system::result<OriginatorWrite> RegisterOriginator(std::string_view id,
                                                            std::string_view name);

  // Registers several originators, (id, name) each, in one transaction. An id that cannot be
  // inserted (registered by another process meanwhile, no default parser) is skipped; `done`
  // lists the ones inserted. An error of the transaction itself writes nothing.
  boost::system::result<OriginatorWrite> RegisterOriginators(
      const std::vector<std::pair<std::string, std::string>>& originators);

  // Gives originators the names their reverse lookups found, all in one transaction: each
  // (id, name) renames the originator `id` only while its name is still its id (registered
  // before the name was known, and not renamed by anyone since). `done` lists the pairs that
  // changed a row. Errors as RegisterOriginator; nothing is written on an error.
  boost::system::result<OriginatorWrite> NameOriginators(
      const std::vector<std::pair<std::string, std::string>>& names);

  // The Originators change counter; `indexes` is refilled (id -> Indx, -1 when disabled) only
  // when the counter differs from `known_counter`, and left alone on any failure.
  boost::system::result<std::int64_t> ReadOriginatorIndexes(std::int64_t known_counter,
                                                            OriginatorIndexMap& indexes);

 private:
  // Runs `write` inside BEGIN IMMEDIATE ... COMMIT and reads the Originators counter around it;
  // any failure rolls the transaction back.
  template <class Write>
  boost::system::result<OriginatorWrite> CountedWrite(Write&& write);

  SqlitePtr db_;
  std::atomic<bool> open_{false};
};

}  // namespace strg
