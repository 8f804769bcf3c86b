#pragma once
// The management API's resource table: every (resource, verb) binding the server may register,
// in registration order, with the name of the server operation that serves it. The table is data
// so that its shape (rows per verb, verbs per resource) can be checked against the Admin role's
// default rights; AddAPIHandlers registers the rows whose operation exists.

#include <cstdint>
#include <span>
#include <string_view>

namespace core {

// The five handler maps of the web server; kPutReply is a PUT whose handler answers with text.
enum class ApiVerb { kGet, kPut, kPutReply, kDelete, kPost };

struct ApiRow {
  std::string_view resource;
  ApiVerb verb;
  std::string_view handler;  // the core::Server operation, e.g. "APIGetParserNames"
  // The index table of the named-item and named-blob resources ("ViewLayouts", "FD", ...), which
  // the shared handlers receive; empty for every other resource.
  std::string_view kind;
};

// All 137 rows, in registration order. Any thread.
std::span<const ApiRow> ApiResourceTable();

// The rights-mask bit of the HTTP method the verb answers (boost.beast's method numbering: bit n
// allows method n). PUT and PUT-with-reply share the PUT bit.
std::uint64_t ApiVerbMask(ApiVerb verb);

}  // namespace core
