/*
 * Decides whether an AI task can be served and by which model, and describes the providers as
 * JSON. ai_status_text works through consent, the server's model list and, where allowed, an
 * attempt to start the server. A refusal is a choice with an empty provider and the reason as
 * text, so callers must test the provider before they use the model. ai_status_overview builds on
 * the same decision, but only while AI is switched on.
 */
#include "pelinar/core/ai_status.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "pelinar/core/ai_hosts.hpp"
#include "pelinar/core/ai_ochrana.hpp"

namespace pelinar::core {

namespace {

constexpr std::string_view kAppleReason = "len na Macu s čipom M, iPhone a iPade";
// A profile synchronised from another device may ask for a provider this computer has not; the
// text names no other platform.
constexpr std::string_view kProviderMissing =
    "zvolený poskytovateľ AI v tomto počítači nie je — v Nastavenia → AI zvoľ pri Prednosti Ollamu";

AiVolba refused(std::string reason) { return AiVolba{"", "", std::move(reason)}; }

// Whether an automatic start may be tried: a plain look at the text, so [::1] is not "local" here
// although it needs no consent.
bool names_this_computer(std::string_view url) {
  return url.find("127.0.0.1") != std::string_view::npos || url.find("localhost") != std::string_view::npos;
}

}  // namespace

OllamaServer ollama_server_of(const AiNastavenie& settings) {
  return OllamaServer{settings.ollama_url, settings.suhlas_mimo_zariadenia};
}

AiVolba ai_status_text(const AiNastavenie& settings) {
  if (settings.provider == "apple") return refused(std::string(kProviderMissing));
  const std::string& url = settings.ollama_url;
  // Consent is tested ahead of this function's first request, so without it a server on another
  // computer is not contacted from here.
  if (is_off_device_url(url) && !settings.suhlas_mimo_zariadenia)
    return refused(fmt::format(
        "Ollama na {} je mimo tohto zariadenia — text e-mailov by odchádzal na iný počítač. Povoľ to v Nastavenia → "
        "AI, alebo použi AI v zariadení.",
        link_host(url)));

  OllamaServer server = ollama_server_of(settings);
  auto names = ollama_model_names(server);
  std::vector<std::string> installed;
  if (names) {
    installed = std::move(*names);
  } else {
    bool local = names_this_computer(url);
    bool program = find_ollama_binary().has_value();
    // A program started on this computer cannot make a server elsewhere answer, so all three
    // conditions must hold. The start may wait several seconds for the server.
    if (settings.ollama_autostart && program && local) {
      if (auto started = ensure_ollama_running(server); !started) return refused(started.error().display());
      if (auto again = ollama_model_names(server)) installed = std::move(*again);
    } else if (local) {
      if (!program)
        return refused(fmt::format("Ollama nie je nainštalovaná (https://{})", ollama_web_domain()));
      // Reached when the program is present but the automatic start is switched off.
      return refused("Ollama nebeží (spusti ju alebo zapni automatické spúšťanie)");
    } else {
      return refused(fmt::format(
          "Ollama na {} neodpovedá (na tom počítači ju spusti s OLLAMA_HOST=0.0.0.0 a skontroluj sieť)", url));
    }
  }
  if (installed.empty()) return refused("Ollama beží, ale nemá žiadny model — v Nastavenia → AI stiahni odporúčaný");
  // The name must match in full, tag included: "gemma3" does not match an installed "gemma3:4b". A
  // configured model that is no longer installed does not refuse the task; the first model in the
  // server's order takes its place.
  bool configured = !settings.ollama_model.empty() &&
                    std::find(installed.begin(), installed.end(), settings.ollama_model) != installed.end();
  return AiVolba{"ollama", configured ? settings.ollama_model : installed.front(), ""};
}

std::string apple_ai_unavailable_text() { return "Apple Intelligence je len na Macu s čipom M, iPhone a iPade"; }

json::Ordered apple_ai_info() {
  return json::Ordered{{"stav", "ina_platforma"},
                       {"jazyk", ""},
                       {"jazyk_podporovany", false},
                       {"podporovane", json::Ordered::array()}};
}

json::Ordered ai_status_overview(const AiNastavenie& settings) {
  json::Ordered apple = {{"id", "apple"},          {"nazov", "Apple Intelligence"},      {"ok", false},
                         {"dovod", kAppleReason},  {"modely", json::Ordered::array()}, {"nainstalovana", true}};
  bool installed = find_ollama_binary().has_value();
  auto names = ollama_model_names(ollama_server_of(settings));
  // Here ok says only that the server answered. Whether a task could run shows in aktivny: a
  // server without models has ok true and aktivny empty.
  json::Ordered ollama = {{"id", "ollama"},
                          {"nazov", "Ollama"},
                          {"ok", names.has_value()},
                          {"dovod", names ? "" : installed ? "nainštalovaná, nebeží" : "nie je nainštalovaná"},
                          {"modely", names ? json::Ordered(*names) : json::Ordered::array()},
                          {"nainstalovana", installed}};
  AiVolba choice;
  // This can start the server as a side effect and wait for it, so the overview may take seconds.
  // With AI switched off it is skipped, and aktivny and model stay empty.
  if (settings.enabled) choice = ai_status_text(settings);
  bool off_device = choice.provider == "ollama" && is_off_device_url(settings.ollama_url);
  return json::Ordered{{"enabled", settings.enabled},
                       {"aktivny", choice.provider},
                       {"model", choice.model},
                       {"poskytovatelia", json::Ordered::array({std::move(apple), std::move(ollama)})},
                       {"mimo_zariadenia", off_device}};
}

}  // namespace pelinar::core
