// The parts of the mail rules that need no server: which rules run, what a rule's text matches,
// which actions move, and which folder a "move:" name stands for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pelinar/core/mail_rules.hpp"

using namespace pelinar::core;

namespace {

Rule rule(std::string field, std::string contains, bool enabled = true, std::string action = "flag") {
  return Rule{"r", "Pravidlo", enabled, std::move(field), std::move(contains), std::move(action)};
}

MessageRow row(std::string from_name, std::string from_email, std::string subject) {
  MessageRow r;
  r.folder = "INBOX";
  r.uid = 1;
  r.from_name = std::move(from_name);
  r.from_email = std::move(from_email);
  r.subject = std::move(subject);
  return r;
}

Folder folder(std::string name, std::string display, std::string role = "") {
  Folder f;
  f.name = std::move(name);
  f.display = std::move(display);
  f.role = std::move(role);
  return f;
}

}  // namespace

TEST(MailRules, WhichRulesRun) {
  EXPECT_TRUE(rule_selected(rule("from", "x")));
  EXPECT_FALSE(rule_selected(rule("from", "x", /*enabled=*/false)));
  EXPECT_FALSE(rule_selected(rule("from", "   ")));
  EXPECT_FALSE(rule_selected(rule("from", "")));
}

TEST(MailRules, WhatATextMatches) {
  const MessageRow r = row("Newsletter Obchodu", "info@obchod.sk", "Zľavy týždňa");
  struct Case {
    const char* field;
    const char* contains;
    bool matches;
  };
  const Case cases[] = {
      {"from", "newsletter", true},  // display name, other case
      {"from", "OBCHOD.SK", true},
      {"from", "zľavy", false},
      {"subject", "ZĽAVY", true},  // Unicode lower case
      {"subject", "zlavy", false},  // accents stay
      {"subject", "obchod", false},
      {"any", "obchod", true},
      {"any", "týždňa", true},
      {"", "týždňa", true},
      {"any", "  info@  ", true},  // trimmed
      {"any", "obchodu info@", true},  // "{name} {address}"
      {"any", "nič", false},
  };
  for (const auto& c : cases) EXPECT_EQ(rule_matches(rule(c.field, c.contains), r), c.matches) << c.field << "/" << c.contains;
}

TEST(MailRules, MovingActions) {
  for (const char* a : {"trash", "archive", "move:", "move:Projekty", "move: x"}) EXPECT_TRUE(is_moving_action(a)) << a;
  for (const char* a : {"flag", "mark_read", "Move:x", "archiv", "", "delete"}) EXPECT_FALSE(is_moving_action(a)) << a;
}

TEST(MailRules, FolderForAMoveName) {
  const std::vector<Folder> folders = {
      folder("INBOX", "INBOX", "INBOX"),
      folder("Archive", "Archive", "Archive"),
      folder("Pr&AOE-ce/Fakt&APo-ry", "Práce/Faktúry"),
      folder("INBOX.Newslettre", "INBOX.Newslettre"),
      folder("newslettre", "newslettre"),
  };
  auto found = [&](std::string_view name) -> std::string {
    const Folder* f = find_rule_folder(folders, name);
    return f ? f->name : "-";
  };
  EXPECT_EQ(found("archive"), "Archive");                   // full name, other case
  EXPECT_EQ(found("práce/faktúry"), "Pr&AOE-ce/Fakt&APo-ry");  // ASCII letters in any case
  EXPECT_EQ(found("PRÁCE/FAKTÚRY"), "-");                   // other letters only in their own
  EXPECT_EQ(found("Práce/Faktúry"), "Pr&AOE-ce/Fakt&APo-ry");  // the shown name
  EXPECT_EQ(found("Faktúry"), "Pr&AOE-ce/Fakt&APo-ry");     // the last segment after "/"
  EXPECT_EQ(found("NEWSLETTRE"), "INBOX.Newslettre");       // after "." and the first in list order
  EXPECT_EQ(found("Fakt"), "-");
  EXPECT_EQ(found(""), "-");
}
