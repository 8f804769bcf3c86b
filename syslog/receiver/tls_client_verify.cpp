/*
 * Decides whether a TLS client is admitted, by certificate digest or by name, against an
 * allow-list read from a text file, and notes refused clients in a second file. Init prepares the
 * folder and loads both lists; a lookup then takes the mutex, refreshes the allowed entries, scans
 * them and, when none matches, tries to record the client. Both files of a list go through the
 * same Parse, so a recorded line has the form an administrator's line needs. Known entries in
 * memory only prevent repeated lines; they never admit anyone.
 */
#include "syslog/receiver/tls_client_verify.h"

#include <algorithm>
#include <memory>

#include <openssl/asn1.h>
#include <openssl/crypto.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <spdlog/spdlog.h>

#include "core/core_common.h"
#include "core/files.h"
#include "core/text.h"

namespace syslog {
namespace fs = std::filesystem;
namespace ip = boost::asio::ip;

namespace {

constexpr std::string_view kSha1Prefix = "sha1:";
constexpr std::string_view kSha256Prefix = "sha256:";

// IPv4-mapped IPv6 addresses stand for their IPv4 address, in the files and for clients.
ip::address Canonical(const ip::address& address) {
  // Parse and the lookups both convert through here, so a client that reaches a dual-stack socket
  // as a mapped address still equals an IPv4 line in the file.
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    return ip::make_address_v4(ip::v4_mapped, address.to_v6());
  return address;
}

// "*" is any address; anything else must be an IP literal.
bool ParseAddress(std::string_view text, std::optional<ip::address>& out) {
  // An empty optional is the wildcard that AddressMatches accepts for every client.
  if (text == "*") {
    out.reset();
    return true;
  }
  // The error_code overload turns bad text into a false result; the other overload would throw out
  // of the file load.
  boost::system::error_code ec;
  const ip::address address = ip::make_address(std::string(text), ec);
  if (ec) return false;
  out = Canonical(address);
  return true;
}

// The client must already be canonical, since only the entry's address was converted when its line
// was parsed.
bool AddressMatches(const std::optional<ip::address>& entry, const ip::address& client) {
  // IPv4 and IPv6 never compare equal; IPv6 compares bytes and scope.
  return !entry || *entry == client;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "AB:CD:..." with exactly `count` pairs.
bool ParseHexPairs(std::string_view text, std::size_t count, std::vector<std::uint8_t>& out) {
  // Each pair takes three characters except the last, which has no colon: 20 pairs need 59
  // characters, 32 need 95. The exact length also keeps every index below in range and rejects
  // trailing text.
  if (text.size() != count * 3 - 1) return false;
  out.clear();
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = i * 3;
    const int hi = HexValue(text[at]);
    const int lo = HexValue(text[at + 1]);
    if (hi < 0 || lo < 0) return false;
    // The last pair is exempt: with 32 pairs its separator would be at index 95, one past the end.
    if (i + 1 < count && text[at + 2] != ':') return false;
    out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return true;
}

// The size test must come first, because std::equal with three iterators would read past the end
// of a shorter b.
bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // Folds only A to Z, whatever the locale; the bytes of non-ASCII UTF-8 characters must
           // match exactly.
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
           return lower(x) == lower(y);
         });
}

std::string Asn1ToUtf8(const ASN1_STRING* text) {
  unsigned char* utf8 = nullptr;
  // On success OpenSSL allocates the buffer and we must free it. The string is built from the
  // returned length, so a name with an embedded NUL keeps its full text and does not pass for the
  // part before the NUL.
  const int length = ASN1_STRING_to_UTF8(&utf8, text);
  if (length < 0) return {};
  std::string out(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length));
  OPENSSL_free(utf8);
  return out;
}

// Reads the valid lines of a known file; invalid ones are skipped without a word.
template <class Entry, class ParseFn>
void ReadKnownFile(const fs::path& path, std::vector<Entry>& known, ParseFn parse) {
  // Cleared before the read, so a missing or unreadable file leaves an empty list and not the old
  // entries.
  known.clear();
  // Never waits on a FIFO in the file's place (see DataFile::Load); we never write more than
  // the cap, so no more is read.
  auto text = core::ReadFileData(path, 0, kMaxKnownFileBytes);
  if (!text) return;
  hvxcpp::DataFile::ForEachLine(*text, [&](std::string_view line) {
    const std::string normal = hvxcpp::DataFile::NormaliseLine(line);
    if (normal.empty()) return;
    if (auto entry = parse(normal)) known.push_back(std::move(*entry));
  });
}

