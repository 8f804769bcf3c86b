#pragma once
// What the secrets, storage location and storage limits dialogs decide without a window: the
// checks of a new secret, the keep period with its steps and typed text, the limits a dialog
// opens with and writes, and which folders are network folders. The windows only show the
// outcome. UI thread only (no state of their own).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Manager/shell/interfaces.h"
#include "Manager/shell/server_impl.h"  // kMaxKeepHours, kMaxKeepGb

namespace console {

// ---- Secrets ----

inline constexpr std::size_t kMaxSecretNameBytes = 128;
inline constexpr std::size_t kMaxSecretTextBytes = 1024;  // description and value
inline constexpr std::size_t kMaxSecretRows = 100;
// Shown on the value item for a value the store cannot keep whole.
inline constexpr char kSecretTooLong[] = "The secret string is too long.";

// The first `max_bytes` bytes of UTF-8 `text`, shortened further so no character is split.
std::string CutUtf8(std::string_view text, std::size_t max_bytes);

// How the list shows a secret's name: "%" + name + "%".
std::string SecretReference(std::string_view name);
// True when the list holds too many rows for another secret.
inline bool SecretLimitReached(std::size_t rows) { return rows > kMaxSecretRows; }

// The editor's texts (UTF-8) as typed.
struct SecretInput {
  std::string name;
  std::string description;
  std::string value;
  std::string confirmation;
};
// The first failed check: the item's key ("name", "value", "confirmation") and the message.
struct SecretCheck {
  std::string item;
  std::string message;
};
// Checks in order: empty name, "%" in the name, empty value, a value over 1024 bytes (refused,
// never cut: the server would keep another password than the one typed), value and
// confirmation differing (exact bytes).
std::optional<SecretCheck> CheckSecret(const SecretInput& input);
// The secret as sent: name cut to 128 and description to 1024 bytes at character boundaries.
SecretInput SecretToSend(const SecretInput& input);

// ---- Storage limits ----

inline constexpr std::int32_t kMaxKeepCount = 99999;

// The age limit as the keep-period item holds it.
struct KeepPeriod {
  std::int32_t count = 1;
  bool days = true;
  friend bool operator==(const KeepPeriod&, const KeepPeriod&) = default;
};

// "0 hours", "1 hour", "23 hours", "1 day", "2 days".
std::string KeepPeriodText(const KeepPeriod& period);
// " + ": one more, up to 99999; 24 hours become 1 day.
KeepPeriod KeepPeriodPlus(KeepPeriod period);
// " − ": one less; 1 day becomes 23 hours, 1 hour 0 hours; 0 stays.
KeepPeriod KeepPeriodMinus(KeepPeriod period);
// The text typed into the item: "hour(s)" or "day(s)" switch the unit only; any other text is
// read as wcstol reads it (white space, a sign, digits up to the first other character; none
// gives 0), clamped to 0..99999, in the current unit.
KeepPeriod KeepPeriodEdited(KeepPeriod period, std::string_view text);
// The period of a stored limit: whole days in days, anything else in hours while the count
// fits (36 hours stay 36 hours), else the whole days.
KeepPeriod KeepPeriodOfHours(std::int64_t hours);
std::int64_t KeepPeriodHours(const KeepPeriod& period);

// The values the dialog opens with: a limit that is not set (0) or above its largest value
// opens as the largest value (36500 days, 1000000 GB), so leaving it as shown deletes nothing
// more than before.
struct OpenedLimits {
  KeepPeriod period;
  std::int64_t keep_gb = kMaxKeepGb;
};
OpenedLimits OpenStorageLimits(const IServer::StorageLimits& stored);

// Apply: refused (string 21568) when out of range; nothing to write when both values are as
// opened; else the values to write.
struct LimitsApply {
  enum class Kind { kRefused, kUnchanged, kWrite } kind = Kind::kRefused;
  std::int64_t keep_hours = 0;
  std::int64_t keep_gb = 0;
};
LimitsApply ComposeLimitsApply(const OpenedLimits& opened, const KeepPeriod& period,
                               std::int64_t keep_gb);

// ---- Storage location ----

// True for the statfs type of a network or user-space file system (NFS, CIFS/SMB/SMB2, 9P,
// AFS, Ceph, FUSE): the storage's index and files need a local disk's locking and flushing.
bool IsNetworkFsType(std::int64_t statfs_type);
// The statfs type of a folder; nothing when it cannot be asked.
using StatfsType = std::function<std::optional<std::int64_t>(const std::filesystem::path&)>;
std::optional<std::int64_t> StatfsTypeOf(const std::filesystem::path& folder);
// The nearest folder of `path` (itself or an ancestor) that exists; relative paths from the
// working folder.
std::filesystem::path NearestExistingFolder(const std::filesystem::path& path);
// A text of two or more characters that starts with "//" or two backslashes, or whose nearest
// existing folder's file system (`type_of`, statfs by default) is a network one.
bool IsNetworkFolder(std::string_view text, const StatfsType& type_of = StatfsTypeOf);
// Both weakly canonical (the existing part resolved on disk, the rest normalised), without a
// trailing separator, equal.
bool SameStorageFolder(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace console
