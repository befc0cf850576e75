// The companion's shared mailboxes through the dispatcher, against the companion stand-in behind
// post-quantum TLS (tests/peers/zorvelo_standin.py checks every request's method, path, query
// encoding, headers and body, and records them). Every test has a tenant of its own.
#include <gtest/gtest.h>

#include <future>

#include "pelinar/core/vault.hpp"
#include "zorvelo_paired.hpp"
#include "zorvelo_short_limit.hpp"

using namespace pelinar;
using core::json::Value;

namespace {

class ZorveloMail : public test::PairedZorvelo {
 protected:

  // A failed call is recorded with its error text and yields an empty string, so the rest of the
  // test still runs.
  std::string ok(const std::string& name, const std::string& args = "{}") {
    auto a = h.call(name, args);
    EXPECT_TRUE(a.has_value()) << name << ": " << (a ? "" : a.error());
    return a ? *a : std::string();
  }
  // The mirror of ok: an unexpected answer is recorded and printed, and the empty string returned
  // then cannot match an expected error text.
  std::string error(const std::string& name, const std::string& args = "{}") {
    auto a = h.call(name, args);
    EXPECT_FALSE(a.has_value()) << name << " answered " << (a ? *a : "");
    return a ? std::string() : a.error();
  }
  // Reads the whole profile, overwrites just the members named in changes and saves the whole
  // document back, so the others keep their values: changing firmy leaves url, and with it the
  // pairing, as it was.
  void set_zorvelo(const Value& changes) {
    Value doc = *core::json::parse(ok("get_profile"));
    for (auto it = changes.begin(); it != changes.end(); ++it) doc["zorvelo"][it.key()] = *it;
    ok("set_profile", Value{{"profile", doc}}.dump());
  }
  // The full target of the last request the stand-in received.
  std::string last_target() {
    auto all = s->requests();
    if (all.empty()) return "<none>";
    // The question mark is added even when the query is empty, so a request without a query would
    // show as a path ending in "?".
    return all.back().path + "?" + all.back().query;
  }
};

// Compares targets as exact text, which fixes the order of the parameters too: ucet, label, limit,
// q, and the company list ws at the end.
TEST_F(ZorveloMail, RequestTargets) {
  struct Case {
    const char* name;
    // Saved as the company choice before the call. An empty list adds no ws at all, {3, 12} gives
    // ws=3,12, and duplicates are passed on: {7, 7} gives ws=7,7.
    Value firmy;
    // A limit that is missing or null becomes 60, while 0 is sent as 0. In q the characters #, &
    // and ? are dropped, so "a#b&c?d" goes out as "abcd"; a space becomes %20, but %, +, = and /
    // stay, so "50% a" turns into "50%%20a".
    std::string command, args, target;
  } cases[] = {
      {"no_companies", Value::array(), "zorvelo_posta", R"({"ucet":5,"label":"INBOX","q":""})",
       "/api/pelinar/posta?ucet=5&label=INBOX&limit=60&q="},
      {"two_companies", {3, 12}, "zorvelo_posta", R"({"ucet":-2,"label":"x","q":"","limit":7})",
       "/api/pelinar/posta?ucet=-2&label=x&limit=7&q=&ws=3,12"},
      {"negative_company", {-1}, "zorvelo_posta_vlakno", R"({"id":42})", "/api/pelinar/posta/42?x=1&ws=-1"},
      {"thread_unfiltered", Value::array(), "zorvelo_posta_vlakno", R"({"id":-9})", "/api/pelinar/posta/-9?x=1"},
      {"mailboxes_unfiltered", Value::array(), "zorvelo_posta_ucty", "{}", "/api/pelinar/posta-ucty?x=1"},
      {"mailboxes_filtered", {7, 7}, "zorvelo_posta_ucty", "{}", "/api/pelinar/posta-ucty?x=1&ws=7,7"},
      {"delimiters_dropped", Value::array(), "zorvelo_posta", R"({"ucet":1,"label":"INBOX","q":"a#b&c?d"})",
       "/api/pelinar/posta?ucet=1&label=INBOX&limit=60&q=abcd"},
      {"query_encoded", Value::array(), "zorvelo_posta",
       R"({"ucet":1,"label":"INBOX","q":"Žltý \"kôň\" <a> 'b'","limit":null})",
       "/api/pelinar/posta?ucet=1&label=INBOX&limit=60&q=%C5%BDlt%C3%BD%20%22k%C3%B4%C5%88%22%20%3Ca%3E%20%27b%27"},
      {"reserved_kept", Value::array(), "zorvelo_posta", R"({"ucet":1,"label":"INBOX","q":"50% a+b=c/d","limit":0})",
       "/api/pelinar/posta?ucet=1&label=INBOX&limit=0&q=50%%20a+b=c/d"},
  };
  // The thread rows need a readable record to succeed, so both ids they ask for exist here, keyed
  // by the id as text. The negative one goes into the path with its sign.
  s->put({{"vlakno", {{"42", {{"id", 42}, {"predmet", "p"}, {"hviezdicka", false}, {"spravy", Value::array()}}},
                      {"-9", {{"id", -9}, {"predmet", "p"}, {"hviezdicka", false}, {"spravy", Value::array()}}}}}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Saved for each row, even when the list is empty, because the previous row's choice would
    // otherwise still add its ws.
    set_zorvelo({{"firmy", c.firmy}});
    ok(c.command, c.args);
    EXPECT_EQ(last_target(), c.target);
  }
  // A base saved with trailing slashes names the same token and the same address.
  set_zorvelo({{"url", s->base() + "//"}, {"firmy", Value::array()}});
  EXPECT_EQ(ok("zorvelo_posta_ucty"), "[]");
  // No doubled slash stands before /api, and ws is missing because the same save emptied the
  // company choice.
  EXPECT_EQ(last_target(), "/api/pelinar/posta-ucty?x=1");
}

