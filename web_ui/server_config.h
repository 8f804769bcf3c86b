#pragma once
// The web server's settings: the "/ui" section of server.config.json.

#include <cstdint>
#include <string>

#include <boost/json/fwd.hpp>

namespace ui {

struct TlsConfig {
  std::int32_t version = 12;    // 12: TLS 1.2 only, 13: TLS 1.3 only
  std::string certificate;      // a name in the certificate store, not a path
  std::string private_key_pwd;  // may hold "%name%" secret references
  std::int64_t timeout = 5000;  // milliseconds per TLS connection operation; below 1 means 5000

  bool operator==(const TlsConfig&) const = default;
};

struct ServerConfig {
  bool active = false;
  std::uint16_t port = 8005;
  bool https = false;
  std::string local_ip = "0.0.0.0";  // empty: every IPv4 address
  std::uint8_t thread_number = 4;    // 1..10
  std::int64_t timeout = 5000;       // milliseconds per plain connection operation, 100..30000
  std::string agent_name;            // stored and compared only; replies carry the built-in agent
  TlsConfig tls_config;

  bool operator==(const ServerConfig&) const = default;
};

// The readers never fail: a section that is not an object gives the defaults, and a value that
// does not qualify keeps its member's default (the exceptions: a missing or non-text
// `agent_name`, `certificate` or `private_key_pwd` is empty, and a missing or non-integral
// `tls_config.timeout` is 0). `port` is taken only from a JSON integer, as its low 16 bits.
// "Integral" is an integer that fits 64 signed bits, or a floating-point number with exactly
// such a value.
TlsConfig tag_invoke(boost::json::value_to_tag<TlsConfig>, const boost::json::value& jv);
ServerConfig tag_invoke(boost::json::value_to_tag<ServerConfig>, const boost::json::value& jv);

// Writers, in the readers' order: "version", "certificate", "private_key_pwd", "timeout"; and
// "active", "port", "https", "local_ip", "thread_number", "timeout", "agent_name", "tls_config".
// Passwords are written as held.
void tag_invoke(boost::json::value_from_tag, boost::json::value& jv, const TlsConfig& c);
void tag_invoke(boost::json::value_from_tag, boost::json::value& jv, const ServerConfig& c);

}  // namespace ui
