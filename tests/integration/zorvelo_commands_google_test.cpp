// Google accounts log in to Dovecot (its oauth2 passdb takes the peers' static token) with
// access tokens that the companion stand-in hands out: the provider that start-up installs,
// its cache in the vault, the one retry after a refused token, and the token request's shape.
#include <gtest/gtest.h>

#include "pelinar/core/accounts.hpp"
#include "pelinar/core/vault.hpp"
#include "pelinar/core/zorvelo_google_token.hpp"
#include "pelinar/imap/session.hpp"
#include "zorvelo_paired.hpp"

using namespace pelinar;
using core::json::Value;

namespace {

class ZorveloGoogle : public test::PairedZorvelo {
 protected:
  void SetUp() override {
    PELINAR_NEED_PEER("IMAP_PORT_TLS");
    // The local Dovecot may receive Google tokens.
    pair([](app::Services& services) { services.google_token_hosts = {"localhost"}; });
  }

  core::Account google_account(const std::string& email) {
    Value input = {{"name", "Gmail"},     {"email", email},    {"imap_host", "localhost"},
                   {"imap_port", std::stoi(*test::peer("IMAP_PORT_TLS"))},     {"imap_security", "tls"},
                   {"smtp_host", "localhost"}, {"smtp_port", 1}, {"username", *test::peer("MAIL_USER")},
                   {"password", ""},          {"auth", "google"}};
    auto added = h.call("add_account", Value{{"input", input}}.dump());
    EXPECT_TRUE(added) << added.error();
    auto id = (*core::json::parse(*added))["id"].get<std::string>();
    return **core::account_get(h.store(), id);
  }
  Value token_answer(const std::string& email, const std::string& token, std::optional<long> expires_in = 3600) {
    Value a = {{"email", email}, {"access_token", token}};
    if (expires_in) a["expires_in"] = *expires_in;
    return a;
  }
  std::optional<core::GoogleTokenCache> cache_of(const core::Account& a) {
    auto text = core::Vault::process().get(core::google_token_key(a.id));
    if (!text) return std::nullopt;
    return core::cache_from_json(text->view());
  }
};

TEST_F(ZorveloGoogle, LoginWithTheCompanionsTokenCachedAndRetriedOnce) {
  const std::string good = *test::peer("MAIL_OAUTH_TOKEN");
  core::Account a = google_account("test@example.test");
  s->put({{"google_tokens", {{"test@example.test", {token_answer("test@example.test", good)}}}}});

  // First login: the paired address ("zorvelo_url") is asked, and the cache remembers it.
  auto first = imap::imap_test_login(a, h.session_options());
  ASSERT_TRUE(first) << first.error().display();
  auto asked = s->requests_to("/api/pelinar/google-token");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].query, "email=test%40example.test");
  auto cache = cache_of(a);
  ASSERT_TRUE(cache);
  EXPECT_EQ(cache->url, s->base());
  EXPECT_EQ(cache->token, good);

  // Second login: the cached token, no request.
  ASSERT_TRUE(imap::imap_test_login(a, h.session_options()));
  EXPECT_EQ(s->requests_to("/api/pelinar/google-token").size(), 1u);

  // A cached token the server refuses: forgotten, one fresh one asked, the login goes through.
  ASSERT_TRUE(core::Vault::process().set(core::google_token_key(a.id),
                                         core::cache_to_json({s->base(), "zastaraný", cache->exp})));
  auto r = imap::imap_test_login(a, h.session_options());
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(s->requests_to("/api/pelinar/google-token").size(), 2u);
  EXPECT_EQ(cache_of(a)->token, good);

  // Two refusals: the login fails with the refusal text, after exactly one fresh token.
  s->put({{"google_tokens", {{"test@example.test", {token_answer("test@example.test", "aj-tento-zly")}}}}});
  ASSERT_TRUE(core::Vault::process().set(core::google_token_key(a.id),
                                         core::cache_to_json({s->base(), "zastaraný", cache->exp})));
  r = imap::imap_test_login(a, h.session_options());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().display().starts_with("IMAP: Google prihlásenie odmietnuté (")) << r.error().display();
  EXPECT_EQ(s->requests_to("/api/pelinar/google-token").size(), 3u);

  // Deleting the account takes its token cache with it.
  ASSERT_TRUE(h.call("delete_account", Value{{"id", a.id}}.dump()));
  EXPECT_FALSE(core::Vault::process().get(core::google_token_key(a.id)));
}

