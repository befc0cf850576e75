#include "pelinar/core/profile_sync.hpp"

#include <fmt/format.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>

#include "pelinar/core/accounts.hpp"
#include "pelinar/core/http.hpp"
#include "pelinar/core/json_struct.hpp"
#include "pelinar/core/server_address.hpp"
#include "pelinar/core/store.hpp"
#include "pelinar/core/sync_keys.hpp"
#include "pelinar/core/sync_payload.hpp"
#include "pelinar/core/unicode_text.hpp"

namespace pelinar::core {

namespace {

constexpr std::string_view kDeviceIdKey = "device_id";
constexpr std::string_view kInsecureAddress = "adresa sync servera musí začínať https://";
constexpr std::string_view kNoPassPhrase = "chýba hlavné heslo v trezore — zapni synchronizáciu znova";
constexpr std::string_view kNoPassPhraseToDelete =
    "chýba hlavné heslo v trezore — zapni synchronizáciu znova a potom profil zmaž";
constexpr std::string_view kRefused = "server odmietol hlavné heslo";
constexpr std::string_view kServerNewer = "na serveri je novší profil";
constexpr std::string_view kRollback =
    "profil na serveri je starší, než server tvrdí — nestiahol som ho (možné vrátenie starej verzie)";
constexpr std::string_view kChangedMeanwhile = "nastavenia sa počas synchronizácie zmenili, profil som nezapísal";

CoreError failure(std::string_view text) { return CoreError::other(std::string(text)); }

// What PUT sends: the keys in ascending byte order.
struct UploadBody {
  std::string blob;
  std::string device;
  std::string updated_at;
};

}  // namespace

}  // namespace pelinar::core

namespace pelinar::core::json {

template <>
struct RecordTraits<SyncRemote> {
  using T = SyncRemote;
  static constexpr std::string_view name = "Remote";
  static constexpr std::array fields{
      field<&T::updated_at>("updated_at", kRequired),
      field<&T::blob>("blob", kRequired),
      field<&T::device>("device"),
  };
};

template <>
struct RecordTraits<UploadBody> {
  using T = UploadBody;
  static constexpr std::string_view name = "UploadBody";
  static constexpr std::array fields{
      field<&T::blob>("blob", kRequired),
      field<&T::device>("device", kRequired),
      field<&T::updated_at>("updated_at", kRequired),
  };
};

}  // namespace pelinar::core::json

