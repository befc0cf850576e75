// The Ollama project's public servers that the model overview asks: the model registry, the
// release feed and the project's web domain. They are build settings (CMake cache variables
// PELINAR_OLLAMA_REGISTRY, PELINAR_OLLAMA_RELEASES, PELINAR_OLLAMA_WEB), never read from
// settings or the environment. Start-up hands the registry and the feed down as a value; a test
// program hands down its stand-ins instead.
#pragma once

#include <string>

namespace pelinar::core {

struct OllamaHosts {
  std::string registry;  // "https://registry.ollama.ai": manifests are under "{registry}/v2/…"
  // "https://api.github.com": the newest release is "{releases}/repos/ollama/ollama/releases/latest"
  std::string releases;
};

// The build's registry and release feed.
OllamaHosts built_in_ollama_hosts();
// "ollama.com": the project's web domain, named to the user.
std::string ollama_web_domain();

}  // namespace pelinar::core
