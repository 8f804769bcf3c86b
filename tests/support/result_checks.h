#pragma once
// Reading boost::system::result values in tests: the error of a result (empty for a success)
// and the value of one that must have succeeded.

#include <boost/system/error_code.hpp>
#include <boost/system/result.hpp>
#include <gtest/gtest.h>

namespace brd_test {

// The generic errors the components return for a bad argument, input over a size limit and a
// missing file.
inline const boost::system::error_code kInvalid =
    boost::system::errc::make_error_code(boost::system::errc::invalid_argument);
inline const boost::system::error_code kTooLarge =
    boost::system::errc::make_error_code(boost::system::errc::file_too_large);
inline const boost::system::error_code kNoSuchFile =
    boost::system::errc::make_error_code(boost::system::errc::no_such_file_or_directory);

// The error of `r`; an empty error_code when it holds a value.
template <class R>
boost::system::error_code ErrorOf(const R& r) {
  return r ? boost::system::error_code() : r.error();
}

// The value of `r`; a failure of the test (and a default value) for an error.
template <class T>
T ValueOf(const boost::system::result<T>& r) {
  if (!r) {
    ADD_FAILURE() << r.error().message();
    return T();
  }
  return *r;
}

}  // namespace brd_test