namespace pelinar::core {

namespace {

// ------------------------------------------------------------------ the server

// {base}/v1/profile: the configured address without its trailing "/".
std::string profile_resource(std::string_view url) {
  while (url.ends_with('/')) url.remove_suffix(1);
  return std::string(url) + "/v1/profile";
}

// One request with the credential and the profile's address, trusting `trust` beside the built-in
// anchors; the bearer header is wiped after.
// An answer whose body was cut (time limit, broken connection) is still the server's answer: its
// status decides, and only reading its body reports the cut.
HttpResult send_to_server(const SyncConfig& config, const ExtraTrustAnchors& trust, const SecretText& token,
                          std::string method, std::optional<std::string> body = std::nullopt) {
  HttpRequest request;
  request.method = std::move(method);
  request.url = profile_resource(config.url);
  std::string bearer;
  bearer.reserve(7 + token.size());
  bearer.append("Bearer ").append(token.view());
  request.headers.emplace_back("Authorization", std::move(bearer));
  request.headers.emplace_back("X-Pelinar-Email", config.email);
  if (body) request.headers.emplace_back("Content-Type", "application/json");
  request.body = std::move(body);
  HttpResult result = answer_even_if_cut(pq_http_agent(trust).send(request));
  auto& secret = request.headers.front().second;
  wipe_bytes(secret.data(), secret.capacity());
  return result;
}

CoreError unreachable(const HttpFailure& f) { return CoreError::other("sync server nedostupný: " + f.message); }

// "sync {status}: {the body's first 160 characters}"; a body that cannot be read counts as empty.
CoreError status_failure(const HttpResponse& r) {
  auto text = r.text();
  return CoreError::other(fmt::format("sync {}: {}", r.status, text ? unicode::take_chars(*text, 160) : ""));
}

// The answer's text: the body itself when it already is UTF-8, as it should be (a large answer is
// not copied), else its repaired copy.
std::expected<std::string, std::string> take_text(HttpResponse& r) {
  if (r.body_cut || r.body_too_large || !unicode::is_valid_utf8(r.body)) return r.text();
  return std::move(r.body);
}

// The server's copy, or none when it holds nothing for this profile.
Result<std::optional<SyncRemote>> get_remote(const SyncConfig& config, const ExtraTrustAnchors& trust,
                                             const SecretText& token) {
  auto r = send_to_server(config, trust, token, "GET");
  if (!r) return std::unexpected(unreachable(r.error()));
  if (r->status == 401) return std::unexpected(failure(kRefused));
  if (r->status == 404) return std::optional<SyncRemote>();
  if (r->status >= 400) return std::unexpected(status_failure(*r));
  auto text = take_text(*r);
  std::string().swap(r->body);  // what is left of the raw bytes is not held while the text is read
  std::expected<SyncRemote, std::string> remote =
      text ? read_sync_remote(*text) : std::expected<SyncRemote, std::string>(std::unexpected(text.error()));
  if (!remote) return std::unexpected(CoreError::other("Failed to read JSON: " + remote.error()));
  return std::optional<SyncRemote>(std::move(*remote));
}

// The upload body, {"blob":…,"device":…,"updated_at":…} as the JSON writer writes it. The blob
// (base64, from encrypt_sync_blob) needs no escaping, so it is copied once into a body made to
// size: through the writer, whose text grows by doubling, a large blob would for a moment be held
// three times.
std::string upload_body(std::string_view blob, std::string_view device, std::string_view updated_at) {
  const std::string rest = json::to_text(UploadBody{"", std::string(device), std::string(updated_at)});
  constexpr std::string_view kBlobValue = R"({"blob":")";
  std::string body;
  body.reserve(rest.size() + blob.size());
  body.append(kBlobValue).append(blob).append(std::string_view(rest).substr(kBlobValue.size()));
  return body;
}

Result<void> put_sync_profile(const SyncConfig& config, const ExtraTrustAnchors& trust, const SecretText& token,
                              std::string_view updated_at, std::string blob) {
  std::string body = upload_body(blob, config.device, updated_at);
  std::string().swap(blob);  // not held through the request beside the body
  auto r = send_to_server(config, trust, token, "PUT", std::move(body));
  if (!r) return std::unexpected(unreachable(r.error()));
  if (r->status == 409) return std::unexpected(failure(kServerNewer));
  if (r->status >= 400) return std::unexpected(status_failure(*r));
  return {};
}

Result<void> delete_remote(const SyncConfig& config, const ExtraTrustAnchors& trust, const SecretText& token) {
  auto r = send_to_server(config, trust, token, "DELETE");
  if (!r) return std::unexpected(unreachable(r.error()));
  if (r->status == 401) return std::unexpected(failure(kRefused));
  if (r->status >= 400 && r->status != 404) return std::unexpected(status_failure(*r));
  return {};
}

// ------------------------------------------------------------------ the round

// This installation's id: 16 lower-case hex digits, made by the first round and then fixed.
Result<std::string> device_id(Store& store) {
  auto stored = device_setting_get(store, kDeviceIdKey);
  if (!stored) return std::unexpected(stored.error());
  if (*stored && !(*stored)->empty()) return **stored;
  std::array<unsigned char, 8> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
    return std::unexpected(CoreError::other("náhodné číslo zariadenia sa nedá vytvoriť"));
  std::string id;
  for (unsigned char b : bytes) id += fmt::format("{:02x}", b);
  if (auto saved = device_setting_set(store, kDeviceIdKey, id); !saved) return std::unexpected(saved.error());
  return id;
}

struct RoundContext {
  Store& store;
  const SyncConfig& config;
  const ExtraTrustAnchors& trust;
  std::string_view app_version;
  const std::string& device_id;
  const SyncKeys& keys;
};

// A stored row as its SHA-256 (none: no row). The round keeps this instead of the row's bytes,
// so a large document is not held once more while the requests run.
using RowDigest = std::optional<std::array<unsigned char, SHA256_DIGEST_LENGTH>>;

RowDigest digest_of(const std::optional<std::string>& row) {
  if (!row) return std::nullopt;
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(row->data()), row->size(), digest.data());
  return digest;
}

