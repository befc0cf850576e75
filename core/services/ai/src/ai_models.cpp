/*
 * Gathers what is needed to choose or update a model: the installed models and the Ollama version
 * beside what the registry and GitHub publish now, and an offer that fits the machine's memory.
 * ollama_update_overview drives it: it asks the Ollama server for its models, looks each one up
 * with registry_manifest, then does the same for the catalogue rows it offers. A lookup that fails
 * turns into an empty or zero field of the JSON, so the overview has no failure result of its own.
 * The requests run one after another, so its duration grows with the number of models.
 */
#include "pelinar/core/ai_models.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <fstream>

#include <fmt/format.h>

#include "pelinar/core/ai_hosts.hpp"
#include "pelinar/core/http.hpp"
#include "pelinar/core/text.hpp"
#include "pelinar/core/unicode_text.hpp"

namespace pelinar::core {

namespace {

// The most bytes kept of one manifest, so an endless body cannot fill the memory.
constexpr std::size_t kManifestReadCap = 1'000'000;

std::string sha256_hex(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < len; ++i) hex += fmt::format("{:02x}", md[i]);
  return hex;
}

// An agent for one request to an outside host. `total` bounds the whole exchange, so a host that
// accepts the connection and then stalls cannot hold the caller for longer.
HttpAgent outside_agent(std::chrono::seconds total, const ExtraTrustAnchors& trust) {
  HttpSettings s;
  s.trust = trust;
  s.connect_timeout = std::chrono::seconds(5);
  s.total_timeout = total;
  s.max_redirects = 5;
  s.tls = TlsProfile::Shared;
  return HttpAgent(std::move(s));
}

// A byte count as the manifest writes it; anything but a non-negative integer counts as 0.
std::uint64_t size_of(const json::Value& v) {
  if (!v.is_object()) return 0;
  auto it = v.find("size");
  if (it == v.end() || !it->is_number_integer() || it->is_number_float()) return 0;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  auto n = it->get<std::int64_t>();
  // Cast without this test, -1 would become 18446744073709551615 and spoil the sum of the layers.
  return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

}  // namespace

const std::vector<CatalogueModel>& model_catalogue() {
  static const std::vector<CatalogueModel> rows = {
      {"gemma3:4b", "Gemma 3 4B — rýchla, na bežné zhrnutia a odpovede", 8},
      {"gemma3:12b", "Gemma 3 12B — presnejšia slovenčina, dlhšie e-maily", 16},
      {"gemma3:27b", "Gemma 3 27B — najlepšia kvalita, potrebuje veľa pamäte", 48},
      {"qwen3:8b", "Qwen 3 8B — dobrá alternatíva, viac jazykov", 16},
  };
  return rows;
}

// Each bound belongs to the larger model: 11 GB gives gemma3:1b, 12 to 31 GB gemma3:4b, 32 GB and
// more gemma3:12b.
std::string_view recommended_model(std::uint32_t ram_gb) {
  if (ram_gb < 12) return "gemma3:1b";
  if (ram_gb < 32) return "gemma3:4b";
  return "gemma3:12b";
}

// Reads the MemTotal line of a file in the format of Linux's /proc/meminfo. A file that cannot be
// opened, a missing line, another unit or a zero amount all answer 16, so the caller has a size to
// work with in every case.
std::uint32_t installed_ram_gb(const std::filesystem::path& meminfo) {
  std::ifstream in(meminfo);
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("MemTotal:")) continue;
    std::uint64_t kib = 0;
    char unit[8] = {};
    // %7s leaves room for the terminating zero in the 8 bytes of `unit`; a longer width would
    // write past it.
    if (std::sscanf(line.c_str() + 9, "%lu %7s", &kib, unit) != 2 || std::string_view(unit) != "kB" || kib == 0) break;
    constexpr std::uint64_t kKibPerGib = 1024 * 1024;
    // The kernel reports somewhat less than the installed memory, so half a GiB is added to round
    // to the nearest: 16265432 kB is 15.51 GiB and counts as 16, where plain division would give
    // 15.
    return static_cast<std::uint32_t>((kib + kKibPerGib / 2) / kKibPerGib);
  }
  return 16;
}

