/*
 * Puts the registration of the program's command groups behind one call, so start-up code needs a
 * dispatcher and register_commands but none of the group functions. Each group function receives
 * the same dispatcher, and a group left out here would stay unregistered by this call.
 */
#include "commands.hpp"

namespace pelinar::app {

void register_commands(Dispatcher& d) {
  register_shell_info_commands(d);
  register_ai_apple_commands(d);
  register_ai_commands(d);
  register_store_commands(d);
  register_accounts_commands(d);
  register_mail_access_commands(d);
  register_messages_commands(d);
  register_mail_sync_commands(d);
  register_message_actions_commands(d);
  register_bulk_commands(d);
  register_attachments_commands(d);
  register_profile_commands(d);
  register_predvoleny_mail_commands(d);
  register_sending_commands(d);
  register_dav_commands(d);
  register_outbox_commands(d);
  register_snooze_commands(d);
  register_search_commands(d);
  register_rules_commands(d);
  register_zorvelo_commands(d);
  register_zorvelo_mail_commands(d);
  register_zorvelo_calendar_commands(d);
  register_zorvelo_contacts_commands(d);
  register_zorvelo_switch_commands(d);
  register_sync_commands(d);
}

}  // namespace pelinar::app
