// The updater plug-in and its pieces (see updater.hpp): check, download, install,
// download_and_install. A checked update is kept under a resource id until it is installed;
// a downloaded one only after its signature verified.
#include "pelinar/shell/updater.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>
#include <fmt/format.h>
#include <map>
#include <memory>
#include <mutex>

#include "main_thread.hpp"
#include "pelinar/core/failure_text.hpp"
#include "pelinar/shell/plugins.hpp"

namespace pelinar::shell {

namespace {

// Decodes padded base64 and ignores whitespace anywhere in it. Nothing is returned for empty
// input, a length that is not a multiple of 4, or characters outside the alphabet.
std::optional<std::string> base64_decode(std::string_view in) {
  std::string clean;
  for (char c : in)
    if (!std::isspace(static_cast<unsigned char>(c))) clean += c;
  if (clean.empty() || clean.size() % 4 != 0) return std::nullopt;
  std::string out(clean.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(clean.data()),
                          static_cast<int>(clean.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts padding as decoded zero bytes, so they are cut off here. "TQ==" fills 3
  // bytes, pad is 2, and 1 byte remains.
  std::size_t pad = clean.ends_with("==") ? 2 : clean.ends_with("=") ? 1 : 0;
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

// Splits at newlines and drops one trailing carriage return per line. Empty lines in the middle
// are kept, which matters because verify_minisign addresses signature lines by index; a final
// newline adds no extra line, so "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> lines(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    auto nl = text.find('\n', start);
    std::string line(text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

// Returns false for a rejected signature and for any OpenSSL failure alike, including a key that
// is not 32 bytes long.
bool ed25519_verify(const std::string& pk, std::string_view msg, const std::string& sig) {
  EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(pk.data()),
                                              pk.size());
  if (!key) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Ed25519 does its own hashing, so no digest is named, and OpenSSL supports it only through the
  // one-shot EVP_DigestVerify, with the whole message in memory.
  bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
            EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                             reinterpret_cast<const unsigned char*>(msg.data()), msg.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return ok;
}

std::optional<std::string> blake2b512(std::string_view data) {
  unsigned char out[64];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out, &len, EVP_blake2b512(), nullptr) != 1 || len != 64) return std::nullopt;
  return std::string(reinterpret_cast<char*>(out), len);
}

// Accepts the IPv6 address with and without brackets, since a URL's host part carries them.
bool is_loopback_host(std::string_view h) { return h == "localhost" || h == "127.0.0.1" || h == "[::1]" || h == "::1"; }

}  // namespace

// Returns -1, 0 or 1 in semantic version order: the three numbers first, then the pre-release
// part.
int compare_versions(const SemVer& a, const SemVer& b) {
  auto cmp = [](auto x, auto y) { return x < y ? -1 : x > y ? 1 : 0; };
  if (int c = cmp(a.major, b.major)) return c;
  if (int c = cmp(a.minor, b.minor)) return c;
  if (int c = cmp(a.patch, b.patch)) return c;
  // With equal numbers, a version without a pre-release part is the newer one: for 1.2.0 against
  // 1.2.0-rc.1 this compares true with false and gives 1. Two plain versions give 0.
  if (a.pre.empty() || b.pre.empty()) return cmp(a.pre.empty(), b.pre.empty());
  auto split = [](const std::string& s) {
    std::vector<std::string> v;
    std::size_t start = 0;
    for (auto dot = s.find('.'); ; dot = s.find('.', start)) {
      v.push_back(s.substr(start, dot - start));
      if (dot == std::string::npos) break;
      start = dot + 1;
    }
    return v;
  };
  auto pa = split(a.pre), pb = split(b.pre);
  for (std::size_t i = 0; i < std::min(pa.size(), pb.size()); ++i) {
    // Identifiers made of digits compare as numbers, so rc.10 comes after rc.9, which a text
    // comparison would reverse. A numeric identifier ranks below a textual one, and two textual
    // ones compare as strings.
    bool na = std::all_of(pa[i].begin(), pa[i].end(), ::isdigit), nb = std::all_of(pb[i].begin(), pb[i].end(), ::isdigit);
    if (na && nb) {
      if (int c = cmp(std::stoull(pa[i]), std::stoull(pb[i]))) return c;
    } else if (na != nb) {
      return na ? -1 : 1;
    } else if (int c = cmp(pa[i], pb[i])) {
      return c;
    }
  }
  // All shared identifiers were equal, so the longer list wins: rc.1 is newer than rc.
  return cmp(pa.size(), pb.size());
}

// Has three outcomes: an error for an unusable manifest, an empty optional when the offered
// version is not newer than current, and otherwise the offer. The url and signature are checked
// before the versions are compared, so an incomplete manifest is an error even when there is
// nothing to update.
std::expected<std::optional<UpdateOffer>, std::string> read_manifest(std::string_view text, const SemVer& current) {
  auto doc = core::json::parse(text);
  if (!doc) return std::unexpected("manifest aktualizácií: " + doc.error().message());
  if (!doc->is_object()) return std::unexpected(std::string("manifest aktualizácií: nie je objekt"));
  // A field that is missing or not a string reads as empty. That is tolerated for notes and
  // pub_date, while an empty version, url or signature is rejected further down.
  auto str = [](const core::json::Value& o, const char* k) {
    return o.is_object() && o.contains(k) && o[k].is_string() ? o[k].get<std::string>() : std::string();
  };
  UpdateOffer offer;
  offer.version = str(*doc, "version");
  // Drops a single leading "v", so "v1.4.0" is parsed, and later shown, as "1.4.0".
  if (offer.version.starts_with("v")) offer.version.erase(0, 1);
  auto version = parse_semver(offer.version);
  if (!version) return std::unexpected("manifest aktualizácií: " + version.error());
  offer.notes = str(*doc, "notes");
  offer.pub_date = str(*doc, "pub_date");
  // Without "platforms", url and signature are read from the top level. Once that key exists, only
  // the entry for kUpdaterPlatform counts and the top level is no fallback.
  const core::json::Value* target = &*doc;
  if (doc->contains("platforms")) {
    const auto& p = (*doc)["platforms"];
    if (!p.is_object() || !p.contains(std::string(kUpdaterPlatform)))
      return std::unexpected(fmt::format("manifest aktualizácií neponúka platformu {}", kUpdaterPlatform));
    target = &p[std::string(kUpdaterPlatform)];
  }
  offer.url = str(*target, "url");
  offer.signature = str(*target, "signature");
  if (offer.url.empty() || offer.signature.empty())
    return std::unexpected(std::string("manifest aktualizácií: chýba url alebo podpis"));
  // Must come after the last use of target, which points into the document being moved away.
  offer.raw = std::move(*doc);
  // An equal version counts as nothing new, and so does an older one, so the updater never offers
  // a downgrade.
  if (compare_versions(*version, current) <= 0) return std::optional<UpdateOffer>();
  return std::optional<UpdateOffer>(std::move(offer));
}

// Checks data against a minisign signature; both the signature file and the public key file arrive
// wrapped in an outer layer of base64. Success needs matching key ids, a valid signature over the
// data and a valid global signature over the trusted comment. An empty public key means updates
// are not configured, and nothing verifies.
std::expected<void, std::string> verify_minisign(std::string_view data, std::string_view signature_b64,
                                                 std::string_view pubkey_b64) {
  auto fail = [](std::string why) { return std::unexpected("podpis aktualizácie nesedí: " + why); };
  if (pubkey_b64.empty()) return std::unexpected(std::string("aktualizácie nie sú v tomto zostavení nastavené (chýba verejný kľúč)"));
  auto pub_text = base64_decode(pubkey_b64);
  auto sig_text = base64_decode(signature_b64);
  if (!pub_text || !sig_text) return fail("neplatné base64");
  // Public key: comment line, then base64 of "Ed" + key id (8) + key (32).
  auto pl = lines(*pub_text);
  std::optional<std::string> pk;
  // Takes the first line that is neither empty nor the comment, so a bare key without a comment
  // line works too.
  for (const auto& l : pl)
    if (!l.starts_with("untrusted comment:") && !l.empty()) {
      pk = base64_decode(l);
      break;
    }
  // 42 is 2 bytes of algorithm, 8 of key id and 32 of key, which is why the key is cut out at
  // offset 10 below.
  if (!pk || pk->size() != 42 || pk->substr(0, 2) != "Ed") return fail("neplatný verejný kľúč");
  // Signature: comment, base64 of alg (2) + key id (8) + signature (64), trusted comment, global signature.
  auto sl = lines(*sig_text);
  if (sl.size() < 4 || !sl[0].starts_with("untrusted comment:") || !sl[2].starts_with("trusted comment: "))
    return fail("neplatný formát podpisu");
  auto sig = base64_decode(sl[1]);
  auto global = base64_decode(sl[3]);
  if (!sig || sig->size() != 74 || !global || global->size() != 64) return fail("neplatný formát podpisu");
  std::string alg = sig->substr(0, 2);
  // Comparing the ids first lets a signature made with another key be reported as such instead of
  // as a changed file.
  if (sig->substr(2, 8) != pk->substr(2, 8)) return fail("podpísané iným kľúčom");
  std::string key = pk->substr(10, 32);
  std::string signature = sig->substr(10, 64);
  bool ok;
  // "ED" signs the 64-byte BLAKE2b digest of the data and "Ed" the data itself, so the letter case
  // decides what is verified.
  if (alg == "ED") {
    auto digest = blake2b512(data);
    ok = digest && ed25519_verify(key, *digest, signature);
  } else if (alg == "Ed") {
    ok = ed25519_verify(key, data, signature);
  } else {
    return fail("neznámy algoritmus");
  }
  if (!ok) return fail("súbor bol zmenený");
  std::string trusted = sl[2].substr(std::string_view("trusted comment: ").size());
  // The global signature covers the 64 signature bytes followed by the trusted comment without its
  // prefix, so the comment cannot be exchanged on its own.
  if (!ed25519_verify(key, signature + trusted, *global)) return fail("dôveryhodný komentár bol zmenený");
  return {};
}

// Verifies the data, writes it to a new file beside target and renames that over it. Until the
// rename target is untouched, and a failure after the new file was created removes that file
// again. Replacing the name rather than the contents also works for a running program, whose
// process keeps the old file.
std::expected<void, std::string> install_verified(std::string_view data, std::string_view signature_b64,
                                                  std::string_view pubkey_b64, const std::filesystem::path& target) {
  if (auto ok = verify_minisign(data, signature_b64, pubkey_b64); !ok) return ok;
  // Reads errno when called, so it must run before any cleanup call that could overwrite it; the
  // branches below build the error first and then close and unlink.
  auto fail = [&](const char* what) {
    return std::unexpected(fmt::format("aktualizácia sa nedá nainštalovať do {}: {}: {}", target.string(), what,
                                       std::strerror(errno)));
  };
  struct stat st{};
  // Keeps the permission bits of the program being replaced; 0755 is for a target that cannot be
  // examined, such as one that does not exist yet.
  mode_t mode = ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0755;
  std::filesystem::path tmp = target;
  // The temporary file stays in the target's own directory because rename cannot cross file
  // systems.
  tmp += fmt::format(".aktualizacia-{}", ::getpid());
  // O_EXCL refuses a name that already exists, so a leftover or foreign file is never written
  // into.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return fail("nový súbor");
  std::size_t off = 0;
  while (off < data.size()) {
    // write may take fewer bytes than asked, so the loop continues from off, and an interrupted
    // call is simply repeated.
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      auto e = fail("zápis");
      ::close(fd);
      ::unlink(tmp.c_str());
      return e;
    }
    off += static_cast<std::size_t>(n);
  }
  // The mode given to open is reduced by the umask, so it is set again in full. The data is
  // flushed before the rename, so that a crash does not leave the program's name on a file whose
  // contents never reached the disk.
  if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) {
    auto e = fail("zápis");
    ::close(fd);
    ::unlink(tmp.c_str());
    return e;
  }
  ::close(fd);
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    auto e = fail("výmena");
    ::unlink(tmp.c_str());
    return e;
  }
  return {};
}

