// The parse step of fetched messages: golden fixtures for whole messages, tables for the rules
// that decide bodies, attachments, names, charsets and headers, and broken input.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <atomic>

#include "pelinar/core/mime.hpp"
#include "pelinar/core/text.hpp"
#include "test_support.hpp"

using namespace pelinar::core;
namespace fs = std::filesystem;

namespace {

// Binary mode keeps the CRLF line ends and raw bytes of a fixture as they are. A file that cannot
// be opened gives an empty string, not an error, so a mistyped fixture name shows up later as an
// empty message or as a JSON parse error.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A message from header lines and a body, with CRLF line ends as IMAP delivers them.
std::string crlf(std::string_view text) {
  // Expects bare "\n" in the input. Text that already has "\r\n" would come out as "\r\r\n", which
  // is why callers append raw bodies after this call.
  std::string out;
  for (char c : text) {
    if (c == '\n') out += "\r\n";
    else out += c;
  }
  return out;
}

// Points into the source tree, so rewriting the golden files changes the checked-in ones directly.
fs::path fixtures() { return pelinar::test::source_dir() / "tests/fixtures/mime"; }

}  // namespace

// ---------------------------------------------------------------- golden fixtures

class MimeGolden : public ::testing::TestWithParam<std::string> {};

// The parameter is the common stem of two files: the .eml is parsed with uid 0 and the result is
// compared with the .json beside it.
TEST_P(MimeGolden, MatchesGoldenJson) {
  fs::path eml = fixtures() / (GetParam() + ".eml");
  fs::path golden = fixtures() / (GetParam() + ".json");
  auto parsed = verify_sender(read_file(eml), 0);
  auto got = to_json(parsed);
  // Only the value "1" switches to rewriting; with the variable unset or set to something else the
  // test compares.
  if (const char* u = std::getenv("PELINAR_UPDATE_GOLDEN"); u && std::string(u) == "1") {
    // Non-ASCII letters are written as themselves, so the golden files stay readable. The
    // `replace` handler puts a replacement character where a string is not valid UTF-8; the
    // default handler would throw there.
    std::ofstream(golden) << got.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
    // Leaves the test here and reports it as skipped, so a rewriting run does not look like a
    // passed comparison.
    GTEST_SKIP() << "golden rewritten";
  }
  // The ordered type keeps the keys as they stand in the file, and its comparison heeds their
  // order, so moving a key in `to_json` fails as well.
  auto want = nlohmann::ordered_json::parse(read_file(golden));
  EXPECT_EQ(got, want) << "got:\n" << got.dump(2);
}

// A new fixture needs an .eml file and its stem in this list. Its .json can then be produced by a
// run with PELINAR_UPDATE_GOLDEN=1 and should be read through before it is kept.
INSTANTIATE_TEST_SUITE_P(Fixtures, MimeGolden,
                         ::testing::Values("alternative", "related_inline", "mixed_attachments", "html_only_cp1250",
                                           "broken", "no_content_type", "arc_list"));

// Fixes the outer shape of the message JSON for those who read it. `spam` and `html` have no value
// in this message, yet their keys are present and hold null.
TEST(MimeParse, FullMessageKeysInOrder) {
  auto j = to_json(verify_sender(crlf("From: a@b.sk\n\nx"), 42));
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"uid", "subject", "from", "to", "cc", "date", "html", "text", "attachments",
                                            "message_id", "in_reply_to", "receipt_to", "reply_to", "overenie", "spam"}));
  EXPECT_EQ(j["uid"], 42);
  EXPECT_TRUE(j["spam"].is_null());
  EXPECT_TRUE(j["html"].is_null());
}

// ---------------------------------------------------------------- bodies and charsets

struct CharsetCase {
  // Doubles as the test name, so it may hold only letters, digits and underscores and must be
  // unique in the table.
  const char* name;
  const char* content_type;  // Content-Type value
  const char* encoding;      // Content-Transfer-Encoding value, "" for none
  std::string body;          // raw body bytes
  const char* want;          // decoded text
};