// The document as the round read it: the stored row's digest and its decoding.
struct Local {
  RowDigest row;
  Profile profile;
};

// Writes under the profile lock, but only while the stored row is still byte for byte the one
// the round read: false when another save came in between (nothing is written then).
Result<bool> write_if_unchanged(Store& store, const RowDigest& read_row, const std::function<Result<void>()>& write) {
  auto lock = lock_profile();
  {
    // Only compared: the row as stored now is let go before the write makes its own copies.
    auto now = load_profile_text(store);
    if (!now) return std::unexpected(now.error());
    if (digest_of(*now) != read_row) return false;
  }
  if (auto w = write(); !w) return std::unexpected(w.error());
  return true;
}

// The document as this round has just stored it, with the stored accounts, as a blob. (Reading
// the document back would give the same bytes; a large one is not decoded a third time.) The
// document is let go once its plaintext is written: it is not held through the upload.
Result<std::string> seal(const RoundContext& r, Profile stored) {
  auto accounts = accounts_all(r.store);
  if (!accounts) return std::unexpected(accounts.error());
  std::string plaintext;
  {
    const Profile document = std::move(stored);  // gone once written into the plaintext
    plaintext = export_sync_blob(document, *accounts);
  }
  return encrypt_sync_blob(r.keys.key, std::move(plaintext));
}

Result<void> upload(const RoundContext& r, Profile stored) {
  const std::string stamp = stored.updated_at;
  auto blob = seal(r, std::move(stored));
  if (!blob) return std::unexpected(blob.error());
  return put_sync_profile(r.config, r.trust, r.keys.token, stamp, std::move(*blob));
}

std::string stamp_now() { return rfc3339_utc(std::chrono::system_clock::now()); }

using Step = Result<std::optional<SyncOutcome>>;  // none: the document changed meanwhile

// The document and accounts inside the server's blob. The blob text is let go once decrypted and
// the plaintext once read: a large document is not held three times over.
Result<Blob> open_remote_blob(const SyncKeys& keys, std::string blob) {
  auto plain = decrypt_sync_blob(keys.key, blob);
  std::string().swap(blob);
  if (!plain) return std::unexpected(plain.error());
  auto read = blob_from_json(plain->view());
  if (!read) return std::unexpected(json::to_core_error(read.error()));
  return std::move(*read);
}

// Takes the document as read and the server's copy over: of the local document only its stamp
// is needed, so it is let go before the server's one is opened.
Step download(const RoundContext& r, Local read, SyncRemote remote) {
  const std::string local_stamp = read.profile.updated_at;
  read.profile = Profile();
  auto blob = open_remote_blob(r.keys, std::move(remote.blob));
  if (!blob) return std::unexpected(blob.error());
  const std::string inner = blob->profile.updated_at;
  // The server's stamp picked this direction, but only the encrypted document is trusted: it must
  // really be newer. One without a stamp cannot prove that against a stamped local document.
  if (!local_stamp.empty() && (inner.empty() || inner <= local_stamp)) return std::unexpected(failure(kRollback));
  Profile doc = std::move(blob->profile);
  doc.updated_at = inner.empty() ? remote.updated_at : inner;
  const bool changed = touch_device_info(doc, r.device_id, r.config.device, r.app_version);
  // A changed entry of this device goes back to the server under a new stamp.
  if (changed) doc.updated_at = stamp_now();
  auto written =
      write_if_unchanged(r.store, read.row, [&] { return store_downloaded_profile(r.store, doc, blob->accounts); });
  if (!written) return std::unexpected(written.error());
  if (!*written) return std::nullopt;
  if (changed) {
    const std::string stamp = doc.updated_at;
    auto blob = seal(r, std::move(doc));
    if (!blob) return std::unexpected(blob.error());
    // The download itself succeeded; the next round brings the entry up again.
    (void)put_sync_profile(r.config, r.trust, r.keys.token, stamp, std::move(*blob));
  }
  return SyncOutcome::Downloaded;
}