// Adds the common Slovak wording for causes a user can recognise; other codes return curl's text
// unchanged.
std::string download_failure_text(int code, long os_errno, std::string_view curl_text) {
  using core::CommonFailure;
  std::optional<CommonFailure> common;
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST: common = CommonFailure::NameNotFound; break;
    case CURLE_OPERATION_TIMEDOUT: common = CommonFailure::TimedOut; break;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ISSUER_ERROR: common = CommonFailure::UntrustedCertificate; break;
    // Curl has one code for all connection failures, so the system's errno is needed to tell them
    // apart.
    case CURLE_COULDNT_CONNECT: common = core::errno_common_failure(static_cast<int>(os_errno)); break;
    default: break;
  }
  return common ? core::said_in_slovak(*common, curl_text) : std::string(curl_text);
}

// Fetches a URL into memory and returns the body, or an error for a refused address, a failed
// transfer or a body over max_bytes. Only https is accepted, with plain http allowed for a
// loopback host. The call blocks, and timeout_ms bounds the whole transfer including redirects.
std::expected<std::string, std::string> http_get(const std::string& url, long timeout_ms, std::size_t max_bytes) {
  CURLU* u = curl_url();
  char* scheme = nullptr;
  char* host = nullptr;
  bool parsed = curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
                curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
                curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK;
  std::string s = scheme ? scheme : "", h = host ? host : "";
  curl_free(scheme);
  curl_free(host);
  curl_url_cleanup(u);
  if (!parsed || !(s == "https" || (s == "http" && is_loopback_host(h))))
    return std::unexpected(fmt::format("adresa aktualizácie nie je povolená: {}", url));

  struct Sink {
    std::string body;
    std::size_t max;
    bool too_big = false;
  } sink{{}, max_bytes};
  CURL* c = curl_easy_init();
  if (!c) return std::unexpected(std::string("curl sa nedá spustiť"));
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  // A transfer begun over https may not be redirected to plain http.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, s == "https" ? "https" : "http,https");
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeout_ms);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "Pelinar/0.2");
  // Transfers run on pool threads, where curl's signal-based timeouts must not be used.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // Turns HTTP statuses from 400 up into a failed transfer, so an error page is not taken for a
  // manifest or an update.
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  // The unary plus turns the lambda into a plain function pointer, which the variadic
  // curl_easy_setopt needs.
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, +[](char* p, size_t sz, size_t n, void* d) -> size_t {
    auto* k = static_cast<Sink*>(d);
    // Checked before appending, so the body never grows past the limit; a body of exactly max
    // bytes still passes. Returning 0 for a non-empty block makes curl abort the transfer.
    if (k->body.size() + sz * n > k->max) {
      k->too_big = true;
      return 0;
    }
    k->body.append(p, sz * n);
    return sz * n;
  });
  std::array<char, CURL_ERROR_SIZE> errbuf{};
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf.data());
  CURLcode rc = curl_easy_perform(c);
  long os_errno = 0;
  curl_easy_getinfo(c, CURLINFO_OS_ERRNO, &os_errno);
  curl_easy_cleanup(c);
  // Comes before the rc test because the abort also shows up there, as a generic write error that
  // would hide the real reason.
  if (sink.too_big) return std::unexpected(fmt::format("aktualizácia je väčšia ako {} bajtov", max_bytes));
  if (rc != CURLE_OK)
    return std::unexpected(fmt::format("sťahovanie {} zlyhalo: {}", url,
                                       download_failure_text(rc, os_errno, errbuf[0] ? errbuf.data() : curl_easy_strerror(rc))));
  return std::move(sink.body);
}

