#pragma once
// The secrets store: one ".secret" file per named secret in the secrets folder. A file holds the
// description in a field of 1024 bytes, then the value sealed with the machine's protection key
// (platform/protect.h), so every program of this machine reads it and no other machine can.
// No lock, no cache, no log line: callers serialise their own writes and removes, and a value
// never reaches a log. Any thread may call; calls block on file access.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/system/result.hpp>

namespace core {

class Secrets {
 public:
  // A name is 1 to 128 bytes without "/", "\" or "..". Longer names would share the file of
  // their first 128 bytes, so they are refused rather than cut.
  static constexpr std::size_t kMaxNameBytes = 128;
  static constexpr std::size_t kDescriptionBytes = 1024;
  // Authenticated with every value: it ties a blob to this store (a blob sealed for another
  // purpose with the same key does not open here). Not a secret; the key file is.
  static constexpr std::string_view kEntropy{
      "\x66\xd6\x7b\x5e\x58\x3d\x60\x8b\xaa\xc9\xe8\x0a\x28\xa1\x4c\xc0", 16};

  static bool IsValidName(std::string_view name);

  // Stores a new secret. Errors: 22 for an empty or invalid name or an empty value, 5 when
  // sealing fails (nothing written), 17 when the secret exists (the old file stays), else the
  // file write's error. A description of 1024 bytes or more is cut to 1024.
  static boost::system::result<void> Write(const std::filesystem::path& folder,
                                           std::string_view name, std::string_view description,
                                           std::string_view value,
                                           std::string_view entropy = kEntropy);

  // The value up to its first NUL byte. Nothing for an invalid name, a missing or unreadable
  // file, and a file sealed elsewhere, with other entropy or damaged: callers cannot tell these
  // apart, and never receive bytes that were not sealed as this secret.
  static std::optional<std::string> Read(const std::filesystem::path& folder,
                                         std::string_view name,
                                         std::string_view entropy = kEntropy);

  // (name, description) of each secret file, in folder order; descriptions stay empty unless
  // asked for. Files whose name is not the canonical encoding of a name are skipped, and so
  // are files whose description cannot be read. A folder that cannot be listed is its error.
  static boost::system::result<std::vector<std::pair<std::string, std::string>>> List(
      const std::filesystem::path& folder, bool with_descriptions);

  // Deletes a secret's file. Errors: 22 for an invalid name, system error 2 when it is missing.
  static boost::system::result<void> Remove(const std::filesystem::path& folder,
                                            std::string_view name);

  // The file of a name (its first 128 bytes), then ".secret": the name as lower-case hex while
  // that fits the file system's 255 bytes (names up to 124 bytes, the only spelling stores
  // have ever used for them), else "_" and the name in unpadded base64url (at most 179 bytes).
  static std::filesystem::path EncodeName(std::string_view name);
  // The name a file name's stem stands for; empty when it is neither spelling.
  static std::string DecodeFileStem(std::string_view stem);
  // The bytes of a hex text (either case); empty for an odd length or a non-hex character.
  static std::string DecodeName(std::string_view stem);
};

}  // namespace core
