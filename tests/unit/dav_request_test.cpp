// DAV requests and discovery against a scripted loopback server: the address rule, the exact
// request bytes, the error lines, the redirect edges, and discovery over answers in the
// SabreDAV dialect (prefixes, "&#13;", #RRGGBBAA colours, an empty displayname).
#include <gtest/gtest.h>

#include <map>

#include "http_test_server.hpp"
#include "pelinar/core/dav_discover.hpp"
#include "pelinar/core/dav_request.hpp"

namespace pelinar::core {
namespace {

using test::http_answer;
using test::HttpRecorded;
using test::HttpTestServer;

// Folds both outcomes into one string so that a table can compare with a single check. The "(ok) "
// mark keeps a body from passing for an error line.
std::string error_of(const Result<std::string>& r) { return r ? "(ok) " + *r : r.error().display(); }

TEST(DavRequest, AddressRule) {
  const std::string plain = " je cez nešifrované http — heslo by išlo po sieti čitateľne. Použi https://";
  struct Case {
    std::string url;
    std::string refusal;  // "" when the address may be used
  };
  const Case cases[] = {
      {"http://192.168.1.20:5232/dav/", ""},
      {"http://10.1.2.3/", ""},
      {"http://127.0.0.1", ""},
      {"http://jana@127.0.0.1:5232/", ""},
      {"http://a@b@127.0.0.1/", ""},
      {"http://172.16.0.1/", ""},
      {"http://172.31.255.255/", ""},
      {"http://172.32.0.1/", "DAV server 172.32.0.1" + plain},
      {"http://11.0.0.1/", "DAV server 11.0.0.1" + plain},
      {"http://10.0.0.300/", "DAV server 10.0.0.300" + plain},
      {"http://10.0.0/", "DAV server 10.0.0" + plain},
      {"http://[::1]:5232/", ""},
      {"http://[::2]/", "DAV server ::2" + plain},
      {"http://nas.local/dav", ""},
      {"http://NAS.LAN:8080/", ""},
      {"http://router.home.arpa", ""},
      {"http://localhost:5232/", ""},
      {"http://Example.ORG/dav", "DAV server example.org" + plain},
      {"http://localhost.example.org/", "DAV server localhost.example.org" + plain},
      {"HTTP://10.0.0.1/", ""},
      {"  https://dav.example.org/  ", ""},
      {"HTTPS://dav.example.org/", ""},
      {"ftp://dav.example.org/", "neplatná adresa DAV servera: ftp://dav.example.org/"},
      {"  dav.example.org ", "neplatná adresa DAV servera: dav.example.org"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto r = check_dav_url(c.url);
    if (c.refusal.empty()) {
      // The error is touched only if the check fails, so an accepted address never has its missing
      // error read.
      EXPECT_TRUE(r) << r.error().display();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().display(), c.refusal);
    }
  }
}

TEST(DavRequest, RefusedAddressesSendNothing) {
  // The refusal has to come before any connection: a failed attempt to connect would give the "DAV
  // server nedostupný" line instead.
  auto r = dav_request(dav_http_agent({}), "PROPFIND", "http://8.8.8.8:1/", basic_auth_header("u", "p"), "0", "<x/>");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(),
            "DAV server 8.8.8.8 je cez nešifrované http — heslo by išlo po sieti čitateľne. Použi https://");
}

TEST(DavRequest, BasicAuthorization) {
  // The base64 covers the UTF-8 bytes of "user:password", so the "é" goes in as two bytes.
  EXPECT_EQ(basic_auth_header("jana", "tajné heslo"), "Basic amFuYTp0YWpuw6kgaGVzbG8=");
  // Empty credentials still produce a header, the encoding of a lone ":".
  EXPECT_EQ(basic_auth_header("", ""), "Basic Og==");
  // A colon in the user name is not escaped; the encoded text is "a:b:c".
  EXPECT_EQ(basic_auth_header("a:b", "c"), "Basic YTpiOmM=");
}

TEST(DavRequest, TheRequestAndItsAnswer) {
  // The body mixes a valid two-byte letter with a stray 0xFF, to show that only the bad byte is
  // replaced in the returned text.
  HttpTestServer server([](const HttpRecorded&) { return http_answer(207, "Multi-Status", {}, "<ok>\xc3\xa1\xff</ok>"); });
  auto r = dav_request(dav_http_agent({}), "REPORT", server.base() + "/ab/", basic_auth_header("u", "p"), "1", "<q/>");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(*r, "<ok>\xc3\xa1\xef\xbf\xbd</ok>");
  // The server's port is known only at run time, so the expected Host line has to be put together
  // here.
  std::string host = "127.0.0.1:" + std::to_string(server.port());
  // Comparing the raw text fixes the order and spelling of the headers as well as their values.
  // Content-Length is 4 for the four bytes of "<q/>".
  EXPECT_EQ(server.requests().at(0).raw,
            "REPORT /ab/ HTTP/1.1\r\nHost: " + host +
                "\r\nUser-Agent: Pelinar/0.2 DAV\r\nAccept: */*\r\nAuthorization: Basic dTpw\r\nDepth: 1\r\n"
                "Content-Type: application/xml; charset=utf-8\r\nContent-Length: 4\r\n\r\n<q/>");
}

TEST(DavRequest, ErrorLines) {
  // Longer than the 160 characters an error line quotes, so only "<html>" and 154 of the x's can
  // appear in it.
  std::string html = "<html>" + std::string(200, 'x') + "čšž" + std::string(291, 'y') + "</html>";
  struct Case {
    int status;
    std::string body;
    std::string line;  // with {url} for the address
  };
  // The quote is cut by characters, not bytes: five two-byte letters and 155 q's make 160
  // characters but 165 bytes. A 401 has its own line and ignores the body. A body one byte over
  // the cap is an error of its own on success, but on a 500 it only leaves the quote empty, so the
  // status is still reported.
  const Case cases[] = {
      {401, "whatever", "server odmietol prihlásenie (iCloud a Fastmail chcú heslo aplikácie)"},
      {404, html, "DAV 404 PROPFIND {url}: " + html.substr(0, 160)},
      {403, "čšžýá" + std::string(200, 'q'), "DAV 403 PROPFIND {url}: čšžýá" + std::string(155, 'q')},
      {500, "", "DAV 500 PROPFIND {url}: "},
      {500, std::string(kHttpBodyCap + 1, 'e'), "DAV 500 PROPFIND {url}: "},
      {207, std::string(kHttpBodyCap + 1, 'p'), "odpoveď servera je dlhšia ako 10 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // Each case gets its own server. The handler holds c by reference, which works because the
    // server is gone before the loop moves on.
    HttpTestServer server([&](const HttpRecorded&) { return http_answer(c.status, "X", {}, c.body); });
    std::string url = server.base() + "/dav/";
    auto r = dav_request(dav_http_agent({}), "PROPFIND", url, basic_auth_header("u", "p"), "0", "<x/>");
    std::string expected = c.line;
    // Lines without the placeholder, such as the 401 one, are left as they are; 5 is the length of
    // "{url}".
    if (auto at = expected.find("{url}"); at != std::string::npos) expected.replace(at, 5, url);
    EXPECT_EQ(error_of(r), expected);
  }
}

TEST(DavRequest, NoAnswer) {
  std::uint16_t port;
  {
    // Lives only for this block. Once it is destroyed its port has no listener, which gives an
    // address that refuses connections without guessing a free port number.
    HttpTestServer gone([](const HttpRecorded&) { return std::string(); });
    port = gone.port();
  }
  auto r =
      dav_request(dav_http_agent({}), "PROPFIND", "http://127.0.0.1:" + std::to_string(port) + "/", "Basic x", "0", "");
  ASSERT_FALSE(r);
  // Only the start is compared; the detail after the colon may vary.
  EXPECT_TRUE(r.error().display().starts_with("DAV server nedostupný: ")) << r.error().display();
}

// A well-known path answered with 301 is fetched with GET and without credentials; 307 is not
// followed for PROPFIND and its body is the answer.
TEST(DavRequest, WellKnownRedirects) {
  // Both well-known paths are answered before the credentials are looked at, so the redirects do
  // not depend on them. Any other target without an Authorization header gets 401, which is how
  // the test notices that the header was dropped. The last answer is reached only if credentials
  // were carried along.
  HttpTestServer server([](const HttpRecorded& r) {
    if (r.target == "/.well-known/carddav") return http_answer(301, "Moved", {"Location: /dav/"}, "");
    if (r.target == "/.well-known/caldav") return http_answer(307, "Temporary", {"Location: /dav/"}, "<p>moved</p>");
    if (r.header("Authorization").empty()) return http_answer(401, "Unauthorized", {}, "login");
    return http_answer(207, "Multi-Status", {}, "<never/>");
  });
  // A bare host makes discovery start at /.well-known/carddav. The 301 leads to a GET of /dav/
  // without credentials, the server answers 401, and that surfaces as the login error.
  auto moved = dav_discover(dav_http_agent({}), "carddav", server.base(), "u", "p");
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().display(), "server odmietol prihlásenie (iCloud a Fastmail chcú heslo aplikácie)");
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].method, "GET");
  EXPECT_EQ(seen[1].target, "/dav/");
  EXPECT_FALSE(seen[1].has_header("Authorization"));
  // The PROPFIND body is dropped along with the method.
  EXPECT_EQ(seen[1].body, "");

  auto temporary = dav_discover(dav_http_agent({}), "caldav", server.base(), "u", "p");
  ASSERT_FALSE(temporary);
  // "<p>moved</p>" is read as the answer to the principal query and holds no principal, hence this
  // message and not one about the status.
  EXPECT_EQ(temporary.error().display(), "server nevrátil principal (zlá adresa alebo prihlásenie)");
  // The count runs on from the first discovery: two requests there and one here, so the 307 target
  // was not fetched.
  EXPECT_EQ(server.requests().size(), 3u);
}

