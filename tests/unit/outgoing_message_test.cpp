// Building the message of an Outgoing: golden bytes, the tree and the names read back by GMime
// (an independent parser), header encoding, the transfer-encoding choice and its line-length
// boundary, the failures in step order, and the wire rules every message keeps (CR LF only,
// 7-bit, lines within 998 bytes).
#include <gmime/gmime.h>
#include <gtest/gtest.h>

#include <mutex>
#include <random>

#include "pelinar/core/header_encoding.hpp"
#include "pelinar/core/message_building.hpp"
#include "pelinar/core/base64.hpp"
#include "pelinar/core/transfer_encoding.hpp"

using namespace pelinar::core;

namespace {

constexpr auto kDate = std::chrono::system_clock::time_point(std::chrono::seconds(784887151));  // 1994-11-15 08:12:31

// Replaces what would differ from run to run: the date, the boundaries and the left half of the
// message ID. The counter sits behind a shared_ptr so that copies of the options go on with one
// count. A copied counter would hand out B1 again and give two multiparts the same boundary.
BuildOptions fixed_options() {
  BuildOptions o;
  o.date = kDate;
  auto n = std::make_shared<int>(0);
  o.boundary = [n] { return "B" + std::to_string(++*n); };
  o.message_id_left = "id-1";
  return o;
}

// The default argument is evaluated anew at each call, so the boundaries of every message built
// this way start at B1. A failure case can replace the message and keep the same good sender.
Result<BuiltMessage> build(const Outgoing& m, BuildOptions o = fixed_options()) {
  return build_message("Jana Nová", "jana@example.sk", m, o);
}

// The smallest message that builds, given a good recipient. The text is left empty, so its plain
// part is derived from the HTML.
Outgoing simple(std::vector<std::string> to, std::string html = "<p>x</p>") {
  Outgoing m;
  m.to = std::move(to);
  m.subject = "Predmet";
  m.html = std::move(html);
  return m;
}

// The line breaks have to go because build_message takes the data as one run: it trims blanks at
// the ends but refuses a line feed inside.
std::string base64_of(std::string_view bytes) {
  std::string out;
  append_base64_lines(out, bytes);
  std::string flat;
  for (char c : out)
    if (c != '\r' && c != '\n') flat += c;
  return flat;
}

// ---------------------------------------------------------------- GMime reading

template <class T>
struct Unref {
  void operator()(T* p) const {
    if (p) g_object_unref(p);
  }
};
// Owns one GObject reference and gives it back with g_object_unref. Use it for what a GMime
// constructor returns. Pointers from getters such as g_mime_message_get_mime_part are borrowed and
// must stay raw, or the reference would be dropped twice.
template <class T>
using GPtr = std::unique_ptr<T, Unref<T>>;

// Reads the built bytes with GMime and answers questions about the result. The parts from leaves()
// belong to the message, so they are valid only as long as this object lives.
struct Parsed {
  GPtr<GMimeMessage> message;
  explicit Parsed(const std::string& bytes) {
    static std::once_flag once;
    // GMime must be initialised before its first object is made, and tests can run in any order or
    // alone, so the first Parsed does it.
    std::call_once(once, [] { g_mime_init(); });
    GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size()));
    GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    // A text that GMime cannot read leaves message null. The other methods do not check for that,
    // so a test that wants a clear failure asserts on message first.
    message.reset(g_mime_parser_construct_message(parser.get(), nullptr));
  }
  // Gives an empty string for an absent header as well as for an empty one. Use has_header where
  // the difference matters.
  std::string header(const char* name) const {
    const char* v = g_mime_object_get_header(GMIME_OBJECT(message.get()), name);
    return v ? v : "";
  }
  bool has_header(const char* name) const {
    return g_mime_object_get_header(GMIME_OBJECT(message.get()), name) != nullptr;
  }
  // GMime hands header values back unfolded and with encoded words decoded.
  std::string decoded_header(const char* name) const { return header(name); }
  // "alternative[plain,related[html,png]]"-style outline of the tree.
  std::string outline() const { return outline_of(g_mime_message_get_mime_part(message.get())); }
  // Walks the tree from the top and names each part by its subtype alone, so image/png shows as
  // png. A multipart adds its children in brackets, which makes order and nesting comparable as
  // one string.
  static std::string outline_of(GMimeObject* o) {
    GMimeContentType* ct = g_mime_object_get_content_type(o);
    std::string name = g_mime_content_type_get_media_subtype(ct);
    if (!GMIME_IS_MULTIPART(o)) return name;
    std::string out = name + "[";
    int n = g_mime_multipart_get_count(GMIME_MULTIPART(o));
    for (int i = 0; i < n; ++i) out += (i ? "," : "") + outline_of(g_mime_multipart_get_part(GMIME_MULTIPART(o), i));
    return out + "]";
  }
  // The leaves in order.
  std::vector<GMimePart*> leaves() const {
    std::vector<GMimePart*> out;
    collect(g_mime_message_get_mime_part(message.get()), out);
    return out;
  }
  // Goes depth first, so the leaves come in message order: plain text, HTML, inline images,
  // attachments. The tests address them by index and depend on this. An object that is neither a
  // multipart nor a simple part is passed over.
  static void collect(GMimeObject* o, std::vector<GMimePart*>& out) {
    if (GMIME_IS_MULTIPART(o)) {
      int n = g_mime_multipart_get_count(GMIME_MULTIPART(o));
      for (int i = 0; i < n; ++i) collect(g_mime_multipart_get_part(GMIME_MULTIPART(o), i), out);
    } else if (GMIME_IS_PART(o)) {
      out.push_back(GMIME_PART(o));
    }
  }
  // "type/subtype" of a part (GMime hands back a copy of its own to free).
  static std::string mime_type(GMimePart* p) {
    std::unique_ptr<char, decltype(&g_free)> type(
        g_mime_content_type_get_mime_type(g_mime_object_get_content_type(GMIME_OBJECT(p))), &g_free);
    return type.get();
  }
  // Writing the wrapper to a stream undoes the transfer encoding, so this gives the bytes the
  // recipient sees. The byte array belongs to the memory stream and is copied before that is
  // released. The length is passed along, so zero bytes inside an image survive.
  static std::string content(GMimePart* p) {
    GMimeDataWrapper* w = g_mime_part_get_content(p);
    GPtr<GMimeStream> mem(g_mime_stream_mem_new());
    g_mime_data_wrapper_write_to_stream(w, mem.get());
    GByteArray* a = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem.get()));
    return std::string(reinterpret_cast<const char*>(a->data), a->len);
  }
  static std::string filename(GMimePart* p) {
    const char* f = g_mime_part_get_filename(p);
    return f ? f : "";
  }
  static std::string encoding(GMimePart* p) {
    return g_mime_content_encoding_to_string(g_mime_part_get_content_encoding(p));
  }
};

