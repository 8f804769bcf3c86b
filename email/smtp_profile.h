#pragma once
// SmtpProfile: one e-mail account of the server configuration ("/email_accounts"), found by its
// name. The password may hold secret references; it is kept and compared as configured and
// expanded only when it is used.

#include <cstdint>
#include <string>

struct SmtpProfile {
  std::string name;
  std::string server;    // SMTP host name or address
  std::string login;     // empty: no authentication
  std::string password;
  std::string from;      // "Name <address>" or a bare address
  std::int64_t timeout = 10000;  // milliseconds
  std::uint16_t port = 587;
  bool starttls = true;
  bool secure = true;
  // With TLS: check the server's certificate chain against the system trust and its name
  // against `server`. False accepts any certificate (the sender warns).
  bool verify_peer = true;

  bool operator==(const SmtpProfile&) const = default;
};
