#include "pelinar/core/mail_rules.hpp"

#include <algorithm>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "pelinar/core/text.hpp"
#include "pelinar/core/unicode_text.hpp"
#include "pelinar/imap/mailboxes.hpp"
#include "pelinar/imap/messages.hpp"
#include "pelinar/imap/mutf7.hpp"

namespace pelinar::core {

namespace {

constexpr std::string_view kMovePrefix = "move:";

std::string_view last_segment(std::string_view name) {
  const auto cut = name.find_last_of("/.");
  return cut == std::string_view::npos ? name : name.substr(cut + 1);
}

// A row's texts as the rules compare them, lower-cased once per row.
struct RowTexts {
  std::string sender;
  std::string subject;
  explicit RowTexts(const MessageRow& row)
      : sender(unicode::to_lower(row.from_name + " " + row.from_email)), subject(unicode::to_lower(row.subject)) {}
};

bool matches(const Rule& rule, std::string_view needle, const RowTexts& row) {
  const bool in_subject = row.subject.find(needle) != std::string::npos;
  const bool in_sender = row.sender.find(needle) != std::string::npos;
  if (rule.field == "subject") return in_subject;
  if (rule.field == "from") return in_sender;
  return in_subject || in_sender;
}

// The messages that a run of the rules is acting on right now. Two runs of one account may go at
// once (apply-now while a sync treats new mail); they must never act on one message together:
// both would find it on the server and both would move it, leaving two copies in the target.
// The claim is held only while a row's rules run, never across rows.
class RowClaims {
 public:
  static RowClaims& process() {
    static RowClaims claims;
    return claims;
  }
  bool claim(const std::string& key) {
    std::lock_guard lock(mutex_);
    return claimed_.insert(key).second;
  }
  void release(const std::string& key) {
    std::lock_guard lock(mutex_);
    claimed_.erase(key);
  }

 private:
  std::mutex mutex_;
  std::set<std::string> claimed_;
};

// A row claimed for this run until the guard goes; `held` is false when another run has it.
struct RowClaim {
  std::string key;
  bool held;
  RowClaim(const Account& account, const MessageRow& row)
      : key(fmt::format("{}\n{}\n{}", account.id, row.folder, row.uid)), held(RowClaims::process().claim(key)) {}
  ~RowClaim() {
    if (held) RowClaims::process().release(key);
  }
  RowClaim(const RowClaim&) = delete;
  RowClaim& operator=(const RowClaim&) = delete;
};

const Folder* first_with_role(const std::vector<Folder>& folders, std::string_view role) {
  auto it = std::find_if(folders.begin(), folders.end(), [&](const Folder& f) { return f.role == role; });
  return it == folders.end() ? nullptr : &*it;
}

// One action on one row: the server first, then the cache.
Result<void> run_action(Store& store, const Account& account, const MessageRow& row, std::string_view action,
                        std::vector<Folder>& folders, const imap::SessionOptions& options) {
  if (action == "flag" || action == "mark_read") {
    const bool flag = action == "flag";
    auto done = flag ? imap::imap_set_flagged(account, row.folder, row.uid, true, options)
                     : imap::imap_set_seen(account, row.folder, row.uid, true, options);
    if (!done) return done;
    return messages_set_flag_uids(store, account.id, row.folder, {row.uid}, flag ? "flagged" : "seen", true);
  }
  if (is_moving_action(action)) {
    auto target = resolve_rule_target(account, folders, action, options);
    if (!target) return std::unexpected(target.error());
    if (auto moved = imap::imap_move_message(account, row.folder, row.uid, *target, options); !moved) return moved;
    return messages_delete_uids(store, account.id, row.folder, {row.uid});
  }
  return {};  // an action this program does not know changes nothing
}

}  // namespace

bool rule_selected(const Rule& rule) { return rule.enabled && !unicode::trim(rule.contains).empty(); }

bool rule_matches(const Rule& rule, const MessageRow& row) {
  return matches(rule, unicode::to_lower(unicode::trim(rule.contains)), RowTexts(row));
}

bool is_moving_action(std::string_view action) {
  return action == "trash" || action == "archive" || action.starts_with(kMovePrefix);
}

const Folder* find_rule_folder(const std::vector<Folder>& folders, std::string_view name) {
  auto it = std::find_if(folders.begin(), folders.end(), [&](const Folder& f) {
    return text::ascii_iequals(f.name, name) || text::ascii_iequals(f.display, name) || text::ascii_iequals(last_segment(f.display), name);
  });
  return it == folders.end() ? nullptr : &*it;
}

Result<std::string> resolve_rule_target(const Account& account, std::vector<Folder>& folders, std::string_view action,
                                        const imap::SessionOptions& options) {
  std::string_view name;
  if (action.starts_with(kMovePrefix)) {
    name = unicode::trim(action.substr(kMovePrefix.size()));
    // Rules also arrive by profile sync: a name that could break the command line goes nowhere.
    if (auto checked = imap::check_folder_name(name); !checked) return std::unexpected(checked.error());
  }
  if (folders.empty()) {
    auto listed = imap::list_imap_folders(account, options);
    if (!listed) return std::unexpected(listed.error());
    folders = std::move(*listed);
  }
  if (action == "trash") {
    if (const Folder* f = first_with_role(folders, kRoleTrash)) return f->name;
    return std::unexpected(CoreError::other(fmt::format("{}: účet nemá priečinok Kôš", account.email)));
  }
  if (action == "archive") {
    const Folder* f = first_with_role(folders, kRoleArchive);
    if (!f) f = first_with_role(folders, kRoleAll);
    if (f) return f->name;
    return std::unexpected(CoreError::other(fmt::format("{}: účet nemá priečinok Archív", account.email)));
  }
  if (name.empty()) return std::unexpected(CoreError::other("pravidlo nemá cieľový priečinok"));
  if (const Folder* f = find_rule_folder(folders, name)) return f->name;
  // A folder the rule names and the server lacks is made where the server keeps the user's own.
  auto created = imap::create_folder_in_namespace(account, imap::encode_mailbox_name(name), options);
  if (!created) return std::unexpected(created.error());
  Folder made;
  made.name = *created;
  made.display = std::string(name);
  folders.push_back(std::move(made));
  return *created;
}

RulesResult apply_rules(Store& store, const Account& account, const std::vector<MessageRow>& rows,
                        const std::vector<Rule>& rules, const imap::SessionOptions& options) {
  struct Selected {
    const Rule* rule;
    std::string needle;
  };
  std::vector<Selected> selected;
  for (const auto& r : rules)
    if (rule_selected(r)) selected.push_back({&r, unicode::to_lower(unicode::trim(r.contains))});
  RulesResult result;
  if (selected.empty()) return result;

  std::vector<Folder> folders;  // read when the first move needs it
  for (const auto& row : rows) {
    if (row.seen) continue;
    const RowTexts texts(row);
    auto matching = [&](const Selected& s) { return matches(*s.rule, s.needle, texts); };
    if (std::none_of(selected.begin(), selected.end(), matching)) continue;
    const RowClaim claim(account, row);
    if (!claim.held) continue;  // another run is acting on this message
    for (const auto& s : selected) {
      if (!matching(s)) continue;
      const Rule* rule = s.rule;
      if (auto done = run_action(store, account, row, rule->action, folders, options))
        ++result.count;
      else
        result.notes.push_back(fmt::format("{} „{}“: {}", account.email, rule->name, done.error().display()));
      if (is_moving_action(rule->action)) break;
    }
  }
  return result;
}

}  // namespace pelinar::core