// Every line ends with CR LF, every byte is ASCII, no line passes 998 bytes.
void expect_wire_form(const std::string& bytes) {
  // Bytes since the last CR LF, without the line end itself. The assertions in this helper end
  // only the helper, so the calling test carries on after a failure.
  std::size_t line = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    ASSERT_LT(c, 0x80) << "non-ASCII byte at " << i;
    if (c == '\r') {
      ASSERT_TRUE(i + 1 < bytes.size() && bytes[i + 1] == '\n') << "bare CR at " << i;
      // Steps over the LF of the pair, so a line feed that reaches the check below has no CR
      // before it.
      ++i;
      line = 0;
      continue;
    }
    ASSERT_NE(c, '\n') << "bare LF at " << i;
    // The count is raised before it is compared, so the 998th byte of a line passes and the 999th
    // fails.
    ASSERT_LE(++line, 998u) << "long line at " << i;
  }
  ASSERT_TRUE(bytes.size() >= 2 && bytes.substr(bytes.size() - 2) == "\r\n");
}

// ---------------------------------------------------------------- tests

TEST(OutgoingMessage, GoldenBytesOfASimpleMessage) {
  // Pins the whole message byte by byte. In "Jana Nová" only the second word is encoded, while
  // "Ján Novák" needs encoding in both and becomes one encoded word that includes the blank. The
  // plain part is made from the HTML, with a blank line between the two paragraphs. The CR LF
  // before each "--B1" belongs to the boundary, not to the text.
  Outgoing m = simple({"Ján Novák <jan@example.sk>"}, "<p>Ahoj</p><p>svet</p>");
  m.subject = "Ahoj";
  auto built = build(m);
  ASSERT_TRUE(built) << built.error().display();
  EXPECT_EQ(built->bytes,
            "From: Jana =?utf-8?b?Tm92w6E=?= <jana@example.sk>\r\n"
            "Subject: Ahoj\r\n"
            "To: =?utf-8?b?SsOhbiBOb3bDoWs=?= <jan@example.sk>\r\n"
            "MIME-Version: 1.0\r\n"
            "Date: Tue, 15 Nov 1994 08:12:31 +0000\r\n"
            "Message-ID: <id-1@example.sk>\r\n"
            "Content-Type: multipart/alternative; boundary=\"B1\"\r\n"
            "\r\n"
            "--B1\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n"
            "Content-Transfer-Encoding: 7bit\r\n"
            "\r\n"
            "Ahoj\r\n"
            "\r\n"
            "svet\r\n"
            "--B1\r\n"
            "Content-Type: text/html; charset=utf-8\r\n"
            "Content-Transfer-Encoding: 7bit\r\n"
            "\r\n"
            "<p>Ahoj</p><p>svet</p>\r\n"
            "--B1--\r\n");
  EXPECT_EQ(built->envelope_from, "jana@example.sk");
  EXPECT_EQ(built->envelope_to, std::vector<std::string>{"jan@example.sk"});
  EXPECT_EQ(built->message_id, "<id-1@example.sk>");
}

