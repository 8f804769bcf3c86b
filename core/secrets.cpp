#include "core/secrets.h"

#include <algorithm>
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

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// value, NUL, then UUID text up to kMinPlaintextBytes.
std::string BuildPlaintext(std::string_view value) {
  std::string plaintext;
  plaintext.reserve(std::max(value.size() + 1, kMinPlaintextBytes));
  plaintext.append(value);
  plaintext.push_back('\0');
  if (plaintext.size() < kMinPlaintextBytes) {
    std::mt19937 engine = MakeRandomEngine();
    boost::uuids::basic_random_generator<std::mt19937> uuids(&engine);
    while (plaintext.size() < kMinPlaintextBytes) {
      const std::string uuid = boost::uuids::to_string(uuids());
      plaintext.append(uuid, 0, kMinPlaintextBytes - plaintext.size());
    }
  }
  return plaintext;
}

std::string UpToNul(std::string_view bytes) {
  return std::string(bytes.substr(0, bytes.find('\0')));
}

}  // namespace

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
  platform::WipeBytes(plaintext);
  if (!blob) return make_error_code(errc::io_error);

  std::string content(description.substr(0, kDescriptionBytes));
  content.resize(kDescriptionBytes, '\0');
  content.append(*blob);
  return WriteFileData(folder / EncodeName(name), content, WriteMode::CreateNew);
}

std::optional<std::string> Secrets::Read(const fs::path& folder, std::string_view name,
                                         std::string_view entropy) {
  if (!IsValidName(name)) return std::nullopt;
  auto content = ReadFileData(folder / EncodeName(name));
  if (!content || content->size() <= kDescriptionBytes) return std::nullopt;
  auto plaintext =
      platform::UnprotectData(platform::ProtectScope::LocalMachine,
                              std::string_view(*content).substr(kDescriptionBytes), entropy);
  if (!plaintext) return std::nullopt;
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
    std::string name = DecodeName(path.stem().native());
    // Only the canonical spelling of a name counts, so one secret never lists twice.
    if (!IsValidName(name) || EncodeName(name) != path.filename()) continue;
    std::string description;
    if (with_descriptions) {
      auto head = ReadFileData(path, 0, kDescriptionBytes);
      if (!head) continue;
      description = UpToNul(*head);
    }
    secrets.emplace_back(std::move(name), std::move(description));
  }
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
  std::string file;
  file.reserve(2 * name.size() + kExtension.size());
  for (unsigned char c : name) {
    file.push_back(kDigits[c >> 4]);
    file.push_back(kDigits[c & 0xF]);
  }
  file.append(kExtension);
  return file;
}

std::string Secrets::DecodeName(std::string_view stem) {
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
