// The user's mail rules: "when the sender or the subject contains a text, flag the message, mark
// it read, move it to the trash, archive it or move it to a named folder", run over the unread
// rows of one account's folder, carried out on the IMAP server and mirrored in the cache.
//
// Rules are tried from the top for each unread row. Marks combine; a move (trash, archive,
// "move:") ends the row's rules, also when it failed. A run reads the folder list at most once,
// when its first move needs a target (a failed listing is tried again at the next move); a
// folder that a "move:" rule creates joins the run's list, so it is created once. Each action is
// one IMAP connection. Nothing fails as a whole: every failed action is one note. Runs of one
// account may overlap (apply-now during a sync); a message another run is acting on at that
// moment is left to it, so no message is moved twice.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pelinar/core/accounts.hpp"
#include "pelinar/core/error.hpp"
#include "pelinar/core/folders.hpp"
#include "pelinar/core/profile.hpp"
#include "pelinar/core/store.hpp"
#include "pelinar/imap/session.hpp"

namespace pelinar::core {

struct RulesResult {
  std::uint32_t count = 0;         // actions taken
  std::vector<std::string> notes;  // one per failed action: "{account} „{rule}“: {error}"
};

// Whether the rule runs at all: enabled, with a text that is not blank.
bool rule_selected(const Rule& rule);

// Whether a selected rule matches a row: its text (trimmed, Unicode lower case, accents kept) is
// found in the lower-cased subject ("subject"), in "{from_name} {from_email}" lower-cased
// ("from"), or in either (any other field).
bool rule_matches(const Rule& rule, const MessageRow& row);

// "trash", "archive" and every "move:…" action move the message.
bool is_moving_action(std::string_view action);

// The folder of the list a "move:" name stands for: the first whose full name, shown name or
// shown name's last segment (after the last "/" or ".") equals it, ASCII case ignored.
const Folder* find_rule_folder(const std::vector<Folder>& folders, std::string_view name);

// The full IMAP name of a moving action's target. Fills `folders` when it is empty. "trash": the
// Trash folder; "archive": the Archive folder, else the All folder; "move:{name}": the folder
// find_rule_folder gives, else a folder of that name is created (its name sent in modified
// UTF-7) and added to `folders`. A name with control characters is refused before any of this.
Result<std::string> resolve_rule_target(const Account& account, std::vector<Folder>& folders, std::string_view action,
                                        const imap::SessionOptions& options = {});

// Runs the rules over the unread rows, in the rows' order.
RulesResult apply_rules(Store& store, const Account& account, const std::vector<MessageRow>& rows,
                        const std::vector<Rule>& rules, const imap::SessionOptions& options = {});

}  // namespace pelinar::core
