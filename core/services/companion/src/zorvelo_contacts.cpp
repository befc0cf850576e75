/*
 * Keeps the local copy of contacts from two sources, the Zorvelo address book and the Google
 * contacts the server passes on, and sends new and edited contacts to the server. Fetched records
 * are mapped to ContactInput rows, which then replace all rows of their source in one call. Writes
 * go to the server first, and the local rows change only through the reload that follows. The full
 * import also records why Google contacts are missing, for the settings to show.
 */
#include "pelinar/core/zorvelo_contacts.hpp"

#include <fmt/format.h>

#include "pelinar/core/profile.hpp"
#include "pelinar/core/zorvelo_connection.hpp"

namespace pelinar::core {

namespace {

constexpr std::string_view kZorveloSource = kZorveloContactSource;
constexpr std::string_view kGoogleSource = kGoogleContactSource;

// Compact JSON array of texts, non-ASCII written as it is.
std::string companies_text(const std::vector<std::string>& names) { return json::to_text(names); }

}  // namespace

Result<ZorveloKontakty> zorvelo_kontakty_get(std::string_view url, const std::vector<std::int64_t>& firmy, const ZorveloLink& link) {
  // The x=1 parameter gives the ampersand that ws_query puts in front something to follow.
  return zorvelo_get<ZorveloKontakty>(url, fmt::format("/api/pelinar/kontakty?x=1{}", ws_query(firmy)), link);
}

// Contacts and companies have separate id sequences, so a prefix keeps them apart within the one
// source: contact 5 becomes "mk5" and company 5 becomes "mf5".
std::vector<ContactInput> contact_row_mapping(const ZorveloKontakty& kontakty) {
  std::vector<ContactInput> rows;
  rows.reserve(kontakty.kontakty.size() + kontakty.firmy.size());
  for (const auto& k : kontakty.kontakty) {
    std::vector<std::string> names;
    for (const auto& f : k.firmy) names.push_back(f.nazov);
    // The single company text is used only when the list is empty. The first name fills the row's
    // company field, and all names go into its JSON list.
    if (k.firmy.empty() && !k.firma.empty()) names.push_back(k.firma);
    rows.push_back({fmt::format("mk{}", k.id), k.meno, k.email, k.telefon, names.empty() ? std::string() : names.front(),
                    k.pozicia, companies_text(names)});
  }
  // A company becomes a row of its own, with its own company field empty and an empty JSON list.
  // Its position reads "firma", or "firma · Nitra" when the town is Nitra.
  for (const auto& f : kontakty.firmy)
    rows.push_back({fmt::format("mf{}", f.id), f.nazov, f.email, f.telefon, "",
                    f.mesto.empty() ? std::string("firma") : fmt::format("firma · {}", f.mesto), "[]"});
  return rows;
}

Result<void> zorvelo_kontakty_reload(Store& store, std::string_view url, const std::vector<std::int64_t>& firmy,
                                     const ZorveloLink& link) {
  auto kontakty = zorvelo_kontakty_get(url, firmy, link);
  // The fetch must succeed before anything is replaced, so a failed one leaves the stored rows as
  // they were.
  if (!kontakty) return std::unexpected(kontakty.error());
  return contacts_replace_source(store, kZorveloSource, contact_row_mapping(*kontakty));
}

Result<void> zorvelo_kontakty_reload_if_reachable(Store& store, std::string_view url,
                                                  const std::vector<std::int64_t>& firmy, const ZorveloLink& link) {
  auto kontakty = zorvelo_kontakty_get(url, firmy, link);
  // Any failed fetch counts as success here, not just an unreachable server; only a failure to
  // store the rows is returned.
  if (!kontakty) return {};
  return contacts_replace_source(store, kZorveloSource, contact_row_mapping(*kontakty));
}

Result<GoogleKontakty> zorvelo_google_kontakty(std::string_view url, const ZorveloLink& link) {
  return zorvelo_get<GoogleKontakty>(url, "/api/pelinar/google-kontakty", link);
}

std::vector<ContactInput> google_kontakt_to_row(const std::vector<GoogleKontakt>& kontakty) {
  std::vector<ContactInput> rows;
  for (const auto& k : kontakty) {
    // An entry with neither name nor email is left out, even if it has a phone number.
    if (k.meno.empty() && k.email.empty()) continue;
    rows.push_back({k.id, k.meno, k.email, k.telefon, k.firma, k.pozicia,
                    k.firma.empty() ? std::string("[]") : companies_text({k.firma})});
  }
  return rows;
}

namespace {

// An absent number is written as an explicit null, so its key is still present in the body.
json::Value optional_number(const std::optional<std::int64_t>& n) { return n ? json::Value(*n) : json::Value(nullptr); }

}  // namespace

Result<NovyKontaktVysledok> zorvelo_novy_kontakt(Store& store, NovyKontakt kontakt, const ZorveloLink& link) {
  auto profile = load_profile(store);
  if (!profile) return std::unexpected(profile.error());
  const auto& z = profile->zorvelo;
  // A contact without a workspace goes to the first company in the profile; if the profile lists
  // none, null is sent.
  if (!kontakt.ws && !z.firmy.empty()) kontakt.ws = z.firmy.front();
  // The value's map writes the keys in ascending byte order, as the server reads them.
  json::Value body = {{"email", kontakt.email},           {"firma_id", optional_number(kontakt.firma_id)},
                      {"firma_nazov", kontakt.firma_nazov}, {"meno", kontakt.meno},
                      {"pozicia", kontakt.pozicia},       {"poznamka", kontakt.poznamka},
                      {"priezvisko", kontakt.priezvisko}, {"telefon", kontakt.telefon},
                      {"ws", optional_number(kontakt.ws)}};
  auto response = zorvelo_send(z.url, {"POST", "/api/pelinar/kontakty-novy", json::dump(body)}, ZorveloAccess::Write, link);
  if (!response) return std::unexpected(response.error());
  auto answer = read_zorvelo_answer<NovyKontaktVysledok>(*response);
  // The server has already accepted the request at this point, so an error here does not mean that
  // no contact was created.
  if (!answer) return std::unexpected(zorvelo_answer_error(answer.error()));

  // The person exists on the server now: an address book that cannot be fetched is left for the
  // next import, but rows that cannot be stored are reported.
  if (auto reloaded = zorvelo_kontakty_reload_if_reachable(store, z.url, z.firmy, link); !reloaded)
    return std::unexpected(reloaded.error());
  return std::move(*answer);
}

Result<std::uint32_t> zorvelo_uprav_kontakt(Store& store, const UpravaKontaktu& uprava, const ZorveloLink& link) {
  auto profile = load_profile(store);
  if (!profile) return std::unexpected(profile.error());
  const auto& z = profile->zorvelo;
  json::Value body = {{"email", uprava.email},
                      {"firma", uprava.firma},
                      {"firma_nazov", uprava.firma_nazov ? json::Value(*uprava.firma_nazov) : json::Value(nullptr)},
                      {"id", uprava.id},
                      {"meno", uprava.meno},
                      {"nazov", uprava.nazov},
                      {"pozicia", uprava.pozicia},
                      {"priezvisko", uprava.priezvisko},
                      {"telefon", uprava.telefon}};
  // The body of the answer is not read; a status below 400 is enough, and the edited values arrive
  // with the reload.
  auto response = zorvelo_send(z.url, {"POST", "/api/pelinar/kontakty-upravit", json::dump(body)}, ZorveloAccess::Write, link);
  if (!response) return std::unexpected(response.error());
  // Unlike after a new contact, a failed fetch is reported here, although the server has already
  // taken the edit.
  if (auto reloaded = zorvelo_kontakty_reload(store, z.url, z.firmy, link); !reloaded)
    return std::unexpected(reloaded.error());
  return contacts_total(store);
}

Result<std::uint32_t> zorvelo_import_kontakty(Store& store, const ZorveloLink& link) {
  auto profile = load_profile(store);
  if (!profile) return std::unexpected(profile.error());
  const auto& z = profile->zorvelo;
  // Zorvelo contacts come first: if they cannot be fetched or stored, the import ends before the
  // Google rows or the saved reason are touched.
  if (auto reloaded = zorvelo_kontakty_reload(store, z.url, z.firmy, link); !reloaded)
    return std::unexpected(reloaded.error());

  std::string reason;
  if (z.google_kontakty) {
    // A failed Google request is the reason shown in the settings; the earlier rows stay.
    if (auto google = zorvelo_google_kontakty(z.url, link)) {
      if (auto replaced = contacts_replace_source(store, kGoogleSource, google_kontakt_to_row(google->kontakty)); !replaced)
        return std::unexpected(replaced.error());
      // A successful answer may still carry a reason, which is saved alongside the new rows.
      // Without one the text is empty and overwrites the reason from an earlier import.
      reason = google->dovod.value_or("");
    } else {
      reason = google.error().display();
    }
  } else if (auto emptied = contacts_replace_source(store, kGoogleSource, {}); !emptied) {
    return std::unexpected(emptied.error());
  }
  if (auto saved = device_setting_set(store, kGoogleContactsReasonKey, reason); !saved) return std::unexpected(saved.error());
  return contacts_total(store);
}

}  // namespace pelinar::core
