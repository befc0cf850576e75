// The HTTP agent against a scripted loopback server: the exact bytes of a request, the redirect
// rules, the caps on redirects, body and time, and the body sink.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "http_test_server.hpp"
#include "pelinar/core/http.hpp"

namespace pelinar::core {
namespace {

using test::http_answer;
using test::HttpRecorded;
using test::HttpTestServer;

// Sends requests through HttpAgent to an HttpTestServer on the loopback address and checks both
// ends. The server's handler turns a recorded request into the bytes of the answer, and requests()
// shows afterwards what arrived, in order. send() gives either an answer or an error with a
// message; a redirect that is not followed can be either, depending on the reason. This helper
// supplies the usual settings, and tests with another time limit copy them from
// agent().settings(), change total_timeout and build a new agent.
HttpAgent agent(unsigned max_redirects = 3) {
  HttpSettings s;
  s.user_agent = "Pelinar/0.2 DAV";
  s.connect_timeout = std::chrono::seconds(30);
  s.total_timeout = std::chrono::seconds(25);
  s.max_redirects = max_redirects;
  return HttpAgent(s);
}

TEST(HttpAgent, SendsTheRequestByteForByte) {
  HttpTestServer server([](const HttpRecorded&) { return http_answer(207, "Multi-Status", {}, "<ok/>"); });
  HttpRequest req{"PROPFIND", server.base() + "/dav/",
                  {{"Authorization", "Basic dTpw"}, {"Depth", "0"}, {"Content-Type", "application/xml; charset=utf-8"}},
                  std::string("<a/>")};
  auto r = agent().send(req);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->status, 207);
  EXPECT_EQ(r->body, "<ok/>");
  ASSERT_EQ(server.requests().size(), 1u);
  // The port is known only once the server runs, so the expected Host is put together here. The
  // agent's own headers come first, then the caller's in the given order, then Content-Length, 4
  // for the four-byte body.
  std::string host = "127.0.0.1:" + std::to_string(server.port());
  EXPECT_EQ(server.requests()[0].raw,
            "PROPFIND /dav/ HTTP/1.1\r\nHost: " + host +
                "\r\nUser-Agent: Pelinar/0.2 DAV\r\nAccept: */*\r\nAuthorization: Basic dTpw\r\nDepth: 0\r\n"
                "Content-Type: application/xml; charset=utf-8\r\nContent-Length: 4\r\n\r\n<a/>");
}

TEST(HttpAgent, BlanksAroundTheAddressAreDropped) {
  HttpTestServer server([](const HttpRecorded&) { return http_answer(200, "OK", {}, "x"); });
  // The spaces in front and the space and newline behind are no part of the address: the server is
  // asked for plain /a.
  auto r = agent().send({"GET", "  " + server.base() + "/a \n", {}, {}});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(server.requests().at(0).target, "/a");
}

// One redirect of each kind for each method: followed or not, the method and body after it.
TEST(HttpAgent, RedirectRules) {
  struct Case {
    int status;
    std::string method;
    bool followed;
    std::string next_method;  // when followed
  };
  // 301, 302 and 303 turn each method here but HEAD into GET and drop the body. 307 and 308 have
  // to repeat the request as it was, so only GET, HEAD and OPTIONS are followed; for PROPFIND,
  // REPORT and POST the redirect itself comes back as the answer.
  const Case cases[] = {
      {301, "PROPFIND", true, "GET"}, {302, "REPORT", true, "GET"}, {303, "PUT", true, "GET"},
      {303, "POST", true, "GET"},     {301, "HEAD", true, "HEAD"},  {302, "GET", true, "GET"},
      {307, "PROPFIND", false, ""},   {308, "REPORT", false, ""},   {307, "POST", false, ""},
      {307, "GET", true, "GET"},      {308, "HEAD", true, "HEAD"},  {307, "OPTIONS", true, "OPTIONS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.method);
    HttpTestServer server([&](const HttpRecorded& r) {
      if (r.target == "/start") return http_answer(c.status, "Moved", {"Location: /next?q=1"}, "moved body");
      return http_answer(200, "OK", {}, "final");
    });
    HttpRequest req{c.method, server.base() + "/start", {{"Authorization", "Basic c2VjcmV0"}, {"Depth", "1"}}, {}};
    if (c.method != "GET" && c.method != "HEAD") req.body = "<body/>";
    auto r = agent().send(req);
    ASSERT_TRUE(r) << r.error().message;
    auto seen = server.requests();
    if (!c.followed) {
      EXPECT_EQ(r->status, c.status);
      EXPECT_EQ(r->body, "moved body");
      EXPECT_EQ(seen.size(), 1u);
      continue;
    }
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(r->status, 200);
    // The url is the address that finally answered, with the relative Location resolved against
    // the first one.
    EXPECT_EQ(r->url, server.base() + "/next?q=1");
    EXPECT_EQ(seen[1].method, c.next_method);
    EXPECT_EQ(seen[1].target, "/next?q=1");
    // The credentials are dropped on a followed redirect even to the same host and port, as here,
    // while another header such as Depth goes along.
    EXPECT_FALSE(seen[1].has_header("Authorization")) << seen[1].raw;
    EXPECT_EQ(seen[1].header("Depth"), "1");
    if (c.next_method == "GET" || c.next_method == "HEAD") {
      EXPECT_EQ(seen[1].body, "");
      // No Content-Length and one of 0 are both fine; a leftover length would announce a body that
      // never comes.
      EXPECT_FALSE(seen[1].has_header("Content-Length") && seen[1].header("Content-Length") != "0");
    } else {
      // Of the followed cases only OPTIONS gets here, and it keeps its body.
      EXPECT_EQ(seen[1].body, c.method == "OPTIONS" ? "<body/>" : "");
    }
    EXPECT_EQ(seen[0].header("Authorization"), "Basic c2VjcmV0");
  }
}

TEST(HttpAgent, ThreeRedirectsAreFollowedTheFourthFails) {
  for (int hops : {3, 4}) {
    SCOPED_TRACE(hops);
    HttpTestServer server([&](const HttpRecorded& r) {
      // The number in the path counts the redirects so far. With hops 3 the path goes /0, /1, /2,
      // /3 and ends there; with hops 4 the answer to /3 is a fourth redirect, so /4 is never asked
      // for and the server sees four requests.
      int n = std::stoi(r.target.substr(1));
      if (n < hops) return http_answer(302, "Found", {"Location: /" + std::to_string(n + 1)}, "");
      return http_answer(200, "OK", {}, "end");
    });
    auto r = agent(3).send({"GET", server.base() + "/0", {}, {}});
    if (hops == 3) {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(r->body, "end");
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, "príliš veľa presmerovaní (viac ako 3)");
      EXPECT_EQ(server.requests().size(), 4u);
    }
  }
}

TEST(HttpAgent, ARedirectWithoutLocationIsTheAnswer) {
  HttpTestServer server([](const HttpRecorded&) { return http_answer(302, "Found", {}, "no location"); });
  auto r = agent().send({"GET", server.base() + "/", {}, {}});
  ASSERT_TRUE(r);
  // Without a target there is nothing to follow, so the 302 is handed over as an ordinary answer
  // with its body.
  EXPECT_EQ(r->status, 302);
  EXPECT_EQ(r->body, "no location");
}

TEST(HttpAgent, ARedirectToAnotherSchemeFails) {
  HttpTestServer server([](const HttpRecorded&) { return http_answer(301, "Moved", {"Location: ftp://example.org/x"}, ""); });
  auto r = agent().send({"GET", server.base() + "/", {}, {}});
  // A target that is given but has an unsupported scheme is an error, not an answer, and the text
  // names the address.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "presmerovanie na nepodporovanú adresu: ftp://example.org/x");
}

TEST(HttpAgent, BodyUpToTheCapIsReadALongerOneIsMarked) {
  for (std::size_t size : {kHttpBodyCap, kHttpBodyCap + 1}) {
    SCOPED_TRACE(size);
    HttpTestServer server([&](const HttpRecorded&) { return http_answer(207, "Multi-Status", {}, std::string(size, 'a')); });
    auto r = agent().send({"REPORT", server.base() + "/", {}, std::string("<q/>")});
    // A body that is too long does not fail the send: the status stays readable and only text()
    // refuses, so a shortened body cannot pass for a whole one.
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->status, 207);
    if (size == kHttpBodyCap) {
      EXPECT_FALSE(r->body_too_large);
      ASSERT_TRUE(r->text());
      EXPECT_EQ(r->text()->size(), size);
    } else {
      EXPECT_TRUE(r->body_too_large);
      EXPECT_LE(r->body.size(), kHttpBodyCap);
      ASSERT_FALSE(r->text());
      EXPECT_EQ(r->text().error(), "odpoveď servera je dlhšia ako 10 MiB");
    }
  }
}

