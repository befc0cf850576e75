// The program's entry.
#include <cstdio>

#ifdef PELINAR_WITH_SHELL
#include "pelinar/app/setup.hpp"
#include "run/run.hpp"

int main(int argc, char** argv) { return pelinar::app::run(argc, argv, pelinar::app::program_services()); }
#else
#include "pelinar/app/version.hpp"

// Without PELINAR_WITH_SHELL there is no window to run, so start-up prints this and fails with
// exit code 1.
int main() {
  std::fprintf(stderr, "Pelinar sa nespustil: Build(\"Pelinar %s je zostavený bez okna\")\n", pelinar::app::kAppVersion);
  return 1;
}
#endif
