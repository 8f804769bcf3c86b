#include "Manager/RemoteConnection/web_service.h"

#include <boost/json/object.hpp>

namespace {
class Cat final : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "web service"; }
  std::string message(int) const override { return {}; }
};
}  // namespace
const boost::system::error_category& WebServiceErrCat() noexcept { static const Cat c; return c; }
WebServiceCfg ReadWebServiceCfg(const boost::json::object&) { return {}; }
boost::system::result<std::string> SendHttpsPOST(const WebServiceCfg&, std::string_view,
                                                 std::string_view) {
  return WebServiceErr::NotConfigured;
}
boost::system::result<std::string> SendHttpsGET(std::string_view, std::string_view) {
  return WebServiceErr::NotConfigured;
}
std::vector<std::uint8_t> DecodeBase64(std::string_view) { return {}; }