// The envelope lists To, Cc and Bcc in that order, while the bytes must not mention the Bcc
// address anywhere. The reply ID fills both In-Reply-To and References.
TEST(OutgoingMessage, HeadersInTheirOrderWithReceiptAndReply) {
  Outgoing m = simple({"a@example.test"});
  m.cc = {"c@example.test"};
  m.bcc = {"skryty@example.test"};
  m.read_receipt = true;
  m.in_reply_to = "<orig@example.test>";
  auto built = build(m);
  ASSERT_TRUE(built) << built.error().display();
  // Cut before the blank line, so the last header has no CR LF here and the expected text ends
  // without one.
  std::string head = built->bytes.substr(0, built->bytes.find("\r\n\r\n"));
  EXPECT_EQ(head,
            "From: Jana =?utf-8?b?Tm92w6E=?= <jana@example.sk>\r\n"
            "Subject: Predmet\r\n"
            "To: a@example.test\r\n"
            "Cc: c@example.test\r\n"
            "Disposition-Notification-To: Jana =?utf-8?b?Tm92w6E=?= <jana@example.sk>\r\n"
            "In-Reply-To: <orig@example.test>\r\n"
            "References: <orig@example.test>\r\n"
            "MIME-Version: 1.0\r\n"
            "Date: Tue, 15 Nov 1994 08:12:31 +0000\r\n"
            "Message-ID: <id-1@example.sk>\r\n"
            "Content-Type: multipart/alternative; boundary=\"B1\"");
  EXPECT_EQ(built->envelope_to, (std::vector<std::string>{"a@example.test", "c@example.test", "skryty@example.test"}));
  EXPECT_EQ(built->bytes.find("skryty"), std::string::npos);
}

// The recipients exist only in the envelope here. The repeated address stays, as the list is
// neither sorted nor made unique.
TEST(OutgoingMessage, BccOnlyHasNoRecipientHeader) {
  Outgoing m;
  m.bcc = {"x@example.test", "y@example.test", "x@example.test"};
  m.subject = "s";
  m.html = "h";
  auto built = build(m);
  ASSERT_TRUE(built) << built.error().display();
  Parsed p(built->bytes);
  EXPECT_FALSE(p.has_header("To"));
  EXPECT_FALSE(p.has_header("Cc"));
  EXPECT_FALSE(p.has_header("Bcc"));
  EXPECT_EQ(built->envelope_to, (std::vector<std::string>{"x@example.test", "y@example.test", "x@example.test"}));
}

