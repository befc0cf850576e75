/*
 * Provides the program's own TLS client on OpenSSL, with built-in trust anchors in place of the
 * system's. A profile is turned into a configured SSL_CTX held by a shared TlsConfig; tls_connect
 * makes an SSL from it, binds it to a Stream through a custom BIO, performs the handshake and
 * returns an OwnTlsStream. Certificate checking adds name limits tied to certain anchors. Failures
 * arrive by two routes, the transport's stored IoError and OpenSSL's per-thread error queue, so
 * operations clear both beforehand and consult the transport's first.
 */
#include "pelinar/core/tls.hpp"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <strings.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "pelinar/core/failure_text.hpp"

namespace pelinar::core {

namespace {

struct BuiltinAnchor {
  const unsigned char* der;
  std::size_t len;
  const char* permitted_dns;  // DNS subtree the anchor may vouch for; null: unconstrained
};
#include "builtin_anchors.inc"

constexpr const char* kTls13Suites = "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256";
constexpr const char* kTls12Suites =
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-CHACHA20-POLY1305:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-CHACHA20-POLY1305";
constexpr const char* kSharedGroups = "X25519MLKEM768:X25519:secp256r1:secp384r1";
// The sole group of the post-quantum profile: a server without it cannot complete the handshake,
// as there is nothing to fall back to.
constexpr const char* kPqGroups = "X25519MLKEM768";

// Pairs the certificate with its limit, because the limit is not in the certificate and has to be
// found again from the chain's last element.
struct ParsedAnchor {
  X509* cert;
  const char* permitted_dns;
};

// The anchors parsed once from constant data; immutable afterwards and shared by every store.
// The list lives for the whole process and is never destroyed: it stays reachable at exit (so
// it is no leak) and a handshake still running on another thread at exit never meets a freed
// certificate.
const std::vector<ParsedAnchor>& parsed_anchors() {
  static const std::vector<ParsedAnchor>* anchors = new std::vector<ParsedAnchor>([] {
    std::vector<ParsedAnchor> v;
    v.reserve(std::size(kBuiltinAnchors));
    for (const auto& a : kBuiltinAnchors) {
      // d2i_X509 advances the pointer it is given, so it works on a copy and the table entry stays
      // intact.
      const unsigned char* p = a.der;
      // An entry that does not parse is skipped, so builtin_anchor_count reports the usable
      // anchors rather than the table's size.
      if (X509* c = d2i_X509(nullptr, &p, static_cast<long>(a.len))) v.push_back({c, a.permitted_dns});
    }
    return v;
  }());
  return *anchors;
}

// Adds the certificates of a PEM text one after another until the reader finds no more; a text
// without any leaves the store as it was.
void add_pem_anchors(X509_STORE* store, std::string_view pem) {
  if (pem.empty()) return;
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  while (X509* c = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    X509_STORE_add_cert(store, c);
    // The store holds its own reference after adding, so this one has to be released.
    X509_free(c);
  }
  BIO_free(bio);
  // The loop ends by a failed read, which leaves an entry in the error queue. Left there, it could
  // be mistaken for the failure of a later TLS call.
  ERR_clear_error();
}

// Compares whole certificates, not subjects. Null means either a built-in anchor without a limit
// or one that came from elsewhere, such as the extra PEM.
const char* permitted_subtree_of(X509* top) {
  for (const auto& a : parsed_anchors())
    if (a.permitted_dns && X509_cmp(a.cert, top) == 0) return a.permitted_dns;
  return nullptr;
}

// Whether every DNS name of the leaf (its SAN dNSNames, or its CN when it has none) lies in the
// permitted subtree.
bool leaf_within(X509* leaf, const char* permitted) {
  bool any_san = false;
  bool ok = true;
  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(leaf, NID_subject_alt_name, nullptr, nullptr));
  if (names) {
    for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
      const GENERAL_NAME* g = sk_GENERAL_NAME_value(names, i);
      // Addresses, e-mail and other kinds of name neither count as a DNS name nor fail the check.
      if (g->type != GEN_DNS) continue;
      any_san = true;
      std::string_view n(reinterpret_cast<const char*>(ASN1_STRING_get0_data(g->d.dNSName)),
                         static_cast<std::size_t>(ASN1_STRING_length(g->d.dNSName)));
      // One name outside is enough to refuse the leaf: with permitted "example.sk", a certificate
      // for "a.example.sk" and "b.test" fails. ok is never set back to true in this loop.
      if (!dns_name_within(n, permitted)) ok = false;
    }
    GENERAL_NAMES_free(names);
  }
  if (!any_san) {
    char cn[256] = {0};
    if (X509_NAME_get_text_by_NID(X509_get_subject_name(leaf), NID_commonName, cn, sizeof cn) > 0)
      ok = dns_name_within(cn, permitted);
  }
  return ok;
}

