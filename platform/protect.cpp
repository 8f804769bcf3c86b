/*
 * Encrypts byte strings with AES-256-GCM under a key kept in a file, and opens them again only
 * when their tag proves them unchanged. ProtectData and UnprotectData turn a scope into a key file
 * path and pass it to the functions that take a path; these load the key and hand it to Seal or
 * Open. Protecting creates a missing key file, while unprotecting never does. The key file is the
 * state that lasts between calls: the key is read from it each time and wiped when the call ends.
 */
#include "platform/protect.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "platform/file.h"
#include "platform/known_folders.h"

namespace platform {
namespace {

// Invariants: (1) a key file is complete before its name appears (written and synced under a
// temporary name, then linked without replacing), so a reader never sees half a key and two
// racing creators end up sharing the first one's key; (2) an existing key file is never
// replaced, since every blob sealed with it would be lost; (3) key bytes and plaintext copies
// are wiped before their memory is released.

namespace fs = std::filesystem;
using boost::system::error_code;

constexpr unsigned char kBlobVersion = 1;
constexpr std::size_t kKeyBytes = 32;
// GCM's default nonce length, which is why the cipher set-up in Seal and Open passes no length for
// it.
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;
// A blob is version, nonce, ciphertext, tag, so it is 1 + 12 + 16 = 29 bytes longer than its
// plaintext. Five bytes of plaintext give 34: version at 0, nonce at 1 to 12, ciphertext at 13 to
// 17, tag at 18 to 33. Seal and Open both rely on this order.
constexpr std::size_t kBlobOverhead = 1 + kNonceBytes + kTagBytes;

// The default argument reads errno at the point of the call, so call this before anything else
// that may change errno.
error_code Errno(int e = errno) { return {e, boost::system::system_category()}; }

class ProtectErrCatImpl final : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "data-protection"; }
  std::string message(int ev) const override {
    switch (static_cast<ProtectErr>(ev)) {
      case ProtectErr::NoKeyFolder: return "The folder of the protection key is unknown";
      case ProtectErr::BadKeyFile: return "The protection key file is damaged";
      case ProtectErr::BadBlob: return "The protected data is damaged or of an unknown version";
      case ProtectErr::NotAuthentic:
        return "The protected data was sealed with another key or entropy, or is damaged";
      case ProtectErr::CryptoFailed: return "The cipher failed";
    }
    // Reached for numbers outside the enumeration, which an error code can still carry.
    return "Data protection error";
  }
};

// Cannot be copied, so the destructor wipes the one place a key lives in; functions fill a
// caller's Key by reference instead of returning one.
struct Key {
  std::array<unsigned char, kKeyBytes> bytes{};
  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* p) const noexcept { EVP_CIPHER_CTX_free(p); }
};
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

const unsigned char* Bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}
// Chosen for a non-const string, so the cipher can write straight into its buffer. The string must
// already have its final size, as writing through the pointer does not grow it.
unsigned char* Bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

// Syncs the folder entry itself, without which a new name may be lost in a crash although the
// file's bytes were synced. Best effort: failures are ignored.
void SyncFolder(const fs::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  UniqueFd owned(fd);
  (void)::fsync(fd);
}

// Reads an existing key file: it must hold exactly the key's bytes.
error_code ReadKey(const fs::path& key_file, Key& key) {
  auto fd = OpenFile(key_file, OpenMode::Read);
  if (!fd) return fd.error();
  auto size = FileSize(*fd);
  if (!size) return size.error();
  if (*size != kKeyBytes) return ProtectErr::BadKeyFile;
  auto data = ReadAt(*fd, 0, kKeyBytes);
  if (!data) return data.error();
  std::copy(data->begin(), data->end(), key.bytes.begin());
  // The buffer read from the file is a second copy of the key, which Key's destructor does not
  // reach.
  WipeBytes(*data);
  return {};
}

