// The contact import's card rules, one card per case.
#include <gtest/gtest.h>

#include "pelinar/core/vcard_contacts.hpp"

namespace pelinar::core {
namespace {

// END follows the body directly, so each line in the body must bring its own line break.
std::string card(const std::string& body) { return "BEGIN:VCARD\r\nVERSION:3.0\r\n" + body + "END:VCARD\r\n"; }

TEST(VCardContacts, CardRules) {
  struct Case {
    std::string what;
    std::string text;
    // The six texts are UID, name, EMAIL, TEL, ORG and TITLE in that order, empty where the card
    // gives none.
    std::vector<VCardContact> contacts;
  };
  // A card counts only if it has a name or an EMAIL. FN beats N in either order, and N turns
  // "Novák;Ján" into "Ján Novák". Among preferred entries the first EMAIL wins but the last TEL
  // does. ORG is cut at the first semicolon before escapes are undone, so "A\;B;C" leaves "A\".
  // Unfolding drops the line break and one blank, so of the two blanks before "meno" one stays.
  const Case cases[] = {
      {"FN without EMAIL", card("FN:Ján Novák\r\n"), {{"", "Ján Novák", "", "", "", ""}}},
      {"EMAIL without a name", card("EMAIL:a@b.sk\r\n"), {{"", "", "a@b.sk", "", "", ""}}},
      {"only TEL and ORG", card("TEL:0900\r\nORG:Firma\r\n"), {}},
      {"N alone", card("N:Novák;Ján;;;\r\n"), {{"", "Ján Novák", "", "", "", ""}}},
      {"N family only", card("N:Novák\r\n"), {{"", "Novák", "", "", "", ""}}},
      {"FN after N", card("N:Novák;Ján;;;\r\nFN:J. N.\r\n"), {{"", "J. N.", "", "", "", ""}}},
      {"N after FN", card("FN:J. N.\r\nN:Novák;Ján;;;\r\n"), {{"", "J. N.", "", "", "", ""}}},
      {"EMAIL plain, pref, pref", card("EMAIL:1@x.sk\r\nEMAIL;TYPE=PREF:2@x.sk\r\nEMAIL;TYPE=PREF:3@x.sk\r\n"),
       {{"", "", "2@x.sk", "", "", ""}}},
      {"EMAIL pref first", card("EMAIL;PREF=1:1@x.sk\r\nEMAIL:2@x.sk\r\n"), {{"", "", "1@x.sk", "", "", ""}}},
      {"TEL plain, pref, pref", card("FN:T\r\nTEL:1\r\nTEL;TYPE=PREF:2\r\nTEL;type=cell,pref: 3 \r\n"),
       {{"", "T", "", "3", "", ""}}},
      {"TEL first wins", card("FN:T\r\nTEL:1\r\nTEL:2\r\n"), {{"", "T", "", "1", "", ""}}},
      {"ORG units and escapes", card("FN:O\r\nORG:Firma\\, s.r.o.;Predaj;Sever\r\nTITLE:Šéf\\nIT\r\n"),
       {{"", "O", "", "", "Firma, s.r.o.", "Šéf\nIT"}}},
      {"ORG escaped semicolon cuts", card("FN:O\r\nORG:A\\;B;C\r\n"), {{"", "O", "", "", "A\\", ""}}},
      {"FN unescaped", card("FN:Novák\\, Ján\r\n"), {{"", "Novák, Ján", "", "", "", ""}}},
      {"UID as written", card("UID:urn:uuid:1\\,2\r\nFN:U\r\n"), {{"urn:uuid:1\\,2", "U", "", "", "", ""}}},
      {"group prefix ignored", card("FN:G\r\nitem1.EMAIL;type=INTERNET:g@x.sk\r\n"), {{"", "G", "", "", "", ""}}},
      {"lower-case names", "begin:vcard\r\nfn:L\r\nemail:l@x.sk\r\nend:vcard\r\n", {{"", "L", "l@x.sk", "", "", ""}}},
      {"no END", "BEGIN:VCARD\r\nFN:Open\r\n", {}},
      {"next BEGIN drops unfinished", "BEGIN:VCARD\r\nFN:One\r\nBEGIN:VCARD\r\nFN:Two\r\nEND:VCARD\r\n",
       {{"", "Two", "", "", "", ""}}},
      {"folded lines", "BEGIN:VCARD\r\nFN:Dlhé\r\n  meno\r\nEMAIL:a\r\n @b.sk\r\nEND:VCARD\r\n",
       {{"", "Dlhé meno", "a@b.sk", "", "", ""}}},
      {"LF only, lines outside cards", "FN:outside\nBEGIN:VCARD\nFN:In\nEND:VCARD\nFN:after\n", {{"", "In", "", "", "", ""}}},
      {"EMAIL trimmed", card("EMAIL: a@b.sk \r\n"), {{"", "", "a@b.sk", "", "", ""}}},
      {"not a vCard", "<html>nothing</html>", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Compares whole lists, so an extra or missing contact fails as well as a wrong field. EXPECT
    // lets the remaining cases run.
    EXPECT_EQ(read_vcard_contacts(c.text), c.contacts);
  }
}

TEST(VCardContacts, SeveralCardsInOneText) {
  // The middle card has only a UID and a phone number, so it yields no contact and the third card
  // becomes got[1].
  std::string text = card("UID:1\r\nFN:A\r\n") + card("UID:2\r\nTEL:1\r\n") + card("UID:3\r\nEMAIL:c@x.sk\r\n");
  auto got = read_vcard_contacts(text);
  // Must stop the test on a wrong count, because the lines below index into the list.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].uid, "1");
  EXPECT_EQ(got[1].uid, "3");
}

}  // namespace
}  // namespace pelinar::core
