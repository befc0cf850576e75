// What the AI settings view needs to offer updates and downloads: the running and the newest
// Ollama version, how Ollama is installed, whether each installed model has a newer version in
// the public model registry, and which models of a small catalogue suit this computer's memory.
// Everything here only reports; nothing is installed or changed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "pelinar/core/ai_hosts.hpp"
#include "pelinar/core/error.hpp"
#include "pelinar/core/json.hpp"
#include "pelinar/core/ollama.hpp"
#include "pelinar/core/trust_anchors.hpp"

namespace pelinar::core {

struct CatalogueModel {
  std::string_view id;
  std::string_view popis;
  std::uint32_t min_ram_gb;
};
// gemma3:4b, gemma3:12b, gemma3:27b, qwen3:8b, in this order.
const std::vector<CatalogueModel>& model_catalogue();
// "gemma3:1b" under 12 GiB, "gemma3:4b" up to 31 GiB, "gemma3:12b" from 32 GiB.
std::string_view recommended_model(std::uint32_t ram_gb);

// The memory size in GiB: MemTotal of `meminfo` (the kernel's /proc/meminfo) rounded to the
// nearest GiB; 16 when it cannot be read.
std::uint32_t installed_ram_gb(const std::filesystem::path& meminfo = "/proc/meminfo");

struct RegistryManifest {
  std::string digest;       // SHA-256 of the manifest's bytes, 64 lower-case hex digits
  std::uint64_t size = 0;   // layers and config together, bytes
};
// The registry's current manifest of a model as Ollama spells its name ("gemma3:4b", "gemma3",
// "user/model:tag") from the registry at `registry` (OllamaHosts::registry). Fails (Other) for a
// model of another registry, "register: {}" when the request fails, "manifest: {}" when the
// answer is not JSON. This request and the two below trust `trust` beside the built-in anchors.
Result<RegistryManifest> registry_manifest(std::string_view model, std::string_view registry,
                                           const ExtraTrustAnchors& trust);

// The newest release's version without leading "v"s, from the feed at `releases`
// (OllamaHosts::releases); "GitHub: {}" when the query fails.
Result<std::string> ollama_latest_release(std::string_view releases, const ExtraTrustAnchors& trust);

// "app", "brew", "ina", or "" when the program is not found.
std::string ollama_installation_kind();

// AiAktualizacie without its `apple` part, the registry and the feed asked at `hosts`. Never
// fails; every request one after the other.
json::Ordered ollama_update_overview(const OllamaServer& server, std::uint32_t ram_gb, const OllamaHosts& hosts,
                                     const ExtraTrustAnchors& trust);

}  // namespace pelinar::core
