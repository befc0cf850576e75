// Importing a DAV account's contacts into the store.
#include <algorithm>

#include <fmt/format.h>

#include "pelinar/core/dav.hpp"
#include "pelinar/core/dav_multistatus.hpp"
#include "pelinar/core/dav_request.hpp"
#include "pelinar/core/vcard_contacts.hpp"

namespace pelinar::core {

namespace {

// Builds the store row for one card, with an id that stays the same across imports: account
// "dav-5" and uid "abc" give "dav:dav-5:abc". A card without a uid is keyed by its book's href and
// its email instead. The key and the companies list are made first, because the moves further down
// empty the fields they read.
ContactInput contact_row(std::string_view account_id, std::string_view book_href, VCardContact&& card) {
  ContactInput row;
  std::string key = card.uid.empty() ? fmt::format("{}:{}", book_href, card.email) : std::move(card.uid);
  row.id = fmt::format("dav:{}:{}", account_id, key);
  row.companies = card.company.empty() ? "[]" : json::dump(json::Ordered::array({card.company}));
  row.name = std::move(card.name);
  row.email = std::move(card.email);
  row.phone = std::move(card.phone);
  row.company = std::move(card.company);
  row.position = std::move(card.position);
  return row;
}

}  // namespace

Result<std::uint32_t> dav_sync_contacts(Store& store, Vault& vault, std::string_view id,
                                        const ExtraTrustAnchors& trust) {
  auto profile = load_profile(store);
  if (!profile) return std::unexpected(profile.error());
  auto account = std::find_if(profile->dav.begin(), profile->dav.end(), [&](const DavAccount& a) { return a.id == id; });
  if (account == profile->dav.end()) return std::unexpected(CoreError::other("účet neexistuje"));

  // Rows of all enabled books are gathered before the store is touched, because the replacement
  // covers the account's whole source; replacing book by book would leave only the last one. It
  // also means that an early return on a failed password or request keeps the stored contacts.
  std::vector<ContactInput> rows;
  std::size_t enabled_books = 0;
  for (const Collection& book : account->addressbooks) {
    if (!book.enabled) continue;
    // Tells "no book enabled" from "books gave nothing": with a count of zero the empty list goes
    // on to the store and clears the account's contacts.
    ++enabled_books;
    auto password = vault.get(dav_vault_key(account->id));
    if (!password) return std::unexpected(password.error());
    auto answer = dav_request(dav_http_agent(trust), "REPORT", book.href,
                              basic_auth_header(account->username, password->view()), "1", kAddressbookQueryBody);
    if (!answer) return std::unexpected(answer.error());
    // Each card is read as its response arrives; an answer that breaks off adds none of its rows.
    std::size_t before = rows.size();
    bool readable = for_each_dav_response(*answer, [&](DavResponse&& r) {
      for (auto& p : r.properties) {
        // Other properties of the response are skipped, and the break below stops after the first
        // address-data, whose text may itself hold several cards.
        if (p.ns != dav_ns::kCardDav || p.name != "address-data") continue;
        for (auto& card : read_vcard_contacts(p.text)) rows.push_back(contact_row(account->id, book.href, std::move(card)));
        break;
      }
    });
    if (!readable) rows.resize(before);
  }
  // An answer that yields no card is no reason to forget the contacts we have.
  if (rows.empty() && enabled_books > 0) return 0;
  if (auto replaced = contacts_replace_source(store, dav_contact_source(account->id), rows); !replaced)
    return std::unexpected(replaced.error());
  return static_cast<std::uint32_t>(rows.size());
}

}  // namespace pelinar::core
