// The TLS policy without a network: configurations, anchors, spellings, names, status cache.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <atomic>
#include <thread>
#include <vector>

#include "pelinar/core/tls.hpp"
#include "pelinar/core/tls_status.hpp"

using namespace pelinar::core;

TEST(TlsConfig, SharedOffersTls13And12WithFourGroups) {
  auto cfg = shared_tls_config({});
  ASSERT_TRUE(cfg) << cfg.error().display();
  SSL_CTX* ctx = (*cfg)->ssl_ctx();
  EXPECT_EQ(SSL_CTX_get_min_proto_version(ctx), TLS1_2_VERSION);
  EXPECT_EQ(SSL_CTX_get_max_proto_version(ctx), TLS1_3_VERSION);
  EXPECT_EQ((*cfg)->profile(), TlsProfile::Shared);
  // The nine suites in order: three for TLS 1.3, six for TLS 1.2.
  SSL* ssl = SSL_new(ctx);
  // Lists what this connection would really offer, in order of preference, once the version limits
  // are applied. The returned stack belongs to the caller and has to be freed; the SSL_CIPHER
  // entries in it do not.
  STACK_OF(SSL_CIPHER)* ciphers = SSL_get1_supported_ciphers(ssl);
  std::vector<std::string> names;
  for (int i = 0; i < sk_SSL_CIPHER_num(ciphers); ++i) names.push_back(SSL_CIPHER_standard_name(sk_SSL_CIPHER_value(ciphers, i)));
  sk_SSL_CIPHER_free(ciphers);
  SSL_free(ssl);
  std::vector<std::string> expected = {
      "TLS_AES_256_GCM_SHA384", "TLS_AES_128_GCM_SHA256", "TLS_CHACHA20_POLY1305_SHA256",
      "TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384", "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256",
      "TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256", "TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384",
      "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", "TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256"};
  EXPECT_EQ(names, expected);
}

TEST(TlsConfig, PostQuantumIsTls13Only) {
  auto cfg = pq_only_tls_config({});
  ASSERT_TRUE(cfg) << cfg.error().display();
  EXPECT_EQ(SSL_CTX_get_min_proto_version((*cfg)->ssl_ctx()), TLS1_3_VERSION);
  EXPECT_EQ((*cfg)->profile(), TlsProfile::PostQuantum);
  // Each call builds a new configuration.
  auto again = pq_only_tls_config({});
  ASSERT_TRUE(again);
  // Both configurations are still alive here, so different addresses prove different contexts; the
  // address of a freed one could be reused.
  EXPECT_NE((*cfg)->ssl_ctx(), (*again)->ssl_ctx());
}

TEST(TlsConfig, BuiltInAnchorsAreTheMozillaServerRoots) {
  // Debian's bundle at build time; the count changes with the snapshot but is never small.
  EXPECT_GT(builtin_anchor_count(), 100u);
  X509_STORE* store = builtin_root_store();
  // This is the store's own list: it must not be freed, and it is valid only until
  // X509_STORE_free.
  STACK_OF(X509_OBJECT)* objs = X509_STORE_get0_objects(store);
  std::size_t certs = 0;
  bool tubitak = false;
  for (int i = 0; i < sk_X509_OBJECT_num(objs); ++i) {
    X509* c = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objs, i));
    // A store can also hold revocation lists, for which the certificate pointer is null.
    if (!c) continue;
    ++certs;
    // Zeroed, so that a subject without a common name reads as "" and not as leftover bytes.
    char cn[256] = {0};
    X509_NAME_get_text_by_NID(X509_get_subject_name(c), NID_commonName, cn, sizeof cn);
    if (std::string(cn) == "TUBITAK Kamu SM SSL Kok Sertifikasi - Surum 1") tubitak = true;
  }
  X509_STORE_free(store);
  EXPECT_EQ(certs, builtin_anchor_count());
  EXPECT_TRUE(tubitak);
}

namespace {

// A fresh self-signed certificate as PEM text.
std::string self_signed_pem(const char* common_name) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  // The version field counts from zero, so 2 means version 3.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  // An issuer equal to the subject makes the certificate self-signed. Signing has to come after
  // this, since the signature covers the names, dates and key set above.
  X509_set_issuer_name(cert, name);
  X509_sign(cert, key, EVP_sha256());
  BIO* out = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(out, cert);
  char* data = nullptr;
  long len = BIO_get_mem_data(out, &data);
  // The data points into the BIO's own memory and has no terminating zero, so it is copied by
  // length before BIO_free.
  std::string pem(data, static_cast<std::size_t>(len));
  BIO_free(out);
  X509_free(cert);
  EVP_PKEY_free(key);
  return pem;
}

