/*
 * Compares the server's accounts with the local ones and marks each as new, changed or the same,
 * without storing anything. zorvelo_ucty_prehlad fetches both lists and plan_action labels each
 * server entry.
 */
#include "pelinar/core/accounts.hpp"
#include "pelinar/core/profile.hpp"
#include "pelinar/core/zorvelo_accounts.hpp"
#include "pelinar/core/zorvelo_connection.hpp"

namespace pelinar::core {

namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The first local account with the same address decides: an equal name and equal hosts give
// "rovnaky", a difference in any of the three "aktualizuje".
std::string plan_action(const ZorveloUcetPrehlad& server, const std::vector<Account>& local) {
  for (const auto& a : local) {
    if (!same_address_ascii_case(a.email, server.email)) continue;
    bool same = a.imap_host == server.imap_host && a.smtp_host == server.smtp_host && a.name == server.nazov;
    return same ? "rovnaky" : "aktualizuje";
  }
  return "novy";
}

}  // namespace

// Bytes outside A to Z must match exactly, so "INFO" equals "info" but "Č" differs from "č".
bool same_address_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

Result<UctyPrehlad> zorvelo_ucty_prehlad(Store& store, const ZorveloLink& link) {
  auto profile = load_profile(store);
  if (!profile) return std::unexpected(profile.error());
  auto server = zorvelo_get<std::vector<ZorveloUcetPrehlad>>(profile->zorvelo.url, "/api/pelinar/ucty?prehlad=1", link);
  if (!server) return std::unexpected(server.error());
  // Read only now, so the plan compares with the accounts as they are when the answer is in.
  auto local = accounts_all(store);
  if (!local) return std::unexpected(local.error());

  UctyPrehlad out;
  out.zorvelo_url = profile->zorvelo.url;
  out.pouzivatel = profile->zorvelo.pouzivatel;
  for (const auto& s : *server)
    out.plan.push_back({s.id, s.nazov, s.email, s.imap_host, s.smtp_host, s.stav, s.poznamka, plan_action(s, *local)});
  // The plan reads these accounts, so they are moved out only after it is complete.
  out.lokalne = std::move(*local);
  return out;
}

}  // namespace pelinar::core
