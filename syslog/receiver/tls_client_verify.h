#pragma once
// The client allow-lists of a TLS listener, kept in its folder of "tls-clients":
// "fingerprints-allowed.txt" / "fingerprints-known.txt" admit self-signed client certificates by
// digest, "names-allowed.txt" / "names-known.txt" admit CA-signed ones by name. Administrators
// edit the allowed files; the collector only appends refused clients to the known files, so
// that a line can be copied from one to the other.
// Invariants: (1) every operation of a list runs under its own mutex; (2) what a client's
// certificate puts into a known file is stripped of control characters and "#", cut to
// kMaxKnownNameBytes, and a known file never grows past kMaxKnownFileBytes: peers must not be
// able to add lines of their choosing or fill the disk.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address.hpp>
#include <openssl/types.h>

#include "syslog/receiver/data_file.h"

namespace syslog {

using Sha1Digest = std::array<std::uint8_t, 20>;
using Sha256Digest = std::array<std::uint8_t, 32>;

inline constexpr std::uintmax_t kMaxKnownFileBytes = 1048576;
inline constexpr std::size_t kMaxKnownNameBytes = 256;

// Upper-case hex pairs joined by ':' ("AB:01:...").
std::string DigestHex(const std::uint8_t* data, std::size_t size);

// The first common name of the certificate's subject as UTF-8; empty when there is none.
std::string GetSubjectCommonName(X509* certificate);
// The DNS names of the subject-alternative-name extension as UTF-8, in the extension's order.
std::vector<std::string> GetSubjectDnsNames(X509* certificate);
// A certificate name as it may appear in a known file (see the invariants); empty when
// nothing printable is left.
std::string SanitizeKnownName(std::string_view name);

// What both lists share: the allowed file an administrator edits and the known file beside
// it, both in the listener's folder, their parsed lines and the one mutex over all of it.
// Entry is the parsed form of a line of either file; instantiated for the two lists below.
template <class Entry>
class AllowListFile : public hvxcpp::DataFile {
 public:
  // Sets up the files in the listener's folder (created when missing, with an empty allowed
  // file), loads the allowed list and the known list. Failures are logged; the list then stays
  // empty and refuses everyone.
  void Init(std::string_view address, std::uint16_t port, std::chrono::seconds refresh_interval);
  void Open(const std::filesystem::path& path, std::chrono::seconds refresh_interval) override;
  std::size_t Count() const override { return allowed_.size(); }
  void Clear() override { allowed_.clear(); }
  bool ParseLine(std::string_view line) override;

 protected:
  using ParseFn = std::optional<Entry> (*)(std::string_view normalised_line);

  AllowListFile(std::string owner, std::string content, ParseFn parse, const char* allowed_name,
                const char* known_name);
  ~AllowListFile() = default;  // objects are destroyed as their own type

  void LoadKnown();

  std::mutex mutex_;
  std::vector<Entry> allowed_;
  std::vector<Entry> known_;
  std::filesystem::path allowed_path_;
  std::filesystem::path known_path_;

 private:
  const ParseFn parse_;
  const char* const allowed_name_;
  const char* const known_name_;
};

struct FingerprintEntry {
  bool sha256 = false;
  std::vector<std::uint8_t> digest;
  std::optional<boost::asio::ip::address> address;  // none: any address
  std::string hex;
  std::string line;
};

extern template class AllowListFile<FingerprintEntry>;

class FingerprintsFile final : public AllowListFile<FingerprintEntry> {
 public:
  using Entry = FingerprintEntry;

  explicit FingerprintsFile(std::string owner);

  // True when an allowed line matches a digest (and the client's address, when it names one);
  // otherwise records the client in the known file (once per address and SHA-256 digest) and
  // gives false. Refreshes the allowed list first when due. Any thread.
  bool IsAllowed(const boost::asio::ip::address& client, const std::optional<Sha1Digest>& sha1,
                 const std::optional<Sha256Digest>& sha256);

  // One line of either file, parsed; nothing when it is invalid.
  static std::optional<Entry> Parse(std::string_view normalised_line);

 private:
  void RecordUnknown(const boost::asio::ip::address& client, const Sha256Digest& sha256);
};

struct IdentityEntry {
  bool dns = false;  // else "cn"
  std::string name;
  std::optional<boost::asio::ip::address> address;
  std::string line;
};

extern template class AllowListFile<IdentityEntry>;

class IdentityFile final : public AllowListFile<IdentityEntry> {
 public:
  using Entry = IdentityEntry;

  explicit IdentityFile(std::string owner);

  // True when an allowed line matches the common name (exactly) or one of the DNS names
  // (ignoring ASCII case), and the client's address when it names one. Otherwise records the
  // DNS names, or the common name when there are none, in the known file and gives false.
  // False before Init. Any thread.
  bool Check(const boost::asio::ip::address& client, const std::string& common_name,
             const std::vector<std::string>& dns_names);

  static std::optional<Entry> Parse(std::string_view normalised_line);

 private:
  void RecordUnknown(const boost::asio::ip::address& client, bool dns, std::string_view name);
};

}  // namespace syslog
