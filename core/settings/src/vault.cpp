#include "pelinar/core/vault.hpp"

#include <libsecret/secret.h>

#include <cstring>
#include <utility>

#include "pelinar/core/json_struct.hpp"
#include "pelinar/core/text.hpp"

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

  Result<SecretText> read(std::string_view account) override {
    if (auto ok = usable(account); !ok) return std::unexpected(ok.error());
    auto service = open();
    if (!service) return std::unexpected(service.error());
    auto items = search(service->get(), account, true);
    if (!items) return std::unexpected(items.error());
    if (auto one = single(*items, account); !one) return std::unexpected(one.error());
    ValuePtr value(secret_item_get_secret(items->first()));
    if (!value) return std::unexpected(KeyringError{KeyringError::Kind::NoStorageAccess, "kľúčenka systému je zamknutá"});
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return SecretText(std::string_view(bytes, length));
  }

  Result<void> write(std::string_view account, std::string_view secret) override {
    if (auto ok = usable(account); !ok) return ok;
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
    if (auto ok = usable(account); !ok) return ok;
    auto service = open();
    if (!service) return std::unexpected(service.error());
    AttributesPtr attributes = attributes_for(account);
    GError* raw = nullptr;
    secret_service_clear_sync(service->get(), &kSchema, attributes.get(), nullptr, &raw);
    if (raw) return std::unexpected(keyring_error(ErrorPtr(raw).get()));
    return {};
  }

 private:
  // libsecret takes attribute values as C strings: an account with a NUL would address the item
  // of the text before it.
  static Result<void> usable(std::string_view account) {
    if (account.find('\0') != std::string_view::npos)
      return std::unexpected(KeyringError{KeyringError::Kind::InvalidAttribute, "user", 0, "obsahuje znak NUL"});
    return {};
  }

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

// The item's text as a map, none when it is not one JSON object of strings (a key repeated keeps
// its last value; only blanks may follow). The secrets go straight into SecretText: the one
// scratch buffer is sized for the whole text up front, so it never moves, and is wiped at the end.
std::optional<VaultMap> decode_item(std::string_view text) {
  json::TextReader in(text);
  std::string scratch;
  scratch.reserve(text.size());  // a decoded string is never longer than its JSON form
  struct WipeScratch {
    std::string& s;
    ~WipeScratch() { wipe_bytes(s.data(), s.capacity()); }
  } wipe_scratch{scratch};

  if (in.parse_whitespace() != '{' || !in.enter()) return std::nullopt;
  in.eat();
  VaultMap map;
  std::string key;
  for (bool first = true;;) {
    auto more = in.next_key(first);
    if (!more) return std::nullopt;
    if (!*more) break;
    in.eat();
    key.clear();
    if (!in.parse_str(key) || !in.parse_object_colon()) return std::nullopt;
    if (in.parse_whitespace() != '"') return std::nullopt;
    in.eat();
    scratch.clear();
    if (!in.parse_str(scratch)) return std::nullopt;
    map.insert_or_assign(key, SecretText(scratch));
    wipe_bytes(scratch.data(), scratch.size());
  }
  in.leave();
  if (!in.end_map() || !in.end()) return std::nullopt;
  return map;
}

// One JSON string into the item's text: \" \\ \b \f \n \r \t, other controls as \u00xx,
// everything else as UTF-8, a byte that is not UTF-8 as U+FFFD.
void append_json_string(SecretText& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      std::size_t n = text::utf8_sequence_length(s, i);
      if (n == 0) {
        out.append("\xEF\xBF\xBD");
        ++i;
      } else {
        out.append(s.substr(i, n));
        i += n;
      }
      continue;
    }
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default:
        if (c < 0x20) {
          out.append("\\u00");
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
    ++i;
  }
  out.push_back('"');
}

// The map as one compact JSON object, written into a buffer reserved for the longest form
// (every byte escaped as \u00xx), so the text is never copied while it grows.
SecretText encode_item(const VaultMap& map) {
  std::size_t longest = 2;
  for (const auto& [key, secret] : map) longest += 6 * (key.size() + secret.size()) + 6;
  SecretText out;
  out.reserve(longest);
  out.push_back('{');
  bool first = true;
  for (const auto& [key, secret] : map) {
    if (!first) out.push_back(',');
    first = false;
    append_json_string(out, key);
    out.push_back(':');
    append_json_string(out, secret.view());
  }
  out.push_back('}');
  return out;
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
  if (!is_utf8(text->view())) return std::unexpected(KeyringError{KeyringError::Kind::BadEncoding});
  auto map = decode_item(text->view());
  if (!map) return std::unexpected(undecodable());
  return std::move(*map);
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
  auto written = keychain_->write(kVaultAccount, encode_item(map).view());
  if (!written) return written;
  std::lock_guard lock(cache_mutex_);
  cache_ = map;
  return {};
}

Result<VaultMap> Vault::read_for_change() {
  auto map = read_item();
  if (!map) return map;
  std::lock_guard lock(cache_mutex_);
  cache_ = *map;
  return map;
}

Result<void> Vault::set(std::string_view key, std::string_view secret) {
  std::lock_guard change(change_mutex_);
  auto map = read_for_change();
  if (!map) return std::unexpected(map.error());
  map->insert_or_assign(std::string(key), SecretText(secret));
  return save(*map);
}

Result<SecretText> Vault::get(std::string_view key) {
  {
    std::lock_guard lock(cache_mutex_);
    if (cache_)
      if (auto it = cache_->find(key); it != cache_->end()) return it->second;
  }
  // Not cached: the item as it is now (another process may have added the key meanwhile), and
  // when it is not there either, an older separate item may hold it; moving that is a change.
  std::lock_guard change(change_mutex_);
  auto map = read_for_change();
  if (!map) return std::unexpected(map.error());
  if (auto it = map->find(key); it != map->end()) return it->second;
  if (key.empty())
    return std::unexpected(KeyringError{KeyringError::Kind::InvalidAttribute, "user", 0, "cannot be empty"});
  auto older = keychain_->read(key);
  if (!older) return std::unexpected(older.error());
  if (!is_utf8(older->view())) return std::unexpected(KeyringError{KeyringError::Kind::BadEncoding});
  map->insert_or_assign(std::string(key), *older);
  // The older item goes only once the vault holds its secret; if the save fails, the older
  // item stays the one copy and the secret is still answered.
  if (save(*map)) (void)keychain_->remove(key);
  return older;
}

Result<void> Vault::remove(std::initializer_list<std::string_view> keys) {
  std::lock_guard change(change_mutex_);
  auto map = read_for_change();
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