// Looks up what `model` stands for in the registry now. The size is the sum of all layers and the
// config, and the digest can be compared with the one the Ollama server gives for an installed
// model.
Result<RegistryManifest> registry_manifest(std::string_view model, std::string_view registry,
                                           const ExtraTrustAnchors& trust) {
  std::string_view repo = model, tag = "latest";
  // Only a colon with no slash after it starts a tag: "qwen3:8b" is split into qwen3 and 8b, while
  // in "host:5000/name" the colon belongs to the port, so the name stays whole and the tag is
  // "latest".
  if (auto colon = model.rfind(':'); colon != std::string_view::npos && model.substr(colon + 1).find('/') == std::string_view::npos) {
    repo = model.substr(0, colon);
    tag = model.substr(colon + 1);
  }
  auto slash = repo.find('/');
  // A dot before the first slash marks a host name, as in "a.b/c/d". Such a model comes from
  // another registry and is refused, since looking it up here would ask for an unrelated path.
  if (repo.empty() || (slash != std::string_view::npos && repo.substr(0, slash).find('.') != std::string_view::npos))
    return std::unexpected(CoreError::other("model nie je z registra " + ollama_web_domain()));
  // Names without an owner live in the registry's library namespace: gemma3 is asked for as
  // library/gemma3, while owner/name is used as it stands.
  std::string path = slash == std::string_view::npos ? "library/" + std::string(repo) : std::string(repo);

  HttpRequest req;
  req.url = fmt::format("{}/v2/{}/manifests/{}", registry, path, tag);
  req.headers.emplace_back("Accept", "application/vnd.docker.distribution.manifest.v2+json");
  std::string bytes;
  auto answer = outside_agent(std::chrono::seconds(15), trust).send(req, [&bytes](std::string_view chunk) {
    // The chunk is cut to the room that is left, so `bytes` never grows past the cap and the
    // subtraction cannot wrap below zero.
    bytes.append(chunk.substr(0, kManifestReadCap - bytes.size()));
    return bytes.size() < kManifestReadCap;
  });
  if (!answer) return std::unexpected(CoreError::other("register: " + answer.error().message));
  if (answer->status >= 400)
    return std::unexpected(CoreError::other(fmt::format("register: {}: status code {}", answer->url, answer->status)));

  RegistryManifest out;
  // The registry identifies a manifest by the hash of its exact bytes, so the hash is taken from
  // the body as received; the same JSON written out again could hash differently.
  out.digest = sha256_hex(bytes);
  auto doc = json::parse(bytes);
  if (!doc) return std::unexpected(CoreError::other("manifest: " + doc.error().message()));
  if (auto layers = doc->find("layers"); doc->is_object() && layers != doc->end() && layers->is_array())
    for (const auto& layer : *layers) out.size += size_of(layer);
  if (doc->is_object())
    if (auto config = doc->find("config"); config != doc->end()) out.size += size_of(*config);
  return out;
}

