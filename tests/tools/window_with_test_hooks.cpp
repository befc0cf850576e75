// The window program with its test hooks: the program's start over its own services, which
// trust the test peers' CA beside each TLS stack's own anchors.
#include "pelinar/app/setup.hpp"
#include "run/run.hpp"
#include "test_trust.hpp"

int main(int argc, char** argv) {
  return pelinar::app::run(argc, argv, pelinar::app::program_services(pelinar::test::peers_trust_anchors()));
}
