// The response parser, modified UTF-7 and the argument helpers, as tables.
#include <gtest/gtest.h>

#include "pelinar/imap/client.hpp"
#include "pelinar/imap/mutf7.hpp"
#include "pelinar/imap/parse.hpp"

using namespace pelinar::imap;
using K = Response::Kind;

namespace {

// Feeds hand-written server bytes to parse_response and compares the resulting Response field by
// field, then checks the helpers that encode mailbox names, quoted arguments, search dates and
// Base64. Well-formed input goes through parse_ok, which also requires that the parser consumed
// every byte; outcome keeps just the verdict, for input that is cut off or malformed. Atoms in a
// Response are string views that own no bytes, so input built at run time stays in a local
// variable while the Response is examined.
Response parse_ok(std::string_view in) {
  Response r;
  ParseResult p = parse_response(in, r);
  EXPECT_EQ(p.outcome, ParseResult::Outcome::Complete) << in;
  EXPECT_EQ(p.consumed, in.size()) << in;
  return r;
}

// The Response is thrown away, since its contents matter only after a Complete outcome.
ParseResult::Outcome outcome(std::string_view in) {
  Response r;
  return parse_response(in, r).outcome;
}

}  // namespace

TEST(ImapParse, StatusResponses) {
  // An empty tag stands for an untagged or continuation line. A null code means that no bracketed
  // code was sent, while empty args mean a code without arguments, as in "[ALERT]".
  struct Case {
    const char* in;
    K kind;
    const char* tag;
    Status status;
    const char* code;
    const char* args;
    const char* text;
  };
  const Case cases[] = {
      {"a1 OK LOGIN completed\r\n", K::Tagged, "a1", Status::Ok, nullptr, nullptr, "LOGIN completed"},
      {"a2 NO [TRYCREATE] Mailbox doesn't exist\r\n", K::Tagged, "a2", Status::No, "TRYCREATE", "", "Mailbox doesn't exist"},
      {"a3 BAD\r\n", K::Tagged, "a3", Status::Bad, nullptr, nullptr, ""},
      {"a4 no [ALERT]\r\n", K::Tagged, "a4", Status::No, "ALERT", "", ""},
      {"a5 BYE bye\r\n", K::Tagged, "a5", Status::Bye, nullptr, nullptr, "bye"},
      {"* OK [CAPABILITY IMAP4rev1 STARTTLS AUTH=PLAIN] Dovecot ready.\r\n", K::Status, "", Status::Ok, "CAPABILITY",
       "IMAP4rev1 STARTTLS AUTH=PLAIN", "Dovecot ready."},
      {"* OK [UIDVALIDITY 1700000000] UIDs valid\r\n", K::Status, "", Status::Ok, "UIDVALIDITY", "1700000000", "UIDs valid"},
      {"* OK [PERMANENTFLAGS (\\Answered \\Flagged \\*)] Flags permitted.\r\n", K::Status, "", Status::Ok,
       "PERMANENTFLAGS", "(\\Answered \\Flagged \\*)", "Flags permitted."},
      {"* BYE Server shutting down\r\n", K::Status, "", Status::Bye, nullptr, nullptr, "Server shutting down"},
      {"* PREAUTH welcome\r\n", K::Status, "", Status::PreAuth, nullptr, nullptr, "welcome"},
      {"* OK\r\n", K::Status, "", Status::Ok, nullptr, nullptr, ""},
      {"+ go ahead\r\n", K::Continuation, "", Status::Ok, nullptr, nullptr, "go ahead"},
      {"+\r\n", K::Continuation, "", Status::Ok, nullptr, nullptr, ""},
      {"+ dXNlcj0=\r\n", K::Continuation, "", Status::Ok, nullptr, nullptr, "dXNlcj0="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    Response r = parse_ok(c.in);
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.tag, c.tag);
    // A continuation line carries no status, so the Ok in those rows merely fills the column.
    if (c.kind != K::Continuation) {
      EXPECT_EQ(r.status, c.status);
    }
    // This has to be an ASSERT: the lines below dereference the optional.
    ASSERT_EQ(r.code.has_value(), c.code != nullptr);
    if (c.code) {
      EXPECT_EQ(r.code->name, c.code);
      EXPECT_EQ(r.code->args, c.args);
    }
    EXPECT_EQ(r.text, c.text);
  }
  EXPECT_EQ(parse_ok("* OK [UIDNEXT 42] x\r\n").code->number(), 42u);
  // The parentheses around the flag list are dropped when the arguments are split into atoms.
  auto atoms = parse_ok("* OK [PERMANENTFLAGS (\\Seen \\*)] x\r\n").code->atoms();
  EXPECT_EQ(atoms, (std::vector<std::string_view>{"\\Seen", "\\*"}));
}