TEST(DavDiscover, JoinHref) {
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"https://192.0.2.7:8443/dav/", "/principals/u/", "https://192.0.2.7:8443/principals/u/"},
      {"https://dav.example.org", "/a", "https://dav.example.org/a"},
      {"https://dav.example.org///", "/a", "https://dav.example.org/a"},
      {"https://x.org/p", "https://other.org/q", "https://other.org/q"},
      {"https://x.org/p", "http", "http"},
      {"https://x.org/p", "htt", "https://x.orghtt"},
      {"no-scheme/path/", "/a", "no-scheme/path/a"},
  };
  for (const auto& [base, href, joined] : cases) EXPECT_EQ(join_href(base, href), joined) << base << " " << href;
}

TEST(DavDiscover, StartUrlAndBodies) {
  // A bare host gets the well-known path for its kind, with a trailing slash removed first so that
  // none is doubled.
  EXPECT_EQ(discovery_start_url("carddav", "https://dav.example.org/"), "https://dav.example.org/.well-known/carddav");
  EXPECT_EQ(discovery_start_url("caldav", "https://dav.example.org"), "https://dav.example.org/.well-known/caldav");
  // An address with a path is taken as the starting point itself, minus its trailing slash.
  EXPECT_EQ(discovery_start_url("caldav", "https://cloud.example.org/remote.php/dav/"), "https://cloud.example.org/remote.php/dav");
  EXPECT_EQ(discovery_start_url("carddav", "https://contacts.icloud.com/x"), "https://contacts.icloud.com/x");
  EXPECT_EQ(discovery_start_url("carddav", "https://p.icloud.com"), "https://p.icloud.com/.well-known/carddav");
  // This address has a path too, yet because it ends in ".fastmail.com" the well-known path is
  // still appended.
  EXPECT_EQ(discovery_start_url("caldav", "https://x.org/a.fastmail.com"), "https://x.org/a.fastmail.com/.well-known/caldav");
  // The sizes pin the request bodies, so an accidental edit to either text shows up here.
  EXPECT_EQ(kPrincipalBody.size(), 84u);
  EXPECT_EQ(kCollectionsBody.size(), 145u);
  // The kind selects both the namespace bound to "c" and the property asked for.
  EXPECT_EQ(home_set_body("carddav"),
            R"(<d:propfind xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:carddav"><d:prop><c:addressbook-home-set/></d:prop></d:propfind>)");
  EXPECT_EQ(home_set_body("caldav"),
            R"(<d:propfind xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:caldav"><d:prop><c:calendar-home-set/></d:prop></d:propfind>)");
}

