/*
 * Converts the sync data from and to JSON and writes downloaded profiles and accounts into the
 * store. Both store functions add accounts through insert_new_accounts and differ in how a failed
 * insert is treated.
 */
#include "pelinar/core/sync_payload.hpp"

#include <set>

#include "pelinar/core/sql.hpp"
#include "pelinar/core/unicode_text.hpp"

namespace pelinar::core {

json::Status profile_from_json(json::TextReader& in, Profile& out) { return json::read(in, out); }
json::Status account_from_json(json::TextReader& in, std::vector<Account>& out) { return json::read(in, out); }

std::expected<Blob, json::ParseError> blob_from_json(std::string_view bytes) { return json::from_text<Blob>(bytes); }
std::string blob_to_json(const Blob& blob) { return json::to_text(blob); }

namespace {

// Inserts the accounts whose lower-cased address no stored account has; the addresses are read
// once, before the first insert.
Result<void> insert_new_accounts(sql::Connection& c, const std::vector<Account>& accounts, bool pass_over_failures) {
  auto emails = c.query("SELECT email FROM accounts", [](const sql::Row& r) { return r.text(0); });
  if (!emails) return std::unexpected(emails.error());
  std::set<std::string> known;
  for (const auto& e : *emails) known.insert(unicode::to_lower(e));
  for (const auto& a : accounts) {
    // The set is not extended in this loop, so two new accounts with the same address both reach
    // account_insert_or_ignore.
    if (known.contains(unicode::to_lower(a.email))) continue;
    if (auto r = account_insert_or_ignore(c, a); !r && !pass_over_failures) return r;
  }
  return {};
}

}  // namespace

Result<void> take_over_accounts(Store& store, const std::vector<Account>& accounts) {
  return store.with([&](sql::Connection& c) { return insert_new_accounts(c, accounts, false); });
}

Result<void> store_downloaded_profile(Store& store, const Profile& profile, const std::vector<Account>& accounts) {
  return store.with([&](sql::Connection& c) {
    return c.transaction([&](sql::Connection& c) -> Result<void> {
      // Saved without a new stamp, so the downloaded updated_at is kept. A failure here returns
      // before any account is inserted.
      if (auto saved = save_profile_unstamped(c, profile); !saved) return saved;
      // Single failed inserts are passed over, but a failed read of the stored addresses is still
      // returned as an error.
      return insert_new_accounts(c, accounts, true);
    });
  });
}

}  // namespace pelinar::core
