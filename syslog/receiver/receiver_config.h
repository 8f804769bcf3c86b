#pragma once
// The `/network` section of collector.config.json: one entry per listener.

#include <cstdint>
#include <string>
#include <vector>

namespace syslog {

struct IntfConfig {
  std::string addr;                          // IP literal to bind; empty until configured
  std::uint16_t port = 514;
  std::uint16_t max_msg_len = 10000;         // bytes, 3..65515
  std::uint16_t max_session_history = 1000;  // entries, not 0
  std::uint32_t socket_buffer_size = 2000000;  // bytes, below 268435456; 0 keeps the system's

  bool operator==(const IntfConfig&) const = default;
};

struct StreamIntfConfig : IntfConfig {
  std::uint32_t disconnect_inactive_sec = 0;  // 0: never for inactivity
  std::uint16_t max_concurrent_sessions = 1000;  // 1..59999
  bool disconnect_oldest = true;
  bool detect_octet_count = true;
  bool separate_by_cr_lf = true;

  bool operator==(const StreamIntfConfig&) const = default;
};

struct TlsOptions {
  std::int32_t min_protocol = 3;  // 0 none, 1 TLS 1.0, 2 TLS 1.1, 3 TLS 1.2, 4 TLS 1.3
  bool default_workarounds = true;
  std::string certificate;      // name in the certificate store
  std::string private_key_pwd;  // "%name%" refers to a stored secret
  std::int32_t client_auth = 0;  // 0 none, 1 ask, 2 require
  bool allow_self_signed = false;
  std::string ca_certificate;   // name in the store's "ca" folder
  bool match_client_ip_san = false;
  bool match_client_name = false;
  std::int64_t refresh_interval = 5;  // seconds, allow-list reload period
  std::int64_t timeout = 2000;        // milliseconds, handshake limit

  bool operator==(const TlsOptions&) const = default;
  // True when an option the listener's TLS context is built from differs; refresh_interval and
  // timeout change in place and do not count.
  bool DiffersForContext(const TlsOptions& o) const {
    return min_protocol != o.min_protocol || default_workarounds != o.default_workarounds ||
           certificate != o.certificate || private_key_pwd != o.private_key_pwd ||
           client_auth != o.client_auth || allow_self_signed != o.allow_self_signed ||
           ca_certificate != o.ca_certificate || match_client_ip_san != o.match_client_ip_san ||
           match_client_name != o.match_client_name;
  }
};

struct UdpIntfConfig : IntfConfig {
  bool operator==(const UdpIntfConfig&) const = default;
};
struct TcpIntfConfig : StreamIntfConfig {
  bool operator==(const TcpIntfConfig&) const = default;
};
struct TlsIntfConfig : StreamIntfConfig {
  TlsOptions tls;

  bool operator==(const TlsIntfConfig&) const = default;
};

struct SyslogReceiverConfig {
  std::vector<UdpIntfConfig> udp;
  std::vector<TcpIntfConfig> tcp;
  std::vector<TlsIntfConfig> tls;
  std::uint32_t bind_retry_interval = 5;  // seconds; copied from `/collector`, not a `/network` key

  bool operator==(const SyslogReceiverConfig&) const = default;
};

}  // namespace syslog
