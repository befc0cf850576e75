// The DAV commands through the dispatcher against real servers: Radicale (default-namespace
// XML, checks passwords) and Xandikos ("ns0:" prefixes, no passwords). Each test makes its own
// collections, so tests running side by side see each other's collections but never rely on
// them. A scripted server stands in where a book must fail (401, over 10 MiB).
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <atomic>
#include <future>
#include <map>

#include "http_test_server.hpp"
#include "pelinar/app/commands.hpp"
#include "pelinar/app/setup.hpp"
#include "pelinar/core/dav.hpp"
#include "pelinar/core/dav_request.hpp"
#include "pelinar/core/http.hpp"
#include "private_keyring.hpp"
#include "test_support.hpp"
#include "test_trust.hpp"
#include "tls_front.hpp"

using namespace pelinar;
using app::Answer;
using core::json::Value;

namespace {

// Checks that DAV accounts can be added, that contacts are imported and events read, and that
// failures leave stored data alone. The seeding helpers write collections, cards and events
// straight to a server, past the program; the fixture then calls commands by name and compares
// their answers, the contact rows and the vault. The servers are shared with other tests, so
// discovery also finds foreign collections, and tests that count results first switch those off
// with dav_toggle. Where a book must fail or hang, a scripted server's address is written into the
// stored profile, because discovery would not find it.
const std::string kRefused = "server odmietol prihlásenie (iCloud a Fastmail chcú heslo aplikácie)";

// `books` and `calendars` end in a slash, because the make functions append a collection name
// directly. `origin` has none, so it can be cut off the front of a URL to leave a path that starts
// with "/".
struct Server {
  std::string name;
  std::string url;       // discovery start (with the principal's path)
  std::string origin;    // scheme, host and port
  std::string user, password;
  std::string books, calendars;  // where new collections go
};

// DAV_URL is the server root with a closing slash, which is cut off to get the origin. Books and
// calendars share the one home /test/, so discovery has to tell them apart by type. The user and
// password must be set whenever DAV_URL is.
std::optional<Server> radicale() {
  auto url = test::peer("DAV_URL");
  if (!url) return std::nullopt;
  std::string origin = url->substr(0, url->size() - 1);
  return Server{"radicale", origin + "/test/", origin, *test::peer("DAV_USER"), *test::peer("DAV_PASSWORD"),
                origin + "/test/", origin + "/test/"};
}

// Here the given address already includes /test/, so the origin is what stands before it. Contacts
// and calendars have separate homes, and the password may be any text.
std::optional<Server> xandikos() {
  auto url = test::peer("XANDIKOS_URL");
  if (!url) return std::nullopt;
  std::string origin = url->substr(0, url->find("/test/"));
  return Server{"xandikos", *url, origin, "test", "ktorékoľvek", origin + "/test/contacts/", origin + "/test/calendars/"};
}

// The process id keeps programs running side by side apart, the counter keeps names within one
// program apart: "book-4711-0", then "book-4711-1".
std::string unique(const std::string& stem) {
  static std::atomic<int> n{0};
  return stem + "-" + std::to_string(::getpid()) + "-" + std::to_string(n++);
}

// A request to the server for seeding; fails the test on an error status.
void seed(const Server& s, const std::string& method, const std::string& url, const std::string& body,
          const std::string& type) {
  core::HttpSettings settings;
  settings.user_agent = "pelinar-test";
  settings.total_timeout = std::chrono::seconds(20);
  // The credentials go with the first request, without waiting for the server to ask for them.
  core::HttpRequest req{method, url, {{"Authorization", core::basic_auth_header(s.user, s.password)}, {"Content-Type", type}}, body};
  auto r = core::HttpAgent(settings).send(req);
  // A failed ASSERT leaves only this helper. make_book and the others still return their URL and
  // the test runs on, so later failures may only be a consequence of this one.
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_LT(r->status, 300) << method << " " << url << ": " << r->status << " " << r->body;
}

// An extended MKCOL, which sets the address book type and the name in one request. The name is
// pasted into the XML unescaped, so callers pass "&amp;" for "&". The URL returned is absolute, in
// the form the program stores as href.
std::string make_book(const Server& s, const std::string& name) {
  std::string url = s.books + unique("book") + "/";
  seed(s, "MKCOL", url,
       "<mkcol xmlns=\"DAV:\" xmlns:A=\"urn:ietf:params:xml:ns:carddav\"><set><prop><resourcetype><collection/>"
       "<A:addressbook/></resourcetype><displayname>" + name + "</displayname></prop></set></mkcol>",
       "application/xml");
  return url;
}

// Every calendar gets the same colour, in the eight-digit form with alpha, which the expected
// "#FF2968" values rely on. The name must be XML-escaped here too.
std::string make_calendar(const Server& s, const std::string& name) {
  std::string url = s.calendars + unique("cal") + "/";
  seed(s, "MKCALENDAR", url,
       "<C:mkcalendar xmlns:D=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:caldav\" xmlns:I=\"http://apple.com/ns/ical/\">"
       "<D:set><D:prop><D:displayname>" + name + "</D:displayname><I:calendar-color>#FF2968FF</I:calendar-color>"
       "</D:prop></D:set></C:mkcalendar>",
       "application/xml");
  return url;
}

// Each line of `body` must end in CRLF, the last one included, because END:VCARD is appended
// directly.
void put_card(const Server& s, const std::string& book, const std::string& file, const std::string& body) {
  seed(s, "PUT", book + file, "BEGIN:VCARD\r\nVERSION:3.0\r\n" + body + "END:VCARD\r\n", "text/vcard; charset=utf-8");
}

// `body` may hold several components. A series and its moved occurrence share a UID and belong in
// one resource, so they are passed together.
void put_event(const Server& s, const std::string& cal, const std::string& file, const std::string& body) {
  seed(s, "PUT", cal + file, "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//pelinar test//SK\r\n" + body + "END:VCALENDAR\r\n",
       "text/calendar; charset=utf-8");
}

class DavCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    PELINAR_NEED_PEER("DBUS_SESSION_BUS_ADDRESS");
    PELINAR_NEED_PEER("DAV_URL");
    PELINAR_NEED_PEER("XANDIKOS_URL");
    // The bus has to run before the keyring is cleared, since the keyring is reached over it.
    test::start_private_bus();
    test::keyring_clear("vault");
    // The vault object is one per process and keeps what it has read, so without this a test could
    // still see secrets that were just cleared from the keyring.
    core::Vault::process().forget_cache();
    ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
    app::register_commands(dispatcher);
    // Must come after XDG_DATA_HOME is set, or the store would open outside the temporary
    // directory.
    auto ready = app::setup_headless(managed, app::program_services(test::peers_trust_anchors()));
    ASSERT_TRUE(ready.has_value()) << ready.error();
    // Only borrowed: the AppState in `managed` owns the store, so the pointer is good for as long
    // as the fixture.
    store = managed.get<app::AppState>()->db.get();
  }
  // Done here and not at the end of a test, because TearDown also runs after a failed assertion.
  // Otherwise the variable would keep naming a deleted directory.
  void TearDown() override { ::unsetenv("XDG_DATA_HOME"); }

  // Blocks until the command answers, which also keeps the promise on the stack alive for the
  // callback. An unregistered name returns an error at once, as waiting for its answer would never
  // end.
  Answer call(const std::string& name, const Value& args) {
    std::promise<Answer> p;
    auto f = p.get_future();
    app::Call c{name, args, [&p](Answer a) { p.set_value(std::move(a)); }, nullptr};
    if (!dispatcher.invoke_handler(std::move(c))) return std::unexpected("Command " + name + " not found");
    return f.get();
  }
  // A failure is recorded and a null value returned, so the test goes on and later comparisons
  // fail as well.
  Value ok(const std::string& name, const Value& args) {
    Answer a = call(name, args);
    EXPECT_TRUE(a.has_value()) << name << ": " << a.error();
    return a ? *core::json::parse(*a) : Value();
  }
  std::string error(const std::string& name, const Value& args) {
    Answer a = call(name, args);
    EXPECT_FALSE(a.has_value()) << name << " answered " << *a;
    return a ? "" : a.error();
  }
  // Adds an account of `s` with its own name; answers the new account's JSON.
  Value add(const Server& s, const std::string& name, bool books = true, bool calendars = true) {
    // An empty address leaves that kind out, so add(s, name, true, false) makes an account with
    // contacts only.
    Value input = {{"name", name}, {"provider", "custom"}, {"username", s.user}, {"password", s.password},
                   {"carddav_url", books ? s.url : ""}, {"caldav_url", calendars ? s.url : ""}, {"color", "#1F3A6B"}};
    Value doc = ok("dav_add", {{"input", input}});
    // dav_add answers with the whole profile, so the new account is picked out by name. That works
    // only if the name is unused, hence unique() at the callers.
    for (const auto& a : doc["dav"])
      if (a["name"] == name) return a;
    ADD_FAILURE() << "account " << name << " not in " << doc.dump();
    return Value();
  }
  // Points into `list`, so the result is valid only while that value lives unchanged. The href
  // must match exactly, closing slash included.
  static const Value* collection(const Value& list, const std::string& href) {
    for (const auto& c : list)
      if (c["href"] == href) return &c;
    return nullptr;
  }
  // Each row holds the seven columns in the order of the SELECT, so tests read [1] as the name,
  // [2] as the e-mail and [6] as the companies, a JSON array kept as text. A column without text
  // reads as "".
  std::vector<std::vector<std::string>> contacts(const std::string& account_id) {
    return store
        ->with([&](core::sql::Connection& c) {
          return c.query(
              "SELECT id, name, email, phone, company, position, companies FROM contacts WHERE source = ?1 ORDER BY id",
              [](const core::sql::Row& r) -> core::Result<std::vector<std::string>> {
                std::vector<std::string> row;
                for (int i = 0; i < 7; ++i) row.push_back(r.text(i).value_or(""));
                return row;
              },
              "dav:" + account_id);
        })
        .value();
  }

  test::TempDir dir;
  app::ManagedState managed;
  app::BlockingPool pool;
  // Built from references to `managed` and `pool`, so it is declared after them and destroyed
  // before them.
  app::Dispatcher dispatcher{managed, pool};
  core::Store* store = nullptr;
};

