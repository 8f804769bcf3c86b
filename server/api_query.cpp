#include "server/api_query.h"

#include <cerrno>
#include <cstdlib>

#include <boost/url/encoding_opts.hpp>
#include <boost/url/pct_string_view.hpp>

namespace core {

namespace errc = boost::system::errc;
namespace urls = boost::urls;

namespace {

struct Item {
  bool has_value = false;
  std::string value;
};

// The first item whose key decodes to `name`. Keys are decoded without the plus rule, so that
// "a+b" never matches the name "a b"; values read "+" as a space.
std::optional<Item> FindItem(const urls::params_view& query, std::string_view name) {
  std::string_view text = query.buffer();
  if (!text.empty() && text.front() == '?') text.remove_prefix(1);
  // Split by hand: the library's parsed items can carry a value one or more bytes longer than
  // the last item of the query, reading past its end.
  urls::encoding_opts plus_as_space;
  plus_as_space.space_as_plus = true;
  for (;;) {
    const std::size_t amp = text.find('&');
    const std::string_view item_text = text.substr(0, amp);
    const std::size_t eq = item_text.find('=');
    auto key = urls::make_pct_string_view(item_text.substr(0, eq));
    if (!key) return std::nullopt;  // an invalid escape anywhere makes the query unusable
    if (key->decode() == name) {
      Item item;
      item.has_value = eq != std::string_view::npos;
      if (item.has_value) {
        auto value = urls::make_pct_string_view(item_text.substr(eq + 1));
        if (!value) return std::nullopt;
        item.value = value->decode(plus_as_space);
      }
      return item;
    }
    if (amp == std::string_view::npos) return std::nullopt;
    text.remove_prefix(amp + 1);
  }
}

boost::system::error_code Invalid() { return errc::make_error_code(errc::invalid_argument); }

}  // namespace

std::optional<std::string> QueryText(const urls::params_view& query, std::string_view name) {
  std::optional<Item> item = FindItem(query, name);
  if (!item || !item->has_value) return std::nullopt;
  return std::move(item->value);
}

boost::system::result<std::string> RequireQueryText(const urls::params_view& query,
                                                    std::string_view name) {
  std::optional<std::string> text = QueryText(query, name);
  if (!text) return Invalid();
  return std::move(*text);
}

boost::system::result<std::int64_t> QueryNumber(const urls::params_view& query,
                                                std::string_view name) {
  std::optional<std::string> text = QueryText(query, name);
  if (!text) return Invalid();
  // strtoll stops at an embedded NUL, as it would on the C string.
  return static_cast<std::int64_t>(std::strtoll(text->c_str(), nullptr, 10));
}

boost::system::result<std::uint16_t> QueryPort(const urls::params_view& query) {
  std::optional<std::string> text = QueryText(query, "port");
  if (!text || text->empty()) return Invalid();
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text->c_str(), &end, 10);
  // strtoul accepts a sign and wraps a negative value; only a plain 1..65535 is a port.
  if (errno != 0 || end != text->c_str() + text->size() || value < 1 || value > 65535 ||
      text->find('-') != std::string::npos)
    return Invalid();
  return static_cast<std::uint16_t>(value);
}

boost::system::result<std::string> QueryAddr(const urls::params_view& query) {
  std::optional<std::string> text = QueryText(query, "addr");
  // The longest written address is 45 characters (an IPv6 address with an IPv4 tail); a
  // longer text names no client and would make a folder name the system refuses.
  constexpr std::size_t kMaxAddrChars = 45;
  if (!text || text->empty() || text->size() > kMaxAddrChars ||
      text->find_first_not_of("0123456789.:abcdefABCDEF") != std::string::npos)
    return Invalid();
  return std::move(*text);
}

namespace {

// The refusal of a query parameter: missing, or present but unusable.
boost::system::error_code RefuseParameter(const ApiContext& context, std::string_view name,
                                          std::string_view wanted) {
  const bool present = QueryText(context.query, name).has_value();
  std::string message = present ? "Unusable parameter \"" : "Missing parameter \"";
  message += name;
  message += "\": ";
  message += wanted;
  return ui::Server::Refuse(context, Invalid(), std::move(message));
}

}  // namespace

boost::system::result<std::string> RequireQueryText(const ApiContext& context,
                                                    std::string_view name) {
  auto text = RequireQueryText(context.query, name);
  if (!text) return RefuseParameter(context, name, "a text is required.");
  return text;
}

boost::system::result<std::int64_t> QueryNumber(const ApiContext& context,
                                                std::string_view name) {
  auto number = QueryNumber(context.query, name);
  if (!number) return RefuseParameter(context, name, "a decimal number is required.");
  return number;
}

boost::system::result<std::uint16_t> QueryPort(const ApiContext& context) {
  auto port = QueryPort(context.query);
  if (!port) return RefuseParameter(context, "port", "a port number 1..65535 is required.");
  return port;
}

boost::system::result<std::string> QueryAddr(const ApiContext& context) {
  auto addr = QueryAddr(context.query);
  if (!addr)
    return RefuseParameter(context, "addr", "an IPv4 or IPv6 address is required.");
  return addr;
}

boost::system::error_code BadParameter(const ApiContext& context, std::string_view name,
                                       std::string_view wanted) {
  return RefuseParameter(context, name, wanted);
}

boost::system::error_code BadField(const ApiContext& context, std::string_view name,
                                   std::string_view wanted) {
  std::string message = "Missing or unusable field \"";
  message += name;
  message += "\" of the body: ";
  message += wanted;
  return ui::Server::Refuse(context, Invalid(), std::move(message));
}

bool QueryCountFlag(const urls::params_view& query) {
  return FindItem(query, "count").has_value();
}

bool QueryDescriptionFlag(const urls::params_view& query) {
  std::optional<Item> item = FindItem(query, "description");
  return item && item->has_value;
}

}  // namespace core
