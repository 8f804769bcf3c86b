#pragma once
// strg::Index: the storage index facade the server owns for its whole life, opened and closed
// at every change of the storage folder. Any thread may call. Open and Close take the lock
// exclusively and wait for running operations; every other operation holds it shared and
// forwards to the open implementation. With no index open, operations fail with generic 22,
// GetStoragePath is empty and GetTimeZone null; writes to an index that is not writable fail
// with generic 30 without reaching it. Lock order: this lock before the implementation's mutex.
// The record operations behave as those of strg::IndexV7Impl (storage/index_v7.h).

#include <boost/system/result.hpp>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "storage/blob_header.h"
#include "storage/group.h"
#include "storage/index_impl.h"
#include "storage/index_intf.h"
#include "storage/originator.h"
#include "storage/parser.h"
#include "storage/rw_lock.h"
#include "syslog/originator.h"

namespace strg {

// True when storage7.index exists in the folder (its status can be read and is not "not
// found"); opens nothing.
bool HasIndexV7(const std::filesystem::path& folder);

class Index final : public IndexIntf {
 public:
  Index();
  ~Index();
  Index(const Index&) = delete;
  Index& operator=(const Index&) = delete;

  // Closes any open index first (it stays closed if this fails), then opens and checks
  // storage7.index in `folder`: 22 blank or relative folder, 2 no index file, or the error of
  // the implementation's Open (logged by it).
  boost::system::result<void> Open(const std::filesystem::path& folder, const date::time_zone* tz);
  // As Open, except that a folder without storage7.index but with a previous-version
  // storage.index opens that one read-only (strg::IndexLegacyImpl) when `allow_legacy` is set.
  // A storage7.index that exists is always the one opened, also when its open fails.
  // With `read_only` (a folder opened for viewing) a storage7.index is opened read-only too.
  boost::system::result<void> OpenWithLegacyFallback(const std::filesystem::path& folder,
                                                     const date::time_zone* tz, bool allow_legacy,
                                                     bool read_only = false);
  void Close();

  bool IsWritable();
  bool IsOpen();
  bool IsLegacy();
  std::filesystem::path GetStoragePath();

  // IndexIntf.
  boost::system::result<std::shared_ptr<Parser>> LoadParser(std::int64_t known_stamp,
                                                            std::int64_t id) override;
  boost::system::result<std::shared_ptr<syslog::Originator>> LoadOriginator(
      std::int64_t known_stamp, std::int64_t index) override;
  boost::system::result<std::int64_t> LoadNamedBlob(std::string_view kind, std::int64_t known_stamp,
                                                    std::string_view name,
                                                    std::string& content) override;
  boost::system::result<std::int64_t> GetChanges(std::string_view type) override;
  boost::system::result<std::string> GetSetting(std::string_view name) override;
  const date::time_zone* GetTimeZone() override;

  boost::system::result<std::int64_t> AddGroup(const Group& group);
  boost::system::result<void> UpdateGroup(const Group& group);
  boost::system::result<void> DeleteGroup(std::int64_t id);
  boost::system::result<std::int64_t> LoadGroups(std::int64_t known_counter,
                                                 std::vector<Group>& groups);
  boost::system::result<std::vector<std::string>> EnumGroupNames();
  boost::system::result<std::vector<std::int64_t>> GetGroupOriginators(std::string_view name);

  boost::system::result<std::int64_t> AddParser(std::string_view name,
                                                std::string_view parser_json);
  boost::system::result<void> UpdateParser(std::int64_t id, std::string_view name,
                                           std::string_view parser_json);
  boost::system::result<void> DeleteParser(std::int64_t id);
  boost::system::result<std::int64_t> LoadParsers(std::int64_t known_counter,
                                                  std::vector<Parser>& parsers);
  boost::system::result<std::map<std::int64_t, std::string>> EnumParserNames();
  boost::system::result<std::int64_t> CountParserUse(std::int64_t known_counter,
                                                     std::map<std::int64_t, std::int32_t>& use);

  boost::system::result<std::int64_t> AddOriginator(const Originator& originator);
  boost::system::result<void> UpdateOriginator(const Originator& originator);
  boost::system::result<void> SetOriginatorsParser(const std::vector<std::int64_t>& indexes,
                                                   std::int64_t parser_id);
  boost::system::result<void> SetOriginatorsEnabled(const std::vector<std::int64_t>& indexes,
                                                    bool enabled);
  boost::system::result<void> SetOriginators(const std::vector<std::int64_t>& indexes,
                                             std::optional<std::int64_t> parser_id,
                                             std::optional<bool> enabled);
  boost::system::result<void> DeleteOriginator(std::int64_t index);
  boost::system::result<std::int64_t> LoadOriginators(std::int64_t known_counter,
                                                      std::vector<Originator>& originators);
  boost::system::result<std::int64_t> EnumOrigIdNames(std::int64_t counter,
                                                      std::vector<OriginatorIdName>& names);
  boost::system::result<std::int64_t> LoadOriginatorIndexes(std::int64_t known_counter,
                                                            OriginatorIndexMap& indexes);

  boost::system::result<void> AddNamedItem(std::string_view table, std::string_view name,
                                           std::string_view value);
  boost::system::result<void> UpdateNamedItem(std::string_view table, std::string_view name,
                                              std::string_view value);
  boost::system::result<void> DeleteNamedItem(std::string_view table, std::string_view name);
  boost::system::result<std::string> LoadNamedItem(std::string_view table, std::string_view name);
  boost::system::result<std::int64_t> LoadNamedItems(std::string_view table,
                                                     std::int64_t known_counter,
                                                     std::vector<NamedItem>& items);
  boost::system::result<std::vector<std::string>> EnumNamedItems(std::string_view table);

  boost::system::result<void> AddNamedBlob(std::string_view table, const BlobHeader& header,
                                           std::string_view content);
  boost::system::result<void> EditNamedBlob(std::string_view table, const BlobHeader& header,
                                            std::string_view content);
  boost::system::result<void> DeleteNamedBlob(std::string_view table, std::string_view name);
  boost::system::result<std::vector<std::string>> EnumNamedBlobNames(std::string_view table);
  boost::system::result<std::int64_t> EnumNamedBlobs(std::string_view table,
                                                     std::int64_t known_counter,
                                                     std::vector<BlobHeader>& headers);

  boost::system::result<void> SetSetting(std::string_view name, std::string_view value);
  boost::system::result<void> SetSettingInt(std::string_view name, std::int64_t value);
  boost::system::result<std::int64_t> GetSettingInt(std::string_view name);

 private:
  template <class F>
  auto Read(F&& op);
  template <class F>
  auto Write(F&& op);

  WriterFirstRwLock lock_;
  std::unique_ptr<IndexImpl> impl_;  // empty while no index is open
};

}  // namespace strg
