// The settings document's readers and writer: golden output, defaults, and the edge cases of
// every record with their exact error texts, on both inputs (JSON text and parsed value).
#include <gtest/gtest.h>

#include "pelinar/core/profile.hpp"

using namespace pelinar::core;
namespace json = pelinar::core::json;

namespace {

// The writer puts the keys in a fixed order with no blanks, so a new or moved field changes this
// text. "google_kontakty" is false here although an empty "zorvelo" record reads as true: the
// default profile and the record's own defaults are separate sets of values.
const char* const kDefaultDocument =
    R"({"version":1,"zorvelo":{"url":"","nazov":"","pouzivatel":"","sparovane_at":"","firmy":[],"posta":false,)"
    R"("posta_ucty":[],"google_kontakty":false,"pouzivam":false},"dav":[],"account_order":[],"default_account":"",)"
    R"("signatures":[],"rules":[],"appearance":{"theme":"system","density":"comfortable","font_size":14,"skin":"fresh",)"
    R"("threads":true,"swipe_right":"","swipe_left":""},"devices":[],"groups":[],"account_groups":{},)"
    R"("sync":{"days":0,"prilohy":"pri_otvoreni","prilohy_dni":30,"cache_dni":0},)"
    R"("ai":{"enabled":true,"provider":"auto","ollama_model":"","ollama_url":"http://127.0.0.1:11434",)"
    R"("ollama_autostart":true,"suhlas_mimo_zariadenia":false,"styl_z_odoslanych":true},"snoozes":[],)"
    R"("spam":{"pravidla":[],"skore":true,"prah":5},"odpoved_na":{},"updated_at":""})";

// A profile built to show mix-ups: many of its values differ from the defaults, some sit on the
// edge of their range, and some lists hold repeated entries that must survive. The braces fill the
// records by position, so moving a member within its struct changes what these lines mean.
Profile full_profile() {
  Profile p;
  // The largest u32; one more, 4294967296, is refused in the error tables below.
  p.version = 4294967295u;
  // "firmy" runs from a negative number to the largest i64, and 7 stands twice in "posta_ucty"
  // because repeats are kept.
  p.zorvelo = {"https://zorvelo.example", "Firma \"Pelin\"", "jana", "2026-01-02T03:04:05+00:00", {-5, 0, 9223372036854775807},
               true, {7, 7}, true, true};
  // The first nested list is the address books, the second the calendars; both hold records with
  // the same four keys. One name carries a backslash and letters outside ASCII, to take the
  // escaping through a round trip.
  p.dav = {{"dav-1", "Domov", "radicale", "jana", "https://dav.example/card/", "https://dav.example/cal/",
            {{"https://dav.example/card/a/", "Kontakty", true, ""}},
            {{"https://dav.example/cal/b/", "Práca", false, "#ff0000"}, {"https://dav.example/cal/c/", "Ž\\ltá", true, ""}},
            "#00ff00"}};
  // The list keeps its order, so "acc-2" is also written first.
  p.account_order = {"acc-2", "acc-1"};
  p.default_account = "acc-1";
  p.signatures = {{"s1", "Pracovný", "zorvelo:12", "<p>Jana\n</p>", "<p>J</p>", {"acc-1", "acc-1"}}};
  p.rules = {{"r1", "Faktúry", true, "subject", "faktúra\t", "move:Účty"}};
  // 255 is the largest font size a u8 holds; 256 is refused below.
  p.appearance = {"dark", "compact", 255, "classic", false, "archive", "trash"};
  p.devices = {{"dev-1", "Notebook", "linux", "0.20.7", "2026-12-17T08:00:00.5+00:00"}};
  p.groups = {{"g1", "Práca", "#123456"}};
  // Given here with "acc-2" first but written with "acc-1" first, because the map sorts its keys.
  // The order of insertion is lost, unlike in account_order.
  p.account_groups = {{"acc-2", "g1"}, {"acc-1", "g1"}};
  // The 0 and the 30 are the defaults of the last two fields swapped, so exchanging those fields
  // in the reader or the writer would show.
  p.sync = {14, "automaticky", 0, 30};
  // The four flags are each the opposite of their default, so a flag that fell back to its default
  // would show.
  p.ai = {false, "ollama", "llama3", "http://10.0.0.2:11434", false, true, false};
  p.snoozes = {{"jana@example.test", "<a@b>", "Archív", "Ahoj \x01", "Peter <p@e.test>", "2026-12-18T07:00:00+00:00",
                "2026-12-17T08:00:00.123456+00:00"}};
  p.spam = {{{"sp1", "blok", "spam.test", "", "2026-12-01"}}, false, 20};
  p.odpoved_na = {{"acc-1", "odpovede@example.test"}};
  p.updated_at = "2026-12-17T08:05:09.000000001+00:00";
  return p;
}

// In a raw string the backslashes stand as they are, so "\n" here is the two characters of a JSON
// escape, and a doubled backslash is a single one in the value. Letters outside ASCII are written
// as plain UTF-8, and a slash is not escaped.
const char* const kFullDocument =
    R"({"version":4294967295,"zorvelo":{"url":"https://zorvelo.example","nazov":"Firma \"Pelin\"","pouzivatel":"jana",)"
    R"("sparovane_at":"2026-01-02T03:04:05+00:00","firmy":[-5,0,9223372036854775807],"posta":true,"posta_ucty":[7,7],)"
    R"("google_kontakty":true,"pouzivam":true},"dav":[{"id":"dav-1","name":"Domov","provider":"radicale","username":"jana",)"
    R"("carddav_url":"https://dav.example/card/","caldav_url":"https://dav.example/cal/",)"
    R"("addressbooks":[{"href":"https://dav.example/card/a/","name":"Kontakty","enabled":true,"color":""}],)"
    R"("calendars":[{"href":"https://dav.example/cal/b/","name":"Práca","enabled":false,"color":"#ff0000"},)"
    R"({"href":"https://dav.example/cal/c/","name":"Ž\\ltá","enabled":true,"color":""}],"color":"#00ff00"}],)"
    R"("account_order":["acc-2","acc-1"],"default_account":"acc-1","signatures":[{"id":"s1","name":"Pracovný",)"
    R"("source":"zorvelo:12","html":"<p>Jana\n</p>","mobile_html":"<p>J</p>","default_for":["acc-1","acc-1"]}],)"
    R"("rules":[{"id":"r1","name":"Faktúry","enabled":true,"field":"subject","contains":"faktúra\t","action":"move:Účty"}],)"
    R"("appearance":{"theme":"dark","density":"compact","font_size":255,"skin":"classic","threads":false,)"
    R"("swipe_right":"archive","swipe_left":"trash"},"devices":[{"id":"dev-1","name":"Notebook","platform":"linux",)"
    R"("app_version":"0.20.7","last_sync":"2026-12-17T08:00:00.5+00:00"}],"groups":[{"id":"g1","name":"Práca","color":"#123456"}],)"
    R"("account_groups":{"acc-1":"g1","acc-2":"g1"},"sync":{"days":14,"prilohy":"automaticky","prilohy_dni":0,"cache_dni":30},)"
    R"("ai":{"enabled":false,"provider":"ollama","ollama_model":"llama3","ollama_url":"http://10.0.0.2:11434",)"
    R"("ollama_autostart":false,"suhlas_mimo_zariadenia":true,"styl_z_odoslanych":false},)"
    R"("snoozes":[{"account":"jana@example.test","message_id":"<a@b>","folder":"Archív","subject":"Ahoj \u0001",)"
    R"("from":"Peter <p@e.test>","until":"2026-12-18T07:00:00+00:00","created_at":"2026-12-17T08:00:00.123456+00:00"}],)"
    R"("spam":{"pravidla":[{"id":"sp1","druh":"blok","hodnota":"spam.test","ucet":"","vytvorene":"2026-12-01"}],)"
    R"("skore":false,"prah":20},"odpoved_na":{"acc-1":"odpovede@example.test"},)"
    R"("updated_at":"2026-12-17T08:05:09.000000001+00:00"})";

TEST(ProfileWriter, DefaultDocumentIsByteExact) { EXPECT_EQ(profile_to_json(default_profile()), kDefaultDocument); }

// The writer is checked against fixed text and the readers start from that same text, so a mistake
// shared by writer and reader cannot cancel out. Both readers must arrive at an equal profile.
TEST(ProfileWriter, FullDocumentIsByteExactAndReadsBack) {
  EXPECT_EQ(profile_to_json(full_profile()), kFullDocument);
  auto text = profile_from_json(kFullDocument);
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(*text, full_profile());
  // This reader's error is a plain string, not an object with a position, hence error() without
  // message().
  auto value = profile_from_ipc(*json::parse(kFullDocument));
  ASSERT_TRUE(value) << value.error();
  EXPECT_EQ(*value, full_profile());
}

TEST(ProfileWriter, EscapesLikeTheStoredDocuments) {
  Profile p;
  // The string holds characters with a short escape, two control characters without one, then DEL,
  // a slash, "é" and a byte that is not UTF-8. DEL, the slash and "é" pass unchanged, and the bad
  // byte becomes U+FFFD, the bytes EF BF BD.
  p.default_account = "q\" b\\ \b\f\n\r\t \x01\x1f\x7f / é \xff";
  std::string text = profile_to_json(p);
  // The expected text is split into two literals because hexadecimal escapes have no effect in a
  // raw string.
  EXPECT_NE(text.find(R"("default_account":"q\" b\\ \b\f\n\r\t \u0001\u001f)"
                      "\x7f / é \xEF\xBF\xBD\""),
            std::string::npos)
      << text;
}

// A missing "appearance" or "zorvelo" leaves a blank record with its flags off, while a missing
// "sync", "ai" or "spam" takes the working defaults of that record. The next test has the same
// records present but empty, with a different outcome.
TEST(ProfileReader, OnlyVersionTakesMissingKeyDefaults) {
  auto p = profile_from_json(R"({"version":3})");
  ASSERT_TRUE(p) << p.error().message();
  Profile expected;
  expected.version = 3;
  EXPECT_EQ(*p, expected);
  // This is not equal to Appearance{}, whose threads is true: the member of a fresh Profile starts
  // out blank.
  EXPECT_EQ(p->appearance, (Appearance{"", "", 0, "", false, "", ""}));
  EXPECT_FALSE(p->zorvelo.google_kontakty);
  EXPECT_FALSE(p->zorvelo.posta);
  EXPECT_FALSE(p->zorvelo.pouzivam);
  EXPECT_EQ(p->sync, default_sync_nastavenie());
  EXPECT_EQ(p->ai, default_ai_nastavenie());
  EXPECT_EQ(p->spam, (SpamNastavenie{{}, true, 5}));
  // 7 characters of scheme, 9 of address, a colon and 5 of port make 22.
  EXPECT_EQ(p->ai.ollama_url.size(), 22u);
}

// A record that is present takes the default of each field it lacks, so google_kontakty and
// threads are true here, but false when the whole record is missing.
TEST(ProfileReader, EmptyRecordsTakeTheirOwnDefaults) {
  // A record may be written as an array of its fields in order. An empty array then leaves each
  // field missing, just like an empty object.
  for (const char* text : {R"({"version":1,"zorvelo":{},"appearance":{},"sync":{},"ai":{},"spam":{}})",
                           R"({"version":1,"zorvelo":[],"appearance":[],"sync":[],"ai":[],"spam":[]})"}) {
    auto p = profile_from_json(text);
    ASSERT_TRUE(p) << p.error().message();
    EXPECT_EQ(p->zorvelo, ZorveloNastavenie{}) << text;
    EXPECT_TRUE(p->zorvelo.google_kontakty);
    EXPECT_EQ(p->appearance, Appearance{}) << text;
    EXPECT_TRUE(p->appearance.threads);
    EXPECT_EQ(p->sync, (SyncNastavenie{0, "pri_otvoreni", 30, 0}));
    EXPECT_EQ(p->ai, (AiNastavenie{true, "auto", "", "http://127.0.0.1:11434", true, false, true}));
    EXPECT_EQ(p->spam, (SpamNastavenie{{}, true, 5}));
  }
}

// Records read from their shortest accepted forms take the defaults of their tables.
TEST(ProfileReader, RecordDefaultsForMissingKeys) {
  // An object may leave out an optional field anywhere, an array just at its end, since position
  // alone tells its fields apart. So a signature array needs four items to reach "html", though
  // "source" before it is optional, and a snooze array needs six to reach "until".
  auto p = profile_from_json(R"({"version":1,
    "dav":[{"id":"d","name":"n","provider":"p","username":"u","carddav_url":"c","caldav_url":"k",
            "addressbooks":[{"href":"h","name":"a"}],"password":"tajné"}, ["1","2","3","4","5","6"]],
    "signatures":[{"id":"s","name":"n","html":"<p>"}, ["i","n","src","h"]],
    "rules":[["r","n",true,"from","x","flag"]],
    "appearance":{"threads":false},
    "devices":[{"id":"dev"}, ["dev2"]],
    "groups":[{"id":"g","name":"G"}, ["g2","G2"]],
    "sync":[14],
    "ai":[false,"ollama"],
    "snoozes":[{"account":"a","message_id":"m","until":"u"}, ["a","m","f","s","o","u"]],
    "spam":{"pravidla":[["i","slovo","výhra"]]}})");
  ASSERT_TRUE(p) << p.error().message();
  // A collection is enabled unless it says otherwise. The unknown key "password" is dropped
  // without an error.
  EXPECT_EQ(p->dav[0], (DavAccount{"d", "n", "p", "u", "c", "k", {{"h", "a", true, ""}}, {}, ""}));
  EXPECT_EQ(p->dav[1], (DavAccount{"1", "2", "3", "4", "5", "6", {}, {}, ""}));
  EXPECT_EQ(p->signatures[0], (Signature{"s", "n", "", "<p>", "", {}}));
  EXPECT_EQ(p->signatures[1], (Signature{"i", "n", "src", "h", "", {}}));
  // As an array a rule needs all six items, because the last one is required.
  EXPECT_EQ(p->rules[0], (Rule{"r", "n", true, "from", "x", "flag"}));
  // One present key does not bring in the look of the default document: the theme stays empty and
  // the font size 0, not "system" and 14.
  EXPECT_EQ(p->appearance, (Appearance{"", "", 0, "", false, "", ""}));
  EXPECT_EQ(p->devices[0], (DeviceInfo{"dev", "", "", "", ""}));
  EXPECT_EQ(p->devices[1], (DeviceInfo{"dev2", "", "", "", ""}));
  EXPECT_EQ(p->groups[0], (Group{"g", "G", ""}));
  EXPECT_EQ(p->groups[1], (Group{"g2", "G2", ""}));
  // The single item is "days"; the other three fields keep their defaults.
  EXPECT_EQ(p->sync, (SyncNastavenie{14, "pri_otvoreni", 30, 0}));
  EXPECT_EQ(p->ai, (AiNastavenie{false, "ollama", "", "http://127.0.0.1:11434", true, false, true}));
  // Account, message id and "until" are required; the other four fields default to empty text.
  EXPECT_EQ(p->snoozes[0], (Snooze{"a", "m", "", "", "", "u", ""}));
  EXPECT_EQ(p->snoozes[1], (Snooze{"a", "m", "f", "s", "o", "u", ""}));
  EXPECT_EQ(p->spam, (SpamNastavenie{{{"i", "slovo", "výhra", "", ""}}, true, 5}));
  // the skipped "password" is nowhere in the next written text
  EXPECT_EQ(profile_to_json(*p).find("tajn"), std::string::npos);
}

