#pragma once
// The HTTP header names whose values authenticate the sender: what the other roles read masked
// in the configuration and what no exchange log or transcript shows. Any thread.

#include <string_view>

namespace core {

// True for a header name (surrounding blanks ignored, any case) that speaks of a credential:
// Authorization, Proxy-Authorization, Cookie, Set-Cookie, and names holding "token", "secret",
// "key", "session", "password", "signature", "credential" or "auth" (X-Api-Key, X-Auth-Token).
bool IsCredentialHeader(std::string_view name);

}  // namespace core
