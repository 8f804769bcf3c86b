/*
 * Draws random key passwords and gathers this machine's names and addresses as proposals for a
 * certificate. HostName asks the system, FirstLabel and FullyQualifiedName derive from its answer,
 * and GetComputerName picks among them by format for the candidate list and DefaultCommonName. A
 * name that cannot be found travels as an empty string, which AddUniqueName drops, so a failed
 * lookup shortens the list. A failing random source throws instead.
 */
#include "Manager/common/cert_candidates.h"

#include <netdb.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <stdexcept>

#include <openssl/rand.h>

#include "Manager/common/console_files.h"

namespace core {
namespace {

// The largest multiple of the alphabet's size a byte can hold: bytes from here on would make
// the first characters likelier than the rest.
constexpr unsigned kUnbiasedLimit = 256 / kPasswordAlphabet.size() * kPasswordAlphabet.size();

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

std::string HostName() {
  char buffer[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buffer, sizeof buffer) != 0) return {};
  // gethostname may leave a truncated name without a terminator, so the last byte is set by hand.
  buffer[HOST_NAME_MAX] = '\0';
  return buffer;
}

std::string FirstLabel(const std::string& name) { return name.substr(0, name.find('.')); }

std::string FullyQualifiedName() {
  const std::string host = HostName();
  if (host.empty()) return {};
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_flags = AI_CANONNAME;
  addrinfo* found = nullptr;
  // Without a resolver answer the plain host name stands in for the full one.
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return host;
  // Frees the result list on every way out, also when building the string throws.
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(found, &::freeaddrinfo);
  // With AI_CANONNAME the first entry of the list carries the name, so the others need no look.
  const char* canonical = found->ai_canonname;
  return canonical != nullptr && *canonical != '\0' ? std::string(canonical) : host;
}

}  // namespace

std::string GenerateRandomPassword(const RandomBytesFn& random_bytes) {
  std::string password;
  password.reserve(kGeneratedPasswordLength);
  while (password.size() < kGeneratedPasswordLength) {
    unsigned char byte = 0;
    const int drawn = random_bytes ? random_bytes(&byte, 1) : RAND_bytes(&byte, 1);
    if (drawn != 1) throw std::runtime_error("Failed to generate a random password.");
    // The limit is 4 * 57 = 228. Byte 227 gives index 56, the final "9"; byte 228 would give index
    // 0 a fifth chance, so it is drawn again.
    if (byte >= kUnbiasedLimit) continue;
    password += kPasswordAlphabet[byte % kPasswordAlphabet.size()];
  }
  return password;
}

std::string GetComputerName(ComputerNameFormat format) {
  switch (format) {
    // "reception-desk-04.example.org" becomes "reception-desk-04", then "reception-desk-" at 15
    // characters.
    case ComputerNameFormat::NetBios: return FirstLabel(HostName()).substr(0, 15);
    case ComputerNameFormat::DnsHostname: return FirstLabel(HostName());
    case ComputerNameFormat::DnsFullyQualified: return FullyQualifiedName();
    case ComputerNameFormat::DnsDomain: {
      // "pc1.example.org" gives "example.org"; a name without a dot has no domain.
      const std::string full = FullyQualifiedName();
      const std::size_t dot = full.find('.');
      return dot == std::string::npos ? std::string() : full.substr(dot + 1);
    }
  }
  return {};
}

void AddUniqueName(std::vector<std::string>& list, std::string_view name) {
  if (name.empty()) return;
  // The first spelling wins: after "PC1", a later "pc1" is dropped.
  for (const std::string& listed : list)
    if (EqualsIgnoringCase(listed, name)) return;
  list.emplace_back(name);
}

void AddComputerName(std::vector<std::string>& list, ComputerNameFormat format) {
  AddUniqueName(list, GetComputerName(format));
}

const std::vector<std::string>& GetHostNameCandidates() {
  // The names are asked for once, so a host renamed while the program runs keeps its old entries
  // here. A short host name gives the same text for the first two formats and is listed once.
  static const std::vector<std::string> candidates = [] {
    std::vector<std::string> list;
    AddComputerName(list, ComputerNameFormat::NetBios);
    AddComputerName(list, ComputerNameFormat::DnsHostname);
    AddComputerName(list, ComputerNameFormat::DnsFullyQualified);
    AddComputerName(list, ComputerNameFormat::DnsDomain);
    AddUniqueName(list, "localhost");
    return list;
  }();
  return candidates;
}

const std::vector<std::string>& GetLocalAddressCandidates() {
  static const std::vector<std::string> candidates = EnumLocalAddresses();
  return candidates;
}

std::string DefaultCommonName() {
  for (ComputerNameFormat format : {ComputerNameFormat::DnsFullyQualified,
                                    ComputerNameFormat::DnsHostname, ComputerNameFormat::NetBios}) {
    std::string name = GetComputerName(format);
    if (!name.empty()) return name;
  }
  return {};
}

}  // namespace core