// Appends one line, unless the file has reached its cap. Failures are silent: the client is
// refused either way, and a full or unwritable folder must not flood the log.
bool AppendKnownLine(const fs::path& path, const std::string& line) {
  std::error_code ec;
  // A missing file sets ec, and size is then meaningless, so the cap is tested only without an
  // error. The extra 1 is the newline: at 1048500 bytes a line of 75 still fits exactly, one of 76
  // is refused.
  const std::uintmax_t size = fs::file_size(path, ec);
  if (!ec && size + line.size() + 1 > kMaxKnownFileBytes) return false;
  return core::WriteFileData(path, line + '\n', core::WriteMode::Append).has_value();
}

// The list's folder, created when missing, with an empty allowed file. Empty on failure, which
// is logged.
fs::path PrepareFolder(const std::string& owner, std::string_view address, std::uint16_t port,
                       std::string_view allowed_name) {
  auto dir = core::GetTlsClientDir(address, port, true);
  if (!dir) {
    spdlog::error("[Receiver] ({}) Failed to create the folder for {}/{}. Error {}: {}", owner,
                  address, port, dir.error().value(), core::ErrorMessage(dir.error()));
    return {};
  }
  const fs::path allowed = *dir / allowed_name;
  std::error_code ec;
  // When the check itself fails, nothing is created. The result of the creation is ignored too:
  // the folder is still returned and the list simply has no file to load yet.
  if (!fs::exists(allowed, ec) && !ec) {
    // CreateNew: an administrator's file that appears meanwhile is never replaced.
    (void)core::WriteFileData(allowed, "", core::WriteMode::CreateNew);
  }
  return *dir;
}

}  // namespace

// Writes the form that ParseHexPairs reads back: the bytes 10 and 255 become "0A:FF". A size of
// zero gives an empty string.
std::string DigestHex(const std::uint8_t* data, std::size_t size) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(size * 3);
  for (std::size_t i = 0; i < size; ++i) {
    if (i != 0) out += ':';
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 0x0F];
  }
  return out;
}

std::string GetSubjectCommonName(X509* certificate) {
  if (certificate == nullptr) return {};
  const X509_NAME* subject = X509_get_subject_name(certificate);
  if (subject == nullptr) return {};
  // Starting from -1 makes the search begin at the first entry. The subject and its entries belong
  // to the certificate and must not be freed here.
  const int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
  if (index < 0) return {};
  const X509_NAME_ENTRY* entry = X509_NAME_get_entry(subject, index);
  if (entry == nullptr) return {};
  return Asn1ToUtf8(X509_NAME_ENTRY_get_data(entry));
}

std::vector<std::string> GetSubjectDnsNames(X509* certificate) {
  std::vector<std::string> names;
  if (certificate == nullptr) return names;
  using NamesPtr = std::unique_ptr<GENERAL_NAMES, decltype([](GENERAL_NAMES* p) {
                                     GENERAL_NAMES_free(p);
                                   })>;
  // The decoded extension is a new object that we own, hence NamesPtr. Null means it is absent or
  // could not be decoded; the caller then sees no DNS names.
  NamesPtr sans(static_cast<GENERAL_NAMES*>(
      X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr)));
  if (!sans) return names;
  for (int i = 0; i < sk_GENERAL_NAME_num(sans.get()); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(sans.get(), i);
    // The type says which member of the union d is valid, so dNSName may be read only after this
    // test.
    if (name->type != GEN_DNS) continue;
    unsigned char* utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(&utf8, name->d.dNSName);
    if (length < 0) continue;  // not convertible: left out
    names.emplace_back(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length));
    OPENSSL_free(utf8);
  }
  return names;
}

std::string SanitizeKnownName(std::string_view name) {
  std::string out;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    // Line breaks are among the dropped bytes, so a name cannot begin a second line. Bytes from
    // 0x80 up pass, which keeps UTF-8 text whole.
    if (byte < 0x20 || byte == 0x7F || c == '#') continue;
    // Tested only when another byte is to be kept: a name of exactly 256 bytes is not cut, and
    // dropped bytes do not count.
    if (out.size() == kMaxKnownNameBytes) break;
    out += c;
  }
  // A cut may split a UTF-8 sequence: drop its lead and continuation bytes.
  if (name.size() > out.size()) {
    // This also runs when only dropped bytes made the text shorter; a complete last character is
    // then kept.
    std::size_t end = out.size();
    std::size_t start = end;
    while (start > 0 && (static_cast<unsigned char>(out[start - 1]) & 0xC0) == 0x80) --start;
    if (start > 0) {
      const auto lead = static_cast<unsigned char>(out[start - 1]);
      // The lead byte gives the length of its sequence. After 255 ASCII bytes, a two-byte
      // character leaves only its lead 0xC3 at the cut: need is 2, one byte is there, and the text
      // shrinks to 255.
      const std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
      if (need > 1 && end - (start - 1) < need) out.resize(start - 1);
    }
  }
  // Blanks around the name would not survive a reload of the line.
  const std::string normal = hvxcpp::DataFile::NormaliseLine(out);
  return normal;
}

