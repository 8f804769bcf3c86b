#pragma once
// Base64 as RFC 4648 writes it: the standard alphabet, "=" padding, no line breaks. Used for
// HTTP Basic credentials, the SMTP sender's authentication and the support data the
// management API hands out.

#include <cstddef>
#include <string>
#include <string_view>

namespace core {

std::string EncodeBase64(const void* bytes, std::size_t length);
inline std::string EncodeBase64(std::string_view bytes) {
  return EncodeBase64(bytes.data(), bytes.size());
}

}  // namespace core
