#pragma once
// Program version stamps. Each of our programs carries its version in an ELF note (owner
// "Brindle", type 1, four 32-bit numbers: major, minor, build, revision) that the build adds
// from the project version; ReadFileVersion reads it from the file without running the
// program. Only ELF files of this machine's byte order are read. Any thread may call.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace platform {

inline constexpr char kVersionNoteOwner[] = "Brindle";
inline constexpr std::uint32_t kVersionNoteType = 1;

using FileVersion = std::array<std::uint32_t, 4>;  // major, minor, build, revision

// The version note of the file; empty when the file cannot be read, is no ELF file or carries
// no such note.
std::optional<FileVersion> ReadFileVersion(const std::filesystem::path& path);

}  // namespace platform
