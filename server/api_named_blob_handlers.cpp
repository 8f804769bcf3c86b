// The named-blob handlers: field dictionaries ("FD"), field collections ("FC")
// and filter lists
// ("FL") stored in the storage index, and those installed with the program. The
// kind is also the index table and the installed folder; the installed files'
// extension is "." and the kind in lower case. Rules: (1) the shared handlers
// take the kind from the registration; (2) the index facade holds its lock
// shared around the one index call (22 without an index, 30 for a write to a
// read-only one) and replies are built after it returned; (3) the installed
// blobs need no index and are read anew on every call.

#include <boost/json.hpp>
#include <string>
#include <vector>

#include "core/core_common.h"
#include "server/api_query.h"
#include "server/body_shape.h"
#include "storage/sqlite_stmt.h"
#include "server/api_table.h"
#include "server/detail_api_bind.h"
#include "server/installed_items.h"
#include "server/server.h"
#include "storage/blob_header_json.h"
#include "storage/index.h"

namespace core {

namespace json = boost::json;
namespace errc = boost::system::errc;
using boost::system::error_code;
using boost::system::result;
using Context = ui::Server::Context;

namespace {

result<std::string> QueryName(const Context& context) {
  auto name = RequireQueryText(context, "name");
  if (!name) return name.error();
  if (name->empty()) return BadParameter(context, "name", "a name that is not empty is required.");
  return name;
}

struct Blob {
  strg::BlobHeader header;
  std::string content;
};

// The header keys and "content" of a POST or PUT body: a string "content"
// (empty is fine) and a name that is not empty.
constexpr FieldRule kBlobFields[] = {{"name", FieldKind::kName, true},
                                     {"content", FieldKind::kText, true},
                                     {"description", FieldKind::kText},
                                     {"count", FieldKind::kInteger}};

result<Blob> ReadBlob(const Context& context, const json::value& body) {
  if (auto refused = CheckBodyShape(context, body, kBlobFields)) return *refused;
  Blob blob{json::value_to<strg::BlobHeader>(body), {}};
  const json::object* o = body.if_object();
  const json::value* content = o ? o->if_contains("content") : nullptr;
  if (blob.header.name.empty())
    return BadField(context, "name", "a text that is not empty is required.");
  if (content == nullptr || !content->is_string())
    return BadField(context, "content", "a text is required.");
  blob.content = content->get_string();
  return blob;
}

// ".fd" of "FD".
std::string InstalledExtension(std::string_view kind) {
  std::string ext = ".";
  for (char c : kind) ext += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return ext;
}

result<std::string> InstalledBlob(const Context& context, std::string_view kind) {
  auto name = QueryName(context);
  if (!name) return name.error();
  auto content = LoadInstalledNamedItem(GetInstallDir() / kind, *name, InstalledExtension(kind));
  if (!content) return content.error();
  return json::serialize(json::string(*content));
}

result<std::string> InstalledBlobList(std::string_view kind) {
  auto headers = LoadInstalledNamedBlobs(GetInstallDir() / kind, InstalledExtension(kind));
  if (!headers) return headers.error();
  return json::serialize(json::value_from(*headers));
}

}  // namespace

void Server::AddNamedBlobAPIHandlers() {
  using namespace detail;
  ui::Server& web = *web_server_;
  for (const ApiRow& row : ApiResourceTable()) {
    const std::string resource(row.resource);
    const std::string_view h = row.handler;
    if (h == "APIPostFd")
      web.AddPostHandler(resource, Post<&Server::APIPostFd>(this));
    else if (h == "APIPostFc")
      web.AddPostHandler(resource, Post<&Server::APIPostFc>(this));
    else if (h == "APIPostFl")
      web.AddPostHandler(resource, Post<&Server::APIPostFl>(this));
    else if (h == "APIPutFd")
      web.AddPutHandler(resource, Put<&Server::APIPutFd>(this));
    else if (h == "APIPutFc")
      web.AddPutHandler(resource, Put<&Server::APIPutFc>(this));
    else if (h == "APIPutFl")
      web.AddPutHandler(resource, Put<&Server::APIPutFl>(this));
    else if (h == "APIDeleteNamedBlob")
      web.AddDeleteHandler(resource, DeleteKind<&Server::APIDeleteNamedBlob>(this, row.kind));
    else if (h == "APIGetNamedBlob")
      web.AddGetHandler(resource, GetKind<&Server::APIGetNamedBlob>(this, row.kind));
    else if (h == "APIGetNamedBlobList")
      web.AddGetHandler(resource, GetKind<&Server::APIGetNamedBlobList>(this, row.kind));
    else if (h == "APIGetNamedBlobNames")
      web.AddGetHandler(resource, GetKind<&Server::APIGetNamedBlobNames>(this, row.kind));
    else if (h == "APIGetInstalledFd")
      web.AddGetHandler(resource, GetInstalled<&Server::APIGetInstalledFd>(this));
    else if (h == "APIGetInstalledFc")
      web.AddGetHandler(resource, GetInstalled<&Server::APIGetInstalledFc>(this));
    else if (h == "APIGetInstalledFl")
      web.AddGetHandler(resource, GetInstalled<&Server::APIGetInstalledFl>(this));
    else if (h == "APIGetInstalledFdList")
      web.AddGetHandler(resource, GetInstalled<&Server::APIGetInstalledFdList>(this));
    else if (h == "APIGetInstalledFcList")
      web.AddGetHandler(resource, GetInstalled<&Server::APIGetInstalledFcList>(this));
    else if (h == "APIGetInstalledFlList")
      web.AddGetHandler(resource, GetInstalled<&Server::APIGetInstalledFlList>(this));
  }
}

// A PUT of a blob of `kind` that the index holds; an unknown name is refused with 404 (the
// index's edit would change nothing and report success).
result<void> Server::PutNamedBlob(const Context& context, const json::value& body,
                                  std::string_view kind) {
  auto blob = ReadBlob(context, body);
  if (!blob) return blob.error();
  // The query names the blob to change, as a group's or parser's PUT does with its id; a body
  // that names another one is refused rather than changing that other blob. Without the query
  // the body's name says which (as clients before the query sent it).
  if (auto query = QueryText(context.query, "name")) {
    if (query->empty())
      return BadParameter(context, "name", "a name that is not empty is required.");
    if (*query != blob->header.name)
      return BadField(context, "name",
                      "the body must hold the \"name\" of the query parameter of the same name "
                      "(a blob is not renamed).");
  }
  std::string stored;
  if (auto loaded = index_->LoadNamedBlob(kind, -1, blob->header.name, stored);
      !loaded && loaded.error() == strg::MakeSqliteError(12))
    return ui::Server::Refuse(context, loaded.error(),
                              "There is no " + std::string(kind) + " named \"" +
                                  blob->header.name + "\"; POST adds one.",
                              boost::beast::http::status::not_found);
  return index_->EditNamedBlob(kind, blob->header, blob->content);
}

// POST adds a blob; PUT replaces description, count and content of the blob the query (or,
// without it, the body) names; it cannot rename one.
result<std::string> Server::APIPostFd(const Context& context, const json::value& body) {
  auto blob = ReadBlob(context, body);
  if (!blob) return blob.error();
  if (auto added = index_->AddNamedBlob("FD", blob->header, blob->content); !added)
    return added.error();
  return std::string();
}
result<std::string> Server::APIPostFc(const Context& context, const json::value& body) {
  auto blob = ReadBlob(context, body);
  if (!blob) return blob.error();
  if (auto added = index_->AddNamedBlob("FC", blob->header, blob->content); !added)
    return added.error();
  return std::string();
}
result<std::string> Server::APIPostFl(const Context& context, const json::value& body) {
  auto blob = ReadBlob(context, body);
  if (!blob) return blob.error();
  if (auto added = index_->AddNamedBlob("FL", blob->header, blob->content); !added)
    return added.error();
  return std::string();
}
result<void> Server::APIPutFd(const Context& context, const json::value& body) {
  return PutNamedBlob(context, body, "FD");
}
result<void> Server::APIPutFc(const Context& context, const json::value& body) {
  return PutNamedBlob(context, body, "FC");
}
result<void> Server::APIPutFl(const Context& context, const json::value& body) {
  return PutNamedBlob(context, body, "FL");
}

result<void> Server::APIDeleteNamedBlob(const Context& context, std::string_view kind) {
  auto name = QueryName(context);
  if (!name) return name.error();
  return index_->DeleteNamedBlob(kind, *name);
}

result<std::string> Server::APIGetNamedBlob(const Context& context, std::string_view kind) {
  // -1: the content is read whatever its change counter; a missing blob is
  // SQLite error 12.
  auto name = QueryName(context);
  if (!name) return name.error();
  std::string content;
  if (auto loaded = index_->LoadNamedBlob(kind, -1, *name, content); !loaded) return loaded.error();
  return json::serialize(json::string(content));
}

result<std::string> Server::APIGetNamedBlobList(const Context& context, std::string_view kind) {
  auto known = QueryNumber(context, "ch");
  if (!known) return known.error();
  std::vector<strg::BlobHeader> headers;
  auto counter = index_->EnumNamedBlobs(kind, *known, headers);
  if (!counter) return counter.error();
  // "items" is always there, empty when the counter did not move.
  json::object reply;
  reply["ch"] = *counter;
  reply["items"] = json::value_from(headers);
  return json::serialize(reply);
}

result<std::string> Server::APIGetNamedBlobNames(const Context& /*context*/,
                                                 std::string_view kind) {
  auto names = index_->EnumNamedBlobNames(kind);
  if (!names) return names.error();
  return json::serialize(json::value_from(*names));
}

result<std::string> Server::APIGetInstalledFd(const Context& context) {
  return InstalledBlob(context, "FD");
}
result<std::string> Server::APIGetInstalledFc(const Context& context) {
  return InstalledBlob(context, "FC");
}
result<std::string> Server::APIGetInstalledFl(const Context& context) {
  return InstalledBlob(context, "FL");
}
result<std::string> Server::APIGetInstalledFdList(const Context& /*context*/) {
  return InstalledBlobList("FD");
}
result<std::string> Server::APIGetInstalledFcList(const Context& /*context*/) {
  return InstalledBlobList("FC");
}
result<std::string> Server::APIGetInstalledFlList(const Context& /*context*/) {
  return InstalledBlobList("FL");
}

}  // namespace core
