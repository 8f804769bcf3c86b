#pragma once
// A real storage for tests: records added to storage7.index through the facade, and hour files
// written by the collector's own writer.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "storage/message.h"

namespace date {
class time_zone;
}
namespace strg {
class Index;
}

namespace brd_test {

// The text of a parser record whose context extracts with `extractor`.
std::string ParserJson(const std::string& name, const std::string& extractor);

// Adds a parser or an originator ("name of <id>") through the facade; -1 (and a failed
// expectation) on error.
std::int64_t AddParser(strg::Index& index, const std::string& name, const std::string& extractor);
std::int64_t AddOriginator(strg::Index& index, const std::string& id, std::int64_t parser,
                           bool enabled);

// Closes `index` and leaves no index to open in `folder` (its storage7.index is replaced by
// bytes that are no database): a server whose storage closed retries the open every few
// seconds, which on a busy machine comes in the middle of a test that runs without storage.
// Every such retry fails now, so the server stays without storage until the test ends.
void CloseForGood(strg::Index& index, const std::filesystem::path& folder);

// Opens the storage7.index of `folder` again through `index`, read-only as an unprivileged
// service account would have it: the file loses its write bits and is opened under another
// file-system identity (root writes any file), with the folders above it made searchable.
// Fails the current test when the index does not open read-only.
void ReopenReadOnly(strg::Index& index, const std::filesystem::path& folder,
                    const date::time_zone* tz);

// Makes storage7.index of `folder` read-only and the folders above it searchable, then runs
// `open` under an unprivileged file-system identity (root writes any file), as a user who
// copied a storage without write rights would open it.
void AsReadOnlyReader(const std::filesystem::path& folder, const std::function<void()>& open);

// Makes a previous-version storage.index in `folder` with the sqlite3 shell: its four tables,
// then `rows` (SQL); fails the current test when the shell fails.
void MakeLegacyIndex(const std::filesystem::path& folder, const std::string& rows);

// Writes `messages` (times ascending) into the hour files of `storage` with strg::Writer and
// closes them; fails the current test when a write is refused.
void WriteMessages(const std::filesystem::path& storage,
                   const std::vector<strg::Message>& messages);

// One stored message of `originator` with severity 6.
strg::Message StoredMessage(std::int64_t time, std::int64_t originator, std::string text);

// Damages a message file below its first page, so that opening it succeeds and reading its
// messages fails as a malformed database.
void DamageMessageFile(const std::filesystem::path& file);

// The ways an hour file is found damaged: its first 4 KiB overwritten, its pages after the
// first overwritten (DamageMessageFile), or cut off at half its size.
enum class HourFault { kHead, kBody, kTruncated };
inline constexpr HourFault kHourFaults[] = {HourFault::kHead, HourFault::kBody,
                                            HourFault::kTruncated};
const char* HourFaultName(HourFault fault);
void DamageHourFile(const std::filesystem::path& file, HourFault fault);

}  // namespace brd_test