TEST(HttpAgent, TextIsUtf8WithReplacementCharacters) {
  // The literal is split because a hex escape takes in every hex digit that follows, and b is one.
  HttpTestServer server([](const HttpRecorded&) { return http_answer(200, "OK", {}, "a\xff" "b\xc3\xa1"); });
  auto r = agent().send({"GET", server.base() + "/", {}, {}});
  ASSERT_TRUE(r);
  EXPECT_EQ(*r->text(), "a\xef\xbf\xbd" "b\xc3\xa1");
}

TEST(HttpAgent, TheTotalLimitCoversEveryHop) {
  // Three hops of 400 ms each: within 2 s, but not within 1 s.
  for (int limit_ms : {2000, 1000}) {
    SCOPED_TRACE(limit_ms);
    HttpTestServer server([](const HttpRecorded& r) {
      // Each answer alone takes 400 ms, below both limits; only the sum of about 1.2 s passes 1 s,
      // so a limit counted per hop would fail this test.
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      int n = std::stoi(r.target.substr(1));
      if (n < 2) return http_answer(302, "Found", {"Location: /" + std::to_string(n + 1)}, "");
      return http_answer(200, "OK", {}, "end");
    });
    HttpSettings s = agent().settings();
    s.total_timeout = std::chrono::milliseconds(limit_ms);
    auto r = HttpAgent(s).send({"GET", server.base() + "/0", {}, {}});
    if (limit_ms == 2000) {
      ASSERT_TRUE(r) << r.error().message;
    } else {
      ASSERT_FALSE(r);
      EXPECT_NE(r.error().message.find("timed out"), std::string::npos) << r.error().message;
    }
  }
}