class MimeCharset : public ::testing::TestWithParam<CharsetCase> {};

TEST_P(MimeCharset, BodyIsUtf8) {
  const auto& c = GetParam();
  // Only the headers go through `crlf`. The body is added afterwards, because it may hold bytes in
  // another charset or its own "\r\n", as in `qp_soft_breaks`, and must arrive unchanged.
  std::string raw = crlf(std::string("From: a@b.sk\nMIME-Version: 1.0\nContent-Type: ") + c.content_type + "\n" +
                         (*c.encoding ? std::string("Content-Transfer-Encoding: ") + c.encoding + "\n" : "") + "\n") +
                    c.body;
  auto m = verify_sender(raw, 1);
  // Stops here when no plain text was found; the next line dereferences the optional.
  ASSERT_TRUE(m.text) << c.name;
  EXPECT_EQ(*m.text, c.want) << c.name;
}

// The rows fall into three groups. Known charsets and aliases are converted, with the byte order
// of UTF-16 taken from its BOM. A missing, us-ascii or unknown charset is read as UTF-8. Broken
// input loses as little as possible: in "a\xC3\x28z" only the stray C3 becomes U+FFFD and the 28,
// a "(", is kept, while in `broken_base64` the "*" is passed over and the rest is decoded.
INSTANTIATE_TEST_SUITE_P(
    Table, MimeCharset,
    ::testing::Values(
        CharsetCase{"utf8", "text/plain; charset=utf-8", "8bit", "Žltý kôň", "Žltý kôň"},
        CharsetCase{"latin2", "text/plain; charset=ISO-8859-2", "8bit", "\xAE\x6C\x74\xFD k\xF4\xF2", "Žltý kôň"},
        CharsetCase{"cp1250_qp", "text/plain; charset=\"windows-1250\"", "quoted-printable", "=8Atefan =9Datka",
                    "Štefan ťatka"},
        CharsetCase{"koi8r_b64", "text/plain; charset=koi8-r", "base64", "8NLJ18XU", "Привет"},
        CharsetCase{"iso2022jp", "text/plain; charset=iso-2022-jp", "7bit", "\x1b$B$3$s$K$A$O\x1b(B",
                    "こんにちは"},
        CharsetCase{"utf16_bom", "text/plain; charset=utf-16", "base64", "//5hAA0BUwE=", "ačœ"},
        CharsetCase{"charset_alias", "text/plain; charset=latin2", "8bit", "\xB9", "š"},
        CharsetCase{"no_charset_utf8", "text/plain", "8bit", "čaj", "čaj"},
        CharsetCase{"ascii_label_with_utf8", "text/plain; charset=us-ascii", "8bit", "čaj", "čaj"},
        CharsetCase{"unknown_charset", "text/plain; charset=x-unknown-99", "8bit", "ok \xFF", "ok \xEF\xBF\xBD"},
        CharsetCase{"invalid_utf8", "text/plain; charset=utf-8", "8bit", "a\xC3\x28z", "a\xEF\xBF\xBD(z"},
        CharsetCase{"invalid_in_charset", "text/plain; charset=iso-2022-jp", "7bit", "\x1b$B\xFF\xFF\x1b(Bx",
                    "\xEF\xBF\xBD\xEF\xBF\xBDx"},
        CharsetCase{"broken_base64", "text/plain; charset=utf-8", "base64", "w6HD*oQ==", "áá"},
        CharsetCase{"qp_soft_breaks", "text/plain; charset=utf-8", "quoted-printable", "dlh=C3=A1=\r\n veta",
                    "dlhá veta"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MimeParse, NulBytesInBodySurvive) {
  // The explicit length 3 is needed, since a string built from the bare literal would end at the
  // NUL. The expected value below is built the same way.
  std::string raw = crlf("From: a@b.sk\nContent-Type: text/plain; charset=utf-8\n\n") + std::string("a\0b", 3);
  auto m = verify_sender(raw, 1);
  ASSERT_TRUE(m.text);
  EXPECT_EQ(*m.text, std::string("a\0b", 3));
}

// ---------------------------------------------------------------- attachment rules and names

struct PartCase {
  const char* name;
  // Given without a line break at the end; the test adds the break and the blank line that close
  // the headers.
  const char* part_headers;  // header lines of the one part inside multipart/mixed
  const char* part_body;
  // True when the part became either of the two bodies; the table does not say which one.
  bool is_body;              // became the plain text / HTML
  int attachments;           // number of attachments listed
  // This and the next two fields are compared only when `attachments` is not zero, so rows without
  // an attachment leave them empty.
  const char* att_name;      // name of the first attachment
  const char* att_mime;
  // Size after the transfer encoding is undone: the four base64 characters `AAEC` count as 3
  // bytes.
  std::uint64_t att_size;
};

class MimeParts : public ::testing::TestWithParam<PartCase> {};

TEST_P(MimeParts, Rules) {
  const auto& c = GetParam();
  // Wraps the part in a multipart/mixed with the boundary X. The line break before the closing
  // boundary belongs to the boundary, not to the part, so "abc" is listed with 3 bytes, not 5.
  std::string raw = crlf(std::string("From: a@b.sk\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=X\n\n"
                                     "--X\n") +
                         c.part_headers + "\n\n" + c.part_body + "\n--X--\n");
  auto m = verify_sender(raw, 1);
  EXPECT_EQ(m.text.has_value() || m.html.has_value(), c.is_body) << c.name;
  // Must hold before the first attachment is indexed below.
  ASSERT_EQ(m.attachments.size(), static_cast<std::size_t>(c.attachments)) << c.name;
  if (c.attachments) {
    EXPECT_EQ(m.attachments[0].name, c.att_name) << c.name;
    EXPECT_EQ(m.attachments[0].mime, c.att_mime) << c.name;
    EXPECT_EQ(m.attachments[0].size, c.att_size) << c.name;
  }
}

// A part is listed when its disposition is `attachment`, or when it is not text and its
// disposition has a file name. A `name` on Content-Type does not make an attachment, but it names
// one if `filename` is absent. A name that is present but empty stays empty; only a part with no
// name at all gets "príloha". Sizes count the line ends made by `crlf`: the attached "From: x@y",
// blank line and "hi" take 9 + 4 + 2 = 15 bytes.
INSTANTIATE_TEST_SUITE_P(
    Table, MimeParts,
    ::testing::Values(
        PartCase{"text_inline_filename_is_body", "Content-Type: text/plain\nContent-Disposition: inline; filename=a.txt",
                 "hello", true, 0, "", "", 0},
        PartCase{"image_inline_filename_is_attachment",
                 "Content-Type: image/png\nContent-Disposition: inline; filename=a.png\nContent-Transfer-Encoding: base64",
                 "AAEC", false, 1, "a.png", "image/png", 3},
        PartCase{"text_attachment_kind", "Content-Type: text/plain\nContent-Disposition: ATTACHMENT", "abc", false, 1,
                 "príloha", "text/plain", 3},
        PartCase{"pdf_name_without_disposition_skipped", "Content-Type: application/pdf; name=a.pdf", "x", false, 0, "",
                 "", 0},
        PartCase{"pdf_name_with_attachment_kind", "Content-Type: application/pdf; name=a.pdf\nContent-Disposition: attachment",
                 "x", false, 1, "a.pdf", "application/pdf", 1},
        PartCase{"filename_beats_name",
                 "Content-Type: application/pdf; name=zly.pdf\nContent-Disposition: attachment; filename=dobry.pdf", "x",
                 false, 1, "dobry.pdf", "application/pdf", 1},
        PartCase{"empty_filename_gives_empty_name", "Content-Type: image/gif\nContent-Disposition: attachment; filename=\"\"",
                 "x", false, 1, "", "image/gif", 1},
        PartCase{"empty_name_param_gives_empty_name", "Content-Type: image/gif; name=\"\"\nContent-Disposition: attachment",
                 "x", false, 1, "", "image/gif", 1},
        PartCase{"rfc2231_charset_and_continuations",
                 "Content-Type: application/pdf\nContent-Disposition: attachment;\n filename*0*=utf-8''%C5%BDiados%C5%A5;\n"
                 " filename*1=\" o dotaciu.pdf\"",
                 "x", false, 1, "Žiadosť o dotaciu.pdf", "application/pdf", 1},
        PartCase{"rfc2231_latin2", "Content-Type: application/pdf\nContent-Disposition: attachment; filename*=iso-8859-2'sk'%BEiadost.pdf",
                 "x", false, 1, "žiadost.pdf", "application/pdf", 1},
        PartCase{"rfc2047_in_quoted_name",
                 "Content-Type: application/pdf; name=\"=?utf-8?B?xb1pYWRvc8WlLnBkZg==?=\"\nContent-Disposition: attachment",
                 "x", false, 1, "Žiadosť.pdf", "application/pdf", 1},
        PartCase{"rfc2047_in_filename",
                 "Content-Type: application/pdf\nContent-Disposition: attachment; filename=\"=?iso-8859-2?Q?=BEiados=BB.pdf?=\"",
                 "x", false, 1, "žiadosť.pdf", "application/pdf", 1},
        PartCase{"type_is_lower_cased", "Content-Type: Application/PDF\nContent-Disposition: attachment; filename=a", "x",
                 false, 1, "a", "application/pdf", 1},
        PartCase{"quoted_printable_size", "Content-Type: application/octet-stream\nContent-Disposition: attachment; filename=q\n"
                 "Content-Transfer-Encoding: quoted-printable",
                 "=00=01=02abc", false, 1, "q", "application/octet-stream", 6},
        PartCase{"unnamed_inline_image_skipped", "Content-Type: image/png\nContent-ID: <x@y>", "x", false, 0, "", "", 0},
        PartCase{"unnamed_rfc822_skipped", "Content-Type: message/rfc822", "From: x@y\n\nhi", false, 0, "", "", 0},
        PartCase{"named_rfc822_is_attachment", "Content-Type: message/rfc822\nContent-Disposition: inline; filename=f.eml",
                 "From: x@y\n\nhi", false, 1, "f.eml", "message/rfc822", 15},
        PartCase{"attached_multipart_not_descended",
                 "Content-Type: multipart/mixed; boundary=Y\nContent-Disposition: attachment; filename=zip",
                 "--Y\nContent-Type: text/plain\n\nvnutri\n--Y--", false, 1, "zip", "multipart/mixed",
                 48 /* as GMime writes it back: the closing boundary ends with a line break */}),
    [](const auto& info) { return std::string(info.param.name); });

// The first plain text and the first HTML in document order become the bodies, here both from the
// nested alternative. The later text parts neither replace them nor get added to them, and they
// are not listed as attachments either.
TEST(MimeParse, FirstBodiesWinAndDocumentOrder) {
  std::string raw = crlf(
      "From: a@b.sk\nContent-Type: multipart/mixed; boundary=O\n\n"
      "--O\nContent-Type: multipart/alternative; boundary=I\n\n"
      "--I\nContent-Type: text/plain\n\nprvy text\n"
      "--I\nContent-Type: text/html\n\n<p>prve html</p>\n--I--\n"
      "--O\nContent-Type: image/png\nContent-Disposition: attachment; filename=1.png\n\nx\n"
      "--O\nContent-Type: text/plain\n\ndruhy text\n"
      "--O\nContent-Type: text/html\n\n<p>druhe</p>\n"
      "--O\nContent-Type: application/zip\nContent-Disposition: attachment; filename=2.zip\n\ny\n--O--\n");
  auto m = verify_sender(raw, 1);
  EXPECT_EQ(m.text, "prvy text");
  EXPECT_EQ(m.html, "<p>prve html</p>");
  // Two, not four: the leftover text and HTML parts are not counted. The order is that of the
  // message, across the nested part.
  ASSERT_EQ(m.attachments.size(), 2u);
  EXPECT_EQ(m.attachments[0].name, "1.png");
  EXPECT_EQ(m.attachments[1].name, "2.zip");
}

// An HTML message leaves `text` unset instead of deriving it from the HTML. Without a Content-Type
// the body is plain text, the MIME default.
TEST(MimeParse, HtmlOnlyAndNoContentType) {
  auto html_only = verify_sender(crlf("From: a@b.sk\nContent-Type: text/html\n\n<b>x</b>"), 1);
  EXPECT_FALSE(html_only.text);
  EXPECT_EQ(html_only.html, "<b>x</b>");
  auto plain = verify_sender(crlf("From: a@b.sk\n\ntelo"), 1);
  EXPECT_EQ(plain.text, "telo");
  EXPECT_FALSE(plain.html);
}

TEST(MimeParse, DeepMultipartNestingIsCapped) {
  // GMime stops descending at its own depth cap; the walk has no recursion of its own.
  std::string raw = "From: a@b.sk\r\nContent-Type: multipart/mixed; boundary=b0\r\n\r\n";
  const int depth = 3000;
  for (int i = 0; i < depth; ++i)
    raw += "--b" + std::to_string(i) + "\r\nContent-Type: multipart/mixed; boundary=b" + std::to_string(i + 1) + "\r\n\r\n";
  // The innermost part is opened but none of the 3000 boundaries is closed, so the parser also has
  // to cope with the sudden end of the input.
  raw += "--b" + std::to_string(depth) + "\r\nContent-Type: text/plain\r\n\r\nspodok\r\n";
  auto m = verify_sender(raw, 1);
  // Mainly checks that the parse returns at all. The text is left unchecked, since the innermost
  // part may lie beneath the depth at which the parser stops.
  EXPECT_TRUE(m.attachments.empty());
}

// ---------------------------------------------------------------- headers

TEST(MimeParse, HeadersAsWritten) {
  // Covers repeated, folded and encoded headers at once. Repeated To headers are joined with ", ",
  // whereas the first Subject wins over the second.
  std::string raw = crlf(
      "From: \"Novák, Ján\" <jan@x.sk>\n"
      "To: =?utf-8?q?Ji=C5=99=C3=AD?= <j@x.cz>,\n  p@x.cz\n"
      "To: druhy@x.sk\n"
      "Cc: c@x.sk\n"
      "Subject: =?utf-8?b?xb1sdMO9?=\n =?utf-8?b?IGvDtMWI?=\n"
      "Subject: druhy predmet\n"
      "Message-ID:   <abc@x.sk>  \n"
      "In-Reply-To: <prev@x.sk>\n"
      "Date: Tue, 30 Apr 2024 22:30:00 -0200\n"
      "\nbody");
  auto m = verify_sender(raw, 3);
  // The quotes stay, because the comma in the name would otherwise look like a separator between
  // two addresses.
  EXPECT_EQ(m.from, "\"Novák, Ján\" <jan@x.sk>");
  EXPECT_EQ(m.to, "Jiří <j@x.cz>,  p@x.cz, druhy@x.sk");  // unfolding keeps the blanks
  EXPECT_EQ(m.cc, "c@x.sk");
  // The fold between two encoded words is dropped when they are decoded. The blank in the result
  // comes from inside the second word.
  EXPECT_EQ(m.subject, "Žltý kôň");
  EXPECT_EQ(m.message_id, "<abc@x.sk>");
  EXPECT_EQ(m.in_reply_to, "<prev@x.sk>");
  // Adding the two hours of -0200 to 22:30 passes midnight, so the day and the month change as
  // well.
  EXPECT_EQ(m.date, "2024-05-01T00:30:00+00:00");
}

struct ReceiptCase {
  // Whole header lines, each ending in "\n", or nothing. The test adds the blank line that closes
  // the header block.
  const char* headers;
  const char* want;
};

class MimeReceipt : public ::testing::TestWithParam<ReceiptCase> {};

TEST_P(MimeReceipt, DispositionThenReturnReceipt) {
  auto m = verify_sender(crlf(std::string("From: a@b.sk\n") + GetParam().headers + "\nbody"), 1);
  EXPECT_EQ(m.receipt_to, GetParam().want);
}

// Disposition-Notification-To is preferred wherever it stands. In the last row it is present but
// empty and still wins, so the result is empty and Return-Receipt-To is not used in its place.
INSTANTIATE_TEST_SUITE_P(Table, MimeReceipt,
                         ::testing::Values(ReceiptCase{"", ""},
                                           ReceiptCase{"Return-Receipt-To: r@x.sk\n", "r@x.sk"},
                                           ReceiptCase{"Return-Receipt-To: r@x.sk\nDisposition-Notification-To: d@x.sk\n",
                                                       "d@x.sk"},
                                           ReceiptCase{"disposition-notification-to:\nReturn-Receipt-To: r@x.sk\n", ""}));

// `want` is the same moment in UTC, or an empty string when the value cannot be read as a date.
struct DateCase {
  const char* value;
  const char* want;
};

class MimeDate : public ::testing::TestWithParam<DateCase> {};

TEST_P(MimeDate, Rfc3339Utc) { EXPECT_EQ(date_to_rfc3339(GetParam().value), GetParam().want) << GetParam().value; }

// The zone is applied, not just copied: 10:30 +0200 becomes 08:30, and 10:30 EDT, four hours
// behind UTC, becomes 14:30. Missing seconds count as zero. After the offset a closed comment or
// one zone word such as CEST is accepted, but further words or an unclosed bracket make the whole
// value unreadable.
INSTANTIATE_TEST_SUITE_P(Table, MimeDate,
                         ::testing::Values(DateCase{"Wed, 1 May 2024 10:30:00 +0200", "2024-05-01T08:30:00+00:00"},
                                           DateCase{"1 May 2024 08:30:59 GMT", "2024-05-01T08:30:59+00:00"},
                                           DateCase{"Thu, 31 Dec 2099 23:59:59 -1200", "2100-01-01T11:59:59+00:00"},
                                           DateCase{"Mon, 1 Jan 1990 00:00:00 +0000", "1990-01-01T00:00:00+00:00"},
                                           DateCase{"včera popoludní", ""}, DateCase{"", ""},
                                           DateCase{"Wed, 1 May 2024 10:30 +0200", "2024-05-01T08:30:00+00:00"},
                                           DateCase{"Wed, 1 May 2024 10:30:00 +0200 (CEST)", "2024-05-01T08:30:00+00:00"},
                                           DateCase{"Wed, 1 May 2024 10:30:00 +0200 CEST", "2024-05-01T08:30:00+00:00"},
                                           DateCase{"Wed,  1 May 2024 10:30:00 EDT", "2024-05-01T14:30:00+00:00"},
                                           // a time that does not read completely is no date at all
                                           DateCase{"Wed, 1 May 2024 10:00:t +0200", ""},
                                           DateCase{"Wed, 1 May 2024 10:00:00x +0200", ""},
                                           DateCase{"Wed, 1 May 2024 25:00:00 +0200", ""},
                                           DateCase{"Wed, 1 May 2024 10:61:00 +0200", ""},
                                           DateCase{"Wed, 1 May 2024 +0200", ""},
                                           DateCase{"Wed, 1 May 2024 10:30:00 +0200 zajtra ráno", ""},
                                           DateCase{"Wed, 1 May 2024 10:30:00 +0200 (neuzavretá", ""},
                                           DateCase{"Wed, 1 Máj 2024 10:30:00 +0200", ""}));

// The expected display name and address of the first mailbox; `name` is empty when the mailbox has
// none.
struct FromCase {
  const char* value;
  const char* name;
  const char* address;
};

class MimeFrom : public ::testing::TestWithParam<FromCase> {};

TEST_P(MimeFrom, FirstMailbox) {
  // The second From header is there to be ignored. The block is parsed without a blank line at its
  // end, so headers fetched on their own can be read too.
  auto headers = parse_header_block(crlf(std::string("Subject: x\nFrom: ") + GetParam().value + "\nFrom: later@x.sk\n"));
  ASSERT_TRUE(headers);
  auto [name, address] = parse_from_header(*headers);
  EXPECT_EQ(name, GetParam().name) << GetParam().value;
  EXPECT_EQ(address, GetParam().address) << GetParam().value;
}

// A comma inside a quoted name does not split it. The empty group `prazdna:;` is passed over and
// the first member of the next group is taken, without the group's name. A bare word such as
// `nikto` is returned as the address, so callers may get an address without an "@".
INSTANTIATE_TEST_SUITE_P(
    Table, MimeFrom,
    ::testing::Values(FromCase{"Ján Novák <jan@x.sk>", "Ján Novák", "jan@x.sk"},
                      FromCase{"\"Novák, Ján\" <jan@x.sk>, druhy@x.sk", "Novák, Ján", "jan@x.sk"},
                      FromCase{"=?utf-8?q?=C5=BDofia?= <z@x.sk>", "Žofia", "z@x.sk"}, FromCase{"jan@x.sk", "", "jan@x.sk"},
                      FromCase{"prazdna:; Tim: a@x.sk, b@x.sk;", "", "a@x.sk"},
                      FromCase{"nikto", "", "nikto"}));

// A missing From is not an error: both strings come back empty, the same as for a mailbox with
// nothing in it.
TEST(MimeHeaders, NoFromHeader) {
  auto headers = parse_header_block(crlf("Subject: x\n"));
  ASSERT_TRUE(headers);
  EXPECT_EQ(parse_from_header(*headers), (std::pair<std::string, std::string>{"", ""}));
}

// Content-Type must keep its place between the other headers. Lookup ignores the case of the name
// and returns the decoded, unfolded value.
TEST(MimeHeaders, HeaderBlockKeepsOrderAndContentHeaders) {
  auto headers = parse_header_block(crlf("Subject: =?utf-8?q?=C4=8Caj?=\nContent-Type: multipart/mixed; b=1\n"
                                         "X-Folded: a\n b\n"));
  ASSERT_TRUE(headers);
  ASSERT_EQ(headers->size(), 3u);
  EXPECT_EQ((*headers)[1].name, "Content-Type");
  EXPECT_EQ(first_header_value(*headers, "SUBJECT"), "Čaj");
  EXPECT_EQ(first_header_value(*headers, "x-folded"), "a b");
  // An absent header gives nullopt, which differs from an empty value. The receipt rule above
  // depends on that kind of difference.
  EXPECT_EQ(first_header_value(*headers, "missing"), std::nullopt);
  // A line without a colon is not a header, so the whole block is refused instead of coming back
  // as an empty list.
  EXPECT_FALSE(parse_header_block("nie je to hlavička\r\n"));
}

// ---------------------------------------------------------------- broken input

struct BrokenCase {
  const char* name;
  // A `std::string`, not a `const char*`, so that a row can contain a NUL byte.
  std::string raw;
  const char* subject;
};

class MimeBroken : public ::testing::TestWithParam<BrokenCase> {};

// `verify_sender` does not fail on a message it cannot read. It returns a message with the given
// uid, the reason in the subject and the raw input as text, so the reader still sees something.
TEST_P(MimeBroken, PlaceholderKeepsRawText) {
  const auto& c = GetParam();
  auto m = verify_sender(c.raw, 9);
  EXPECT_EQ(m.uid, 9u);
  EXPECT_EQ(m.subject, c.subject);
  ASSERT_TRUE(m.text);
  // The raw bytes need not be valid UTF-8, so the expected text goes through the same lossy
  // conversion.
  EXPECT_EQ(*m.text, text::lossy_utf8(c.raw));
  EXPECT_FALSE(m.html);
  EXPECT_TRUE(m.from.empty() && m.to.empty() && m.date.empty() && m.message_id.empty() && m.attachments.empty());
  // No sender check is made for such a message: the verdict equals a default one, with no results
  // and no warnings.
  EXPECT_EQ(m.overenie, Overenie{});
}

// Empty input has a reason of its own; the other two rows share the one for unreadable headers.
// The binary row gives its length, 6, because the bytes include a NUL.
INSTANTIATE_TEST_SUITE_P(
    Table, MimeBroken,
    ::testing::Values(BrokenCase{"empty", "", "(nerozobrateľná správa: správa je prázdna)"},
                      BrokenCase{"no_headers", "toto nie je správa\r\nani toto\r\n",
                                 "(nerozobrateľná správa: hlavičky sa nedajú prečítať)"},
                      BrokenCase{"binary", std::string("\x01\x02\xff\xfe\0\x80", 6),
                                 "(nerozobrateľná správa: hlavičky sa nedajú prečítať)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MimeParse, HugeHeaders) {
  std::string raw;
  for (int i = 0; i < 5000; ++i)
    raw += "Received: from relay" + std::to_string(i) + ".example by mx.example; Tue, 5 Mar 2024 14:30:00 +0100\r\n";
  // These say spf=fail, so the verdict would change if a lower results header were ever used.
  for (int i = 0; i < 100; ++i) raw += "Authentication-Results: spodny" + std::to_string(i) + ".example; spf=fail\r\n";
  raw += "From: a@b.sk\r\nSubject: " + std::string(200000, 'x') + "\r\n\r\nbody";
  // The receiving server's results are on top; all 100 lower ones are ignored.
  raw = "Authentication-Results: mx.example; spf=pass\r\n" + raw;
  auto m = verify_sender(raw, 1);
  // The subject comes back at full length. The cuts to 200 and 2000 characters apply to the
  // Reply-To and to the headers read for the verdict, not to this field.
  EXPECT_EQ(m.subject.size(), 200000u);
  EXPECT_EQ(m.overenie.spf, "pass");
  EXPECT_EQ(m.overenie.zdroj, "mx.example");
  EXPECT_EQ(m.text, "body");
}

TEST(MimeParse, ParallelParsesAgree) {
  // Commands parse on the blocking pool: GMime is set up once and every parse is independent.
  std::vector<std::string> raws;
  for (const char* f : {"alternative", "related_inline", "mixed_attachments", "html_only_cp1250", "broken"})
    raws.push_back(read_file(fixtures() / (std::string(f) + ".eml")));
  std::vector<std::string> want;
  // The expected results are made on one thread before the others start. From then on `raws` and
  // `want` are only read, so the threads can share them without a lock.
  for (const auto& r : raws) want.push_back(to_json(verify_sender(r, 1)).dump());
  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      // Eight threads, 50 rounds and 5 messages make 2000 parses. Differences are counted in an
      // atomic, since several threads may find one at the same moment.
      for (int round = 0; round < 50; ++round)
        for (std::size_t i = 0; i < raws.size(); ++i)
          if (to_json(verify_sender(raws[i], 1)).dump() != want[i]) ++mismatches;
    });
  // All threads must be joined before the counter is read and before the locals they hold by
  // reference go away.
  for (auto& t : threads) t.join();
  EXPECT_EQ(mismatches.load(), 0);
}
