// Registration of each subsystem's commands into the dispatcher. One function per file in
// this folder; registry.cpp calls them all.
#pragma once

#include "pelinar/app/commands.hpp"
#include "pelinar/core/profile.hpp"

namespace pelinar::app {

void register_shell_info_commands(Dispatcher& d);
void register_ai_apple_commands(Dispatcher& d);
void register_ai_commands(Dispatcher& d);
void register_store_commands(Dispatcher& d);
void register_accounts_commands(Dispatcher& d);
void register_mail_access_commands(Dispatcher& d);
void register_messages_commands(Dispatcher& d);
void register_mail_sync_commands(Dispatcher& d);
void register_message_actions_commands(Dispatcher& d);
void register_bulk_commands(Dispatcher& d);
void register_attachments_commands(Dispatcher& d);
void register_profile_commands(Dispatcher& d);
void register_predvoleny_mail_commands(Dispatcher& d);
void register_sending_commands(Dispatcher& d);
void register_dav_commands(Dispatcher& d);
void register_outbox_commands(Dispatcher& d);
void register_snooze_commands(Dispatcher& d);
void register_search_commands(Dispatcher& d);
void register_rules_commands(Dispatcher& d);
void register_zorvelo_commands(Dispatcher& d);
void register_zorvelo_mail_commands(Dispatcher& d);
void register_zorvelo_calendar_commands(Dispatcher& d);
void register_zorvelo_contacts_commands(Dispatcher& d);
void register_zorvelo_switch_commands(Dispatcher& d);
void register_sync_commands(Dispatcher& d);

// The settings document as a command answers it, or the error's text.
inline Answer profile_answer(const core::Result<core::Profile>& p) {
  if (!p) return answer_error(p.error());
  return core::profile_to_ipc(*p);
}

// Whether the program's own updater exists (no APP_SANDBOX_CONTAINER_ID in the environment).
bool updates_from_app();

}  // namespace pelinar::app