TEST(OutgoingMessage, TreesReadBackByGmime) {
  // Both samples are made to break if they were treated as text: the image holds CR LF, a lone
  // line feed and 300 zero bytes, and the PDF ends with two bytes that are not UTF-8.
  std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(300, '\0') + "end";
  std::string pdf = "%PDF-1.4\n" + std::string(5000, 'x') + "\xff\xfe";
  std::string csv = "a,b\nc,d\n";
  struct Case {
    const char* name;
    int images, attachments;
    const char* outline;
  } cases[] = {
      {"plain", 0, 0, "alternative[plain,html]"},
      {"images", 2, 0, "alternative[plain,related[html,png,png]]"},
      {"attachments", 0, 2, "mixed[alternative[plain,html],pdf,csv]"},
      {"both", 1, 2, "mixed[alternative[plain,related[html,png]],pdf,csv]"},
  };
  for (const auto& c : cases) {
    Outgoing m = simple({"a@example.test"}, "<p>obrázok</p><img src=\"cid:img1.png@pelinar\">");
    for (int i = 0; i < c.images; ++i)
      m.inline_images.push_back({"img" + std::to_string(i + 1) + ".png@pelinar", "image/png", base64_of(png)});
    if (c.attachments) {
      m.attachments.push_back({"zmluva č. 1 – finálna verzia so slovenskými znakmi a dlhým názvom.pdf", "application/pdf", base64_of(pdf)});
      m.attachments.push_back({"tabuľka \"v1\".csv", "text/csv", base64_of(csv) + "\n"});
    }
    // Takes the default options on purpose, since the check of the boundaries further down needs
    // generated ones.
    auto built = build(m, BuildOptions{});
    ASSERT_TRUE(built) << c.name << ": " << built.error().display();
    expect_wire_form(built->bytes);
    Parsed p(built->bytes);
    ASSERT_TRUE(p.message) << c.name;
    EXPECT_EQ(p.outline(), c.outline) << c.name;
    auto leaves = p.leaves();
    EXPECT_EQ(Parsed::content(leaves[0]), "obrázok") << c.name;
    EXPECT_EQ(Parsed::content(leaves[1]), m.html) << c.name;
    // The first two leaves are the text and the HTML. Images follow, then attachments, so in the
    // case "both" the image is leaf 2, the PDF leaf 3 and the CSV leaf 4.
    std::size_t at = 2;
    for (int i = 0; i < c.images; ++i, ++at) {
      EXPECT_EQ(Parsed::content(leaves[at]), png) << c.name;
      EXPECT_EQ(Parsed::encoding(leaves[at]), "base64");
      EXPECT_EQ(std::string(g_mime_object_get_content_id(GMIME_OBJECT(leaves[at]))), m.inline_images[i].cid);
      EXPECT_EQ(std::string(g_mime_object_get_disposition(GMIME_OBJECT(leaves[at]))), "inline");
    }
    if (c.attachments) {
      EXPECT_EQ(Parsed::content(leaves[at]), pdf);
      EXPECT_EQ(Parsed::filename(leaves[at]), m.attachments[0].name);
      EXPECT_EQ(Parsed::encoding(leaves[at]), "base64");
      // An ASCII CSV goes as 7bit, its line feeds as CR LF.
      EXPECT_EQ(Parsed::content(leaves[at + 1]), "a,b\r\nc,d\r\n");
      EXPECT_EQ(Parsed::filename(leaves[at + 1]), "tabuľka \"v1\".csv");
      EXPECT_EQ(Parsed::encoding(leaves[at + 1]), "7bit");
    }
    // Every multipart has its own fresh boundary of 40 letters and digits.
    std::vector<std::string> seen;
    for (std::size_t pos = 0; (pos = built->bytes.find("boundary=\"", pos)) != std::string::npos;) {
      // Skips the 10 characters of boundary=" so that the substring starts at the value and the
      // next search starts behind this match.
      pos += 10;
      std::string b = built->bytes.substr(pos, built->bytes.find('"', pos) - pos);
      EXPECT_EQ(b.size(), 40u);
      for (char ch : b) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(ch)));
      EXPECT_EQ(std::find(seen.begin(), seen.end(), b), seen.end());
      seen.push_back(b);
    }
  }
}

// A plain ASCII name is quoted, with a backslash before each quote and backslash. Anything else
// takes the percent form, where č becomes its two UTF-8 bytes, %C4%8D. A name too long for one
// line is cut into numbered pieces, and the second one starting with "%" shows that the cut does
// not fall inside a percent triplet.
TEST(OutgoingMessage, FileNamesQuotedOrRfc2231) {
  EXPECT_EQ(filename_parameters("a \"b\" \\c.pdf"), std::vector<std::string>{"filename=\"a \\\"b\\\" \\\\c.pdf\""});
  EXPECT_EQ(filename_parameters("č.txt"), std::vector<std::string>{"filename*=utf-8''%C4%8D.txt"});
  auto pieces = filename_parameters(std::string(30, 'a') + std::string(20, 'z') + "ťťťťťťťťťťťťťťťťťťťť.pdf");
  ASSERT_GT(pieces.size(), 1u);
  EXPECT_EQ(pieces[0].rfind("filename*0*=utf-8''", 0), 0u);
  EXPECT_EQ(pieces[1].rfind("filename*1*=%", 0), 0u);
  // Leaves two columns spare for what surrounds a piece, so that a folded header line stays within
  // 78.
  for (const auto& p : pieces) EXPECT_LE(p.size() + 2, 78u) << p;
  // A control character in a name never reaches the header raw.
  EXPECT_EQ(filename_parameters("a\r\nb"), std::vector<std::string>{"filename*=utf-8''a%0D%0Ab"});
}

// In the subject CR, LF and tab each turn into a blank, hence the two blanks before "Bcc:", while
// 0x01 and 0x7F vanish. From the reply text only tokens in angle brackets with an "@" and no blank
// inside are kept, so <bad id>, <no-at> and the loose words drop out and <a@b> <c@d> remain.
TEST(OutgoingMessage, SubjectAndIdsNeverCarryControls) {
  Outgoing m = simple({"a@example.test"});
  m.subject = "Ahoj\r\nBcc: obet@example.test\tx\x01y\x7f";
  m.in_reply_to = "<a@b>\r\nBcc: obet@example.test <bad id> <c@d> <no-at>";
  auto built = build(m);
  ASSERT_TRUE(built) << built.error().display();
  Parsed p(built->bytes);
  EXPECT_EQ(p.decoded_header("Subject"), "Ahoj  Bcc: obet@example.test xy");
  EXPECT_EQ(p.header("In-Reply-To"), "<a@b> <c@d>");
  EXPECT_EQ(p.header("References"), "<a@b> <c@d>");
  EXPECT_FALSE(p.has_header("Bcc"));
  // Nothing left of a reply id: no In-Reply-To at all.
  m.in_reply_to = "\r\n";
  auto none = build(m);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->bytes.find("In-Reply-To"), std::string::npos);
}

