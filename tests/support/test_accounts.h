#pragma once
// The accounts that test fixtures make again and again ("admin", "operator", "observer", each
// with the password of its name followed by "-pw"), stored with hashes derived once, ahead of
// time, at the production round count. Making them costs an insert instead of a 600000-round
// derivation each; logging in still runs the full derivation, as it does for any account.

#include <filesystem>
#include <string_view>

namespace brd_test {

// Inserts the account into the users database at `users_db` (made by the server's start),
// with the stored hash of "<user>-pw". `user` is one of the three names above; false (with a
// test failure) for another name or when the insert fails.
bool AddKnownAccount(const std::filesystem::path& users_db, std::string_view user,
                     std::string_view role);

// The stored hash of "<user>-pw" for the three names above; empty for another name.
std::string_view KnownAccountHash(std::string_view user);

}  // namespace brd_test
