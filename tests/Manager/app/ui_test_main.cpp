#include "Manager/app/frame/tarvik_manager.h"
#include "tests/support/wx_test.h"

// The windows find the console's application object as they do in the program.
int main(int argc, char** argv) {
  return brd_test::RunWxTests(argc, argv, [] { return new TarvikManager; });
}