// Enforces the name constraints that belong to an anchor but are not written in its certificate.
int verify_callback(int ok, X509_STORE_CTX* ctx) {
  // A failure found by OpenSSL is passed on untouched. The extra check waits for depth 0, the
  // leaf, which is verified last, when the chain is complete up to its anchor.
  if (!ok || X509_STORE_CTX_get_error_depth(ctx) != 0) return ok;
  STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(ctx);
  int n = chain ? sk_X509_num(chain) : 0;
  if (n == 0) return ok;
  // The chain runs from the leaf at index 0 to the trust anchor at the end.
  const char* permitted = permitted_subtree_of(sk_X509_value(chain, n - 1));
  if (permitted && !leaf_within(sk_X509_value(chain, 0), permitted)) {
    // The code set here is what SSL_get_verify_result later returns, so handshake_failure can name
    // the reason; returning 0 aborts the handshake.
    X509_STORE_CTX_set_error(ctx, X509_V_ERR_PERMITTED_VIOLATION);
    return 0;
  }
  return ok;
}

// The last error of the thread's OpenSSL queue, which is emptied.
struct OpensslError {
  unsigned long code = 0;
  std::string text;
};
// Reads until the queue is empty and keeps the newest entry. An empty queue gives code 0 and empty
// text, which callers take as "OpenSSL has nothing to say".
OpensslError last_openssl_error() {
  unsigned long last = 0;
  while (unsigned long e = ERR_get_error()) last = e;
  if (!last) return {};
  char buf[256];
  ERR_error_string_n(last, buf, sizeof buf);
  return {last, buf};
}

std::string openssl_error_text() { return last_openssl_error().text; }

// OpenSSL reports an alert from the peer as reason 1000 + its number; the reasons below say that
// the peer chose something we did not offer or offers nothing we accept.
TlsRefusal refusal_of(unsigned long code) {
  TlsRefusal r;
  // Reason numbers are meaningful just within their library, so errors of other libraries, and
  // code 0, give an empty refusal.
  if (ERR_GET_LIB(code) != ERR_LIB_SSL) return r;
  int reason = ERR_GET_REASON(code);
  // Reason 1040 gives alert 40, for example; reasons below the offset are OpenSSL's local ones and
  // leave alert unset.
  if (reason >= SSL_AD_REASON_OFFSET && reason < SSL_AD_REASON_OFFSET + 256) r.alert = reason - SSL_AD_REASON_OFFSET;
  switch (reason) {
    case SSL_R_UNSUPPORTED_PROTOCOL:
    case SSL_R_WRONG_SSL_VERSION:
    case SSL_R_NO_PROTOCOLS_AVAILABLE:
    case SSL_R_NO_SHARED_CIPHER:
    case SSL_R_NO_CIPHERS_AVAILABLE:
    case SSL_R_WRONG_CIPHER_RETURNED:
    case SSL_R_NO_SUITABLE_KEY_SHARE:
    case SSL_R_BAD_KEY_SHARE:
    case SSL_R_NO_SHARED_GROUPS:
    case SSL_R_WRONG_CURVE:
      r.incompatible = true;
      break;
    default: break;
  }
  return r;
}

