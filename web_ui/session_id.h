#pragma once
// Session ids of the management API and the short tag that stands for one in log lines.

#include <string>
#include <string_view>

namespace ui {

// A random (version 4) UUID in its 36-character lower-case text form, drawn from OpenSSL's
// CSPRNG; empty when the random source fails. Any thread.
std::string NewSessionId();

// "#" and the first 8 hex digits of the SHA-256 of `sid`, so that trace lines can follow one
// session without handing the log reader a usable cookie; empty for an empty `sid`.
std::string SessionTag(std::string_view sid);

}  // namespace ui