TEST_F(DavCommands, DiscoveryFindsTheCollectionsOnBothServers) {
  for (const auto& s : {*radicale(), *xandikos()}) {
    SCOPED_TRACE(s.name);
    std::string book = make_book(s, "Kontakty &amp; firma");
    std::string cal = make_calendar(s, "Práca");
    Value account = add(s, unique("Účet " + s.name));
    EXPECT_EQ(account["carddav_url"], s.url);
    EXPECT_EQ(account["caldav_url"], s.url);
    const Value* b = collection(account["addressbooks"], book);
    ASSERT_NE(b, nullptr) << account.dump();
    // Seeded as "&amp;", so this shows that the XML text was decoded.
    EXPECT_EQ((*b)["name"], "Kontakty & firma");
    EXPECT_EQ((*b)["enabled"], true);
    const Value* c = collection(account["calendars"], cal);
    ASSERT_NE(c, nullptr) << account.dump();
    EXPECT_EQ((*c)["name"], "Práca");
    // Radicale keeps the colour given at creation (#RRGGBBAA, cut to #RRGGBB); Xandikos has none.
    EXPECT_EQ((*c)["color"], s.name == "radicale" ? "#FF2968" : "");
    // Neither kind may leak into the other's list; on Radicale both lie in the same folder.
    EXPECT_EQ(collection(account["calendars"], book), nullptr);
    EXPECT_EQ(collection(account["addressbooks"], cal), nullptr);
    // The secret is filed under "dav:" and the account id, the same key that removal has to clear.
    auto secret = core::Vault::process().get("dav:" + account["id"].get<std::string>());
    ASSERT_TRUE(secret);
    EXPECT_EQ(*secret, s.password);
  }
}

