// The profile sync's two costs, each beside its reference, measured interleaved in one run
// (reference, ours, reference, ours …) and reported as medians (and p95) with their ratio:
//   - key derivation: derive_sync_keys (the two PBKDF2 blocks on two threads), the same two
//     blocks one after the other on one thread, and OpenSSL's PKCS5_PBKDF2_HMAC for 64 bytes;
//   - a round that moves a 5 MB settings document (GET of the server's copy, then PUT of the
//     local one) over loopback post-quantum TLS to the sync stand-in, the derivation taken
//     aside, beside bare libcurl GET and PUT of the same bytes on the same TLS settings plus
//     OpenSSL AES-256-GCM sealing and opening of the plaintext; each side in a child process
//     whose peak RSS is read (above what the child holds once the free memory it inherited is
//     given back), reported against the plaintext's size; beside them the round in the other
//     direction (GET of a newer server copy, decrypted and stored), whose memory is measured alike.
// The round needs the stand-in (set -a; . <(tests/peers/start sync)); without it only the
// derivation is measured.
#include <curl/curl.h>
#include <openssl/evp.h>
#include <malloc.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstring>

#include "mail_bench_support.hpp"
#include "pelinar/core/base64.hpp"
#include "pelinar/core/json.hpp"
#include "pelinar/core/accounts.hpp"
#include "pelinar/core/profile_sync.hpp"
#include "pelinar/core/store.hpp"
#include "pelinar/core/sync_keys.hpp"
#include "test_support.hpp"

using namespace pelinar;
using core::SyncKeys;

namespace {

using bench::percentile;
using bench::seconds_of;

void derivation(int runs) {
  const std::string email = "jan.novak@firma.sk", pass = "Žltý kôň 2024";
  std::vector<double> ours, one_thread, openssl;
  for (int i = 0; i < runs; ++i) {
    openssl.push_back(seconds_of([&] {
      unsigned char out[64];
      PKCS5_PBKDF2_HMAC(pass.data(), static_cast<int>(pass.size()), reinterpret_cast<const unsigned char*>(email.data()),
                        static_cast<int>(email.size()), static_cast<int>(core::kSyncKeyIterations), EVP_sha256(), 64, out);
    }));
    ours.push_back(seconds_of([&] { SyncKeys k = core::derive_sync_keys(email, pass); }));
    one_thread.push_back(seconds_of([&] {
      std::uint8_t out[64];
      core::pbkdf2_sha256_block(pass, email, core::kSyncKeyIterations, 1, out);
      core::pbkdf2_sha256_block(pass, email, core::kSyncKeyIterations, 2, out + 32);
    }));
  }
  double ref = bench::median(openssl);
  std::printf("derivation (600,000 iterations, 64 bytes), %d runs each, load %s\n", runs,
              bench::load_average().c_str());
  std::printf("  PKCS5_PBKDF2_HMAC       p50 %7.1f ms  p95 %7.1f ms\n", ref * 1e3, percentile(openssl, 0.95) * 1e3);
  std::printf("  ours, one thread        p50 %7.1f ms  p95 %7.1f ms  ratio %.2f\n", bench::median(one_thread) * 1e3,
              percentile(one_thread, 0.95) * 1e3, bench::median(one_thread) / ref);
  std::printf("  derive_sync_keys (2 th) p50 %7.1f ms  p95 %7.1f ms  ratio %.2f\n", bench::median(ours) * 1e3,
              percentile(ours, 0.95) * 1e3, bench::median(ours) / ref);
}

// ---- the round

// A settings document of about `bytes`: signatures with inline images as a user pastes them.
core::Profile large_profile(std::size_t bytes) {
  core::Profile p = core::default_profile();
  std::string image(bytes / 8, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(image.data()), static_cast<int>(image.size()));
  for (int i = 0; i < 6; ++i)
    p.signatures.push_back({"s" + std::to_string(i), "Podpis", "", "<img src=\"data:image/png;base64," +
                            core::base64_encode(image) + "\">", "", {}});
  return p;
}

std::size_t sink(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// Bare libcurl on the same TLS settings as the sync agent.
bool curl_exchange(const std::string& url, const std::string& email, const std::string& token, const std::string* body,
                   std::string& answer) {
  CURL* c = curl_easy_init();
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, ("Authorization: Bearer " + token).c_str());
  headers = curl_slist_append(headers, ("X-Pelinar-Email: " + email).c_str());
  headers = curl_slist_append(headers, "Content-Type: application/json");
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_USERAGENT, "Pelinar/0.2");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_3);
  curl_easy_setopt(c, CURLOPT_SSL_EC_CURVES, "X25519MLKEM768");
  curl_easy_setopt(c, CURLOPT_CAINFO, std::getenv("PEERS_CA_FILE"));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, sink);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &answer);
  if (body) {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "PUT");
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body->data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
  }
  long status = 0;
  bool ok = curl_easy_perform(c) == CURLE_OK;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(c);
  return ok && status < 400;
}

