/*
 * Moves listener settings between stored records and plain row values, and gathers the listeners
 * into one configuration on save. The ValuesOf functions present flags as 1 or 0. The Apply
 * functions write back: an unacceptable address, port, message length, buffer size or session
 * count leaves the record's value alone, while flags and TLS options are overwritten.
 * SaveNetworkListeners takes a record from each listener according to its kind and, when
 * validating, can give one newly offered certificate to several TLS listeners.
 */
#include "Manager/Settings/network_rules.h"

#include <set>

#include <fmt/format.h>

namespace sets {

const char* ListenerTypeText(ListenerKind kind) {
  switch (kind) {
    case ListenerKind::Udp:
      return "UDP";
    case ListenerKind::Tcp:
      return "TCP";
    case ListenerKind::Tls:
      return "TLS";
  }
  // A value that matches no case gives an empty text instead of running off the end of the
  // function.
  return "";
}

std::string InterfaceCaption(std::string_view type, std::string_view address, std::int32_t port) {
  return fmt::format("Interface: {}/{}/{}", type, address, port);
}

bool IsListenAddressText(std::string_view text) {
  if (text.empty()) return false;
  return text.find_first_not_of("0123456789.:abcdefABCDEF") == std::string_view::npos;
}

void ApplyInterfaceValues(const InterfaceValues& values, syslog::IntfConfig& record) {
  if (IsListenAddressText(values.addr)) record.addr = values.addr;
  // The port row keeps 1..65535; a value outside 16 bits would wrap to another port.
  if (values.port > 0 && values.port <= 65535)
    record.port = static_cast<std::uint16_t>(values.port);
  if (values.max_msg_len >= 3 && values.max_msg_len <= 65515)
    record.max_msg_len = static_cast<std::uint16_t>(values.max_msg_len);
  // The cast lets one comparison refuse negative sizes as well as large ones: -1 becomes
  // 4294967295, above the limit of 268435456. Zero is accepted.
  if (static_cast<std::uint32_t>(values.socket_buffer_size) < 0x10000000u)
    record.socket_buffer_size = static_cast<std::uint32_t>(values.socket_buffer_size);
}

void ApplyStreamValues(const StreamValues& values, syslog::StreamIntfConfig& record) {
  if (values.max_concurrent_sessions >= 1 && values.max_concurrent_sessions <= 59999)
    record.max_concurrent_sessions = static_cast<std::uint16_t>(values.max_concurrent_sessions);
  // Only 1 means on; any other number stores false.
  record.disconnect_oldest = values.disconnect_oldest == 1;
  record.detect_octet_count = values.detect_octet_count == 1;
  record.separate_by_cr_lf = values.separate_by_cr_lf == 1;
  // A negative count of seconds would become a timeout of many years; it disables instead.
  record.disconnect_inactive_sec =
      values.disconnect_inactive_sec < 0
          ? 0u
          : static_cast<std::uint32_t>(values.disconnect_inactive_sec);
}

void ApplyTlsValues(const TlsValues& values, syslog::TlsOptions& options) {
  options.min_protocol = values.min_protocol;
  options.certificate = values.certificate;
  options.private_key_pwd = values.private_key_pwd;
  options.ca_certificate = values.ca_certificate;
  options.client_auth = values.client_auth;
  options.allow_self_signed = values.allow_self_signed == 1;
  options.match_client_ip_san = values.match_client_ip_san == 1;
  options.match_client_name = values.match_client_name == 1;
}

InterfaceValues InterfaceValuesOf(const syslog::IntfConfig& record) {
  return {record.addr, record.port, record.max_msg_len,
          static_cast<std::int32_t>(record.socket_buffer_size)};
}

StreamValues StreamValuesOf(const syslog::StreamIntfConfig& record) {
  // The values are matched by position. The three flags are all integers, so swapping two of them
  // would still compile but exchange their settings.
  return {record.max_concurrent_sessions, record.disconnect_oldest ? 1 : 0,
          record.detect_octet_count ? 1 : 0, record.separate_by_cr_lf ? 1 : 0,
          static_cast<std::int32_t>(record.disconnect_inactive_sec)};
}

TlsValues TlsValuesOf(const syslog::TlsOptions& options) {
  // Also positional, and the CA certificate comes last here, unlike the order in ApplyTlsValues.
  return {options.min_protocol,
          options.certificate,
          options.private_key_pwd,
          options.client_auth,
          options.allow_self_signed ? 1 : 0,
          options.match_client_ip_san ? 1 : 0,
          options.match_client_name ? 1 : 0,
          options.ca_certificate};
}

std::string TimeoutDisplayText(std::int32_t seconds) {
  if (seconds == 0) return "Disabled";
  if (seconds == 1) return "1 second";
  return fmt::format("{} seconds", seconds);
}

std::string FormatAllowedCount(std::int32_t count) { return fmt::format("{} allowed", count); }

namespace {

// Fills the values that the three listener kinds share. It works for any record type with these
// five members; stream and TLS settings are added by the callers.
template <class Record>
Record DefaultListener(std::uint16_t port) {
  Record record;
  record.addr = "0.0.0.0";
  record.port = port;
  record.max_msg_len = 10000;
  record.max_session_history = 1000;
  record.socket_buffer_size = 2000000;
  return record;
}

}  // namespace

syslog::UdpIntfConfig DefaultUdpListener() { return DefaultListener<syslog::UdpIntfConfig>(514); }

syslog::TcpIntfConfig DefaultTcpListener() {
  syslog::TcpIntfConfig record = DefaultListener<syslog::TcpIntfConfig>(514);
  record.disconnect_inactive_sec = 0;
  record.max_concurrent_sessions = 1000;
  record.disconnect_oldest = record.detect_octet_count = record.separate_by_cr_lf = true;
  return record;
}

syslog::TlsIntfConfig DefaultTlsListener() {
  syslog::TlsIntfConfig record = DefaultListener<syslog::TlsIntfConfig>(6514);
  record.disconnect_inactive_sec = 0;
  record.max_concurrent_sessions = 1000;
  record.disconnect_oldest = record.detect_octet_count = record.separate_by_cr_lf = true;
  // This assignment replaces the whole options object, so it has to stay ahead of the individual
  // TLS settings below.
  record.tls = syslog::TlsOptions{};
  record.tls.min_protocol = 3;
  record.tls.default_workarounds = true;
  record.tls.refresh_interval = 5;
  record.tls.timeout = 2000;
  return record;
}

TlsVisibility ComputeTlsVisibility(std::int32_t client_auth, std::int32_t allow_self_signed,
                                   std::string_view ca_name, std::int32_t match_client_name) {
  TlsVisibility v;
  // Without client authentication the later arguments do not matter and the rows keep their
  // default visibility.
  if (client_auth == 0) return v;
  v.self_signed = v.ca = true;
  v.fingerprints = allow_self_signed == 1;
  // The match rows need a CA name, and the two name rows also need name matching on. With
  // client_auth 1, allow_self_signed 0, a CA name and match_client_name 1, everything set in this
  // function becomes true except fingerprints.
  if (!ca_name.empty()) {
    v.by_ip = v.by_name = true;
    v.names_count = v.names_browse = match_client_name == 1;
  }
  return v;
}

NetworkSaveOutcome SaveNetworkListeners(const std::vector<INetworkListener*>& listeners,
                                        bool validate,
                                        const std::function<std::string()>& offer_certificate) {
  NetworkSaveOutcome out;
  std::set<std::string> stream_keys;
  bool asked = false;
  std::string created;
  auto note_key = [&](const syslog::StreamIntfConfig& record) {
    std::string key = record.addr + "/" + std::to_string(record.port);
    if (!stream_keys.insert(std::move(key)).second) out.duplicate = true;
  };
  for (INetworkListener* listener : listeners) {
    switch (listener->Kind()) {
      case ListenerKind::Udp:
        out.config.udp.push_back(listener->TakeUdp());
        break;
      case ListenerKind::Tcp: {
        syslog::TcpIntfConfig record = listener->TakeTcp();
        note_key(record);
        out.config.tcp.push_back(std::move(record));
        break;
      }
      case ListenerKind::Tls: {
        syslog::TlsIntfConfig record = listener->TakeTls();
        note_key(record);
        if (validate && record.tls.certificate.empty()) {
          // The offer is made at most once per save. If it returns a certificate, later TLS
          // listeners without one reuse it; if it returns nothing, `asked` prevents a second
          // request and their records stay without a certificate.
          if (created.empty() && !asked) {
            asked = true;
            if (offer_certificate) created = offer_certificate();
          }
          if (!created.empty()) {
            listener->SetCertificate(created);
            // The first record was taken before the certificate was set, so it is taken again to
            // pick up the change. Its key is not noted a second time, which would report the
            // listener as a duplicate of itself.
            record = listener->TakeTls();
          }
        }
        out.config.tls.push_back(std::move(record));
        break;
      }
    }
  }
  // Keys are collected in both modes, but a duplicate is reported only when validating.
  if (!validate) out.duplicate = false;
  return out;
}

}  // namespace sets
