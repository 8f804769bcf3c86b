#include "Manager/RemoteConnection/remote_connection.h"

struct RemoteConnection::Session {};
struct RemoteConnection::Reply {};

RemoteConnection::RemoteConnection() = default;
RemoteConnection::~RemoteConnection() = default;

boost::system::result<void> RemoteConnection::Connect(const ConnProps& props) {
  props_ = props;
  return ConnErr::NotOpen;
}
void RemoteConnection::Close() { cookie_.clear(); session_.reset(); }
bool RemoteConnection::IsOpen() const { return session_ != nullptr; }
boost::system::result<std::string> RemoteConnection::Get(std::string_view) { return ConnErr::NotOpen; }
boost::system::result<std::string> RemoteConnection::Delete(std::string_view) { return ConnErr::NotOpen; }
boost::system::result<std::string> RemoteConnection::Request(std::string_view, std::string_view,
                                                             std::string_view) {
  return ConnErr::NotOpen;
}
boost::system::result<std::uint8_t> RemoteConnection::GetAllowedMethods(std::string_view) {
  return ConnErr::NotOpen;
}
namespace {
class Cat final : public boost::system::error_category {
 public:
  explicit Cat(const char* n) : n_(n) {}
  const char* name() const noexcept override { return n_; }
  std::string message(int) const override { return {}; }
  const char* n_;
};
}  // namespace
const boost::system::error_category& ConnCategory() noexcept { static const Cat c("connection"); return c; }
const boost::system::error_category& HttpCategory() noexcept { static const Cat c("http"); return c; }
const boost::system::error_category& ServerErrorCategory(std::string_view) { static const Cat c("server"); return c; }
std::string ParseSidCookie(std::string_view) { return {}; }
std::string UrlEscape(std::string_view text) { return std::string(text); }
