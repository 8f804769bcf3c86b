#pragma once
// One message as a listener handed it to the receiver's callback, for the listener tests.

#include <string>

namespace brd_test {

struct Received {
  std::string listener;
  std::string sender;
  std::string text;
};

}  // namespace brd_test