namespace {

// 1 MiB for a manifest and, below, 512 MiB for an update, since http_get holds the whole body in
// memory.
constexpr std::size_t kManifestMax = 1 << 20;
constexpr std::size_t kUpdateMax = std::size_t(512) << 20;

// check stores an offer under a new resource id, and the other commands find it again by that rid.
// Commands run on pool threads and may overlap, so mutex_ guards pending_ and next_rid_; settings_
// is not changed after construction, and current_ is set in init, which must run before the first
// check.
class Updater : public Plugin {
 public:
  Updater(UpdaterSettings settings, app::BlockingPool& pool) : settings_(std::move(settings)), pool_(pool) {}
  std::string name() const override { return "updater"; }
  void init(AppHandle& app) override { current_ = app.context().package.version; }

  bool handle(PluginCall& call) override {
    const std::string& c = call.command;
    if (c != "check" && c != "download" && c != "install" && c != "download_and_install") return false;
    // Network and disk work off the main thread, on the runtime's pool, which is joined before
    // the plug-in goes; the answer finds its way back by itself.
    pool_.spawn([this, command = c, args = call.args, respond = call.respond] { respond(run(command, args)); });
    return true;
  }

 private:
  // Shared bytes keep a copy of the entry cheap: run works on such a copy outside the lock without
  // duplicating the download.
  struct Pending {
    UpdateOffer offer;
    std::shared_ptr<const std::string> verified;  // the downloaded bytes, once their signature verified
  };