// The subjects cover runs of blanks, text that already looks like an encoded word, and lines that
// have to be folded with and without encoding. The look-alike must itself be encoded, or a reader
// would decode it and show something else.
TEST(OutgoingMessage, HeaderWordsReadBack) {
  const char* subjects[] = {
      "",
      "Ahoj",
      "Ahoj   svet  ",
      "Čau, ako sa máš? Všetko v poriadku",
      "=?utf-8?q?nie_je_kodovane?= text",
      "Veľmi dlhý predmet správy, ktorý sa určite nezmestí na jeden riadok hlavičky a musí sa zalomiť na viac riadkov 😀😀😀",
      "ASCII only but a very long subject line that goes on and on past seventy-eight columns of text for sure",
  };
  for (const char* s : subjects) {
    Outgoing m = simple({"\"Nováková, Jana (CEO)\" <j@example.test>", "Peter <p@example.test>", "x@example.test"});
    m.subject = s;
    auto built = build(m);
    ASSERT_TRUE(built) << s;
    expect_wire_form(built->bytes);
    // Visits the header lines only, up to the blank line. They are held to 78 columns, far below
    // the 998 that expect_wire_form allows.
    for (std::size_t at = 0, end; (end = built->bytes.find("\r\n", at)) != std::string::npos && at < built->bytes.find("\r\n\r\n");
         at = end + 2)
      EXPECT_LE(end - at, 78u) << built->bytes.substr(at, end - at);
    Parsed p(built->bytes);
    // A reader drops the blanks around the value.
    auto trimmed = [](std::string v) {
      while (!v.empty() && v.front() == ' ') v.erase(0, 1);
      while (!v.empty() && v.back() == ' ') v.pop_back();
      return v;
    };
    EXPECT_EQ(trimmed(p.decoded_header("Subject")), trimmed(s));
    InternetAddressList* to = g_mime_message_get_to(p.message.get());
    // Three addresses prove that the comma in "Nováková, Jana (CEO)" did not split the first one.
    // GMime returns the name without its quotes.
    ASSERT_EQ(internet_address_list_length(to), 3);
    EXPECT_STREQ(internet_address_get_name(internet_address_list_get_address(to, 0)), "Nováková, Jana (CEO)");
    EXPECT_STREQ(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(internet_address_list_get_address(to, 0))),
                 "j@example.test");
    EXPECT_STREQ(internet_address_get_name(internet_address_list_get_address(to, 1)), "Peter");
  }
}

// A first line of 75 bytes still goes as 7bit, but after a line feed the limit is 74: "x\n" with
// 74 letters is 7bit and with 75 is quoted-printable. Among the texts outside ASCII, the Slovak
// one has few bytes to escape and stays quoted-printable, while the Cyrillic one is nearly all
// escapes and goes as base64.
TEST(OutgoingMessage, TransferEncodingOfTexts) {
  struct Case {
    std::string text;
    const char* encoding;
  } cases[] = {
      {"Ahoj\nsvet", "7bit"},
      {"Dobrý deň, ako sa máte?", "quoted-printable"},
      {"Привет, как дела? Всё хорошо.", "base64"},
      {std::string(75, 'a'), "7bit"},
      {std::string(76, 'a'), "quoted-printable"},
      {"x\n" + std::string(74, 'a'), "7bit"},
      {"x\n" + std::string(75, 'a'), "quoted-printable"},
      {std::string(75, 'a') + "\n" + std::string(74, 'b') + "\n" + std::string(74, 'c'), "7bit"},
      {"tab\tseparated\tvalues", "7bit"},
  };
  for (const auto& c : cases) {
    Outgoing m = simple({"a@example.test"}, "<p>x</p>");
    m.text = c.text;
    auto built = build(m);
    ASSERT_TRUE(built);
    expect_wire_form(built->bytes);
    Parsed p(built->bytes);
    auto leaves = p.leaves();
    EXPECT_EQ(Parsed::encoding(leaves[0]), c.encoding) << c.text;
    // The part comes back with CR LF, so the expected text gets a CR before each line feed. The
    // step of two then moves past the pair, as otherwise the same line feed would be found again.
    std::string want = c.text, got = Parsed::content(leaves[0]);
    // Line feeds travel as CR LF.
    for (std::size_t at = 0; (at = want.find('\n', at)) != std::string::npos; at += 2) want.insert(at, "\r");
    EXPECT_EQ(got, want) << c.text;
  }
}

