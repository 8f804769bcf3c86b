#pragma once
// What the console offers when it makes a certificate: random key passwords, the computer's
// names and the machine's addresses as proposals for the common name and the alternative names.
// The two candidate lists are built once per process, on first use (thread-safe), and never
// change afterwards; anything else has no state. Any thread.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace core {

// The 57 characters a generated password is made of: no I, O, l, 0 or 1.
inline constexpr std::string_view kPasswordAlphabet =
    "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
inline constexpr std::size_t kGeneratedPasswordLength = 12;

// Fills the buffer with random bytes; 1 on success (OpenSSL's RAND_bytes contract).
using RandomBytesFn = std::function<int(unsigned char* buffer, int size)>;

// 12 characters of kPasswordAlphabet, each equally likely (bytes of 228 and more are drawn
// again). Throws std::runtime_error "Failed to generate a random password." when the random
// source fails. Without `random_bytes`, OpenSSL's generator.
std::string GenerateRandomPassword(const RandomBytesFn& random_bytes = {});

// The names of this computer the way the operating system gives them.
enum class ComputerNameFormat {
  NetBios,            // the host name's first label, at most 15 characters
  DnsHostname,        // the host name's first label
  DnsFullyQualified,  // the canonical name of the host (getaddrinfo), else the host name
  DnsDomain,          // what follows the first "." of the fully qualified name
};

// The name of that format; empty when the system has none.
std::string GetComputerName(ComputerNameFormat format);

// Appends `name` unless it is empty or already listed, compared without regard to ASCII case.
void AddUniqueName(std::vector<std::string>& list, std::string_view name);
// AddUniqueName of the computer's name of that format.
void AddComputerName(std::vector<std::string>& list, ComputerNameFormat format);

// The host-name candidates: NetBIOS name, DNS host name, fully qualified name, domain, then
// "localhost", each once.
const std::vector<std::string>& GetHostNameCandidates();
// The machine's addresses as EnumLocalAddresses gives them (loopback included).
const std::vector<std::string>& GetLocalAddressCandidates();

// The fully qualified name, else the DNS host name, else the NetBIOS name, else empty.
std::string DefaultCommonName();

}  // namespace core