  app::Answer run(const std::string& command, const core::json::Value& args) {
    if (command == "check") return check(args);
    // Ids start at 1, so -1 for a missing or non-integer rid matches no entry and ends in the
    // invalid id error.
    std::int64_t rid = args.is_object() && args.contains("rid") && args["rid"].is_number_integer() ? args["rid"].get<std::int64_t>() : -1;
    std::unique_lock lock(mutex_);
    auto it = pending_.find(rid);
    if (it == pending_.end()) return std::unexpected(fmt::format("resource id {} is invalid", rid));
    Pending p = it->second;
    // The lock is released for the download, which may take up to ten minutes, so other commands
    // are not held up.
    lock.unlock();
    if (command == "download" || command == "download_and_install") {
      auto body = http_get(p.offer.url, 10 * 60 * 1000, kUpdateMax);
      if (!body) return std::unexpected(body.error());
      if (auto ok = verify_minisign(*body, p.offer.signature, settings_.pubkey); !ok) return std::unexpected(ok.error());
      p.verified = std::make_shared<const std::string>(std::move(*body));
      lock.lock();
      pending_[rid].verified = p.verified;
      lock.unlock();
      if (command == "download") return std::string("null");
    }
    // Reached by install and download_and_install; a plain install needs an earlier successful
    // download under the same rid.
    if (!p.verified) return std::unexpected(std::string("aktualizácia ešte nie je stiahnutá"));
    std::error_code ec;
    std::filesystem::path exe = settings_.install_target;
    // An explicit install_target takes precedence; otherwise the link leads to the file of the
    // running program. ec can only be set by this lookup.
    if (exe.empty()) exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected("cesta k programu sa nedá zistiť: " + ec.message());
    // Verified again over the exact bytes that are written.
    if (auto ok = install_verified(*p.verified, p.offer.signature, settings_.pubkey, exe); !ok)
      return std::unexpected(ok.error());
    lock.lock();
    // The entry goes only after a successful installation, so a failed one can be tried again with
    // the same rid and without a new download.
    pending_.erase(rid);
    return std::string("null");
  }