// An empty string counts as given, so it is not replaced by "pri_otvoreni" or the local address.
// In a map a repeated key is allowed and the last value stands, so "a" ends as "y"; a repeated
// field of a record is an error instead.
TEST(ProfileReader, EmptyValuesAreValuesNotDefaults) {
  auto p = profile_from_json(
      R"({"version":1,"default_account":"","updated_at":"","sync":{"prilohy":""},"ai":{"ollama_url":""},)"
      R"("dav":[],"rules":[],"snoozes":[],"account_groups":{"a":"x","a":"y","b":""}})");
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(p->sync.prilohy, "");
  EXPECT_EQ(p->ai.ollama_url, "");
  EXPECT_EQ(p->account_groups, (std::map<std::string, std::string>{{"a", "y"}, {"b", ""}}));
}

TEST(ProfileReader, ArrayFormOfTheDocument) {
  auto one = profile_from_json("[1]");
  ASSERT_TRUE(one);
  Profile expected;
  expected.version = 1;
  EXPECT_EQ(*one, expected);
  // These are the 17 fields in order. The second item is an empty "zorvelo" object, which is why
  // google_kontakty is true below; with "[1]" the record was missing and the flag stayed false.
  auto all = profile_from_json(R"([2,{},[],["a"],"a",[],[],{},[],[],{"x":"y"},{},{},[],{},{},"t"])");
  ASSERT_TRUE(all) << all.error().message();
  EXPECT_EQ(all->account_order, std::vector<std::string>{"a"});
  EXPECT_EQ(all->updated_at, "t");
  EXPECT_TRUE(all->zorvelo.google_kontakty);
}

