// Test builds only: the per-run test CA of the peers (PEERS_CA_FILE) as an extra trust anchor
// of both TLS stacks. The program itself is linked without this file, so it trusts only its
// built-in anchors (own stack) and the system's store (system TLS).
// PELINAR_TEST_OWN_TLS_UNTRUSTED=1 withholds the CA from the own stack only: the peers then look
// like a server with a private root that the system trusts and the built-in store lacks.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

// stack: 0 the own TLS stack, 1 the system's TLS.
extern "C" const char* pelinar_test_trust_anchors_pem(int stack) {
  thread_local std::string pem;
  pem.clear();
  const char* untrusted = std::getenv("PELINAR_TEST_OWN_TLS_UNTRUSTED");
  if (stack == 0 && untrusted && std::string(untrusted) == "1") return nullptr;
  const char* path = std::getenv("PEERS_CA_FILE");
  if (!path || !*path) return nullptr;
  std::ifstream f(path, std::ios::binary);
  if (!f) return nullptr;
  std::ostringstream s;
  s << f.rdbuf();
  pem = s.str();
  return pem.c_str();
}