// A SabreDAV-like server: "d:" prefixes, principal and home set under a path, a calendar
// listing with colours, an empty displayname and a non-calendar collection.
std::string sabre(const HttpRecorded& r) {
  // Declares the prefixes d, cal, card and x1 that the fragments below use; a fragment with
  // another prefix would make the document unreadable.
  auto ms = [](const std::string& inner) {
    return http_answer(207, "Multi-Status", {"Content-Type: application/xml; charset=utf-8"},
                       R"(<?xml version="1.0"?><d:multistatus xmlns:d="DAV:" xmlns:cal="urn:ietf:params:xml:ns:caldav" )"
                       R"(xmlns:card="urn:ietf:params:xml:ns:carddav" xmlns:x1="http://apple.com/ns/ical/">)" +
                           inner + "</d:multistatus>");
  };
  auto ok = [](const std::string& props) {
    return "<d:propstat><d:prop>" + props + "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>";
  };
  // Comes before the paths, so wrong credentials give 401 on the very first request of a
  // discovery.
  if (r.header("Authorization") != "Basic dTpw") return http_answer(401, "Unauthorized", {}, "");
  // No trailing slash, because discovery strips it from the address it is given; with one, the
  // request would fall through to the 404.
  if (r.target == "/remote.php/dav")
    return ms("<d:response><d:href>/remote.php/dav/</d:href>" +
              ok("<d:current-user-principal><d:href>/remote.php/dav/principals/users/u/</d:href></d:current-user-principal>") +
              "</d:response>");
  // One principal offers both home sets, so discovery must follow the one that belongs to the
  // requested kind.
  if (r.target == "/remote.php/dav/principals/users/u/")
    return ms("<d:response><d:href>/remote.php/dav/principals/users/u/</d:href>" +
              ok("<cal:calendar-home-set><d:href>/remote.php/dav/calendars/u/</d:href></cal:calendar-home-set>"
                 "<card:addressbook-home-set><d:href>/remote.php/dav/addressbooks/users/u/</d:href></card:addressbook-home-set>") +
              "</d:response>");
  // Four responses, of which two are calendars: the home set lists itself as a plain collection,
  // and the inbox is a collection without the calendar type.
  if (r.target == "/remote.php/dav/calendars/u/")
    return ms("<d:response><d:href>/remote.php/dav/calendars/u/</d:href>" + ok("<d:resourcetype><d:collection/></d:resourcetype>") +
              "</d:response><d:response><d:href>/remote.php/dav/calendars/u/personal/</d:href>" +
              ok("<d:displayname>Osobný &amp; rodina</d:displayname><d:resourcetype><d:collection/><cal:calendar/></d:resourcetype>"
                 "<x1:calendar-color>#FF2968FF</x1:calendar-color>") +
              "</d:response><d:response><d:href>/remote.php/dav/calendars/u/work/</d:href>" +
              ok("<d:displayname></d:displayname><d:resourcetype><d:collection/><cal:calendar/></d:resourcetype>") +
              "</d:response><d:response><d:href>/remote.php/dav/calendars/u/inbox/</d:href>" +
              ok("<d:displayname>Inbox</d:displayname><d:resourcetype><d:collection/><cal:schedule-inbox/></d:resourcetype>") +
              "</d:response>");
  // Lists nothing but the home set itself, which leads to the "no address book" error.
  if (r.target == "/remote.php/dav/addressbooks/users/u/")
    return ms("<d:response><d:href>/remote.php/dav/addressbooks/users/u/</d:href>" +
              ok("<d:resourcetype><d:collection/></d:resourcetype>") + "</d:response>");
  return http_answer(404, "Not Found", {}, "");
}

