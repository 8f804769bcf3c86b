#pragma once
// Secret references in configured texts: "%name%" stands for the stored secret of that name, so
// that passwords need not sit in configuration files.

#include <string>
#include <string_view>

namespace core {

// The text with every "%name%" whose secret exists replaced by the secret's value, read from the
// data folder's secrets folder at each call. A reference to a missing or unreadable secret,
// "%%" and a lone "%" stay as written; after a reference the scan goes on behind its closing
// sign, and an inserted value is never scanned again. Never fails, never logs (values must
// not reach a log). Any thread.
std::string ReadSecret(std::string_view text);

}  // namespace core
