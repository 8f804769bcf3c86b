#pragma once
// File and system answers of the console: the size-checked configuration writer and reader,
// whether the user may write a folder, and the machine's own addresses. Free functions without
// state; none logs. Any thread may call; calls block.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/fwd.hpp>
#include <boost/system/result.hpp>

namespace core {

// The largest configuration text the services read (the same 64 KiB).
inline constexpr std::size_t kMaxConfigTextBytes = 65536;

// Replaces the file whole with `text`. More than 65536 bytes: error 27 (file too large) and the
// file is not touched; otherwise the whole-file writer's result.
boost::system::result<void> WriteConfigText(const std::filesystem::path& path,
                                            std::string_view text);

// Reads and parses a JSON configuration file of at most 65536 bytes (larger: error 27).
boost::system::result<boost::json::value> ReadJsonConfigFile(const std::filesystem::path& path);

// True when the path is an existing folder in which the current user may create and delete
// files; a file, a missing path or a denied folder gives false.
bool CanWriteFolder(const std::filesystem::path& folder);

// The machine's unicast addresses of the interfaces that are up, as text: no IPv6 zone, no
// link-local "fe80:" address, each text once, IPv4 before IPv6, each kind in code-point order.
std::vector<std::string> EnumLocalAddresses();

// The list EnumLocalAddresses makes of the interfaces' address texts: each cut at "%" and made
// well-formed UTF-8, "fe80:" texts dropped, repeats dropped, sorted with CompareAddresses.
std::vector<std::string> ListLocalAddresses(const std::vector<std::string>& texts);

// The order of EnumLocalAddresses: a text without ":" before one with ":", then by code points
// (the order of the UTF-8 bytes taken as unsigned).
bool CompareAddresses(std::string_view a, std::string_view b);

}  // namespace core

// "<per-user folder>/Brindle7/<sub>" (the per-user folder: $BRINDLE_APPDATA, else
// $XDG_CONFIG_HOME, else ~/.config), created with its parents when missing. Empty when the
// per-user folder is unknown or the folder cannot be created, or when `sub` is not one plain
// folder name.
std::filesystem::path GetAppDataFolder(std::string_view sub);