// ---- both lists ------------------------------------------------------------------------

template <class Entry>
AllowListFile<Entry>::AllowListFile(std::string owner, std::string content, ParseFn parse,
                                    const char* allowed_name, const char* known_name)
    : DataFile(std::move(owner), std::move(content)),
      parse_(parse),
      allowed_name_(allowed_name),
      known_name_(known_name) {}

// Must not lock mutex_: Open and Init call into DataFile while holding it, and std::mutex is not
// recursive.
template <class Entry>
bool AllowListFile<Entry>::ParseLine(std::string_view line) {
  auto entry = parse_(line);
  if (!entry) return false;
  allowed_.push_back(std::move(*entry));
  return true;
}

// Sets neither path. Without Init a fingerprint list can match but records nobody, and
// IdentityFile::Check refuses everyone.
template <class Entry>
void AllowListFile<Entry>::Open(const fs::path& path, std::chrono::seconds refresh_interval) {
  std::lock_guard lock(mutex_);
  DataFile::Open(path, refresh_interval);
}

template <class Entry>
void AllowListFile<Entry>::Init(std::string_view address, std::uint16_t port,
                                std::chrono::seconds refresh_interval) {
  std::lock_guard lock(mutex_);
  const fs::path dir = PrepareFolder(Owner(), address, port, allowed_name_);
  // Returns with both paths still unset, which the lookups test for.
  if (dir.empty()) return;
  allowed_path_ = dir / allowed_name_;
  known_path_ = dir / known_name_;
  // Calls the base class directly, because our own Open would lock mutex_ a second time.
  DataFile::Open(allowed_path_, refresh_interval);
  // Clients recorded in an earlier run are loaded, so they are not appended again.
  LoadKnown();
}

template <class Entry>
void AllowListFile<Entry>::LoadKnown() {
  ReadKnownFile(known_path_, known_, parse_);
}

// The header declares these instantiations extern and the member bodies exist only here, so a
// further entry type needs its own line.
template class AllowListFile<FingerprintEntry>;
template class AllowListFile<IdentityEntry>;

// ---- fingerprints ----------------------------------------------------------------------

FingerprintsFile::FingerprintsFile(std::string owner)
    : AllowListFile(std::move(owner), "certificate fingerprint(s)", &Parse,
                    "fingerprints-allowed.txt", "fingerprints-known.txt") {}

// Accepts "sha256:..." or "sha1:..." alone, for any address, or the same after an address and one
// blank. The prefixes must be lower case; the hex digits may be either.
std::optional<FingerprintsFile::Entry> FingerprintsFile::Parse(std::string_view line) {
  Entry entry;
  std::string_view fingerprint = line;
  const bool starts_with_digest =
      line.starts_with(kSha1Prefix) || line.starts_with(kSha256Prefix);
  if (!starts_with_digest) {
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    if (!ParseAddress(line.substr(0, blank), entry.address)) return std::nullopt;
    fingerprint = line.substr(blank + 1);
  }
  if (fingerprint.starts_with(kSha256Prefix)) {
    entry.sha256 = true;
    entry.hex = fingerprint.substr(kSha256Prefix.size());
    if (!ParseHexPairs(entry.hex, 32, entry.digest)) return std::nullopt;
  } else if (fingerprint.starts_with(kSha1Prefix)) {
    entry.hex = fingerprint.substr(kSha1Prefix.size());
    if (!ParseHexPairs(entry.hex, 20, entry.digest)) return std::nullopt;
  } else {
    return std::nullopt;
  }
  entry.line = line;
  return entry;
}

bool FingerprintsFile::IsAllowed(const ip::address& client_address,
                                 const std::optional<Sha1Digest>& sha1,
                                 const std::optional<Sha256Digest>& sha256) {
  const ip::address client = Canonical(client_address);
  std::lock_guard lock(mutex_);
  // Must run under the lock and before the loop, since a reload changes allowed_.
  Refresh();
  for (const Entry& entry : allowed_) {
    if (!AddressMatches(entry.address, client)) continue;
    // Only digests of the same kind are compared, and one the caller did not supply matches
    // nothing.
    if (entry.sha256 && sha256 && std::equal(entry.digest.begin(), entry.digest.end(),
                                             sha256->begin(), sha256->end()))
      return true;
    if (!entry.sha256 && sha1 &&
        std::equal(entry.digest.begin(), entry.digest.end(), sha1->begin(), sha1->end()))
      return true;
  }
  // A client without a SHA-256 digest is refused but leaves no line.
  if (sha256) RecordUnknown(client, *sha256);
  return false;
}