// Makes the key file unless one exists. Losing the race to another creator is success: the
// caller then reads the winner's key.
error_code CreateKey(const fs::path& key_file) {
  const fs::path folder = key_file.parent_path();
  // The key opens every secret: its folder is made for this account alone.
  if (auto made = CreatePrivateDirectory(folder); !made) return made.error();

  // The temporary file sits in the key's own folder because neither a hard link nor a rename can
  // cross file systems. mkostemp replaces the X's in place, so `temp` then holds the real name for
  // the later link and unlink.
  std::string temp = (folder / ("." + key_file.filename().string() + ".tmp-XXXXXX")).string();
  int raw = ::mkostemp(temp.data(), O_CLOEXEC);  // mode 0600 whatever the umask
  if (raw < 0) return Errno();
  UniqueFd fd(raw);
  // Common exit for failures once the temporary file exists: closes it, removes it and passes the
  // error on. The error is captured as an argument before unlink can change errno.
  auto discard = [&](error_code ec) {
    fd = UniqueFd();
    ::unlink(temp.c_str());
    return ec;
  };

  Key key;
  if (RAND_bytes(key.bytes.data(), static_cast<int>(key.bytes.size())) != 1)
    return discard(ProtectErr::CryptoFailed);
  if (auto r = WriteAll(fd, {reinterpret_cast<const char*>(key.bytes.data()), kKeyBytes}); !r)
    return discard(r.error());
  if (auto r = Sync(fd); !r) return discard(r.error());
  // Closed explicitly so that an error reported by close stops the key from getting its name.
  if (auto ec = fd.Close()) return discard(ec);

  // link() never replaces an existing name; file systems without hard links get the same
  // guarantee from renameat2(RENAME_NOREPLACE).
  if (::link(temp.c_str(), key_file.c_str()) != 0 && errno != EEXIST) {
    // Kept because renameat2 overwrites errno; when both ways fail, the caller gets the error of
    // link.
    const int link_errno = errno;
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, key_file.c_str(), RENAME_NOREPLACE) != 0 &&
        errno != EEXIST)
      return discard(Errno(link_errno));
  }
  ::unlink(temp.c_str());
  SyncFolder(folder);
  return {};
}

// Only a missing file leads to creation; a damaged or unreadable one is returned as an error and
// left alone. After CreateKey the file is read back rather than using the key just made, since
// another creator's key may have won.
error_code LoadKey(const fs::path& key_file, bool create, Key& key) {
  if (key_file.empty()) return ProtectErr::NoKeyFolder;
  error_code ec = ReadKey(key_file, key);
  if (ec != boost::system::errc::no_such_file_or_directory || !create) return ec;
  if (ec = CreateKey(key_file); ec) return ec;
  return ReadKey(key_file, key);
}

boost::system::result<std::string> Seal(const Key& key, std::string_view plaintext,
                                        std::string_view entropy) {
  // Keeps the whole blob within INT_MAX, the limit Open applies, and makes the casts to int below
  // lossless.
  if (plaintext.size() > INT_MAX - kBlobOverhead || entropy.size() > INT_MAX)
    return make_error_code(boost::system::errc::value_too_large);
  std::string blob(kBlobOverhead + plaintext.size(), '\0');
  unsigned char* out = Bytes(blob);
  out[0] = kBlobVersion;
  unsigned char* nonce = out + 1;
  unsigned char* cipher = nonce + kNonceBytes;
  unsigned char* tag = cipher + plaintext.size();
  // A fresh nonce for each blob: repeating one under the same key breaks GCM's secrecy and its
  // authentication. Sealing the same text twice therefore gives different blobs.
  if (RAND_bytes(nonce, kNonceBytes) != 1) return ProtectErr::CryptoFailed;

  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  // The order is fixed by GCM: entropy first, as additional data (null output), then the
  // plaintext, and the tag only after the final step. Entropy is authenticated but not stored in
  // the blob, so the caller must supply the same bytes to open it.
  if (!ctx ||
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes.data(), nonce) != 1 ||
      (!entropy.empty() &&
       EVP_EncryptUpdate(ctx.get(), nullptr, &len, Bytes(entropy),
                         static_cast<int>(entropy.size())) != 1) ||
      EVP_EncryptUpdate(ctx.get(), cipher, &len, Bytes(plaintext),
                        static_cast<int>(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), cipher + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, tag) != 1)
    return ProtectErr::CryptoFailed;
  return blob;
}

