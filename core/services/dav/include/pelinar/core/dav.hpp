// CardDAV and CalDAV accounts: adding one by discovery, removing it, switching its collections
// on and off, importing its contacts into the store, and reading the events of its calendars.
//
// The accounts live in Profile.dav; each password only in the vault under "dav:{id}". Every
// change of the document is one load → change → save under the profile lock (update_profile),
// after the network and keychain work. Network work runs one request at a time on the calling
// (blocking) thread; nothing is cached between calls.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pelinar/core/error.hpp"
#include "pelinar/core/json.hpp"
#include "pelinar/core/json_struct.hpp"
#include "pelinar/core/profile.hpp"
#include "pelinar/core/store.hpp"
#include "pelinar/core/trust_anchors.hpp"
#include "pelinar/core/vault.hpp"

namespace pelinar::core {

// An account as the settings view enters it.
struct DavInput {
  std::string name;
  std::string provider;  // "icloud" and "fastmail" bring their servers' addresses
  std::string username;
  std::string password;
  std::string carddav_url;
  std::string caldav_url;
  std::string color;
};

// The vault key of an account's password.
std::string dav_vault_key(std::string_view id);
// The contact source of an account's imported contacts.
std::string dav_contact_source(std::string_view id);
// "dav-" and the nanoseconds since 1970, strictly increasing within the process.
std::string new_dav_account_id();

// Stores the password, discovers address books and calendars from the entered (or preset)
// addresses and appends the account. When every discovery failed the password is removed again
// and the error is "kontakty: {} · kalendár: {}" (the kinds that were tried). The requests trust
// `trust` beside the built-in anchors, as do those of the two readers below.
Result<Profile> dav_add(Store& store, Vault& vault, const DavInput& input, const ExtraTrustAnchors& trust);
// Forgets the password and the imported contacts (failures ignored) and removes the account.
Result<Profile> dav_remove(Store& store, Vault& vault, std::string_view id);
// Switches the collection with that href ("carddav": address books, other kinds: calendars).
Result<Profile> dav_toggle(Store& store, std::string_view id, std::string_view kind, std::string_view href, bool enabled);

// Reads every enabled address book of the account (one REPORT each) and replaces the account's
// contacts in one transaction; answers how many rows were handed to the store. A failing book
// fails the whole import and leaves the stored contacts. Answers that yield no card at all keep
// the stored contacts too; with no enabled book they are deleted.
Result<std::uint32_t> dav_sync_contacts(Store& store, Vault& vault, std::string_view id,
                                        const ExtraTrustAnchors& trust);

// The events of every enabled calendar between two dates ("YYYY-MM-DD", both included), as the
// pair [events, error lines]; a calendar that cannot be read gives "{account} / {calendar}: {error}".
Result<json::Ordered> dav_events(Store& store, Vault& vault, std::string_view from, std::string_view to,
                                 const ExtraTrustAnchors& trust);

// The REPORT bodies.
inline constexpr std::string_view kAddressbookQueryBody =
    R"(<c:addressbook-query xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:carddav"><d:prop><c:address-data/></d:prop></c:addressbook-query>)";
std::string calendar_query_body(std::string_view from, std::string_view to);

}  // namespace pelinar::core

namespace pelinar::core::json {

template <>
struct RecordTraits<DavInput> {
  using T = DavInput;
  static constexpr std::string_view name = "DavInput";
  static constexpr std::array fields{
      field<&T::name>("name", kRequired),
      field<&T::provider>("provider", kRequired),
      field<&T::username>("username", kRequired),
      field<&T::password>("password", kRequired),
      field<&T::carddav_url>("carddav_url"),
      field<&T::caldav_url>("caldav_url"),
      field<&T::color>("color"),
  };
};

}  // namespace pelinar::core::json