// The caller holds mutex_.
void FingerprintsFile::RecordUnknown(const ip::address& client, const Sha256Digest& sha256) {
  if (known_path_.empty()) return;
  std::error_code ec;
  if (!fs::exists(known_path_, ec)) known_.clear();  // deleted: record everyone again
  for (const Entry& entry : known_) {
    // Only a SHA-256 line with this very address counts as recorded; a "*" or SHA-1 line in the
    // known file does not.
    if (entry.sha256 && entry.address && *entry.address == client &&
        std::equal(entry.digest.begin(), entry.digest.end(), sha256.begin(), sha256.end()))
      return;
  }
  const std::string line =
      client.to_string() + " sha256:" + DigestHex(sha256.data(), sha256.size());
  if (!AppendKnownLine(known_path_, line)) return;
  // Remembered only after the write succeeded, so a failed append is tried again at the client's
  // next refusal.
  if (auto entry = Parse(line)) known_.push_back(std::move(*entry));
}

// ---- names -----------------------------------------------------------------------------

IdentityFile::IdentityFile(std::string owner)
    : AllowListFile(std::move(owner), "client names", &Parse, "names-allowed.txt",
                    "names-known.txt") {}

// Splits at the first two blanks only, so a name may contain blanks. In "* cn Example Client" they
// are at 1 and 4: the kind is the two characters from 2, the name everything from 5.
std::optional<IdentityFile::Entry> IdentityFile::Parse(std::string_view line) {
  Entry entry;
  const std::size_t first = line.find(' ');
  if (first == std::string_view::npos) return std::nullopt;
  if (!ParseAddress(line.substr(0, first), entry.address)) return std::nullopt;
  const std::size_t second = line.find(' ', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const std::string_view kind = line.substr(first + 1, second - first - 1);
  if (EqualsIgnoreAsciiCase(kind, "dns")) {
    entry.dns = true;
  } else if (!EqualsIgnoreAsciiCase(kind, "cn")) {
    return std::nullopt;
  }
  entry.name = line.substr(second + 1);
  // An empty "cn" name would otherwise match every certificate that has no common name, as
  // GetSubjectCommonName gives an empty string for those.
  if (entry.name.empty()) return std::nullopt;
  entry.line = line;
  return entry;
}

bool IdentityFile::Check(const ip::address& client_address, const std::string& common_name,
                         const std::vector<std::string>& dns_names) {
  const ip::address client = Canonical(client_address);
  std::lock_guard lock(mutex_);
  if (allowed_path_.empty()) return false;  // not started
  Refresh();
  for (const Entry& entry : allowed_) {
    if (!AddressMatches(entry.address, client)) continue;
    // Common-name lines are tried even when the certificate has DNS names. A "*" inside a name is
    // plain text here, not a pattern.
    if (!entry.dns && entry.name == common_name) return true;
    if (entry.dns && std::any_of(dns_names.begin(), dns_names.end(), [&](const std::string& n) {
          return EqualsIgnoreAsciiCase(n, entry.name);
        }))
      return true;
  }
  std::error_code ec;
  // A deleted known file starts recording afresh. Done once here, before the loop that may record
  // several names.
  if (!fs::exists(known_path_, ec)) known_.clear();
  if (dns_names.empty()) {
    RecordUnknown(client, false, common_name);
  } else {
    for (const std::string& name : dns_names) RecordUnknown(client, true, name);
  }
  return false;
}

// The caller holds mutex_ and has checked that Init set the paths.
void IdentityFile::RecordUnknown(const ip::address& client, bool dns, std::string_view raw) {
  // Cleaned before the comparison, because the entries in known_ come from cleaned lines; a raw
  // name could differ from its own record and be appended at every attempt.
  const std::string name = SanitizeKnownName(raw);
  if (name.empty()) return;
  for (const Entry& entry : known_) {
    if (entry.dns != dns || !entry.address || *entry.address != client) continue;
    // Compares as Check does, so DNS names that differ only in ASCII case share one line.
    if (dns ? EqualsIgnoreAsciiCase(entry.name, name) : entry.name == name) return;
  }
  const std::string line = client.to_string() + (dns ? " dns " : " cn ") + name;
  if (!AppendKnownLine(known_path_, line)) return;
  if (auto entry = Parse(line)) known_.push_back(std::move(*entry));
}

}  // namespace syslog
