#pragma once
// The function objects that the server registers in the web server's handler
// maps. Each holds the server and, for the handlers shared by several
// resources, the registration's kind text (a view of the static resource
// table); nothing of a request outlives the call. For the server's API
// registration files only.

#include <string_view>
#include <utility>

#include "server/server.h"

namespace core::detail {

using ApiContext = ui::Server::Context;

// Every resource bound here lives in the storage index: while no storage is open it is
// refused with the same 409 (Server::StorageNotOpen) instead of an empty or bare error reply.
template <auto Fn, class... Args>
auto WithStorage(Server* server, const ApiContext& c, Args&&... args)
    -> decltype((server->*Fn)(c, std::forward<Args>(args)...)) {
  if (auto refused = server->StorageNotOpen(c)) return *refused;
  return (server->*Fn)(c, std::forward<Args>(args)...);
}

template <auto Fn>
ui::Server::GetHandler Get(Server* server) {
  return [server](const ApiContext& c) { return WithStorage<Fn>(server, c); };
}
template <auto Fn>
ui::Server::PutHandler Put(Server* server) {
  return [server](const ApiContext& c, const boost::json::value& b) { return WithStorage<Fn>(server, c, b); };
}
template <auto Fn>
ui::Server::DeleteHandler Delete(Server* server) {
  return [server](const ApiContext& c) { return WithStorage<Fn>(server, c); };
}
template <auto Fn>
ui::Server::PostHandler Post(Server* server) {
  return [server](const ApiContext& c, const boost::json::value& b) { return WithStorage<Fn>(server, c, b); };
}
// Installed files, not the storage: answered whether a storage is open or not.
template <auto Fn>
ui::Server::GetHandler GetInstalled(Server* server) {
  return [server](const ApiContext& c) { return (server->*Fn)(c); };
}
template <auto Fn>
ui::Server::GetHandler GetKind(Server* server, std::string_view kind) {
  return [server, kind](const ApiContext& c) { return WithStorage<Fn>(server, c, kind); };
}
template <auto Fn>
ui::Server::DeleteHandler DeleteKind(Server* server, std::string_view kind) {
  return [server, kind](const ApiContext& c) { return WithStorage<Fn>(server, c, kind); };
}

}  // namespace core::detail