// The reader takes a row either as an object or as an array of values in field order, and the
// command answers both in one form, with each field present.
TEST_F(ZorveloMail, RecordsAsTheServerSendsThem) {
  // The mailbox rows cover an object without its optional fields, a full array, and an object with
  // an unknown member, navyse, which is dropped. Id 5 comes twice on purpose, as rows are not
  // merged by id.
  s->put({{"posta_ucty", Value::parse(R"([{"id":5,"nazov":"Podpora","email":"podpora@firma.sk"},
      [6,"Obchod","obchod@firma.sk",3,"zdielana",4],
      {"id":5,"nazov":"Podpora","email":"podpora@firma.sk","firma_id":null,"navyse":{"a":[1]}}])")},
          {"vlakna", Value::parse(R"([{"id":1,"predmet":"Ahoj","precitane":true,"hviezdicka":false},
      [2,"Re: x","2026-12-01 10:00",false,true,5,"a@b.sk","A","c@d.sk","outbound","úryvok",3,true]])")}});
  // Missing fields become null, "" and 0. In the array row the values 3, "zdielana" and 4 land in
  // firma_id, typ and neprecitane by position alone.
  EXPECT_EQ(ok("zorvelo_posta_ucty"),
            R"([{"id":5,"nazov":"Podpora","email":"podpora@firma.sk","firma_id":null,"typ":"","neprecitane":0},)"
            R"({"id":6,"nazov":"Obchod","email":"obchod@firma.sk","firma_id":3,"typ":"zdielana","neprecitane":4},)"
            R"({"id":5,"nazov":"Podpora","email":"podpora@firma.sk","firma_id":null,"typ":"","neprecitane":0}])");
  // The second row is an array of thirteen values, one for each field of the answer, so a field
  // added or moved in the record shifts what the later values mean.
  EXPECT_EQ(ok("zorvelo_posta", R"({"ucet":5,"label":"INBOX","q":""})"),
            R"([{"id":1,"predmet":"Ahoj","datum":null,"precitane":true,"hviezdicka":false,"ucet_id":null,)"
            R"("od_email":"","od_meno":"","komu":"","smer":"","uryvok":"","pocet":0,"prilohy":false},)"
            R"({"id":2,"predmet":"Re: x","datum":"2026-12-01 10:00","precitane":false,"hviezdicka":true,"ucet_id":5,)"
            R"("od_email":"a@b.sk","od_meno":"A","komu":"c@d.sk","smer":"outbound","uryvok":"úryvok","pocet":3,"prilohy":true}])");
}

// Each body arrives with a good status but breaks the record in one way. The expected text
// includes the position, so a change in how the reader counts columns or orders its checks shows
// here.
TEST_F(ZorveloMail, AnswersThatAreNotTheRecord) {
  const std::string frame = "odpoveď Zorvela: Failed to read JSON: ";
  struct Case {
    const char* name;
    // The route names the knob and also picks the command below; text is what follows the common
    // frame. Columns count from 1: in the row key_twice the repeated "id" takes columns 10 to 13,
    // and the error points at its closing quote.
    std::string route, body, text;
  } cases[] = {
      {"not_json", "posta_ucty", "<html>", "expected value at line 1 column 1"},
      {"trailing_bytes", "posta_ucty", "[] x", "trailing characters at line 1 column 4"},
      {"key_twice", "posta_ucty", R"([{"id":1,"id":2,"nazov":"n","email":"e"}])", "duplicate field `id` at line 1 column 13"},
      {"typ_null", "posta_ucty", R"([{"id":1,"nazov":"n","email":"e","typ":null}])",
       "invalid type: null, expected a string at line 1 column 43"},
      {"unread_negative", "posta_ucty", R"([{"id":1,"nazov":"n","email":"e","neprecitane":-1}])",
       "invalid value: integer `-1`, expected u32 at line 1 column 49"},
      {"missing_name", "posta_ucty", R"([{"id":1,"email":"e"}])", "missing field `nazov` at line 1 column 21"},
      {"short_array", "posta_ucty", R"([[1,"n"]])", "invalid length 2, expected struct ZorveloPostaUcet with 6 elements at line 1 column 8"},
      {"long_array", "posta_ucty", R"([[1,"n","e",null,"",0,9]])", "trailing characters at line 1 column 23"},
      {"row_without_star", "posta", R"([{"id":1,"predmet":"p","precitane":true}])",
       "missing field `hviezdicka` at line 1 column 40"},
      {"attachment_size_negative", "posta_vlakno",
       R"({"id":1,"predmet":"p","hviezdicka":false,"spravy":[{"id":1,"prilohy":[{"nazov":"a","velkost":-5,"url":"u"}]}]})",
       "invalid value: integer `-5`, expected u64 at line 1 column 95"},
      {"attachment_without_url", "posta_vlakno",
       R"({"id":1,"predmet":"p","hviezdicka":false,"spravy":[{"id":1,"prilohy":[{"nazov":"a","velkost":5}]}]})",
       "missing field `url` at line 1 column 95"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the previous row's override first, so a row is judged by its own body alone.
    s->no_knobs();
    // Status 200 makes the body be read as the record; an error status would have it read for a
    // message.
    s->knob(c.route, {{"status", 200}, {"body", c.body}});
    std::string command = c.route == "posta"          ? R"(zorvelo_posta)"
                          : c.route == "posta_vlakno" ? "zorvelo_posta_vlakno"
                                                      : "zorvelo_posta_ucty";
    // The arguments are valid for each command, so the error can come from the answer and not from
    // decoding the call.
    std::string args = c.route == "posta" ? R"({"ucet":1,"label":"INBOX","q":""})" : c.route == "posta_vlakno" ? R"({"id":1})" : "{}";
    EXPECT_EQ(error(command, args), frame + c.text);
  }
}

// A message's html is filtered before it reaches the caller, while its text is passed on
// unchanged, markup included.
TEST_F(ZorveloMail, ThreadHtmlIsCleanedAndTextIsNot) {
  // The first message has a script element in both html and text, to show the two treatments side
  // by side. The second leaves prilohy out and sends an empty html and a null datum, to show what
  // the caller gets then.
  s->put({{"vlakno", {{"8", Value::parse(R"({"id":8,"predmet":"Zmluva","ucet_id":null,"hviezdicka":true,"spravy":[
      {"id":1,"message_id":"<a@b>","html":"<p onclick=\"x()\">Dobrý deň<script>alert(1)</script></p>","text":"<script>t</script>",
       "prilohy":[{"nazov":"zmluva.pdf","velkost":1024,"url":"https://x/y"}]},
      {"id":2,"html":"","text":"len text","datum":null}]})")}}}});
  Value thread = *core::json::parse(ok("zorvelo_posta_vlakno", R"({"id":8})"));
  std::string html = thread["spravy"][0]["html"];
  // The words around the script must survive: an answer with the whole paragraph removed would
  // pass the two checks that follow.
  EXPECT_NE(html.find("Dobrý deň"), std::string::npos) << html;
  EXPECT_EQ(html.find("script"), std::string::npos) << html;
  EXPECT_EQ(html.find("onclick"), std::string::npos) << html;
  EXPECT_EQ(thread["spravy"][0]["text"], "<script>t</script>");
  EXPECT_EQ(thread["spravy"][0]["prilohy"][0]["url"], "https://x/y");
  // An empty html stays empty and is not filled from the text beside it.
  EXPECT_EQ(thread["spravy"][1]["html"], "");
  EXPECT_EQ(thread["spravy"][1]["text"], "len text");
  // A missing attachment list reaches the caller as an empty list, so it can be walked without a
  // test for null.
  EXPECT_EQ(thread["spravy"][1]["prilohy"], Value::array());
  EXPECT_TRUE(thread["spravy"][1]["datum"].is_null());
}

TEST_F(ZorveloMail, WithoutTokenNothingIsSent) {
  // Removes the token alone; the profile still holds the address, so this is the state of a
  // document that is paired while the device has no token. Without the removal the later checks
  // mean nothing, hence the assertion.
  ASSERT_TRUE(core::Vault::process().remove("zorvelo:" + s->base()));
  // Counted here and compared at the end, since requests from before this point may already be
  // recorded.
  auto before = s->requests().size();
  EXPECT_EQ(error("zorvelo_posta_ucty"), "Zorvelo nie je spárované na tomto zariadení");
  EXPECT_EQ(error("zorvelo_posta", R"({"ucet":1,"label":"INBOX","q":""})"), "Zorvelo nie je spárované na tomto zariadení");
  EXPECT_EQ(error("zorvelo_posta_vlakno", R"({"id":1})"), "Zorvelo nie je spárované na tomto zariadení");
  // Sending reports the missing token with a shorter text than the three reading commands, so the
  // texts are not interchangeable.
  EXPECT_EQ(error("zorvelo_posta_odoslat",
                  R"({"sprava":{"ucet_id":1,"to":[],"cc":[],"bcc":[],"subject":"","html":"","in_reply_to":""}})"),
            "Zorvelo nie je spárované");
  EXPECT_EQ(s->requests().size(), before);
}

// The steps share one route and run in order, each setting its own override, so a step moved
// elsewhere may meet the previous one's knob.
TEST_F(ZorveloMail, TransportRules) {
  // Proxies named by the environment are never used.
  ::setenv("https_proxy", "http://127.0.0.1:9", 1);
  ::setenv("ALL_PROXY", "http://127.0.0.1:9", 1);
  // Runs while both variables are set. They are unset right afterwards because the environment
  // belongs to the whole process and later tests would inherit it.
  EXPECT_EQ(ok("zorvelo_posta_ucty"), "[]");
  ::unsetenv("https_proxy");
  ::unsetenv("ALL_PROXY");
  // A redirect is followed without the Authorization header (the stand-in checks it on hop 1).
  s->knob("posta_ucty", {{"redirects", 1}});
  // The empty list shows that the redirect was followed to its end.
  EXPECT_EQ(ok("zorvelo_posta_ucty"), "[]");
  // ... but never down to plain http.
  s->knob("posta_ucty", {{"redirect_to", s->plain_base() + "/api/pelinar/posta-ucty?x=1"}});
  // The refused redirect is reported as an unreachable server and not with a status. The last
  // target is printed to show how far the call got.
  EXPECT_TRUE(error("zorvelo_posta_ucty").starts_with("Zorvelo nedostupné: ")) << last_target();
  s->no_knobs();
  s->knob("posta_ucty", {{"status", 503}, {"body", R"({"statusMessage":"Údržba"})"}});
  EXPECT_EQ(error("zorvelo_posta_ucty"), "Zorvelo 503: Údržba");
  // A server whose TLS offers only X25519 is unreachable.
  set_zorvelo({{"url", s->base("ZORVELO_X25519_URL")}});
  // Without a token filed under this second address the call would stop at the missing token and
  // never reach the TLS handshake that is being tested.
  ASSERT_TRUE(core::Vault::process().set("zorvelo:" + s->base("ZORVELO_X25519_URL"), "t"));
  EXPECT_TRUE(error("zorvelo_posta_ucty").starts_with("Zorvelo nedostupné: "));
}

// Checks the send command in both directions: the exact body that goes out, and how the server's
// ok, message_id and thread_id are turned into an answer or an error.
TEST_F(ZorveloMail, Send) {
  // Keys go out in ascending order whatever order the argument had.
  std::string reply = ok("zorvelo_posta_odoslat", R"({"sprava":{"in_reply_to":"<m1@firma.sk>","html":"<p>Ďakujem</p>",
      "subject":"Re: Zmluva","bcc":[],"cc":["Eva <eva@b.sk>"],"to":["jan@a.sk","x@y.sk"],"vlakno_id":42,"ucet_id":5}})");
  EXPECT_EQ(reply, R"({"ok":true,"message_id":1,"thread_id":1})");
  auto sent = s->requests_to("/api/pelinar/posta-odoslat");
  // Asserted, because the checks below index the first entry.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, R"({"bcc":[],"cc":["Eva <eva@b.sk>"],"html":"<p>Ďakujem</p>","in_reply_to":"<m1@firma.sk>",)"
                          R"("subject":"Re: Zmluva","to":["jan@a.sk","x@y.sk"],"ucet_id":5,"vlakno_id":42})");
  EXPECT_EQ(sent[0].content_type, "application/json");

  // A new thread: no thread id, null on the wire; the ids the server gives back are optional.
  s->put({{"odoslane", {{"ok", true}}}});
  EXPECT_EQ(ok("zorvelo_posta_odoslat",
               R"({"sprava":{"ucet_id":5,"to":["a@b.sk"],"cc":[],"bcc":[],"subject":"","html":"","in_reply_to":""}})"),
            R"({"ok":true,"message_id":null,"thread_id":null})");
  // Takes the last recorded send, as the first one is still in the list. The thread id that the
  // argument left out is written as null, not omitted.
  EXPECT_EQ(s->requests_to("/api/pelinar/posta-odoslat").back().body,
            R"({"bcc":[],"cc":[],"html":"","in_reply_to":"","subject":"","to":["a@b.sk"],"ucet_id":5,"vlakno_id":null})");

  // A complete argument, so that the two errors below come from the server's answer.
  const std::string one = R"({"sprava":{"ucet_id":5,"to":[],"cc":[],"bcc":[],"subject":"","html":"","in_reply_to":""}})";
  s->put({{"odoslane", {{"ok", false}}}});
  // A readable answer with ok false is still an error, so a message that was not sent cannot pass
  // for a sent one.
  EXPECT_EQ(error("zorvelo_posta_odoslat", one), "Zorvelo správu neodoslalo.");
  s->put({{"odoslane", {{"message_id", 7}}}});
  // Column 17 is the closing brace of {"message_id": 7}, counted with the space after the colon.
  EXPECT_EQ(error("zorvelo_posta_odoslat", one),
            "odpoveď Zorvela: Failed to read JSON: missing field `ok` at line 1 column 17");

  // An argument without in_reply_to is refused before anything is sent.
  auto before = s->requests().size();
  // vlakno_id may be left out of the argument, in_reply_to may not, even when it is empty.
  EXPECT_EQ(error("zorvelo_posta_odoslat", R"({"sprava":{"ucet_id":5,"to":[],"cc":[],"bcc":[],"subject":"","html":""}})"),
            "invalid args `sprava` for command `zorvelo_posta_odoslat`: missing field `in_reply_to`");
  EXPECT_EQ(s->requests().size(), before);
}

// The back end paired with the companion agent's limit shortened.
class ZorveloMailShortLimit : public ZorveloMail {
 protected:
  // Pairs with the shortened limit in place of the parent's set-up, so the answers held back for
  // 20 end at the limit and not when the server gets round to them.
  void SetUp() override { pair(test::short_zorvelo_limit); }
};

// Running out of time before the server answers is a failed exchange, running out while the
// answer's body arrives is a failure to read that answer, and a call that reads no body has its
// answer once the status is in.
TEST_F(ZorveloMailShortLimit, TimeLimitBeforeAndDuringTheAnswer) {
  // A thread that would read well, so the stalled body is the one reason for its failure.
  const Value thread = {{"id", 42}, {"predmet", "p"}, {"hviezdicka", false}, {"spravy", Value::array()}};
  // The data and the overrides are set in one step. With delay the whole answer is held back; with
  // stall_body the status arrives and the body does not.
  s->put({{"vlakno", {{"42", thread}}},
          {"kontakty", Value::parse(R"({"kontakty":[],"firmy":[{"id":3,"nazov":"Firma"}]})")},
          {"knobs",
           {{"posta", {{"delay", 20}}},
            {"posta_vlakno", {{"stall_body", 20}}},
            {"posta_ucty", {{"status", 500}, {"body", R"({"statusMessage":"chyba servera"})"}, {"stall_body", 20}}},
            {"posta_odoslat", {{"stall_body", 20}}},
            {"kontakty_upravit", {{"stall_body", 20}}}}}});
  struct Case {
    const char* command;
    const char* args;
    std::string want;  // the answer, or "ERR: " and the error
    bool whole;        // else the beginning (the HTTP client's text follows)
  } cases[] = {
      {"zorvelo_posta", R"({"ucet":1,"label":"INBOX","q":""})", "ERR: Zorvelo nedostupné: server neodpovedal včas (Operation timed out", false},
      {"zorvelo_posta_vlakno", R"({"id":42})", "ERR: odpoveď Zorvela: server neodpovedal včas (Operation timed out", false},
      // An error answer whose body is cut reads as an empty body.
      {"zorvelo_posta_ucty", "{}", "ERR: Zorvelo 500: ", true},
      {"zorvelo_posta_odoslat",
       R"({"sprava":{"in_reply_to":"<m1@firma.sk>","html":"<p>Áno</p>","subject":"Re: x","bcc":[],"cc":[],"to":["a@b.sk"],"ucet_id":5}})",
       "ERR: odpoveď Zorvela: server neodpovedal včas (Operation timed out", false},
      // The change is made once the status says so; its body is never read.
      {"zorvelo_uprav_kontakt", R"({"uprava":{"id":3,"nazov":"Firma","firma":true}})", "1", true},
  };
  // Each case waits for the limit; they wait side by side.
  std::vector<std::future<std::string>> answers;
  // std::launch::async is needed for the waits to overlap, as a deferred call would start only in
  // get(). Capturing by reference works because each c refers to an element of cases, which
  // outlives the calls.
  for (const auto& c : cases)
    answers.push_back(std::async(std::launch::async, [&] { return h.text(c.command, c.args); }));
  // Goes by index, since answers were added in the order of cases; which call finishes first makes
  // no difference.
  for (std::size_t i = 0; i < answers.size(); ++i) {
    const Case& c = cases[i];
    std::string got = answers[i].get();
    if (c.whole) {
      // The exact comparison matters for the status 500 row: nothing may follow "ERR: Zorvelo 500:
      // ", which shows that the message in the cut body was not used.
      EXPECT_EQ(got, c.want) << c.command;
    } else {
      EXPECT_TRUE(got.starts_with(c.want)) << c.command << ": " << got;
    }
  }
}

}  // namespace
