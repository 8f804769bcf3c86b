// The small reply and file helpers the console shell's files share.

#include "Manager/shell/shell_detail.h"

#include <unistd.h>
#include <fcntl.h>

#include <boost/json/parse.hpp>
#include <filesystem>

namespace json = boost::json;
namespace fs = std::filesystem;
using boost::system::error_code;

namespace console::detail {

boost::system::result<json::value> ParseReply(std::string_view text) {
  if (text.empty()) return json::value();
  error_code ec;
  // The error_code overload reports bad syntax through ec instead of throwing.
  json::value v = json::parse(text, ec);
  if (ec) return ec;
  return v;
}

boost::system::result<json::value> ParseBody(std::string_view text) {
  error_code ec;
  json::value v = json::parse(text, ec);
  if (ec) return ec;
  return v;
}

bool MayWriteExistingFile(const fs::path& file) {
  // AT_EACCESS makes the check use the effective ids; without it faccessat would test the real
  // ones.
  return ::faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) == 0;
}

boost::system::result<std::int64_t> IdOfReply(std::string_view text) {
  auto v = ParseReply(text);
  if (!v) return v.error();
  const json::object* o = v->if_object();
  const json::value* id = o ? o->if_contains("id") : nullptr;
  // A null or non-object body arrives here with id unset. The number must be held as int64: {"id":
  // 7} passes, while "7", 7.0 and values above the int64 maximum give error 22.
  if (id == nullptr || !id->is_int64()) return NotAvailable();
  return id->get_int64();
}

}  // namespace console::detail
