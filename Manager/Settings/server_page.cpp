/*
 * Checks the server page's rows before a confirmed save, matches account names, derives the name a
 * generated certificate is issued to and makes the password for its key. The functions keep no
 * state between calls. ComputerName reads the system's host name and leaves the fallback and the
 * length cut to ComputerNameFrom.
 */
#include "Manager/Settings/server_page.h"

#include <unistd.h>

#include <array>
#include <cctype>
#include <climits>
#include <stdexcept>

#include <openssl/rand.h>

namespace sets {

std::optional<ServerPageError> CheckServerPage(const ServerPageRows& rows) {
  if (rows.secure && rows.certificate.empty())
    return ServerPageError{"Certificate",
                           "Please provide a certificate and key for a secure connection."};
  if (rows.send_errors && rows.recipients.empty())
    return ServerPageError{"Send emails to",
                           "Please provide the email address of the target recipient."};
  // Comes after the recipients check, so a page lacking both recipients and account reports the
  // recipients first.
  if (rows.send_errors && rows.account.empty())
    return ServerPageError{"Use email account",
                           "Please choose an existing email account or create a new one."};
  return std::nullopt;
}

int MatchAccount(const std::vector<std::string>& names, std::string_view value) {
  const auto same = [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      // The casts matter: std::tolower is undefined for a negative char, which a UTF-8 byte can
      // be.
      if (std::tolower(static_cast<unsigned char>(a[i])) !=
          std::tolower(static_cast<unsigned char>(b[i])))
        return false;
    }
    return true;
  };
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (same(names[i], value)) return static_cast<int>(i);
  }
  return -1;
}

std::string NoAccountText(std::size_t entry_count) {
  return entry_count > 0 ? "<select account>" : "No email accounts";
}

std::string ComputerNameFrom(const char* host_name) {
  if (host_name == nullptr || *host_name == '\0') return "localhost";
  return std::string(host_name).substr(0, 15);
}

std::string ComputerName() {
  char name[HOST_NAME_MAX + 1] = {};
  // Null stands for a failed call and yields "localhost". The zero-filled array keeps its last
  // byte out of reach, so the name is always terminated.
  if (gethostname(name, sizeof name - 1) != 0) return ComputerNameFrom(nullptr);
  return ComputerNameFrom(name);
}

std::string NewKeyPassword() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
    throw std::runtime_error("No random bytes are available for the key password.");
  // Byte 6 gets version 4 in its high nibble (0xAB becomes 0x4B) and byte 8 the variant bits 10
  // (0xFF becomes 0xBF); the other 122 bits stay random.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 0x0F];
  }
  return text;
}

}  // namespace sets
