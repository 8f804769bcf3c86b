/*
 * Turns random bytes into a new id, and the hash of an id into its log tag, both through one hex
 * table.
 */
#include "web_ui/session_id.h"

#include <array>

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace ui {

namespace {

constexpr char kHex[] = "0123456789abcdef";

}  // namespace

std::string NewSessionId() {
  std::array<unsigned char, 16> b{};
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) return {};
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  // 0xFF becomes 0xBF, so the digit after the third dash is always 8, 9, a or b.
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kHex[b[i] >> 4];
    text += kHex[b[i] & 0x0F];
  }
  return text;
}

std::string SessionTag(std::string_view sid) {
  if (sid.empty()) return {};
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // The loop below reads four digest bytes; "#?" cannot match a real tag, as '?' is no hex digit.
  if (EVP_Digest(sid.data(), sid.size(), digest, &length, EVP_sha256(), nullptr) != 1 ||
      length < 4)
    return "#?";
  std::string tag = "#";
  for (unsigned i = 0; i < 4; ++i) {
    tag += kHex[digest[i] >> 4];
    tag += kHex[digest[i] & 0x0F];
  }
  return tag;
}

}  // namespace ui