TEST(ImapParse, UntaggedData) {
  Response r = parse_ok("* CAPABILITY IMAP4rev1 UIDPLUS MOVE AUTH=XOAUTH2\r\n");
  EXPECT_EQ(r.kind, K::Capability);
  EXPECT_EQ(r.atoms, (std::vector<std::string_view>{"IMAP4rev1", "UIDPLUS", "MOVE", "AUTH=XOAUTH2"}));
  r = parse_ok("* 23 EXISTS\r\n");
  EXPECT_EQ(r.kind, K::Exists);
  EXPECT_EQ(r.number, 23u);
  EXPECT_EQ(parse_ok("* 2 RECENT\r\n").kind, K::Recent);
  r = parse_ok("* 7 EXPUNGE\r\n");
  EXPECT_EQ(r.kind, K::Expunge);
  EXPECT_EQ(r.number, 7u);
  r = parse_ok("* FLAGS (\\Answered \\Seen $Forwarded Junk)\r\n");
  EXPECT_EQ(r.kind, K::Flags);
  // Keywords without a backslash, here $Forwarded and Junk, count as flags just like the system
  // ones.
  EXPECT_EQ(r.atoms.size(), 4u);
  r = parse_ok("* SEARCH 2 84 882\r\n");
  EXPECT_EQ(r.kind, K::Search);
  EXPECT_EQ(r.numbers, (std::vector<std::uint32_t>{2, 84, 882}));
  // A search without hits is a valid answer with an empty list, not a malformed line.
  EXPECT_TRUE(parse_ok("* SEARCH\r\n").numbers.empty());
  r = parse_ok("* STATUS \"Odoslan&AOk-\" (MESSAGES 12 UNSEEN 3)\r\n");
  EXPECT_EQ(r.kind, K::MailboxStatus);
  // The parser removes the quotes but leaves the modified UTF-7 alone; turning "&AOk-" into "é" is
  // the job of decode_mailbox_name.
  EXPECT_EQ(r.mailbox.value(), "Odoslan&AOk-");
  ASSERT_EQ(r.status_items.size(), 2u);
  EXPECT_EQ(r.status_items[1].first, "UNSEEN");
  EXPECT_EQ(r.status_items[1].second, 3u);
  r = parse_ok("* STATUS INBOX ()\r\n");
  EXPECT_TRUE(r.status_items.empty());
  // Data we do not model is kept whole.
  r = parse_ok("* ENABLED CONDSTORE\r\n");
  EXPECT_EQ(r.kind, K::Other);
  EXPECT_EQ(r.name, "ENABLED");
  r = parse_ok("* NAMESPACE ((\"\" \".\")) NIL NIL\r\n");
  EXPECT_EQ(r.kind, K::Other);
  r = parse_ok("* ID (\"name\" \"Dovecot\")\r\n");
  EXPECT_EQ(r.name, "ID");
}