boost::system::result<std::string> Open(const Key& key, std::string_view blob,
                                        std::string_view entropy) {
  // The size check also keeps the subtraction below from wrapping: the shortest blob, 29 bytes,
  // has 0 bytes of ciphertext.
  if (blob.size() < kBlobOverhead || static_cast<unsigned char>(blob[0]) != kBlobVersion)
    return ProtectErr::BadBlob;
  if (blob.size() > INT_MAX || entropy.size() > INT_MAX)
    return make_error_code(boost::system::errc::value_too_large);
  const unsigned char* nonce = Bytes(blob) + 1;
  const unsigned char* cipher = nonce + kNonceBytes;
  const std::size_t cipher_len = blob.size() - kBlobOverhead;
  // The tag is set through a non-const pointer; copy it rather than cast away const.
  std::array<unsigned char, kTagBytes> tag;
  std::copy_n(cipher + cipher_len, kTagBytes, tag.begin());

  std::string plaintext(cipher_len, '\0');
  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  if (!ctx ||
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes.data(), nonce) != 1 ||
      (!entropy.empty() &&
       EVP_DecryptUpdate(ctx.get(), nullptr, &len, Bytes(entropy),
                         static_cast<int>(entropy.size())) != 1) ||
      EVP_DecryptUpdate(ctx.get(), Bytes(plaintext), &len, cipher,
                        static_cast<int>(cipher_len)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) != 1) {
    // The buffer may already hold decrypted bytes, so it is wiped on failure.
    WipeBytes(plaintext);
    return ProtectErr::CryptoFailed;
  }
  // Nothing decrypted counts until the tag matches: without that the bytes are not ours.
  if (EVP_DecryptFinal_ex(ctx.get(), Bytes(plaintext) + len, &len) != 1) {
    WipeBytes(plaintext);
    return ProtectErr::NotAuthentic;
  }
  return plaintext;
}

}  // namespace

const boost::system::error_category& ProtectErrCat() noexcept {
  // One shared object, because error categories without an id are compared by address.
  static const ProtectErrCatImpl cat;
  return cat;
}

// An unknown base folder gives an empty path, which LoadKey reports as NoKeyFolder, instead of a
// relative path under the current folder.
fs::path ProtectKeyFile(ProtectScope scope) {
  switch (scope) {
    case ProtectScope::LocalMachine: {
      fs::path base = CommonAppDataDir();
      return base.empty() ? fs::path{} : base / "Brindle7" / "secrets" / "machine.key";
    }
    case ProtectScope::CurrentUser: {
      fs::path base = RoamingAppDataDir();
      return base.empty() ? fs::path{} : base / "Brindle7" / "user.key";
    }
  }
  return {};
}

boost::system::result<std::string> ProtectWithKeyFile(const fs::path& key_file,
                                                      std::string_view plaintext,
                                                      std::string_view entropy) {
  Key key;
  if (error_code ec = LoadKey(key_file, true, key)) return ec;
  return Seal(key, plaintext, entropy);
}

boost::system::result<std::string> UnprotectWithKeyFile(const fs::path& key_file,
                                                        std::string_view blob,
                                                        std::string_view entropy) {
  // Checked before the key is loaded, so malformed data is reported as BadBlob even when there is
  // no key file.
  if (blob.size() < kBlobOverhead || static_cast<unsigned char>(blob[0]) != kBlobVersion)
    return ProtectErr::BadBlob;
  Key key;
  // Never creates a key here: a new one could not open an existing blob, so a missing file is
  // returned as the error.
  if (error_code ec = LoadKey(key_file, false, key)) return ec;
  return Open(key, blob, entropy);
}

boost::system::result<std::string> ProtectData(ProtectScope scope, std::string_view plaintext,
                                               std::string_view entropy) {
  return ProtectWithKeyFile(ProtectKeyFile(scope), plaintext, entropy);
}

boost::system::result<std::string> UnprotectData(ProtectScope scope, std::string_view blob,
                                                 std::string_view entropy) {
  return UnprotectWithKeyFile(ProtectKeyFile(scope), blob, entropy);
}

void WipeBytes(std::string& bytes) noexcept {
  // OPENSSL_cleanse is not optimised away as a plain memset before release may be. It covers
  // size() bytes and leaves the string's length as it was.
  if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
}

}  // namespace platform