std::size_t certificates_in(X509_STORE* store) {
  std::size_t n = 0;
  STACK_OF(X509_OBJECT)* objs = X509_STORE_get0_objects(store);
  for (int i = 0; i < sk_X509_OBJECT_num(objs); ++i)
    n += X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objs, i)) != nullptr;
  return n;
}

}  // namespace

TEST(TlsConfig, ExtraAnchorsJoinTheBuiltInOnesAndTextWithoutACertificateAddsNothing) {
  const std::string one = self_signed_pem("Extra One"), two = self_signed_pem("Extra Two");
  struct Case {
    const char* what;
    std::string pem;
    std::size_t added;
  };
  // The added count is on top of the built-in anchors, which stay in each case. Text ahead of a
  // certificate is skipped; half a PEM block lacks its end line and adds nothing, without costing
  // the built-in anchors.
  const Case cases[] = {
      {"none", "", 0},
      {"one certificate", one, 1},
      {"two after one another", one + two, 2},
      {"text before the certificate", "vydavateľ: test\n" + one, 1},
      {"no PEM at all", "toto nie je certifikát", 0},
      {"a cut certificate", one.substr(0, one.size() / 2), 0},
  };
  for (const auto& c : cases) {
    X509_STORE* store = builtin_root_store(c.pem);
    EXPECT_EQ(certificates_in(store), builtin_anchor_count() + c.added) << c.what;
    X509_STORE_free(store);
  }
  // The configurations take them too; without them the built-in anchors alone.
  auto with = shared_tls_config({one, ""});
  auto without = shared_tls_config({});
  ASSERT_TRUE(with && without);
  // This store is borrowed from the context and so is not freed, unlike the one builtin_root_store
  // hands over. The list held one certificate and one empty text, hence one more.
  EXPECT_EQ(certificates_in(SSL_CTX_get_cert_store((*with)->ssl_ctx())), builtin_anchor_count() + 1);
  EXPECT_EQ(certificates_in(SSL_CTX_get_cert_store((*without)->ssl_ctx())), builtin_anchor_count());
}

TEST(TlsNames, GroupAndVersionSpellings) {
  struct Case { const char* openssl; const char* ours; };
  // One curve goes by several names: "prime256v1", "P-256" and "secp256r1" all come out as
  // "secp256r1". The letter case of X25519 is evened out too.
  for (auto c : {Case{"X25519MLKEM768", "X25519MLKEM768"}, Case{"x25519", "X25519"}, Case{"X25519", "X25519"},
                 Case{"secp256r1", "secp256r1"}, Case{"prime256v1", "secp256r1"}, Case{"P-256", "secp256r1"},
                 Case{"secp384r1", "secp384r1"}, Case{"P-384", "secp384r1"}})
    EXPECT_EQ(tls_group_spelling(c.openssl), c.ours) << c.openssl;
  EXPECT_EQ(tls_version_spelling(TLS1_3_VERSION), "TLSv1_3");
  EXPECT_EQ(tls_version_spelling(TLS1_2_VERSION), "TLSv1_2");
  // TLS 1.1 has no spelling here and gives an empty text.
  EXPECT_EQ(tls_version_spelling(TLS1_1_VERSION), "");
}

TEST(TlsNames, ServerNames) {
  // A trailing dot, an underscore and a single label are accepted. "a.b2" passes because its last
  // label is not digits alone.
  for (const char* ok : {"localhost", "imap.example.test", "mail-1.example.sk.", "_dmarc.example.org", "a.b2"})
    EXPECT_TRUE(is_valid_dns_name(ok)) << ok;
  for (const char* bad : {"", "-a.example", "a-.example", "a..b", "exa mple.sk", "mail.example.sk/x", "1.2.3.4",
                          "höst.sk", "a.123"})
    EXPECT_FALSE(is_valid_dns_name(bad)) << bad;
  for (const char* ip : {"127.0.0.1", "::1", "2001:db8::5"}) EXPECT_TRUE(is_ip_literal(ip)) << ip;
  for (const char* no : {"localhost", "127.0.0.1.5", "[::1]", ""}) EXPECT_FALSE(is_ip_literal(no)) << no;
}

TEST(TlsNames, NameConstraintSubtree) {
  EXPECT_TRUE(dns_name_within("tr", "tr"));
  EXPECT_TRUE(dns_name_within("www.gov.tr", "tr"));
  EXPECT_TRUE(dns_name_within("WWW.GOV.TR.", "tr"));
  // "str" ends in "tr", but the match must start at a label boundary: the whole name, or right
  // after a dot.
  EXPECT_FALSE(dns_name_within("example.str", "tr"));
  EXPECT_FALSE(dns_name_within("example.com", "tr"));
  EXPECT_FALSE(dns_name_within("tr.example.com", "tr"));
}

