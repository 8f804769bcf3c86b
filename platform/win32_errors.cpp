/*
 * Gives the Win32Err numbers a Boost.System error category, so they travel as ordinary error_code
 * values and print the same English text on each platform. make_error_code pairs a number with the
 * one category object made here, and error_code::message() leads back to the switch, which finds
 * the text without asking the operating system. The category holds no state, so threads can share
 * it.
 */
#include "platform/win32_errors.h"

#include <string>

namespace platform {
namespace {

class Win32ErrCatImpl final : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "win32"; }

  // An error_code carries a plain int, so a number without an enumerator may arrive here too. The
  // cast stays defined for it because the enum's underlying type is int.
  std::string message(int ev) const override {
    switch (static_cast<Win32Err>(ev)) {
      case Win32Err::FileNotFound:
        return "The system cannot find the file specified.";
      case Win32Err::PathNotFound:
        return "The system cannot find the path specified.";
      case Win32Err::SharingViolation:
        return "The process cannot access the file because it is being used by another process.";
      case Win32Err::FileExists:
        return "The file exists.";
      case Win32Err::InsufficientBuffer:
        return "The data area passed to a system call is too small.";
      case Win32Err::InvalidName:
        return "The filename, directory name, or volume label syntax is incorrect.";
      case Win32Err::ServiceRequestTimeout:
        return "The service did not respond to the start or control request in a timely fashion.";
      case Win32Err::ServiceAlreadyRunning:
        return "An instance of the service is already running.";
      case Win32Err::ServiceDisabled:
        return "The service cannot be started, either because it is disabled or because it has "
               "no enabled devices associated with it.";
      case Win32Err::ServiceCannotAcceptCtrl:
        return "The service cannot accept control messages at this time.";
      case Win32Err::FailedServiceControllerConnect:
        return "The service process could not connect to the service controller.";
      case Win32Err::ProcessAborted:
        return "The process terminated unexpectedly.";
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
      case Win32Err::PrivilegeNotHeld:
        return "A required privilege is not held by the client.";
      case Win32Err::LogonFailure:
        return "The user name or password is incorrect.";
      case Win32Err::Timeout:
        return "This operation returned because the timeout period expired.";
    }
    // Numbers without a case end here and stay visible in the text: 5 gives "Unknown error 5".
    std::string text = "Unknown error ";
    text += std::to_string(ev);
    return text;
  }
};

}  // namespace

// Boost compares these categories by address, so equal codes must share this one object. The local
// static is built on the first call, once even with several threads.
const boost::system::error_category& Win32ErrCat() noexcept {
  static const Win32ErrCatImpl category;
  return category;
}

}  // namespace platform
