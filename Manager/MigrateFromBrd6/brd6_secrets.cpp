/*
 * Replaces old password identifiers in JSON configurations with "%name%" references to secrets of
 * the current store. A recursive walk finds the password fields and builds a label and a JSON
 * Pointer for each; a field that holds a UUID then has the file of that name deciphered, a free
 * secret name chosen and the password stored. The Brd6PwdMigration passed through the calls
 * carries the taken names, the identifiers already migrated, the totals and the log, so documents
 * that share identifiers must share that object. With `apply` off, reading, naming, counting and
 * logging still happen, but neither the fields nor the store change.
 */
#include "Manager/MigrateFromBrd6/brd6_secrets.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <memory>
#include <system_error>

#include <boost/json.hpp>
#include <fmt/format.h>

#include "Manager/common/console_text.h"
#include "Manager/common/res_strings.h"
#include "Manager/local/cert_import.h"
#include "core/core_common.h"
#include "core/files.h"
#include "core/secrets.h"

namespace brd6 {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

// Log lines without a number in the string table.
constexpr std::string_view kLostValueLine = "\t\t{} {}: {}";
// The placeholder takes the field's label, not its value, so the password stays out of the log.
constexpr std::string_view kClearPasswordLine =
    "\tWARNING: Password for '{}' is stored in clear; move it to a secret.";
constexpr std::string_view kSecretDescription = "Migrated from Brindle 6.x ({})";

// String-table numbers. The first string is given the label alone, the other two the secret name
// and then the label.
constexpr std::uint32_t kCouldNotDecrypt = 21475;
constexpr std::uint32_t kSecretAssigned = 21483;
constexpr std::uint32_t kCouldNotCreate = 21484;

// These texts become the reason at the end of a lost-value line. A value outside the enumeration
// falls through the switch to "Unknown".
class Brd6SecretErrCatImpl final : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "Brd6 secret"; }
  std::string message(int ev) const override {
    switch (static_cast<Brd6SecretErr>(ev)) {
      case Brd6SecretErr::NoMachineId:
        return "no machine identifier";
      case Brd6SecretErr::FileMissing:
        return "file missing";
      case Brd6SecretErr::FileSize:
        return "file size";
      case Brd6SecretErr::FileUnreadable:
        return "file unreadable";
      case Brd6SecretErr::NotPassword:
        return "not a password";
      case Brd6SecretErr::NotIdentifier:
        return "not an identifier";
      case Brd6SecretErr::CipherFailed:
        return "cipher failed";
      case Brd6SecretErr::SecretNotCreated:
        return "secret not created";
    }
    return "Unknown";
  }
};

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const noexcept { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// A buffer of deciphered bytes, wiped on every way out.
struct Wiped {
  // Sized once at construction: growing it later could reallocate and leave an unwiped copy
  // behind.
  std::vector<unsigned char> bytes;
  // A plain memset of memory about to be released may be optimised away; OPENSSL_cleanse is not.
  ~Wiped() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// Key bytes on the stack, wiped on every way out.
struct Key {
  // A SHA-256 digest is 32 bytes, exactly the key length of AES-256, so it serves as the key
  // whole.
  unsigned char bytes[SHA256_DIGEST_LENGTH];
  ~Key() { OPENSSL_cleanse(bytes, sizeof bytes); }
};

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Well-formed UTF-8 (no overlong form, surrogate or value above U+10FFFF) without a C0 or C1
// control character or DEL.
bool IsPasswordText(std::string_view bytes) {
  // A file whose first deciphered byte is NUL arrives here as empty text and is refused too.
  if (bytes.empty()) return false;
  for (std::size_t i = 0; i < bytes.size();) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      if (lead < 0x20 || lead == 0x7F) return false;
      ++i;
      continue;
    }
    std::size_t length = 0;
    char32_t cp = 0;
    // 0xC0 and 0xC1 are missing because they could only start overlong forms. Example: C3 A9 gives
    // 3, then 3 << 6 | 0x29 = 0xE9.
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      cp = lead & 0x07;
    } else {
      return false;
    }
    // Refuses a sequence cut off by the end of the text before its missing bytes are read.
    if (i + length > bytes.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (next & 0x3F);
    }
    // The lead byte alone does not settle the range: E0 80 80 decodes to 0, an overlong form, and
    // F4 90 80 80 to 0x110000, above the last code point.
    if ((length == 3 && cp < 0x800) || (length == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF) || (cp >= 0x80 && cp <= 0x9F))
      return false;
    i += length;
  }
  return true;
}