TEST(DavDiscover, CollectionsOfASabreStyleServer) {
  HttpTestServer server(sabre);
  auto found = dav_discover(dav_http_agent({}), "caldav", server.base() + "/remote.php/dav/", "u", "p");
  ASSERT_TRUE(found) << found.error().display();
  std::string base = server.base();
  // Hrefs are joined to the server's address. "#FF2968FF" loses its last two digits, the empty
  // displayname falls back to the last path segment, "work", and a missing colour stays empty.
  EXPECT_EQ(*found, (std::vector<FoundCollection>{{base + "/remote.php/dav/calendars/u/personal/", "Osobný & rodina", "#FF2968"},
                                                  {base + "/remote.php/dav/calendars/u/work/", "work", ""}}));
  auto seen = server.requests();
  // One request for each step: the principal, its home set, then the collections in it.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].method, "PROPFIND");
  EXPECT_EQ(seen[0].header("Depth"), "0");
  EXPECT_EQ(seen[0].body, kPrincipalBody);
  EXPECT_EQ(seen[1].body, home_set_body("caldav"));
  // The listing needs depth 1 to reach the members of the home set; the principal query concerns
  // one resource and uses 0.
  EXPECT_EQ(seen[2].header("Depth"), "1");
  EXPECT_EQ(seen[2].body, kCollectionsBody);

  // The home set holds collections of the other kind only.
  auto books = dav_discover(dav_http_agent({}), "carddav", server.base() + "/remote.php/dav", "u", "p");
  ASSERT_FALSE(books);
  EXPECT_EQ(books.error().display(), "žiadny adresár na serveri");

  // Another password changes the Authorization value, so the server's first check answers 401.
  auto wrong = dav_discover(dav_http_agent({}), "carddav", server.base() + "/remote.php/dav", "u", "zle");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().display(), "server odmietol prihlásenie (iCloud a Fastmail chcú heslo aplikácie)");
}

