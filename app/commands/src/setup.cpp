#include "pelinar/app/setup.hpp"

#include "pelinar/app/app_state.hpp"
#include "pelinar/app/version.hpp"
#include "pelinar/core/outbox.hpp"
#include "pelinar/core/profile_sync.hpp"
#include "pelinar/core/zorvelo_google_token.hpp"

namespace pelinar::app {

std::expected<void, std::string> setup_headless(ManagedState& managed) {
  auto store = core::store_setup(core::app_data_dir() / core::kDatabaseFile, body_retention_days);
  if (!store) return std::unexpected(store.error());
  // Before anything can send: a row still marked in flight was cut off at an unknown point. A
  // failure here leaves the marks for the next start.
  (void)core::outbox_recover_interrupted(**store);
  managed.manage(std::make_shared<AppState>(AppState{std::move(*store)}));
  // Google accounts log in with access tokens that the companion server hands out.
  core::install_google_token_provider(std::make_shared<core::ZorveloGoogleTokens>());
  // Every save of the settings document is followed by one profile-sync round when sync is on.
  core::install_profile_sync_round([](core::Store& s) { (void)core::sync_now(s, kAppVersion); });
  return {};
}

namespace {
struct SchedulerStarted {};
}  // namespace

bool start_scheduler(Runtime& runtime, ManagedState& managed, core::EventSink emit) {
  if (!managed.get<AppState>()) return false;
  if (!managed.manage(std::make_shared<SchedulerStarted>())) return false;
  core::SchedulerEnv env;
  env.store = [&managed] { return managed.get<AppState>()->db; };
  env.emit = std::move(emit);
  return runtime.start("pelinar-planovac", [env = std::move(env)](std::stop_token stop) { core::run_scheduler(stop, env); });
}

}  // namespace pelinar::app
