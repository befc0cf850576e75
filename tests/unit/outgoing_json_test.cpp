// The message to send in its two JSON forms: the command form (a parsed argument) and the stored
// form (outbox text), with the exact reader texts of each, and the writer's bytes.
#include <gtest/gtest.h>

#include "pelinar/core/outgoing.hpp"

using namespace pelinar::core;
namespace json = pelinar::core::json;

namespace {

// Reads a text in both forms: the command form from its parsed value, the stored form from the text.
std::expected<Outgoing, std::string> command_form(std::string_view text) {
  // A text that is not JSON at all gets the prefix "parse: ", so a broken test input cannot be
  // mistaken for a message of the reader itself, which comes back from outgoing_from_ipc
  // unchanged.
  auto v = json::parse(text);
  if (!v) return std::unexpected("parse: " + v.error().message());
  return outgoing_from_ipc(*v);
}
// Flattens the error object to its message, so this function has the same signature as
// command_form. The tests rely on that when they loop over pointers to both. Unlike command_form
// it gets the raw text, which is why its messages can carry a line and a column.
std::expected<Outgoing, std::string> stored_form(std::string_view text) {
  auto r = parse_outgoing(text);
  if (!r) return std::unexpected(r.error().message());
  return *r;
}

// Fills the fields with what is hard to write and read: letters outside ASCII, a comma inside a
// quoted name, quotes, a backslash, a control character, a line feed and an attachment with no
// data. The body text stays empty, so an empty string between filled ones is covered too.
Outgoing sample() {
  Outgoing m;
  m.to = {"Ján Novák <jan@example.sk>", "b@example.test"};
  m.cc = {"\"Doe, John\" <john@example.test>"};
  m.bcc = {"tajny@example.test"};
  m.subject = "Ahoj, čo nové? \"úvodzovky\" \\ a \x01";
  m.html = "<p>Ahoj</p>\n<img src=\"cid:img1.png@pelinar\">";
  m.text = "";
  m.in_reply_to = "<abc@example.test>";
  m.read_receipt = true;
  m.inline_images = {{"img1.png@pelinar", "image/png", "iVBORw0KGgo="}};
  m.attachments = {{"zmluva č.1.pdf", "application/pdf", "JVBERi0="}, {"a.txt", "text/plain", ""}};
  return m;
}

// Empty lists, empty strings and false are written out, not left out, and no blanks stand between
// the tokens. The comparison is on bytes, so a change in key order fails here even though the
// readers would still accept the text.
TEST(OutgoingJson, WriterIsCompactWithEveryKeyInOrder) {
  Outgoing m;
  m.to = {"a@b.c"};
  m.subject = "Ahoj";
  m.html = "<p>x</p>";
  EXPECT_EQ(outgoing_to_json(m),
            R"({"to":["a@b.c"],"cc":[],"bcc":[],"subject":"Ahoj","html":"<p>x</p>","text":"","in_reply_to":"",)"
            R"("read_receipt":false,"inline_images":[],"attachments":[]})");

  Outgoing full = sample();
  EXPECT_EQ(outgoing_to_json(full),
            R"({"to":["Ján Novák <jan@example.sk>","b@example.test"],"cc":["\"Doe, John\" <john@example.test>"],)"
            R"("bcc":["tajny@example.test"],"subject":"Ahoj, čo nové? \"úvodzovky\" \\ a \u0001",)"
            R"("html":"<p>Ahoj</p>\n<img src=\"cid:img1.png@pelinar\">","text":"","in_reply_to":"<abc@example.test>",)"
            R"("read_receipt":true,"inline_images":[{"cid":"img1.png@pelinar","mime":"image/png","data":"iVBORw0KGgo="}],)"
            R"("attachments":[{"name":"zmluva č.1.pdf","mime":"application/pdf","data":"JVBERi0="},)"
            R"({"name":"a.txt","mime":"text/plain","data":""}]})");
}

// Ties the writer to both readers: whatever outgoing_to_json escapes must come back as the same
// value, both through the parsed form and straight from the text.
TEST(OutgoingJson, WrittenTextReadsBackEqualInBothForms) {
  Outgoing m = sample();
  std::string text = outgoing_to_json(m);
  auto stored = stored_form(text);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(*stored, m);
  auto command = command_form(text);
  ASSERT_TRUE(command) << command.error();
  EXPECT_EQ(*command, m);
  // Blanks and a line feed after the record are fine in the stored form.
  EXPECT_TRUE(stored_form(" \t\r\n" + text + "\n"));
}

// Only to, subject and html are required. The first input gives just these three, empty, and must
// equal a default Outgoing, so the optional keys have to fall back to the defaults of the struct
// itself.
TEST(OutgoingJson, MissingKeysTakeTheirDefaults) {
  for (auto* read : {&command_form, &stored_form}) {
    auto m = (*read)(R"({"to":[],"subject":"","html":""})");
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(*m, Outgoing{});
    // The reader's read receipt carries neither read_receipt nor attachments.
    auto receipt = (*read)(R"({"to":["a@b.c"],"cc":[],"bcc":[],"subject":"Prečítané: x","html":"<p>x</p>",)"
                           R"("text":"","in_reply_to":"","inline_images":[]})");
    ASSERT_TRUE(receipt) << receipt.error();
    EXPECT_FALSE(receipt->read_receipt);
    EXPECT_TRUE(receipt->attachments.empty());
  }
}

