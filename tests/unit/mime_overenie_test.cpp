// The sender verdict: which results header counts, the result words, the authserv-id, the
// Reply-To and display-name comparisons, the warnings, and the domain helpers.
#include <gtest/gtest.h>

#include "pelinar/core/mime.hpp"
#include "pelinar/core/overenie.hpp"

using namespace pelinar::core;

namespace {

// The three sentences are compared word for word as part of the verdict, so a change of wording in
// the implementation has to be made here too.
const char* kDmarc = "Doména odosielateľa túto správu neoverila (DMARC).";
const char* kSpf = "Správu poslal server, ktorý doména odosielateľa nepovoľuje (SPF).";
const char* kDkim = "Podpis správy nesedí — mohla byť cestou zmenená (DKIM).";

// One row of the verdict table. The braces of `want` fill `Overenie` by position: spf, dkim,
// dmarc, zdroj, reply_to, nezhoda_reply_to, meno_ina_adresa, varovania. Moving a field in that
// struct shifts the meaning of all rows.
struct VerdictCase {
  const char* name;
  // Listed top to bottom as in a message; the order matters because the topmost results header
  // decides.
  std::vector<HeaderField> headers;
  // Name and address are passed in already separated, so a row needs no From header.
  // `FromWholeMessage` covers the way from raw text.
  const char* from_name;
  const char* from_address;
  Overenie want;
};

}  // namespace

// The instantiated cases run as suite `Table/Verdict`, apart from the plain `TEST(Verdict, ...)`
// cases below, which do not use this fixture.
class Verdict : public ::testing::TestWithParam<VerdictCase> {};

// Both sides go through `to_json`, so a mismatch prints readable fields. A field that `to_json`
// left out would go unnoticed here, which is one reason `JsonKeysInOrder` pins the key list.
TEST_P(Verdict, Table) {
  const auto& c = GetParam();
  auto got = overenie_from_headers(c.headers, c.from_name, c.from_address);
  EXPECT_EQ(to_json(got), to_json(c.want)) << c.name;
}