TEST(ProfileReader, BlanksAroundTheDocument) {
  // Space, tab, carriage return and line feed are accepted before the document, and blanks may
  // also stand around the colon and after the last brace.
  EXPECT_TRUE(profile_from_json(" \t\r\n{ \"version\" : 1 }\n\n "));
}

// One input and the whole error text it must give. The tables of both readers use this type; in
// those of the text reader the error ends with a line and a column.
struct ErrorCase {
  const char* text;
  const char* error;
};

class ProfileTextErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ProfileTextErrors, ExactText) {
  auto p = profile_from_json(GetParam().text);
  // Stops here if the read succeeded, as there would be no error to compare below.
  ASSERT_FALSE(p) << GetParam().text;
  EXPECT_EQ(p.error().message(), GetParam().error) << GetParam().text;
  // the same text through the store's error conversion
  EXPECT_EQ(json::to_core_error(p.error()).display(), std::string("JSON: ") + GetParam().error);
}

// The prefix is 13 characters long, so a column in the rows that use it is 13 plus the place in
// the rest of the text. It is a macro because literals are joined when they stand side by side in
// the source, which a constant could not do.
#define V1 R"({"version":1,)"

// A wrong scalar is reported at its end, so 1.5 starting in column 12 gives 14; a wrong array or
// object is reported before its bracket, so [] in the same place gives 11. A missing field is
// known at the closing brace, a repeated one once its second key is read. Numbers with a point or
// an exponent, and -0, count as floating point even when whole, and an integer field refuses them.
// Columns start again after a line feed, as the last row shows.
INSTANTIATE_TEST_SUITE_P(
    Document, ProfileTextErrors,
    ::testing::Values(
        ErrorCase{"", "EOF while parsing a value at line 1 column 0"},
        ErrorCase{"{}", "missing field `version` at line 1 column 2"},
        ErrorCase{"{\n  \"dav\": []\n}", "missing field `version` at line 3 column 1"},
        ErrorCase{"[]", "invalid length 0, expected struct Profile with 17 elements at line 1 column 2"},
        ErrorCase{R"([1,{},[],[],"",[],[],{},[],[],{},{},{},[],{},{},"",0])", "trailing characters at line 1 column 52"},
        ErrorCase{R"([1,{},[],[],"",[],[],{},[],[],{},{},{},[],{},{},"",])", "trailing comma at line 1 column 52"},
        ErrorCase{"5", "invalid type: integer `5`, expected struct Profile at line 1 column 1"},
        ErrorCase{"null", "invalid type: null, expected struct Profile at line 1 column 4"},
        ErrorCase{R"("x")", "invalid type: string \"x\", expected struct Profile at line 1 column 3"},
        ErrorCase{R"({"version":1,"version":2})", "duplicate field `version` at line 1 column 22"},
        ErrorCase{R"({"version":1, "updated_at":"", "updated_at" :"x"})", "duplicate field `updated_at` at line 1 column 44"},
        ErrorCase{R"({"version":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 13"},
        ErrorCase{R"({"version":1.5})", "invalid type: floating point `1.5`, expected u32 at line 1 column 14"},
        ErrorCase{R"({"version":1.0})", "invalid type: floating point `1.0`, expected u32 at line 1 column 14"},
        ErrorCase{R"({"version":1e1})", "invalid type: floating point `10.0`, expected u32 at line 1 column 14"},
        ErrorCase{R"({"version":-0})", "invalid type: floating point `-0.0`, expected u32 at line 1 column 13"},
        ErrorCase{R"({"version":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 21"},
        ErrorCase{R"({"version":"1"})", "invalid type: string \"1\", expected u32 at line 1 column 14"},
        ErrorCase{R"({"version":[]})", "invalid type: sequence, expected u32 at line 1 column 11"},
        ErrorCase{R"({"version":1} x)", "trailing characters at line 1 column 15"},
        ErrorCase{V1 R"("default_account":null})", "invalid type: null, expected a string at line 1 column 35"},
        ErrorCase{V1 R"("updated_at":null})", "invalid type: null, expected a string at line 1 column 30"},
        ErrorCase{V1 R"("extra":[1,})", "expected value at line 1 column 25"},
        ErrorCase{V1 R"("extra":{"a" 1}})", "expected `:` at line 1 column 27"},
        ErrorCase{V1 R"("account_order":[1]})", "invalid type: integer `1`, expected a string at line 1 column 31"},
        ErrorCase{V1 R"("account_groups":[]})", "invalid type: sequence, expected a map at line 1 column 30"},
        ErrorCase{V1 R"("account_groups":{"a":1}})", "invalid type: integer `1`, expected a string at line 1 column 36"},
        ErrorCase{V1 R"("odpoved_na":{"a":null}})", "invalid type: null, expected a string at line 1 column 35"},
        ErrorCase{"{\"version\":1,\n\"default_account\":\"\xff\"}", "invalid unicode code point at line 2 column 20"}));