TEST_F(DavCommands, AWrongPasswordLeavesNoAccountAndNoSecret) {
  Server s = *radicale();
  s.password = "zlé heslo";
  Value input = {{"name", "Zlé"}, {"provider", "custom"}, {"username", s.user}, {"password", s.password},
                 {"carddav_url", s.url}, {"caldav_url", s.url}};
  // Both kinds are tried even after the first is refused, and their errors are joined into one
  // text, each under its own label.
  EXPECT_EQ(error("dav_add", {{"input", input}}), "kontakty: " + kRefused + " · kalendár: " + kRefused);
  auto vault = core::Vault::process().load();
  ASSERT_TRUE(vault);
  // The account id is unknown after a failed add, so the whole vault is searched for the prefix.
  for (const auto& [key, value] : *vault) EXPECT_FALSE(key.starts_with("dav:")) << key;
  Value doc = ok("get_profile", Value::object());
  EXPECT_TRUE(doc["dav"].empty());

  input["carddav_url"] = "";
  // A single blank counts as empty, so no address is left at all.
  input["caldav_url"] = " ";
  EXPECT_EQ(error("dav_add", {{"input", input}}), "zadaj adresu CardDAV alebo CalDAV servera");
  // The CardDAV address is still empty from above, so only the calendar part shows up in the
  // error.
  input["caldav_url"] = "http://dav.example.org/";
  EXPECT_EQ(error("dav_add", {{"input", input}}),
            "kalendár: DAV server dav.example.org je cez nešifrované http — heslo by išlo po sieti čitateľne. Použi https://");
}

