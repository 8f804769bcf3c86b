#include "Manager/app/frame/tarvik_manager.h"
#include "core/waits.h"
#include "tests/support/short_wait.h"
#include "tests/support/wx_test.h"

// The windows find the console's application object as they do in the program. Every window
// test, and every console program it starts, gives a server's reply the time a busy machine
// takes; the tests about the console's time limit set it back to its production value.
int main(int argc, char** argv) {
  const brd_test::BusyWait remote_phase(core::WaitId::RemotePhase);
  return brd_test::RunWxTests(argc, argv, [] { return new TarvikManager; });
}
