/*
 * Copies mail accounts from the companion server to this device and reports back how each login
 * went. zorvelo_import_ucty fetches the accounts, stores each as an update or a new entry, tries
 * its login and posts the outcome through zorvelo_ucty_stav. Groups are fetched before the loop
 * and memberships gathered inside it; both reach the settings in one update at the end.
 */
#include <algorithm>
#include <functional>

#include <fmt/format.h>

#include "pelinar/core/profile.hpp"
#include "pelinar/core/unicode_text.hpp"
#include "pelinar/core/zorvelo_accounts.hpp"
#include "pelinar/core/zorvelo_connection.hpp"
#include "pelinar/core/zorvelo_google_token.hpp"
#include "pelinar/imap/session.hpp"

namespace pelinar::core {

namespace {

// Only the exact lower-case text selects STARTTLS.
Security security_of(std::string_view text) { return text == "starttls" ? Security::Starttls : Security::Tls; }

// Translates a server record into the input that account_insert and account_update take. An empty
// username becomes the address, an empty farba the default colour.
AccountInput account_input(const ZorveloUcet& u) {
  AccountInput in;
  in.name = u.nazov;
  in.email = u.email;
  in.imap_host = u.imap_host;
  in.imap_port = u.imap_port;
  in.imap_security = security_of(u.imap_security);
  in.smtp_host = u.smtp_host;
  in.smtp_port = u.smtp_port;
  in.smtp_security = security_of(u.smtp_security);
  in.username = u.username.empty() ? u.email : u.username;
  in.password = u.heslo;
  in.auth = u.auth;
  in.color = u.farba.empty() ? std::string(kDefaultAccountColor) : u.farba;
  return in;
}

// A Google account asks the companion server at `url` for its tokens; a token cached before
// is kept until it runs out. Failures are passed over.
void bind_to_companion(const Account& account, std::string_view url, const ZorveloLink& link) {
  const std::string key = google_token_key(account.id);
  GoogleTokenCache cache;
  // An absent or unreadable entry leaves the cache at its defaults. A readable one is kept whole,
  // and only its url is replaced before it is written back.
  if (auto stored = link.tokens().get(key))
    if (auto read = cache_from_json(stored->view())) cache = std::move(*read);
  std::string_view bare = url;
  while (!bare.empty() && bare.back() == '/') bare.remove_suffix(1);
  cache.url = std::string(bare);
  (void)link.tokens().set(key, cache_to_json(cache));
}

Result<std::vector<ZorveloSkupina>> server_groups(std::string_view url, const ZorveloLink& link) {
  return zorvelo_get<std::vector<ZorveloSkupina>>(url, "/api/pelinar/skupiny", link);
}

// Matches kluc against the local group ids. A match takes the server's name but keeps its colour
// when farba is empty; an unknown key is appended. Local groups the server does not send stay as
// they are.
void merge_groups(Profile& p, const std::vector<ZorveloSkupina>& groups) {
  for (const auto& g : groups) {
    auto found = std::find_if(p.groups.begin(), p.groups.end(), [&](const Group& x) { return x.id == g.kluc; });
    if (found != p.groups.end()) {
      found->name = g.nazov;
      if (!g.farba.empty()) found->color = g.farba;
    } else {
      p.groups.push_back({g.kluc, g.nazov, g.farba.empty() ? std::string(kDefaultGroupColor) : g.farba});
    }
  }
}

struct Membership {
  std::string email_key;  // lower-cased address
  // No value means the account has no group; the settings update then erases its entry.
  std::optional<std::string> group;
};

}  // namespace

Result<std::vector<ZorveloUcet>> zorvelo_ucty(std::string_view url, const ZorveloLink& link) {
  return zorvelo_get<std::vector<ZorveloUcet>>(url, "/api/pelinar/ucty", link);
}

Result<void> zorvelo_ucty_stav(std::string_view url, std::int64_t id, std::string_view stav, std::string_view poznamka,
                               const ZorveloLink& link) {
  // The keys are written by hand, so their ascending order (id, poznamka, stav) rests on the order
  // of these calls.
  json::Writer body;
  body.begin_object();
  body.key("id");
  body.signed_number(id);
  body.key("poznamka");
  body.string(poznamka);
  body.key("stav");
  body.string(stav);
  body.end_object();
  auto r = zorvelo_send(url, {"POST", "/api/pelinar/ucty-stav", body.take()}, ZorveloAccess::Write, link);
  if (!r) return std::unexpected(r.error());
  return {};
}

Result<std::vector<std::string>> zorvelo_import_ucty(Store& store, const std::vector<std::int64_t>& iba,
                                                     const imap::SessionOptions& login, const ZorveloLink& link) {
  // The accounts go where the test logins read their passwords.
  Vault& vault = login.vault ? *login.vault : Vault::process();
  auto profile = load_profile(store);
  if (!profile) return std::unexpected(profile.error());
  const std::string url = profile->zorvelo.url;

  auto server = zorvelo_ucty(url, link);
  if (!server) return std::unexpected(server.error());
  // An empty iba takes every account. Ids the server did not send have no effect: iba {3, 9}
  // against server ids 3 and 4 leaves only 3.
  if (!iba.empty())
    std::erase_if(*server, [&](const ZorveloUcet& u) { return std::find(iba.begin(), iba.end(), u.id) == iba.end(); });

  // The groups are a bonus: without them the accounts still come.
  auto groups = server_groups(url, link);

  auto local = accounts_all(store);
  if (!local) return std::unexpected(local.error());

  std::vector<std::string> lines;
  std::vector<Membership> memberships;
  for (const auto& u : *server) {
    AccountInput input = account_input(u);
    // The address decides whether an account is already here, not the server's id, which numbers
    // the server's own records.
    auto same = std::find_if(local->begin(), local->end(),
                             [&](const Account& a) { return same_address_ascii_case(a.email, u.email); });
    auto stored = same != local->end() ? account_update(store, same->id, input, vault) : account_insert(store, input, vault);
    if (!stored) return std::unexpected(stored.error());

    // The token key is built from the local account id, so binding has to wait until the account
    // is stored.
    if (u.auth == kAuthGoogle) bind_to_companion(*stored, url, link);

    // A missing group and an empty one are treated alike.
    bool has_group = u.skupina && !u.skupina->empty();
    memberships.push_back({unicode::to_lower(u.email), has_group ? u.skupina : std::nullopt});

    // A failed login does not stop the import: the account stays stored, and the reason goes to
    // the server and into the returned line.
    auto tested = imap::imap_test_login(*stored, login);
    if (tested) {
      (void)zorvelo_ucty_stav(url, u.id, "ok", "", link);
      lines.push_back(fmt::format("{}: overené", u.email));
    } else {
      std::string why = tested.error().display();
      (void)zorvelo_ucty_stav(url, u.id, "chyba", why, link);
      lines.push_back(fmt::format("{}: {}", u.email, why));
    }
  }

  // Changes the Profile that update_profile hands in, not the copy loaded at the start, because
  // requests and logins have run since then. Groups merge only if their fetch succeeded;
  // memberships came with the accounts and are applied either way.
  auto saved = update_profile(store, [&](Profile& p) -> Result<void> {
    if (groups) merge_groups(p, *groups);
    for (const auto& m : memberships) {
      if (m.group) p.account_groups[m.email_key] = *m.group;
      else p.account_groups.erase(m.email_key);
    }
    return {};
  });
  if (!saved) return std::unexpected(saved.error());
  return lines;
}

}  // namespace pelinar::core