TEST_F(DavCommands, OneKindFoundIsEnough) {
  Server s = *radicale();
  make_calendar(s, "Iba kalendár");
  // Nothing is found at /nikto/, but the calendars are, so the contacts failure is dropped and the
  // account is saved with an empty book list.
  Value input = {{"name", "Len kalendár"}, {"provider", "custom"}, {"username", s.user}, {"password", s.password},
                 {"carddav_url", s.origin + "/nikto/"}, {"caldav_url", s.url}};
  Value doc = ok("dav_add", {{"input", input}});
  ASSERT_EQ(doc["dav"].size(), 1u);
  EXPECT_TRUE(doc["dav"][0]["addressbooks"].empty());
  EXPECT_FALSE(doc["dav"][0]["calendars"].empty());
  // Quick adds get distinct ids, in the order of adding.
  Value second = ok("dav_add", {{"input", input}});
  ASSERT_EQ(second["dav"].size(), 2u);
  EXPECT_NE(second["dav"][0]["id"], second["dav"][1]["id"]);
  EXPECT_EQ(second["dav"][0]["id"], doc["dav"][0]["id"]);
}

TEST_F(DavCommands, ImportFollowsTheCardRulesOnBothServers) {
  for (const auto& s : {*radicale(), *xandikos()}) {
    SCOPED_TRACE(s.name);
    std::string book1 = make_book(s, "Prvý");
    std::string book2 = make_book(s, "Druhý");
    put_card(s, book1, "pref.vcf",
             "UID:pref-1\r\nFN:Jana Nováková\r\nEMAIL:jana@doma.sk\r\nEMAIL;TYPE=INTERNET,PREF:jana@firma.sk\r\n"
             "EMAIL;TYPE=PREF:jana@tretia.sk\r\nTEL:0900 1\r\nTEL;TYPE=CELL,PREF:0900 2\r\nTEL;TYPE=PREF:0900 3\r\n"
             "ORG:Firma\\, s.r.o.;Predaj;Sever\r\nTITLE:Vedúca\r\n");
    // Radicale stores only cards with FN and UID; the others go to Xandikos (and the unit tests).
    bool lenient = s.name == "xandikos";
    if (lenient) {
      // Without FN the name is put together from N with the given name first: "Kováč;Peter"
      // becomes "Peter Kováč".
      put_card(s, book1, "n-only.vcf", "UID:n-only\r\nN:Kováč;Peter;;;\r\nEMAIL:peter@kovac.sk\r\n");
      put_card(s, book1, "no-uid.vcf", "FN:Bez UID\r\nEMAIL:bez@uid.sk\r\n");
      put_card(s, book1, "tel-only.vcf", "UID:tel-only\r\nN:;;;;\r\nTEL:0911\r\nORG:Len firma\r\n");
    }
    // The property carries a group prefix ("item1."), and such an address is not taken over. The
    // card is still stored by its FN, with an empty e-mail and no companies.
    put_card(s, book1, "group.vcf", "UID:group\r\nFN:Skupina\r\nitem1.EMAIL;type=INTERNET:skryta@x.sk\r\n");
    put_card(s, book1, "shared.vcf", "UID:shared\r\nFN:Zdieľaný\r\nEMAIL:z@x.sk\r\n");
    // The same UID as in the first book. Contact ids contain the account and the UID but not the
    // book, so the two cards meet on one row.
    put_card(s, book2, "shared.vcf", "UID:shared\r\nFN:Zdieľaný v druhom\r\nEMAIL:z2@x.sk\r\n");
    Value account = add(s, unique("Import " + s.name), true, false);
    std::string id = account["id"];
    // Only our two books take part.
    for (const auto& b : account["addressbooks"])
      if (b["href"] != book1 && b["href"] != book2)
        ok("dav_toggle", {{"id", id}, {"kind", "carddav"}, {"href", b["href"]}, {"enabled", false}});

    Value count = ok("dav_sync_contacts", {{"id", id}});
    // The card with TEL and ORG only has neither name nor e-mail; "shared" counts twice.
    EXPECT_EQ(count, lenient ? 6 : 4);
    auto rows = contacts(id);
    // A card without a UID is keyed by its book's URL and its e-mail instead.
    std::string key_no_uid = "dav:" + id + ":" + book1 + ":bez@uid.sk";
    std::map<std::string, std::vector<std::string>> by_id;
    for (auto& r : rows) by_id[r[0]] = r;
    // One row fewer than the count in both cases, since the two "shared" cards end up as one: 6
    // cards give 5 rows, 4 give 3.
    ASSERT_EQ(rows.size(), lenient ? 5u : 3u) << ::testing::PrintToString(rows);
    EXPECT_EQ(by_id["dav:" + id + ":pref-1"],
              (std::vector<std::string>{"dav:" + id + ":pref-1", "Jana Nováková", "jana@firma.sk", "0900 3",
                                        "Firma, s.r.o.", "Vedúca", "[\"Firma, s.r.o.\"]"}));
    if (lenient) {
      EXPECT_EQ(by_id["dav:" + id + ":n-only"][1], "Peter Kováč");
      EXPECT_EQ(by_id[key_no_uid][1], "Bez UID");
    }
    EXPECT_EQ(by_id["dav:" + id + ":group"][2], "");
    EXPECT_EQ(by_id["dav:" + id + ":group"][6], "[]");
    EXPECT_EQ(by_id.count("dav:" + id + ":tel-only"), 0u);
    ASSERT_EQ(by_id.count("dav:" + id + ":shared"), 1u);  // one id in two books: stored once

    // A book switched off is not asked, and its contacts go at the next import.
    ok("dav_toggle", {{"id", id}, {"kind", "carddav"}, {"href", book1}, {"enabled", false}});
    // The import replaces the account's whole set: all rows that came from the first book vanish,
    // and "shared" now carries the second book's name.
    EXPECT_EQ(ok("dav_sync_contacts", {{"id", id}}), 1);
    rows = contacts(id);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][1], "Zdieľaný v druhom");

    // No enabled book: the account's contacts are deleted.
    ok("dav_toggle", {{"id", id}, {"kind", "carddav"}, {"href", book2}, {"enabled", false}});
    EXPECT_EQ(ok("dav_sync_contacts", {{"id", id}}), 0);
    EXPECT_TRUE(contacts(id).empty());
  }
}