// A record may be {} or [] but not null. Types are checked as the items are read, so the array
// that starts with 0 fails there, in column 25, before its excess length matters; a tenth item
// after nine good ones gives "trailing characters". 9223372036854775808 is one above the largest
// i64. A flag takes true or false, not 1.
INSTANTIATE_TEST_SUITE_P(
    Zorvelo, ProfileTextErrors,
    ::testing::Values(
        ErrorCase{V1 R"("zorvelo":null})", "invalid type: null, expected struct ZorveloNastavenie at line 1 column 27"},
        ErrorCase{V1 R"("zorvelo":{"url":"a","url":"b"}})", "duplicate field `url` at line 1 column 39"},
        ErrorCase{V1 R"("zorvelo":[0,1,2,3,4,5,6,7,8,9]})", "invalid type: integer `0`, expected a string at line 1 column 25"},
        ErrorCase{V1 R"("zorvelo":["","","","",[],false,[],true,false,1]})", "trailing characters at line 1 column 60"},
        ErrorCase{V1 R"("zorvelo":{"firmy":[1.0]}})", "invalid type: floating point `1.0`, expected i64 at line 1 column 36"},
        ErrorCase{V1 R"("zorvelo":{"firmy":["1"]}})", "invalid type: string \"1\", expected i64 at line 1 column 36"},
        ErrorCase{V1 R"("zorvelo":{"firmy":[9223372036854775808]}})",
                  "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 52"},
        ErrorCase{V1 R"("zorvelo":{"posta":1}})", "invalid type: integer `1`, expected a boolean at line 1 column 33"}));

