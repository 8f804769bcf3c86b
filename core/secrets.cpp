/*
 * Keeps each secret in a file of its own, whose name encodes the secret's name reversibly and
 * whose content is a fixed-width description followed by the sealed value. Write pads the value
 * and seals it; Read opens the blob and cuts at the NUL that ends the value. Both, like Remove,
 * reach the file through EncodeName, while List goes the other way, from file names back to secret
 * names. Nothing is remembered between calls.
 */
#include "core/secrets.h"

#include <algorithm>
#include <string>
#include <system_error>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "core/files.h"
#include "core/random.h"
#include "platform/protect.h"

namespace core {
namespace {

namespace fs = std::filesystem;
namespace errc = boost::system::errc;
using boost::system::error_code;

// Short values are sealed padded to this size, so a blob's length does not tell a 1-byte
// password from a 30-byte one.
constexpr std::size_t kMinPlaintextBytes = 32;
constexpr std::string_view kExtension = ".secret";
// File names stop at this many bytes on the file systems a data folder lives on.
constexpr std::size_t kMaxFileNameBytes = 255;
// Starts the stem of a name too long for hex; no hex stem starts with it.
constexpr char kBase64Mark = '_';
// A character's index is its 6-bit value, for encoding and decoding alike. "-" and "_" take the
// places of "+" and "/", since a "/" would split the file name.
constexpr char kBase64Url[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Upper case is accepted here although EncodeName writes lower case: "4A" decodes to "J", but List
// then skips the file because "J" encodes to "4a".
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// value, NUL, then UUID text up to kMinPlaintextBytes.
std::string BuildPlaintext(std::string_view value) {
  std::string plaintext;
  // Reserving the final size keeps the appends from reallocating, which would leave a copy of the
  // value in freed memory that no wipe reaches.
  plaintext.reserve(std::max(value.size() + 1, kMinPlaintextBytes));
  plaintext.append(value);
  plaintext.push_back('\0');
  if (plaintext.size() < kMinPlaintextBytes) {
    std::mt19937 engine = MakeRandomEngine();
    boost::uuids::basic_random_generator<std::mt19937> uuids(&engine);
    while (plaintext.size() < kMinPlaintextBytes) {
      const std::string uuid = boost::uuids::to_string(uuids());
      // A UUID's 36 characters fill the gap in one round: an 8-byte value takes 9 bytes with its
      // NUL, so 23 characters are added.
      plaintext.append(uuid, 0, kMinPlaintextBytes - plaintext.size());
    }
  }
  return plaintext;
}

std::string EncodeBase64Url(std::string_view bytes) {
  std::string text;
  text.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                       static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) text.push_back(kBase64Url[(v >> shift) & 0x3F]);
  }
  // One leftover byte becomes two characters and two become three, the missing low bits being
  // zero: the single byte 0x41 gives "QQ".
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    text.push_back(kBase64Url[(v >> 18) & 0x3F]);
    text.push_back(kBase64Url[(v >> 12) & 0x3F]);
    if (rest == 2) text.push_back(kBase64Url[(v >> 6) & 0x3F]);
  }
  return text;
}

// Empty for a character outside the alphabet or an impossible length; callers that need the
// one spelling of a name compare the re-encoded bytes.
std::string DecodeBase64Url(std::string_view text) {
  // A lone last character would carry only 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return {};
  std::string bytes;
  bytes.reserve(text.size() * 3 / 4);
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    const char* at = std::char_traits<char>::find(kBase64Url, 64, c);
    if (at == nullptr) return {};
    buffer = (buffer << 6 | static_cast<unsigned>(at - kBase64Url)) & 0xFFFFFF;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  // Up to 4 leftover bits are dropped unchecked, so "QR" decodes to 0x41 just as "QQ" does.
  return bytes;
}

// Without a NUL the whole input is returned, as for a description that fills its field.
std::string UpToNul(std::string_view bytes) {
  return std::string(bytes.substr(0, bytes.find('\0')));
}

}  // namespace

// Run before EncodeName, which would silently cut a longer name; in List it also drops the empty
// result of a failed decoding.
bool Secrets::IsValidName(std::string_view name) {
  return !name.empty() && name.size() <= kMaxNameBytes &&
         name.find_first_of("/\\") == std::string_view::npos &&
         name.find("..") == std::string_view::npos;
}

