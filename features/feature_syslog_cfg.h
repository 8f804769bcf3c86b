#pragma once
// feature::SyslogExporterCfg: the "exp" section of a syslog forwarding feature ("FS"), with its
// TLS client settings feature::TlsClientCfg, and feature::SyslogCfg, the whole forwarding
// feature document as the console edits it.

#include <cstdint>
#include <string>
#include <vector>

#include "features/feature_cfg.h"
#include "features/feature_forwarder_cfg.h"
#include "features/multipart_formatter.h"

namespace feature {

enum class SyslogProtocol : std::int32_t { Udp = 1, Tcp = 2, Tls = 3 };

struct TlsClientCfg {
  std::int32_t version = 12;        // 10 TLS 1.0 ... 13 TLS 1.3: exactly that one version
  bool default_workarounds = true;  // the TLS library's interoperability workarounds
  bool verify_peer = false;         // check the server's chain and name
  std::string ca_certificate;       // CA file of the certificate store added to the trust
  std::string certificate;          // client certificate (and its key) of the certificate store
  std::string private_key_pwd;      // may hold secret references ("%name%")
  std::int64_t timeout = 2000;      // ms: connect, handshake, shutdown, writes; below 1: 2000

  friend bool operator==(const TlsClientCfg&, const TlsClientCfg&) = default;
};

struct SyslogExporterCfg {
  // 0: the configured formatters; 1: RFC 5424; 2: RFC 5424 with the originator's address;
  // 3: priority and raw text.
  std::int32_t format_type = 3;
  std::vector<FmtPart> formatters;
  SyslogProtocol protocol = SyslogProtocol::Udp;
  std::uint16_t port = 514;
  std::string server;       // host name or IP address literal
  std::string local_ip;     // address to bind to; empty: no bind
  bool octet_count = true;  // TCP and TLS framing: length prefix, else the separator
  std::string separator;    // trailer without octet counting; empty: one NUL byte
  TlsClientCfg tls;

  friend bool operator==(const SyslogExporterCfg&, const SyslogExporterCfg&) = default;
};

// A whole syslog forwarding feature document as the console edits it.
struct SyslogCfg {
  Cfg cfg;
  ForwarderCfg fwd;
  SyslogExporterCfg exp;

  friend bool operator==(const SyslogCfg&, const SyslogCfg&) = default;
};

}  // namespace feature
