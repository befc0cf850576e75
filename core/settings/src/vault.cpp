#include "pelinar/core/vault.hpp"

#include <libsecret/secret.h>

#include <cstring>
#include <utility>

#include "pelinar/core/json.hpp"

namespace pelinar::core {

namespace {

// ------------------------------------------------------------------ libsecret keychain

// Items are matched on the two attributes only, not on a schema name, so that items written by
// other tools (secret-tool, older versions) are found too.
const SecretSchema kSchema = {
    "sk.pelinar.mail",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

constexpr const char* kVaultLabel = "Pelinar: trezor hesiel";

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct ObjectUnref {
  void operator()(gpointer o) const { g_object_unref(o); }
};
using ServicePtr = std::unique_ptr<SecretService, ObjectUnref>;

struct HashUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using AttributesPtr = std::unique_ptr<GHashTable, HashUnref>;

struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

struct ItemList {
  GList* list = nullptr;
  ItemList() = default;
  ItemList(ItemList&& o) noexcept : list(std::exchange(o.list, nullptr)) {}
  ItemList(const ItemList&) = delete;
  ItemList& operator=(const ItemList&) = delete;
  ~ItemList() { g_list_free_full(list, g_object_unref); }
  std::size_t size() const { return g_list_length(list); }
  SecretItem* first() const { return SECRET_ITEM(list->data); }
};

std::string message_of(GError* e) {
  if (g_dbus_error_is_remote_error(e)) g_dbus_error_strip_remote_error(e);
  return e->message ? e->message : "";
}

// Failures that mean the keyring cannot be reached or will not open (no bus, no service,
// service gone, locked collection, refused or failed prompt) versus every other failure.
KeyringError keyring_error(GError* e) {
  bool no_access = e->domain == G_DBUS_ERROR ||
                   (e->domain == G_IO_ERROR &&
                    (e->code == G_IO_ERROR_CLOSED || e->code == G_IO_ERROR_TIMED_OUT || e->code == G_IO_ERROR_CANCELLED ||
                     e->code == G_IO_ERROR_DBUS_ERROR || e->code == G_IO_ERROR_NOT_CONNECTED ||
                     e->code == G_IO_ERROR_CONNECTION_REFUSED || e->code == G_IO_ERROR_PERMISSION_DENIED)) ||
                   (e->domain == SECRET_ERROR &&
                    (e->code == SECRET_ERROR_IS_LOCKED || e->code == SECRET_ERROR_NO_SUCH_OBJECT));
  return {no_access ? KeyringError::Kind::NoStorageAccess : KeyringError::Kind::PlatformFailure, message_of(e)};
}

class SecretServiceKeychain final : public Keychain {
 public:
  explicit SecretServiceKeychain(std::string service) : service_(std::move(service)) {}

  Result<std::string> read(std::string_view account) override {
    auto service = open();
    if (!service) return std::unexpected(service.error());
    auto items = search(service->get(), account, true);
    if (!items) return std::unexpected(items.error());
    if (auto one = single(*items, account); !one) return std::unexpected(one.error());
    ValuePtr value(secret_item_get_secret(items->first()));
    if (!value) return std::unexpected(KeyringError{KeyringError::Kind::NoStorageAccess, "kľúčenka systému je zamknutá"});
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return std::string(bytes, length);
  }

  Result<void> write(std::string_view account, std::string_view secret) override {
    auto service = open();
    if (!service) return std::unexpected(service.error());
    auto items = search(service->get(), account, false);
    if (!items) return std::unexpected(items.error());
    ValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    GError* raw = nullptr;
    if (items->size() == 0) {
      // A new item goes into the default collection (the login keyring).
      AttributesPtr attributes = attributes_for(account);
      std::string label = account == kVaultAccount ? kVaultLabel : "Pelinar: " + std::string(account);
      secret_service_store_sync(service->get(), &kSchema, attributes.get(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                value.get(), nullptr, &raw);
    } else {
      // The existing item keeps its collection; a second copy elsewhere would make reads ambiguous.
      if (auto one = single(*items, account); !one) return std::unexpected(one.error());
      secret_item_set_secret_sync(items->first(), value.get(), nullptr, &raw);
    }
    if (raw) return std::unexpected(keyring_error(ErrorPtr(raw).get()));
    return {};
  }

  Result<void> remove(std::string_view account) override {
    auto service = open();
    if (!service) return std::unexpected(service.error());
    AttributesPtr attributes = attributes_for(account);
    GError* raw = nullptr;
    secret_service_clear_sync(service->get(), &kSchema, attributes.get(), nullptr, &raw);
    if (raw) return std::unexpected(keyring_error(ErrorPtr(raw).get()));
    return {};
  }

 private:
  // A fresh proxy and session per call: libsecret's shared instance would keep talking to a
  // keyring daemon that has since gone away.
  Result<ServicePtr> open() {
    GError* raw = nullptr;
    SecretService* s = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &raw);
    if (!s) {
      ErrorPtr e(raw);
      // Whatever stops us from opening the service means the storage cannot be reached.
      return std::unexpected(KeyringError{KeyringError::Kind::NoStorageAccess, e ? message_of(e.get()) : ""});
    }
    return ServicePtr(s);
  }

  AttributesPtr attributes_for(std::string_view account) {
    std::string a(account);
    return AttributesPtr(
        secret_attributes_build(&kSchema, "service", service_.c_str(), "account", a.c_str(), nullptr));
  }

  Result<ItemList> search(SecretService* service, std::string_view account, bool load_secrets) {
    AttributesPtr attributes = attributes_for(account);
    int flags = SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | (load_secrets ? SECRET_SEARCH_LOAD_SECRETS : 0);
    GError* raw = nullptr;
    ItemList items;
    items.list = secret_service_search_sync(service, &kSchema, attributes.get(), static_cast<SecretSearchFlags>(flags),
                                            nullptr, &raw);
    if (raw) return std::unexpected(keyring_error(ErrorPtr(raw).get()));
    return items;
  }

  Result<void> single(const ItemList& items, std::string_view account) {
    std::size_t n = items.size();
    if (n == 0) return std::unexpected(KeyringError{KeyringError::Kind::NoEntry});
    if (n > 1)
      return std::unexpected(
          KeyringError{KeyringError::Kind::Ambiguous, "service " + service_ + ", account " + std::string(account), n});
    return {};
  }

  std::string service_;
};

// ------------------------------------------------------------------ the item's text

bool is_utf8(std::string_view s) { return g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr); }

// Overwrites a buffer that held secrets before it is freed.
void wipe(std::string& s) {
  if (!s.empty()) explicit_bzero(s.data(), s.size());
  s.clear();
}

KeyringError undecodable() {
  return {KeyringError::Kind::PlatformFailure,
          "položka trezora (sk.pelinar.mail, vault) nemá tvar objektu JSON s textami; kým ju neopravíte alebo "
          "neodstránite v kľúčenke systému, Pelinar do nej nič nezapíše"};
}

bool is_no_entry(const CoreError& e) { return e.keyring() && e.keyring()->kind == KeyringError::Kind::NoEntry; }

}  // namespace

std::unique_ptr<Keychain> secret_service_keychain(std::string service) {
  return std::make_unique<SecretServiceKeychain>(std::move(service));
}

// ------------------------------------------------------------------ Vault

Vault::Vault(std::unique_ptr<Keychain> keychain) : keychain_(std::move(keychain)) {}

Vault& Vault::process() {
  static Vault vault(secret_service_keychain());
  return vault;
}

void Vault::forget_cache() {
  std::lock_guard lock(cache_mutex_);
  cache_.reset();
}

Result<VaultMap> Vault::read_item() {
  auto text = keychain_->read(kVaultAccount);
  if (!text) {
    if (is_no_entry(text.error())) return VaultMap{};
    return std::unexpected(text.error());
  }
  if (!is_utf8(*text)) {
    wipe(*text);
    return std::unexpected(KeyringError{KeyringError::Kind::BadEncoding});
  }
  auto doc = json::parse(*text);
  wipe(*text);
  if (!doc || !doc->is_object()) return std::unexpected(undecodable());
  VaultMap map;
  for (auto& [key, value] : doc->items()) {
    if (!value.is_string()) return std::unexpected(undecodable());
    map.emplace(key, value.get<std::string>());
  }
  return map;
}

Result<VaultMap> Vault::load() {
  {
    std::lock_guard lock(cache_mutex_);
    if (cache_) return *cache_;
  }
  auto map = read_item();
  if (!map) return map;  // never cached: the next call asks the keychain again
  std::lock_guard lock(cache_mutex_);
  // A save that finished meanwhile holds a newer map than the one just read.
  if (cache_) return *cache_;
  cache_ = *map;
  return map;
}

Result<void> Vault::save(const VaultMap& map) {
  json::Value doc = json::Value::object();
  for (const auto& [key, secret] : map) doc[key] = secret;
  std::string text = json::dump(doc);
  auto written = keychain_->write(kVaultAccount, text);
  wipe(text);
  if (!written) return written;
  std::lock_guard lock(cache_mutex_);
  cache_ = map;
  return {};
}

Result<void> Vault::set(std::string_view key, std::string_view secret) {
  std::lock_guard change(change_mutex_);
  auto map = load();
  if (!map) return std::unexpected(map.error());
  (*map)[std::string(key)] = std::string(secret);
  return save(*map);
}

Result<std::string> Vault::get(std::string_view key) {
  {
    std::lock_guard lock(cache_mutex_);
    if (cache_)
      if (auto it = cache_->find(key); it != cache_->end()) return it->second;
  }
  auto map = load();
  if (!map) return std::unexpected(map.error());
  if (auto it = map->find(key); it != map->end()) return it->second;

  // Not in the vault: an older separate item may hold it; moving it is a change of the vault.
  std::lock_guard change(change_mutex_);
  map = load();
  if (!map) return std::unexpected(map.error());
  if (auto it = map->find(key); it != map->end()) return it->second;
  if (key.empty())
    return std::unexpected(KeyringError{KeyringError::Kind::InvalidAttribute, "user", 0, "cannot be empty"});
  auto older = keychain_->read(key);
  if (!older) return std::unexpected(older.error());
  if (!is_utf8(*older)) return std::unexpected(KeyringError{KeyringError::Kind::BadEncoding});
  (*map)[std::string(key)] = *older;
  // The older item goes only once the vault holds its secret; if the save fails, the older
  // item stays the one copy and the secret is still answered.
  if (save(*map)) (void)keychain_->remove(key);
  return older;
}

Result<void> Vault::remove(std::initializer_list<std::string_view> keys) {
  std::lock_guard change(change_mutex_);
  auto map = load();
  if (!map) return std::unexpected(map.error());
  bool changed = false;
  for (auto key : keys) {
    if (auto it = map->find(key); it != map->end()) {
      map->erase(it);
      changed = true;
    }
  }
  if (changed) {
    if (auto saved = save(*map); !saved) return saved;
  }
  for (auto key : keys)
    if (!key.empty()) (void)keychain_->remove(key);  // older items; their absence is no failure
  return {};
}

}  // namespace pelinar::core
