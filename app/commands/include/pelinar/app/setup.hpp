// Bringing the back end up. The shell's setup hook and the headless test tools share these
// steps, so that both run the commands against the same state.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "pelinar/app/app_state.hpp"
#include "pelinar/app/managed_state.hpp"
#include "pelinar/app/runtime.hpp"
#include "pelinar/core/scheduler.hpp"
#include "pelinar/core/store.hpp"

namespace pelinar::app {

// The program's services: the application data directory, the companion server's Google tokens
// and no further token hosts, one profile-sync round after each saved settings document, the
// build's own servers and Ollama hosts. Every connection among them trusts `trust_anchors` beside
// its TLS stack's own anchors: the program passes none, a test its local servers' CA.
Services program_services(core::ExtraTrustAnchors trust_anchors = {});

// Registers the managed state a headless caller needs (everything but the window's): opens the
// store in the services' data directory, trims the body cache by the retention, turns outbox
// rows whose sending a previous run left unfinished into failed rows for the user to check, and
// registers AppState with the services (a state registered earlier stays).
// Failure: the text with which start-up stops ("databáza sa nedá otvoriť: …").
std::expected<void, std::string> setup_headless(ManagedState& managed, Services services = program_services());

// Starts the scheduler (core/scheduler.hpp) as a long-lived thread of `runtime`, once per
// managed state: a second call, or one before AppState is registered, starts nothing and answers
// false. Each cycle looks the store up in AppState and logs in with its services; events go to `emit`. Call it only while this
// process holds the data directory, so that one database never has two schedulers.
bool start_scheduler(Runtime& runtime, ManagedState& managed, core::EventSink emit);

// The body-cache retention in days that the settings document names (`cache_dni` of its `sync`
// part; 0 keeps every body). Start-up trims nothing when it fails.
core::Result<std::uint32_t> body_retention_days(core::Store& store);

}  // namespace pelinar::app