TEST_F(DavCommands, AFailingBookKeepsTheStoredContacts) {
  Server s = *radicale();
  std::string book = make_book(s, "Dobrý");
  put_card(s, book, "a.vcf", "UID:a\r\nFN:Anna\r\nEMAIL:anna@x.sk\r\n");
  Value account = add(s, unique("Zlyhanie"), true, false);
  std::string id = account["id"];
  for (const auto& b : account["addressbooks"])
    if (b["href"] != book) ok("dav_toggle", {{"id", id}, {"kind", "carddav"}, {"href", b["href"]}, {"enabled", false}});
  EXPECT_EQ(ok("dav_sync_contacts", {{"id", id}}), 1);

  // The blanks alone fill the cap, so the tags around them push the body over it. The XML is well
  // formed, leaving the length as the only reason to fail.
  std::string huge = "<multistatus xmlns='DAV:'>" + std::string(core::kHttpBodyCap, ' ') + "</multistatus>";
  test::HttpTestServer bad([&](const test::HttpRecorded& r) {
    if (r.target == "/401/") return test::http_answer(401, "Unauthorized", {}, "");
    if (r.target == "/empty/") return test::http_answer(207, "Multi-Status", {}, "<multistatus xmlns='DAV:'/>");
    // The document breaks off before its closing tags, after one complete card. That card must not
    // be counted, so the expected import below stays at 1.
    if (r.target == "/broken/")
      return test::http_answer(207, "Multi-Status", {},
                               "<multistatus xmlns='DAV:' xmlns:C='urn:ietf:params:xml:ns:carddav'><response><propstat><prop>"
                               "<C:address-data>BEGIN:VCARD\nFN:Polovička\nEND:VCARD\n</C:address-data></prop></propstat>");
    return test::http_answer(207, "Multi-Status", {}, huge);
  });
  // An empty second field means that the import must succeed, with the scripted book giving no
  // contacts; otherwise it is the exact error expected.
  const std::pair<std::string, std::string> cases[] = {
      {"/401/", kRefused},
      {"/big/", "odpoveď servera je dlhšia ako 10 MiB"},
      {"/empty/", ""},
      {"/broken/", ""},
  };
  for (const auto& [path, failure] : cases) {
    SCOPED_TRACE(path);
    // The second book of the account is the scripted one; our good book comes first.
    auto changed = core::update_profile(*store, [&](core::Profile& p) -> core::Result<void> {
      for (auto& a : p.dav)
        if (a.id == id) {
          // From the second round on, the scripted book of the round before is taken off first, so
          // the account always has the good book and one scripted book.
          if (a.addressbooks.back().href.starts_with(bad.base())) a.addressbooks.pop_back();
          a.addressbooks.push_back(core::Collection{bad.base() + path, "Zlý", true, ""});
        }
      return {};
    });
    ASSERT_TRUE(changed);
    if (failure.empty()) {
      EXPECT_EQ(ok("dav_sync_contacts", {{"id", id}}), 1);  // the good book still counts
    } else {
      EXPECT_EQ(error("dav_sync_contacts", {{"id", id}}), failure);
    }
    // Holds for the failing cases too: the good book was read first, yet its cards are not written
    // when a later book fails.
    auto rows = contacts(id);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][1], "Anna");
  }
  // Every enabled book answering without a card keeps the stored rows too.
  ok("dav_toggle", {{"id", id}, {"kind", "carddav"}, {"href", book}, {"enabled", false}});
  // Only the scripted book of the last case is still enabled. It answers without a usable card,
  // and Anna stays. This differs from an account with no enabled book, whose contacts are deleted.
  EXPECT_EQ(ok("dav_sync_contacts", {{"id", id}}), 0);
  EXPECT_EQ(contacts(id).size(), 1u);

  EXPECT_EQ(error("dav_sync_contacts", {{"id", "dav-0"}}), "účet neexistuje");
  // Removing the account removes its contacts and its password.
  Value doc = ok("dav_remove", {{"id", id}});
  EXPECT_TRUE(doc["dav"].empty());
  EXPECT_TRUE(contacts(id).empty());
  EXPECT_FALSE(core::Vault::process().get("dav:" + id));
}