bool gcm(const std::string& plain) {
  unsigned char key[32] = {}, iv[12] = {}, tag[16];
  std::string sealed(plain.size(), '\0'), opened(plain.size(), '\0');
  int n = 0;
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(c, EVP_aes_256_gcm(), nullptr, key, iv);
  EVP_EncryptUpdate(c, reinterpret_cast<unsigned char*>(sealed.data()), &n,
                    reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(c, nullptr, &n);
  EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_GET_TAG, 16, tag);
  EVP_DecryptInit_ex(c, EVP_aes_256_gcm(), nullptr, key, iv);
  EVP_DecryptUpdate(c, reinterpret_cast<unsigned char*>(opened.data()), &n,
                    reinterpret_cast<const unsigned char*>(sealed.data()), static_cast<int>(sealed.size()));
  EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_TAG, 16, tag);
  bool ok = EVP_DecryptFinal_ex(c, nullptr, &n) == 1;
  EVP_CIPHER_CTX_free(c);
  return ok && opened == plain;
}

void round_5mb(int runs) {
  const char* url = std::getenv("SYNC_URL");
  if (!url) {
    std::printf("round: skipped (no SYNC_URL; set -a; . <(tests/peers/start sync))\n");
    return;
  }
  test::TempDir dir;
  auto store = core::store_open(dir.path() / "pelinar.sqlite");
  if (!store) return;
  test::MemoryVault memory;
  core::Vault& vault = memory.vault;
  const std::string email = "bench-" + std::to_string(getpid()) + "@sync.test", pass = "heslo-bench-1";
  (void)vault.set(core::sync_vault_key(email), pass);
  const core::SyncConfig config{url, email, "bench", "", ""};
  const core::Profile doc = large_profile(5'000'000);
  (void)core::save_profile(**store, doc);
  const std::string plain = core::export_sync_blob(doc, {});
  // A first round stores the server's copy; every measured round then finds a newer local
  // document and moves the whole copy both ways.
  if (auto first = core::sync_profile(**store, config, test::peers_trust_anchors(), "0.20.7", vault); !first) {
    std::printf("round: %s\n", first.error().display().c_str());
    return;
  }
  const SyncKeys keys = core::derive_sync_keys(email, pass);
  const std::string token(keys.token.view());
  const std::string resource = std::string(url) + "/v1/profile";
  std::vector<double> ours, ours_derive, bare, down;
  std::vector<long> ours_peak, bare_peak, down_peak;
  std::fflush(stdout);  // nothing buffered may be printed again by a child
  for (int i = 0; i < runs; ++i) {
    auto b = bench::in_child([&] {
      malloc_trim(0);  // the parent's free memory, still resident in the child, is not reused unseen
      long before = bench::rss_kb();
      std::string got, put_answer;
      double s = seconds_of([&] {
        if (!curl_exchange(resource, email, token, nullptr, got)) std::exit(1);
        if (!gcm(plain)) std::exit(1);
        // The same compact body the client sends (keys in byte order).
        auto copy = core::json::parse(got);
        if (!copy) std::exit(1);
        const std::string body = core::json::dump(*copy);
        if (!curl_exchange(resource, email, token, &body, put_answer)) std::exit(1);
      });
      return std::to_string(s) + " 1 " + std::to_string(before);
    });
    auto o = bench::in_child([&] {
      auto own = core::store_open(dir.path() / "pelinar.sqlite");  // no connection crosses fork()
      if (!own) std::exit(1);
      (void)core::save_profile(**own, doc);  // newer than the server's copy: the round uploads
      malloc_trim(0);
      long before = bench::rss_kb();
      double d = seconds_of([&] { SyncKeys k = core::derive_sync_keys(email, pass); });
      double s = seconds_of([&] {
        if (!core::sync_profile(**own, config, test::peers_trust_anchors(), "0.20.7", vault)) std::exit(1);
      });
      return std::to_string(s - d) + " " + std::to_string(d) + " " + std::to_string(before);
    });
    auto d = bench::in_child([&] {
      auto own = core::store_open(dir.path() / "pelinar.sqlite");
      if (!own) std::exit(1);
      core::Profile older = doc;
      older.updated_at = "2000-01-01T00:00:00+00:00";  // the server's copy is newer: the round downloads
      (void)core::save_profile_unstamped(**own, older);
      malloc_trim(0);
      long before = bench::rss_kb();
      double derive = seconds_of([&] { SyncKeys k = core::derive_sync_keys(email, pass); });
      double s = seconds_of([&] {
        auto round = core::sync_profile(**own, config, test::peers_trust_anchors(), "0.20.7", vault);
        if (!round || *round != core::SyncOutcome::Downloaded) std::exit(1);
      });
      return std::to_string(s - derive) + " 1 " + std::to_string(before);
    });
    if (!b.ok || !o.ok || !d.ok) return;
    down.push_back(d.seconds), down_peak.push_back(d.peak_kb - static_cast<long>(d.rss_before_kb));
    // What the work itself added to the process (the fork starts with this process's memory).
    bare.push_back(b.seconds), bare_peak.push_back(b.peak_kb - static_cast<long>(b.rss_before_kb));
    ours.push_back(o.seconds), ours_derive.push_back(o.count), ours_peak.push_back(o.peak_kb - static_cast<long>(o.rss_before_kb));
  }
  const double mb = static_cast<double>(plain.size()) / 1e6;
  auto peak = [](std::vector<long> v) { return static_cast<double>(*std::max_element(v.begin(), v.end())) / 1024.0; };
  std::printf("round with %.1f MB plaintext over loopback PQ TLS, %d runs each, load %s\n", mb, runs,
              bench::load_average().c_str());
  std::printf("  bare libcurl GET+PUT + AES-256-GCM  p50 %7.1f ms                          peak RSS growth %6.1f MB\n",
              bench::median(bare) * 1e3, peak(bare_peak));
  std::printf("  sync_profile minus derivation      p50 %7.1f ms (derivation %6.1f ms)  peak RSS growth %6.1f MB\n",
              bench::median(ours) * 1e3, bench::median(ours_derive) * 1e3, peak(ours_peak));
  std::printf("  ratio %.2f; peak RSS growth / plaintext %.1f\n", bench::median(ours) / bench::median(bare), peak(ours_peak) / mb);
  std::printf("  sync_profile downloading, minus derivation p50 %7.1f ms                   peak RSS growth %6.1f MB = %.1f× the plaintext\n",
              bench::median(down) * 1e3, peak(down_peak), peak(down_peak) / mb);
}

}  // namespace

int main() {
  derivation(15);
  std::fflush(stdout);
  round_5mb(7);
  return 0;
}
