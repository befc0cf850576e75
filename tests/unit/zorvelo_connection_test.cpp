// The companion connection's pure parts: the address rules, the error texts built from an
// answer, the strict reading of records, the token cache text and the e-mail encoding.
#include <gtest/gtest.h>

#include <set>

#include "pelinar/core/unicode_text.hpp"
#include "pelinar/core/zorvelo_accounts.hpp"
#include "pelinar/core/zorvelo_connection.hpp"
#include "pelinar/core/zorvelo_google_token.hpp"
#include "pelinar/core/zorvelo_identity.hpp"
#include "pelinar/core/zorvelo_signatures.hpp"

namespace pelinar::core {
namespace {

struct AddressCase {
  const char* name;
  // A std::string and not a const char*, because the "nul_inside" row carries a NUL. Its length of
  // 27 is 21 characters of address, the NUL and 5 more; a plain C string would end at the NUL and
  // look like a valid address.
  std::string typed;
  std::optional<std::string> base;  // none: refused
};

TEST(ZorveloAddress, NormalisesOrRefuses) {
  const AddressCase cases[] = {
      {"https", "https://api.example.org", "https://api.example.org"},
      {"blanks_and_slashes", " \t https://api.example.org/x/// \n", "https://api.example.org/x"},
      {"unicode_blanks", "\u00a0\u2003https://a.example.org/\u3000", "https://a.example.org"},
      {"path_and_query_stay", "https://a.example.org/zorvelo?x=1", "https://a.example.org/zorvelo?x=1"},
      {"port", "https://a.example.org:8443/", "https://a.example.org:8443"},
      {"localhost", "http://localhost", "http://localhost"},
      {"localhost_port", "http://localhost:8080/", "http://localhost:8080"},
      {"loopback_v4", "http://127.0.0.1:3000", "http://127.0.0.1:3000"},
      {"loopback_v6", "http://[::1]/", "http://[::1]"},
      {"loopback_v6_port_path", "http://[::1]:9000/api", "http://[::1]:9000/api"},
      {"localhost_suffix", "http://localhost.example.org", std::nullopt},
      {"loopback_suffix", "http://127.0.0.1.example.org", std::nullopt},
      {"private_address", "http://10.0.0.1", std::nullopt},
      {"public_http", "http://api.example.org", std::nullopt},
      // The text begins like a local address, but the host is the part after the "@".
      {"userinfo_on_localhost", "http://localhost:1@evil.example.org", std::nullopt},
      {"userinfo_local_host", "http://user@localhost", std::nullopt},
      {"scheme_only", "https://", std::nullopt},
      {"scheme_slashes", "https:///", std::nullopt},
      {"capital_scheme", "HTTPS://api.example.org", std::nullopt},
      {"capital_local", "HTTP://localhost", std::nullopt},
      {"empty", "", std::nullopt},
      {"blank", "   ", std::nullopt},
      {"no_scheme", "api.example.org", std::nullopt},
      {"other_scheme", "ftp://api.example.org", std::nullopt},
      {"malformed_host", "https://exa mple.org", std::nullopt},
      {"nul_inside", std::string("https://a.example.org\0.evil", 27), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = normalize_zorvelo_url(c.typed);
    if (c.base) {
      ASSERT_TRUE(r) << r.error().display();
      EXPECT_EQ(*r, *c.base);
    } else {
      ASSERT_FALSE(r) << *r;
      EXPECT_EQ(r.error().display(), "adresa Zorvela musí začínať https://");
    }
  }
}

// Leaves body_too_large at its default; tests of an overlong body set it themselves afterwards.
HttpResponse answer(int status, std::string body) {
  HttpResponse r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

TEST(ZorveloErrors, StatusTexts) {
  const std::string html = "<html>" + std::string(4994, 'x');  // 5,000 characters
  std::string diacritics;
  for (int i = 0; i < 100; ++i) diacritics += "žľť";  // 300 characters, 600 bytes
  // A text in statusMessage wins, and message is used only when statusMessage is absent. If
  // statusMessage is there but null or a number, the raw body is shown and message is not tried.
  // The same goes for bodies that are not JSON objects. The shown part is cut to 200 characters,
  // not bytes: the diacritics row keeps 400 bytes. A byte that is not UTF-8 becomes U+FFFD. That
  // row splits its literals because the "e" would otherwise be read as part of the hex escape.
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string text;
  } cases[] = {
      {"status_message_wins", 404, R"({"statusMessage":"Nenájdené","message":"iné"})", "Zorvelo 404: Nenájdené"},
      {"message_alone", 403, R"({"message":"Zakázané"})", "Zorvelo 403: Zakázané"},
      {"status_message_null", 404, R"({"statusMessage":null,"message":"iné"})",
       R"(Zorvelo 404: {"statusMessage":null,"message":"iné"})"},
      {"status_message_number", 409, R"({"statusMessage":7,"message":"iné"})",
       R"(Zorvelo 409: {"statusMessage":7,"message":"iné"})"},
      {"message_not_text", 400, R"({"message":["a"]})", R"(Zorvelo 400: {"message":["a"]})"},
      {"json_string", 400, R"("len text")", R"(Zorvelo 400: "len text")"},
      {"json_list", 400, R"(["a","b"])", R"(Zorvelo 400: ["a","b"])"},
      {"not_json", 502, "Bad Gateway", "Zorvelo 502: Bad Gateway"},
      {"empty_500", 500, "", "Zorvelo 500: "},
      {"blanks_kept", 400, "  medzery  ", "Zorvelo 400:   medzery  "},
      {"html_cut", 500, html, "Zorvelo 500: " + html.substr(0, 200)},
      {"diacritics_cut_by_character", 400, R"({"statusMessage":")" + diacritics + R"("})",
       "Zorvelo 400: " + std::string(unicode::take_chars(diacritics, 200))},
      {"invalid_utf8", 400, "zl\xff" "e", "Zorvelo 400: zl\xEF\xBF\xBD" "e"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(zorvelo_http_error(answer(c.status, c.body)).display(), c.text);
  }
  // The expected text of the diacritics row is itself built with take_chars, so this checks that
  // the helper really yields 200 characters.
  EXPECT_EQ(unicode::char_count(std::string(unicode::take_chars(diacritics, 200))), 200u);

  // The body stops in the middle of its JSON. With the flag set nothing of it is quoted, whereas
  // the "not_json" row shows such text as it came.
  HttpResponse too_long = answer(500, "{\"statusMessage\":\"x\"");
  too_long.body_too_large = true;
  EXPECT_EQ(zorvelo_http_error(too_long).display(), "Zorvelo 500: ");
  // No answer arrived, so there is no status to show and the transport's own message follows the
  // prefix.
  EXPECT_EQ(zorvelo_http_error(HttpFailure{"Couldn't connect to server"}).display(),
            "Zorvelo nedostupné: Couldn't connect to server");
}

TEST(ZorveloRecords, StrictReading) {
  // Unknown keys are skipped, and firmy or a firm's nazov may be absent, but a nazov that is null
  // is refused. Columns count from 1 and point at the end of the offending part: in
  // "duplicate_key" column 26 is the closing quote of the second "id", and in "missing_instancia"
  // column 48 is the last brace. The refused id is one above the largest i64.
  struct Case {
    const char* name;
    std::string body;
    std::string failure;  // empty: reads
  } cases[] = {
      {"full", R"({"pouzivatel":{"id":1,"meno":"J","email":"j@x"},"instancia":{"url":"u","nazov":"n","verzia":"v"},
                   "firmy":[{"id":7},{"id":8,"nazov":"Acme","x":1}],"navyse":{"a":[1,2]}})",
       ""},
      {"no_firmy", R"({"pouzivatel":{"id":1,"meno":"J","email":"j@x"},"instancia":{"url":"u","nazov":"n","verzia":"v"}})", ""},
      {"firma_null_name", R"({"pouzivatel":{"id":1,"meno":"J","email":"j@x"},"instancia":{"url":"u","nazov":"n","verzia":"v"},"firmy":[{"id":7,"nazov":null}]})",
       "Failed to read JSON: invalid type: null, expected a string at line 1 column 126"},
      {"missing_instancia", R"({"pouzivatel":{"id":1,"meno":"J","email":"j@x"}})",
       "Failed to read JSON: missing field `instancia` at line 1 column 48"},
      {"duplicate_key", R"({"pouzivatel":{"id":1,"id":2,"meno":"J","email":"j@x"},"instancia":{"url":"u","nazov":"n","verzia":"v"}})",
       "Failed to read JSON: duplicate field `id` at line 1 column 26"},
      {"id_out_of_range", R"({"pouzivatel":{"id":9223372036854775808,"meno":"J","email":"j@x"},"instancia":{"url":"u","nazov":"n","verzia":"v"}})",
       "Failed to read JSON: invalid value: integer `9223372036854775808`, expected i64 at line 1 column 39"},
      {"fractional_id", R"({"pouzivatel":{"id":1.0,"meno":"J","email":"j@x"},"instancia":{"url":"u","nazov":"n","verzia":"v"}})",
       "Failed to read JSON: invalid type: floating point `1.0`, expected i64 at line 1 column 23"},
      {"trailing", R"({"pouzivatel":{"id":1,"meno":"J","email":"j@x"},"instancia":{"url":"u","nazov":"n","verzia":"v"}} x)",
       "Failed to read JSON: trailing characters at line 1 column 99"},
      {"empty", "", "Failed to read JSON: EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = read_zorvelo_answer<ZorveloJa>(answer(200, c.body));
    if (c.failure.empty()) {
      EXPECT_TRUE(r) << r.error();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.failure);
      // The reader returns the bare reason; the prefix naming the server is added only when it is
      // turned into an error for display.
      EXPECT_EQ(zorvelo_answer_error(r.error()).display(), "odpoveď Zorvela: " + c.failure);
    }
  }

  // The front end gets every key in declaration order and no key the server added.
  auto ja = read_zorvelo_answer<ZorveloJa>(answer(200, cases[0].body));
  ASSERT_TRUE(ja);
  // Firm 7 came without a name, so one is filled in before writing out. This relies on the "full"
  // row staying first in the table and on firm 7 staying first in that row.
  ja->firmy[0].nazov.value = "Firma #7";
  EXPECT_EQ(json::to_text(*ja),
            R"({"pouzivatel":{"id":1,"meno":"J","email":"j@x"},"instancia":{"url":"u","nazov":"n","verzia":"v"},)"
            R"("firmy":[{"id":7,"nazov":"Firma #7"},{"id":8,"nazov":"Acme"}]})");

  // The body is a valid empty list, so only the flag can cause the refusal.
  HttpResponse big = answer(200, "[]");
  big.body_too_large = true;
  EXPECT_EQ(read_zorvelo_answer<std::vector<ZorveloPodpis>>(big).error(), "odpoveď servera je dlhšia ako 10 MiB");
}

TEST(ZorveloRecords, AccountDefaults) {
  // The account leaves out auth, farba and skupina, which read as "heslo", an empty text and no
  // value. The security words are not checked here: "TLS" in capitals reads without an error.
  auto u = read_zorvelo_answer<std::vector<ZorveloUcet>>(answer(
      200, R"([{"id":1,"nazov":"","email":"a@x","username":"","heslo":"","imap_host":"i","imap_port":993,
               "imap_security":"TLS","smtp_host":"s","smtp_port":465,"smtp_security":"starttls"}])"));
  ASSERT_TRUE(u) << u.error();
  EXPECT_EQ((*u)[0].auth, "heslo");
  EXPECT_EQ((*u)[0].farba, "");
  EXPECT_FALSE((*u)[0].skupina);
  // 65536 is one more than a 16-bit port can hold; it must be refused and not wrap round to 0.
  auto port = read_zorvelo_answer<std::vector<ZorveloUcet>>(answer(
      200, R"([{"id":1,"nazov":"","email":"a@x","username":"","heslo":"","imap_host":"i","imap_port":65536,
               "imap_security":"tls","smtp_host":"s","smtp_port":465,"smtp_security":"tls"}])"));
  ASSERT_FALSE(port);
  EXPECT_NE(port.error().find("expected u16"), std::string::npos) << port.error();
  // Unlike the optional account fields above, the overview's smtp_host has no default, so leaving
  // it out fails the whole list.
  auto overview = read_zorvelo_answer<std::vector<ZorveloUcetPrehlad>>(
      answer(200, R"([{"id":1,"nazov":"n","email":"a@x","imap_host":"i"}])"));
  ASSERT_FALSE(overview);
  EXPECT_NE(overview.error().find("missing field `smtp_host`"), std::string::npos) << overview.error();
  // A missing count is an error too and is not taken as zero. Only the part naming the field is
  // compared, so the position may change.
  auto counts = read_zorvelo_answer<NahratieVysledok>(answer(200, R"({"nove":2,"upravene":1})"));
  ASSERT_FALSE(counts);
  EXPECT_NE(counts.error().find("missing field `preskocene`"), std::string::npos) << counts.error();
}

TEST(GoogleTokenCache, TextForms) {
  // Fixes the key order url, token, exp and the absence of blanks in the written text.
  EXPECT_EQ(cache_to_json({"https://z.example.org", "ya29.x", 1700000000}),
            R"({"url":"https://z.example.org","token":"ya29.x","exp":1700000000})");
  struct Case {
    const char* name;
    std::string text;
    // Text that cannot be read in full gives no cache at all, never a partly filled one. Reading
    // does not judge the values: an empty token and an exp of -1 come back as they are. A repeated
    // exp is refused and neither value is picked.
    std::optional<GoogleTokenCache> cache;
  } cases[] = {
      {"full", R"({"url":"u","token":"t","exp":5})", GoogleTokenCache{"u", "t", 5}},
      {"other_order_and_keys", R"({"exp":-1,"x":true,"token":"","url":""})", GoogleTokenCache{"", "", -1}},
      {"no_exp", R"({"url":"u","token":"t"})", std::nullopt},
      {"exp_twice", R"({"url":"u","token":"t","exp":5,"exp":6})", std::nullopt},
      {"exp_text", R"({"url":"u","token":"t","exp":"5"})", std::nullopt},
      {"not_json", "token", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cache_from_json(c.text), c.cache);
  }
}

TEST(GoogleToken, EmailEncoding) {
  // Letters, digits and "-", "_", ".", "~" stay as they are; the other characters here are
  // encoded, "@" among them.
  EXPECT_EQ(percent_encode("jana.novak-1_x~y@example.test"), "jana.novak-1_x~y%40example.test");
  // A "+" must be encoded, because form-style decoding would turn a bare one into a blank.
  EXPECT_EQ(percent_encode("a+b@c.sk"), "a%2Bb%40c.sk");
  // Encoding works on UTF-8 bytes with capital hex digits: "ž" is the two bytes C5 BE and gives
  // "%C5%BE". A blank becomes "%20", not "+".
  EXPECT_EQ(percent_encode("ž /?&="), "%C5%BE%20%2F%3F%26%3D");
}

TEST(ZorveloAccounts, AddressMatch) {
  EXPECT_TRUE(same_address_ascii_case("Jana@Example.TEST", "jana@example.test"));
  EXPECT_FALSE(same_address_ascii_case("Ján@example.test", "JÁN@example.test"));  // accented capitals differ
  // The accented letter is the same on both sides here, so only plain letters differ in case and
  // the addresses match.
  EXPECT_TRUE(same_address_ascii_case("Ján@example.test", "JáN@EXAMPLE.test"));
  // Nothing is trimmed: a closing blank makes it a different address.
  EXPECT_FALSE(same_address_ascii_case("jana@example.test", "jana@example.test "));
}

// Ids are made in a tight loop, so many requests can fall within the same moment and must still
// differ and grow.
TEST(ZorveloSignatures, IdsStayUniqueAndGrow) {
  std::set<std::string> seen;
  std::string last;
  for (int i = 0; i < 10000; ++i) {
    std::string id = new_signature_id();
    // insert reports false in second when the id was seen before, so a repeat is caught even if it
    // is not next to its twin.
    EXPECT_TRUE(seen.insert(id).second) << id;
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    if (!last.empty()) {
      // Compares hex numbers as text: a longer one is greater, and equal lengths compare digit by
      // digit. Text order alone would put "100" before "ff", although it is the larger number.
      EXPECT_TRUE(id.size() > last.size() || (id.size() == last.size() && id > last)) << last << " " << id;
    }
    last = id;
  }
}

}  // namespace
}  // namespace pelinar::core