TEST(TlsConnect, RefusesAServerNameThatIsNoHostName) {
  auto cfg = shared_tls_config({});
  ASSERT_TRUE(cfg);
  // Checked before a byte is sent: the transport is never touched.
  auto r = tls_connect(std::make_unique<TcpStream>(), "not a host", *cfg);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "invalid dns name");
}

TEST(TlsStatusCache, EmptyBeforeAnyConnection) {
  // Recorded entries stay in the process after a test ends, so these keys must be ones that no
  // other test in the file records.
  EXPECT_FALSE(tls_status_lookup("imap:mail.example.test:993"));
  EXPECT_FALSE(tls_status_lookup("smtp:mail.example.test:465"));
}

TEST(TlsStatusCache, KeysAndLastWriterWins) {
  EXPECT_EQ(imap_tls_key("Mail.Example.test", 993), "imap:Mail.Example.test:993");
  EXPECT_EQ(smtp_tls_key("mail.example.test", 587), "smtp:mail.example.test:587");
  auto key = imap_tls_key("shared.example.test", 993);
  record_imap_tls_status(key, {"X25519MLKEM768", "TLSv1_3", "pelinar"});
  EXPECT_EQ(tls_status_lookup(key), (TlsStatus{"X25519MLKEM768", "TLSv1_3", "pelinar"}));
  // A record replaces the whole entry: the empty group and version overwrite the earlier ones and
  // are not merged with them.
  record_imap_tls_status(key, {"", "", "system"});
  EXPECT_EQ(tls_status_lookup(key), (TlsStatus{"", "", "system"}));
  record_imap_tls_status(key, {"X25519", "TLSv1_2", "pelinar"});
  EXPECT_EQ(tls_status_lookup(key), (TlsStatus{"X25519", "TLSv1_2", "pelinar"}));
  // Hosts are compared as written.
  EXPECT_FALSE(tls_status_lookup(imap_tls_key("SHARED.example.test", 993)));
}

TEST(TlsStatusCache, SmtpRecordFollowsTheProcessDefault) {
  auto key = smtp_tls_key("smtp.example.test", 465);
  // With no default provider installed yet, the group is recorded as empty.
  record_smtp_tls_status(key, true);
  EXPECT_EQ(tls_status_lookup(key), (TlsStatus{"", "TLSv1_3", "pelinar"}));
  // Returns true for the first installation only, so nothing in the process may install the
  // provider earlier, and the record above has to come before this line.
  EXPECT_TRUE(install_default_tls_provider());
  EXPECT_FALSE(install_default_tls_provider());  // already installed: ignored by the caller
  // The same call as before the installation, now with a group: the entry depends on the state at
  // the moment of recording.
  record_smtp_tls_status(key, true);
  EXPECT_EQ(tls_status_lookup(key), (TlsStatus{"X25519MLKEM768", "TLSv1_3", "pelinar"}));
  // False gives the "system" entry without details, even with the provider installed.
  record_smtp_tls_status(key, false);
  EXPECT_EQ(tls_status_lookup(key), (TlsStatus{"", "", "system"}));
  auto def = default_tls_config({});
  ASSERT_TRUE(def);
  EXPECT_EQ((*def)->profile(), TlsProfile::PostQuantum);
}

TEST(TlsStatusCache, ManyThreadsAtOnce) {
  // Each thread writes whole entries of its own kind; every read must be one entry as some thread
  // wrote it, never a mix of two (a torn entry is what an unguarded map would give; the race
  // detector build, scripts/test --tsan, also sees the unguarded access itself).
  const TlsStatus own{"X25519MLKEM768", "TLSv1_3", "pelinar"};
  // Differs from the other entry in all three fields, so a mix of the two equals neither.
  const TlsStatus system{"", "", "system"};
  std::atomic<int> torn{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      // Eight threads go through the same ten keys 50 times each, four writing one entry and four
      // the other, so writes and reads meet on the same keys.
      for (int i = 0; i < 500; ++i) {
        auto key = imap_tls_key("many-threads-host" + std::to_string(i % 10), 993);
        record_imap_tls_status(key, t % 2 ? own : system);
        auto got = tls_status_lookup(key);
        // Another thread may have written between the two calls, so either entry is right; a
        // missing one counts as torn too.
        if (!got || (*got != own && *got != system)) ++torn;
      }
    });
  // Must come before the counter is read and before the locals that the threads hold by reference
  // go away.
  for (auto& th : threads) th.join();
  EXPECT_EQ(torn.load(), 0);
  // Which thread wrote last is not determined, but each of the ten keys must hold one whole entry.
  for (int i = 0; i < 10; ++i) {
    auto last = tls_status_lookup(imap_tls_key("many-threads-host" + std::to_string(i), 993));
    ASSERT_TRUE(last);
    EXPECT_TRUE(*last == own || *last == system);
  }
}
