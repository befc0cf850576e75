/*
 * Loads the CA file named by the environment into the system's anchors; the second function copies
 * that same text to the own stack, so both are filled or both stay empty.
 */
#include "test_trust.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace pelinar::test {

core::ExtraTrustAnchors peers_ca_for_system_tls_only() {
  core::ExtraTrustAnchors anchors;
  const char* path = std::getenv("PEERS_CA_FILE");
  if (!path || !*path) return anchors;
  std::ifstream f(path, std::ios::binary);
  if (!f) return anchors;
  std::ostringstream pem;
  pem << f.rdbuf();
  anchors.system_stack = pem.str();
  return anchors;
}

core::ExtraTrustAnchors peers_trust_anchors() {
  core::ExtraTrustAnchors anchors = peers_ca_for_system_tls_only();
  anchors.own_stack = anchors.system_stack;
  return anchors;
}

}  // namespace pelinar::test