// A failure after the final answer's head arrived keeps that answer, so a caller can tell a body
// cut short from no answer at all; a redirect's head is no final answer.
TEST(HttpAgent, AFailureWhileTheBodyArrivesKeepsTheAnswersHead) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n";
  struct Case {
    const char* name;
    std::string sent;       // then the connection stays open and silent, or closes
    bool stays_open;
    bool with_sink;
    int cut_status;         // 0: no answer kept
    const char* message;    // part of the client's text
  } cases[] = {
      {"body stalls", head + "{\"a\":", true, false, 200, "timed out"},
      {"body stalls into a sink", head + "{\"a\":", true, true, 200, "timed out"},
      {"empty body stalls", head, true, false, 200, "timed out"},
      {"chunked body stalls", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n", true, false, 200,
       "timed out"},
      {"error answer stalls", "HTTP/1.1 500 Oops\r\nContent-Length: 50\r\n\r\n{", true, false, 500, "timed out"},
      {"connection closes in the body", head + "{\"a\":", false, false, 200, "bytes"},
      {"head unfinished", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n", true, false, 0, "timed out"},
      {"nothing sent", "", true, false, 0, "timed out"},
      {"redirect stalls", "HTTP/1.1 302 Found\r\nLocation: /next\r\nContent-Length: 50\r\n\r\nx", true, false, 0,
       "timed out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Holding the connection for 30 s outlasts the 500 ms limit below, so the client gives up
    // first; with 0 the server closes and the client sees the short body at once.
    HttpTestServer server([&](const HttpRecorded&) { return c.sent; },
                          c.stays_open ? std::chrono::seconds(30) : std::chrono::seconds(0));
    HttpSettings s = agent().settings();
    s.total_timeout = std::chrono::milliseconds(500);
    HttpRequest req{"GET", server.base() + "/a", {}, {}};
    auto r = c.with_sink ? HttpAgent(s).send(req, [](std::string_view) { return true; }) : HttpAgent(s).send(req);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find(c.message), std::string::npos) << r.error().message;
    auto kept = answer_even_if_cut(r);
    if (c.cut_status == 0) {
      EXPECT_FALSE(r.error().cut_answer);
      EXPECT_FALSE(kept);
      continue;
    }
    ASSERT_TRUE(r.error().cut_answer);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->status, c.cut_status);
    EXPECT_EQ(kept->url, server.base() + "/a");
    // Bytes that did arrive are not kept in body. body_cut holds the reason instead, and text()
    // gives that reason as its error, so the empty body is not taken for the real one.
    EXPECT_TRUE(kept->body.empty());
    EXPECT_EQ(kept->body_cut, r.error().message);
    EXPECT_EQ(kept->text().error(), r.error().message);
    // Only this head carries a Content-Type, and the lookup ignores letter case.
    if (c.sent.starts_with(head)) {
      EXPECT_EQ(kept->header("content-type"), "application/json");
    }
  }
}

