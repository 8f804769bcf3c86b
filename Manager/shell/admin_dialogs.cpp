/*
 * Turns what the secrets and storage dialogs hold into decisions: error messages, values to send,
 * and yes or no answers about folders. Secret input goes through CheckSecret and then
 * SecretToSend, which relies on the value having passed. Storage limits are opened as a count with
 * a unit, stepped or edited in that form, and turned back into hours for the comparison in
 * ComposeLimitsApply. The folder checks ask the disk about the nearest part of a path that exists,
 * so they also work for folders not created yet.
 */
#include "Manager/shell/admin_dialogs.h"

#include <sys/statfs.h>

#include <algorithm>
#include <cctype>
#include <system_error>

#include "Manager/common/res_strings.h"

namespace fs = std::filesystem;

namespace console {
namespace {

// statfs f_type values; the kernel's header lacks several of them.
constexpr std::int64_t kNetworkFsTypes[] = {
    0x6969,      // NFS
    0x517B,      // SMB
    0xFF534D42,  // CIFS
    0xFE534D42,  // SMB2
    0x01021997,  // 9P
    0x5346414F,  // AFS (OpenAFS)
    0x6B414653,  // AFS (kernel)
    0x00C36400,  // Ceph
    0x65735546,  // FUSE (sshfs and other user-space file systems)
};

// "/data/store/" has an empty file name and becomes "/data/store"; the root "/" has no relative
// part and stays as it is.
fs::path WithoutTrailingSeparator(fs::path p) {
  if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
  return p;
}

}  // namespace

// ---- Secrets ----

std::string CutUtf8(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  // Reading text[end] is within bounds because the text is longer than max_bytes. With a limit of
  // 1, the two-byte character C3 A9 is dropped whole and the result is empty.
  std::size_t end = max_bytes;
  // Back up over continuation bytes to the start of the character the cut would split.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

std::string SecretReference(std::string_view name) {
  std::string reference = "%";
  reference.append(name);
  reference.push_back('%');
  return reference;
}

std::optional<SecretCheck> CheckSecret(const SecretInput& input) {
  if (input.name.empty()) return SecretCheck{"name", LoadResString(11506)};
  // SecretReference encloses the name in percent signs, so one inside the name would blur where
  // the reference ends.
  if (input.name.find('%') != std::string::npos) return SecretCheck{"name", LoadResString(11516)};
  if (input.value.empty()) return SecretCheck{"value", LoadResString(11507)};
  if (input.value.size() > kMaxSecretTextBytes) return SecretCheck{"value", kSecretTooLong};
  if (input.value != input.confirmation)
    return SecretCheck{"confirmation", LoadResString(11514)};
  return std::nullopt;
}

SecretInput SecretToSend(const SecretInput& input) {
  // The confirmation stays empty in the result. The value is copied uncut, so its length must have
  // been checked by CheckSecret first.
  SecretInput sent;
  sent.name = CutUtf8(input.name, kMaxSecretNameBytes);
  sent.description = CutUtf8(input.description, kMaxSecretTextBytes);
  sent.value = input.value;
  return sent;
}

// ---- Storage limits ----

std::string KeepPeriodText(const KeepPeriod& period) {
  // Only a count of 1 takes the singular; 0 takes the plural.
  const bool one = period.count == 1;
  const std::uint32_t word = period.days ? (one ? 31058 : 31059) : (one ? 31060 : 31061);
  return std::to_string(period.count) + " " + LoadResString(word);
}

KeepPeriod KeepPeriodPlus(KeepPeriod period) {
  if (period.count >= kMaxKeepCount) return period;
  ++period.count;
  // 23 hours step to 24, which turns into 1 day.
  if (!period.days && period.count > 23) {
    period.days = true;
    period.count /= 24;
  }
  return period;
}

KeepPeriod KeepPeriodMinus(KeepPeriod period) {
  if (period.count >= 2) {
    // A count of 0 matches neither branch and stays, in whichever unit it has.
    --period.count;
  } else if (period.count == 1) {
    if (period.days) return {23, false};
    period.count = 0;
  }
  return period;
}

KeepPeriod KeepPeriodEdited(KeepPeriod period, std::string_view text) {
  // Picking a unit keeps the count: 5 days become 5 hours, with no conversion.
  if (text == LoadResString(31066)) {
    period.days = false;
    return period;
  }
  if (text == LoadResString(31067)) {
    period.days = true;
    return period;
  }
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::int64_t number = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Past the largest count the exact number no longer matters.
    number = std::min<std::int64_t>(number * 10 + (text[i] - '0'), kMaxKeepCount + 1);
  }
  // The cap in the loop keeps the number from overflowing and still leaves it above the maximum:
  // "250000" stops at 100000 and is clamped to 99999. "-5" is clamped to 0.
  if (negative) number = -number;
  period.count = static_cast<std::int32_t>(std::clamp<std::int64_t>(number, 0, kMaxKeepCount));
  return period;
}

KeepPeriod KeepPeriodOfHours(std::int64_t hours) {
  hours = std::max<std::int64_t>(hours, 0);
  if (hours < 24) return {static_cast<std::int32_t>(hours), false};
  // 36 hours stay in hours, while 48 go on to become 2 days. 100001 hours exceed the largest
  // count, so they become 4166 days and the odd 17 hours are dropped.
  if (hours % 24 != 0 && hours <= kMaxKeepCount) return {static_cast<std::int32_t>(hours), false};
  return {static_cast<std::int32_t>(std::min<std::int64_t>(hours / 24, kMaxKeepCount)), true};
}

std::int64_t KeepPeriodHours(const KeepPeriod& period) {
  return period.days ? std::int64_t{period.count} * 24 : period.count;
}

OpenedLimits OpenStorageLimits(const IServer::StorageLimits& stored) {
  OpenedLimits opened;
  const std::int64_t hours =
      stored.keep_hours < 1 || stored.keep_hours > kMaxKeepHours ? kMaxKeepHours : stored.keep_hours;
  opened.period = KeepPeriodOfHours(hours);
  opened.keep_gb = stored.keep_gb < 1 || stored.keep_gb > kMaxKeepGb ? kMaxKeepGb : stored.keep_gb;
  return opened;
}

LimitsApply ComposeLimitsApply(const OpenedLimits& opened, const KeepPeriod& period,
                               std::int64_t keep_gb) {
  LimitsApply apply;
  apply.keep_hours = KeepPeriodHours(period);
  apply.keep_gb = keep_gb;
  // The range is checked before the comparison. The count alone does not ensure it: 99999 days
  // pass the item's own limit but exceed kMaxKeepHours.
  if (apply.keep_hours < 1 || apply.keep_hours > kMaxKeepHours || keep_gb < 1 ||
      keep_gb > kMaxKeepGb) {
    apply.kind = LimitsApply::Kind::kRefused;
  } else if (apply.keep_hours == KeepPeriodHours(opened.period) && keep_gb == opened.keep_gb) {
    apply.kind = LimitsApply::Kind::kUnchanged;
  } else {
    apply.kind = LimitsApply::Kind::kWrite;
  }
  return apply;
}

// ---- Storage location ----

bool IsNetworkFsType(std::int64_t statfs_type) {
  // f_type is a signed word on some architectures: compare its low 32 bits.
  const std::int64_t type = statfs_type & 0xFFFFFFFF;
  return std::find(std::begin(kNetworkFsTypes), std::end(kNetworkFsTypes), type) !=
         std::end(kNetworkFsTypes);
}

std::optional<std::int64_t> StatfsTypeOf(const fs::path& folder) {
  struct statfs info {};
  // A failed query gives no type, which IsNetworkFolder treats as not a network folder.
  if (::statfs(folder.c_str(), &info) != 0) return std::nullopt;
  return static_cast<std::int64_t>(info.f_type);
}

fs::path NearestExistingFolder(const fs::path& path) {
  std::error_code ec;
  fs::path current = path.is_absolute() ? path : fs::current_path(ec) / path;
  // Removing ".." first makes each parent_path step really go up; the parent of "/a/b/.." would
  // otherwise be "/a/b".
  current = current.lexically_normal();
  while (true) {
    // A path that cannot be examined counts as missing, so the search climbs on. It ends at the
    // root at the latest.
    if (fs::exists(current, ec)) return current;
    if (!current.has_relative_path()) return current;
    current = WithoutTrailingSeparator(current).parent_path();
  }
}

bool IsNetworkFolder(std::string_view text, const StatfsType& type_of) {
  if (text.size() < 2) return false;
  // Network share notation is recognised from the text alone, before the disk is asked.
  if (text.starts_with("//") || text.starts_with("\\\\")) return true;
  if (!type_of) return false;
  const std::optional<std::int64_t> type = type_of(NearestExistingFolder(fs::path(text)));
  return type && IsNetworkFsType(*type);
}

bool SameStorageFolder(const fs::path& a, const fs::path& b) {
  std::error_code ec_a, ec_b;
  fs::path ca = fs::weakly_canonical(a, ec_a);
  fs::path cb = fs::weakly_canonical(b, ec_b);
  // Each path falls back to a purely textual normal form on its own when the disk cannot resolve
  // it.
  if (ec_a) ca = a.lexically_normal();
  if (ec_b) cb = b.lexically_normal();
  return WithoutTrailingSeparator(ca) == WithoutTrailingSeparator(cb);
}

}  // namespace console