// A skipped value can be nested to any depth and still has to be passed over whole, or the next
// key would be read from the wrong place. "Subject" also shows that key names are case-sensitive:
// if it matched subject, the stored form would report a duplicate field.
TEST(OutgoingJson, UnknownKeysAreSkippedWhateverTheyHold) {
  const char* text =
      R"({"from":{"name":"x","list":[1,2,{"a":null}]},"to":["a@b.c"],"Subject":"ignored","subject":"s","extra":[[]],)"
      R"("html":"h","x":null})";
  for (auto* read : {&command_form, &stored_form}) {
    auto m = (*read)(text);
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->subject, "s");
    EXPECT_EQ(m->to, std::vector<std::string>{"a@b.c"});
  }
}

// One input with the message of each form. The stored message is normally the command message plus
// a position, but both are spelled out because the forms can fail for different reasons, as with
// the array of eleven.
struct Case {
  const char* name;
  const char* input;
  const char* command;  // the command form's message
  const char* stored;   // the stored form's message (with its position)
};

// A missing field is reported at the closing brace of the record that lacks it: {"to":[]} is 9
// characters long, so column 9. A wrong type is reported at the last character of the value. For a
// short array the number is the index of the first required value that is absent, not the length:
// [[]] gives 3, because cc and bcc at 1 and 2 have defaults and subject at 3 has none. With eleven
// values the command form counts them, while the stored form stops at the eleventh, in column 39.
TEST(OutgoingJson, FailuresOfBothForms) {
  const Case cases[] = {
      {"missing to first", R"({})", "missing field `to`", "missing field `to` at line 1 column 2"},
      {"missing subject before html", R"({"to":[]})", "missing field `subject`", "missing field `subject` at line 1 column 9"},
      {"missing html", R"({"to":[],"subject":""})", "missing field `html`", "missing field `html` at line 1 column 22"},
      {"null in_reply_to", R"({"to":[],"subject":"","html":"","in_reply_to":null})",
       "invalid type: null, expected a string", "invalid type: null, expected a string at line 1 column 50"},
      {"null cc", R"({"to":[],"cc":null,"subject":"","html":""})", "invalid type: null, expected a sequence",
       "invalid type: null, expected a sequence at line 1 column 18"},
      {"read_receipt as text", R"({"to":[],"subject":"","html":"","read_receipt":"yes"})",
       "invalid type: string \"yes\", expected a boolean",
       "invalid type: string \"yes\", expected a boolean at line 1 column 52"},
      {"number in to", R"({"to":[5],"subject":"","html":""})", "invalid type: integer `5`, expected a string",
       "invalid type: integer `5`, expected a string at line 1 column 8"},
      {"not a record", R"("x")", "invalid type: string \"x\", expected struct Outgoing",
       "invalid type: string \"x\", expected struct Outgoing at line 1 column 3"},
      {"null record", R"(null)", "invalid type: null, expected struct Outgoing",
       "invalid type: null, expected struct Outgoing at line 1 column 4"},
      {"image without mime", R"({"to":[],"subject":"","html":"","inline_images":[{"cid":"c","data":""}]})",
       "missing field `mime`", "missing field `mime` at line 1 column 70"},
      {"image as a short array", R"({"to":[],"subject":"","html":"","inline_images":[["c"]]})",
       "invalid length 1, expected struct InlineImage with 3 elements",
       "invalid length 1, expected struct InlineImage with 3 elements at line 1 column 54"},
      {"image as a number", R"({"to":[],"subject":"","html":"","inline_images":[5]})",
       "invalid type: integer `5`, expected struct InlineImage",
       "invalid type: integer `5`, expected struct InlineImage at line 1 column 50"},
      {"attachment without data", R"({"to":[],"subject":"","html":"","attachments":[{"name":"a","mime":"x"}]})",
       "missing field `data`", "missing field `data` at line 1 column 70"},
      {"attachment data null", R"({"to":[],"subject":"","html":"","attachments":[{"name":"a","mime":"x","data":null}]})",
       "invalid type: null, expected a string", "invalid type: null, expected a string at line 1 column 81"},
      {"empty array", R"([])", "invalid length 0, expected struct Outgoing with 10 elements",
       "invalid length 0, expected struct Outgoing with 10 elements at line 1 column 2"},
      {"array of one", R"([[]])", "invalid length 3, expected struct Outgoing with 10 elements",
       "invalid length 3, expected struct Outgoing with 10 elements at line 1 column 4"},
      {"array of three", R"([[],[],[]])", "invalid length 3, expected struct Outgoing with 10 elements",
       "invalid length 3, expected struct Outgoing with 10 elements at line 1 column 10"},
      {"array without html", R"([[],[],[],"s"])", "invalid length 4, expected struct Outgoing with 10 elements",
       "invalid length 4, expected struct Outgoing with 10 elements at line 1 column 14"},
      {"array of eleven", R"([[],[],[],"s","h","",""  ,false,[],[],1])",
       "invalid length 11, expected fewer elements in array", "trailing characters at line 1 column 39"},
  };
  for (const auto& c : cases) {
    auto command = command_form(c.input);
    // The assertion has to come before error() is read, because asking an expected that holds a
    // value for its error is undefined behaviour.
    ASSERT_FALSE(command) << c.name;
    EXPECT_EQ(command.error(), c.command) << c.name;
    auto stored = stored_form(c.input);
    ASSERT_FALSE(stored) << c.name;
    EXPECT_EQ(stored.error(), c.stored) << c.name;
  }
}

