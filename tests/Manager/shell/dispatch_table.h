#pragma once
// Every result-returning operation of the console's interfaces as one table row, for the tests
// of the dispatch rule: a row calls its operation with harmless arguments and gives the error
// (an empty code for a success).

#include <boost/system/error_code.hpp>
#include <functional>
#include <string>
#include <vector>

class ManagerImpl;

namespace brd_test {

struct DispatchRow {
  std::string name;
  std::function<boost::system::error_code(ManagerImpl&)> call;
  // Whether the operation is built for the local mode (else it fails with 22 there too).
  bool local = false;
  // Whether it is built for the remote mode.
  bool remote = false;
  // Whether it works without a connection too (the items installed with the console).
  bool offline = false;
};

const std::vector<DispatchRow>& DispatchRows();

// Every permission query, by name.
struct PermissionRow {
  std::string name;
  std::function<bool(ManagerImpl&)> ask;
};
const std::vector<PermissionRow>& PermissionRows();

}  // namespace brd_test
