#include "platform/win32_errors.h"

#include <string>

namespace platform {
namespace {

class Win32ErrCatImpl final : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "win32"; }

  std::string message(int ev) const override {
    switch (static_cast<Win32Err>(ev)) {
      case Win32Err::FileNotFound:
        return "The system cannot find the file specified.";
      case Win32Err::SharingViolation:
        return "The process cannot access the file because it is being used by another process.";
      case Win32Err::FileExists:
        return "The file exists.";
      case Win32Err::InsufficientBuffer:
        return "The data area passed to a system call is too small.";
      case Win32Err::ServiceDoesNotExist:
        return "The specified service does not exist as an installed service.";
      case Win32Err::ServiceNotActive:
        return "The service has not been started.";
      case Win32Err::ExceptionInService:
        return "An exception occurred in the service when handling the control request.";
      case Win32Err::ServiceExists:
        return "The specified service already exists.";
      case Win32Err::Cancelled:
        return "The operation was canceled by the user.";
      case Win32Err::Timeout:
        return "This operation returned because the timeout period expired.";
    }
    return "Unknown error " + std::to_string(ev);
  }
};

}  // namespace

const boost::system::error_category& Win32ErrCat() noexcept {
  static const Win32ErrCatImpl category;
  return category;
}

}  // namespace platform
