#pragma once
// Result numbers of the Windows service and process calls that the programs print, return in
// API replies or write to logs. They keep their Windows values because administrators,
// scripts and the console compare them; on Linux they live in their own category.

#include <boost/system/error_code.hpp>

namespace platform {

enum class Win32Err {
  FileNotFound = 2,
  PathNotFound = 3,
  SharingViolation = 32,
  FileExists = 80,
  InsufficientBuffer = 122,
  InvalidName = 123,
  ServiceRequestTimeout = 1053,
  ServiceAlreadyRunning = 1056,
  ServiceDisabled = 1058,
  ServiceDoesNotExist = 1060,
  ServiceCannotAcceptCtrl = 1061,
  ServiceNotActive = 1062,
  FailedServiceControllerConnect = 1063,
  ExceptionInService = 1064,
  ProcessAborted = 1067,
  ServiceExists = 1073,
  Cancelled = 1223,
  PrivilegeNotHeld = 1314,
  LogonFailure = 1326,
  Timeout = 1460,
};

// Category "win32"; messages are the Windows texts of the numbers above.
const boost::system::error_category& Win32ErrCat() noexcept;

inline boost::system::error_code make_error_code(Win32Err e) noexcept {
  return {static_cast<int>(e), Win32ErrCat()};
}

// The 8-bit process exit status that stands for a printed result number: the number modulo
// 256, so -1 becomes 255.
constexpr int ExitStatus(long long code) noexcept { return static_cast<int>(code & 0xFF); }

}  // namespace platform

template <>
struct boost::system::is_error_code_enum<platform::Win32Err> : std::true_type {};