TEST_F(ZorveloGoogle, ImportedGoogleAccountLogsInThroughTheCompanion) {
  const int port = std::stoi(*test::peer("IMAP_PORT_TLS"));
  s->put({{"ucty",
           {{{"id", 5}, {"nazov", "Gmail"}, {"email", "test@example.test"}, {"username", "test"}, {"heslo", ""},
             {"imap_host", "localhost"}, {"imap_port", port}, {"imap_security", "tls"}, {"smtp_host", "localhost"},
             {"smtp_port", 1}, {"smtp_security", "tls"}, {"auth", "google"}}}},
          {"google_tokens", {{"test@example.test", {token_answer("test@example.test", *test::peer("MAIL_OAUTH_TOKEN"))}}}}});
  auto lines = h.call("zorvelo_import_ucty", "{}");
  ASSERT_TRUE(lines) << lines.error();
  EXPECT_EQ(*lines, R"(["test@example.test: overené"])");
  Value accounts = *core::json::parse(*h.call("list_accounts", "{}"));
  ASSERT_EQ(accounts.size(), 1u);
  EXPECT_EQ(accounts[0]["auth"], "google");
  auto cache = core::cache_from_json(core::Vault::process().get(core::google_token_key(accounts[0]["id"].get<std::string>()))->view());
  ASSERT_TRUE(cache);
  EXPECT_EQ(cache->url, s->base());
  EXPECT_EQ(cache->token, *test::peer("MAIL_OAUTH_TOKEN"));
}

TEST_F(ZorveloGoogle, TokenLifetimesOnAFixedClock) {
  const std::int64_t now = 1'800'000'000;
  core::ZorveloGoogleTokens tokens(core::ZorveloLink{nullptr, std::nullopt, test::peers_trust_anchors()},
                                   [&] { return now; });
  core::Account a;
  a.id = "acc-lifetime";
  a.email = "jana+test@example.test";
  const std::string key = core::google_token_key(a.id);
  auto set_cache = [&](std::int64_t exp) {
    ASSERT_TRUE(core::Vault::process().set(key, core::cache_to_json({s->base(), "uložený", exp})));
  };
  auto asked = [&] { return s->requests_to("/api/pelinar/google-token").size(); };
  s->put({{"google_tokens",
           {{"jana+test@example.test",
             {token_answer(a.email, "t1", std::nullopt), token_answer(a.email, "t2", 10), token_answer(a.email, "t3", 3599)}}}}});

  set_cache(now + 61);
  EXPECT_EQ(*tokens.access_token(a), "uložený");
  EXPECT_EQ(asked(), 0u);

  set_cache(now + 60);
  EXPECT_EQ(*tokens.access_token(a), "t1");  // no expires_in: 300 s
  EXPECT_EQ(s->requests_to("/api/pelinar/google-token").at(0).query, "email=jana%2Btest%40example.test");
  EXPECT_EQ(cache_of(a)->exp, now + 300);
  set_cache(0);
  EXPECT_EQ(*tokens.access_token(a), "t2");  // 10 s count as 300
  EXPECT_EQ(cache_of(a)->exp, now + 300);
  set_cache(0);
  EXPECT_EQ(*tokens.access_token(a), "t3");
  EXPECT_EQ(cache_of(a)->exp, now + 3599);
  EXPECT_EQ(cache_of(a)->url, s->base());

  // A cache text without exp is no cache: the paired address is asked.
  ASSERT_TRUE(core::Vault::process().set(key, R"({"url":"https://iny.example.test","token":"x"})"));
  EXPECT_EQ(*tokens.access_token(a), "t3");
  EXPECT_EQ(asked(), 4u);

  // No cache address and no paired address: the link is missing, whatever the token.
  ASSERT_TRUE(core::Vault::process().set(key, core::cache_to_json({"", "platný", now + 3600})));
  ASSERT_TRUE(core::Vault::process().remove("zorvelo_url"));
  auto missing = tokens.access_token(a);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "Google účet: chýba prepojenie so Zorvelom (Nastavenia → Zorvelo)");

  // A cache address without a token for it: not paired there.
  ASSERT_TRUE(core::Vault::process().set(key, core::cache_to_json({s->base() + "/iny", "", 0})));
  EXPECT_EQ(tokens.access_token(a).error().display(), "Zorvelo nie je spárované na tomto zariadení");
  ASSERT_TRUE(core::Vault::process().set(key, core::cache_to_json({"http://zorvelo.example.test", "", 0})));
  EXPECT_EQ(tokens.access_token(a).error().display(), "adresa Zorvela musí začínať https://");
  EXPECT_EQ(asked(), 4u);
}

// The program's own services name no host beside Google's: a Google account on the local Dovecot
// is refused before a token is asked for or anything connects.
TEST(ProgramServices, GoogleTokensGoOnlyToGooglesHosts) {
  PELINAR_NEED_PEER("IMAP_PORT_TLS");
  PELINAR_NEED_PEER("DBUS_SESSION_BUS_ADDRESS");
  test::CommandHarness h;
  h.start();
  Value input = {{"name", "Gmail"},     {"email", "test@example.test"}, {"imap_host", "localhost"},
                 {"imap_port", std::stoi(*test::peer("IMAP_PORT_TLS"))}, {"imap_security", "tls"},
                 {"smtp_host", "localhost"}, {"smtp_port", 1}, {"username", "test"},
                 {"password", ""},          {"auth", "google"}};
  EXPECT_EQ(h.text("test_account", Value{{"input", input}}.dump()),
            "ERR: IMAP: prístupový token Google sa posiela len na server imap.gmail.com, nie na localhost");
}

}  // namespace
