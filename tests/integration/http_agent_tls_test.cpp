// The HTTP agent over TLS: tls_front (the peers' test certificate, the versions and groups of
// each case) in front of a scripted loopback server. The post-quantum agent reaches only a
// server with TLS 1.3 and X25519MLKEM768; the shared agent reaches all three; a redirect may
// not take the post-quantum agent from https to http. The agents trust the test CA as extra
// anchors, as the services the tests start do.
#include <gtest/gtest.h>

#include <string>

#include "http_test_server.hpp"
#include "pelinar/core/http.hpp"
#include "test_trust.hpp"
#include "tls_front.hpp"

namespace pelinar::core {
namespace {

using test::http_answer;
using test::HttpRecorded;
using test::HttpTestServer;
using test::TlsFront;

HttpAgent shared_agent(const ExtraTrustAnchors& trust = test::peers_trust_anchors()) {
  HttpSettings s;
  s.trust = trust;
  s.user_agent = "Pelinar/0.2 DAV";
  s.total_timeout = std::chrono::seconds(25);
  s.max_redirects = 3;
  return HttpAgent(s);
}

TEST(HttpAgentTls, EachAgentReachesTheServersOfItsProfile) {
  PELINAR_NEED_PEER("TLS_FRONT_BIN");
  HttpTestServer server([](const HttpRecorded&) { return http_answer(200, "OK", {}, "{\"ok\":true}"); });
  struct Case {
    std::vector<std::string> front;
    bool pq_reaches;
  };
  const Case cases[] = {
      {{"--tls13-only", "--groups", "X25519MLKEM768"}, true},
      {{"--tls13-only", "--groups", "X25519"}, false},
      {{"--tls12-only"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.front.back());
    TlsFront front(server.port(), c.front);
    // The certificate names localhost and 127.0.0.1.
    std::string url = "https://localhost:" + std::to_string(front.port()) + "/api/pelinar/ja";
    auto pq = pq_http_agent(test::peers_trust_anchors()).send({"GET", url, {{"Authorization", "Bearer t"}}, {}});
    EXPECT_EQ(pq.has_value(), c.pq_reaches) << (pq ? "" : pq.error().message);
    if (pq) {
      EXPECT_EQ(pq->body, "{\"ok\":true}");
    }
    auto shared = shared_agent().send({"GET", url, {}, {}});
    ASSERT_TRUE(shared) << shared.error().message;
    EXPECT_EQ(shared->status, 200);
  }
}

TEST(HttpAgentTls, OnlyTheOwnAnchorsAreTrusted) {
  PELINAR_NEED_PEER("TLS_FRONT_BIN");
  HttpTestServer server([](const HttpRecorded&) { return http_answer(200, "OK", {}, "x"); });
  TlsFront front(server.port(), {"--tls13-only", "--groups", "X25519MLKEM768"});
  std::string url = "https://127.0.0.1:" + std::to_string(front.port()) + "/";
  ASSERT_TRUE(pq_http_agent(test::peers_trust_anchors()).send({"GET", url, {}, {}}));
  // Without the test CA beside the built-in anchors the same server is a stranger.
  auto r = pq_http_agent({}).send({"GET", url, {}, {}});
  auto s = shared_agent({}).send({"GET", url, {}, {}});
  ASSERT_FALSE(r);
  ASSERT_FALSE(s);
  EXPECT_NE(r.error().message.find("certificate"), std::string::npos) << r.error().message;
  EXPECT_TRUE(r.error().message.starts_with("certifikát servera nie je dôveryhodný (SSL certificate problem: ")) << r.error().message;
}

TEST(HttpAgentTls, RedirectsKeepTlsAndDropCredentials) {
  PELINAR_NEED_PEER("TLS_FRONT_BIN");
  HttpTestServer plain([](const HttpRecorded&) { return http_answer(200, "OK", {}, "plain"); });
  std::string plain_url = plain.base() + "/x";
  HttpTestServer server([&](const HttpRecorded& r) {
    if (r.target == "/down") return http_answer(302, "Found", {"Location: " + plain_url}, "");
    if (r.target == "/same") return http_answer(307, "Temporary", {"Location: /final"}, "");
    return http_answer(200, "OK", {}, "final");
  });
  TlsFront front(server.port(), {"--tls13-only", "--groups", "X25519MLKEM768"});
  std::string base = "https://localhost:" + std::to_string(front.port());

  auto down =
      pq_http_agent(test::peers_trust_anchors()).send({"GET", base + "/down", {{"Authorization", "Bearer t"}}, {}});
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().message, "presmerovanie z https na nešifrované http: " + plain_url);
  EXPECT_TRUE(plain.requests().empty());

  auto same =
      pq_http_agent(test::peers_trust_anchors()).send({"GET", base + "/same", {{"Authorization", "Bearer t"}}, {}});
  ASSERT_TRUE(same) << same.error().message;
  EXPECT_EQ(same->body, "final");
  auto seen = server.requests();
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen[seen.size() - 2].header("Authorization"), "Bearer t");
  EXPECT_FALSE(seen.back().has_header("Authorization"));

  // The shared agent (DAV) may follow a redirect to plain http: it carries no credentials there.
  auto dav = shared_agent().send({"GET", base + "/down", {{"Authorization", "Basic x"}}, {}});
  ASSERT_TRUE(dav) << dav.error().message;
  EXPECT_EQ(dav->body, "plain");
  EXPECT_FALSE(plain.requests().at(0).has_header("Authorization"));
}

}  // namespace
}  // namespace pelinar::core