// Applies the settings shared by make_config and apply_tls_profile. On failure the context may be
// partly configured, and it stays the caller's to free.
Result<void> configure(SSL_CTX* ctx, TlsProfile profile, const ExtraTrustAnchors& extra) {
  bool pq = profile == TlsProfile::PostQuantum;
  // The steps are chained, so the first refusal stops the rest. For the post-quantum profile the
  // minimum is TLS 1.3, which leaves the TLS 1.2 suites set further down without effect.
  bool ok = SSL_CTX_set_min_proto_version(ctx, pq ? TLS1_3_VERSION : TLS1_2_VERSION) == 1 &&
            SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) == 1 &&
            SSL_CTX_set_ciphersuites(ctx, kTls13Suites) == 1 && SSL_CTX_set_cipher_list(ctx, kTls12Suites) == 1 &&
            SSL_CTX_set1_groups_list(ctx, pq ? kPqGroups : kSharedGroups) == 1;
  if (!ok) {
    ERR_clear_error();
    return std::unexpected(CoreError::other(pq ? "TLS 1.3 s ML-KEM" : "TLS 1.2/1.3"));
  }
  // The context takes ownership of the new store and releases it with itself.
  SSL_CTX_set_cert_store(ctx, builtin_root_store(extra.own_stack));
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, verify_callback);
  // No resumption across connections, no renegotiation, and a peer that closes without
  // close_notify ends the stream like one that sends it (IMAP's own framing finds a cut answer).
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET | SSL_OP_NO_RENEGOTIATION | SSL_OP_IGNORE_UNEXPECTED_EOF);
  return {};
}

// Owns the context until configure succeeds; after that TlsConfig frees it in its destructor, once
// the last handle is gone.
Result<TlsConfigHandle> make_config(TlsProfile profile, const ExtraTrustAnchors& extra) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx) {
    ERR_clear_error();
    return std::unexpected(CoreError::other(profile == TlsProfile::PostQuantum ? "TLS 1.3 s ML-KEM" : "TLS 1.2/1.3"));
  }
  if (auto r = configure(ctx, profile, extra); !r) {
    SSL_CTX_free(ctx);
    return std::unexpected(r.error());
  }
  return std::make_shared<const TlsConfig>(ctx, profile);
}

// Selects the profile of default_tls_config: false gives the shared one, true the post-quantum
// one. It goes from false to true and is not reset here.
std::atomic<bool> default_installed{false};

}  // namespace

TlsConfig::~TlsConfig() { SSL_CTX_free(ctx_); }

Result<TlsConfigHandle> shared_tls_config(const ExtraTrustAnchors& extra) {
  return make_config(TlsProfile::Shared, extra);
}
Result<TlsConfigHandle> pq_only_tls_config(const ExtraTrustAnchors& extra) {
  return make_config(TlsProfile::PostQuantum, extra);
}

Result<void> apply_tls_profile(SSL_CTX* ctx, TlsProfile profile, const ExtraTrustAnchors& extra) {
  return configure(ctx, profile, extra);
}

// Builds a new store for the caller to own. Adding a certificate takes a reference, so freeing the
// store leaves the shared anchors alive.
X509_STORE* builtin_root_store(std::string_view extra_pem) {
  X509_STORE* store = X509_STORE_new();
  for (const auto& a : parsed_anchors()) X509_STORE_add_cert(store, a.cert);
  add_pem_anchors(store, extra_pem);
  return store;
}

std::size_t builtin_anchor_count() { return parsed_anchors().size(); }

bool install_default_tls_provider() {
  bool expected = false;
  // The exchange is atomic, so of several threads calling at once exactly one gets true; later
  // calls get false and change nothing.
  return default_installed.compare_exchange_strong(expected, true);
}

bool default_tls_provider_is_pq_only() { return default_installed.load(); }

