#pragma once
// strg::IndexLegacyImpl: a previous-version storage folder (storage.index) shown read-only.
// Open reads the old parsers, originators and groups once, turns them into version-7 records
// with the converters of the legacy import (storage/legacy_import.h) and answers every query
// from memory; only the settings are read from the file on demand. Every write fails with
// generic 30; every record carries the change value 1 and every table the counter 1, so a
// caller holding counter 1 never reloads. A changed file is seen only after a new Open.
// Invariants: (1) the lists and the connection are touched only under mutex_; (2) open_ is set
// only after a complete load and cleared on Close.

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

#include "storage/group.h"
#include "storage/index_impl.h"
#include "storage/legacy_import.h"
#include "storage/originator.h"
#include "storage/parser.h"

struct sqlite3;

namespace strg {

inline constexpr std::string_view kLegacyIndexFileName = "storage.index";

class IndexLegacyImpl final : public IndexImpl {
 public:
  IndexLegacyImpl();
  ~IndexLegacyImpl() override;

  // 22 blank or relative folder, 2 no storage.index, the SQLite code of a failed open, SQLite
  // 26 for a file without any of the tables Parsers, Originators and Groups. Logged here.
  boost::system::result<void> Open(const std::filesystem::path& folder,
                                   const date::time_zone* tz) override;
  void Close() override;
  bool IsWritable() override { return false; }
  bool IsOpen() override { return open_.load(); }
  bool IsLegacy() override { return true; }
  const date::time_zone* GetTimeZone() override;
  std::filesystem::path GetStoragePath() override;

  boost::system::result<std::int64_t> AddGroup(const Group& group) override;
  boost::system::result<void> UpdateGroup(const Group& group) override;
  boost::system::result<void> DeleteGroup(std::int64_t id) override;
  boost::system::result<std::int64_t> LoadGroups(std::int64_t known_counter,
                                                 std::vector<Group>& groups) override;
  boost::system::result<std::vector<std::string>> EnumGroupNames() override;
  boost::system::result<std::vector<std::int64_t>> GetGroupOriginators(
      std::string_view name) override;

  boost::system::result<std::int64_t> AddParser(std::string_view name,
                                                std::string_view parser_json) override;
  boost::system::result<void> UpdateParser(std::int64_t id, std::string_view name,
                                           std::string_view parser_json) override;
  boost::system::result<void> DeleteParser(std::int64_t id) override;
  boost::system::result<std::int64_t> LoadParsers(std::int64_t known_counter,
                                                  std::vector<Parser>& parsers) override;
  boost::system::result<std::shared_ptr<Parser>> LoadParser(std::int64_t known_stamp,
                                                            std::int64_t id) override;
  boost::system::result<std::map<std::int64_t, std::string>> EnumParserNames() override;
  boost::system::result<std::int64_t> CountParserUse(
      std::int64_t known_counter, std::map<std::int64_t, std::int32_t>& use) override;

  boost::system::result<std::int64_t> AddOriginator(const Originator& originator) override;
  boost::system::result<void> UpdateOriginator(const Originator& originator) override;
  boost::system::result<void> SetOriginatorsParser(const std::vector<std::int64_t>& indexes,
                                                   std::int64_t parser_id) override;
  boost::system::result<void> SetOriginatorsEnabled(const std::vector<std::int64_t>& indexes,
                                                    bool enabled) override;
  boost::system::result<void> SetOriginators(const std::vector<std::int64_t>& indexes,
                                             std::optional<std::int64_t> parser_id,
                                             std::optional<bool> enabled) override;
  boost::system::result<void> DeleteOriginator(std::int64_t index) override;
  boost::system::result<std::int64_t> LoadOriginators(std::int64_t known_counter,
                                                      std::vector<Originator>& originators) override;
  boost::system::result<std::shared_ptr<syslog::Originator>> LoadOriginator(
      std::int64_t known_stamp, std::int64_t index) override;
  boost::system::result<std::int64_t> EnumOrigIdNames(std::int64_t counter,
                                                      std::vector<OriginatorIdName>& names) override;
  boost::system::result<std::int64_t> LoadOriginatorIndexes(std::int64_t known_counter,
                                                            OriginatorIndexMap& indexes) override;

  boost::system::result<void> AddNamedItem(std::string_view table, std::string_view name,
                                           std::string_view value) override;
  boost::system::result<void> UpdateNamedItem(std::string_view table, std::string_view name,
                                              std::string_view value) override;
  boost::system::result<void> DeleteNamedItem(std::string_view table,
                                              std::string_view name) override;
  boost::system::result<std::string> LoadNamedItem(std::string_view table,
                                                   std::string_view name) override;
  boost::system::result<std::int64_t> LoadNamedItems(std::string_view table,
                                                     std::int64_t known_counter,
                                                     std::vector<NamedItem>& items) override;
  boost::system::result<std::vector<std::string>> EnumNamedItems(std::string_view table) override;

  boost::system::result<void> AddNamedBlob(std::string_view table, const BlobHeader& header,
                                           std::string_view content) override;
  boost::system::result<void> EditNamedBlob(std::string_view table, const BlobHeader& header,
                                            std::string_view content) override;
  boost::system::result<void> DeleteNamedBlob(std::string_view table,
                                              std::string_view name) override;
  boost::system::result<std::vector<std::string>> EnumNamedBlobNames(
      std::string_view table) override;
  boost::system::result<std::int64_t> EnumNamedBlobs(std::string_view table,
                                                     std::int64_t known_counter,
                                                     std::vector<BlobHeader>& headers) override;
  boost::system::result<std::int64_t> LoadNamedBlob(std::string_view table,
                                                    std::int64_t known_stamp,
                                                    std::string_view name,
                                                    std::string& content) override;

  boost::system::result<void> SetSetting(std::string_view name, std::string_view value) override;
  // "TZ" reads the old file's "timezone".
  boost::system::result<std::string> GetSetting(std::string_view name) override;
  boost::system::result<void> SetSettingInt(std::string_view name, std::int64_t value) override;
  boost::system::result<std::int64_t> GetSettingInt(std::string_view name) override;
  boost::system::result<std::int64_t> GetChanges(std::string_view type) override;

 private:
  struct Db;
  boost::system::result<void> LoadLegacyData();  // under mutex_, on a cleared state
  void ClearLocked();

  std::mutex mutex_;
  std::unique_ptr<Db> db_;  // the read-only connection; empty while closed
  std::filesystem::path folder_;
  std::atomic<bool> open_{false};
  const date::time_zone* tz_ = nullptr;
  std::string tz_name_;
  std::int64_t default_parser_ = 1;
  ParserIdSet parser_ids_;
  std::vector<Parser> parsers_;  // load order
  std::map<std::int64_t, std::shared_ptr<Parser>> parser_by_id_;
  std::vector<Originator> originators_;  // row order
  std::vector<Group> groups_;            // row order
};

}  // namespace strg
