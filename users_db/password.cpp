/*
 * Turns a password into a self-describing text hash and checks a password against such a text.
 * Both directions meet in Derive: hashing feeds it fresh salt and the current round count, while
 * verifying feeds it the salt, count and key length read back from the stored text. Since these
 * parameters travel with each hash, a changed round count leaves older hashes verifiable.
 */
#include "users_db/password.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <charconv>
#include <climits>
#include <vector>

namespace users {
namespace {

// Compared exactly on verify, so changing this text makes every hash stored under it fail.
constexpr std::string_view kAlgorithm = "pbkdf2_sha256";
// Sizes for new hashes only; verification takes both lengths from the stored text.
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kKeyBytes = 32;

std::string ToHex(const unsigned char* data, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 0x0F]);
  }
  return out;
}

int HexValue(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Empty on an odd length or a character that is no hex digit.
std::vector<unsigned char> FromHex(std::string_view text) {
  std::vector<unsigned char> out;
  if (text.size() % 2 != 0) return out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = HexValue(text[i]);
    // In range because an odd length was turned away above; "5c" gives 5 and 12, hence 5 * 16 + 12
    // = 92.
    const int low = HexValue(text[i + 1]);
    if (high < 0 || low < 0) return {};
    out.push_back(static_cast<unsigned char>(high << 4 | low));
  }
  return out;
}

bool Derive(std::string_view password, const unsigned char* salt, std::size_t salt_size,
            std::uint32_t iterations, unsigned char* key, std::size_t key_size) {
  // The OpenSSL call takes int lengths and a signed iteration count: larger values must fail
  // here rather than wrap.
  if (password.size() > INT_MAX || salt_size > INT_MAX || key_size > INT_MAX ||
      iterations > INT_MAX) {
    return false;
  }
  return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt,
                           static_cast<int>(salt_size), static_cast<int>(iterations), EVP_sha256(),
                           static_cast<int>(key_size), key) == 1;
}

}  // namespace

std::optional<std::string> HashPassword(std::string_view password) {
  unsigned char salt[kSaltBytes];
  unsigned char key[kKeyBytes];
  if (RAND_bytes(salt, sizeof salt) != 1) return std::nullopt;
  if (!Derive(password, salt, sizeof salt, kPasswordIterations, key, sizeof key)) {
    OPENSSL_cleanse(key, sizeof key);
    return std::nullopt;
  }
  // With the current constants the text is 13 + 1 + 6 + 1 + 32 + 1 + 64 = 118 characters long.
  std::string out(kAlgorithm);
  out += '$';
  out += std::to_string(kPasswordIterations);
  out += '$';
  out += ToHex(salt, sizeof salt);
  out += '$';
  out += ToHex(key, sizeof key);
  OPENSSL_cleanse(key, sizeof key);
  return out;
}

bool VerifyPassword(std::string_view password, std::string_view stored) {
  std::string_view fields[4];
  std::size_t count = 0;
  // Cuts three fields at their '$' and takes the remainder as the fourth, which may hold no
  // further '$'.
  for (std::string_view rest = stored;;) {
    const std::size_t dollar = rest.find('$');
    if (count == 3) {
      if (dollar != std::string_view::npos) return false;  // a fifth field
      fields[count++] = rest;
      break;
    }
    if (dollar == std::string_view::npos) return false;  // fewer than four fields
    fields[count++] = rest.substr(0, dollar);
    rest.remove_prefix(dollar + 1);
  }
  if (fields[0] != kAlgorithm) return false;

  const std::string_view count_text = fields[1];
  if (count_text.empty()) return false;
  for (char c : count_text)
    if (c < '0' || c > '9') return false;  // no sign, no spaces
  std::uint32_t iterations = 0;
  const auto [end, ec] =
      std::from_chars(count_text.data(), count_text.data() + count_text.size(), iterations);
  // 4294967296 overflows 32 bits and sets ec; 2147483648 still parses here but is refused by
  // Derive.
  if (ec != std::errc() || end != count_text.data() + count_text.size() || iterations == 0) {
    return false;
  }

  const std::vector<unsigned char> salt = FromHex(fields[2]);
  const std::vector<unsigned char> expected = FromHex(fields[3]);
  // FromHex reports bad digits as empty, and an empty key must not go on: comparing zero bytes
  // counts as equal, so every password would match.
  if (salt.empty() || expected.empty()) return false;
  std::vector<unsigned char> derived(expected.size());
  if (!Derive(password, salt.data(), salt.size(), iterations, derived.data(), derived.size())) {
    return false;
  }
  const bool equal = CRYPTO_memcmp(derived.data(), expected.data(), expected.size()) == 0;
  OPENSSL_cleanse(derived.data(), derived.size());
  return equal;
}

// The round count is spelled out in the text and does not follow kPasswordIterations. Change both
// together, or unknown names will cost a different time than accounts with new hashes.
const std::string& DummyPasswordHash() {
  // Fixed digits: no password is known to match them, and the form alone sets the cost.
  static const std::string hash =
      "pbkdf2_sha256$600000$5c0d8e1f2a7b49c3d6e0f18a2b3c4d5e$"
      "9f8e7d6c5b4a39281706f5e4d3c2b1a0918273645546372819a0b1c2d3e4f5a6";
  return hash;
}

}  // namespace users