// The warning rules show best in pairs of rows. With dmarc=pass a failed DKIM stays silent, yet a
// failed SPF still gives its sentence; with dmarc=fail the DMARC sentence replaces the SPF one,
// while the DKIM sentence is kept. Only the exact word `fail` warns, so softfail, temperror and
// permerror do not. Received-SPF fills in spf alone and leaves zdroj empty, and only its first
// header counts, even when that one holds no known word. The lambda turns the row name into the
// test name, so names must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, Verdict,
    ::testing::Values(
        VerdictCase{"host_then_results_dmarc_pass_hides_dkim",
                    {{"Authentication-Results", "MX.Posta.Example; spf=pass smtp.mailfrom=a.sk; dkim=fail; dmarc=pass"}},
                    "",
                    "a@a.sk",
                    {"pass", "fail", "pass", "mx.posta.example", "", false, "", {}}},
        VerdictCase{"topmost_results_only",
                    {{"Authentication-Results", "mx.posta.example; spf=pass; dkim=pass; dmarc=pass"},
                     {"Authentication-Results", "podvrh.example; spf=fail; dkim=fail; dmarc=fail"}},
                    "",
                    "a@a.sk",
                    {"pass", "pass", "pass", "mx.posta.example", "", false, "", {}}},
        VerdictCase{"arc_above_results_is_not_used",
                    {{"ARC-Authentication-Results", "i=1; relay.example; dkim=fail; dmarc=fail"},
                     {"Authentication-Results", "mx.posta.example; dkim=pass"}},
                    "",
                    "a@a.sk",
                    {"", "pass", "", "mx.posta.example", "", false, "", {}}},
        VerdictCase{"arc_only_when_no_results",
                    {{"ARC-Authentication-Results", "i=1; Relay.Example; dkim=pass"},
                     {"ARC-Authentication-Results", "i=2; iny.example; dkim=fail"}},
                    "",
                    "a@a.sk",
                    {"", "pass", "", "relay.example", "", false, "", {}}},
        VerdictCase{"arc_instance_tag_alone", {{"ARC-Authentication-Results", " i = 2 ; ; "}}, "", "a@a.sk",
                    {"", "", "", "", "", false, "", {}}},
        VerdictCase{"first_piece_with_equals_names_no_server",
                    {{"Authentication-Results", "spf=pass smtp.mailfrom=a.sk; dkim=none"}},
                    "",
                    "a@a.sk",
                    {"pass", "none", "", "", "", false, "", {}}},
        VerdictCase{"dkim_any_pass_spf_first_word",
                    {{"Authentication-Results", "mx; dkim=fail header.d=x; dkim=pass header.d=y; spf=neutral; spf=pass"}},
                    "",
                    "a@a.sk",
                    {"neutral", "pass", "", "mx", "", false, "", {}}},
        VerdictCase{"received_spf_pass_with_comment",
                    {{"Received-SPF", "  Pass (mx: domain of a.sk designates 1.2.3.4)"}},
                    "",
                    "a@a.sk",
                    {"pass", "", "", "", "", false, "", {}}},
        VerdictCase{"received_spf_not_a_keyword", {{"Received-SPF", "hardfail (zle)"}}, "", "a@a.sk",
                    {"", "", "", "", "", false, "", {}}},
        VerdictCase{"received_spf_only_first",
                    {{"Received-SPF", "bogus;x"}, {"Received-SPF", "pass"}},
                    "",
                    "a@a.sk",
                    {"", "", "", "", "", false, "", {}}},
        VerdictCase{"results_without_spf_fall_back_for_spf_only",
                    {{"Received-SPF", "fail(x)"}, {"Authentication-Results", "mx.example; dkim=pass; dmarc=pass"}},
                    "",
                    "a@a.sk",
                    {"fail", "pass", "pass", "mx.example", "", false, "", {kSpf}}},
        VerdictCase{"dmarc_and_spf_fail_give_one_sentence",
                    {{"Authentication-Results", "mx; spf=fail; dkim=fail; dmarc=fail"}},
                    "",
                    "a@a.sk",
                    {"fail", "fail", "fail", "mx", "", false, "", {kDmarc, kDkim}}},
        VerdictCase{"only_exact_fail_warns",
                    {{"Authentication-Results", "mx; spf=softfail; dkim=temperror; dmarc=permerror"}},
                    "",
                    "a@a.sk",
                    {"softfail", "temperror", "permerror", "mx", "", false, "", {}}},
        VerdictCase{"unknown_words_ignored", {{"Authentication-Results", "mx; spf=bogus; spf=none; dkim=FAIL"}}, "",
                    "a@a.sk", {"none", "fail", "", "mx", "", false, "", {kDkim}}},
        VerdictCase{"reply_to_other_organisation",
                    {{"Reply-To", "Platby <Platby@Iny-Dodavatel.Example>"}},
                    "",
                    "fakturacia@dodavatel.example",
                    {"", "", "", "", "platby@iny-dodavatel.example", true, "",
                     {"Odpoveď by odišla na inú adresu: platby@iny-dodavatel.example"}}},
        VerdictCase{"reply_to_subdomain_same_organisation", {{"Reply-To", "x@mail.firma.co.uk"}}, "", "a@firma.co.uk",
                    {"", "", "", "", "x@mail.firma.co.uk", false, "", {}}},
        VerdictCase{"reply_to_sibling_subdomains", {{"reply-to", "<x@a.firma.sk>"}}, "", "y@b.firma.sk",
                    {"", "", "", "", "x@a.firma.sk", false, "", {}}},
        VerdictCase{"display_name_address_other_organisation", {}, "Banka@Slovenska-Banka.sk", "info@podvod.example",
                    {"", "", "", "", "", false, "banka@slovenska-banka.sk",
                     {"Meno odosielateľa ukazuje adresu banka@slovenska-banka.sk, ale správa prišla z inej domény."}}},
        VerdictCase{"display_name_address_same_organisation", {}, "banka@slovenska-banka.sk", "info@mail.slovenska-banka.sk",
                    {"", "", "", "", "", false, "", {}}},
        VerdictCase{"bare_word_from_fires_nothing", {{"Reply-To", "a@iny.example"}}, "Banka@iny.example", "nikto",
                    {"", "", "", "", "a@iny.example", false, "", {}}},
        VerdictCase{"all_four_warnings_in_order",
                    {{"Authentication-Results", "mx; dmarc=fail; dkim=fail"}, {"Reply-To", "r@iny.example"}},
                    "x@treti.example",
                    "a@a.sk",
                    {"", "fail", "fail", "mx", "r@iny.example", true, "x@treti.example",
                     {kDmarc, kDkim, "Odpoveď by odišla na inú adresu: r@iny.example",
                      "Meno odosielateľa ukazuje adresu x@treti.example, ale správa prišla z inej domény."}}},
        VerdictCase{"header_names_any_case",
                    {{"AUTHENTICATION-RESULTS", "mx; spf=pass"}, {"REPLY-TO", "A@A.SK"}},
                    "",
                    "a@a.sk",
                    {"pass", "", "", "mx", "a@a.sk", false, "", {}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The limit counts characters, not bytes. The address has 150 two-byte letters, then "@", so 49 of
// the 100 "a" still fit: 150 + 1 + 49 = 200 characters, which take 300 + 50 = 350 bytes.
TEST(Verdict, ReplyToCutTo200Characters) {
  std::string local;
  for (int i = 0; i < 150; ++i) local += "ž";  // two bytes each
  auto o = overenie_from_headers({{"Reply-To", local + "@" + std::string(100, 'a') + ".sk"}}, "", "b@b.sk");
  EXPECT_EQ(o.reply_to.size(), 150u * 2 + 50u);
  // Byte 300 is where the two-byte letters end. A cut made in bytes would have stopped inside the
  // local part and lost the "@".
  EXPECT_EQ(o.reply_to.substr(300), "@" + std::string(49, 'a'));
}

// Thirty Received-SPF headers use up the limit, so the results header in place 31 is not looked
// at.
TEST(Verdict, AtMostThirtyVerificationHeaders) {
  std::vector<HeaderField> h;
  for (int i = 0; i < 30; ++i) h.push_back({"Received-SPF", "none"});
  h.push_back({"Authentication-Results", "mx; spf=pass"});
  auto o = overenie_from_headers(h, "", "a@a.sk");
  // An empty zdroj shows that the results header was not used; had it been read, this would be
  // "mx" and spf would be "pass".
  EXPECT_EQ(o.zdroj, "");
  EXPECT_EQ(o.spf, "none");
}

// The value is 4 + 2000 + 8 = 2012 characters long and `spf=pass` starts at offset 2004, past the
// cut. What remains is a server name with no results, so spf stays empty.
TEST(Verdict, HeaderValueCutTo2000Characters) {
  auto o = overenie_from_headers({{"Authentication-Results", "mx; " + std::string(2000, ' ') + "spf=pass"}}, "", "a@a.sk");
  EXPECT_EQ(o.spf, "");
}

// Takes the path the table skips: the From header is split into name and address, the encoded
// Reply-To is decoded and lower-cased, and the upper of the two results headers wins, so dmarc is
// fail in spite of the lower dmarc=pass.
TEST(Verdict, FromWholeMessage) {
  std::string raw =
      "Authentication-Results: mx.posta.example; spf=pass; dkim=pass; dmarc=fail\r\n"
      "Received: from x\r\n"
      "Authentication-Results: mx.posta.example; dmarc=pass\r\n"
      "From: \"ucty@banka.example\" <noreply@podvod.example>\r\n"
      "Reply-To: =?utf-8?q?Podpora?= <Help@Podvod2.Example>\r\n"
      "\r\nbody";
  auto m = verify_sender(raw, 1);
  EXPECT_EQ(m.reply_to, "help@podvod2.example");
  EXPECT_EQ(m.overenie.dmarc, "fail");
  EXPECT_EQ(m.overenie.meno_ina_adresa, "ucty@banka.example");
  EXPECT_TRUE(m.overenie.nezhoda_reply_to);
  // The three are the DMARC sentence, the Reply-To at podvod2.example and the name showing
  // banka.example, while the mail comes from podvod.example. The passing spf and dkim add nothing.
  EXPECT_EQ(m.overenie.varovania.size(), 3u);
}

// A default `Overenie` is enough, because the keys are written even when their values are empty or
// false. Whoever reads the JSON can count on all eight being there.
TEST(Verdict, JsonKeysInOrder) {
  auto j = to_json(Overenie{});
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"spf", "dkim", "dmarc", "zdroj", "reply_to", "nezhoda_reply_to",
                                            "meno_ina_adresa", "varovania"}));
}

