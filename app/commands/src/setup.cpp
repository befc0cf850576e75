/*
 * Builds the services, opens the store and publishes both as the managed AppState, then starts the
 * background scheduler on it. setup_headless has to succeed before start_scheduler, which refuses
 * without an AppState. The option builders derive their settings from the one Services value, so
 * mail sessions and sending share the same token source and trust anchors.
 */
#include "pelinar/app/setup.hpp"

#include "pelinar/app/app_state.hpp"
#include "pelinar/app/version.hpp"
#include "pelinar/core/outbox.hpp"
#include "pelinar/core/profile_sync.hpp"
#include "pelinar/core/zorvelo_google_token.hpp"

namespace pelinar::app {

Services program_services(core::ExtraTrustAnchors trust_anchors) {
  Services s;
  s.data_dir = core::app_data_dir();
  // Google accounts log in with access tokens that the companion server hands out.
  s.google_tokens =
      std::make_shared<core::ZorveloGoogleTokens>(core::ZorveloLink{nullptr, std::nullopt, trust_anchors});
  s.profile_sync_round = [trust_anchors](core::Store& store) {
    (void)core::sync_now(store, trust_anchors, kAppVersion);
  };
  s.own_servers = core::built_in_own_servers();
  s.ollama_hosts = core::built_in_ollama_hosts();
  // Moved last: the token source and the synchronisation lambda above take their own copies, which
  // would be made from a moved-from value if this came earlier.
  s.trust_anchors = std::move(trust_anchors);
  return s;
}

imap::SessionOptions AppState::session_options() const {
  imap::SessionOptions o;
  // A bare pointer: services keeps the ownership, so the options must not be used after the token
  // source is gone.
  o.tokens = services.google_tokens.get();
  o.google_token_hosts = services.google_token_hosts;
  o.connect.trust = services.trust_anchors;
  return o;
}

core::SendingOptions AppState::sending_options() const {
  core::SendingOptions o;
  o.tokens = services.google_tokens.get();
  o.google_token_hosts = services.google_token_hosts;
  o.smtp.transport.trust = services.trust_anchors;
  return o;
}

core::SendMessageOptions AppState::send_message_options() const { return {sending_options(), session_options()}; }

core::SchedulerOptions AppState::scheduler_options() const { return {send_message_options(), session_options(), {}}; }

core::ZorveloLink AppState::zorvelo_link() const {
  return {nullptr, services.zorvelo_request_limit, services.trust_anchors};
}

std::expected<void, std::string> setup_headless(ManagedState& managed, Services services) {
  auto store = core::store_setup(services.data_dir / core::kDatabaseFile, body_retention_days);
  if (!store) return std::unexpected(store.error());
  // Before anything can send: a row still marked in flight was cut off at an unknown point. A
  // failure here leaves the marks for the next start.
  (void)core::outbox_recover_interrupted(**store);
  managed.manage(std::make_shared<AppState>(AppState{std::move(*store), std::move(services)}));
  return {};
}

namespace {
// Empty marker type: managing it a second time fails, which is how start_scheduler gets past that
// point at most once per ManagedState.
struct SchedulerStarted {};
}  // namespace

bool start_scheduler(Runtime& runtime, ManagedState& managed, core::EventSink emit) {
  // Checked before the marker is set, so a call that comes too early does not block a later one.
  if (!managed.get<AppState>()) return false;
  if (!managed.manage(std::make_shared<SchedulerStarted>())) return false;
  core::SchedulerEnv env;
  // managed is held by reference and looked up at each call, so it has to outlive the scheduler's
  // run.
  env.store = [&managed] { return managed.get<AppState>()->db; };
  env.options = managed.get<AppState>()->scheduler_options();
  env.emit = std::move(emit);
  return runtime.start("pelinar-planovac", [env = std::move(env)](std::stop_token stop) { core::run_scheduler(stop, env); });
}

}  // namespace pelinar::app
