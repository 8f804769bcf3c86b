#pragma once
// ConnProps: where and as whom the console connects to a remote server. The connect dialog
// fills it, RemoteConnection::Connect takes it.

#include <cstdint>
#include <string>

struct ConnProps {
  std::string server;              // host name or IP address, UTF-8
  std::uint16_t port = 8005;       // TCP port of the management API
  bool secure = false;             // HTTPS instead of HTTP
  std::string username;            // account name, UTF-8
  std::string password;            // in plain text, in memory only; never logged
  // Accept a server certificate from an unknown authority or for another host name (HTTPS
  // only). An expired or otherwise invalid certificate is refused all the same. Off unless the
  // user turns it on.
  bool allow_self_signed = false;
};
