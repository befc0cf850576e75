#include "pelinar/core/google_token.hpp"

#include <mutex>

namespace pelinar::core {

namespace {

std::mutex provider_mutex;
std::shared_ptr<GoogleTokenProvider> installed_provider;

}  // namespace

void install_google_token_provider(std::shared_ptr<GoogleTokenProvider> provider) {
  std::lock_guard lock(provider_mutex);
  installed_provider = std::move(provider);
}

Result<std::string> google_access_token(const Account& account) {
  std::shared_ptr<GoogleTokenProvider> provider;
  {
    std::lock_guard lock(provider_mutex);
    provider = installed_provider;
  }
  if (!provider)
    return std::unexpected(CoreError::other(
        "prihlásenie cez Google zatiaľ nie je k dispozícii: prístupový token vydáva server Zorvelo a spojenie s ním "
        "táto verzia Pelinaru ešte nemá"));
  return provider->access_token(account);
}

void forget_google_token(const Account& account, Vault& vault) { (void)vault.remove(google_token_key(account.id)); }

}  // namespace pelinar::core