// `results` is a whole header value, `method` the lower-case method name, and `want` the accepted
// result words in the order they appear.
struct WordsCase {
  const char* results;
  const char* method;
  std::vector<std::string> want;
};

class AuthWords : public ::testing::TestWithParam<WordsCase> {};

TEST_P(AuthWords, Table) {
  EXPECT_EQ(auth_result_words(GetParam().results, GetParam().method), GetParam().want) << GetParam().results;
}

// The method name has to stand on its own: `xspf`, `dkimspf` and `header.spf` do not count as spf.
// Blanks around the equals sign may be Unicode ones such as U+00A0 and U+2003. The word ends at
// the first digit, so `pass1` reads as pass, and a word that is not a known result, such as `bad`,
// is left out instead of ending the search.
INSTANTIATE_TEST_SUITE_P(
    Table, AuthWords,
    ::testing::Values(WordsCase{"spf=pass", "spf", {"pass"}}, WordsCase{"mx; SPF = Pass (ok)", "spf", {"pass"}},
                      WordsCase{"mx;spf=fail;spf=pass", "spf", {"fail", "pass"}},
                      WordsCase{"mx; xspf=pass; dkimspf=fail", "spf", {}},
                      WordsCase{"mx; header.spf=pass", "spf", {}},
                      WordsCase{"mx;\u00a0spf\u2003=\u00a0pass", "spf", {"pass"}},
                      WordsCase{"mx; dkim=pass1", "dkim", {"pass"}},
                      WordsCase{"mx; dkim=bad; dkim=policy", "dkim", {"policy"}},
                      WordsCase{"mx; dmarc=", "dmarc", {}}));

