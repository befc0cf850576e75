// The multistatus reader on answers written the way different servers write them: default
// namespace (Radicale), "d:"/"card:" with character references (SabreDAV), "D:" (Cyrus,
// Google), "ns0:" (Xandikos), CDATA, failure propstats, a DTD, broken XML.
#include <gtest/gtest.h>

#include "pelinar/core/dav_multistatus.hpp"

namespace pelinar::core {
namespace {

// The first response has one successful propstat. The second splits its properties by outcome,
// with resourcetype under 200 and displayname under 404, so one response yields both a kept and a
// dropped property.
const std::string kRadicale =
    R"(<?xml version='1.0' encoding='utf-8'?>
<multistatus xmlns="DAV:" xmlns:CR="urn:ietf:params:xml:ns:carddav"><response><href>/test/contacts/a.vcf</href><propstat><prop><CR:address-data>BEGIN:VCARD
FN:Radicale
END:VCARD
</CR:address-data></prop><status>HTTP/1.1 200 OK</status></propstat></response><response><href>/test/contacts/</href><propstat><prop><resourcetype><collection /><CR:addressbook /></resourcetype></prop><status>HTTP/1.1 200 OK</status></propstat><propstat><prop><displayname /></prop><status>HTTP/1.1 404 Not Found</status></propstat></response></multistatus>)";

// The carriage returns are written as references because an XML parser turns a literal CR LF into
// a single LF; only "&#13;" brings the vCard's line ends through.
const std::string kSabre =
    R"(<?xml version="1.0"?>
<d:multistatus xmlns:d="DAV:" xmlns:s="http://sabredav.org/ns" xmlns:card="urn:ietf:params:xml:ns:carddav">
 <d:response>
  <d:href>/remote.php/dav/addressbooks/users/u/contacts/1.vcf</d:href>
  <d:propstat>
   <d:prop>
    <card:address-data>BEGIN:VCARD&#13;
FN:Ján &amp; Jana&#13;
END:VCARD&#13;
</card:address-data>
   </d:prop>
   <d:status>HTTP/1.1 200 OK</d:status>
  </d:propstat>
 </d:response>
</d:multistatus>)";

// Two href elements at different depths: the response's own, and one inside the property, which
// must land in the property's hrefs and not replace the first.
const std::string kCyrus =
    R"(<D:multistatus xmlns:D="DAV:"><D:response><D:href>/dav/principals/user/u/</D:href><D:propstat><D:prop><D:current-user-principal><D:href>/dav/principals/user/u%40x.sk/</D:href></D:current-user-principal></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response></D:multistatus>)";

// Here the status stands before the prop it applies to, so the reader cannot count on having seen
// the properties first.
const std::string kXandikos =
    R"(<ns0:multistatus xmlns:ns0="DAV:" xmlns:ns1="http://apple.com/ns/ical/" xmlns:ns2="urn:ietf:params:xml:ns:caldav"><ns0:response><ns0:href>/u/calendars/work/</ns0:href><ns0:propstat><ns0:status>HTTP/1.1 200 OK</ns0:status><ns0:prop><ns0:displayname>Práca</ns0:displayname><ns0:resourcetype><ns0:collection /><ns2:calendar /></ns0:resourcetype><ns1:calendar-color>#FF2968FF</ns1:calendar-color></ns0:prop></ns0:propstat></ns0:response></ns0:multistatus>)";

TEST(DavMultistatus, DefaultNamespaceAndFailedPropstats) {
  auto r = read_multistatus(kRadicale);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].href, "/test/contacts/a.vcf");
  // Lookup is by namespace and local name, so the prefix a server picked plays no part.
  const DavProperty* data = (*r)[0].find(dav_ns::kCardDav, "address-data");
  ASSERT_NE(data, nullptr);
  // The line feed before the closing tag is trimmed; those between the lines stay.
  EXPECT_EQ(data->text, "BEGIN:VCARD\nFN:Radicale\nEND:VCARD");
  const DavProperty* type = (*r)[1].find(dav_ns::kDav, "resourcetype");
  ASSERT_NE(type, nullptr);
  EXPECT_TRUE(type->has_child(dav_ns::kCardDav, "addressbook"));
  EXPECT_TRUE(type->has_child(dav_ns::kDav, "collection"));
  EXPECT_FALSE(type->has_child(dav_ns::kCalDav, "calendar"));
  EXPECT_EQ((*r)[1].find(dav_ns::kDav, "displayname"), nullptr);  // under 404
}