// Short ASCII lines win first: 100 line feeds alone are 7bit. Otherwise the share of bytes to
// escape decides, with the border at a third. 40 control bytes of 120 are exactly a third and stay
// quoted-printable, while 41 of 121 are more and go as base64. Line feeds count as bytes to escape
// here too.
TEST(OutgoingMessage, TransferEncodingChoiceTable) {
  struct Case {
    std::string bytes;
    bool binary;
    TransferEncoding expected;
  } cases[] = {
      {"", false, TransferEncoding::SevenBit},
      {std::string(75, 'x'), false, TransferEncoding::SevenBit},
      {std::string(76, 'x'), false, TransferEncoding::QuotedPrintable},
      {"a\n" + std::string(74, 'x'), false, TransferEncoding::SevenBit},
      {"a\n" + std::string(75, 'x'), false, TransferEncoding::QuotedPrintable},
      {"\xc3\xa1", true, TransferEncoding::Base64},
      {"\xc3\xa1" + std::string(10, 'x'), false, TransferEncoding::QuotedPrintable},
      {std::string(76, 'x'), true, TransferEncoding::QuotedPrintable},
      {std::string(40, '\x01') + std::string(80, 'x'), true, TransferEncoding::QuotedPrintable},
      {std::string(41, '\x01') + std::string(80, 'x'), true, TransferEncoding::Base64},
      {std::string(100, '\n'), false, TransferEncoding::SevenBit},
      {std::string(30, '\n') + std::string(80, 'x'), false, TransferEncoding::QuotedPrintable},
      {std::string(41, '\n') + std::string(80, 'x'), false, TransferEncoding::Base64},
  };
  for (const auto& c : cases)
    EXPECT_EQ(choose_transfer_encoding(c.bytes, c.binary), c.expected) << c.bytes.size() << " bytes";
}

TEST(OutgoingMessage, QuotedPrintableLinesAndRoundTrip) {
  // The seed is a constant and mt19937 gives the same numbers everywhere, so a failing round can
  // be repeated from its number.
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    std::string text;
    int n = static_cast<int>(rng() % 400);
    for (int i = 0; i < n; ++i) {
      // Seven of the twelve values give an "a", so lines grow long enough to be broken. The others
      // are the special cases of the encoding: line ends in both spellings, blanks and tabs that
      // may land at a line end, "=" and a letter of two bytes.
      int k = static_cast<int>(rng() % 12);
      text += k == 0 ? "\n" : k == 1 ? " " : k == 2 ? "=" : k == 3 ? "č" : k == 4 ? "\t" : k == 5 ? "\r\n" : "a";
    }
    std::string qp;
    append_quoted_printable(qp, text);
    for (std::size_t at = 0, end; at <= qp.size(); at = end + 2) {
      end = qp.find("\r\n", at);
      if (end == std::string::npos) end = qp.size();
      // The 76 includes the "=" that marks a soft line break.
      ASSERT_LE(end - at, 76u);
      if (end > at) {
        char last = qp[end - 1];
        // Transport may strip blanks at a line end, so a blank or tab there has to be written as
        // an escape.
        EXPECT_TRUE(last != ' ' && last != '\t') << "blank at a line end";
      }
      if (end == qp.size()) break;
    }
    GPtr<GMimeStream> mem(g_mime_stream_mem_new());
    {
      // This test decodes without a Parsed object, so it has to make sure of the initialisation
      // itself.
      static std::once_flag once;
      std::call_once(once, [] { g_mime_init(); });
      GPtr<GMimeStream> in(g_mime_stream_mem_new_with_buffer(qp.data(), qp.size()));
      // The filter stream decodes while it is read, so copying it into mem leaves the plain bytes
      // there. Source and filter are released at the end of the block, and mem outlives them
      // because its byte array is read below.
      GPtr<GMimeStream> filtered(g_mime_stream_filter_new(in.get()));
      GPtr<GMimeFilter> dec(g_mime_filter_basic_new(GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE, FALSE));
      g_mime_stream_filter_add(GMIME_STREAM_FILTER(filtered.get()), dec.get());
      g_mime_stream_write_to_stream(filtered.get(), mem.get());
    }
    GByteArray* a = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem.get()));
    std::string decoded(reinterpret_cast<const char*>(a->data), a->len), want;
    for (std::size_t i = 0; i < text.size(); ++i) {
      // Drops the CR of a pair and lets its line feed write CR LF again, so both spellings of a
      // line end are expected back as one.
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
      if (text[i] == '\n') want += "\r\n";
      else want += text[i];
    }
    ASSERT_EQ(decoded, want) << "round " << round;
  }
}