TEST(ImapParse, ListResponses) {
  Response r = parse_ok("* LIST (\\HasNoChildren \\Sent) \".\" Sent\r\n");
  EXPECT_EQ(r.kind, K::List);
  EXPECT_EQ(r.atoms, (std::vector<std::string_view>{"\\HasNoChildren", "\\Sent"}));
  ASSERT_TRUE(r.delimiter);
  EXPECT_EQ(r.delimiter->value(), ".");
  EXPECT_EQ(r.mailbox.value(), "Sent");
  // NIL in place of the delimiter leaves the optional empty, and value() resolves the backslash
  // escapes of the quoted name.
  r = parse_ok("* LIST () NIL \"a \\\"b\\\" \\\\c\"\r\n");
  EXPECT_FALSE(r.delimiter);
  EXPECT_EQ(r.mailbox.value(), "a \"b\" \\c");
  // The literal is counted, not scanned: 6 bytes of "folder", 2 of CRLF and 3 of "odd" make 11, so
  // the line break inside it belongs to the name and does not end the response.
  r = parse_ok("* LIST (\\Noselect) \"/\" {11}\r\nfolder\r\nodd\r\n");
  EXPECT_EQ(r.mailbox.value(), "folder\r\nodd");
  r = parse_ok("* LIST () \"/\" INBOX/[Gmail]\r\n");
  EXPECT_EQ(r.mailbox.value(), "INBOX/[Gmail]");
  r = parse_ok("* LSUB () \".\" INBOX\r\n");
  EXPECT_EQ(r.kind, K::Lsub);
}

TEST(ImapParse, FetchItems) {
  // The 37 bytes of the literal are 22 for the From line, 13 for the Subject line and 2 for the
  // blank line, each with its CRLF. A wrong count would shift where the next item begins, so any
  // edit to the header text must change the number too.
  std::string in =
      "* 12 FETCH (UID 4827 FLAGS (\\Seen \\Flagged $Label1) RFC822.SIZE 44827 INTERNALDATE \"17-Jul-1996 02:44:25 "
      "-0700\" MODSEQ (12121231000) BODY[HEADER.FIELDS (FROM SUBJECT)] {37}\r\nFrom: a@example.test\r\nSubject: "
      "Hi\r\n\r\n BODY[]<0> \"\" X-GM-MSGID 1278455344230334865 ENVELOPE (\"Wed, 17 Jul 1996\" \"Hi\" NIL NIL NIL NIL "
      "NIL NIL NIL \"<id@x>\") BODYSTRUCTURE (\"TEXT\" \"PLAIN\" (\"CHARSET\" \"US-ASCII\") NIL NIL \"7BIT\" 3028 92) "
      "RFC822.HEADER NIL)\r\n";
  Response r = parse_ok(in);
  ASSERT_EQ(r.kind, K::Fetch);
  EXPECT_EQ(r.number, 12u);
  // The indexes below depend on this count, and the items keep the order in which the server sent
  // them.
  ASSERT_EQ(r.items.size(), 11u);
  using I = FetchItem::Kind;
  EXPECT_EQ(r.items[0].kind, I::Uid);
  EXPECT_EQ(r.items[0].number, 4827u);
  EXPECT_EQ(r.items[1].kind, I::Flags);
  EXPECT_EQ(r.items[1].flags.size(), 3u);
  EXPECT_EQ(r.items[2].kind, I::Rfc822Size);
  EXPECT_EQ(r.items[3].kind, I::InternalDate);
  EXPECT_EQ(r.items[3].data.value(), "17-Jul-1996 02:44:25 -0700");
  EXPECT_EQ(r.items[4].kind, I::ModSeq);
  // This value is above 4294967295, so an item's number needs more than 32 bits.
  EXPECT_EQ(r.items[4].number, 12121231000u);
  EXPECT_EQ(r.items[5].kind, I::BodySection);
  // The section name runs to the closing bracket, with its inner space and parentheses kept.
  EXPECT_EQ(r.items[5].section, "HEADER.FIELDS (FROM SUBJECT)");
  EXPECT_EQ(r.items[5].data.form(), IString::Form::Literal);
  EXPECT_EQ(r.items[5].data.raw(), "From: a@example.test\r\nSubject: Hi\r\n\r\n");
  // An empty section asks for the whole message. The "<0>" after the bracket goes into origin and
  // does not become part of the section.
  EXPECT_EQ(r.items[6].section, "");
  EXPECT_EQ(r.items[6].origin, 0u);
  EXPECT_EQ(r.items[6].data.raw(), "");
  // An unknown attribute is kept under its name, and its value has to be skipped correctly for
  // ENVELOPE to be found next.
  EXPECT_EQ(r.items[7].kind, I::Other);
  EXPECT_EQ(r.items[7].name, "X-GM-MSGID");
  EXPECT_EQ(r.items[8].kind, I::Envelope);
  EXPECT_EQ(r.items[8].raw.front(), '(');
  EXPECT_EQ(r.items[9].kind, I::BodyStructure);
  EXPECT_EQ(r.items[10].kind, I::Rfc822Header);
  // NIL and an empty string are different answers: is_nil() holds here, while the BODY[]<0> item
  // above has present but empty data.
  EXPECT_EQ(parse_ok("* 1 FETCH (RFC822.HEADER NIL)\r\n").items[0].data.is_nil(), true);
  EXPECT_TRUE(parse_ok("* 1 FETCH ()\r\n").items.empty());
  // After a literal of zero bytes the closing parenthesis follows at once and must not be taken as
  // data.
  EXPECT_EQ(parse_ok("* 3 FETCH (BODY[] {0}\r\n)\r\n").items[0].data.raw(), "");
}

