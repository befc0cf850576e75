// Test builds only: the per-run test CA of the peers (PEERS_CA_FILE) as an extra trust anchor
// of both TLS stacks. The program itself is linked without this file, so it trusts only its
// built-in anchors (own stack) and the system's store (system TLS).
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

extern "C" const char* pelinar_test_trust_anchors_pem() {
  thread_local std::string pem;
  pem.clear();
  const char* path = std::getenv("PEERS_CA_FILE");
  if (!path || !*path) return nullptr;
  std::ifstream f(path, std::ios::binary);
  if (!f) return nullptr;
  std::ostringstream s;
  s << f.rdbuf();
  pem = s.str();
  return pem.c_str();
}