  // Asks the endpoints in order, and the first that delivers a body decides the result, whether
  // that is an offer, JSON null for nothing newer or a manifest error. Only a failed download
  // moves on to the next endpoint; if all fail, the last error is returned.
  app::Answer check(const core::json::Value& args) {
    if (settings_.endpoints.empty()) return std::unexpected(std::string("aktualizácie nemajú nastavenú adresu"));
    long timeout = 30000;
    // The value is in milliseconds and applies to each endpoint separately. It is raised to at
    // least 1 because curl takes 0 as no time limit.
    if (args.is_object() && args.contains("timeout") && args["timeout"].is_number_integer())
      timeout = std::max<long>(1, args["timeout"].get<long>());
    std::string last_error;
    for (const auto& endpoint : settings_.endpoints) {
      auto text = http_get(endpoint, timeout, kManifestMax);
      if (!text) {
        last_error = text.error();
        continue;
      }
      auto offer = read_manifest(*text, current_);
      if (!offer) return std::unexpected(offer.error());
      if (!*offer) return std::string("null");
      std::lock_guard lock(mutex_);
      std::int64_t rid = next_rid_++;
      // Stores a copy, as the answer below still reads the offer. Nothing is downloaded yet, hence
      // the null.
      pending_[rid] = Pending{**offer, nullptr};
      core::json::Ordered answer = {{"rid", rid},
                                    {"currentVersion", current_.text()},
                                    {"version", (*offer)->version},
                                    {"date", (*offer)->pub_date},
                                    {"body", (*offer)->notes},
                                    {"rawJson", core::json::Ordered::parse(core::json::dump((*offer)->raw))}};
      return core::json::dump(answer);
    }
    return std::unexpected(last_error);
  }

  UpdaterSettings settings_;
  app::BlockingPool& pool_;
  SemVer current_;
  std::mutex mutex_;
  std::map<std::int64_t, Pending> pending_;
  std::int64_t next_rid_ = 1;
};

}  // namespace

std::unique_ptr<Plugin> updater_plugin(const UpdaterSettings& settings, app::BlockingPool& pool) {
  return std::make_unique<Updater>(settings, pool);
}

}  // namespace pelinar::shell
