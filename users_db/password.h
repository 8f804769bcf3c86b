#pragma once
// Stored password hashes: "pbkdf2_sha256$ITERATIONS$SALTHEX$KEYHEX", the key being
// PBKDF2-HMAC-SHA256 of the password's UTF-8 bytes. Neither passwords nor hashes are ever logged.
// Every call runs the full derivation on the calling thread (600000 rounds for new hashes).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace users {

inline constexpr std::uint32_t kPasswordIterations = 600000;

// A new hash with 16 random salt bytes (OpenSSL's CSPRNG) and a 32-byte key. Empty when the
// random source or the derivation fails.
std::optional<std::string> HashPassword(std::string_view password);

// True when `stored` has the form above and its key matches `password`. Other iteration counts
// (1 to 2147483647), salt and key lengths verify too; the key comparison takes the same time
// wherever the bytes differ. A malformed hash is false, never an error.
bool VerifyPassword(std::string_view password, std::string_view stored);

// A well-formed hash with 600000 rounds that no account uses: verifying an unknown user's
// password against it costs what a wrong password of a known user costs.
const std::string& DummyPasswordHash();

}  // namespace users
