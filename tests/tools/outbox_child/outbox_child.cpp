// pelinar_outbox_child: brings the back end up as the program's start does (the outbox rows left
// in flight by an earlier process included), runs one scheduler cycle at the given time and prints
// each event as a line "name payload".
//
//   PELINAR_TEST_KILL_AT=STEP pelinar_outbox_child CYCLE_TIME
//
// With PELINAR_TEST_KILL_AT the process kills itself with SIGKILL when an attempt reaches that
// step: "pred-odoslanim" (before connecting), "po-odoslani" (the server took the message),
// "po-kopii" (the Sent copy was appended, the row not yet deleted). The data directory is the
// program's own under XDG_DATA_HOME; the services trust the test peers' CA. Exit status: 0 after
// the cycle, 2 when start-up failed.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <iostream>

#include "pelinar/app/app_state.hpp"
#include "pelinar/app/setup.hpp"
#include "pelinar/core/scheduler.hpp"
#include "pelinar/core/tls.hpp"
#include "test_trust.hpp"

int main(int argc, char** argv) {
  using namespace pelinar;
  if (argc != 2) return std::fprintf(stderr, "usage: pelinar_outbox_child CYCLE_TIME\n"), 2;
  (void)core::install_default_tls_provider();
  app::ManagedState managed;
  if (auto ready = app::setup_headless(managed, app::program_services(test::peers_trust_anchors())); !ready) {
    std::fprintf(stderr, "pelinar_outbox_child: %s\n", ready.error().c_str());
    return 2;
  }
  const app::AppState& state = *managed.get<app::AppState>();
  core::Store& store = *state.db;
  core::SchedulerOptions options = state.scheduler_options();
  if (const char* at = std::getenv("PELINAR_TEST_KILL_AT"))
    options.outbox_steps = [kill_at = std::string(at)](std::string_view step) {
      if (step == kill_at) ::raise(SIGKILL);
    };
  auto print = [](std::string_view event, const core::json::Value& payload) {
    std::cout << event << ' ' << payload.dump() << std::endl;
  };
  core::scheduler_cycle(store, argv[1], print, options);
  return 0;
}