// Exact, case-sensitive match. A UUID under another key is not taken for a password.
bool IsPasswordKey(std::string_view key) {
  return key == "password" || key == "private_key_pwd" || key == "key_file_pwd";
}

// "%name%": a reference to a secret of the current store, not a password.
bool IsSecretReference(std::string_view text) {
  // "%%" is too short to name a secret, and "%a%b%" has a percent sign inside; both count as clear
  // passwords.
  return text.size() >= 3 && text.front() == '%' && text.back() == '%' &&
         text.substr(1, text.size() - 2).find('%') == std::string_view::npos;
}

// Escapes a key for a JSON Pointer, so "a/b" becomes "a~1b" and is not read as two levels. Going
// character by character keeps the "~" of an escape from being escaped again.
std::string PointerToken(std::string_view key) {
  std::string out;
  for (char c : key) {
    if (c == '~')
      out += "~0";
    else if (c == '/')
      out += "~1";
    else
      out += c;
  }
  return out;
}

std::string_view View(const json::string& s) { return {s.data(), s.size()}; }

void LogLostValue(const Brd6FieldPlace& place, std::string_view reason,
                  Brd6PwdMigration& migration) {
  migration.log(fmt::format(fmt::runtime(kLostValueLine), place.document, place.pointer, reason));
}

// Depth-first walk that changes values in place but adds or removes no members, so the iteration
// stays valid. An object's own name replaces the path gathered so far; without one the path grows
// by the key. Under an object named "Main", a nameless "smtp" object gives its password the label
// "Main/smtp".
void Walk(json::value& value, std::string_view document, const std::string& pointer,
          std::string_view label_path, std::string_view prefix, Brd6PwdMigration& migration) {
  if (json::object* object = value.if_object()) {
    const std::string label = SecretFieldLabel(*object, label_path);
    for (auto& member : *object) {
      const std::string_view key(member.key().data(), member.key().size());
      const std::string child = pointer + "/" + PointerToken(key);
      json::value& v = member.value();
      // A password key ends the descent, even when its value is an object or array. With no label
      // at hand the key itself serves as one.
      if (IsPasswordKey(key)) {
        DecryptOneBrd6Secret(v, {document, child}, label.empty() ? key : label, prefix, migration);
      } else if (v.is_object()) {
        const std::string path = label.empty() ? std::string(key) : label + "/" + std::string(key);
        Walk(v, document, child, path, prefix, migration);
      } else if (v.is_array()) {
        // Array elements inherit the label without the key or index, so nameless elements share it
        // and their secrets are told apart by number. The pointer does carry the index.
        Walk(v, document, child, label, prefix, migration);
      }
    }
  } else if (json::array* array = value.if_array()) {
    for (std::size_t i = 0; i < array->size(); ++i)
      Walk((*array)[i], document, pointer + "/" + std::to_string(i), label_path, prefix, migration);
  }
}

}  // namespace

// Error categories are compared by identity, so every caller must get this one static object.
const boost::system::error_category& Brd6SecretErrCat() noexcept {
  static const Brd6SecretErrCatImpl category;
  return category;
}

// Wipes the old bytes first, because the vector's move assignment would release them as they are.
// Without the self-check, assigning an object to itself would wipe the value it should keep.
SecretText& SecretText::operator=(SecretText&& other) noexcept {
  if (this != &other) {
    OPENSSL_cleanse(bytes_.data(), bytes_.size());
    bytes_ = std::move(other.bytes_);
  }
  return *this;
}

SecretText::~SecretText() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

std::optional<std::array<unsigned char, 16>> ParseUuidText(std::string_view text) {
  if (text.size() >= 2 && text.front() == '{' && text.back() == '}')
    text = text.substr(1, text.size() - 2);
  // Either 32 digits, or 36 characters with dashes after digits 8, 12, 16 and 20. Both forms leave
  // exactly 32 digits, so `digit / 2` stays within the 16 bytes.
  const bool dashed = text.size() == 36;
  if (!dashed && text.size() != 32) return std::nullopt;
  std::array<unsigned char, 16> bytes{};
  std::size_t digit = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (dashed && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (text[i] != '-') return std::nullopt;
      continue;
    }
    const int v = HexValue(text[i]);
    if (v < 0) return std::nullopt;
    // The first digit of a pair moves up when the second arrives: "a7" gives 0x0A, then 0xA7.
    // Bytes keep the order of the text.
    bytes[digit / 2] = static_cast<unsigned char>(bytes[digit / 2] << 4 | v);
    ++digit;
  }
  return bytes;
}

