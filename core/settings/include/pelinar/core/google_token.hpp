// The Google access token that XOAUTH2 logins need.
//
// The companion-server client provides the tokens (it caches each in the vault under
// "gtok:{account id}" and asks the companion server for a new one when none is cached); start-up
// hands its provider to whoever logs in. Without a provider, asking for a token fails with a
// Slovak error and no login is attempted with anything else.
#pragma once

#include <memory>
#include <string>

#include "pelinar/core/accounts.hpp"
#include "pelinar/core/error.hpp"
#include "pelinar/core/vault.hpp"

namespace pelinar::core {

class GoogleTokenProvider {
 public:
  virtual ~GoogleTokenProvider() = default;
  // A token for the account's `email`: the cached one while it is valid, else a new one.
  virtual Result<std::string> access_token(const Account& account) = 0;
};

// The provider's token, or without a provider the error that Google logins are not available.
Result<std::string> google_access_token(const Account& account, GoogleTokenProvider* provider);

// Removes the account's cached token ("gtok:{id}") so that the next request asks for a new one;
// the result of the removal is ignored.
void forget_google_token(const Account& account, Vault& vault = Vault::process());

}  // namespace pelinar::core
