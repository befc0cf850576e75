// What a profile synchronisation brings from another device, and how it is read and taken over.
//
// The decrypted payload is a JSON object `Blob` with the settings document under "profile" and
// the account list (without passwords) under "accounts". It is read from its bytes with the same
// text reader as the stored document: keys twice in one object are refused, errors carry line
// and column, and text that is not UTF-8 is refused ("invalid unicode code point"). Nothing of
// a payload that fails to read is stored.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "pelinar/core/accounts.hpp"
#include "pelinar/core/json_struct.hpp"
#include "pelinar/core/profile.hpp"

namespace pelinar::core {

struct Blob {
  Profile profile;
  std::vector<Account> accounts;
  bool operator==(const Blob&) const = default;
};

// The readers, positioned at the value of "profile" / "accounts" of the payload.
json::Status profile_from_json(json::TextReader& in, Profile& out);
json::Status account_from_json(json::TextReader& in, std::vector<Account>& out);
// The whole payload (blanks around it allowed).
std::expected<Blob, json::ParseError> blob_from_json(std::string_view bytes);
std::string blob_to_json(const Blob& blob);

// Takes over the payload's accounts: each one whose lower-cased e-mail address is not among the
// lower-cased addresses of the stored accounts is stored with its own id (an id that exists
// already keeps its row). Stored accounts are never changed from a payload, and no password is
// written: the user enters it on this device.
Result<void> take_over_accounts(Store& store, const std::vector<Account>& accounts);

// A download from the profile sync as one transaction: the document replaces the stored one
// as it is (its own stamp), and the accounts are taken over as above; an account that cannot be
// inserted is passed over. A crash leaves either the old document and accounts or the new.
Result<void> store_downloaded_profile(Store& store, const Profile& profile, const std::vector<Account>& accounts);

}  // namespace pelinar::core

namespace pelinar::core::json {

template <>
struct RecordTraits<Blob> {
  using T = Blob;
  static constexpr std::string_view name = "Blob";
  static constexpr std::array fields{
      field<&T::profile>("profile", kRequired),
      field<&T::accounts>("accounts", kRequired),
  };
};

}  // namespace pelinar::core::json
