#pragma once
// The file name under which a user's preference is kept: by the server in the user's profile
// folder, and by the console in its per-user "preferences" folder. Both use this one routine,
// so a preference has the same file name on either side and no name reaches outside its
// folder.

#include <string>
#include <string_view>

namespace core {

// The name with every character but "a" to "z" and "-" dropped, then ".json".
std::string PreferenceFileName(std::string_view name);

}  // namespace core
