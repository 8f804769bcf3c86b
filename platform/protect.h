#pragma once
// Data protection: bytes sealed under a key that stays on this machine, so a sealed blob copied
// elsewhere, or opened with other entropy, cannot be read. AES-256-GCM under a random 32-byte
// key kept in a key file of mode 0600; the caller's entropy is authenticated with the data but
// not stored. Blob: version byte (1), 12-byte random nonce, ciphertext, 16-byte tag.
// A wrong key, wrong entropy or a damaged blob is an error, never other bytes. Nothing here
// logs. Any thread of any process may call; the key file is made once even when several
// processes race to make it.

#include <filesystem>
#include <string>
#include <string_view>

#include <boost/system/error_code.hpp>
#include <boost/system/result.hpp>

namespace platform {

enum class ProtectScope {
  LocalMachine,  // "machine.key" in the data folder's "secrets" folder
  CurrentUser,   // "user.key" in the console's per-user folder
};

enum class ProtectErr {
  NoKeyFolder = 1,  // the scope's folder is unknown (no data or per-user folder)
  BadKeyFile,       // the key file is not exactly 32 bytes
  BadBlob,          // too short or of an unknown version
  NotAuthentic,     // wrong key, wrong entropy or damaged bytes
  CryptoFailed,     // the cipher library failed (out of memory, no random bytes)
};

// Category "data-protection".
const boost::system::error_category& ProtectErrCat() noexcept;

inline boost::system::error_code make_error_code(ProtectErr e) noexcept {
  return {static_cast<int>(e), ProtectErrCat()};
}

// The key file of a scope; empty when its folder is unknown. Read on every call.
std::filesystem::path ProtectKeyFile(ProtectScope scope);

// Seals `plaintext` with the scope's key, creating the key file (and its folder) on first use.
boost::system::result<std::string> ProtectData(ProtectScope scope, std::string_view plaintext,
                                               std::string_view entropy);
// Opens a blob of ProtectData. A missing key file is system error 2 (it is never created here).
// The caller owns the plaintext and should wipe it (WipeBytes) when done.
boost::system::result<std::string> UnprotectData(ProtectScope scope, std::string_view blob,
                                                 std::string_view entropy);

// The same with an explicit key file.
boost::system::result<std::string> ProtectWithKeyFile(const std::filesystem::path& key_file,
                                                      std::string_view plaintext,
                                                      std::string_view entropy);
boost::system::result<std::string> UnprotectWithKeyFile(const std::filesystem::path& key_file,
                                                        std::string_view blob,
                                                        std::string_view entropy);

// Overwrites the bytes with zeros in a way the compiler keeps.
void WipeBytes(std::string& bytes) noexcept;

}  // namespace platform

template <>
struct boost::system::is_error_code_enum<platform::ProtectErr> : std::true_type {};
