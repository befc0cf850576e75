// Folder roles, order, display names and the Sent folder's name: the pure rules.
#include <gtest/gtest.h>

#include "pelinar/core/folders.hpp"
#include "pelinar/imap/mutf7.hpp"

namespace pelinar::core {
namespace {

Folder folder(std::string name, std::string role = {}, std::string delimiter = "/") {
  Folder f;
  f.display = imap::decode_mailbox_name(name);
  f.name = std::move(name);
  f.role = std::move(role);
  f.delimiter = std::move(delimiter);
  return f;
}

std::vector<std::string> names(const std::vector<Folder>& v) {
  std::vector<std::string> out;
  for (const auto& f : v) out.push_back(f.name);
  return out;
}
std::vector<std::string> roles(const std::vector<Folder>& v) {
  std::vector<std::string> out;
  for (const auto& f : v) out.push_back(f.role);
  return out;
}

TEST(FolderDisplay, DecodesModifiedUtf7) {
  struct Case {
    std::string listed, shown;
  };
  const Case cases[] = {
      {"INBOX", "INBOX"},
      {"Arch&AO0-v", "Archív"},
      {"INBOX.Odoslan&AOk-", "INBOX.Odoslané"},
      {"K&APQBYQ-/Star&AOk-", "Kôš/Staré"},
      {"Nevy&AX4-iadan&AOE- po&AWE-ta", "Nevyžiadaná pošta"},
      {"&ANoBDQ-ty &2D3eAA-", "Účty 😀"},                 // a surrogate pair
      {"&-x", "&x"},                                         // "&-" is "&"
      {"a&-&-b", "a&&b"},
      {"&2D0-", "\xEF\xBF\xBD"},                            // a lone high surrogate: U+FFFD
      {"&3gA-x", "\xEF\xBF\xBDx"},                          // a lone low surrogate
      {"&AO!0-", "í"},                                       // a character outside the alphabet is skipped
      {"&AO0A-", "í"},                                       // a byte left over is dropped
      {"caf\xE9", "café"},                                   // a raw byte is the character of that code
      {"a&Jjo", "a&Jjo"},                                    // no closing "-": the rest unchanged
      {"&-", "&"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(imap::decode_mailbox_name(c.listed), c.shown) << c.listed;
}

TEST(FolderRoles, FromServerAttributes) {
  struct Case {
    std::string name;
    std::vector<std::string> attributes;
    std::string role;
  };
  const Case cases[] = {
      {"INBOX", {"\\Sent"}, "INBOX"},  // the name wins, whatever the attributes say
      {"inbox", {}, "INBOX"},
      {"Odoslané", {"\\HasNoChildren", "\\Sent"}, "Sent"},
      {"x", {"\\\\junk"}, "Junk"},  // every leading backslash goes, letter case is ignored
      {"x", {"\\ALL"}, "All"},
      {"x", {"\\Trash", "\\Drafts"}, "Trash"},  // the first one that names a role
      {"x", {"\\Drafts"}, "Drafts"},
      {"x", {"\\Archive"}, "Archive"},
      {"x", {"\\Flagged", "\\Important"}, ""},
      {"x", {"\\Sentx"}, ""},
      {"x", {}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(role_from_server(c.name, c.attributes), c.role) << c.name;
}

TEST(FolderRoles, FromNames) {
  struct Case {
    std::string display, role;
  };
  const Case cases[] = {
      {"Sent Items", "Sent"},       {"INBOX.Odoslané", "Sent"},   {"Odoslaná pošta", "Sent"},
      {"Drafts", "Drafts"},         {"Koncepty", "Drafts"},       {"Deleted Items", "Trash"},
      {"Odstránené", "Trash"},      {"Bin", "Trash"},             {"binary", "Trash"},
      {"Kôš", "Trash"},             {"Košík", ""},                {"KOS", "Trash"},
      {"Junk E-mail", "Junk"},      {"Spam", "Junk"},             {"Nevyžiadaná pošta", "Junk"},
      {"Archív", "Archive"},        {"INBOX/Archive", "Archive"}, {"Odlozene", "Snoozed"},
      {"Odložené", "Snoozed"},      {"Snoozed", "Snoozed"},       {"Sent/Old", ""},
      {"Práca.Sent", "Sent"},       {"Nesent", ""},               {"INBOX", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(role_from_name(c.display), c.role) << c.display;
}

TEST(FolderRoles, NamesFillOnlyMissingRolesOncePerRole) {
  // Without attributes: INBOX, Sent Items, Deleted Items, Junk E-mail.
  std::vector<Folder> a = {folder("INBOX", "INBOX"), folder("Sent Items"), folder("Deleted Items"), folder("Junk E-mail")};
  assign_roles_from_names(a);
  EXPECT_EQ(roles(a), (std::vector<std::string>{"INBOX", "Sent", "Trash", "Junk"}));
  sort_folders(a);
  // Trash and Junk share a rank; their names decide.
  EXPECT_EQ(names(a), (std::vector<std::string>{"INBOX", "Sent Items", "Deleted Items", "Junk E-mail"}));

  // Two candidates: only the one listed first.
  std::vector<Folder> b = {folder("Sent Messages"), folder("Sent")};
  assign_roles_from_names(b);
  EXPECT_EQ(roles(b), (std::vector<std::string>{"Sent", ""}));

  // A role from an attribute is never given twice.
  std::vector<Folder> c = {folder("Sent"), folder("Odoslan&AOk-", "Sent")};
  assign_roles_from_names(c);
  EXPECT_EQ(roles(c), (std::vector<std::string>{"", "Sent"}));

  // A folder with a role keeps it, the next candidate gets the missing one.
  std::vector<Folder> d = {folder("Trash", "Junk"), folder("Ko&AWE-")};
  d[1].display = "Koš";
  assign_roles_from_names(d);
  EXPECT_EQ(roles(d), (std::vector<std::string>{"Junk", "Trash"}));
}

TEST(FolderOrder, RankThenLowerCasedNameStable) {
  EXPECT_EQ(folder_role_rank("INBOX"), 0);
  EXPECT_EQ(folder_role_rank("Drafts"), 1);
  EXPECT_EQ(folder_role_rank("Sent"), 2);
  EXPECT_EQ(folder_role_rank("Archive"), 3);
  EXPECT_EQ(folder_role_rank("Snoozed"), 4);
  EXPECT_EQ(folder_role_rank("Trash"), 5);
  EXPECT_EQ(folder_role_rank("Junk"), 5);
  EXPECT_EQ(folder_role_rank("All"), 6);
  EXPECT_EQ(folder_role_rank(""), 6);
  EXPECT_EQ(folder_role_rank("sent"), 6);  // exact words only

  std::vector<Folder> v = {folder("Zmluvy"), folder("All Mail", "All"), folder("Trash", "Trash"), folder("b"),
                           folder("Arch&AO0-v", "Archive"), folder("A"), folder("ab"), folder("INBOX", "INBOX"),
                           folder("Junk", "Junk"), folder("Odlozene", "Snoozed"), folder("Sent", "Sent"),
                           folder("Drafts", "Drafts"), folder("\xC3\x81no")};  // "Áno" sorts after ASCII letters
  sort_folders(v);
  EXPECT_EQ(names(v), (std::vector<std::string>{"INBOX", "Drafts", "Sent", "Arch&AO0-v", "Odlozene", "Junk", "Trash",
                                                "A", "ab", "All Mail", "b", "Zmluvy", "\xC3\x81no"}));

  // Equal keys keep the server's order.
  std::vector<Folder> w = {folder("X", "", "."), folder("x", "", "/")};
  sort_folders(w);
  EXPECT_EQ(w[0].delimiter, ".");
  EXPECT_TRUE(folder_order(folder("a"), folder("ab")));
  EXPECT_FALSE(folder_order(folder("ab"), folder("a")));

  std::vector<Folder> r = {folder("Zz", "Trash"), folder("Aa", "Junk"), folder("Q"), folder("INBOX", "INBOX")};
  sort_folders_by_role(r);
  EXPECT_EQ(names(r), (std::vector<std::string>{"INBOX", "Zz", "Aa", "Q"}));
}

TEST(SentFolder, NameToCreate) {
  struct Case {
    std::vector<Folder> sorted;
    std::string expected;
  };
  const Case cases[] = {
      {{folder("INBOX", "INBOX", "."), folder("INBOX.Drafts", "Drafts", "."), folder("INBOX.Trash", "Trash", ".")},
       "INBOX.Sent"},
      {{folder("INBOX", "INBOX"), folder("inbox/Pr&AOE-ca", "", "/")}, "INBOX/Sent"},  // ASCII case ignored
      {{folder("INBOX", "INBOX"), folder("Drafts", "Drafts")}, "Sent"},
      {{folder("INBOX", "INBOX", "."), folder("INBOX.Drafts", "Drafts", "."), folder("Trash", "Trash", ".")}, "Sent"},
      {{folder("INBOX", "INBOX", "."), folder("INBOX/x", "", ".")}, "Sent"},  // each folder's own delimiter
      {{folder("INBOX", "INBOX")}, "Sent"},
      {{}, "Sent"},
  };
  for (const auto& c : cases) EXPECT_EQ(sent_folder_to_create(c.sorted), c.expected);
}

TEST(FolderJson, KeysInOrder) {
  Folder f{"INBOX.Odoslan&AOk-", "INBOX.Odoslané", ".", "Sent", 3, 12};
  EXPECT_EQ(json::dump(folder_to_json(f)),
            R"({"name":"INBOX.Odoslan&AOk-","display":"INBOX.Odoslané","delimiter":".","role":"Sent","unread":3,"total":12})");
}

}  // namespace
}  // namespace pelinar::core