// The same and the upload steps take the document as read over: a large one is not copied.
Step same(const RoundContext& r, Local read) {
  Profile doc = std::move(read.profile);
  const bool changed = touch_device_info(doc, r.device_id, r.config.device, r.app_version);
  if (changed) doc.updated_at = stamp_now();
  auto written = write_if_unchanged(r.store, read.row, [&] { return save_profile_unstamped(r.store, doc); });
  if (!written) return std::unexpected(written.error());
  if (!*written) return std::nullopt;
  if (!changed) return SyncOutcome::Same;
  if (auto up = upload(r, std::move(doc)); !up) return std::unexpected(up.error());
  return SyncOutcome::Uploaded;
}

Step upload_local(const RoundContext& r, Local read) {
  Profile doc = std::move(read.profile);
  (void)touch_device_info(doc, r.device_id, r.config.device, r.app_version);
  // An uploaded document always carries a stamp.
  if (doc.updated_at.empty()) doc.updated_at = stamp_now();
  auto written = write_if_unchanged(r.store, read.row, [&] { return save_profile_unstamped(r.store, doc); });
  if (!written) return std::unexpected(written.error());
  if (!*written) return std::nullopt;
  if (auto up = upload(r, std::move(doc)); !up) return std::unexpected(up.error());
  return SyncOutcome::Uploaded;
}

// One round; the caller holds lock_sync().
Result<SyncOutcome> round_locked(Store& store, const SyncConfig& config, const ExtraTrustAnchors& trust,
                                 std::string_view app_version, Vault& vault) {
  if (!secure_server_address(config.url)) return std::unexpected(failure(kInsecureAddress));
  auto id = device_id(store);
  if (!id) return std::unexpected(id.error());
  auto pass = vault.get(sync_vault_key(config.email));
  if (!pass) return std::unexpected(failure(kNoPassPhrase));
  const SyncKeys keys = derive_sync_keys(config.email, pass->view());
  const RoundContext r{store, config, trust, app_version, *id, keys};
  // A save of the document while the requests ran starts the round again, once.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto row = load_profile_text(store);
    if (!row) return std::unexpected(row.error());
    auto profile = profile_of_row(*row);
    if (!profile) return std::unexpected(profile.error());
    Local local{digest_of(*row), std::move(*profile)};
    row->reset();  // the digest stands for it from here on
    auto remote = get_remote(config, trust, keys.token);
    if (!remote) return std::unexpected(remote.error());
    std::optional<SyncRemote> server = std::move(*remote);
    const std::string& stamp = local.profile.updated_at;
    const bool newer = server && server->updated_at > stamp, equal = server && server->updated_at == stamp;
    // Only a download reads the server's copy; its blob is not held through an upload.
    if (!newer) server.reset();
    Step step = newer   ? download(r, std::move(local), std::move(*server))
                : equal ? same(r, std::move(local))
                        : upload_local(r, std::move(local));
    if (!step) return std::unexpected(step.error());
    if (*step) return **step;
  }
  return std::unexpected(failure(kChangedMeanwhile));
}

// Runs one round and records it in the configuration. `establish` (setup) writes the
// configuration in any case; otherwise only while sync is still on for the same server and
// address, so a round never switches sync back on. The caller holds lock_sync().
Result<std::string> settings_once_locked(Store& store, SyncConfig config, const ExtraTrustAnchors& trust,
                                         std::string_view app_version, bool establish, Vault& vault) {
  auto round = round_locked(store, config, trust, app_version, vault);
  config.last_sync = rfc3339_utc(std::chrono::system_clock::now());
  config.last_result = round ? std::string(sync_outcome_text(*round)) : "chyba: " + round.error().display();
  bool record = establish;
  if (!record) {
    auto current = load_sync_config(store);
    if (!current) return std::unexpected(current.error());
    record = *current && (*current)->url == config.url && (*current)->email == config.email;
  }
  if (record)
    if (auto saved = save_sync_config(store, config); !saved) return std::unexpected(saved.error());
  if (!round) return std::unexpected(round.error());
  return config.last_result;
}

}  // namespace

std::expected<SyncRemote, std::string> read_sync_remote(std::string_view body) {
  auto remote = json::from_text<SyncRemote>(body);
  if (!remote) return std::unexpected(remote.error().message());
  return std::move(*remote);
}