TEST(HttpAgent, NoProxyFromTheEnvironment) {
  HttpTestServer server([](const HttpRecorded&) { return http_answer(200, "OK", {}, "direct"); });
  ::setenv("http_proxy", "http://127.0.0.1:9", 1);
  ::setenv("HTTP_PROXY", "http://127.0.0.1:9", 1);
  ::setenv("ALL_PROXY", "http://127.0.0.1:9", 1);
  // If the agent heeded the variables, the request would go to port 9 instead of the server.
  auto r = agent().send({"GET", server.base() + "/", {}, {}});
  ::unsetenv("http_proxy");
  ::unsetenv("HTTP_PROXY");
  ::unsetenv("ALL_PROXY");
  // Asserted only after the variables are unset, because a failed ASSERT leaves the test at once
  // and would let them reach later tests.
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->body, "direct");
}

TEST(HttpAgent, NoAnswerIsAFailureWithTheClientsText) {
  std::uint16_t port;
  {
    // The server lives only inside this block; its port is carried out so that the request finds
    // no server there.
    HttpTestServer gone([](const HttpRecorded&) { return std::string(); });
    port = gone.port();
  }
  auto r = agent().send({"GET", "http://127.0.0.1:" + std::to_string(port) + "/", {}, {}});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("127.0.0.1"), std::string::npos) << r.error().message;

  HttpTestServer mute([](const HttpRecorded&) { return std::string(); });
  auto m = agent().send({"GET", mute.base() + "/", {}, {}});
  ASSERT_FALSE(m);
  EXPECT_FALSE(m.error().message.empty());
}

TEST(HttpAgent, ASinkGetsTheFinalBodyOnly) {
  HttpTestServer server([](const HttpRecorded& r) {
    if (r.target == "/a") return http_answer(302, "Found", {"Location: /b"}, "redirect body");
    return http_answer(200, "OK", {}, std::string(100000, 'x') + "end");
  });
  std::string got;
  auto r = agent().send({"GET", server.base() + "/a", {}, {}}, [&](std::string_view chunk) {
    got.append(chunk);
    return true;
  });
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->status, 200);
  EXPECT_TRUE(r->body.empty());
  // 100000 plus the 3 of the ending; the 13 bytes of the redirect's body would show here.
  EXPECT_EQ(got.size(), 100003u);
  EXPECT_TRUE(got.ends_with("end"));

  std::size_t calls = 0;
  // The sink returns false on its first call, since 1 is not below 1. That stops the transfer, yet
  // send() still succeeds and the sink is not called again.
  auto stopped = agent().send({"GET", server.base() + "/b", {}, {}}, [&](std::string_view) { return ++calls < 1; });
  ASSERT_TRUE(stopped) << stopped.error().message;
  EXPECT_EQ(calls, 1u);
}

TEST(HttpAgent, ThePostQuantumAgentsSettings) {
  HttpAgent pq = pq_http_agent({});
  const HttpSettings& s = pq.settings();
  EXPECT_EQ(s.user_agent, "Pelinar/0.2");
  EXPECT_EQ(s.connect_timeout, std::chrono::seconds(30));
  EXPECT_EQ(s.total_timeout, std::chrono::seconds(20));
  // Unset, so of the limits checked here only total_timeout bounds the wait for data.
  EXPECT_FALSE(s.read_timeout);
  EXPECT_EQ(s.max_redirects, 5u);
  EXPECT_TRUE(s.refuse_downgrade);
  EXPECT_EQ(s.tls, TlsProfile::PostQuantum);
}

}  // namespace
}  // namespace pelinar::core
