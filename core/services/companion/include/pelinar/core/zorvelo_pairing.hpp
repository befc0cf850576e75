// Pairing this device with a companion server, forgetting the pairing, and the use switch.
//
// The pairing exchanges a short code for a bearer token; the token goes into the vault under the
// base of the address the user typed ("zorvelo:{base}"), and the settings document records that
// same base as Profile.zorvelo.url (and the vault entry "zorvelo_url"), so every later call finds
// the token under the key it was filed under, whatever address the server reports for itself.
//
// Each operation does its network and vault work first, then changes the settings document in
// one load → change → save under the profile lock, so a change saved meanwhile by another
// command survives. Answers: the settings document as stored afterwards.
#pragma once

#include <string_view>

#include "pelinar/core/error.hpp"
#include "pelinar/core/profile.hpp"
#include "pelinar/core/store.hpp"
#include "pelinar/core/vault.hpp"
#include "pelinar/core/zorvelo_connection.hpp"

namespace pelinar::core {

// The source prefix of signatures that came from the companion server.
inline constexpr std::string_view kZorveloSignatureSource = "zorvelo:";
// The vault entry with the paired server's address (read by the Google token as a fall-back).
inline constexpr std::string_view kZorveloUrlKey = "zorvelo_url";

// The companion settings of a device that is not paired: every text empty, both lists empty,
// every switch off (Google contacts included).
ZorveloNastavenie unpaired_zorvelo_settings();
// Removes the signatures whose source begins with "zorvelo:"; the others keep their order.
// Answers whether any was removed.
bool remove_zorvelo_signatures(Profile& profile);

// Pairs: POST "{base}/api/pelinar/parovanie" {kod, zariadenie} without a token. A pairing over
// an earlier one keeps the four choices (companies, mailbox view, mailboxes, Google contacts);
// a first one starts from their defaults. An answer that cannot be read fails with the reader's
// own text ("Failed to read JSON: …") and stores nothing.
Result<Profile> zorvelo_sparovat(Store& store, std::string_view url, std::string_view kod, std::string_view zariadenie,
                                 const ZorveloLink& link);

// Forgets the pairing on this device only (the server still lists the device): the token of the
// stored address, the companion settings and the companion signatures go.
Result<Profile> zorvelo_odpojit(Store& store, Vault& vault = Vault::process());

// true: marks the device as using the companion server. false: forgets the pairing as
// zorvelo_odpojit does and also removes the companion contacts (source "zorvelo").
Result<Profile> zorvelo_pouzivam(Store& store, bool zapnut, Vault& vault = Vault::process());

}  // namespace pelinar::core