// The number in "invalid length" is not the count of items but the position, from zero, of the
// first required item that is missing. The signature ["a","b"] gives 3: item 2, "source", has a
// default, item 3, "html", has none. Of several missing fields the first in the record's order is
// named, as with "name" where "username" is missing too. A repeated field is found during reading,
// so the doubled "enabled" is reported ahead of the missing "name".
INSTANTIATE_TEST_SUITE_P(
    DavAndSignatures, ProfileTextErrors,
    ::testing::Values(
        ErrorCase{V1 R"("dav":null})", "invalid type: null, expected a sequence at line 1 column 23"},
        ErrorCase{V1 R"("dav":{}})", "invalid type: map, expected a sequence at line 1 column 19"},
        ErrorCase{V1 R"("dav":[5]})", "invalid type: integer `5`, expected struct DavAccount at line 1 column 21"},
        ErrorCase{V1 R"("dav":[{"id":"","name":"","provider":"","username":"","carddav_url":""}]})",
                  "missing field `caldav_url` at line 1 column 84"},
        ErrorCase{V1 R"("dav":[{"id":"","provider":"","carddav_url":"","caldav_url":""}]})",
                  "missing field `name` at line 1 column 76"},
        ErrorCase{V1 R"("dav":[["1","2","3","4","5"]]})",
                  "invalid length 5, expected struct DavAccount with 9 elements at line 1 column 41"},
        ErrorCase{V1 R"("dav":[["1","2","3","4","5","6",[],[],"","x"]]})", "trailing characters at line 1 column 55"},
        ErrorCase{V1 R"("dav":[["1","2","3","4","5","6",null]]})",
                  "invalid type: null, expected a sequence at line 1 column 49"},
        ErrorCase{V1 R"("dav":[["1","2","3","4","5","6",[["h"]]]]})",
                  "invalid length 1, expected struct Collection with 4 elements at line 1 column 51"},
        ErrorCase{V1 R"("dav":[["1","2","3","4","5","6",[{"href":"h","name":"n","enabled":null}]]]})",
                  "invalid type: null, expected a boolean at line 1 column 83"},
        ErrorCase{V1 R"("dav":[["1","2","3","4","5","6",[{"href":"h","name":"n","enabled":0}]]]})",
                  "invalid type: integer `0`, expected a boolean at line 1 column 80"},
        ErrorCase{V1 R"("dav":[["1","2","3","4","5","6",[],[{"href":"h","name":"n","enabled":"false"}]]]})",
                  "invalid type: string \"false\", expected a boolean at line 1 column 89"},
        ErrorCase{V1 R"("dav":[["1","2","3","4","5","6",[{"href":"h","enabled":true,"enabled":false}]]]})",
                  "duplicate field `enabled` at line 1 column 82"},
        ErrorCase{V1 R"("signatures":[["a","b"]]})",
                  "invalid length 3, expected struct Signature with 6 elements at line 1 column 36"},
        ErrorCase{V1 R"("signatures":[["a","b","c"]]})",
                  "invalid length 3, expected struct Signature with 6 elements at line 1 column 40"},
        ErrorCase{V1 R"("signatures":[["a"]]})",
                  "invalid length 1, expected struct Signature with 6 elements at line 1 column 32"},
        ErrorCase{V1 R"("signatures":[{"id":"a","name":"b"}]})", "missing field `html` at line 1 column 48"},
        ErrorCase{V1 R"("signatures":[{"id":"a","name":"b","html":"","default_for":[null]}]})",
                  "invalid type: null, expected a string at line 1 column 77"}));