TEST_F(DavCommands, EventsFromBothServersAndAnErrorLinePerBadCalendar) {
  std::vector<std::string> bad_names;
  std::string radicale_id;
  for (const auto& s : {*radicale(), *xandikos()}) {
    SCOPED_TRACE(s.name);
    std::string cal = make_calendar(s, "Udalosti " + s.name);
    // DTEND of an all-day event is the day after its last one. The answer passes it on unchanged,
    // so a single day on 5 March has date_to 2026-03-06.
    put_event(s, cal, "allday.ics",
              "BEGIN:VEVENT\r\nUID:allday\r\nDTSTAMP:20260101T000000Z\r\nSUMMARY:Celý deň\r\nDTSTART;VALUE=DATE:20260305\r\n"
              "DTEND;VALUE=DATE:20260306\r\nEND:VEVENT\r\n");
    // The alarm has a SUMMARY of its own, which must not replace the event's title. The time is
    // expected as written, 09:00, with no conversion from the named zone.
    put_event(s, cal, "tz.ics",
              "BEGIN:VTIMEZONE\r\nTZID:Europe/Bratislava\r\nBEGIN:STANDARD\r\nDTSTART:19701025T030000\r\nTZOFFSETFROM:+0200\r\n"
              "TZOFFSETTO:+0100\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n"
              "BEGIN:VEVENT\r\nUID:tz\r\nDTSTAMP:20260101T000000Z\r\nSUMMARY:Porada\\, malá\r\nLOCATION:Sála 2\r\n"
              "DTSTART;TZID=Europe/Bratislava:20260310T090000\r\nDTEND;TZID=Europe/Bratislava:20260310T103000\r\n"
              "BEGIN:VALARM\r\nACTION:DISPLAY\r\nSUMMARY:Pripomienka\r\nDESCRIPTION:x\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\n"
              "END:VEVENT\r\n");
    put_event(s, cal, "utc.ics",
              "BEGIN:VEVENT\r\nUID:utc\r\nDTSTAMP:20260101T000000Z\r\nSUMMARY:Hovor\r\nDTSTART:20260312T080000Z\r\n"
              "DTEND:20260312T083000Z\r\nEND:VEVENT\r\n");
    // Four weekly dates would fall in March, but the expected answer has two entries, one per
    // VEVENT in the resource: the rule is not expanded, and the moved occurrence appears under its
    // new date and title.
    put_event(s, cal, "weekly.ics",
              "BEGIN:VEVENT\r\nUID:weekly\r\nDTSTAMP:20260101T000000Z\r\nSUMMARY:Týždenne\r\nDTSTART:20260302T100000Z\r\n"
              "DTEND:20260302T110000Z\r\nRRULE:FREQ=WEEKLY;COUNT=4\r\nEND:VEVENT\r\n"
              "BEGIN:VEVENT\r\nUID:weekly\r\nDTSTAMP:20260101T000000Z\r\nRECURRENCE-ID:20260309T100000Z\r\n"
              "SUMMARY:Presunuté\r\nDTSTART:20260310T120000Z\r\nDTEND:20260310T130000Z\r\nEND:VEVENT\r\n");
    put_event(s, cal, "april.ics",
              "BEGIN:VEVENT\r\nUID:april\r\nDTSTAMP:20260101T000000Z\r\nSUMMARY:Apríl\r\nDTSTART:20260415T100000Z\r\n"
              "END:VEVENT\r\n");
    Value account = add(s, unique("Kalendár " + s.name), false, true);
    std::string id = account["id"];
    for (const auto& c : account["calendars"])
      if (c["href"] != cal) ok("dav_toggle", {{"id", id}, {"kind", "caldav"}, {"href", c["href"]}, {"enabled", false}});

    // The answer is a pair: the events first, then the error lines.
    Value answer = ok("dav_events", {{"from", "2026-03-01"}, {"to", "2026-03-31"}});
    ASSERT_EQ(answer.size(), 2u);
    EXPECT_TRUE(answer[1].empty()) << answer[1].dump();
    std::string color = s.name == "radicale" ? "#FF2968" : "";
    std::string calname = "Udalosti " + s.name;
    std::map<std::string, std::vector<Value>> by_uid;
    // In the second round the Radicale account is still there and its events come back too, so
    // they are filtered by the calendar's name.
    for (const auto& e : answer[0])
      if (e["calendar"] == calname) by_uid[e["uid"]].push_back(e);
    EXPECT_EQ(by_uid.count("april"), 0u);  // outside the range: filtered by the server
    // Gives null unless there is exactly one event with that uid, so a duplicate fails the checks
    // just as a missing one does.
    auto only = [&](const std::string& uid) { return by_uid[uid].size() == 1 ? by_uid[uid][0] : Value(); };
    EXPECT_EQ(only("allday"), Value::parse(R"({"uid":"allday","title":"Celý deň","date":"2026-03-05","date_to":"2026-03-06",)"
                                           R"("time":null,"time_to":null,"all_day":true,"location":"","calendar":")" +
                                           calname + R"(","color":")" + color + R"("})"));
    EXPECT_EQ(only("tz")["title"], "Porada, malá");
    EXPECT_EQ(only("tz")["time"], "09:00");
    EXPECT_EQ(only("tz")["time_to"], "10:30");
    // An event that ends on the day it starts has no end date, only an end time.
    EXPECT_EQ(only("tz")["date_to"], nullptr);
    EXPECT_EQ(only("tz")["location"], "Sála 2");
    EXPECT_EQ(only("utc")["time"], "08:00");
    ASSERT_EQ(by_uid["weekly"].size(), 2u);
    EXPECT_EQ(by_uid["weekly"][0]["date"], "2026-03-02");
    EXPECT_EQ(by_uid["weekly"][1]["title"], "Presunuté");

    if (s.name == "radicale") {
      radicale_id = id;
      // Builds the line expected later in the test: account name, calendar name, then the reason.
      bad_names.push_back(account["name"].get<std::string>() + " / " + calname + ": " + kRefused);
    }
  }
  // A wrong stored password: one line per calendar of that account, the others still read.
  ASSERT_TRUE(core::Vault::process().set("dav:" + radicale_id, "zlé"));
  Value answer = ok("dav_events", {{"from", "2026-03-01"}, {"to", "2026-03-31"}});
  // Compares the whole list: the Radicale calendars switched off above are not asked and add no
  // line of their own.
  EXPECT_EQ(answer[1], Value(bad_names));
  bool xandikos_events = false;
  for (const auto& e : answer[0]) xandikos_events = xandikos_events || e["calendar"] == "Udalosti xandikos";
  EXPECT_TRUE(xandikos_events);
}