std::string_view sync_outcome_text(SyncOutcome outcome) {
  switch (outcome) {
    case SyncOutcome::Downloaded: return "stiahnuté zo servera";
    case SyncOutcome::Uploaded: return "odoslané na server";
    case SyncOutcome::Same: return "rovnaké";
  }
  return "";
}

bool touch_device_info(Profile& profile, std::string_view device_id, std::string_view device_name,
                       std::string_view app_version) {
  const std::string now = rfc3339_utc(std::chrono::system_clock::now());
  for (auto& d : profile.devices) {
    if (d.id != device_id) continue;
    const bool changed = d.name != device_name || d.platform != kDevicePlatform || d.app_version != app_version;
    d.name = device_name;
    d.platform = kDevicePlatform;
    d.app_version = app_version;
    d.last_sync = now;
    return changed;
  }
  profile.devices.push_back({std::string(device_id), std::string(device_name), std::string(kDevicePlatform),
                             std::string(app_version), now});
  return true;
}

Result<SyncOutcome> sync_profile(Store& store, const SyncConfig& config, const ExtraTrustAnchors& trust,
                                 std::string_view app_version, Vault& vault) {
  auto lock = lock_sync();
  return round_locked(store, config, trust, app_version, vault);
}

Result<std::string> sync_settings_once(Store& store, const SyncConfig& config, const ExtraTrustAnchors& trust,
                                       std::string_view app_version, Vault& vault) {
  auto lock = lock_sync();
  return settings_once_locked(store, config, trust, app_version, false, vault);
}

Result<std::string> sync_now(Store& store, const ExtraTrustAnchors& trust, std::string_view app_version, Vault& vault) {
  auto lock = lock_sync();
  // Read under the lock, so a switch made while this waited is what counts.
  auto config = load_sync_config(store);
  if (!config) return std::unexpected(config.error());
  if (!*config) return std::unexpected(failure("synchronizácia nie je zapnutá"));
  return settings_once_locked(store, **config, trust, app_version, false, vault);
}

Result<std::string> sync_setup(Store& store, const SyncSetupInput& input, const ExtraTrustAnchors& trust,
                               std::string_view app_version, std::string_view default_url, Vault& vault) {
  SyncConfig config;
  config.url = !input.url || unicode::trim(*input.url).empty() ? std::string(default_url) : *input.url;
  config.email = sync_profile_email(input.email);
  config.device = input.device.value_or("");
  if (config.email.find('@') == std::string::npos)
    return std::unexpected(failure("zadaj e-mail, pod ktorým sa profil ukladá"));
  if (unicode::char_count(input.pass_phrase.view()) < 8)
    return std::unexpected(failure("hlavné heslo má mať aspoň 8 znakov"));
  if (!secure_server_address(config.url)) return std::unexpected(failure(kInsecureAddress));
  auto lock = lock_sync();
  if (auto saved = vault.set(sync_vault_key(config.email), input.pass_phrase.view()); !saved)
    return std::unexpected(saved.error());
  // The first round checks the pass phrase against the server; a pass phrase it refused is not kept.
  if (auto first = round_locked(store, config, trust, "", vault); !first) {
    (void)sync_secret_remove(vault, config.email);
    return std::unexpected(first.error());
  }
  return settings_once_locked(store, config, trust, app_version, true, vault);
}

Result<void> sync_off(Store& store, Vault& vault) { return switch_sync_off(store, vault); }

Result<void> sync_delete(Store& store, const ExtraTrustAnchors& trust, Vault& vault) {
  auto lock = lock_sync();
  auto config = load_sync_config(store);
  if (!config) return std::unexpected(config.error());
  if (!*config) return clear_sync_config(store);
  auto pass = vault.get(sync_vault_key((*config)->email));
  if (!pass) return std::unexpected(failure(kNoPassPhraseToDelete));
  if (!secure_server_address((*config)->url)) return std::unexpected(failure(kInsecureAddress));
  const SyncKeys keys = derive_sync_keys((*config)->email, pass->view());
  if (auto deleted = delete_remote(**config, trust, keys.token); !deleted) return deleted;
  if (auto removed = sync_secret_remove(vault, (*config)->email); !removed) return removed;
  return clear_sync_config(store);
}

}  // namespace pelinar::core