// An integer out of range is an "invalid value", anything that is not an integer an "invalid
// type": 256 and -1 against 14.0, -0 and null. A wrong type ends the reading at once, so
// "enabled":"true" is reported although later fields are missing. A seventh item and a comma with
// nothing behind it stop in the same column 49 but with different texts. A field given twice fails
// even when both values are the same.
INSTANTIATE_TEST_SUITE_P(
    RulesAppearanceDevicesGroups, ProfileTextErrors,
    ::testing::Values(
        ErrorCase{V1 R"("rules":null})", "invalid type: null, expected a sequence at line 1 column 25"},
        ErrorCase{V1 R"("rules":[{"id":"","name":"","field":"","contains":"","action":""}]})",
                  "missing field `enabled` at line 1 column 78"},
        ErrorCase{V1 R"("rules":[{"id":"","enabled":true,"field":"","contains":""}]})",
                  "missing field `name` at line 1 column 71"},
        ErrorCase{V1 R"("rules":[{"id":"","name":"","enabled":"true"}]})",
                  "invalid type: string \"true\", expected a boolean at line 1 column 57"},
        ErrorCase{V1 R"("rules":[["a","b",true,"f","c"]]})",
                  "invalid length 5, expected struct Rule with 6 elements at line 1 column 44"},
        ErrorCase{V1 R"("rules":[[]]})", "invalid length 0, expected struct Rule with 6 elements at line 1 column 24"},
        ErrorCase{V1 R"("rules":[["a","b",true,"f","c","x","y"]]})", "trailing characters at line 1 column 49"},
        ErrorCase{V1 R"("rules":[["a","b",true,"f","c","x",]]})", "trailing comma at line 1 column 49"},
        ErrorCase{V1 R"("appearance":null})", "invalid type: null, expected struct Appearance at line 1 column 30"},
        ErrorCase{V1 R"("appearance":["","",0,"",true,"","",""]})", "trailing characters at line 1 column 50"},
        ErrorCase{V1 R"("appearance":{"font_size":256}})", "invalid value: integer `256`, expected u8 at line 1 column 42"},
        ErrorCase{V1 R"("appearance":{"font_size":-1}})", "invalid value: integer `-1`, expected u8 at line 1 column 41"},
        ErrorCase{V1 R"("appearance":{"font_size":14.0}})",
                  "invalid type: floating point `14.0`, expected u8 at line 1 column 43"},
        ErrorCase{V1 R"("appearance":{"font_size":14.5}})",
                  "invalid type: floating point `14.5`, expected u8 at line 1 column 43"},
        ErrorCase{V1 R"("appearance":{"font_size":1e1}})",
                  "invalid type: floating point `10.0`, expected u8 at line 1 column 42"},
        ErrorCase{V1 R"("appearance":{"font_size":-0}})",
                  "invalid type: floating point `-0.0`, expected u8 at line 1 column 41"},
        ErrorCase{V1 R"("appearance":{"font_size":"14"}})",
                  "invalid type: string \"14\", expected u8 at line 1 column 43"},
        ErrorCase{V1 R"("appearance":{"font_size":null}})", "invalid type: null, expected u8 at line 1 column 43"},
        ErrorCase{V1 R"("appearance":{"threads":true,"threads":true}})", "duplicate field `threads` at line 1 column 51"},
        ErrorCase{V1 R"("devices":[{}]})", "missing field `id` at line 1 column 26"},
        ErrorCase{V1 R"("devices":[[]]})",
                  "invalid length 0, expected struct DeviceInfo with 5 elements at line 1 column 26"},
        ErrorCase{V1 R"("groups":[{"id":"g"}]})", "missing field `name` at line 1 column 33"},
        ErrorCase{V1 R"("groups":[["g"]]})", "invalid length 1, expected struct Group with 3 elements at line 1 column 28"},
        ErrorCase{V1 R"("groups":[{"id":"g","name":"a","name":"b"}]})", "duplicate field `name` at line 1 column 50"}));

