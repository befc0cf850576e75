/*
 * Sends this device's mail accounts, with their vault passwords and groups, to the companion
 * server in one write request. zorvelo_export_ucty loads the settings and the accounts, turns each
 * account that is not a Google one into JSON through upload_account and adds the list from
 * upload_groups. The counts in the server's answer become the summary text handed back.
 */
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "pelinar/core/profile.hpp"
#include "pelinar/core/unicode_text.hpp"
#include "pelinar/core/zorvelo_accounts.hpp"
#include "pelinar/core/zorvelo_connection.hpp"

namespace pelinar::core {

namespace {

// One uploaded account. The body is written with every object's keys in ascending byte order
// (nlohmann's object is a sorted map), `skupina` null when the account has no group.
json::Value upload_account(const Account& a, std::string_view heslo, const Profile& profile) {
  json::Value skupina = nullptr;
  // Groups are looked up by the lower-cased address, the form the import writes, so an account
  // spelled "Info@…" finds the entry saved as "info@…".
  if (auto g = profile.account_groups.find(unicode::to_lower(a.email)); g != profile.account_groups.end()) skupina = g->second;
  return {
      {"skupina", skupina},
      {"nazov", a.name},
      {"email", a.email},
      {"username", a.username},
      {"heslo", heslo},
      {"imap_host", a.imap_host},
      {"imap_port", a.imap_port},
      {"imap_security", security_text(a.imap_security)},
      {"smtp_host", a.smtp_host},
      {"smtp_port", a.smtp_port},
      {"smtp_security", security_text(a.smtp_security)},
      {"farba", a.color},
  };
}

json::Value upload_groups(const Profile& profile) {
  json::Value out = json::Value::array();
  std::int64_t poradie = 0;
  // The place in the list becomes poradie: three groups go out as 0, 1 and 2.
  for (const auto& g : profile.groups)
    out.push_back({{"kluc", g.id}, {"nazov", g.name}, {"farba", g.color}, {"poradie", poradie++}});
  return out;
}

}  // namespace

Result<std::string> zorvelo_export_ucty(Store& store, const ZorveloLink& link) {
  auto profile = load_profile(store);
  if (!profile) return std::unexpected(profile.error());
  auto accounts = accounts_all(store);
  if (!accounts) return std::unexpected(accounts.error());

  json::Value ucty = json::Value::array();
  std::vector<std::string> without_password;
  for (const auto& a : *accounts) {
    if (a.auth == kAuthGoogle) continue;
    auto password = link.tokens().get(a.id);
    // heslo points into password, so password must live until upload_account has returned. A
    // missing entry and an empty one both give an empty text: the account is still sent, and its
    // address goes into the closing note.
    std::string_view heslo = password ? password->view() : std::string_view();
    if (heslo.empty()) without_password.push_back(a.email);
    ucty.push_back(upload_account(a, heslo, *profile));
  }
  // Also reached when Google accounts are the only ones here; nothing is sent then.
  if (ucty.empty()) return std::unexpected(CoreError::other(std::string(kNoAccountsHereText)));

  json::Value body = {{"ucty", std::move(ucty)}, {"skupiny", upload_groups(*profile)}};
  auto response = zorvelo_send(profile->zorvelo.url, {"POST", "/api/pelinar/ucty-nahrat", json::dump(body)},
                               ZorveloAccess::Write, link);
  if (!response) return std::unexpected(response.error());
  auto counts = read_zorvelo_answer<NahratieVysledok>(*response);
  if (!counts) return std::unexpected(zorvelo_answer_error(counts.error()));

  // With nove 2, upravene 1 and preskocene 0 the counts end at "1 upravených"; the skipped part is
  // added only when it is not zero.
  std::string summary = fmt::format("Do Zorvela uložené: {} nových, {} upravených", counts->nove, counts->upravene);
  if (counts->preskocene != 0) summary += fmt::format(", {} preskočených", counts->preskocene);
  if (!without_password.empty())
    summary += fmt::format(" · bez hesla v trezore (Zorvelo si nechá staré): {}", fmt::join(without_password, ", "));
  return summary;
}

}  // namespace pelinar::core
