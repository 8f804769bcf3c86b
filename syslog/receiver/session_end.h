#pragma once
// Every way a stream listener's session ends, or a connection is refused, with the text its
// debug line "[Receiver] (Client X) The session has ended: <text>." names it by. The session
// records the first cause that reaches it (EndDelivery's cut replaces it); a refused client's
// session has its cause from the refusal.
// A new way of ending a session gets a value and a row here first: the generated test of the
// listener provokes each row and fails for a row it has no way to provoke.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace syslog {

enum class SessionEnd : std::uint8_t {
  None,              // not ended yet
  ClientEnded,       // the client closed its side (end of stream, a TLS close notification)
  ReadError,         // a read failed: the client reset the connection, keepalive found it gone
  RefusedAtLimit,    // refused: max_concurrent_sessions reached and no session may make room
  RefusedAtStop,     // refused: accepted, or waiting in the backlog, as the listener stopped
  Evicted,           // asked to leave to make room for a new client (disconnect_oldest)
  Idle,              // nothing received for disconnect_inactive_sec
  ListenerRemoved,   // the listener closed: its entry left the configuration (or all did)
  ListenerReopened,  // the listener closed to open again with a changed entry
  ListenerStopped,   // the listener closed with the receiver (the collector stops)
  DeliveryEnded,     // the stop's wait ran out and the owner ended delivery (EndDelivery)
  HandshakeTimeout,  // TLS: the handshake did not finish within its limit
  IdentityRefused,   // TLS: the client's certificate is missing or not allowed
  HandshakeFailed,   // TLS: the handshake failed otherwise (not TLS, no common version)
  Count
};

struct SessionEndInfo {
  SessionEnd end;
  std::string_view name;  // in the debug line
};

inline constexpr std::array<SessionEndInfo, static_cast<std::size_t>(SessionEnd::Count)>
    kSessionEnds{{
        {SessionEnd::None, "not ended"},
        {SessionEnd::ClientEnded, "the client ended the connection"},
        {SessionEnd::ReadError, "a read failed"},
        {SessionEnd::RefusedAtLimit, "refused at the client limit"},
        {SessionEnd::RefusedAtStop, "refused as the listener stopped"},
        {SessionEnd::Evicted, "disconnected to make room for a new client"},
        {SessionEnd::Idle, "disconnected as inactive"},
        {SessionEnd::ListenerRemoved, "the listener was closed by a configuration change"},
        {SessionEnd::ListenerReopened, "the listener was reopened with a changed entry"},
        {SessionEnd::ListenerStopped, "the listener stopped"},
        {SessionEnd::DeliveryEnded, "cut off when delivery ended"},
        {SessionEnd::HandshakeTimeout, "the TLS handshake timed out"},
        {SessionEnd::IdentityRefused, "the client's certificate was refused"},
        {SessionEnd::HandshakeFailed, "the TLS handshake failed"},
    }};

constexpr std::string_view SessionEndName(SessionEnd end) {
  return kSessionEnds[static_cast<std::size_t>(end)].name;
}

static_assert([] {
  for (std::size_t i = 0; i < kSessionEnds.size(); ++i)
    if (static_cast<std::size_t>(kSessionEnds[i].end) != i) return false;
  return true;
}(), "kSessionEnds lists every SessionEnd once, in order");

}  // namespace syslog