// Building stops at the first failure and reports just that one, so several cases hold two bad
// values to show which is reached first: To, Cc and Bcc, then the images, then the attachments,
// and at the very end an empty recipient list.
TEST(OutgoingMessage, FailuresInStepOrder) {
  struct Case {
    const char* name;
    Outgoing m;
    const char* expected;
  };
  // Starts from a message that builds and lets the case change it, so the reported failure can
  // only come from that change.
  auto with = [](auto f) {
    Outgoing m = simple({"a@example.test"});
    f(m);
    return m;
  };
  // The base64 messages give the character code and its offset: in "QUJD!A==" the "!" is 33 and
  // stands at 4. In "QR==" the R is refused because its lowest bits would not fit into the single
  // decoded byte, whereas "QQ==" leaves none over.
  const Case cases[] = {
      {"bare word first", with([](Outgoing& m) { m.to = {"slovo", "b@example.test"}; }), "adresa „slovo“: Missing domain or user"},
      {"cc after to", with([](Outgoing& m) { m.cc = {"x <y@>"}; }), "adresa „x <y@>“: Missing domain or user"},
      {"unbalanced", with([](Outgoing& m) { m.bcc = {"x <y@z.sk"}; }), "adresa „x <y@z.sk“: Unbalanced angle bracket"},
      {"bad user", with([](Outgoing& m) { m.to = {"a b@c.sk"}; }), "adresa „a b@c.sk“: Invalid email user"},
      {"bad domain", with([](Outgoing& m) { m.to = {"a@c_d.sk"}; }), "adresa „a@c_d.sk“: Invalid email domain"},
      {"trailing text", with([](Outgoing& m) { m.to = {"A <a@b.sk> x"}; }), "adresa „A <a@b.sk> x“: Invalid input"},
      {"address before image", with([](Outgoing& m) {
         m.to = {"zle"};
         m.inline_images = {{"c", "", "%%"}};
       }),
       "adresa „zle“: Missing domain or user"},
      {"image before attachment", with([](Outgoing& m) {
         // The first image is good, so the message must name the second. The attachment is broken
         // as well but is not reached.
         m.inline_images = {{"img1", "image/png", "QQ=="}, {"img2", "image/png", "QQ"}};
         m.attachments = {{"a.pdf", "", "!!!!"}};
       }),
       "obrázok img2: Invalid padding"},
      {"attachment symbol", with([](Outgoing& m) { m.attachments = {{"a.pdf", "", "QUJD!A=="}}; }),
       "príloha a.pdf: Invalid symbol 33, offset 4."},
      {"attachment length", with([](Outgoing& m) { m.attachments = {{"a.pdf", "", "QUJDR"}}; }),
       "príloha a.pdf: Invalid input length: 5"},
      {"attachment last symbol", with([](Outgoing& m) { m.attachments = {{"a.pdf", "", "QR=="}}; }),
       "príloha a.pdf: Invalid last symbol 82, offset 1."},
      {"attachment before no recipient", with([](Outgoing& m) {
         m.to = {};
         m.attachments = {{"a.pdf", "", "A"}};
       }),
       "príloha a.pdf: Invalid input length: 1"},
      {"no recipient", with([](Outgoing& m) { m.to = {}; }), "missing destination address, invalid envelope"},
  };
  for (const auto& c : cases) {
    auto built = build(c.m);
    ASSERT_FALSE(built) << c.name;
    EXPECT_EQ(built.error().kind(), CoreError::Kind::Smtp) << c.name;
    // text() is the bare message. display() puts the kind in front, as in the "SMTP: " of the
    // check below.
    EXPECT_EQ(built.error().text(), c.expected) << c.name;
  }
  // The account itself does not form a mailbox.
  auto bad_from = build_message("Jana", "jana", simple({"a@example.test"}), fixed_options());
  ASSERT_FALSE(bad_from);
  EXPECT_EQ(bad_from.error().display(), "SMTP: adresa „Jana <jana>“: Missing domain or user");
}

// Blanks and line feeds around the data are trimmed before decoding, but a line feed inside is
// refused: in "QUJD\nREVG" it is symbol 10 at offset 4. An empty MIME type becomes image/png for
// an inline image and application/octet-stream for an attachment.
TEST(OutgoingMessage, DataTrimmedThenStrict) {
  Outgoing m = simple({"a@example.test"});
  m.attachments = {{"a.bin", "", " \n" + base64_of("\x01\x02\x03\xff") + "\n"}};
  m.inline_images = {{"c", "", base64_of("\x89PNG")}};
  auto built = build(m);
  ASSERT_TRUE(built) << built.error().display();
  Parsed p(built->bytes);
  auto leaves = p.leaves();
  EXPECT_EQ(Parsed::content(leaves[2]), "\x89PNG");
  EXPECT_EQ(Parsed::mime_type(leaves[2]), "image/png");
  EXPECT_EQ(Parsed::content(leaves[3]), "\x01\x02\x03\xff");
  EXPECT_EQ(Parsed::mime_type(leaves[3]), "application/octet-stream");
  // A line break inside the data is not base64.
  m.attachments = {{"a.bin", "", "QUJD\nREVG"}};
  auto bad = build(m);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "príloha a.bin: Invalid symbol 10, offset 4.");
}