Result<TlsConfigHandle> default_tls_config(const ExtraTrustAnchors& extra) {
  return default_installed.load() ? pq_only_tls_config(extra) : shared_tls_config(extra);
}

// ---------------------------------------------------------------- names

std::string tls_group_spelling(std::string_view n) {
  // The lengths are compared first because a string_view need not end in NUL, and so that a mere
  // prefix does not match.
  auto is = [&](const char* s) { return n.size() == strlen(s) && strncasecmp(n.data(), s, n.size()) == 0; };
  if (is("X25519MLKEM768")) return "X25519MLKEM768";
  if (is("x25519")) return "X25519";
  if (is("secp256r1") || is("prime256v1") || is("P-256")) return "secp256r1";
  if (is("secp384r1") || is("P-384")) return "secp384r1";
  // An unknown group keeps the spelling it came with.
  return std::string(n);
}

std::string tls_version_spelling(int v) {
  if (v == TLS1_3_VERSION) return "TLSv1_3";
  if (v == TLS1_2_VERSION) return "TLSv1_2";
  return {};
}

bool is_ip_literal(std::string_view name) {
  // inet_pton reads up to a NUL: "127.0.0.1\0…" must not pass as the address before it.
  if (name.empty() || name.size() > 63 || name.find('\0') != std::string_view::npos) return false;
  // inet_pton needs a terminated string, which the view does not promise.
  std::string s(name);
  unsigned char buf[16];
  return inet_pton(AF_INET, s.c_str(), buf) == 1 || inet_pton(AF_INET6, s.c_str(), buf) == 1;
}

// Checks the form of a host name without resolving it. One trailing dot, the mark of a fully
// qualified name, is dropped before the length limit applies.
bool is_valid_dns_name(std::string_view name) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  if (name.empty() || name.size() > 253) return false;
  std::size_t start = 0;
  bool last_all_digits = false;
  // Using <= lets an empty last label be seen: "a.b.." loses one dot, then start reaches 4, the
  // size of "a.b.", and the empty label is refused. A normal end puts start one past the size.
  while (start <= name.size()) {
    std::size_t dot = name.find('.', start);
    if (dot == std::string_view::npos) dot = name.size();
    std::string_view label = name.substr(start, dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    bool digits = true;
    for (char c : label) {
      bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
      if (!alnum && c != '-' && c != '_') return false;
      if (!(c >= '0' && c <= '9')) digits = false;
    }
    // Overwritten for each label, so after the loop it describes the last one.
    last_all_digits = digits;
    start = dot + 1;
  }
  // "1.2.3.4" is an address, not a name; an all-numeric top label never names a host.
  return !last_all_digits;
}

// Compares the tail without regard to case, then requires a label boundary. With "example.sk" (10
// characters), "mail.example.sk" (15) has a dot at index 4 and passes; "badexample.sk" (13) has
// "d" at index 2 and fails. The subtree's own name passes as well.
bool dns_name_within(std::string_view name, std::string_view permitted) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  if (name.size() < permitted.size()) return false;
  std::string_view tail = name.substr(name.size() - permitted.size());
  if (strncasecmp(tail.data(), permitted.data(), permitted.size()) != 0) return false;
  return name.size() == permitted.size() || name[name.size() - permitted.size() - 1] == '.';
}

// ---------------------------------------------------------------- the stream

// OpenSSL reads and writes through this BIO, so that the transport's time-outs and error texts
// apply and no write can raise SIGPIPE.
struct OwnTlsStream::Transport {
  std::unique_ptr<Stream> stream;
  std::optional<IoError> error;
};