// The position is the closing quote of the second key, column 32, so the stored form refuses
// before it looks at the value. The command form accepts the same text and the later value wins.
TEST(OutgoingJson, OnlyTheStoredFormRefusesARepeatedKey) {
  const char* text = R"({"to":[],"subject":"a","subject":"b","html":""})";
  auto stored = stored_form(text);
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error(), "duplicate field `subject` at line 1 column 32");
  auto command = command_form(text);
  ASSERT_TRUE(command) << command.error();
  EXPECT_EQ(command->subject, "b");
  // Inside an element too.
  auto image = stored_form(R"({"to":[],"subject":"","html":"","inline_images":[{"cid":"a","cid":"b","mime":"","data":""}]})");
  // Column 65 is the end of the second "cid" inside the image, so the check runs per record and
  // not just on the outermost keys.
  ASSERT_FALSE(image);
  EXPECT_EQ(image.error(), "duplicate field `cid` at line 1 column 65");
}

TEST(OutgoingJson, StoredFormTextAroundTheRecord) {
  const std::string record = R"({"to":[],"subject":"","html":""})";
  EXPECT_TRUE(stored_form(record + "\n"));
  auto twice = stored_form(record + record);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error(), "trailing characters at line 1 column 33");
  auto on_line_two = stored_form("\n" + record + "\nx");
  ASSERT_FALSE(on_line_two);
  EXPECT_EQ(on_line_two.error(), "trailing characters at line 3 column 1");
  for (const char* blank : {"", "   ", "\n\t\r "}) {
    auto r = stored_form(blank);
    ASSERT_FALSE(r);
    // rfind with start 0 can match only at the very beginning, so this is a starts-with check. The
    // position after it is left open because it differs between the blank inputs.
    EXPECT_EQ(r.error().rfind("EOF while parsing a value at line ", 0), 0u) << r.error();
  }
}

// The values stand in the order in which the writer puts its keys. Array and object form may be
// mixed by level: here the image is an array of three and the attachment an object, both inside an
// outer array.
TEST(OutgoingJson, ArrayFormReadsLikeTheObject) {
  const char* array =
      R"([["a@b.c"],["c@d.e"],[],"Predmet","<p>x</p>","x","<id@x>",true,[["c1","image/png","AA=="]],)"
      R"([{"name":"n","mime":"m","data":""}]])";
  Outgoing expected;
  expected.to = {"a@b.c"};
  expected.cc = {"c@d.e"};
  expected.subject = "Predmet";
  expected.html = "<p>x</p>";
  expected.text = "x";
  expected.in_reply_to = "<id@x>";
  expected.read_receipt = true;
  expected.inline_images = {{"c1", "image/png", "AA=="}};
  expected.attachments = {{"n", "m", ""}};
  for (auto* read : {&command_form, &stored_form}) {
    auto m = (*read)(array);
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(*m, expected);
  }
  // Five values: the rest take their defaults.
  auto short_one = stored_form(R"([[],[],[],"s","h"])");
  // Five is the shortest array that reads, since html at index 4 is the last required value.
  ASSERT_TRUE(short_one) << short_one.error();
  EXPECT_EQ(short_one->subject, "s");
}

// Reading checks the JSON types only. Bad addresses and bad base64 are refused later, when
// build_message turns the Outgoing into a message, so a stored record with such content can still
// be loaded.
TEST(OutgoingJson, TextsAreNotExamined) {
  // A MIME type that is no type, data that is no base64, an address that is no address: read as they are.
  auto m = stored_form(
      R"({"to":["no address"],"subject":"","html":"","inline_images":[{"cid":"c","mime":"obrázok","data":"%%%"}]})");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->inline_images[0].mime, "obrázok");
  EXPECT_EQ(m->inline_images[0].data, "%%%");
}

// The list can be written on its own, with the same element form as inside the whole message. An
// empty list still gives a complete JSON value, "[]", and not an empty text.
TEST(OutgoingJson, AttachmentListWriter) {
  json::Writer w;
  serialize_out_attachments(w, {{"a \"b\".pdf", "application/pdf", "QQ=="}, {"č", "", ""}});
  EXPECT_EQ(w.text(), R"([{"name":"a \"b\".pdf","mime":"application/pdf","data":"QQ=="},{"name":"č","mime":"","data":""}])");
  json::Writer empty;
  serialize_out_attachments(empty, {});
  EXPECT_EQ(empty.text(), "[]");
}

}  // namespace