// Multipart structures as Dovecot sends them: the parts of a multipart follow each other with no
// space between them, nested multiparts too; the item keeps its bytes as sent.
TEST(ImapParse, MultipartBodyStructures) {
  const char* structures[] = {
      "((\"text\" \"plain\" (\"charset\" \"utf-8\") NIL NIL \"7bit\" 5 1 NIL NIL NIL NIL)"
      "(\"application\" \"pdf\" (\"name\" \"a.pdf\") NIL NIL \"base64\" 120 NIL (\"attachment\" (\"filename\" "
      "\"a.pdf\")) NIL NIL) \"mixed\" (\"boundary\" \"b\") NIL NIL NIL)",
      "(((\"text\" \"plain\" NIL NIL NIL \"7bit\" 1 1)(\"text\" \"html\" NIL NIL NIL \"7bit\" 9 1) "
      "\"alternative\")(\"image\" \"png\" NIL NIL NIL \"base64\" 4) \"mixed\")",
      "((\"text\" \"plain\" NIL NIL NIL \"7bit\" 1 1) \"mixed\")",
      "((\"text\" \"plain\" NIL NIL NIL \"7bit\" 1 1) (\"text\" \"html\" NIL NIL NIL \"7bit\" 1 1) \"mixed\")",
  };
  for (const char* structure : structures) {
    // The structure sits between UID and FLAGS, so a parser that stops too early or too late in
    // the nested lists gets the following item wrong.
    std::string in = std::string("* 4 FETCH (UID 9 BODYSTRUCTURE ") + structure + " FLAGS (\\Seen))\r\n";
    Response r = parse_ok(in);
    ASSERT_EQ(r.items.size(), 3u) << structure;
    EXPECT_EQ(r.items[1].kind, FetchItem::Kind::BodyStructure);
    EXPECT_EQ(r.items[1].raw, structure);
    EXPECT_EQ(r.items[2].kind, FetchItem::Kind::Flags);
  }
  // Only lists may touch; two atoms or strings with nothing between them stay malformed.
  for (const char* bad : {"* 1 FETCH (BODYSTRUCTURE (\"a\"\"b\"))\r\n", "* 1 FETCH (BODYSTRUCTURE ((1)x))\r\n",
                          "* 1 FETCH (BODYSTRUCTURE (\"a\"(1)))\r\n"}) {
    EXPECT_EQ(outcome(bad), ParseResult::Outcome::Invalid) << bad;
  }
}