namespace {

// Keeps the transport's error aside, as a BIO can return just a number. With the retry flags
// cleared, OpenSSL treats -1 as final instead of asking for another attempt; 0 is the transport's
// end.
int bio_read(BIO* b, char* buf, int len) {
  auto* t = static_cast<OwnTlsStream::Transport*>(BIO_get_data(b));
  BIO_clear_retry_flags(b);
  if (len <= 0) return 0;
  auto r = t->stream->read(std::span<char>(buf, static_cast<std::size_t>(len)));
  if (!r) {
    t->error = r.error();
    return -1;
  }
  return static_cast<int>(*r);
}

// The transport writes everything or fails, so there is no partial count to report.
int bio_write(BIO* b, const char* buf, int len) {
  auto* t = static_cast<OwnTlsStream::Transport*>(BIO_get_data(b));
  BIO_clear_retry_flags(b);
  if (len <= 0) return 0;
  auto r = t->stream->write_all(std::string_view(buf, static_cast<std::size_t>(len)));
  if (!r) {
    t->error = r.error();
    return -1;
  }
  return len;
}

// OpenSSL flushes the BIO during the handshake and needs success for it, though nothing is
// buffered here. Other commands are answered as unsupported.
long bio_ctrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

int bio_create(BIO* b) {
  // A BIO not marked as initialised refuses reads and writes.
  BIO_set_init(b, 1);
  return 1;
}

// Builds the method table once, on first use; it is shared by all connections and kept for the
// life of the process.
BIO_METHOD* transport_method() {
  static BIO_METHOD* m = [] {
    BIO_METHOD* meth = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "pelinar transport");
    BIO_meth_set_write(meth, bio_write);
    BIO_meth_set_read(meth, bio_read);
    BIO_meth_set_ctrl(meth, bio_ctrl);
    BIO_meth_set_create(meth, bio_create);
    return meth;
  }();
  return m;
}

// A failed handshake: the transport's error, or OpenSSL's with the certificate verdict and what
// the refusal was.
IoError handshake_failure(SSL* ssl, int rc, OwnTlsStream::Transport& t) {
  // Must precede last_openssl_error: SSL_get_error looks into the queue that the next line
  // empties.
  int err = SSL_get_error(ssl, rc);
  OpensslError lib = last_openssl_error();
  // A time-out or broken connection explains more than the TLS error it caused, so it is returned
  // in place of that error.
  if (t.error) {
    ERR_clear_error();
    return *t.error;
  }
  if (err == SSL_ERROR_ZERO_RETURN || (err == SSL_ERROR_SYSCALL && lib.text.empty()))
    return {"peer closed connection during the TLS handshake"};
  // Tells a rejected certificate from other failures. Its text joins OpenSSL's error with the
  // verdict, and the empty refusal keeps it from looking like a protocol mismatch.
  long verify = SSL_get_verify_result(ssl);
  if (verify != X509_V_OK)
    return {said_in_slovak(CommonFailure::UntrustedCertificate,
                           fmt::format("{} ({})", lib.text.empty() ? "certificate verify failed" : lib.text,
                                       X509_verify_cert_error_string(verify))),
            TlsRefusal{}};
  return {lib.text.empty() ? fmt::format("TLS error {}", err) : lib.text, refusal_of(lib.code)};
}

}  // namespace

// Takes ownership of ssl, whose BIO already points at the Transport object being moved in.
OwnTlsStream::OwnTlsStream(SSL* ssl, std::unique_ptr<Transport> transport, TlsConfigHandle config)
    : ssl_(ssl), transport_(std::move(transport)), config_(std::move(config)) {}

OwnTlsStream::~OwnTlsStream() {
  if (ssl_) {
    // One close_notify, without waiting for the peer's.
    if (!transport_->error) SSL_shutdown(ssl_);
    // Frees the BIO too. It has to happen while transport_ still exists, and members are destroyed
    // after this body.
    SSL_free(ssl_);
    ERR_clear_error();
  }
}

