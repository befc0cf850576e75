// The program's entry. Until the window exists it reports its version.
#include <cstdio>

#include "pelinar/app/version.hpp"

int main() {
  std::printf("Pelinar %s\n", pelinar::app::kAppVersion);
  return 0;
}
