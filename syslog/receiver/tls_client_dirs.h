#pragma once
// Clean-up of the allow-list folders of TLS listeners that are no longer configured.

#include <string>
#include <vector>

namespace core {

// Deletes, with their contents, the folders in the collector's "tls-clients" folder whose names
// are not in `keep`. Plain files and symbolic links are left alone; errors are ignored. Does
// nothing when "tls-clients" is not a folder.
void RemoveStaleTlsClientDirs(const std::vector<std::string>& keep);

}  // namespace core