IoResult<std::size_t> OwnTlsStream::read(std::span<char> out) {
  // Returned early, since 0 from the calls below stands for the end of the stream.
  if (out.empty()) return 0;
  for (;;) {
    std::size_t got = 0;
    // Leftovers of an earlier call would otherwise be reported as this one's failure, and
    // SSL_get_error needs an empty queue to judge correctly.
    transport_->error.reset();
    ERR_clear_error();
    int rc = SSL_read_ex(ssl_, out.data(), out.size(), &got);
    if (rc == 1) return got;
    int err = SSL_get_error(ssl_, rc);
    // The peer sent close_notify, a regular end.
    if (err == SSL_ERROR_ZERO_RETURN) return 0;
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
      if (transport_->error) return std::unexpected(*transport_->error);
      continue;
    }
    if (transport_->error) {
      ERR_clear_error();
      return std::unexpected(*transport_->error);
    }
    OpensslError lib = last_openssl_error();
    if (err == SSL_ERROR_SYSCALL && lib.text.empty()) return 0;  // the transport ended
    return std::unexpected(IoError{lib.text.empty() ? fmt::format("TLS error {}", err) : lib.text, refusal_of(lib.code)});
  }
}

// Repeats until all bytes are accepted. An error can come after part of the data has gone out, and
// the count sent is not reported.
IoResult<void> OwnTlsStream::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    std::size_t done = 0;
    transport_->error.reset();
    ERR_clear_error();
    int rc = SSL_write_ex(ssl_, bytes.data(), bytes.size(), &done);
    if (rc != 1) {
      // The same order as in read: the transport's error first, then OpenSSL's, and a plain text
      // when neither left one.
      if (transport_->error) {
        ERR_clear_error();
        return std::unexpected(*transport_->error);
      }
      OpensslError lib = last_openssl_error();
      if (lib.text.empty()) return std::unexpected(IoError{"broken pipe"});
      return std::unexpected(IoError{lib.text, refusal_of(lib.code)});
    }
    bytes.remove_prefix(done);
  }
  return {};
}

std::string OwnTlsStream::version() const { return tls_version_spelling(SSL_version(ssl_)); }

std::string OwnTlsStream::group() const {
  const char* name = SSL_get0_group_name(ssl_);
  // No group may be known for the session; that gives an empty string rather than a null passed
  // on.
  return name ? tls_group_spelling(name) : std::string();
}

// Takes the transport in all cases: on failure it is destroyed with the other local objects and
// the caller gets an IoError.
IoResult<std::unique_ptr<OwnTlsStream>> tls_connect(std::unique_ptr<Stream> transport, std::string_view server_name,
                                                    const TlsConfigHandle& config) {
  bool ip = is_ip_literal(server_name);
  if (!ip && !is_valid_dns_name(server_name)) return std::unexpected(IoError{"invalid dns name"});
  std::string name(server_name);

  ERR_clear_error();
  SSL* ssl = SSL_new(config->ssl_ctx());
  if (!ssl) return std::unexpected(IoError{openssl_error_text()});
  if (ip) {
    // An address is matched against the certificate's IP entries and sent without a server name.
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), name.c_str());
  } else {
    // Two separate settings: the first tells the server which host is wanted, the second makes
    // verification compare the certificate with that name. Without the second, a valid certificate
    // for another host would pass.
    SSL_set_tlsext_host_name(ssl, name.c_str());
    SSL_set1_host(ssl, name.c_str());
  }
  // Lives on the heap because the BIO keeps its raw address, which survives the move into
  // OwnTlsStream.
  auto t = std::make_unique<OwnTlsStream::Transport>();
  t->stream = std::move(transport);
  BIO* bio = BIO_new(transport_method());
  BIO_set_data(bio, t.get());
  // One BIO serves both directions; ssl takes over the single reference, so it is not freed
  // separately.
  SSL_set_bio(ssl, bio, bio);

  int rc = SSL_connect(ssl);
  if (rc != 1) {
    // Read before SSL_free, as the verdict and the error kind come from ssl.
    IoError failure = handshake_failure(ssl, rc, *t);
    SSL_free(ssl);
    ERR_clear_error();
    return std::unexpected(std::move(failure));
  }
  return std::make_unique<OwnTlsStream>(ssl, std::move(t), config);
}

}  // namespace pelinar::core
