/*
 * Moves attachments between the mail server, the store and the disk. One attachment can be
 * downloaded and written to a folder, the leading ones of a message can be gathered for forwarding
 * and turned into JSON, and cached messages that lack a stored body get one together with their
 * attachment names. Saving and forwarding both resolve the account first and then take the bytes
 * from the same IMAP call. The check on a saved path takes neither store nor session and works on
 * the file system.
 */
#include "pelinar/core/attachments.hpp"

#include "pelinar/core/accounts.hpp"
#include "pelinar/core/attachment_files.hpp"
#include "pelinar/core/base64.hpp"
#include "pelinar/core/sanitize.hpp"
#include "pelinar/imap/messages.hpp"

namespace pelinar::core {

namespace {

// Folds two outcomes into one error path: a store failure keeps its own error, while a lookup that
// worked but found no row becomes "účet neexistuje".
Result<Account> existing_account(Store& store, std::string_view account_id) {
  auto account = account_get(store, account_id);
  if (!account) return std::unexpected(account.error());
  if (!*account) return std::unexpected(CoreError::other("účet neexistuje"));
  return std::move(**account);
}

struct Candidate {
  std::string account_id;
  std::string folder;
  std::uint32_t uid = 0;
};

}  // namespace

Result<std::filesystem::path> save_attachment(Store& store, std::string_view account_id, std::string_view folder,
                                              std::uint32_t uid, std::size_t index,
                                              const std::optional<std::string>& subfolder,
                                              const imap::SessionOptions& options) {
  // Asked before the account and the download, so that a missing attachment directory fails
  // without any network traffic.
  if (auto dir = attachments_dir(); !dir) return std::unexpected(dir.error());
  auto account = existing_account(store, account_id);
  if (!account) return std::unexpected(account.error());
  auto fetched = imap::fetch_message_attachments(*account, folder, uid, index, 1, options);
  if (!fetched) return std::unexpected(fetched.error());
  auto target = attachments_target(subfolder.value_or(""));
  if (!target) return std::unexpected(target.error());
  // front() relies on the fetch reporting an error when it finds fewer attachments than the one
  // asked for. The reference points into `fetched`, which must outlive the save.
  const FetchedAttachment& a = fetched->attachments.front();
  FileOrigin origin{fetched->from, fetched->subject, fetched->message_id, {}};
  return save_new_file(*target, sanitize_file_name(a.name), a.data, origin);
}

Result<void> check_saved_attachment(std::string_view path) {
  auto dir = attachments_dir();
  if (!dir) return std::unexpected(dir.error());
  std::error_code e1, e2;
  // Canonical forms resolve symlinks and ".." on both sides, so the comparison below sees real
  // locations. A path that does not exist sets the error code and is reported as not found.
  auto folder = std::filesystem::canonical(*dir, e1);
  auto file = path.empty() ? std::filesystem::path() : std::filesystem::canonical(std::filesystem::path(path), e2);
  if (e1 || e2 || path.empty()) return std::unexpected(CoreError::other("príloha sa nenašla"));
  // Compared component by component, not as text: with the folder /m/att, the file /m/att/a.pdf
  // passes, but /m/attic/a.pdf fails at "attic" although the string prefix matches. The end test
  // comes before the dereference because the file may have fewer components than the folder.
  auto f = file.begin();
  for (auto d = folder.begin(); d != folder.end(); ++d, ++f)
    if (f == file.end() || *f != *d) return std::unexpected(CoreError::other("prílohu mimo priečinka príloh Pelinar neotvorí"));
  return {};
}

Result<std::vector<FetchedAttachment>> forward_attachments(Store& store, std::string_view account_id,
                                                           std::string_view folder, std::uint32_t uid,
                                                           std::size_t count, const imap::SessionOptions& options) {
  auto account = existing_account(store, account_id);
  if (!account) return std::unexpected(account.error());
  // n is also the number the fetch must deliver: a message holding fewer than n attachments gives
  // an error, not a shorter list.
  const std::size_t n = std::min(count, kForwardMaxAttachments);
  if (n == 0) return std::vector<FetchedAttachment>{};
  // One download of the message for all of them.
  auto fetched = imap::fetch_message_attachments(*account, folder, uid, 0, n, options);
  if (!fetched) return std::unexpected(fetched.error());
  std::uint64_t total = 0;
  for (const auto& a : fetched->attachments) {
    // Counts the bytes before base64, which later makes 4 characters out of every 3 bytes. The
    // first attachment to cross the limit rejects the whole set.
    total += a.data.size();
    if (total > kForwardMaxBytes)
      return std::unexpected(CoreError::other("prílohy spolu presahujú 25 MB — prepošli ich po častiach"));
  }
  return std::move(fetched->attachments);
}

json::Ordered out_attachments_json(const std::vector<FetchedAttachment>& attachments) {
  json::Ordered list = json::Ordered::array();
  for (const auto& a : attachments) {
    json::Ordered o = json::Ordered::object();
    o["name"] = a.name;
    o["mime"] = a.mime;
    o["data"] = base64_encode(a.data);
    list.push_back(std::move(o));
  }
  return list;
}

Result<std::uint32_t> fill_attachment_names(Store& store, std::uint32_t limit, const imap::SessionOptions& options) {
  auto candidates = store.with([&](sql::Connection& c) {
    // The join keeps messages without a row in `bodies`, newest first. The limit counts
    // candidates, so failed downloads can leave fewer bodies written than the limit.
    return c.query(
        "SELECT m.account_id, m.folder, m.uid FROM messages m LEFT JOIN bodies b ON b.account_id=m.account_id AND "
        "b.folder=m.folder AND b.uid=m.uid WHERE m.has_attachments=1 AND b.uid IS NULL ORDER BY m.date DESC LIMIT ?1",
        [](const sql::Row& row) -> Result<Candidate> {
          auto key = read_message_key_row(row);
          if (!key) return std::unexpected(key.error());
          return Candidate{std::move(key->account_id), std::move(key->folder), key->uid};
        },
        limit);
  });
  if (!candidates) return std::unexpected(candidates.error());
  std::uint32_t written = 0;
  for (const auto& c : *candidates) {
    auto account = account_get(store, c.account_id);
    if (!account) return std::unexpected(account.error());
    if (!*account) continue;
    auto parsed = imap::fetch_message(**account, c.folder, c.uid, /*peek=*/true, options);
    // A failed download skips this message alone. It still has no body row, so a later call can
    // select it again; store errors, by contrast, end the run.
    if (!parsed) continue;
    std::optional<std::string> html;
    if (parsed->html) html = sanitize_html_keep_style(*parsed->html);
    std::string names;
    for (const auto& a : parsed->attachments) names += (names.empty() ? "" : " ") + a.name;
    if (auto r = body_put(store, c.account_id, c.folder, c.uid, html, parsed->text, names); !r)
      return std::unexpected(r.error());
    ++written;
  }
  return written;
}

}  // namespace pelinar::core
