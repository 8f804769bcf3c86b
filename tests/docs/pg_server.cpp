// The private PostgreSQL server of the page examples (page_examples.py): the tests' cluster
// (tests/support/pg_cluster.h) with the superuser "postgres", as a packaged server has it, so
// that a page's commands can make their own roles. Prints where the server listens and runs
// until its standard input ends; prints "UNAVAILABLE reason" and ends at once when the server
// programs or the ODBC driver are not installed.

#include <cstdio>
#include <string>

#include "tests/support/pg_cluster.h"

int main() {
  if (const std::string missing = brd_test::PgCluster::Unavailable(); !missing.empty()) {
    std::printf("UNAVAILABLE %s\n", missing.c_str());
    return 0;
  }
  brd_test::PgCluster cluster("postgres");
  // The superuser logs in over the socket, where no password is asked.
  if (const std::string why = cluster.Start("superuser of the page examples"); !why.empty()) {
    std::printf("FAILED %s\n", why.c_str());
    return 1;
  }
  std::printf("PORT %u\nSOCKET %s\nBIN %s\nREADY\n", static_cast<unsigned>(cluster.Port()),
              cluster.SocketDir().c_str(), brd_test::PgCluster::BinDir().c_str());
  std::fflush(stdout);
  while (std::getchar() != EOF) {
  }
  cluster.Stop();
  return 0;
}