// A caller reading from a socket may see a response cut at any byte. Incomplete tells it to read
// on, whereas Invalid would condemn a response that is merely still arriving.
TEST(ImapParse, EveryPrefixOfAResponseIsIncompleteNeverInvalid) {
  const std::string responses[] = {
      "* 1 FETCH (UID 5 BODY[] {12}\r\nline1\r\nline2 FLAGS (\\Seen))\r\n",
      "* 2 FETCH (BODY[HEADER] {0}\r\n BODY[TEXT] {3}\r\n\r\n\n)\r\n",
      "* LIST (\\Noselect) \"/\" {5}\r\na\r\nbc\r\n",
      "a12 NO [ALERT] Over quota\r\n",
      "* OK [PERMANENTFLAGS (\\Seen \\*)] ok\r\n",
      "* STATUS {4}\r\nIN\"X (MESSAGES 1)\r\n",
      "+ \r\n",
      "* 7 FETCH (BODYSTRUCTURE ((\"text\" \"plain\" NIL NIL NIL \"7bit\" 1 1)(\"text\" \"html\" NIL NIL NIL {4}\r\n7bit "
      "1 1) \"alternative\") UID 3)\r\n",
  };
  for (const auto& full : responses) {
    // Starting at 0 includes the empty input. The samples with literals also contain cuts right
    // after a CRLF inside the data, as in "{5}" followed by "a", CRLF, "bc", where the line looks
    // finished but is not.
    for (std::size_t n = 0; n < full.size(); ++n) {
      Response r;
      ParseResult p = parse_response(std::string_view(full).substr(0, n), r);
      EXPECT_EQ(p.outcome, ParseResult::Outcome::Incomplete) << "prefix " << n << " of " << full;
    }
    EXPECT_EQ(outcome(full), ParseResult::Outcome::Complete) << full;
  }
}

// Of the 10 bytes announced, 3 have arrived, so missing is 7; the caller learns how much of the
// literal is still to come.
TEST(ImapParse, LiteralShortfallIsReported) {
  Response r;
  ParseResult p = parse_response("* 1 FETCH (BODY[] {10}\r\nabc", r);
  EXPECT_EQ(p.outcome, ParseResult::Outcome::Incomplete);
  EXPECT_EQ(p.missing, 7u);
}

TEST(ImapParse, MalformedAndOversizedResponses) {
  // Each row breaks one rule, among them a bare LF as line end, a LIST without a mailbox, a
  // leading space, a lone backslash as a flag and a count that does not fit in 32 bits. None of
  // them could be cured by more bytes, hence Invalid and not Incomplete.
  for (const char* bad : {"* 1 FETCH (UID x)\r\n", "* 1 FETCH UID 1\r\n", "a1 MAYBE so\r\n", "a1 OK done\n",
                          "* LIST (\\Seen) \".\"\r\n", "* SEARCH 1 two\r\n", "* 1 FETCH (BODY[] {1x}\r\n",
                          "\r\n", " * OK\r\n", "* 99999999999 EXISTS\r\n", "* OK [\r\n", "* 1 FETCH (FLAGS (\\))\r\n",
                          "* 1 FETCH (BODY[ {1}\r\n]\r\n"}) {
    EXPECT_EQ(outcome(bad), ParseResult::Outcome::Invalid) << bad;
  }
  Response r;
  // The cap is 64 * 1024 * 1024 = 67108864 bytes. One byte more is refused from the announced size
  // alone, before any of the data has arrived, so nobody has to buffer it first.
  ParseResult p = parse_response("* 1 FETCH (BODY[] {67108865}\r\n", r);
  EXPECT_EQ(p.outcome, ParseResult::Outcome::TooLarge);
  EXPECT_EQ(p.announced, 67108865u);
  // Exactly the cap is allowed (it is only incomplete here).
  EXPECT_EQ(outcome("* 1 FETCH (BODY[] {67108864}\r\n"), ParseResult::Outcome::Incomplete);
}

TEST(ImapParse, FlagsAndAttributesAreClassifiedByExactCase) {
  using F = MessageFlag::Kind;
  struct Case { const char* atom; F kind; };
  for (auto c : {Case{"\\Seen", F::Seen}, Case{"\\Answered", F::Answered}, Case{"\\Flagged", F::Flagged},
                 Case{"\\Deleted", F::Deleted}, Case{"\\Draft", F::Draft}, Case{"\\Recent", F::Recent},
                 Case{"\\*", F::MayCreate}, Case{"\\seen", F::Custom}, Case{"$Junk", F::Custom}}) {
    auto f = MessageFlag::classify(c.atom);
    EXPECT_EQ(f.kind, c.kind) << c.atom;
    // The custom text is filled only when no known kind matched; for known flags it stays empty.
    EXPECT_EQ(f.custom, c.kind == F::Custom ? c.atom : "");
  }
  using A = ListAttribute::Kind;
  EXPECT_EQ(ListAttribute::classify("\\Noselect").kind, A::NoSelect);
  // A capital S is enough to miss the known attribute, so this spelling ends up as Custom.
  EXPECT_EQ(ListAttribute::classify("\\NoSelect").kind, A::Custom);
  EXPECT_EQ(ListAttribute::classify("\\Noinferiors").kind, A::NoInferiors);
  EXPECT_EQ(ListAttribute::classify("\\Marked").kind, A::Marked);
  EXPECT_EQ(ListAttribute::classify("\\Unmarked").kind, A::Unmarked);
  EXPECT_EQ(ListAttribute::classify("\\Trash").custom, "\\Trash");
}

