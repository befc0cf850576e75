// The Ollama project's public servers that the model overview asks: the model registry, the
// release feed and the project's web domain. They are build settings (CMake cache variables
// PELINAR_OLLAMA_REGISTRY, PELINAR_OLLAMA_RELEASES, PELINAR_OLLAMA_WEB), never read from
// settings or the environment; test programs point them at local stand-ins through a hook that
// only they define.
#pragma once

#include <string>

namespace pelinar::core {

// "https://registry.ollama.ai": manifests are under "{base}/v2/…".
std::string ollama_registry_base();
// "https://api.github.com": the newest release is "{base}/repos/ollama/ollama/releases/latest".
std::string ollama_release_base();
// "ollama.com": the project's web domain, named to the user.
std::string ollama_web_domain();

}  // namespace pelinar::core