TEST(DavDiscover, MissingPrincipalOrHomeSet) {
  // /nohome names the principal /p/, whose home-set property stands under a 404 propstat and so
  // counts as absent. Other targets get well-formed markup outside the DAV namespace, which reads
  // as a multistatus with no responses.
  HttpTestServer server([](const HttpRecorded& r) {
    if (r.target == "/nohome")
      return http_answer(207, "Multi-Status", {},
                         "<multistatus xmlns='DAV:'><response><href>/nohome</href><propstat><prop><current-user-principal>"
                         "<href>/p/</href></current-user-principal></prop><status>HTTP/1.1 200 OK</status></propstat></response></multistatus>");
    if (r.target == "/p/")
      return http_answer(207, "Multi-Status", {},
                         "<multistatus xmlns='DAV:'><response><href>/p/</href><propstat><prop><C:calendar-home-set "
                         "xmlns:C='urn:ietf:params:xml:ns:caldav'/></prop><status>HTTP/1.1 404 Not Found</status></propstat></response></multistatus>");
    return http_answer(207, "Multi-Status", {}, "<html>not dav</html>");
  });
  auto none = dav_discover(dav_http_agent({}), "caldav", server.base() + "/x", "u", "p");
  ASSERT_FALSE(none);
  // A readable answer without a principal gives the same message as one that cannot be read.
  EXPECT_EQ(none.error().display(), "server nevrátil principal (zlá adresa alebo prihlásenie)");
  auto nohome = dav_discover(dav_http_agent({}), "caldav", server.base() + "/nohome", "u", "p");
  ASSERT_FALSE(nohome);
  // The principal was found here, so the failure is reported for the second step.
  EXPECT_EQ(nohome.error().display(), "server nevrátil home-set");
}

}  // namespace
}  // namespace pelinar::core