TEST(ImapMutf7, RoundTrips) {
  for (const char* name : {"INBOX", "Odoslané", "Archív", "Kôš & spam", "&", "a&b-c", "日本語", "smile 😀 end",
                           "Priečinok/Podpriečinok", "~peter/mail/台北/日本語", ""}) {
    std::string enc = encode_mailbox_name(name);
    // The encoded name has to be printable ASCII throughout. Where char is signed, a stray byte
    // from 0x80 up is negative and fails the lower bound; where it is unsigned, it fails the upper
    // one.
    for (char c : enc) EXPECT_TRUE(c >= 0x20 && c <= 0x7e) << enc;
    EXPECT_EQ(decode_mailbox_name(enc), name) << enc;
  }
}

TEST(ImapMutf7, EncodingsOfTheRfc) {
  EXPECT_EQ(encode_mailbox_name("~peter/mail/台北/日本語"), "~peter/mail/&U,BTFw-/&ZeVnLIqe-");
  // "é" is U+00E9, in UTF-16 the bytes 00 E9. Their 16 bits plus two zero bits of padding form the
  // groups 0, 14 and 36, which are the letters A, O and k.
  EXPECT_EQ(encode_mailbox_name("Odoslané"), "Odoslan&AOk-");
  EXPECT_EQ(encode_mailbox_name("A&B"), "A&-B");
}