// After a semicolon a complete name=value must follow, and a quoted value has to be closed. An
// attachment whose type does not read still builds, with none of the given type text in the
// message.
TEST(OutgoingMessage, MimeTypeReading) {
  for (const char* good : {"image/png", "application/vnd.ms-excel", "text/plain; charset=utf-8", "text/plain;charset=\"a b\"",
                           "application/x-7z-compressed", "IMAGE/JPEG"})
    EXPECT_TRUE(reads_as_mime_type(good)) << good;
  for (const char* bad : {"", "obrázok", "image", "image/", "/png", "image/png;", "image/png; x", "image/png\r\nX-Evil: 1",
                          "ima ge/png", "text/plain; charset=\"open"})
    EXPECT_FALSE(reads_as_mime_type(bad)) << bad;
  Outgoing m = simple({"a@example.test"});
  m.attachments = {{"a", "text/plain\r\nX-Evil: 1", base64_of("x")}};
  auto built = build(m);
  ASSERT_TRUE(built);
  EXPECT_EQ(built->bytes.find("X-Evil"), std::string::npos);
}

TEST(OutgoingMessage, ReadReceiptHeaderStaysSevenBit) {
  auto built = build_message("Ján <Admin>\x01", "ja\x7fn@example.sk", [] {
    Outgoing m = simple({"a@example.test"});
    m.read_receipt = true;
    return m;
  }(), fixed_options());
  // The From does not read with the angle brackets in the name, so use a plain account.
  ASSERT_FALSE(built);
  Outgoing m = simple({"a@example.test"});
  m.read_receipt = true;
  auto ok = build_message("Ján Kováč", "jan@example.sk", m, fixed_options());
  ASSERT_TRUE(ok);
  expect_wire_form(ok->bytes);
  Parsed p(ok->bytes);
  EXPECT_EQ(p.decoded_header("Disposition-Notification-To"), "Ján Kováč <jan@example.sk>");
  // The angle brackets and both control characters are removed without a blank in their place.
  // U+0085 is two bytes in UTF-8 and has to go as a whole, since half of it would leave invalid
  // text.
  EXPECT_EQ(sanitize_header_text("Ján <Admin>\x01\u0085x"), "Ján Adminx");
}

// The content ID is percent-encoded: Č becomes %C4%8C, the blank %20, and CR LF %0D%0A, so the
// text after it cannot start a header of its own. The search includes the line ends on both sides,
// which proves that the ID stays on one line.
TEST(OutgoingMessage, ContentIdStaysSevenBit) {
  Outgoing m = simple({"a@example.test"});
  m.inline_images = {{"Čau <x>\r\nX-Evil: 1", "image/png", base64_of("\x89PNG")}};
  auto built = build(m);
  ASSERT_TRUE(built);
  expect_wire_form(built->bytes);
  EXPECT_NE(built->bytes.find("\r\nContent-ID: <%C4%8Cau%20%3Cx%3E%0D%0AX-Evil:%201>\r\n"), std::string::npos);
}

TEST(OutgoingMessage, MessageIdTakesTheSendersDomain) {
  auto a = build_message("", "ja@pošta.sk", simple({"a@example.test"}), BuildOptions{});
  ASSERT_TRUE(a);
  auto b = build_message("", "ja@pošta.sk", simple({"a@example.test"}), BuildOptions{});
  ASSERT_TRUE(b);
  EXPECT_NE(a->message_id, b->message_id);
  // The bracket, a left half of 36 characters, the "@", the domain and the closing bracket. size()
  // counts bytes, so "pošta.sk" is 9 and the whole ID 48.
  EXPECT_EQ(a->message_id.size(), 1 + 36 + 1 + std::string("pošta.sk").size() + 1);
  EXPECT_NE(a->bytes.find("Message-ID: " + a->message_id + "\r\n"), std::string::npos);
  // No name: the bare address.
  EXPECT_EQ(a->bytes.rfind("From: ja@pošta.sk\r\n", 0), 0u);
}

// The second date checks what the first cannot: a day below ten keeps its leading zero, and
// midnight at the turn of the year belongs to the new year.
TEST(OutgoingMessage, DatesInRfc5322) {
  EXPECT_EQ(rfc5322_date(kDate), "Tue, 15 Nov 1994 08:12:31 +0000");
  EXPECT_EQ(rfc5322_date(std::chrono::system_clock::time_point(std::chrono::seconds(1798761600))),
            "Fri, 01 Jan 2027 00:00:00 +0000");
}

}  // namespace