TEST(DavMultistatus, PrefixesAndReferences) {
  auto values = multistatus_values(kSabre, dav_ns::kCardDav, "address-data");
  ASSERT_EQ(values.size(), 1u);
  // "&amp;" becomes "&" and each "&#13;" a CR. The last CR LF goes with the trimming, although its
  // CR came from a reference.
  EXPECT_EQ(values[0], "BEGIN:VCARD\r\nFN:Ján & Jana\r\nEND:VCARD");

  auto cyrus = read_multistatus(kCyrus);
  ASSERT_TRUE(cyrus);
  const DavProperty* p = cyrus->at(0).find(dav_ns::kDav, "current-user-principal");
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->hrefs.size(), 1u);
  // The href is handed on as sent, with %40 still encoded.
  EXPECT_EQ(p->hrefs[0], "/dav/principals/user/u%40x.sk/");

  auto x = read_multistatus(kXandikos);
  ASSERT_TRUE(x);
  EXPECT_EQ(x->at(0).find(dav_ns::kDav, "displayname")->text, "Práca");
  // The reader keeps all eight digits of the colour; cutting it to #RRGGBB is left to discovery.
  EXPECT_EQ(x->at(0).find(dav_ns::kAppleIcal, "calendar-color")->text, "#FF2968FF");
  EXPECT_TRUE(x->at(0).find(dav_ns::kDav, "resourcetype")->has_child(dav_ns::kCalDav, "calendar"));
}

TEST(DavMultistatus, TextForms) {
  struct Case {
    std::string what;
    std::string inner;
    std::string text;
  };
  // References are resolved in a single pass: "&amp;lt;" gives the text "&lt;" and not "<".
  // Trimming touches the ends only, so the CR inside the numeric case survives, and CDATA joins
  // the plain text after it.
  const Case cases[] = {
      {"blanks trimmed", "  a b \n", "a b"},
      {"entities once", "A &amp;lt; B", "A &lt; B"},
      {"numeric references", "&#x10D;&#237;&#13;x", "čí\rx"},
      {"CDATA", "<![CDATA[<b> & ]]>z", "<b> & z"},
      {"comment dropped", "a<!-- c -->b", "ab"},
      {"empty element", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The wrapper has neither an href nor a status, and the property must be found all the same.
    std::string doc = "<m:multistatus xmlns:m='DAV:'><m:response><m:propstat><m:prop><m:displayname>" + c.inner +
                      "</m:displayname></m:prop></m:propstat></m:response></m:multistatus>";
    auto r = read_multistatus(doc);
    ASSERT_TRUE(r) << doc;
    ASSERT_EQ(r->size(), 1u);
    const DavProperty* p = r->at(0).find(dav_ns::kDav, "displayname");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->text, c.text);
  }
}

TEST(DavMultistatus, UnreadableAnswersGiveNothing) {
  // Both bodies with a DOCTYPE are refused, the second even though its root element is well formed
  // and uses no entity. The HTML body fails because a second root element follows the first.
  const std::string cases[] = {
      "<multistatus xmlns='DAV:'><response><href>/a</href>",  // cut off
      "<!DOCTYPE m [<!ENTITY x 'boom'>]><multistatus xmlns='DAV:'><response><href>&x;</href></response></multistatus>",
      "<?xml version='1.0'?><!-- c --><!DOCTYPE multistatus SYSTEM 'http://example.org/x.dtd'><multistatus xmlns='DAV:'/>",
      "<html><body>Login</body></html><extra/>",
      "",
      "not xml at all",
  };
  for (const auto& body : cases) {
    SCOPED_TRACE(body);
    EXPECT_FALSE(read_multistatus(body));
    // The same failure has two shapes: read_multistatus reports an error, while multistatus_values
    // returns an empty list that looks like an answer without the property.
    EXPECT_TRUE(multistatus_values(body, dav_ns::kDav, "href").empty());
  }
  // Well-formed but no DAV namespace: no responses.
  auto plain = read_multistatus("<multistatus><response><href>/a</href></response></multistatus>");
  // Success with no responses is a different result from the failures above, so callers must
  // handle an empty list as well as an error.
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->empty());
}

TEST(DavMultistatus, PropstatWithoutStatusIsTakenFailuresAreNot) {
  std::string doc =
      "<multistatus xmlns='DAV:'><response><href>/a</href>"
      "<propstat><prop><getetag>1</getetag></prop></propstat>"
      "<propstat><prop><displayname>x</displayname></prop><status>HTTP/1.1 403 Forbidden</status></propstat>"
      "<propstat><prop><getctag>2</getctag></prop><status>HTTP/1.1 207 x</status></propstat>"
      "</response><response><href>/b</href><status>HTTP/1.1 404 Not Found</status></response></multistatus>";
  auto r = read_multistatus(doc);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 2u);
  // A propstat without a status counts as successful.
  EXPECT_NE(r->at(0).find(dav_ns::kDav, "getetag"), nullptr);
  EXPECT_EQ(r->at(0).find(dav_ns::kDav, "displayname"), nullptr);
  // Success is wider than 200: a 207 status is taken too, whatever its reason text.
  EXPECT_NE(r->at(0).find(dav_ns::kDav, "getctag"), nullptr);
  // A failed response is still listed with its href, only without properties, so a caller can tell
  // which address failed.
  EXPECT_TRUE(r->at(1).properties.empty());
  EXPECT_EQ(r->at(1).href, "/b");
}

}  // namespace
}  // namespace pelinar::core
