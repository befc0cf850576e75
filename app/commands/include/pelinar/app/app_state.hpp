// AppState: the managed application state that every store-using command and the scheduler
// look up: the shared store and the services that start-up hands down to them.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pelinar/core/ai_hosts.hpp"
#include "pelinar/core/google_token.hpp"
#include "pelinar/core/own_servers.hpp"
#include "pelinar/core/scheduler.hpp"
#include "pelinar/core/send_message.hpp"
#include "pelinar/core/sending.hpp"
#include "pelinar/core/store.hpp"
#include "pelinar/core/trust_anchors.hpp"
#include "pelinar/core/zorvelo_connection.hpp"
#include "pelinar/imap/session.hpp"

namespace pelinar::app {

// What the commands get from start-up beside the store. program_services() (setup.hpp) gives the
// program's own; a test starts from it and replaces what it fakes.
struct Services {
  std::filesystem::path data_dir;  // holds the database
  // Gives Google accounts their access tokens; none: Google logins fail with a Slovak error.
  std::shared_ptr<core::GoogleTokenProvider> google_tokens;
  // Hosts beside Google's own mail hosts that may receive a Google token: none in the program.
  std::vector<std::string> google_token_hosts;
  // The one profile synchronisation that follows a saved settings document; empty: none.
  std::function<void(core::Store&)> profile_sync_round;
  // The product's sync and update servers; the program's are the build's.
  core::OwnServers own_servers;
  // The model registry and release feed of the AI update overview; the program's are the build's.
  core::OllamaHosts ollama_hosts;
  // The companion commands' whole-request limit; none in the program (the agent's own 20 s).
  std::optional<std::chrono::milliseconds> zorvelo_request_limit;
  // Certificates every connection trusts beside its TLS stack's own: none in the program; a test
  // names the CA of its local servers.
  core::ExtraTrustAnchors trust_anchors;
};

struct AppState {
  std::shared_ptr<core::Store> db;
  Services services;

  // Options for the services that log in to mail servers: this state's tokens and hosts.
  imap::SessionOptions session_options() const;
  core::SendingOptions sending_options() const;
  core::SendMessageOptions send_message_options() const;
  // The scheduler's: these sends and sessions, no observer of the outbox's steps.
  core::SchedulerOptions scheduler_options() const;
  // How the companion commands reach the server: the program's vault, this state's limit and trust.
  core::ZorveloLink zorvelo_link() const;
};

}  // namespace pelinar::app
