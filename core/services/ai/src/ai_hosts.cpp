/*
 * Hands out the Ollama host names that the build passes in as macros; compilation stops when any
 * of them is undefined.
 */
#include "pelinar/core/ai_hosts.hpp"

#if !defined(PELINAR_OLLAMA_REGISTRY) || !defined(PELINAR_OLLAMA_RELEASES) || !defined(PELINAR_OLLAMA_WEB)
#error "the Ollama hosts come from core/CMakeLists.txt"
#endif

namespace pelinar::core {

OllamaHosts built_in_ollama_hosts() { return {PELINAR_OLLAMA_REGISTRY, PELINAR_OLLAMA_RELEASES}; }

std::string ollama_web_domain() { return PELINAR_OLLAMA_WEB; }

}  // namespace pelinar::core