// The tag of the newest release without its leading "v": "v1.2.3" gives "1.2.3". An answer that is
// valid JSON but has no text tag is a success with an empty string.
Result<std::string> ollama_latest_release(std::string_view releases, const ExtraTrustAnchors& trust) {
  HttpRequest req;
  req.url = std::string(releases) + "/repos/ollama/ollama/releases/latest";
  // GitHub's interface turns away requests that carry no User-Agent.
  req.headers = {{"User-Agent", "Pelinar"}, {"Accept", "application/vnd.github+json"}};
  auto answer = outside_agent(std::chrono::seconds(10), trust).send(req);
  if (!answer) return std::unexpected(CoreError::other("GitHub: " + answer.error().message));
  if (answer->status >= 400)
    return std::unexpected(CoreError::other(fmt::format("GitHub: {}: status code {}", answer->url, answer->status)));
  auto body = answer->text();
  if (!body) return std::unexpected(CoreError::other(body.error()));
  auto doc = json::parse(*body);
  if (!doc) return std::unexpected(CoreError::other(json_read_failure_text(doc.error().message())));
  std::string tag;
  if (doc->is_object())
    if (auto t = doc->find("tag_name"); t != doc->end() && t->is_string()) tag = t->get<std::string>();
  auto first = tag.find_first_not_of('v');
  return first == std::string::npos ? std::string() : tag.substr(first);
}

std::string ollama_installation_kind() {
  auto found = find_ollama_binary();
  if (!found) return "";
  std::error_code ec;
  // Homebrew's entry in its bin directory is a link into the Cellar, so the resolved path tells
  // more than the one found. When resolving fails, the path as found is searched instead.
  auto real = std::filesystem::canonical(*found, ec);
  std::string where = unicode::to_lower(text::lossy_utf8((ec ? *found : real).string()));
  if (where.find("ollama.app") != std::string::npos) return "app";
  for (const char* brew : {"cellar", "homebrew", "linuxbrew"})
    if (where.find(brew) != std::string::npos) return "brew";
  return "ina";
}

json::Ordered ollama_update_overview(const OllamaServer& server, std::uint32_t ram_gb, const OllamaHosts& hosts,
                                     const ExtraTrustAnchors& trust) {
  std::string kind = ollama_installation_kind();
  std::string newest = ollama_latest_release(hosts.releases, trust).value_or("");
  auto installed = ollama_models_detail(server);
  std::string version = ollama_version(server).value_or("");

  json::Ordered models = json::Ordered::array();
  std::vector<std::string> names;
  if (installed) {
    for (const auto& m : *installed) {
      names.push_back(m.name);
      // A failed lookup keeps the model in the list: the remote digest is empty, the new size 0,
      // the reason stands under chyba, and novsia stays false, so no update is announced on
      // missing data.
      auto remote = registry_manifest(m.name, hosts.registry, trust);
      models.push_back(json::Ordered{
          {"nazov", m.name},
          {"lokalny_digest", m.digest},
          {"vzdialeny_digest", remote ? remote->digest : ""},
          {"velkost", m.size},
          {"velkost_nova", remote ? remote->size : 0},
          {"novsia", remote && !m.digest.empty() && m.digest != remote->digest},
          {"chyba", remote ? "" : remote.error().display()},
      });
    }
  }

  std::string_view recommended = recommended_model(ram_gb);
  json::Ordered offered = json::Ordered::array();
  for (const auto& row : model_catalogue()) {
    // With 16 GB the rows asking for 8 and 16 are offered, gemma3:4b is marked as recommended, and
    // gemma3:27b, which asks for 48, is left out before any request is spent on it.
    if (ram_gb < row.min_ram_gb && row.id != recommended) continue;
    auto remote = registry_manifest(row.id, hosts.registry, trust);
    offered.push_back(json::Ordered{
        {"nazov", row.id},
        {"popis", row.popis},
        {"velkost", remote ? remote->size : 0},
        {"stiahnuty", std::find(names.begin(), names.end(), row.id) != names.end()},
        {"odporucany", row.id == recommended},
    });
  }
  // ollama_bezi means that the model list could be read; a running server without any model is
  // true here with an empty modely.
  return json::Ordered{{"ollama_bezi", installed.has_value()},
                       {"ollama_verzia", version},
                       {"ollama_najnovsia", newest},
                       {"ollama_instalacia", kind},
                       {"modely", std::move(models)},
                       {"odporucane", std::move(offered)},
                       {"ram_gb", ram_gb}};
}

}  // namespace pelinar::core
