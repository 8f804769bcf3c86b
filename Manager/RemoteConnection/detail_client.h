#pragma once
// Shared by the management API client and the web-service calls of this folder only.

#include <memory>

#include <boost/asio/ssl/context.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/result.hpp>

namespace remote_detail {

// A client context of TLS 1.2 or later that checks the server's certificate against the
// system's trust store (SSL_CERT_FILE and SSL_CERT_DIR apply).
boost::system::result<std::unique_ptr<boost::asio::ssl::context>> MakeVerifyingClientContext();

// The "connection" error that stands for a transport failure of the HTTP client (resolution,
// socket, TLS, HTTP parsing, time-out). The detail is logged at debug level.
// The transport failure's own text (and the certificate check's, when there is one), for
// messages that say why a connection failed.
std::string TransportCause(const boost::system::error_code& transport,
                           const std::string& verify_error);
boost::system::error_code ToConnError(const boost::system::error_code& transport,
                                      const std::string& verify_error);

}  // namespace remote_detail