// A snooze array of two items and one of five both give length 5: items 2 to 4 have defaults, and
// "until", item 5, is the first required one missing. With one item it is "message_id" that is
// missing, so the length is 1. Null is refused for lists, records and numbers alike; a default is
// had by leaving the key out.
INSTANTIATE_TEST_SUITE_P(
    SyncAiSnoozesSpam, ProfileTextErrors,
    ::testing::Values(
        ErrorCase{V1 R"("sync":[0,"",0,0,0]})", "trailing characters at line 1 column 31"},
        ErrorCase{V1 R"("sync":{"days":-1}})", "invalid value: integer `-1`, expected u32 at line 1 column 30"},
        ErrorCase{V1 R"("sync":{"days":4294967296}})",
                  "invalid value: integer `4294967296`, expected u32 at line 1 column 38"},
        ErrorCase{V1 R"("sync":{"days":2.5}})", "invalid type: floating point `2.5`, expected u32 at line 1 column 31"},
        ErrorCase{V1 R"("sync":{"days":"5"}})", "invalid type: string \"5\", expected u32 at line 1 column 31"},
        ErrorCase{V1 R"("sync":{"days":null}})", "invalid type: null, expected u32 at line 1 column 32"},
        ErrorCase{V1 R"("ai":{"enabled":1}})", "invalid type: integer `1`, expected a boolean at line 1 column 30"},
        ErrorCase{V1 R"("ai":null})", "invalid type: null, expected struct AiNastavenie at line 1 column 22"},
        ErrorCase{V1 R"("snoozes":{}})", "invalid type: map, expected a sequence at line 1 column 23"},
        ErrorCase{V1 R"("snoozes":null})", "invalid type: null, expected a sequence at line 1 column 27"},
        ErrorCase{V1 R"("snoozes":[{"account":"a","message_id":"m"}]})", "missing field `until` at line 1 column 56"},
        ErrorCase{V1 R"("snoozes":[{"message_id":"m"}]})", "missing field `account` at line 1 column 42"},
        ErrorCase{V1 R"("snoozes":[["a","m"]]})", "invalid length 5, expected struct Snooze with 7 elements at line 1 column 33"},
        ErrorCase{V1 R"("snoozes":[["a","m","f","s","o"]]})",
                  "invalid length 5, expected struct Snooze with 7 elements at line 1 column 45"},
        ErrorCase{V1 R"("snoozes":[["a"]]})", "invalid length 1, expected struct Snooze with 7 elements at line 1 column 29"},
        ErrorCase{V1 R"("snoozes":[[]]})", "invalid length 0, expected struct Snooze with 7 elements at line 1 column 26"},
        ErrorCase{V1 R"("spam":{"skore":true,"skore":false}})", "duplicate field `skore` at line 1 column 41"},
        ErrorCase{V1 R"("spam":{"pravidla":[["i","d"]]}})",
                  "invalid length 2, expected struct SpamPravidlo with 5 elements at line 1 column 42"},
        ErrorCase{V1 R"("spam":{"prah":5.0}})", "invalid type: floating point `5.0`, expected u32 at line 1 column 31"}));

#undef V1

TEST(ProfileReader, SkippedValuesNeedOnlyBeWellFormed) {
  // unknown keys are skipped with whatever value they hold, also repeated and deeply nested
  std::string deep = std::string(500, '[') + std::string(500, ']');
  auto p = profile_from_json(R"({"extra":{"a":[1,-2.5e999,"\ud800",{"b":null}]},"version":7,"extra":)" + deep +
                             R"(,"spam":{"x":{"y":[]},"prah":9}})");
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(p->version, 7u);
  EXPECT_EQ(p->spam.prah, 9u);
}

// ------------------------------------------------------------------ the command argument
class ProfileValueErrors : public ::testing::TestWithParam<ErrorCase> {};

// The text is parsed before the reader sees it, so each input has to be valid JSON, and syntax
// errors have no place in this table.
TEST_P(ProfileValueErrors, ExactText) {
  auto v = json::parse(GetParam().text);
  ASSERT_TRUE(v) << GetParam().text;
  auto p = profile_from_ipc(*v);
  ASSERT_FALSE(p) << GetParam().text;
  EXPECT_EQ(p.error(), GetParam().error) << GetParam().text;
}