// Reduces the word list to one result. A message can carry several DKIM signatures, so one pass
// among them is enough; otherwise the first word stands. For spf the first word stands even when a
// pass follows, and no word at all gives an empty string.
TEST(AuthResults, DkimPassesWhenAnyPasses) {
  EXPECT_EQ(auth_results_for_method("mx; dkim=fail; dkim=pass", "dkim"), "pass");
  EXPECT_EQ(auth_results_for_method("mx; dkim=fail; dkim=neutral", "dkim"), "fail");
  EXPECT_EQ(auth_results_for_method("mx; spf=neutral; spf=pass", "spf"), "neutral");
  EXPECT_EQ(auth_results_for_method("mx", "dmarc"), "");
}

// Shared by the two domain suites below: the input text and the domain expected from it.
struct DomainCase {
  const char* in;
  const char* want;
};

class AddressDomain : public ::testing::TestWithParam<DomainCase> {};
TEST_P(AddressDomain, Table) { EXPECT_EQ(address_domain(GetParam().in), GetParam().want) << GetParam().in; }
INSTANTIATE_TEST_SUITE_P(Table, AddressDomain,
                         ::testing::Values(DomainCase{"a@Firma.SK", "firma.sk"},
                                           DomainCase{"  Ján <jan@Mail.Firma.sk>>  ", "mail.firma.sk"},
                                           DomainCase{"\"a@b\" <c@d.sk>", "d.sk"}, DomainCase{"x@y@z.sk", "z.sk"},
                                           DomainCase{"a@ex_am ple!.sk", "example.sk"}, DomainCase{"nikto", ""},
                                           DomainCase{"a@žltý.sk", "lt.sk"}, DomainCase{"", ""}));

class OrgDomain : public ::testing::TestWithParam<DomainCase> {};
TEST_P(OrgDomain, Table) { EXPECT_EQ(organizational_domain(GetParam().in), GetParam().want) << GetParam().in; }
// Two labels are kept as a rule, and three for endings like co.uk, com.au and ac.jp. A second
// label such as `com` or `co` is not enough by itself: `example.com.xyz` gives com.xyz and
// `a.b.co.com` gives co.com. Empty labels are dropped first, so `..a..b..` becomes a.b, and a
// single label is returned as it is.
INSTANTIATE_TEST_SUITE_P(Table, OrgDomain,
                         ::testing::Values(DomainCase{"mail.firma.co.uk", "firma.co.uk"}, DomainCase{"a.b.com.au", "b.com.au"},
                                           DomainCase{"x.example.com", "example.com"},
                                           DomainCase{"example.com.xyz", "com.xyz"}, DomainCase{"firma.sk", "firma.sk"},
                                           DomainCase{"..a..b..", "a.b"}, DomainCase{"sk", "sk"}, DomainCase{"", ""},
                                           DomainCase{"a.b.ac.jp", "b.ac.jp"}, DomainCase{"a.b.co.com", "co.com"}));
