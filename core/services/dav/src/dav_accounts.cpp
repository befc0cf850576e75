// Adding, removing and switching DAV accounts.
#include <algorithm>
#include <atomic>
#include <chrono>

#include <fmt/format.h>

#include "pelinar/core/dav.hpp"
#include "pelinar/core/dav_discover.hpp"
#include "pelinar/core/dav_request.hpp"
#include "pelinar/core/unicode_text.hpp"

namespace pelinar::core {

namespace {

// Views of string literals, so they stay valid after presets_of returns. An empty view means that
// the provider has no known address of that kind.
struct Presets {
  std::string_view carddav;
  std::string_view caldav;
};

// The providers whose servers the user need not type.
Presets presets_of(std::string_view provider) {
  if (provider == "icloud") return {"https://contacts.icloud.com", "https://caldav.icloud.com"};
  if (provider == "fastmail") return {"https://carddav.fastmail.com", "https://caldav.fastmail.com"};
  return {};
}

// Every collection found starts out enabled; dav_toggle is the way to switch one off later.
std::vector<Collection> as_collections(const std::vector<FoundCollection>& found) {
  std::vector<Collection> out;
  out.reserve(found.size());
  for (const auto& f : found) out.push_back(Collection{f.href, f.name, true, f.color});
  return out;
}

}  // namespace

// The same text as the contact source below, but used in another place: this one names an entry in
// the vault, the other marks rows in the store. Changing either format would cut existing accounts
// off from what was saved under it.
std::string dav_vault_key(std::string_view id) { return fmt::format("dav:{}", id); }
std::string dav_contact_source(std::string_view id) { return fmt::format("dav:{}", id); }

std::string new_dav_account_id() {
  // Two adds within one clock tick must still get two ids.
  static std::atomic<std::uint64_t> last{0};
  auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::uint64_t want = now > 0 ? static_cast<std::uint64_t>(now) : 0;
  std::uint64_t prev = last.load();
  std::uint64_t next;
  do {
    // Takes the clock when it has moved on, else one more than the last id: after 100, a reading
    // of 100 gives 101 and a reading of 250 gives 250. When another thread got in first, the
    // exchange fails, prev is reloaded and the number is worked out again.
    next = std::max(want, prev + 1);
  } while (!last.compare_exchange_weak(prev, next));
  return fmt::format("dav-{}", next);
}

Result<Profile> dav_add(Store& store, Vault& vault, const DavInput& input, const ExtraTrustAnchors& trust) {
  Presets presets = presets_of(input.provider);
  std::string carddav_url(presets.carddav);
  std::string caldav_url(presets.caldav);
  // A typed address wins over the provider's preset; one made only of blanks counts as not typed.
  if (auto typed = unicode::trim(input.carddav_url); !typed.empty()) carddav_url = std::string(typed);
  if (auto typed = unicode::trim(input.caldav_url); !typed.empty()) caldav_url = std::string(typed);
  if (carddav_url.empty() && caldav_url.empty())
    return std::unexpected(CoreError::other("zadaj adresu CardDAV alebo CalDAV servera"));

  std::string id = new_dav_account_id();
  // The password goes in before any network work, so a vault that refuses it ends the call with no
  // request sent and no account stored.
  if (auto stored = vault.set(dav_vault_key(id), input.password); !stored) return std::unexpected(stored.error());

  std::vector<std::string> failures;
  std::vector<Collection> books, calendars;
  if (!carddav_url.empty()) {
    auto found = dav_discover(dav_http_agent(trust), "carddav", carddav_url, input.username, input.password);
    if (found)
      books = as_collections(*found);
    else
      failures.push_back("kontakty: " + found.error().display());
  }
  if (!caldav_url.empty()) {
    auto found = dav_discover(dav_http_agent(trust), "caldav", caldav_url, input.username, input.password);
    if (found)
      calendars = as_collections(*found);
    else
      failures.push_back("kalendár: " + found.error().display());
  }
  // One collection of either kind is enough to keep the account. Without any, the password stored
  // above is taken out again, since no account would ever refer to its id.
  if (books.empty() && calendars.empty()) {
    (void)vault.remove(dav_vault_key(id));
    std::string joined;
    for (const auto& f : failures) joined += (joined.empty() ? "" : " · ") + f;
    return std::unexpected(CoreError::other(joined));
  }
  DavAccount account{id,          input.name,       input.provider,       input.username, carddav_url,
                     caldav_url,  std::move(books), std::move(calendars), input.color};
  // The discovery requests are finished by now, so the profile is not held up by a slow server
  // while the account is appended.
  return update_profile(store, [&](Profile& p) -> Result<void> {
    p.dav.push_back(account);
    return {};
  });
}

Result<Profile> dav_remove(Store& store, Vault& vault, std::string_view id) {
  (void)vault.remove(dav_vault_key(id));
  (void)contacts_replace_source(store, dav_contact_source(id), {});
  // An id that matches no account erases nothing and still counts as success, so removing twice
  // does no harm.
  return update_profile(store, [&](Profile& p) -> Result<void> {
    std::erase_if(p.dav, [&](const DavAccount& a) { return a.id == id; });
    return {};
  });
}

Result<Profile> dav_toggle(Store& store, std::string_view id, std::string_view kind, std::string_view href, bool enabled) {
  return update_profile(store, [&](Profile& p) -> Result<void> {
    auto account = std::find_if(p.dav.begin(), p.dav.end(), [&](const DavAccount& a) { return a.id == id; });
    // An unknown account, like an unknown href below, changes nothing and is not an error; the
    // caller sees the unchanged state in the answered profile.
    if (account == p.dav.end()) return {};
    auto& list = kind == "carddav" ? account->addressbooks : account->calendars;
    auto c = std::find_if(list.begin(), list.end(), [&](const Collection& x) { return x.href == href; });
    if (c != list.end()) c->enabled = enabled;
    return {};
  });
}

}  // namespace pelinar::core