// An array that is too long is counted whole here: 18 items for 17 fields give "invalid length
// 18", where the text reader stops at the extra item with "trailing characters". One that is too
// short still gives the position of the first missing required item. Item types are checked before
// the count, so ten numbers for "zorvelo" fail on the 0. -0 stays a floating point number through
// the parsing.
INSTANTIATE_TEST_SUITE_P(
    Table, ProfileValueErrors,
    ::testing::Values(
        ErrorCase{"{}", "missing field `version`"}, ErrorCase{"null", "invalid type: null, expected struct Profile"},
        ErrorCase{"\"x\"", "invalid type: string \"x\", expected struct Profile"},
        ErrorCase{"[]", "invalid length 0, expected struct Profile with 17 elements"},
        ErrorCase{R"([1,{},[],[],"",[],[],{},[],[],{},{},{},[],{},{},"",0])",
                  "invalid length 18, expected fewer elements in array"},
        ErrorCase{R"({"version":3,"default_account":null})", "invalid type: null, expected a string"},
        ErrorCase{R"({"version":-0})", "invalid type: floating point `-0.0`, expected u32"},
        ErrorCase{R"({"version":4294967296})", "invalid value: integer `4294967296`, expected u32"},
        // keys are examined in byte order: "appearance" before "rules" before "version"
        ErrorCase{R"({"version":"x","rules":5,"appearance":null})", "invalid type: null, expected struct Appearance"},
        ErrorCase{R"({"version":1,"rules":[["a","b",true,"f","c","x","y"]]})",
                  "invalid length 7, expected fewer elements in array"},
        ErrorCase{R"({"version":1,"zorvelo":[0,1,2,3,4,5,6,7,8,9]})", "invalid type: integer `0`, expected a string"},
        ErrorCase{R"({"version":1,"zorvelo":["","","","",[],false,[],true,false,1]})",
                  "invalid length 10, expected fewer elements in array"},
        ErrorCase{R"({"version":1,"signatures":[["a","b","c"]]})",
                  "invalid length 3, expected struct Signature with 6 elements"},
        ErrorCase{R"({"version":1,"appearance":{"font_size":256}})", "invalid value: integer `256`, expected u8"},
        ErrorCase{R"({"version":1,"snoozes":[{"message_id":"m","until":"u"}]})", "missing field `account`"},
        ErrorCase{R"({"version":1,"account_groups":{"a":1}})", "invalid type: integer `1`, expected a string"}));

// The document holds two faults. The text reader meets "rules" first; the value reader goes
// through the keys in byte order and meets "appearance" first. The member what holds the message
// without the position that message() adds.
TEST(ProfileValueReader, TextOrderAndValueOrderNameDifferentFaults) {
  const char* text = R"({"version":1,"rules":5,"appearance":null})";
  EXPECT_EQ(profile_from_json(text).error().what, "invalid type: integer `5`, expected a sequence");
  EXPECT_EQ(profile_from_ipc(*json::parse(text)).error(), "invalid type: null, expected struct Appearance");
}

// The array forms of the document and of a record work on parsed values too. As with the text
// reader, a record that is present but empty turns threads and google_kontakty on, and an unknown
// key is skipped.
TEST(ProfileValueReader, ArrayFormAndDefaults) {
  auto p = profile_from_ipc(*json::parse("[3]"));
  ASSERT_TRUE(p);
  Profile expected;
  expected.version = 3;
  EXPECT_EQ(*p, expected);
  auto q = profile_from_ipc(*json::parse(R"({"version":1,"appearance":{},"zorvelo":[],"extra":[1]})"));
  ASSERT_TRUE(q);
  EXPECT_TRUE(q->appearance.threads);
  EXPECT_TRUE(q->zorvelo.google_kontakty);
}

// ------------------------------------------------------------------ time stamps
TEST(ProfileStamp, Rfc3339Forms) {
  using namespace std::chrono;
  sys_days day = 2026y / December / 17;
  // Built from calendar parts, so the expected texts can be read off it: 8 h 5 min 9 s after
  // midnight UTC.
  auto base = system_clock::time_point(day) + 8h + 5min + 9s;
  struct Case {
    // Added to the whole second of base. A literal such as 1ns converts without a cast because the
    // clock's tick is at least that fine; with a coarser clock the table would not compile.
    system_clock::duration extra;
    const char* text;
  } cases[] = {
      {0ns, "2026-12-17T08:05:09+00:00"},
      {123ms, "2026-12-17T08:05:09.123+00:00"},
      {100ms, "2026-12-17T08:05:09.100+00:00"},
      {123456us, "2026-12-17T08:05:09.123456+00:00"},
      {1000us, "2026-12-17T08:05:09.001+00:00"},
      {1ns, "2026-12-17T08:05:09.000000001+00:00"},
      {999999999ns, "2026-12-17T08:05:09.999999999+00:00"},
  };
  // The fraction has 0, 3, 6 or 9 digits, the fewest of these that lose nothing: 100 ms gives
  // ".100", 1000 us gives ".001", and 1 ns needs nine.
  for (const auto& c : cases) EXPECT_EQ(rfc3339_utc(base + c.extra), c.text);
  // Half a second before 1970 the time since the epoch is negative, -0.5 s. The seconds have to be
  // rounded down to -1, which gives 23:59:59 and a fraction of .500; rounding towards zero would
  // land on midnight of the next day.
  EXPECT_EQ(rfc3339_utc(system_clock::time_point(sys_days(1969y / December / 31)) + 23h + 59min + 59s + 500ms),
            "1969-12-31T23:59:59.500+00:00");
}

}  // namespace