// A process killed while it reads the books leaves the stored contacts as they were: nothing is
// written before every book has been read, and the replacement is one transaction.
TEST_F(DavCommands, AKilledImportLeavesTheOldRows) {
  Server s = *radicale();
  std::string book = make_book(s, "Pred pádom");
  put_card(s, book, "a.vcf", "UID:a\r\nFN:Anna\r\nEMAIL:anna@x.sk\r\n");
  Value account = add(s, unique("Pád"), true, false);
  std::string id = account["id"];
  for (const auto& b : account["addressbooks"])
    if (b["href"] != book) ok("dav_toggle", {{"id", id}, {"kind", "carddav"}, {"href", b["href"]}, {"enabled", false}});
  ASSERT_EQ(ok("dav_sync_contacts", {{"id", id}}), 1);
  // Added after the first import, so a completed import would now store two rows. A row for Boris
  // at the end would mean that something was written before the kill.
  put_card(s, book, "b.vcf", "UID:b\r\nFN:Boris\r\nEMAIL:boris@x.sk\r\n");

  std::atomic<bool> release{false};
  // Hangs until released, at most 400 × 50 ms = 20 s. `release` is declared before the server so
  // that it outlives the handler, and it is atomic because the handler runs beside the test.
  test::HttpTestServer slow([&](const test::HttpRecorded&) {
    for (int i = 0; i < 400 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return std::string();
  });
  // Added last, so the good book is read before the import gets stuck on this one.
  ASSERT_TRUE(core::update_profile(*store, [&](core::Profile& p) -> core::Result<void> {
    for (auto& a : p.dav)
      if (a.id == id) a.addressbooks.push_back(core::Collection{slow.base() + "/pomaly/", "Pomalý", true, ""});
    return {};
  }));

  // The import runs in a process of its own, as SIGKILL would otherwise take the test down with
  // it. The tool is looked up beside the test program, whatever the working directory is.
  auto tool = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "tools" / "pelinar_invoke";
  ASSERT_TRUE(std::filesystem::exists(tool)) << tool;
  std::string args = "{\"id\":\"" + id + "\"}";
  std::vector<char*> argv = {const_cast<char*>(tool.c_str()), const_cast<char*>("dav_sync_contacts"), args.data(), nullptr};
  pid_t pid = 0;
  // Passing `environ` on gives the child the same XDG_DATA_HOME and bus address, so it works on
  // this test's store and keyring.
  ASSERT_EQ(posix_spawn(&pid, tool.c_str(), nullptr, nullptr, argv.data(), environ), 0);
  // The first book is read (two cards now); the second hangs until the process is killed.
  for (int i = 0; i < 400 && slow.requests().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  // The wait above ends after at most 10 s. One request here shows that the child has got past the
  // good book and is waiting for the slow one.
  ASSERT_EQ(slow.requests().size(), 1u);
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Lets the handler return now, without running out its 20 s.
  release = true;
  // Ended by a signal, so the import had not already finished by itself.
  EXPECT_TRUE(WIFSIGNALED(status));
  auto rows = contacts(id);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][1], "Anna");
}