// The file is bare AES-256-CTR cipher text without a header. The key is the SHA-256 of the machine
// identifier and the initial counter block is the 16 bytes of the UUID, so the file cannot be
// deciphered under another name or with another machine's identifier.
boost::system::result<SecretText> ReadBrd6SecretFile(const Brd6SecretReader& reader,
                                                     std::string_view id) {
  if (reader.machine_id.empty()) return Brd6SecretErr::NoMachineId;
  // Only a UUID text becomes a file name: no separator or ".." can lead out of the folder.
  const auto iv = ParseUuidText(id);
  if (!iv) return Brd6SecretErr::NotIdentifier;

  // The name is the identifier as written, with its braces, dashes and letter case; the parsed
  // bytes serve only as the counter block.
  const fs::path file = reader.folder / std::string(id);
  std::error_code ec;
  const fs::file_status status = fs::status(file, ec);
  // Tested before `ec`, which may be set for a missing file as well; the other order would report
  // it as unreadable.
  if (status.type() == fs::file_type::not_found) return Brd6SecretErr::FileMissing;
  if (ec || !fs::is_regular_file(status)) return Brd6SecretErr::FileUnreadable;
  const std::uintmax_t size = fs::file_size(file, ec);
  if (ec) return Brd6SecretErr::FileUnreadable;
  if (size == 0 || size > kMaxBrd6SecretFileBytes) return Brd6SecretErr::FileSize;

  // Asking for one byte past the limit lets a file that has grown show itself as too large instead
  // of being cut silently.
  auto cipher_text = core::ReadFileData(file, 0, kMaxBrd6SecretFileBytes + 1);
  if (!cipher_text) {
    return cipher_text.error() == boost::system::errc::no_such_file_or_directory
               ? Brd6SecretErr::FileMissing
               : Brd6SecretErr::FileUnreadable;
  }
  // The file may have changed since its size was read.
  if (cipher_text->empty() || cipher_text->size() > kMaxBrd6SecretFileBytes)
    return Brd6SecretErr::FileSize;

  Key key;
  if (SHA256(reinterpret_cast<const unsigned char*>(reader.machine_id.data()),
             reader.machine_id.size(), key.bytes) == nullptr)
    return Brd6SecretErr::CipherFailed;

  // The cipher writes up to a block more than it is given.
  Wiped plain{std::vector<unsigned char>(cipher_text->size() + 32)};
  unsigned char* out = plain.bytes.data();
  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  int written = 0;
  int final_written = 0;
  // The order matters: the final call writes at `out + written`, which the update call has set.
  // CTR mode has no padding, so the output is as long as the input.
  if (!ctx ||
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_ctr(), nullptr, key.bytes, iv->data()) != 1 ||
      EVP_DecryptUpdate(ctx.get(), out, &written,
                        reinterpret_cast<const unsigned char*>(cipher_text->data()),
                        static_cast<int>(cipher_text->size())) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), out + written, &final_written) != 1)
    return Brd6SecretErr::CipherFailed;

  const std::string_view deciphered(reinterpret_cast<const char*>(out),
                                    static_cast<std::size_t>(written + final_written));
  // The password ends at the first NUL; without one, `find` returns npos and the whole text is
  // taken.
  const std::string_view password = deciphered.substr(0, deciphered.find('\0'));
  // CTR carries no integrity check, so a wrong key gives random bytes and no error. This test is
  // what tells such bytes from a password.
  if (!IsPasswordText(password)) return Brd6SecretErr::NotPassword;
  // The result needs its own copy, since `plain` is wiped on return.
  std::vector<char> result(password.begin(), password.end());
  return SecretText(std::move(result));
}

// The first non-empty string among the keys wins, in this order. The port is added to an address
// only, and only when it is an integer: "mail" with port 25 gives "mail:25".
std::string SecretFieldLabel(const json::object& object, std::string_view fallback) {
  for (const char* key : {"name", "login", "addr"}) {
    const json::value* v = object.if_contains(key);
    const json::string* s = v ? v->if_string() : nullptr;
    if (s == nullptr || s->empty()) continue;
    std::string label = core::ToValidUtf8(View(*s));
    if (std::string_view(key) == "addr") {
      const json::value* port = object.if_contains("port");
      if (port != nullptr && port->is_int64()) label += ":" + std::to_string(port->get_int64());
    }
    return label;
  }
  return std::string(fallback);
}

