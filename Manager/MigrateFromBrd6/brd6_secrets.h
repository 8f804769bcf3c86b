#pragma once
// The previous version's passwords. Its configuration held, in a password field, the identifier
// of a password (a UUID text); the password lay in the file of that name in its secrets folder,
// AES-256-CTR enciphered under the SHA-256 of the old computer's machine identifier, with the
// identifier's 16 bytes as the initial counter block. The migration deciphers each one, stores
// it as a secret of this machine's store under a readable unique name and puts the name between
// percent signs into the field; the dry run does the same reading, naming, counting and logging
// but stores and changes nothing.
// The cipher has no integrity check: a wrong machine identifier yields random bytes. Such a
// value (empty, not UTF-8, with control characters) is never stored; the field counts as one to
// re-enter, and the log names where it was and why, so every lost value is listed. Deciphered
// bytes are wiped before their memory is released. UI thread (or any one thread per run).

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <boost/json/fwd.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/result.hpp>

#include "Manager/MigrateFromBrd6/log_sink.h"

namespace brd6 {

// Why a previous password was not carried over; the messages are the reasons the log gives.
enum class Brd6SecretErr {
  NoMachineId = 1,   // "no machine identifier"
  FileMissing,       // "file missing"
  FileSize,          // "file size": empty, or more than 16384 bytes
  FileUnreadable,    // "file unreadable"
  NotPassword,       // "not a password": what the cipher gave is no text
  NotIdentifier,     // "not an identifier"
  CipherFailed,      // "cipher failed"
  SecretNotCreated,  // "secret not created"
};
const boost::system::error_category& Brd6SecretErrCat() noexcept;
inline boost::system::error_code make_error_code(Brd6SecretErr e) noexcept {
  return {static_cast<int>(e), Brd6SecretErrCat()};
}

}  // namespace brd6

template <>
struct boost::system::is_error_code_enum<brd6::Brd6SecretErr> : std::true_type {};

namespace brd6 {

// Ciphertext files hold 1 to this many bytes.
inline constexpr std::uintmax_t kMaxBrd6SecretFileBytes = 16384;
// The longest secret name the store can hold: its file name is the name in hex plus ".secret",
// and a file name stops at 255 bytes.
inline constexpr std::size_t kMaxMigratedSecretNameBytes = (255 - 7) / 2;

// Password bytes that are wiped when the object goes; moves hand the buffer over.
class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::vector<char> bytes) noexcept : bytes_(std::move(bytes)) {}
  SecretText(SecretText&&) noexcept = default;
  SecretText& operator=(SecretText&& other) noexcept;
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  ~SecretText();

  std::string_view View() const noexcept { return {bytes_.data(), bytes_.size()}; }

 private:
  std::vector<char> bytes_;
};

// The 16 bytes of a UUID text in the order of its text: 32 hex digits, with or without the
// dashes of the 8-4-4-4-12 grouping, optionally in braces. Anything else has none.
std::optional<std::array<unsigned char, 16>> ParseUuidText(std::string_view text);
inline bool IsUuidText(std::string_view text) { return ParseUuidText(text).has_value(); }

struct Brd6SecretReader {
  std::filesystem::path folder;  // the previous secrets folder (Brd6SecretsFolder)
  std::string machine_id;        // the old computer's (core::ReadMachineGuid); may be empty
};

// The password of the identifier's file. Errors (Brd6SecretErr): no machine identifier, an
// identifier that is no UUID text, a missing, empty, oversized or unreadable file, a cipher
// failure, or deciphered bytes that are no password: empty up to the first NUL, not UTF-8, or
// holding a control character.
boost::system::result<SecretText> ReadBrd6SecretFile(const Brd6SecretReader& reader,
                                                     std::string_view id);

// One per migration run or dry run, shared by every walk of it.
struct Brd6PwdMigration {
  bool apply = false;  // store secrets and rewrite fields (false: dry run)
  const Brd6SecretReader& reader;
  const LogSink& log;
  std::int32_t& decrypted;                           // passwords deciphered and assigned
  std::int32_t& reenter;                             // passwords the user must enter again
  std::map<std::string, std::string> migrated = {};  // identifier -> secret name of this run
  std::set<std::string> taken = {};  // names in the store at the start plus names chosen
};

// Where a password field lies, for the line that names a lost value: "\t\t{document}
// {JSON pointer}: {reason}".
struct Brd6FieldPlace {
  std::string_view document;
  std::string_view pointer;
};

// Walks `value` depth first in document order and migrates every password field ("password",
// "private_key_pwd", "key_file_pwd") with DecryptOneBrd6Secret. `document` names the walked
// document in the log; `label_path` is "" at the top; `prefix` starts every secret name.
void DecryptBrd6SecretPasswords(boost::json::value& value, std::string_view document,
                                std::string_view label_path, std::string_view prefix,
                                Brd6PwdMigration& migration);

// The first non-empty string of "name", "login" and "addr" (made well-formed UTF-8; "addr"
// with ":" and an integer "port" appended), else the fallback.
std::string SecretFieldLabel(const boost::json::object& object, std::string_view fallback);

// Migrates one password field. Only a string holding a UUID text is a previous password; a
// password in clear is left as it is but reported; anything else is passed over silently.
void DecryptOneBrd6Secret(boost::json::value& field, const Brd6FieldPlace& place,
                          std::string_view label, std::string_view prefix,
                          Brd6PwdMigration& migration);

// prefix + "-" + label with every byte outside A-Z, a-z, 0-9, "-", "_" made "_", cut to what
// the store can hold; when taken, the first free of "_2", "_3", ... appended within that
// length. The name is added to `taken`.
std::string UniqueSecretName(std::string_view prefix, std::string_view label,
                             std::set<std::string>& taken);

// Adds the names in this machine's secrets store to `taken`; a store that cannot be listed
// adds nothing.
void CollectSecretNames(std::set<std::string>& taken);

}  // namespace brd6
