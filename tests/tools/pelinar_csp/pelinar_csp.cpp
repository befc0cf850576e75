// pelinar_csp: prints the content-security policy that the shell gives every HTML page of the
// front end, from the same generated context the window uses, so the browser tests serve the
// page under exactly that policy.
#include <cstdio>

#include "pelinar/shell/context.hpp"

int main() {
  auto context = pelinar::shell::generate_context({});
  if (!context) {
    std::fprintf(stderr, "pelinar_csp: %s\n", context.error().c_str());
    return 1;
  }
  std::printf("%s\n", context->csp.c_str());
  return 0;
}
