/*
 * Fetches a Google account's access token from the provider passed in, with a null provider
 * reported as an error, and drops the account's stored token.
 */
#include "pelinar/core/google_token.hpp"

namespace pelinar::core {

Result<std::string> google_access_token(const Account& account, GoogleTokenProvider* provider) {
  if (!provider)
    return std::unexpected(CoreError::other(
        "prihlásenie cez Google zatiaľ nie je k dispozícii: prístupový token vydáva server Zorvelo a spojenie s ním "
        "táto verzia Pelinaru ešte nemá"));
  return provider->access_token(account);
}

// A failed removal is ignored, so callers get no sign of it.
void forget_google_token(const Account& account, Vault& vault) { (void)vault.remove(google_token_key(account.id)); }

}  // namespace pelinar::core
