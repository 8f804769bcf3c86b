#pragma once
// The rules of the collector's Network page, kept apart from its window (Manager/app/
// sets_network.h) so they are tested without a display: listener captions, the checks that
// keep a field's previous value on save, the inactive-timeout text, the allowed-count text,
// which TLS rows show for the client-certificate settings, and the save of the whole listener
// list (kind taken from the listener object itself, UDP, TCP, TLS order, the shared TCP/TLS
// address warning and the once-per-save certificate offer). UI thread only.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "syslog/receiver/receiver_config.h"

namespace sets {

enum class ListenerKind { Udp, Tcp, Tls };

// "UDP", "TCP" or "TLS".
const char* ListenerTypeText(ListenerKind kind);

// "Interface: <type>/<address>/<port>".
std::string InterfaceCaption(std::string_view type, std::string_view address, std::int32_t port);

// What the common rows of a listener hold, as the user left them.
struct InterfaceValues {
  std::string addr;  // UTF-8
  std::int32_t port = 0;
  std::int32_t max_msg_len = 0;
  std::int32_t socket_buffer_size = 0;
};

// The rows TCP and TLS listeners add.
struct StreamValues {
  std::int32_t max_concurrent_sessions = 0;
  std::int32_t disconnect_oldest = 0;   // 1 = yes
  std::int32_t detect_octet_count = 0;  // 1 = yes
  std::int32_t separate_by_cr_lf = 0;   // 1 = yes
  std::int32_t disconnect_inactive_sec = 0;
};

// The TLS options rows.
struct TlsValues {
  std::int32_t min_protocol = 0;
  std::string certificate;      // UTF-8
  std::string private_key_pwd;  // UTF-8
  std::int32_t client_auth = 0;
  std::int32_t allow_self_signed = 0;    // 1 = yes
  std::int32_t match_client_ip_san = 0;  // 1 = yes
  std::int32_t match_client_name = 0;    // 1 = yes
  std::string ca_certificate;            // UTF-8
};

// An address text a listener may take: not empty, only hexadecimal digits, "." and ":".
bool IsListenAddressText(std::string_view text);

// Writes the values into `record`; a value that fails its check leaves that field as it was
// (address: IsListenAddressText; port: not 0; length: 3 to 65515; socket buffer: below
// 268435456; connections: 1 to 59999). Fields without a row stay as they are.
void ApplyInterfaceValues(const InterfaceValues& values, syslog::IntfConfig& record);
void ApplyStreamValues(const StreamValues& values, syslog::StreamIntfConfig& record);
// min_protocol and client_auth are written as held; default_workarounds, refresh_interval and
// timeout stay as they are.
void ApplyTlsValues(const TlsValues& values, syslog::TlsOptions& options);

InterfaceValues InterfaceValuesOf(const syslog::IntfConfig& record);
StreamValues StreamValuesOf(const syslog::StreamIntfConfig& record);
TlsValues TlsValuesOf(const syslog::TlsOptions& options);

// The inactive-timeout row's text: "Disabled", "1 second", "<n> seconds".
std::string TimeoutDisplayText(std::int32_t seconds);

// "<n> allowed".
std::string FormatAllowedCount(std::int32_t count);

// The default records of listeners added on the page.
syslog::UdpIntfConfig DefaultUdpListener();
syslog::TcpIntfConfig DefaultTcpListener();
syslog::TlsIntfConfig DefaultTlsListener();

// Which TLS rows show for the client-certificate settings.
struct TlsVisibility {
  bool self_signed = false;   // "Allow self-signed certificates"
  bool fingerprints = false;  // "Certificate fingerprints" (its count is read when shown)
  bool ca = false;            // "Certificate Authority (CA)"
  bool by_ip = false;         // "Allow clients by IP"
  bool by_name = false;       // "Allow clients by name"
  bool names_count = false;   // the names count is read (else shown as 0)
  bool names_browse = false;  // the by-name row has its browse button
};
TlsVisibility ComputeTlsVisibility(std::int32_t client_auth, std::int32_t allow_self_signed,
                                   std::string_view ca_name, std::int32_t match_client_name);

// A listener of the page as the save sees it. The kind is the listener object's own, never
// read from its caption.
class INetworkListener {
 public:
  virtual ~INetworkListener() = default;
  virtual ListenerKind Kind() const = 0;
  // The record with the rows' values applied (and kept by the listener); only the one of its
  // kind is called.
  virtual syslog::UdpIntfConfig TakeUdp() { return {}; }
  virtual syslog::TcpIntfConfig TakeTcp() { return {}; }
  virtual syslog::TlsIntfConfig TakeTls() { return {}; }
  // Puts a generated certificate into a TLS listener (with its key password).
  virtual void SetCertificate(const std::string& name) { (void)name; }
};

struct NetworkSaveOutcome {
  syslog::SyslogReceiverConfig config;
  bool duplicate = false;  // TCP or TLS listeners share an address and port (only validating)
};

// The save of the page: every listener in order into its list. Validating, the first TLS
// listener without a certificate calls `offer_certificate` (ask, and generate on Yes; it
// returns the new name, or empty for No or a failure); a name it gives goes into that listener
// and every later one without a certificate, and it is never called twice in one save.
NetworkSaveOutcome SaveNetworkListeners(const std::vector<INetworkListener*>& listeners,
                                        bool validate,
                                        const std::function<std::string()>& offer_certificate);

}  // namespace sets
