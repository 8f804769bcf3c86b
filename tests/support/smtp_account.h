#pragma once
// An e-mail account for the test SMTP server (tests/support/smtp_sink.h) on this machine.

#include <cstdint>

#include "email/smtp_profile.h"

namespace brd_test {

// "relay": plain SMTP to 127.0.0.1:`port`, no TLS, no login, from brindle@example.com.
inline SmtpProfile SinkAccount(std::uint16_t port) {
  SmtpProfile account;
  account.name = "relay";
  account.server = "127.0.0.1";
  account.port = port;
  account.from = "brindle@example.com";
  account.starttls = false;
  account.secure = false;
  account.timeout = 10000;
  return account;
}

}  // namespace brd_test