TEST(ImapMutf7, DisplayDecodingRules) {
  struct Case { std::string in; std::string out; };
  // Decoding never fails; damaged names still give something to show. In "&2D3eAA-" the bits form
  // D83D DE00, a surrogate pair that joins into one character, with four bits left over. In
  // "&2D0-" the high half D83D stands alone and is replaced.
  const Case cases[] = {
      {"Archív", "Arch\xC3\x83\xC2\xADv"},  // raw bytes are taken one by one (as Latin-1)
      {"Arch&AO0-v", "Archív"},
      {"&-", "&"},
      {"Odoslan&AOk-", "Odoslané"},
      {"a&AO!k-b", "aéb"},                  // characters outside the alphabet are skipped
      {"x&2D0-y", "x\xEF\xBF\xBDy"},        // a lone surrogate becomes U+FFFD
      {"&2D3eAA-", "😀"},
      {"broken&AOk", "broken&AOk"},         // no closing "-": the rest unchanged
      {"&AOkA", "&AOkA"},
      {"Arch\xC3\xADv&AOk", "Arch\xC3\x83\xC2\xADv&AOk"},  // bytes before the "&" as Latin-1 …
      {"a&Kôš", "a&Kôš"},                  // … the rest after an unterminated "&" byte for byte
      {"&\xE9\xFF", "&\xE9\xFF"},
      {"&AO-", ""},                         // bits and a byte left over are dropped
      {"caf\xE9", "caf\xC3\xA9"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_mailbox_name(c.in), c.out) << c.in;
}

TEST(ImapArgs, Quoting) {
  EXPECT_EQ(*quote_imap_string("Sent"), "\"Sent\"");
  EXPECT_EQ(*quote_imap_string("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(*quote_imap_string(""), "\"\"");
  // The second row holds two forbidden characters and expects the first one in the message. The
  // NUL row needs its explicit length 3, or the string would end after "a".
  struct Refusal { std::string in; const char* text; };
  for (const auto& c : {Refusal{"a\rb", "Invalid character in input: '\\r'"},
                        Refusal{"a\nb\r", "Invalid character in input: '\\n'"},
                        Refusal{std::string("a\0b", 3), "Invalid character in input: '\\0'"}}) {
    auto q = quote_imap_string(c.in);
    ASSERT_FALSE(q);
    EXPECT_EQ(q.error().kind, ImapError::Kind::Validate);
    EXPECT_EQ(q.error().text(), c.text);
  }
  // Success means that nothing was found; otherwise the error names the first offending character.
  // Sequence sets such as "1:*,7" may contain no blanks at all, while find_line_break lets the
  // spaces of a FETCH item list through.
  EXPECT_EQ(find_ascii_whitespace("1:5 ").error().text(), "Invalid character in input: ' '");
  EXPECT_EQ(find_ascii_whitespace("1,\t2").error().text(), "Invalid character in input: '\\t'");
  EXPECT_EQ(find_ascii_whitespace("1\f2").error().text(), "Invalid character in input: '\\u{c}'");
  EXPECT_TRUE(find_ascii_whitespace("1:*,7"));
  EXPECT_TRUE(find_line_break("(UID FLAGS)"));
}

// Search text is cleaned rather than refused: control characters turn into spaces, and quotes and
// backslashes are escaped.
TEST(ImapArgs, SearchText) {
  EXPECT_EQ(quote_imap_search("a\tb\"c\\"), "\"a b\\\"c\\\\\"");
  // CR and LF become one space each, hence the two after "x". The bytes C2 85 are a single control
  // character, U+0085, and give one space, not two.
  EXPECT_EQ(quote_imap_search("x\r\ny\x7f" "z\xC2\x85!"), "\"x  y z !\"");
  EXPECT_EQ(quote_imap_search("žltý kôň"), "\"žltý kôň\"");
}

TEST(ImapArgs, SearchDates) {
  struct Case { const char* in; const char* out; };
  // Blanks around the date are trimmed, then the fields are read at fixed places and whatever
  // follows the day is ignored. In "2024-+3-+5x" the month field is "+3" and the day field "+5",
  // giving 05-Mar. The year is copied without a check, so "abcd" passes, while a month of 0 or 13
  // or a day of 32 is refused.
  for (auto c : {Case{"2024-03-05", "05-Mar-2024"}, Case{"  2024-03-05 ", "05-Mar-2024"},
                 Case{"2024-12-31T23:59:00", "31-Dec-2024"}, Case{"2024-+3-+5x", "05-Mar-2024"},
                 Case{"abcd-01-01", "01-Jan-abcd"}, Case{"2024-3-5", nullptr}, Case{"24-03-05", nullptr},
                 Case{"2024-13-01", nullptr}, Case{"2024-03", nullptr}, Case{"2024-03-32", nullptr},
                 Case{"2024-00-10", nullptr}, Case{"", nullptr}}) {
    auto d = imap_search_date(c.in);
    if (c.out) EXPECT_EQ(d, std::optional<std::string>(c.out)) << c.in;
    else EXPECT_FALSE(d) << c.in;
  }
}

TEST(ImapArgs, Base64) {
  // The lengths 0 to 6 cover each padding case. The last literal is split because "a" is a hex
  // digit and would otherwise be read as part of the \x01 escape.
  for (const char* s : {"", "f", "fo", "foo", "foob", "fooba", "foobar", "user=a\x01" "auth=Bearer t\x01\x01"})
    EXPECT_EQ(base64_decode(base64_encode(s)), std::optional<std::string>(s));
  EXPECT_EQ(base64_encode("foobar"), "Zm9vYmFy");
  EXPECT_EQ(base64_encode("fo"), "Zm8=");
  // Padding is mandatory and nothing may follow it. "Zm9=" has the right shape, but its three
  // characters carry 18 bits for 2 bytes and the two spare bits are 01; in "Zm8=" they are 00, so
  // that one decodes.
  for (const char* bad : {"Zm8", "Zm9=v", "Z===", "Zm9!", "Zm9="})
    EXPECT_FALSE(base64_decode(bad)) << bad;
}
