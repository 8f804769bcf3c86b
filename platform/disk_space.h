#pragma once
// Free space of the file system that holds a path.

#include <cstdint>
#include <filesystem>

#include <boost/system/result.hpp>

namespace platform {

// The bytes available to the calling process (not counting blocks reserved for root on file
// systems that reserve them) on the file system of `path`; the system error when it cannot be
// asked.
boost::system::result<std::uint64_t> GetDiskFreeBytes(const std::filesystem::path& path);

}  // namespace platform
