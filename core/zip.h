#pragma once

#include <filesystem>

namespace core {

// Compresses one file into "<name>.zip" beside it (the extension replaced; an existing archive
// is replaced) and removes the source once the archive is complete and on disk. On failure the
// source stays, the partial archive is removed, and the reason is logged; nothing is returned.
void ZipFile(const std::filesystem::path& path);

}  // namespace core
