// The companion's shared mail, each cost beside its reference, measured in turns (reference,
// ours, reference, ours …) in one run and reported as medians with their ratio and the load:
//   - reading a thread list of 2,000 threads (about 5 MB, long excerpts with Slovak letters and
//     escapes) into its records with the strict companion reader, beside nlohmann::json::parse
//     of the same bytes into its DOM;
//   - downloading a 50 MiB attachment from the companion stand-in over loopback post-quantum TLS
//     with zorvelo_priloha (into the download folder, named when whole), beside bare libcurl
//     writing the same bytes to a file on the same TLS settings; each side in a child process
//     whose peak RSS is read and reported against the body's size.
// The download needs the stand-in (set -a; . <(tests/peers/start zorvelo)); without it only the
// reader is measured.
#include <curl/curl.h>

#include <cstdio>
#include <filesystem>

#include "mail_bench_support.hpp"
#include "pelinar/core/http.hpp"
#include "pelinar/core/json.hpp"
#include "pelinar/core/profile.hpp"
#include "pelinar/core/store.hpp"
#include "pelinar/core/zorvelo_attachment.hpp"
#include "pelinar/core/zorvelo_mail.hpp"
#include "test_support.hpp"

using namespace pelinar;

namespace {

using bench::seconds_of;

// ---- the thread list

std::string thread_list(int threads) {
  const std::string excerpt_piece =
      "Dobrý deň, posielam vám podklady k zmluve č. 42 – prosím o kontrolu tretej strany a podpis. "
      "Ďakujem, Ján Kováč \\\"Firma s.r.o.\\\"\\n";
  std::string out = "[";
  for (int i = 0; i < threads; ++i) {
    std::string excerpt;
    while (excerpt.size() < 2'150) excerpt += excerpt_piece;
    out += "{\"id\":" + std::to_string(100'000 + i) + ",\"predmet\":\"Re: Zmluva č. " + std::to_string(i) +
           " – návrh\",\"datum\":\"2026-12-17 08:0" + std::to_string(i % 10) +
           ":00\",\"precitane\":" + (i % 3 ? "true" : "false") + ",\"hviezdicka\":false,\"ucet_id\":" +
           std::to_string(i % 7) + ",\"od_email\":\"jan.kovac" + std::to_string(i) +
           "@firma.sk\",\"od_meno\":\"Ján Kováč\",\"komu\":\"Eva Nová <eva@firma.sk>, peter@firma.sk\",\"smer\":\"" +
           (i % 4 ? "inbound" : "outbound") + "\",\"uryvok\":\"" + excerpt + "\",\"pocet\":" + std::to_string(1 + i % 9) +
           ",\"prilohy\":" + (i % 5 ? "false" : "true") + "}" + (i + 1 < threads ? "," : "");
  }
  return out + "]";
}

void reader(int runs) {
  const std::string text = thread_list(2'000);
  std::vector<double> ours, nlohmann_dom;
  for (int i = 0; i < runs; ++i) {
    nlohmann_dom.push_back(seconds_of([&] {
      auto v = nlohmann::json::parse(text);
      if (v.size() != 2'000) std::exit(1);
    }));
    ours.push_back(seconds_of([&] {
      auto v = core::json::from_text<std::vector<core::ZorveloVlakno>>(text);
      if (!v || v->size() != 2'000) {
        std::fprintf(stderr, "reader: %s\n", v ? "wrong count" : v.error().message().c_str());
        std::exit(1);
      }
    }));
  }
  double ref = bench::median(nlohmann_dom);
  std::printf("thread list of 2,000 threads, %.1f MB, %d runs each, load %s\n", static_cast<double>(text.size()) / 1e6, runs,
              bench::load_average().c_str());
  std::printf("  nlohmann::json::parse (DOM)   p50 %7.2f ms\n", ref * 1e3);
  std::printf("  companion reader (records)    p50 %7.2f ms  ratio %.2f\n", bench::median(ours) * 1e3,
              bench::median(ours) / ref);
}

// ---- the attachment

std::size_t to_file(char* data, std::size_t size, std::size_t n, void* file) {
  return std::fwrite(data, 1, size * n, static_cast<std::FILE*>(file));
}

// Bare libcurl on the companion agent's TLS settings, the body written to `path`.
bool curl_download(const std::string& url, const std::string& token, const std::filesystem::path& path) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  CURL* c = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, ("Authorization: Bearer " + token).c_str());
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_USERAGENT, "Pelinar/0.2");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_3);
  curl_easy_setopt(c, CURLOPT_SSL_EC_CURVES, "X25519MLKEM768");
  curl_easy_setopt(c, CURLOPT_CAINFO, std::getenv("PEERS_CA_FILE"));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, to_file);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, f);
  long status = 0;
  bool ok = curl_easy_perform(c) == CURLE_OK;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(c);
  return std::fclose(f) == 0 && ok && status == 200;
}

