// The local write rule and the reply decoding of the item interfaces.

#include "Manager/shell/item_access.h"

#include <boost/json/error.hpp>
#include <boost/json/parse.hpp>
#include <boost/system/errc.hpp>

#include "Manager/shell/session.h"
#include "Manager/shell/shell_detail.h"
#include "storage/sqlite_stmt.h"

namespace json = boost::json;
using boost::system::error_code;
using boost::system::result;

namespace console::detail {

// The open check comes first, so a session with no index gets NotAvailable and its writability is
// never asked. The empty code returned at the end means the write may go ahead.
error_code LocalWriteError(Session& session) {
  if (!session.IsIndexOpen()) return NotAvailable();
  // The storage folder view opens the index as it finds it, which may take writes; the
  // console never writes there.
  if (!session.IsIndexWritable())
    return boost::system::errc::make_error_code(boost::system::errc::read_only_file_system);
  return {};
}

error_code WrongReplyKind() { return strg::MakeSqliteError(12); }

result<json::value> ParseListBody(std::string_view text, bool want_array) {
  // Tested before ParseBody, which would report an empty body as a syntax error instead of error
  // 12.
  if (text.empty()) return WrongReplyKind();
  auto v = ParseBody(text);
  if (!v) return v.error();
  // Valid JSON of the other kind ends here: with want_array true, "{}" gives error 12, while "["
  // has already failed as a parse error.
  if (want_array ? !v->is_array() : !v->is_object()) return WrongReplyKind();
  return v;
}

result<std::int64_t> ExactInt64(const json::value& v) {
  error_code ec;
  const auto n = v.to_number<std::int64_t>(ec);
  if (ec) return ec;
  return n;
}

// The pointer refers into v and nothing is copied, so v must outlive the result.
result<const json::value*> RequiredMember(const json::value& v, std::string_view key) {
  const json::object* o = v.if_object();
  if (o == nullptr) return error_code(json::error::not_object);
  const json::value* member = o->if_contains(key);
  if (member == nullptr) return error_code(json::error::not_found);
  return member;
}

result<std::int64_t> Int64Member(const json::value& v, std::string_view key) {
  auto member = RequiredMember(v, key);
  if (!member) return member.error();
  return ExactInt64(**member);
}

result<std::string> StringMember(const json::value& v, std::string_view key) {
  auto member = RequiredMember(v, key);
  if (!member) return member.error();
  // get_string requires a string value, so the kind is tested first; the returned text is a copy
  // independent of v.
  if (!(*member)->is_string()) return error_code(json::error::not_string);
  return std::string((*member)->get_string());
}

}  // namespace console::detail