// The pointer starts empty, so logged places are relative to `value`.
void DecryptBrd6SecretPasswords(json::value& value, std::string_view document,
                                std::string_view label_path, std::string_view prefix,
                                Brd6PwdMigration& migration) {
  Walk(value, document, "", label_path, prefix, migration);
}

// Each field holding a UUID raises exactly one total: `decrypted` when it ends with a secret,
// `reenter` when its password is lost. Values that are not strings are passed over silently.
void DecryptOneBrd6Secret(json::value& field, const Brd6FieldPlace& place, std::string_view label,
                          std::string_view prefix, Brd6PwdMigration& migration) {
  const json::string* text = field.if_string();
  if (text == nullptr) return;
  // A copy, because assigning to `field` below destroys the string that `text` points to.
  const std::string id(View(*text));
  if (!IsUuidText(id)) {
    // Left as the user wrote it, but the user hears that a password sits in a file in clear.
    if (!id.empty() && !IsSecretReference(id))
      migration.log(fmt::format(fmt::runtime(kClearPasswordLine), label));
    return;
  }

  auto password = ReadBrd6SecretFile(migration.reader, id);
  if (!password) {
    ++migration.reenter;
    migration.log(FormatResString(kCouldNotDecrypt, label));
    LogLostValue(place, password.error().message(), migration);
    // The identifier means nothing to the current store, so the field is emptied for the password
    // to be entered again.
    if (migration.apply) field = "";
    return;
  }

  // Two fields with one identifier share one secret: both count as decrypted, but one assignment
  // line is logged.
  if (auto known = migration.migrated.find(id); known != migration.migrated.end()) {
    ++migration.decrypted;
    if (migration.apply) field = json::string("%" + known->second + "%");
    return;
  }

  const std::string name = UniqueSecretName(prefix, label, migration.taken);
  if (migration.apply) {
    const std::string description = fmt::format(fmt::runtime(kSecretDescription), label);
    auto stored =
        core::Secrets::Write(core::GetSecretsDir(true), name, description, password->View());
    if (!stored) {
      ++migration.reenter;
      // Releases the name just reserved. The identifier is not recorded either, so a later field
      // that uses it tries again.
      migration.taken.erase(name);
      migration.log(FormatResString(kCouldNotCreate, name, label));
      LogLostValue(place, make_error_code(Brd6SecretErr::SecretNotCreated).message(), migration);
      field = "";
      return;
    }
    field = json::string("%" + name + "%");
  }
  // Recorded only after a successful write, so later fields never refer to a secret that was not
  // created. A dry run records it too, which keeps its totals and names in step.
  migration.migrated.emplace(id, name);
  ++migration.decrypted;
  migration.log(FormatResString(kSecretAssigned, name, label));
}

// Picks a free name and reserves it in `taken` at once. A second "x-mail" becomes "x-mail_2", a
// third "x-mail_3".
std::string UniqueSecretName(std::string_view prefix, std::string_view label,
                             std::set<std::string>& taken) {
  std::string base = core::SanitizeCertificateName(std::string(prefix) + "-" + std::string(label));
  // Cut before the lookup, so long labels that differ only past the limit are seen as equal and
  // numbered.
  if (base.size() > kMaxMigratedSecretNameBytes) base.resize(kMaxMigratedSecretNameBytes);
  std::string name = base;
  for (std::uint64_t counter = 2; taken.contains(name); ++counter) {
    const std::string suffix = "_" + std::to_string(counter);
    // The base gives way to the suffix: with a limit of 10, "abcdefghij" becomes "abcdefgh_2".
    name = base.substr(0, kMaxMigratedSecretNameBytes - suffix.size()) + suffix;
  }
  taken.insert(name);
  return name;
}

// Must run before the first name is chosen, because UniqueSecretName looks at `taken` and not at
// the store. Names already in the set stay, and a failed listing adds none.
void CollectSecretNames(std::set<std::string>& taken) {
  auto secrets = core::Secrets::List(core::GetSecretsDir(false), false);
  if (!secrets) return;
  for (auto& [name, description] : *secrets) taken.insert(std::move(name));
}

}  // namespace brd6
