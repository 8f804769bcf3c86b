#pragma once
// feature::SendEmail: one plain-text e-mail through an e-mail account, over SMTP (plain,
// STARTTLS or implicit TLS, AUTH LOGIN when the account has a login). The e-mail exporter, the
// management API's test e-mail and the server's diagnostic log watcher send with it.
//
// Rules: (1) reentrant: each call builds its own message and connection, so any number of
// threads may send at once; (2) it never throws: every failure is an error text; (3) no
// password reaches a log line, an error text or the transcript ("<redacted>" stands for it).

#include <string>
#include <string_view>
#include <vector>

#include "email/smtp_profile.h"

namespace feature {

struct SendEmailResult {
  std::string error_text;  // empty: the server accepted the e-mail
  // When asked for: "C: " for each line sent, "S: " for each line received, "! " for a
  // failure, joined by LF (no LF after the last).
  std::string transcript;
};

// One mailbox of an address text: "Name <address>" gives both (trimmed, quotes of the name
// kept), any other text is a bare address (trimmed).
struct Mailbox {
  std::string name;
  std::string address;
  bool operator==(const Mailbox&) const = default;
};
Mailbox ParseMailbox(std::string_view text);

// The mailboxes of a recipients text: parts separated by "," or ";" outside quoted display
// names, trimmed; empty parts and parts without an address are skipped; order kept.
std::vector<Mailbox> SplitRecipients(std::string_view text);

// Sends one e-mail from the account's "from" to `recipients` (a recipients text as above).
// Subject and display names have CR and LF replaced by spaces; the body goes out as UTF-8
// text/plain, quoted-printable. The password is expanded from secret references at every call.
// The account's timeout (0 or less: 10000 ms) bounds the connect and the wait for each reply.
// Any thread; never throws.
SendEmailResult SendEmail(const SmtpProfile& account, const std::string& recipients,
                          const std::string& subject, const std::string& body,
                          bool with_transcript) noexcept;

// Warnings an account deserves before it is used: a TLS account that checks no certificate, a
// login whose password would travel without TLS. Empty when there is nothing to say.
std::vector<std::string> AccountWarnings(const SmtpProfile& account);

namespace detail_email {
// The pieces of the message, exposed for tests.
std::string EncodeQuotedPrintable(std::string_view text);  // CR LF line breaks
std::string EncodeHeaderWords(std::string_view text);      // RFC 2047 "B" words when needed
std::string BuildMessage(const Mailbox& from, const std::vector<Mailbox>& to,
                         std::string_view subject, std::string_view body);
}  // namespace detail_email

}  // namespace feature