// The shared TLS profile to a DAV server behind TLS (tls_front before Radicale, the peers' test CA).
TEST_F(DavCommands, DiscoveryOverHttps) {
  PELINAR_NEED_PEER("TLS_FRONT_BIN");
  Server s = *radicale();
  std::string book = make_book(s, "Cez TLS");
  auto port = std::stoi(s.origin.substr(s.origin.rfind(':') + 1));
  test::TlsFront front(static_cast<std::uint16_t>(port));
  std::string https = "https://localhost:" + std::to_string(front.port()) + "/test/";
  Value input = {{"name", "TLS"}, {"provider", "custom"}, {"username", s.user}, {"password", s.password},
                 {"carddav_url", https}, {"caldav_url", ""}};
  Value doc = ok("dav_add", {{"input", input}});
  ASSERT_EQ(doc["dav"].size(), 1u);
  // The stored address must keep the origin that was asked, the TLS front, and not the plain
  // server behind it. So the path is cut from the book's URL and put after the front's address.
  const Value* b = collection(doc["dav"][0]["addressbooks"], "https://localhost:" + std::to_string(front.port()) + book.substr(s.origin.size()));
  ASSERT_NE(b, nullptr) << doc.dump();
  EXPECT_EQ((*b)["name"], "Cez TLS");
}

TEST_F(DavCommands, ToggleAndRemoveOfUnknownIdsChangeNothing) {
  Value before = ok("get_profile", Value::object());
  // An unknown account is no error here: the command answers with the unchanged profile, whereas
  // dav_sync_contacts rejects an unknown id.
  Value after = ok("dav_toggle", {{"id", "dav-1"}, {"kind", "caldav"}, {"href", "x"}, {"enabled", false}});
  EXPECT_EQ(after["dav"], before["dav"]);
  EXPECT_EQ(ok("dav_remove", {{"id", "dav-1"}})["dav"], before["dav"]);
  // Without accounts both halves of the pair are empty, the events and the error lines.
  EXPECT_EQ(ok("dav_events", Value({{"from", "2026-03-01"}, {"to", "2026-03-31"}})), Value::parse("[[],[]]"));
}

}  // namespace
