// The personal namespace: read from NAMESPACE answers as servers send them, learnt on a session
// (NAMESPACE, or LIST "" "" where the server does not know the command), and names put inside it.
#include <gtest/gtest.h>

#include <string>

#include "pelinar/imap/namespace.hpp"
#include "script_stream.hpp"

using namespace pelinar;
using imap::PersonalNamespace;

TEST(PersonalNamespace, ReadFromTheAnswer) {
  struct Case {
    const char* name;
    std::string untagged;
    std::optional<PersonalNamespace> want;
  };
  for (const auto& c : std::initializer_list<Case>{
           {"Courier", "* NAMESPACE ((\"INBOX.\" \".\")) NIL ((\"#shared.\" \".\")(\"shared.\" \".\"))\r\n",
            PersonalNamespace{"INBOX.", "."}},
           {"Dovecot", "* NAMESPACE ((\"\" \".\")) NIL NIL\r\n", PersonalNamespace{"", "."}},
           {"Cyrus with extensions", "* NAMESPACE ((\"INBOX.\" \".\" \"X-PARAM\" (\"a\"))) ((\"user.\" \".\")) NIL\r\n",
            PersonalNamespace{"INBOX.", "."}},
           {"no hierarchy", "* NAMESPACE ((\"\" NIL)) NIL NIL\r\n", PersonalNamespace{"", ""}},
           {"letter case and blanks", "* namespace ( ( \"Mail/\"  \"/\" ) ) nil nil\r\n", PersonalNamespace{"Mail/", "/"}},
           {"escapes", "* NAMESPACE ((\"a\\\\b\\\"\" \"\\\\\")) NIL NIL\r\n", PersonalNamespace{"a\\b\"", "\\"}},
           {"a literal", "* NAMESPACE (({6}\r\nINBOX. \".\")) NIL NIL\r\n", PersonalNamespace{"INBOX.", "."}},
           {"after other untagged lines", "* OK [ALERT] údržba o 22:00\r\n* 3 FETCH (FLAGS (\\Seen))\r\n"
                                          "* NAMESPACE ((\"INBOX/\" \"/\")) NIL NIL\r\n",
            PersonalNamespace{"INBOX/", "/"}},
           {"no personal namespace", "* NAMESPACE NIL ((\"user.\" \".\")) NIL\r\n", std::nullopt},
           {"no NAMESPACE line", "* OK hello\r\n", std::nullopt},
           {"empty", "", std::nullopt},
           {"cut off", "* NAMESPACE ((\"INBOX.", std::nullopt},
           {"a literal longer than the answer", "* NAMESPACE (({99}\r\nINBOX. \".\")) NIL NIL\r\n", std::nullopt},
           {"a line break inside quotes", "* NAMESPACE ((\"IN\r\nBOX.\" \".\")) NIL NIL\r\n", std::nullopt},
           {"an atom", "* NAMESPACE ((INBOX. \".\")) NIL NIL\r\n", std::nullopt},
       }) {
    EXPECT_EQ(imap::parse_personal_namespace(c.untagged), c.want) << c.name;
  }
}

TEST(PersonalNamespace, NamesInsideIt) {
  struct Case {
    PersonalNamespace ns;
    const char* name;
    const char* want;
  };
  for (const auto& c : std::initializer_list<Case>{
           {{"", "."}, "Trash", "Trash"},
           {{"", "/"}, "Odlozene", "Odlozene"},
           {{"INBOX.", "."}, "Trash", "INBOX.Trash"},
           {{"INBOX.", "."}, "Fakt&APo-ry", "INBOX.Fakt&APo-ry"},
           {{"INBOX.", "."}, "INBOX.Junk", "INBOX.Junk"},  // inside already
           {{"INBOX", "."}, "Sent", "INBOX.Sent"},         // a prefix without its delimiter
           {{"INBOX", "."}, "INBOXy", "INBOX.INBOXy"},
           {{"Mail", ""}, "Sent", "MailSent"},
       }) {
    EXPECT_EQ(imap::name_in_namespace(c.ns, c.name), c.want) << c.ns.prefix << " " << c.name;
  }
}

namespace {

// The namespace learnt over a scripted exchange, one byte at a time (the session's own commands
// are a1 …); the script must run out.
imap::ImapResult<PersonalNamespace> learn(std::string_view script) {
  auto stream = std::make_unique<test::ScriptStream>(test::Script::parse(script), 1);
  auto state = stream->state();
  imap::Session session(std::move(stream));
  auto ns = imap::learn_personal_namespace(session);
  EXPECT_TRUE(state->done()) << script;
  return ns;
}

}  // namespace

TEST(PersonalNamespace, LearntOnASession) {
  EXPECT_EQ(learn(R"(C: a1 NAMESPACE
                     S: * NAMESPACE (("INBOX." ".")) NIL NIL
                     S: a1 OK NAMESPACE completed)"),
            (PersonalNamespace{"INBOX.", "."}));
  // A server without the command: the root's delimiter, no prefix.
  EXPECT_EQ(learn(R"(C: a1 NAMESPACE
                     S: a1 BAD unknown command
                     C: a2 LIST "" ""
                     S: * LIST (\Noselect) "/" ""
                     S: a2 OK done)"),
            (PersonalNamespace{"", "/"}));
  // An answer without a personal namespace is taken the same way.
  EXPECT_EQ(learn(R"(C: a1 NAMESPACE
                     S: * NAMESPACE NIL NIL NIL
                     S: a1 OK done
                     C: a2 LIST "" ""
                     S: * LIST (\Noselect) NIL ""
                     S: a2 OK done)"),
            (PersonalNamespace{"", ""}));
  // A connection that breaks is an error, not an empty namespace.
  auto lost = learn("C: a1 NAMESPACE");
  ASSERT_FALSE(lost.has_value());
  EXPECT_EQ(lost.error().kind, imap::ImapError::Kind::ConnectionLost);
}