// A fresh tenant of the stand-in that accepts `token` and serves `name` as `size` bytes.
std::optional<std::string> standin_tenant(const std::string& token, const std::string& name, std::uint64_t size) {
  auto control = [](const std::string& method, const std::string& path, const std::string& body) {
    core::HttpSettings s;
    s.total_timeout = std::chrono::seconds(10);
    core::HttpRequest req{method, std::string(std::getenv("ZORVELO_PLAIN_URL")) + path, {{"Content-Type", "application/json"}}, body};
    auto r = core::HttpAgent(s).send(req);
    return r && r->status == 200 ? core::json::parse(r->body).value_or(core::json::Value()) : core::json::Value();
  };
  auto tenant = control("POST", "/_ctl/tenants", "{}");
  if (!tenant.is_object()) return std::nullopt;
  core::json::Value state = {{"issued", {token}}, {"subory", {{name, {{"size", size}}}}}};
  if (!control("PUT", "/_ctl/t/" + tenant["id"].get<std::string>() + "/state", state.dump()).is_object()) return std::nullopt;
  return tenant["path"].get<std::string>();
}

void attachment(int runs) {
  const char* front = std::getenv("ZORVELO_URL");
  if (!front || !std::getenv("ZORVELO_PLAIN_URL")) {
    std::printf("attachment: skipped (no ZORVELO_URL; set -a; . <(tests/peers/start zorvelo))\n");
    return;
  }
  constexpr std::uint64_t kBody = 50ull << 20;
  const std::string token = "bench-token-" + std::to_string(getpid());
  auto tenant = standin_tenant(token, "velky.bin", kBody);
  if (!tenant) {
    std::printf("attachment: the stand-in did not take the tenant\n");
    return;
  }
  const std::string base = front + *tenant;
  const std::string url = base + "/api/pelinar/subory/velky.bin";
  test::TempDir dir;
  {
    auto store = core::store_open(dir.path() / "pelinar.sqlite");
    if (!store) return;
    core::Profile p = core::default_profile();
    p.zorvelo.url = base;
    if (!core::save_profile(**store, p)) return;
  }
  test::MemoryVault memory;
  (void)memory.vault.set("zorvelo:" + base, token);

  std::vector<double> ours, bare;
  std::vector<long> ours_peak, ours_growth, bare_peak;
  std::fflush(stdout);  // nothing buffered may be printed again by a child
  for (int i = 0; i < runs; ++i) {
    auto b = bench::in_child([&] {
      long before = bench::rss_kb();
      auto file = dir.path() / ("curl-" + std::to_string(i) + ".bin");
      double s = seconds_of([&] {
        if (!curl_download(url, token, file)) std::exit(1);
      });
      bool whole = std::filesystem::file_size(file) == kBody;
      std::filesystem::remove(file);
      if (!whole) std::exit(1);
      return std::to_string(s) + " 1 " + std::to_string(before);
    });
    auto o = bench::in_child([&] {
      auto store = core::store_open(dir.path() / "pelinar.sqlite");  // no connection crosses fork()
      if (!store) std::exit(1);
      long before = bench::rss_kb();
      const auto downloads = dir.path() / ("stiahnute-" + std::to_string(i));
      double s = seconds_of([&] {
        auto saved = core::zorvelo_priloha(**store, downloads, url, "velky.bin",
                                           core::ZorveloLink{&memory.vault, std::nullopt, test::peers_trust_anchors()});
        if (!saved) {
          std::fprintf(stderr, "zorvelo_priloha: %s\n", saved.error().display().c_str());
          std::exit(1);
        }
      });
      bool whole = std::filesystem::file_size(downloads / "velky.bin") == kBody;
      std::filesystem::remove_all(downloads);
      if (!whole) std::exit(1);
      return std::to_string(s) + " 1 " + std::to_string(before);
    });
    if (!b.ok || !o.ok) return;
    bare.push_back(b.seconds), bare_peak.push_back(b.peak_kb - static_cast<long>(b.rss_before_kb));
    ours.push_back(o.seconds), ours_peak.push_back(o.peak_kb), ours_growth.push_back(o.peak_kb - static_cast<long>(o.rss_before_kb));
  }
  const double mib = static_cast<double>(kBody) / (1 << 20);
  auto peak = [](const std::vector<long>& v) { return static_cast<double>(*std::max_element(v.begin(), v.end())) / 1024.0; };
  std::printf("attachment of %.0f MiB over loopback PQ TLS from the stand-in, %d runs each, load %s\n", mib, runs,
              bench::load_average().c_str());
  std::printf("  bare libcurl to a file   p50 %7.1f ms                  peak RSS growth %6.1f MiB\n",
              bench::median(bare) * 1e3, peak(bare_peak));
  std::printf("  zorvelo_priloha          p50 %7.1f ms  ratio %.2f      peak RSS growth %6.1f MiB\n",
              bench::median(ours) * 1e3, bench::median(ours) / bench::median(bare), peak(ours_growth));
  std::printf("  peak RSS of the downloading process %.1f MiB = %.2f× the body\n", peak(ours_peak), peak(ours_peak) / mib);
}

}  // namespace

int main() {
  reader(15);
  std::fflush(stdout);
  attachment(5);
  return 0;
}
