#pragma once
// Calls to the maker's web service (update check, parser issue reports): HTTPS only, TLS 1.2 or
// later, the server certificate checked in full against the system's trust store; each call has
// its own connection and keeps nothing. The host and the API key come from manager.json
// ("web_service_host", "web_service_api_key"); with either unset the calls fail with
// WebServiceErr::NotConfigured. Errors otherwise as RemoteConnection's: "connection", "http"
// (any status but 200 and 204), generic 27 for a reply over the call's cap.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/fwd.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/result.hpp>

struct WebServiceCfg {
  std::string host;     // "name" or "name:port" (port 443 when none)
  std::string api_key;  // sent as "x-api-key"; never logged
};

// The two keys of the console settings object; a missing key or another type gives "".
WebServiceCfg ReadWebServiceCfg(const boost::json::object& settings);

enum class WebServiceErr {
  NotConfigured = 1,  // "The web service is not configured ..."
};
const boost::system::error_category& WebServiceErrCat() noexcept;
inline boost::system::error_code make_error_code(WebServiceErr e) noexcept {
  return {static_cast<int>(e), WebServiceErrCat()};
}
template <>
struct boost::system::is_error_code_enum<WebServiceErr> : std::true_type {};

inline constexpr std::size_t kWebPostCap = 65536;
inline constexpr std::size_t kWebGetCap = 1048576;

// POST of `body` (JSON) to `path` on the configured host with "x-api-key" and
// "Content-Type: application/json"; 200 and 204 succeed (204 gives ""). Cap 64 KiB.
boost::system::result<std::string> SendHttpsPOST(const WebServiceCfg& cfg, std::string_view path,
                                                 std::string_view body);
// GET of `path` (may carry a query) on `host` ("name" or "name:port"); 204 gives "" without
// reading. Cap 1 MiB. An empty host is WebServiceErr::NotConfigured.
boost::system::result<std::string> SendHttpsGET(std::string_view host, std::string_view path);

// Standard Base64 (RFC 4648, "+" and "/"): decoding stops at the first "=" or the first
// character outside the alphabet, without an error; a group cut after 2 or 3 characters gives
// 1 or 2 bytes, a single leftover character nothing.
std::vector<std::uint8_t> DecodeBase64(std::string_view text);
