#include "pelinar/core/ai_hosts.hpp"

#if !defined(PELINAR_OLLAMA_REGISTRY) || !defined(PELINAR_OLLAMA_RELEASES) || !defined(PELINAR_OLLAMA_WEB)
#error "the Ollama hosts come from core/CMakeLists.txt"
#endif

// Only test programs define this: a replacement for "registry", "releases" or "web", or null.
extern "C" const char* pelinar_test_ai_host(const char* which) __attribute__((weak));

namespace pelinar::core {

namespace {

std::string host(const char* which, const char* built_in) {
  if (pelinar_test_ai_host) {
    const char* t = pelinar_test_ai_host(which);
    if (t && *t) return t;
  }
  return built_in;
}

}  // namespace

std::string ollama_registry_base() { return host("registry", PELINAR_OLLAMA_REGISTRY); }
std::string ollama_release_base() { return host("releases", PELINAR_OLLAMA_RELEASES); }
std::string ollama_web_domain() { return host("web", PELINAR_OLLAMA_WEB); }

}  // namespace pelinar::core