boost::system::result<void> Secrets::Write(const fs::path& folder, std::string_view name,
                                           std::string_view description, std::string_view value,
                                           std::string_view entropy) {
  if (!IsValidName(name) || value.empty()) return make_error_code(errc::invalid_argument);

  std::string plaintext;
  try {
    plaintext = BuildPlaintext(value);
  } catch (const std::exception&) {  // no random device, or no memory
    platform::WipeBytes(plaintext);
    return make_error_code(errc::io_error);
  }
  auto blob = platform::ProtectData(platform::ProtectScope::LocalMachine, plaintext, entropy);
  // Wiped before the result is looked at, so the clear text goes whether or not sealing succeeded.
  platform::WipeBytes(plaintext);
  if (!blob) return make_error_code(errc::io_error);

  std::string content(description.substr(0, kDescriptionBytes));
  // The fixed width lets Read find the blob at byte 1024 with no stored length.
  content.resize(kDescriptionBytes, '\0');
  content.append(*blob);
  return WriteFileData(folder / EncodeName(name), content, WriteMode::CreateNew);
}

std::optional<std::string> Secrets::Read(const fs::path& folder, std::string_view name,
                                         std::string_view entropy) {
  if (!IsValidName(name)) return std::nullopt;
  auto content = ReadFileData(folder / EncodeName(name));
  // A file of exactly 1024 bytes holds a description but no blob.
  if (!content || content->size() <= kDescriptionBytes) return std::nullopt;
  auto plaintext =
      platform::UnprotectData(platform::ProtectScope::LocalMachine,
                              std::string_view(*content).substr(kDescriptionBytes), entropy);
  if (!plaintext) return std::nullopt;
  // A value written with a NUL inside comes back shortened, since the first NUL ends it. The
  // returned string is a clear copy that the caller must look after.
  std::string value = UpToNul(*plaintext);
  platform::WipeBytes(*plaintext);
  return value;
}

boost::system::result<std::vector<std::pair<std::string, std::string>>> Secrets::List(
    const fs::path& folder, bool with_descriptions) {
  std::vector<std::pair<std::string, std::string>> secrets;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& path = it->path();
    if (path.extension() != kExtension) continue;
    std::string name = DecodeFileStem(path.stem().native());
    // Only the canonical spelling of a name counts, so one secret never lists twice.
    if (!IsValidName(name) || EncodeName(name) != path.filename()) continue;
    std::string description;
    if (with_descriptions) {
      // Only the description field is read, so listing never unseals a value.
      auto head = ReadFileData(path, 0, kDescriptionBytes);
      if (!head) continue;
      description = UpToNul(*head);
    }
    secrets.emplace_back(std::move(name), std::move(description));
  }
  // An error midway discards the names gathered so far rather than passing off a partial list as
  // complete.
  if (ec) return error_code(ec.value(), boost::system::system_category());
  return secrets;
}

boost::system::result<void> Secrets::Remove(const fs::path& folder, std::string_view name) {
  if (!IsValidName(name)) return make_error_code(errc::invalid_argument);
  return DeleteFileWithRetry(folder / EncodeName(name));
}

fs::path Secrets::EncodeName(std::string_view name) {
  static constexpr char kDigits[] = "0123456789abcdef";
  name = name.substr(0, kMaxNameBytes);
  // A 124-byte name takes 248 + 7 = 255 bytes and stays hex; 125 bytes would need 257.
  if (2 * name.size() + kExtension.size() > kMaxFileNameBytes) {
    std::string file(1, kBase64Mark);
    file.append(EncodeBase64Url(name));
    file.append(kExtension);
    return file;
  }
  std::string file;
  file.reserve(2 * name.size() + kExtension.size());
  // Unsigned, so that a byte from 0x80 up indexes the digits correctly: 0xE9 gives 14 and 9, "e9".
  for (unsigned char c : name) {
    file.push_back(kDigits[c >> 4]);
    file.push_back(kDigits[c & 0xF]);
  }
  file.append(kExtension);
  return file;
}

std::string Secrets::DecodeFileStem(std::string_view stem) {
  if (!stem.empty() && stem.front() == kBase64Mark) return DecodeBase64Url(stem.substr(1));
  return DecodeName(stem);
}

std::string Secrets::DecodeName(std::string_view stem) {
  // An even length also keeps the read of stem[i + 1] below in range.
  if (stem.size() % 2 != 0) return {};
  std::string name;
  name.reserve(stem.size() / 2);
  for (std::size_t i = 0; i < stem.size(); i += 2) {
    const int high = HexDigit(stem[i]);
    const int low = HexDigit(stem[i + 1]);
    if (high < 0 || low < 0) return {};
    name.push_back(static_cast<char>(high << 4 | low));
  }
  return name;
}

}  // namespace core
