#pragma once
// The function objects that the server registers in the web server's handler
// maps. Each holds the server and, for the handlers shared by several
// resources, the registration's kind text (a view of the static resource
// table); nothing of a request outlives the call. For the server's API
// registration files only.

#include <string_view>

#include "server/server.h"

namespace core::detail {

using ApiContext = ui::Server::Context;

template <auto Fn>
ui::Server::GetHandler Get(Server* server) {
  return [server](const ApiContext& c) { return (server->*Fn)(c); };
}
template <auto Fn>
ui::Server::PutHandler Put(Server* server) {
  return [server](const ApiContext& c, const boost::json::value& b) { return (server->*Fn)(c, b); };
}
template <auto Fn>
ui::Server::DeleteHandler Delete(Server* server) {
  return [server](const ApiContext& c) { return (server->*Fn)(c); };
}
template <auto Fn>
ui::Server::PostHandler Post(Server* server) {
  return [server](const ApiContext& c, const boost::json::value& b) { return (server->*Fn)(c, b); };
}
template <auto Fn>
ui::Server::GetHandler GetKind(Server* server, std::string_view kind) {
  return [server, kind](const ApiContext& c) { return (server->*Fn)(c, kind); };
}
template <auto Fn>
ui::Server::DeleteHandler DeleteKind(Server* server, std::string_view kind) {
  return [server, kind](const ApiContext& c) { return (server->*Fn)(c, kind); };
}

}  // namespace core::detail
